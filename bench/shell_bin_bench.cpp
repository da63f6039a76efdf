// The photo bin of the program's main window over 500 dropped photos (the portraits of the test
// data and a face-free pattern, the second of every six, each under its own name, made when the
// benchmark starts). Textures are counted at the GL call: image textures (thumbnails and skin
// pictures) and text textures.
// - Detection finishing: every "detection finished" refreshes its item (the face count, the
//   attention mark). From the drop to the last photo's detection: the time, the uploads, the
//   bin's thumbnail hand-overs and the items that handed theirs over more than once. An unchanged
//   thumbnail is not uploaded again: each visible item hands its thumbnail over once, and the image
//   uploads are those plus the skin pictures shown.
// - A 2 s wheel scroll (a notch after every drawn frame; delta 3.0, acceleration 1.3): the frame
//   times and the uploads meanwhile, with the detection stopped so that the bin alone is measured.
// The anchor decodes the same 500 files once each. Run under Xvfb on two cores:
//   taskset -c 0,1 xvfb-run -a bench/shell_bin_bench
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <GL/gl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bundle.h"
#include "common_controller.h"
#include "face_detector.h"
#include "global_controller.h"
#include "imageio.h"
#include "main_app_delegate.h"
#include "main_frame.h"
#include "photo_bin.h"
#include "photoset_env.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "quindle/Window.h"
#include "runloop.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct UploadCount {
  long image = 0;  // GL_RGBA8 textures: pictures handed to image elements
  long text = 0;   // the rest: text blocks
};
UploadCount g_uploads;

}  // namespace

// Every texture the framework makes passes here on its way to the GL library.
extern "C" void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                             GLenum format, GLenum type, const void *pixels) {
  using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glTexImage2D"));
  if (internal == GL_RGBA8)
    ++g_uploads.image;
  else
    ++g_uploads.text;
  if (next) next(target, level, internal, width, height, border, format, type, pixels);
}

namespace {

// Kind 1 is the face-free pattern, so that the first items shown include one.
const char *const kKindNames[] = {"grace_hopper.jpg", nullptr, "wide_smile.jpg", "two_faces.jpg", "mixed_group.jpg",
                                  "astronaut.png"};
constexpr int kPhotos = 500;
constexpr int kKinds = 6;  // the five portraits and the pattern

std::string Source(const std::string &folder, int kind) {
  if (!kKindNames[kind]) return folder + "/pattern.jpg";
  return std::string(LUMETTA_TEST_DATA) + "/" + kKindNames[kind];
}

// 500 names (hard links, else copies) in `folder`, photo i of kind i % 6.
std::vector<std::string> MakePhotos(const std::string &folder) {
  std::vector<std::string> paths;
  if (!photoset_test::WritePattern(folder + "/pattern.jpg", 640, 490)) return paths;
  for (int i = 0; i < kPhotos; ++i) {
    std::string source = Source(folder, i % kKinds);
    std::string path = folder + "/photo_" + std::to_string(i) + fs::path(source).extension().string();
    std::error_code ec;
    fs::create_hard_link(source, path, ec);
    if (ec) fs::copy_file(source, path, ec);
    if (ec) return {};
    paths.push_back(path);
  }
  return paths;
}

// Counts the photos whose detection finished, and when the last did.
class DetectListener : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnDetect(uint32_t, const std::string &) {
    ++finished;
    at = Clock::now();
  }
  int finished = 0;
  Clock::time_point at;
};

class EndListener : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnEvent(uint32_t, int32_t, int32_t, Vistrama3::IZBEventParam *, uint32_t, uint8_t *) { ended = true; }
  bool ended = false;
};

struct BinState {
  long visible = 0, thumbs = 0, hand_overs = 0, twice = 0, attention = 0;
};

// The visible items: how many, how many show their thumbnail, the attention marks shown; the
// thumbnail hand-overs of all items and the items that handed theirs over more than once.
BinState ReadBin(CMediaBinMgr *bin) {
  BinState s;
  CBinTemplateGrid *adapter = bin ? bin->GetAdapter() : nullptr;
  if (!adapter) return s;
  long first = -1, last = -1;
  bin->GetVisibleRange(&first, &last);
  for (long i = 0; i < adapter->GetItemCount(); ++i) {
    auto *item = static_cast<CPhotoBinItem *>(adapter->GetItem(i));
    if (!item) continue;
    s.hand_overs += item->ThumbHandOvers();
    s.twice += item->ThumbHandOvers() > 1;
    if (i < first || i > last || !item->GetRootElement()) continue;
    ++s.visible;
    s.thumbs += item->IsThumbMade();
    PubQuindle::Element *mark = nullptr;
    if (item->GetRootElement()->FindElement("Pan_Attention", &mark) && mark) {
      s.attention += mark->GetVisible() != 0;
      mark->Release();
    }
  }
  return s;
}

