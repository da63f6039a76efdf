// The view manager in a real window with a photo and its labelled faces, the real edit pipeline
// and a stand-in for the side panels, with the first-run guide over it and the program's photo
// warning window. It prints what a script needs to click ("place NAME X Y W H") and every
// change of what is on screen ("overlay 1 IDS_PROCESSING", "guide 1 0", "strip 2", ...), and
// takes commands on standard input: "soften N" (the side panel switches skin softening on at
// N), "diff" (the two halves compared inside and outside the face boxes), "shot FILE", "quit".
//
//   view_mgr_window --photo FILE [--labels JSON] --ui DIR [--app DIR] [--guide-seen] VIEWER-OPTIONS... LAYOUT
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imageio.h"
// clang-format off
#include "StartGuidMgr.h"
#include "ViewMgr.h"
#include "face_strip_panel.h"
#include "ViewerElements.h"
#include "bundle.h"
#include "edit_processor_mgr.h"
#include "photo_warning_dlg.h"
#include "face_info.h"
#include "labelled_faces.h"
#include "quindle/EventArgs.h"
#include "quindle/QuindleView.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"
#include "shot_photo.h"
#include "viewer.h"
// clang-format on

using namespace PubQuindle;

namespace {

// Run holds a WinEnv by value while WinEnv points back to Run, so the methods that reach into
// run's members are defined below, after both types are complete.
struct Run;
void PhotoDiff(CMediaInfo *photo);

// Answers the view manager as a program with exactly one photo at index 0. The two edit records
// and the settings are plain members that live as long as the process, and several calls just
// print what was asked, so a script can follow them.
struct WinEnv : IViewMgrEnv {
  Run *run = nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  CleanupParams cleanup{};
  EffectParams effect{};
  // With 1 here the first show asks for the guide; --guide-seen sets it to 0 before the viewer
  // starts.
  std::map<std::string, int32_t> settings{{"SelectStyle_FIRSTLOAD", 1}};

  bool HasPhotoSet() override { return true; }
  CMediaInfo *GetCurrentPhoto() override { return photo; }
  CMediaInfo *GetPhotoAt(int32_t i) override { return i == 0 ? photo.operator->() : nullptr; }
  int32_t GetCurrentIndex() override { return 0; }
  bool FileExists(const std::string &path) override { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }
  void GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup;
    *e = &effect;
  }
  bool SubmitEdit(const CleanupParams *c, const EffectParams *e) override;
  std::string Text(const char *id) override;
  // The section name is ignored, so equal keys of different sections would share one value. An
  // unknown key gives the caller's fallback and is not stored.
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override {
    settings[key] = value;
    std::printf("setting %s %d\n", key, value);
  }
  void ShowGuide(int32_t first, int32_t last) override;
  void OpenPhotoWarning() override;
  void TrackAction(uint32_t, uint8_t) override {}
  void QueueDetection(int32_t) override {}
  void RefreshCurrentBinItem() override {}
  void SetResImageStatus(int32_t s) override { std::printf("resimage %d\n", s); }
  void RequestWindowChangeByTag(int32_t tag) override { std::printf("window %d\n", tag); }
};

// Everything the callbacks share. main makes it static, because timers, the input watch and
// lambdas without captures use it after the function that set them up has returned. app, window
// and root are plain pointers taken from the viewer's context and stay null until on_loaded has
// run.
struct Run {
  WinEnv env;
  Application *app = nullptr;
  Window *window = nullptr;
  Element *root = nullptr;
  CZBAutoPtr<CViewMgr> mgr;
  CZBAutoPtr<CStartGuidMgr> guide;
  CZBAutoPtr<CEditProcessorMgr> edit;
  // The edit waiting for its timer, null when there is none.
  CZBAutoPtr<CPhotoEditTask> pending;
  std::unique_ptr<PhotoWarningWindowController> warning;
  // The last line Report printed, kept so that an unchanged screen prints nothing.
  std::string last;
  std::vector<std::string> at_frame;  // commands run at the end of the next frame
  // Set once the places of the controls have been printed, which happens a single time per run.
  bool placed = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};

