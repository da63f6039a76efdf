// The markup viewer over a template grid of the photo bin's item template: 200 thumbnails of the
// test portraits at several sizes, each handed over through a CPBImageData, shot and compared.
// With --cycles N (and no --shot) the grid's item array is instead replaced after each of N drawn
// frames, each array's cells made and drawn, and the run ends: under ASan with leak detection it
// shows the adapter leaving nothing behind.
//
// With --wheel-bench SECONDS (and --items N) a wheel notch goes to the grid's centre after every
// drawn frame for that long (wheel delta 3.0, acceleration 1.3, as the bin has them); then the
// frame times and the bitmaps read by the framework (its texture uploads) are printed.
//
//   bin_thumbs_shot --main-frame LE_MainFrame.xml --photos DIR [--cycles N] [--items N]
//                   [--wheel-bench SECONDS] VIEWER-OPTIONS... LAYOUT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grid_adapters.h"
#include "grid_items.h"
#include "image_file.h"
#include "quindle/Application.h"
#include "quindle/Image.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "viewer.h"

extern "C" void gtk_main_quit(void);  // the viewer's GTK loop

using PubQuindle::Element;

namespace {

long g_items = 200;   // cells of the grid
long g_uploads = 0;   // bitmaps read by the framework
const char *const kPhotos[] = {"grace_hopper.jpg", "wide_smile.jpg", "couple.jpg",       "two_faces.jpg",
                               "three_friends.jpg", "older_pair.jpg", "glasses_pair.jpg", "mixed_group.jpg"};
const int kSizes[] = {88, 64, 48, 32};
long g_made = 0;  // cell elements made

// Counts the framework's reads of the bitmap: one for each texture made from it.
class CountedImageData : public CPBImageData {
 public:
  using CPBImageData::CPBImageData;
  const void *GetData() override {
    ++g_uploads;
    return CPBImageData::GetData();
  }
};

// One cell: the bin template with its picture handed over when the element is made.
class ThumbItem : public CGridItemBase {
 public:
  explicit ThumbItem(CImageData *thumb) : thumb_(thumb) {}
  void DidCreateUI(PubQuindle::DataContainer *, long, Element *element, bool) override {
    SetRootElement(element);
    ++g_made;
    auto *image = RetainPart<PubQuindle::Image>(element, "img_display");
    if (!image) return;
    image->SetStretch(PubQuindle::kStretchNone);  // at its own size: the sizes stay visible
    auto *data = new CountedImageData(thumb_.get());
    data->AddRef();
    image->SetImage(data);
    image->UpdateImage();
    data->Release();
    image->Release();
  }
  void WillDestroyUI(PubQuindle::DataContainer *, long, Element *) override { SetRootElement(nullptr); }

 private:
  CZBAutoPtr<CImageData> thumb_;
};

CMyGridItemArray *MakeArray(const std::vector<CZBAutoPtr<CImageData>> &thumbs) {
  auto *array = new CMyGridItemArray();
  for (long i = 0; i < g_items; ++i) array->AddItem(new ThumbItem(thumbs[size_t(i) % thumbs.size()].get()));
  return array;
}

// After each drawn frame: the next array, until `left` is 0; then the loop ends.
class CycleDriver : public PubQuindle::Object {
 public:
  CycleDriver(CMyTemplateGridCtrl *adapter, const std::vector<CZBAutoPtr<CImageData>> *thumbs, long cycles)
      : adapter_(adapter), thumbs_(thumbs), left_(cycles) {}
  void OnFrameEnd(PubQuindle::Object *, PubQuindle::EventArgs *) {
    if (left_ <= 0) return;
    if (--left_ == 0) {
      gtk_main_quit();
      return;
    }
    adapter_->SetDataArray(MakeArray(*thumbs_), left_ % 2 ? 0 : -1);
    ++done_;
  }
  long Done() const { return done_; }

