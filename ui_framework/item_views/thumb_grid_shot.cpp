// The markup viewer with a template grid of 10,000 thumbnails made in code: a QuiArray of
// ImageThumbs (32 x 24 bitmaps whose colours and bars encode the index) and an item delegate
// that hands each bound element its thumbnail. The first drawn frame is written as PREFIX-1.png
// and compared with the first reference; then the grid scrolls by 1000 and the first frame
// drawn after it is written as PREFIX-2.png and compared with the second. One "shot N: ..."
// line per shot. Every other option is the viewer's.
//
//   thumb_grid_shot --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "item_views_shot_util.h"
#include "item_views_test_util.h"
#include "quindle/Image.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

class ThumbArray final : public QuiArray {
 public:
  explicit ThumbArray(long n) {
    for (long i = 0; i < n; ++i) thumbs_.push_back(item_views_shot::MakeThumb(i));
  }
  ~ThumbArray() {
    for (ImagePri *t : thumbs_) t->Release();
  }
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  long GetCount() override { return static_cast<long>(thumbs_.size()); }
  IUnknown *GetItem(long i) override {
    if (i < 0 || i >= GetCount()) return nullptr;
    thumbs_[static_cast<size_t>(i)]->AddRef();
    return thumbs_[static_cast<size_t>(i)];
  }

 private:
  std::vector<ImagePri *> thumbs_;
};

class ThumbDelegate final : public item_views_test::CustomizeBase {
 public:
  HRESULT CustomizeUI(DataContainer *container, long index, Element *element) override {
    Element *found = nullptr;
    QuiArray *array = container->PeekDataArray();
    if (!array || !element->FindElement("Img_Thumb", &found) || !found) return 0;
    IUnknown *item = array->GetItem(index);
    if (auto *image = dynamic_cast<Image *>(found)) image->SetImage(static_cast<ImagePri *>(item));
    if (item) item->Release();
    found->Release();
    return 0;
  }
  HRESULT DidCreateUI(DataContainer *, long, Element *) override { return 0; }
  HRESULT WillDestroyUI(DataContainer *, long, Element *) override { return 0; }
};

class Shots : public Object {
 public:
  void OnFrame(Object *, EventArgs *args) {
    auto *window = static_cast<RenderingEventArgs *>(args)->GetWindow();
    if (!window || shots >= 2 || (shots == 1 && grid->GetScrollPosition() != 1000)) return;
    std::string out = prefix + "-" + std::to_string(shots + 1) + ".png", report;
    int r = quindle_viewer::ShootFrame(window, out, refs[shots], tolerance, &report);
    if (r != 0) result = r;
    ++shots;
    long first = -1, last = -1;
    grid->GetVisibleTemplate(&first, &last);
    std::printf("shot %d at %g, items %ld..%ld: %s\n", shots, grid->GetScrollPosition(), first, last,
                r == 0 ? report.c_str() : r == 3 ? "cannot write" : ("differs; " + report).c_str());
    std::fflush(stdout);
    if (shots == 1) grid->ScrollBy(1000);
    if (shots == 2 && gtk_main_level() > 0) gtk_main_quit();
  }
  TemplateGrid *grid = nullptr;
  std::string prefix, refs[2];
  int tolerance = 0, shots = 0, result = 0;
};

}  // namespace

int main(int argc, char **argv) {
  auto *shots = new Shots();
  item_views_shot::ShotOptions options;
  bool complete = item_views_shot::ParseShotOptions(argc, argv, &options);
  std::vector<char *> &rest = options.rest;
  shots->prefix = options.prefix, shots->refs[0] = options.refs[0], shots->refs[1] = options.refs[1];
  shots->tolerance = options.tolerance;
  if (!complete) {
    std::fprintf(stderr, "usage: %s --shots PREFIX --refs FIRST.png,SECOND.png [--shot-tolerance N] VIEWER-OPTIONS... LAYOUT\n",
                 argv[0]);
    shots->Release();
    return 2;
  }
  ThumbArray array(10000);
  ThumbDelegate delegate;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    Element *found = nullptr;
    if (!c.root->FindElement("Grid_Thumbs", &found) || !found) return false;
    shots->grid = dynamic_cast<TemplateGrid *>(found);
    found->Release();
    if (!shots->grid) return false;
    shots->grid->SetDataItemDelegate(&delegate);
    shots->grid->SetDataArray(&array);
    c.window->AddEventHandler(0x60004, shots, QuiHandler(&Shots::OnFrame));
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    if (shots->grid) {
      shots->grid->SetDataArray(nullptr);
      shots->grid->SetDataItemDelegate(nullptr);
    }
  };
  rest.push_back(nullptr);
  int result = quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
  if (result == 0) result = shots->result;
  if (result == 0 && shots->shots < 2) result = 1;
  shots->Release();
  return result;
}