// The end-of-frame hook of the commands that read the frame.
struct FrameHook : PubQuindle::IUnknown, Vistrama3::CZBUnknown {
  Run *run;
  explicit FrameHook(Run *r) : run(r) {}
  // Refuses every interface: the hook is reached through its registered handler alone.
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN
  void OnFrame(Object *, EventArgs *);
};
// Global, so that the hook outlives on_loaded, the function that creates and registers it.
CZBAutoPtr<FrameHook> g_frame_hook;

// Wraps the two records in a task and leaves it to a one-shot timer, so the call returns before
// the engine runs. The outcome reaches the view manager later through OnEditDone, hence the
// unconditional true.
bool WinEnv::SubmitEdit(const CleanupParams *c, const EffectParams *e) {
  CZBAutoPtr<CEditOperation> op(new CEditOperation());
  op->SetType(kEditNormal);
  op->SetCleanupParams(c);
  op->SetEffectParams(e);
  // A second submit within the 60 ms replaces the waiting task. Submits at 0 and 30 ms: the timer
  // at 60 runs the newer task and clears pending, and the timer at 90 finds null and leaves.
  run->pending = new CPhotoEditTask(photo, kEditNormal, op, false, false);
  std::printf("submit at %.3f\n", run->Now());
  // One frame with the overlay, then the edit on the main loop (the window test needs no thread).
  g_timeout_add(60, [](gpointer data) -> gboolean {
    auto *r = static_cast<Run *>(data);
    CZBAutoPtr<CPhotoEditTask> task = r->pending;
    // Cleared before the engine runs, so a submit made while this task is being handled is kept
    // for its own timer and not wiped here.
    r->pending = nullptr;
    if (!task) return G_SOURCE_REMOVE;
    const double t0 = r->Now();
    const int32_t result = r->edit->ProcessTask(task);
    std::printf("engine %.3f s result %d\n", r->Now() - t0, result);
    // A negative result is a failure; zero and above count as success.
    r->mgr->OnEditDone(kEditDoneEvent, result >= 0, task);
    // Compared after a success alone, since a failed edit leaves no new result to measure.
    if (result >= 0) PhotoDiff(r->env.photo);
    return G_SOURCE_REMOVE;
  }, run);
  return true;
}

void WinEnv::ShowGuide(int32_t first, int32_t last) {
  std::printf("showguide %d %d\n", first, last);
  if (run->guide) run->guide->ShowGuide(first, last);
}

// The texts of the language files the window loaded, as the program's own table gives them.
std::string WinEnv::Text(const char *id) {
  std::string out;
  // Both retain calls hand out a reference, which is given back at the end. A missing table, an
  // unknown id or a value that is not a string ends in an empty text.
  Resources *merged = run->app ? run->app->RetainResource() : nullptr;
  QuiValue *value = merged && id ? merged->RetainResValue(id) : nullptr;
  const char *text = nullptr;
  // The text is copied into out before the value is released, because the pointer may lead into
  // the value's own storage.
  if (value && value->GetType() == VT_Str && value->GetStr(&text) && text) out = text;
  if (value) value->Release();
  if (merged) merged->Release();
  return out;
}

// The program's warning window, made once and run modally over the main window on every click.
void WinEnv::OpenPhotoWarning() {
  if (!run->warning) {
    QuiViewEnv env;
    env.app = run->app;
    // main stores the --ui folder in this variable before the viewer starts, so the current folder
    // is just the fallback.
    env.ui_folder = std::getenv("VIEW_MGR_UI") ? std::getenv("VIEW_MGR_UI") : ".";
    run->warning = std::make_unique<PhotoWarningWindowController>(env);
  }
  GtkWidget *main = gtk_widget_get_toplevel(static_cast<HostWindow *>(run->window)->GetWindow());
  std::printf("warning open\n");
  // Flushed before the modal call: output to a pipe is buffered, and a script has to see this line
  // while the dialog is still open.
  std::fflush(stdout);
  run->warning->DoModal(main);
  std::printf("warning closed\n");
  std::fflush(stdout);
}

// Prints nothing for a missing element, so a script must not count on a fixed number of place
// lines.
void PrintPlace(const char *name, Element *e) {
  if (e) std::printf("place %s %.0f %.0f %.0f %.0f\n", name, e->GetActualX(), e->GetActualY(), e->GetActualWidth(),
                     e->GetActualHeight());
}