 private:
  CMyTemplateGridCtrl *adapter_;
  const std::vector<CZBAutoPtr<CImageData>> *thumbs_;
  long left_, done_ = 0;
};

// A wheel notch after every drawn frame for `seconds`, then the loop ends; the frame times kept.
class WheelBench : public PubQuindle::Object {
 public:
  WheelBench(PubQuindle::TemplateGrid *grid, double seconds) : grid_(grid), seconds_(seconds) {}
  void OnFrameEnd(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    auto *window = static_cast<PubQuindle::RenderingEventArgs *>(args)->GetWindow();
    if (done_ || !window || window->GetViewRect().right <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (frames_.empty() && !started_) {
      started_ = true, start_ = last_ = now, uploads_at_start_ = g_uploads;
    } else {
      frames_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    }
    if (std::chrono::duration<double>(now - start_).count() >= seconds_) {
      done_ = true;
      Report();
      gtk_main_quit();
      return;
    }
    const PubQuindle::RECT &v = window->GetViewRect();
    window->OnMouseWheel(PubQuindle::DPOINT{v.right / 2.0, v.bottom / 2.0}, -PubQuindle::kWheelNotch, 0);
  }

 private:
  void Report() {
    std::vector<double> sorted = frames_;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double f : frames_) sum += f;
    auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
    std::printf("wheel bench: %ld items, %.1f s, %zu frames, frame ms mean %.2f median %.2f p95 %.2f max %.2f, "
                "scrolled to %.0f, texture uploads %ld\n",
                g_items, seconds_, frames_.size(), frames_.empty() ? 0.0 : sum / frames_.size(), at(0.5), at(0.95),
                sorted.empty() ? 0.0 : sorted.back(), grid_->GetScrollPosition(), g_uploads - uploads_at_start_);
  }
  PubQuindle::TemplateGrid *grid_;
  double seconds_;
  bool started_ = false, done_ = false;
  std::chrono::steady_clock::time_point start_, last_;
  std::vector<double> frames_;
  long uploads_at_start_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  std::string main_frame, photos;
  long cycles = 0;
  double bench_seconds = 0;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--main-frame" && i + 1 < argc) main_frame = argv[++i];
    else if (a == "--photos" && i + 1 < argc) photos = argv[++i];
    else if (a == "--cycles" && i + 1 < argc) cycles = std::atol(argv[++i]);
    else if (a == "--items" && i + 1 < argc) g_items = std::atol(argv[++i]);
    else if (a == "--wheel-bench" && i + 1 < argc) bench_seconds = std::atof(argv[++i]);
    else rest.push_back(argv[i]);
  }
  if (main_frame.empty() || photos.empty()) {
    std::fprintf(stderr, "usage: %s --main-frame FILE --photos DIR [--cycles N] VIEWER-OPTIONS... LAYOUT\n", argv[0]);
    return 2;
  }
  // Every photo at every size: 32 thumbnails, repeated over the 200 cells.
  std::vector<CZBAutoPtr<CImageData>> thumbs;
  for (const char *name : kPhotos) {
    for (int size : kSizes) {
      CImageData *thumb = nullptr;
      std::string path = photos + "/" + name;
      if (CreateThumbnailFromFile(path.c_str(), &thumb, size, 32) != S_OK || !thumb) {
        std::fprintf(stderr, "no thumbnail of %s\n", path.c_str());
        return 3;
      }
      thumbs.emplace_back(thumb);
      thumb->Release();  // the pointer holds it
    }
  }
  CMyTemplateGridCtrl *adapter = nullptr;
  Element *frame = nullptr;
  CycleDriver *driver = nullptr;
  WheelBench *bench = nullptr;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    // The bin template lives in the main frame's resources.
    if (!c.app->LoadUIByAbsolutePath(main_frame.c_str(), &frame, nullptr) || !frame || !frame->GetResource()) {
      std::fprintf(stderr, "cannot load %s\n", main_frame.c_str());
      return false;
    }
    c.root->SetResource(frame->GetResource());
    auto *grid = RetainPart<PubQuindle::TemplateGrid>(c.root, "tgd_thumbs");
    if (!grid) return false;
    adapter = new CMyTemplateGridCtrl(grid, 0, false, nullptr);
    adapter->AddRef();
    grid->SetMouseWheelScrollDelta(3.0);
    grid->SetMouseWheelScrollAccerate(1.3);
    if (bench_seconds > 0) {
      bench = new WheelBench(grid, bench_seconds);
      c.window->AddEventHandler(0x60004, bench, PubQuindle::QuiHandler(&WheelBench::OnFrameEnd));
    }
    grid->Release();  // the adapter holds it
    if (!adapter->Init()) return false;
    adapter->SetDataArray(MakeArray(thumbs), -1);
    if (cycles > 0) {
      driver = new CycleDriver(adapter, &thumbs, cycles + 1);
      c.window->AddEventHandler(0x60004, driver, PubQuindle::QuiHandler(&CycleDriver::OnFrameEnd));
    }
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &c) {
    std::fprintf(stderr, "bin thumbs: %ld items, %ld arrays replaced, %ld cells made\n",
                 adapter ? adapter->GetItemCount() : 0, driver ? driver->Done() : 0, g_made);
    if (bench) {
      c.window->RemoveEventHandler(0x60004, bench, PubQuindle::QuiHandler(&WheelBench::OnFrameEnd));
      bench->Release();
    }
    if (driver) {
      c.window->RemoveEventHandler(0x60004, driver, PubQuindle::QuiHandler(&CycleDriver::OnFrameEnd));
      driver->Release();
    }
    if (adapter) {
      adapter->Uninit();
      adapter->Release();
    }
    c.root->SetResource(nullptr);
    if (frame) frame->Destroy();  // drops our reference; its templates share the dictionary
  };
  rest.push_back(nullptr);
  return quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
}