void BM_DetectionFinishing500(benchmark::State &state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  photoset_test::TempFolder data, photos;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  bundle::SetAppDir(LUMETTA_APP_DIR);
  std::vector<std::string> paths = MakePhotos(photos.path());
  if (paths.empty()) return state.SkipWithError("the photos could not be made");
  for (auto _ : state) {
    shellui::ScriptedShellUI ui;
    MainAppDelegate delegate(&ui, [] { return true; });
    delegate.applicationDidFinishLaunching();
    lumetta::platform::RunMainLoopFor(0.5);  // the main window shows
    CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
    CMediaFileSetMgr *set = framework ? framework->GetMediaSet() : nullptr;
    CFaceDetetor *detector = framework ? framework->GetFaceDetector() : nullptr;
    GlobalController *global = GlobalController::existingInstance();
    CUIMainFrame *frame = global ? global->getUIMainFrame() : nullptr;
    if (!set || !detector || !frame) return state.SkipWithError("no photo set, detector or main frame");
    CZBAutoPtr<DetectListener> detected = new DetectListener();
    tagFACEDETECT_LISTENER detect_record = MakeFaceDetectListener(detected.get(), &DetectListener::OnDetect,
                                                                  kFaceDetectFinished);
    detector->AddListener(&detect_record);
    CZBAutoPtr<EndListener> imported = new EndListener();
    tagMEDIASET_LISTENER end_record = MakeMediaSetListener(imported.get(), &EndListener::OnEvent, 12, 99);
    set->Advise(&end_record);

    UploadCount before = g_uploads;
    Clock::time_point start = Clock::now();
    framework->ImportDroppedFiles(paths);
    bool ended = lumetta::platform::RunMainLoopUntil([&] { return imported->ended; }, 600);
    CMediaBinMgr *bin = frame->GetPhotoBin();
    bool shown = ended && lumetta::platform::RunMainLoopUntil(
                              [&] {
                                BinState s = ReadBin(bin);
                                return s.visible > 0 && s.thumbs == s.visible;
                              },
                              120);
    bool done = shown && lumetta::platform::RunMainLoopUntil([&] { return detected->finished >= kPhotos; }, 3600);
    lumetta::platform::RunMainLoopFor(0.3);  // the last refreshes are drawn
    UploadCount after = g_uploads;
    BinState bin_state = ReadBin(bin);

    state.counters["photos"] = double(set->GetCount());
    state.counters["detected"] = double(detected->finished);
    state.counters["visible_items"] = double(bin_state.visible);
    state.counters["attention_marks"] = double(bin_state.attention);
    state.counters["image_uploads"] = double(after.image - before.image);
    state.counters["text_uploads"] = double(after.text - before.text);
    state.counters["thumb_hand_overs"] = double(bin_state.hand_overs);
    state.counters["items_handed_twice"] = double(bin_state.twice);
    detector->RemoveListener(&detect_record);
    set->Unadvise(&end_record);
    if (!ended) return state.SkipWithError("the import did not finish");
    if (!shown) return state.SkipWithError("the visible thumbnails were not shown");
    if (!done) return state.SkipWithError("the detection did not finish");
    state.SetIterationTime(std::chrono::duration<double>(detected->at - start).count());
    delegate.applicationWillTerminate();
  }
}
BENCHMARK(BM_DetectionFinishing500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A wheel notch on the bin after every drawn frame of the main window for `seconds`; the frame
// intervals kept.
class WheelDriver : public PubQuindle::Object {
 public:
  WheelDriver(PubQuindle::Element *grid, double seconds) : grid_(grid), seconds_(seconds) {}
  void OnFrameEnd(PubQuindle::Object *, PubQuindle::EventArgs *) {
    PubQuindle::Window *window = grid_->GetWindow();
    if (done || !window) return;
    Clock::time_point now = Clock::now();
    if (!started) {
      started = true;
      start_ = last_ = now;
      uploads_at_start = g_uploads;
    } else {
      frames.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    }
    if (std::chrono::duration<double>(now - start_).count() >= seconds_) {
      done = true;
      return;
    }
    Notch();
  }
  // One notch at the bin's centre (the window draws only when something changed: the first
  // notch starts the frames).
  void Notch() {
    PubQuindle::Window *window = grid_->GetWindow();
    PubQuindle::DPOINT centre =
        grid_->TranslatePointToWindow(PubQuindle::DPOINT{grid_->GetActualWidth() / 2, grid_->GetActualHeight() / 2});
    if (window) window->OnMouseWheel(centre, -PubQuindle::kWheelNotch, 0);
  }
  bool started = false, done = false;
  std::vector<double> frames;
  UploadCount uploads_at_start;

 private:
  PubQuindle::Element *grid_;
  double seconds_;
  Clock::time_point start_, last_;
};

// 500 photos imported, their detection stopped (the bin alone is measured), then 2 s of wheel
// notches over the bin (delta 3.0, acceleration 1.3, as the bin sets them): the frame times and
// the textures uploaded meanwhile, with the bin's thumbnail hand-overs and the furthest item shown.
void BM_WheelScroll500(benchmark::State &state) {
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no display");
  photoset_test::TempFolder data, photos;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  bundle::SetAppDir(LUMETTA_APP_DIR);
  std::vector<std::string> paths = MakePhotos(photos.path());
  if (paths.empty()) return state.SkipWithError("the photos could not be made");
  for (auto _ : state) {
    shellui::ScriptedShellUI ui;
    MainAppDelegate delegate(&ui, [] { return true; });
    delegate.applicationDidFinishLaunching();
    lumetta::platform::RunMainLoopFor(0.5);
    CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
    CMediaFileSetMgr *set = framework ? framework->GetMediaSet() : nullptr;
    CFaceDetetor *detector = framework ? framework->GetFaceDetector() : nullptr;
    GlobalController *global = GlobalController::existingInstance();
    CUIMainFrame *frame = global ? global->getUIMainFrame() : nullptr;
    if (!set || !detector || !frame) return state.SkipWithError("no photo set, detector or main frame");
    CZBAutoPtr<EndListener> imported = new EndListener();
    tagMEDIASET_LISTENER end_record = MakeMediaSetListener(imported.get(), &EndListener::OnEvent, 12, 99);
    set->Advise(&end_record);
    framework->ImportDroppedFiles(paths);
    bool ended = lumetta::platform::RunMainLoopUntil([&] { return imported->ended; }, 600);
    set->Unadvise(&end_record);
    detector->StopAndClear();
    CMediaBinMgr *bin = frame->GetPhotoBin();
    bool shown = ended && lumetta::platform::RunMainLoopUntil(
                              [&] {
                                BinState s = ReadBin(bin);
                                return s.visible > 0 && s.thumbs == s.visible;
                              },
                              120);
    lumetta::platform::RunMainLoopFor(0.5);
    PubQuindle::TemplateGrid *grid = bin && bin->GetAdapter() ? bin->GetAdapter()->GetGrid() : nullptr;
    if (!shown || !grid || !grid->GetWindow()) return state.SkipWithError("the bin was not shown");
    BinState before = ReadBin(bin);
    auto *driver = new WheelDriver(grid, 2.0);
    PubQuindle::Window *window = grid->GetWindow();
    auto handler = PubQuindle::QuiHandler(&WheelDriver::OnFrameEnd);
    window->AddEventHandler(0x60004, driver, handler);
    driver->Notch();
    lumetta::platform::RunMainLoopUntil([&] { return driver->done; }, 60);
    window->RemoveEventHandler(0x60004, driver, handler);
    UploadCount after = g_uploads;
    BinState end = ReadBin(bin);
    long first = -1, last = -1;
    bin->GetVisibleRange(&first, &last);
    std::vector<double> sorted = driver->frames;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double q) { return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))]; };
    double sum = 0;
    for (double f : sorted) sum += f;
    state.counters["frames"] = double(sorted.size());
    state.counters["frame_mean_ms"] = sorted.empty() ? 0 : sum / double(sorted.size());
    state.counters["frame_median_ms"] = at(0.5);
    state.counters["frame_p95_ms"] = at(0.95);
    state.counters["frame_max_ms"] = sorted.empty() ? 0 : sorted.back();
    state.counters["last_item_shown"] = double(last);
    state.counters["image_uploads"] = double(after.image - driver->uploads_at_start.image);
    state.counters["text_uploads"] = double(after.text - driver->uploads_at_start.text);
    state.counters["thumb_hand_overs"] = double(end.hand_overs - before.hand_overs);
    state.counters["items_handed_twice"] = double(end.twice);
    bool done = driver->done;
    driver->Release();
    if (!done) return state.SkipWithError("no frames were drawn");
    state.SetIterationTime(sum / 1000.0);
    delegate.applicationWillTerminate();
  }
}
BENCHMARK(BM_WheelScroll500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The anchor: the same 500 photos decoded once each (the detector reads every photo whole).
void BM_Anchor_Decode500(benchmark::State &state) {
  photoset_test::TempFolder photos;
  std::vector<std::string> paths = MakePhotos(photos.path());
  if (paths.empty()) return state.SkipWithError("the photos could not be made");
  for (auto _ : state) {
    for (const std::string &path : paths) {
      imageio::Result<imageio::PixelBuffer> image = imageio::ReadImage(path, imageio::DecodeOptions{});
      if (!image.ok()) return state.SkipWithError(image.status.message.c_str());
      benchmark::DoNotOptimize(image.value.data());
    }
  }
}
BENCHMARK(BM_Anchor_Decode500)->Unit(benchmark::kMillisecond);

}  // namespace