// Polled by a 5 ms timer. It gathers the state of the screen into one line and prints it when it
// differs from the previous one, which turns polling into a log of changes. Until the first show
// there is no compare viewer, and the poll just waits.
gboolean Report(gpointer data) {
  auto *run = static_cast<Run *>(data);
  CViewMgr *m = run->mgr;
  CNormalCompareViewer *v = m ? m->GetCompareViewer() : nullptr;
  if (!v) return G_SOURCE_CONTINUE;
  // The places are read at the first poll where the viewer reports a positive reference scale, not
  // earlier.
  if (!run->placed && v->GetReferenceScale() > 0) {
    PrintPlace("Chk_Compare", v->GetControl(0));
    PrintPlace("Btn_Attention", m->GetElement(CViewMgr::kBtnAttention));
    PrintPlace("Dpl_Tips", m->GetElement(CViewMgr::kDplTips));
    run->placed = true;
  }
  Element *overlay = m->GetElement(CViewMgr::kNpWaiting);
  char message[128] = {0};
  // The cast gives null for a missing element or one of another type, and the message then stays
  // empty.
  if (auto *t = dynamic_cast<TextBlock *>(m->GetElement(CViewMgr::kTxtMessage))) t->GetText(message, sizeof message);
  char line[512];
  // -1 in the strip field means there is no strip, and -1 as the guide's step means there is no
  // guide, so both differ from a real 0.
  std::snprintf(line, sizeof line, "overlay %d %s|mode %d|strip %d|tips %d|guide %d %d|warning %d",
                overlay && overlay->GetVisible() ? 1 : 0, message, v->GetDisplayMode(),
                m->GetFaceStrip() ? m->GetFaceStrip()->GetItemCount() : -1,
                m->GetElement(CViewMgr::kDplTips)->GetVisible() ? 1 : 0, run->guide && run->guide->IsVisible() ? 1 : 0,
                run->guide ? run->guide->GetCurrentStep() : -1, run->warning && run->warning->IsRunning() ? 1 : 0);
  if (run->last != line) {
    run->last = line;
    std::printf("%s at %.3f\n", line, run->Now());
  }
  // Outside the comparison on purpose: lines printed by other callbacks since the last poll go out
  // here too.
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

// The two halves side by side: pixels of the left viewer's photo against the same pixels of the
// right one, counted inside the face boxes (grown by 2 pixels) and outside them.
void Diff(Run *run, int tolerance) {
  CNormalCompareViewer *v = run->mgr->GetCompareViewer();
  int w = 0, h = 0;
  const std::vector<uint8_t> frame = quindle_viewer::ReadFrame(run->window, &w, &h);
  // Both halves must be on screen, which is display mode 2; in another mode, or without a frame,
  // there is nothing to compare.
  if (frame.empty() || v->GetDisplayMode() != 2) {
    std::printf("diff unavailable\n");
    return;
  }
  MediaPhotoInfo info;
  run->env.photo->GetPhotoInfo(&info);
  // Where the whole photo lies on each half, in frame pixels. Both rectangles come from the same
  // photo size, so their left edges give the shift between equal photo pixels.
  const OvaRect left = ViewerPhotoRect(v->GetLeftViewer(), info.frameWidth, info.frameHeight);
  const OvaRect right = ViewerPhotoRect(v->GetRightViewer(), info.frameWidth, info.frameHeight);
  std::vector<OvaRect> boxes;
  CFaceInfoSet *faces = nullptr;
  if (run->env.photo->GetFaceInfoSet(&faces) && faces) {
    for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
      CFaceInfo *f = nullptr;
      if (!faces->GetFaceAt(i, &f) || !f) continue;
      const CFaceFeaturePointsParam *p = f->GetDetectedFeaturePoints();
      POINT c[2] = {{p->left, p->top}, {p->right, p->bottom}};
      // The corners go from photo pixels to the left viewer's coordinates, because the loop below
      // tests positions on the left half. The right half needs no boxes of its own.
      v->GetLeftViewer()->PP2MP(c, 2);
      boxes.push_back(OvaRect{c[0].x - 2, c[0].y - 2, c[1].x + 2, c[1].y + 2});
      f->Release();
    }
    faces->Release();
  }
  // Softening works on the skin the engine found: the stored mask's skin (values above 1)
  // scaled to the photo and widened by one mask pixel.
  CImageData *mask = nullptr;
  if (run->env.photo->GetSkinMask(&mask) && mask) {
    const ZBImageRecord *m = mask->GetImageRecord();
    // An inside-out box to start with: the first skin pixel sets all four sides, and mr stays -1
    // when the mask has no skin, in which case no box is added.
    int32_t ml = INT32_MAX, mt = INT32_MAX, mr = -1, mb = -1;
    for (uint32_t y = 0; y < m->height; ++y) {
      // The pixels follow the bitmap header, and rows are stepped by the pitch and not by the
      // width, as bitmap rows are padded.
      const uint8_t *row = m->data + kDibHeaderSize + DibPitch(m->width, m->bits_per_pixel) * y;
      for (uint32_t x = 0; x < m->width; ++x)
        if (row[x] > 1) ml = std::min<int32_t>(ml, x), mt = std::min<int32_t>(mt, y), mr = std::max<int32_t>(mr, x),
                        mb = std::max<int32_t>(mb, y);
    }
    if (mr >= 0 && m->width && m->height) {
      // Whole photo pixels per mask pixel; the division drops a remainder.
      const int32_t sx = info.frameWidth / static_cast<int32_t>(m->width);
      const int32_t sy = info.frameHeight / static_cast<int32_t>(m->height);
      // For ml = 10, mr = 20 and sx = 4 the box runs from 36 to 88. Mask pixel 20 covers 80 to 83
      // and the extra one 84 to 87; the right side is exclusive, hence + 2 there against - 1 on
      // the left.
      POINT c[2] = {{(ml - 1) * sx, (mt - 1) * sy}, {(mr + 2) * sx, (mb + 2) * sy}};
      v->GetLeftViewer()->PP2MP(c, 2);
      boxes.push_back(OvaRect{c[0].x - 2, c[0].y - 2, c[1].x + 2, c[1].y + 2});
      std::printf("skin region %d,%d .. %d,%d on screen\n", c[0].x, c[0].y, c[1].x, c[1].y);
    }
    mask->Release();
  }
  // Added to an x on the left half, this gives the x of the same photo pixel on the right half.
  const int dx = right.left - left.left;
  size_t inside = 0, outside = 0, inside_total = 0, outside_total = 0;
  // A copy to paint on, so that the marks do not disturb the frame still being compared.
  std::vector<uint8_t> marks = frame;
  // The photo can reach beyond the window when zoomed, so both loops are cut to the frame before
  // it is indexed.
  for (int y = std::max(0, left.top); y < std::min(h, left.bottom); ++y) {
    for (int x = std::max(0, left.left); x < std::min(w, left.right); ++x) {
      const int xr = x + dx;
      // A pixel whose partner is outside the visible right half is left out of the totals as well,
      // so the ratios cover compared pixels alone.
      if (xr < right.left || xr >= std::min(w, right.right)) continue;
      // The halves may be laid out a pixel apart: a pixel is the same when one of its
      // neighbours on the other half matches.
      const uint8_t *a = &frame[(static_cast<size_t>(y) * w + x) * 3];
      // Assumed different until one of the nine candidates matches; the first match ends both
      // loops.
      bool differs = true;
      for (int oy = -1; oy <= 1 && differs; ++oy)
        for (int ox = -1; ox <= 1 && differs; ++ox) {
          const int yy = y + oy, xx = xr + ox;
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
          const uint8_t *b = &frame[(static_cast<size_t>(yy) * w + xx) * 3];
          bool off = false;
          // One channel beyond the tolerance is enough. At tolerance 8, 100 against 108 still
          // matches and 100 against 109 does not.
          for (int k = 0; k < 3; ++k) off |= std::abs(int(a[k]) - int(b[k])) > tolerance;
          differs = off;
        }
      bool in = false;
      // The boxes are half-open and may overlap; a pixel in several of them is still counted once.
      for (const OvaRect &r : boxes) in |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      (in ? inside_total : outside_total)++;
      if (differs) (in ? inside : outside)++;
      if (differs) {
        uint8_t *mk = &marks[(static_cast<size_t>(y) * w + x) * 3];
        // Differences inside a box fill the second channel and those outside the first, so the two
        // kinds can be told apart in the dump.
        mk[0] = in ? 0 : 255, mk[1] = in ? 255 : 0, mk[2] = 0;
      }
    }
  }
  if (const char *dump = std::getenv("VIEW_MGR_DIFF_PNG")) quindle_viewer::WritePng(dump, w, h, marks);
  std::printf("diff inside %zu/%zu outside %zu/%zu areas %zu tolerance %d\n", inside, inside_total, outside,
              outside_total, boxes.size(), tolerance);
}

void FrameHook::OnFrame(Object *, EventArgs *) {
  std::vector<std::string> lines;
  // The list is swapped out first, so a command queued during this pass waits for the next frame
  // and does not alter the list being walked.
  lines.swap(run->at_frame);
  for (const std::string &line : lines) {
    if (line.rfind("diff", 0) == 0) {
      // "diff 12" reads 12 from position 5, while a bare "diff" has four characters and gets the
      // default tolerance 8.
      Diff(run, line.size() > 5 ? std::atoi(line.c_str() + 5) : 8);
    } else {
      std::string report;
      // Position 5 skips "shot "; OnStdin queues no line that starts otherwise, apart from the
      // diff commands.
      std::printf("shot %d\n", quindle_viewer::ShootFrame(run->window, line.substr(5), "", 0, &report));
    }
  }
  std::fflush(stdout);
}

// The result against the photo, pixel by pixel in photo pixels: how many differ inside the face
// boxes and outside them.
void PhotoDiff(CMediaInfo *photo) {
  // The YUV round trip of the edit moves unedited pixels by a few levels.
  constexpr int kPhotoTolerance = 4;
  CImageData *a = nullptr, *b = nullptr;
  // Either image may be there without the other, so the way out releases whichever one was
  // obtained.
  if (!photo->GetImage(&a) || !photo->GetResultImage(&b) || !a || !b) {
    std::printf("photodiff unavailable\n");
    if (a) a->Release();
    if (b) b->Release();
    return;
  }
  ZBImageSize sa{0, 0}, sb{0, 0};
  a->GetSize(&sa);
  b->GetSize(&sb);
  std::vector<OvaRect> boxes;
  CFaceInfoSet *faces = nullptr;
  if (photo->GetFaceInfoSet(&faces) && faces) {
    for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
      CFaceInfo *f = nullptr;
      if (!faces->GetFaceAt(i, &f) || !f) continue;
      const CFaceFeaturePointsParam *p = f->GetDetectedFeaturePoints();
      boxes.push_back(OvaRect{p->left, p->top, p->right, p->bottom});
      f->Release();
    }
    faces->Release();
  }
  // The skin the engine softened: the stored mask's values above 1, mapped to photo pixels.
  CImageData *mask = nullptr;
  // Stays null without a stored mask. The mask itself is released at the end, after the last use
  // of this record.
  const ZBImageRecord *mr = photo->GetSkinMask(&mask) && mask ? mask->GetImageRecord() : nullptr;
  auto skin_at = [&](uint32_t x, uint32_t y) {
    // Without a usable mask every pixel counts as skin, so the off-skin numbers stay at zero.
    if (!mr || !mr->width || !mr->height) return true;
    const uint32_t s = std::max<uint32_t>(1, sa.width / mr->width);
    // Clamped because the scale is rounded down. With a photo 1003 wide and a mask of 100, s is 10
    // and x = 1002 would give 100, one past the last column 99.
    const uint32_t mx = std::min(x / s, mr->width - 1), my = std::min(y / s, mr->height - 1);
    return mr->data[kDibHeaderSize + DibPitch(mr->width, 8) * my + mx] > 1;
  };
  size_t inside = 0, outside = 0, off_skin[3] = {0, 0, 0};
  int worst_outside = 0, worst_off_skin = 0;
  const ZBImageRecord *ra = a->GetImageRecord(), *rb = b->GetImageRecord();
  const uint8_t *pa = ra && ra->data ? ra->data + kDibHeaderSize : nullptr;
  const uint8_t *pb = rb && rb->data ? rb->data + kDibHeaderSize : nullptr;
  const int64_t pitch_a = DibPitch(sa.width, 24), pitch_b = DibPitch(sb.width, 24);
  // Images of different size or depth are not compared at all, and the counts below are then
  // printed as zeros.
  if (pa && pb && ra->bits_per_pixel == 24 && rb->bits_per_pixel == 24 && sa.width == sb.width &&
      sa.height == sb.height) {
    for (uint32_t y = 0; y < sa.height; ++y)
      for (uint32_t x = 0; x < sa.width; ++x) {
        const uint8_t *ca = pa + y * pitch_a + x * 3, *cb = pb + y * pitch_b + x * 3;
        int d = 0;
        // The difference of a pixel is that of its worst channel.
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(ca[k]) - int(cb[k])));
        bool in = false;
        for (const OvaRect &r : boxes)
          in |= int32_t(x) >= r.left && int32_t(x) < r.right && int32_t(y) >= r.top && int32_t(y) < r.bottom;
        // Taken before the tolerance is applied, so the printed worst value also shows changes too
        // small to be counted.
        if (!in) worst_outside = std::max(worst_outside, d);
        if (d > 0 && !skin_at(x, y)) {
          worst_off_skin = std::max(worst_off_skin, d);
          // Three counts of growing strictness: changed at all, by more than 2, and by more than
          // the tolerance. A difference of 3 raises the first two.
          off_skin[0]++, off_skin[1] += d > 2, off_skin[2] += d > kPhotoTolerance;
        }
        if (d > kPhotoTolerance) (in ? inside : outside)++;
      }
  }
  std::printf("photodiff inside %zu outside %zu worst-outside %d tolerance %d\n", inside, outside, worst_outside,
              kPhotoTolerance);
  std::printf("photodiff off-skin %zu/%zu/%zu (changed, by more than 2, by more than %d) worst %d\n", off_skin[0],
              off_skin[1], off_skin[2], kPhotoTolerance, worst_off_skin);
  if (mask) mask->Release();
  a->Release();
  b->Release();
}

gboolean OnStdin(GIOChannel *channel, GIOCondition, gpointer data) {
  auto *run = static_cast<Run *>(data);
  gchar *text = nullptr;
  // Any status but a normal read, end of input included, removes the watch. The window then runs
  // on without taking commands.
  if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL || !text) {
    g_free(text);
    return G_SOURCE_REMOVE;
  }
  std::string line(text);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("soften ", 0) == 0) {
    // The side panel's change: the main frame resubmits with the new records.
    run->env.cleanup.EnableCleanup = 1;
    // The first value switches the manual clean-up on and the second is its strength, read after
    // the seven characters of "soften ".
    run->env.cleanup.ManualFaceCleanup = {1, std::atoi(line.c_str() + 7)};
    run->env.SubmitEdit(&run->env.cleanup, &run->env.effect);
    // The submit above has only started its timer, so the overlay goes up before the engine begins
    // its work.
    run->mgr->ShowWaiting(true, "IDS_PROCESSING");  // the id, so the script can read it
  } else if (line.rfind("diff", 0) == 0 || line.rfind("shot ", 0) == 0) {
    run->at_frame.push_back(line);
    // The command reads a finished frame, so a redraw is asked for; without it an unchanged window
    // might not draw and the command would wait.
    run->window->InvalidAll();
  } else if (line == "quit") {
    run->warning.reset();  // its markup window goes while the application is still there
    std::exit(0);
  }
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

// Builds a photo that looks as if loader and detector had already finished with it. Null means
// that the image or the labels could not be read. Without labels the photo gets the no-face state;
// with labels it gets one face per block.
CZBAutoPtr<CMediaInfo> LoadPhoto(const std::string &path, const std::string &labels) {
  CZBAutoPtr<CImageData> image = ReadShotPhoto(path);
  if (!image) return nullptr;
  CZBAutoPtr<CMediaInfo> photo(new CMediaInfo(path.c_str(), kOwnerSample));
  photo->SetImage(image);
  photo->SetImageStatus(kImageStateLoaded);
  MediaPhotoInfo info;
  ZBImageSize size{0, 0};
  image->GetSize(&size);
  // The size comes from the decoded image, as no loader has filled in the photo's information.
  info.frameWidth = static_cast<int32_t>(size.width);
  info.frameHeight = static_cast<int32_t>(size.height);
  photo->SetPhotoInfo(&info);
  if (labels.empty()) {
    photo->SetDetectStatus(kDetectStateNoFace);
    return photo;
  }
  std::vector<CFaceFeaturePointsParam> blocks;
  if (!labelled_faces::ReadFaceBlocks(labels, &blocks)) return nullptr;
  CZBAutoPtr<CFaceInfoSet> faces(new CFaceInfoSet(path.c_str(), 0));
  for (CFaceFeaturePointsParam &block : blocks) {
    CZBAutoPtr<CFaceInfo> face(new CFaceInfo());
    face->SetAllFeaturePoints(&block);
    faces->AddFace(face);
  }
  photo->SetFaceInfoSet(faces);
  photo->SetDetectStatus(kDetectStateFacesReady);
  return photo;
}

}  // namespace

int main(int argc, char **argv) {
  static Run run;
  run.env.run = &run;
  std::string photo, labels, ui, appdir;
  // Collects what is not handled here, for the viewer's own option parsing, with the program name
  // in front as in argv.
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option in last place has no value, fails the test on i + 1 and ends up among the viewer's
    // arguments.
    if (a == "--photo" && i + 1 < argc) photo = argv[++i];
    else if (a == "--labels" && i + 1 < argc) labels = argv[++i];
    else if (a == "--ui" && i + 1 < argc) ui = argv[++i];
    else if (a == "--app" && i + 1 < argc) appdir = argv[++i];
    else if (a == "--guide-seen") run.env.settings["SelectStyle_FIRSTLOAD"] = 0;
    else rest.push_back(argv[i]);
  }
  // argv ends with a null pointer that argc does not count, hence the size() - 1 in the call of
  // RunViewer.
  rest.push_back(nullptr);
  setenv("VIEW_MGR_UI", ui.c_str(), 1);
  if (!appdir.empty()) bundle::SetAppDir(appdir);
  run.env.photo = LoadPhoto(photo, labels);
  if (!run.env.photo) {
    std::fprintf(stderr, "cannot read %s\n", photo.c_str());
    return 3;
  }
  run.edit = new CEditProcessorMgr(nullptr);
  run.edit->Init(true);
  guint timer = 0;
  quindle_viewer::ViewerHooks hooks;
  // Builds what needs the application and the element tree: first the manager, then the guide
  // whose hooks ask the manager, then the frame hook, and the first show after all of them.
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    run.app = c.app;
    run.window = c.window;
    run.root = c.root;
    CZBAutoPtr<Element> grid = FindElementAs<Element>(c.root, "TMG_lumetta");
    run.mgr = new CViewMgr(&run.env, c.app, c.root, ui, std::make_unique<CFaceStripPanel>(grid));
    if (!run.mgr->Init()) return false;
    GuideHooks gh;
    // run is static and needs no capture. The null test matters because on_closing clears the
    // manager.
    gh.tool_bar_visible = [] { return run.mgr && run.mgr->IsVisible() && run.mgr->IsToolBarVisible(); };
    gh.focus_viewer = [] { std::printf("focus viewer\n"); };
    gh.get_setting = [](const char *key, int32_t fallback) {
      return run.env.GetUserSetting("GeneralSetting", key, fallback);
    };
    gh.set_setting = [](const char *key, int32_t value) { run.env.SetUserSetting("GeneralSetting", key, value); };
    run.guide = new CStartGuidMgr(c.app, c.root, ui, gh);
    std::printf("guide init %d\n", run.guide->Init() ? 1 : 0);
    g_frame_hook = new FrameHook(&run);
    c.window->AddEventHandler(0x60004, g_frame_hook, QuiHandler(&FrameHook::OnFrame));
    // Comes after the guide was made: the first show may ask for it through the environment, and
    // ShowGuide drops the request while run.guide is null.
    run.mgr->Show(true, 0);
    // The id is kept so that on_closing can stop the polling.
    timer = g_timeout_add(5, Report, &run);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN, OnStdin, &run);
    // The watch holds its own reference to the channel, so this one can go.
    g_io_channel_unref(in);
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &) {
    // The poll stops first, because it reads the guide, the manager and the warning window that
    // are taken down next.
    if (timer) g_source_remove(timer);
    // The guide goes before the manager, as its hooks call into it.
    if (run.guide) run.guide->Uninit();
    run.guide = nullptr;
    if (run.mgr) run.mgr->Uninit();
    run.mgr = nullptr;
    run.warning.reset();
  };
  const int result = quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
  // Shut down after the viewer has returned, because submitted edits use the pipeline while the
  // window runs.
  run.edit->Uninit();
  return result;
}
