// The spot-removal window in a real window with the real edit pipeline and photo database: a
// photo with painted dark dots (--dot X,Y,R in photo pixels, repeatable), its stored spot list
// read from the database, and the dialog driven by the pointer and keys as the window delivers
// them. It prints what a script needs ("dot I X Y" in window pixels once laid out, "ready"), and
// after each finished run "run N spots C", "spot I X Y R" and, against the photo as it was
// opened, "healed I LUM_BEFORE LUM_AFTER" for each dot and "outside K" (pixels changed outside
// the discs of the stored spots); "closed" when the dialog closes the window. Standard input
// takes "shot OUT [REF TOLERANCE]" and "quit".
//
//   despot_window --photo FILE [--dot X,Y,R]... --ui DIR [--app DIR] VIEWER-OPTIONS... LE_DeSpotDlg.xml
#include <gio/gio.h>
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DeSpotDlg.h"
#include "ToolWindowEvents.h"
#include "ViewerElements.h"
#include "bundle.h"
#include "db_access.h"
#include "edit_processor_mgr.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuindleView.h"
#include "quindle/Window.h"
#include "shot_photo.h"
#include "viewer.h"

using namespace PubQuindle;

namespace {

struct Dot {
  int x, y, r;
};

struct SpotRun;

struct WinToolEnv : IToolWindowEnv {
  SpotRun *run = nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  CleanupParams cleanup{};
  EffectParams effect{};
  std::map<std::string, int32_t> settings;
  bool space = false;
  DPOINT pointer{-1, -1};

  CMediaInfo *GetCurrentPhoto() override { return photo; }
  bool GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup, *e = &effect;
    return true;
  }
  bool SubmitEffectOperation(const SpotParams *spots, const CleanupParams *c, const EffectParams *e,
                             int32_t type) override;
  bool HasMainFrame() override { return true; }
  void ResubmitEdit() override { std::printf("resubmit\n"); }
  void ShowResultInMainView(CMediaInfo *) override { std::printf("main view shows the result\n"); }
  void CloseWindow() override;
  // The texts of the markup windows, from the merged language resources.
  std::string Text(const char *id) override;
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override {
    settings[key] = value;
    std::printf("setting %s %d\n", key, value);
  }
  int32_t GetAppSetting(const char *, const char *, int32_t fallback) override { return fallback; }
  void TrackAction(uint32_t code, int32_t value) override { std::printf("usage %u %d\n", code, value); }
  void ShowAlert(const std::string &message) override { std::printf("alert %s\n", message.c_str()); }
  double BackingScale() override { return 1.0; }
  bool IsSpaceDown() override { return space; }
  void SetSpaceDown(bool down) override { space = down; }
  bool GetPointerInWindow(double *x, double *y) override {
    *x = pointer.x, *y = pointer.y;
    return true;
  }
  void SetCursor(ViewerCursor) override {}
  void EndNativeEditing() override {}
  CZBAutoPtr<CImageData> MakeThumbnail(const std::string &, int32_t) override;
};

struct SpotRun {
  WinToolEnv env;
  Application *app = nullptr;
  Window *window = nullptr;
  CZBAutoPtr<CDeSpotDlg> dlg;
  CZBAutoPtr<CEditProcessorMgr> edit;
  CZBAutoPtr<CPhotoEditTask> pending;
  CZBAutoPtr<CImageData> opened;  // the photo as it was opened, dots painted
  std::vector<Dot> dots;
  std::vector<std::string> at_frame;
  int runs = 0;
  bool placed = false, closed = false;
};

SpotRun g_run;

// The window's end: the dialog lets go of the photo (an image OK did not take is dropped) and the
// program ends.
[[noreturn]] void Finish(int code) {
  if (g_run.dlg) g_run.dlg->Uninit();
  g_run.dlg = nullptr;
  if (g_run.edit) g_run.edit->Uninit();
  std::printf("exit %d deSpotState %d\n", code, g_run.env.photo ? g_run.env.photo->GetDeSpotStatus() : -1);
  std::fflush(stdout);
  std::exit(code);
}

std::string WinToolEnv::Text(const char *id) {
  Resources *merged = g_run.app ? g_run.app->RetainResource() : nullptr;
  QuiValue *value = merged ? merged->RetainResValue(id) : nullptr;
  const char *text = nullptr;
  std::string result;
  if (value && value->GetType() == VT_Str && value->GetStr(&text) && text) result = text;
  if (value) value->Release();
  if (merged) merged->Release();
  return result;
}

CZBAutoPtr<CImageData> WinToolEnv::MakeThumbnail(const std::string &, int32_t) {
  // The navigator's thumbnail: every eighth pixel of the opened photo.
  return SubsampledThumbnail(g_run.opened, 8);
}

double DiscLuminance(CImageData *image, const Dot &d) {
  const ZBImageRecord *r = image->GetImageRecord();
  const int64_t pitch = DibPitch(r->width, 24);
  double sum = 0;
  int n = 0;
  for (int y = d.y - d.r; y <= d.y + d.r; ++y)
    for (int x = d.x - d.r; x <= d.x + d.r; ++x) {
      if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) > d.r * d.r) continue;
      if (x < 0 || y < 0 || x >= static_cast<int>(r->width) || y >= static_cast<int>(r->height)) continue;
      const uint8_t *p = r->data + kDibHeaderSize + y * pitch + x * 3;
      sum += (p[0] + p[1] + p[2]) / 3.0;
      ++n;
    }
  return n ? sum / n : 0;
}

void ReportRun() {
  CMediaInfo *photo = g_run.env.photo;
  CImageData *despot = nullptr;
  if (photo->GetDeSpotStatus() != 16 || !photo->GetDeSpotImage(&despot) || !despot) {
    std::printf("run %d no image\n", g_run.runs);
    return;
  }
  const SpotParams &list = g_run.dlg->GetViewMgr()->GetSpotParams();
  std::printf("run %d spots %d\n", g_run.runs, list.count);
  for (int i = 0; i < list.count; ++i)
    std::printf("spot %d %d %d %d\n", i, list.spots[i].x, list.spots[i].y, list.spots[i].radius);
  for (size_t i = 0; i < g_run.dots.size(); ++i)
    std::printf("healed %zu %.1f %.1f\n", i, DiscLuminance(g_run.opened, g_run.dots[i]),
                DiscLuminance(despot, g_run.dots[i]));
  // Changed pixels outside every stored spot's disc (the engine's mask reaches radius + 1).
  const ZBImageRecord *a = g_run.opened->GetImageRecord(), *b = despot->GetImageRecord();
  const int64_t pitch = DibPitch(a->width, 24);
  size_t outside = 0;
  for (uint32_t y = 0; y < a->height; ++y)
    for (uint32_t x = 0; x < a->width; ++x) {
      const uint8_t *pa = a->data + kDibHeaderSize + y * pitch + x * 3, *pb = b->data + kDibHeaderSize + y * pitch + x * 3;
      if (!std::memcmp(pa, pb, 3)) continue;
      bool in = false;
      for (int i = 0; i < list.count && !in; ++i) {
        const double cx = list.spots[i].x - kSpotColumnOffset, cy = list.spots[i].y, rr = list.spots[i].radius + 1;
        in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rr * rr;
      }
      if (!in) ++outside;
    }
  std::printf("outside %zu\n", outside);
  despot->Release();
}

bool WinToolEnv::SubmitEffectOperation(const SpotParams *spots, const CleanupParams *c, const EffectParams *e,
                                       int32_t type) {
  CZBAutoPtr<CEditOperation> op(new CEditOperation());
  op->SetType(type);
  op->SetCleanupParams(c);
  op->SetEffectParams(e);
  op->SetSpotParams(spots);
  g_run.pending = new CPhotoEditTask(photo, type, op, false, false);
  std::printf("submit %d\n", spots ? spots->count : -1);
  // A frame with the cover first, then the run on the main loop (the test needs no thread).
  g_timeout_add(80, [](gpointer) -> gboolean {
    CZBAutoPtr<CPhotoEditTask> task = g_run.pending;
    g_run.pending = nullptr;
    if (!task || !g_run.dlg || !g_run.dlg->GetViewMgr()) return G_SOURCE_REMOVE;
    const int32_t result = g_run.edit->ProcessTask(task);
    ++g_run.runs;
    g_run.dlg->GetViewMgr()->OnEditDone(kToolEditDoneEvent, result >= 0, task);
    ReportRun();
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
  }, nullptr);
  return true;
}

void WinToolEnv::CloseWindow() {
  if (g_run.closed) return;
  g_run.closed = true;
  if (g_run.dlg) g_run.dlg->OnCloseWindow();
  std::printf("closed\n");
  std::fflush(stdout);
  g_idle_add([](gpointer) -> gboolean {
    Finish(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The native event watch of the program, here the framework's pre-events: a mouse press and the
// keys reach the dialog before the elements see them; keys go no further.
struct PreEvents : PubQuindle::IUnknown, Vistrama3::CZBUnknown {
  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN
  void OnPre(Object *, EventArgs *wrapper) {
    auto *pre = dynamic_cast<PreEventsArgs *>(wrapper);
    EventArgs *args = pre ? pre->GetEventArgs() : nullptr;
    if (!args || !g_run.dlg || g_run.closed) return;
    if (std::getenv("DESPOT_TRACE")) std::printf("pre %x\n", args->GetEvtCode());
    static bool pointer_seen = false;
    if (args->GetEvtCode() == 0x2002d && !pointer_seen) {
      pointer_seen = true;
      std::printf("pointer in\n");
      std::fflush(stdout);
    }
    ToolSysEvent e;
    if (!ToolSysEventFromArgs(args, &e, &g_run.env.pointer)) return;
    if (e.type == ToolSysEvent::kLeftMouseDown) {
      g_run.dlg->OnSysEvent(e);
      return;
    }
    std::printf("key %s %u%s%s\n", e.type == ToolSysEvent::kKeyDown ? "down" : "up", e.key_code,
                e.command ? " ctrl" : "", e.shift ? " shift" : "");
    g_run.dlg->OnSysEvent(e);
    pre->SetIsPreEventHandled(1);
  }
  void OnFrame(Object *, EventArgs *) {
    if (g_run.at_frame.empty()) return;
    std::vector<std::string> lines;
    lines.swap(g_run.at_frame);
    for (const std::string &line : lines) {
      char out[512] = {0}, ref[512] = {0};
      int tolerance = 0;
      const int n = std::sscanf(line.c_str(), "shot %511s %511s %d", out, ref, &tolerance);
      std::string report;
      const int result = quindle_viewer::ShootFrame(g_run.window, out, n >= 2 ? ref : "", tolerance, &report);
      std::printf("shot %d %s\n", result, report.c_str());
    }
    std::fflush(stdout);
  }
};
CZBAutoPtr<PreEvents> g_pre;

gboolean Report(gpointer) {
  CDeSpotViewMgr *view = g_run.dlg ? g_run.dlg->GetViewMgr() : nullptr;
  CEditCompareViewer *v = view ? view->GetViewer() : nullptr;
  if (!v || g_run.placed || v->GetReferenceScale() <= 0) return G_SOURCE_CONTINUE;
  for (size_t i = 0; i < g_run.dots.size(); ++i) {
    DPOINT p{static_cast<double>(g_run.dots[i].x) + 0.5, static_cast<double>(g_run.dots[i].y) + 0.5};
    v->GetRightViewer()->PP2MPFloat(&p, 1);
    std::printf("dot %zu %.0f %.0f\n", i, std::floor(p.x), std::floor(p.y));
  }
  std::printf("scale %.4f\nready\n", v->GetScale());
  std::fflush(stdout);
  g_run.placed = true;
  return G_SOURCE_CONTINUE;
}

gboolean OnStdin(GIOChannel *channel, GIOCondition, gpointer) {
  gchar *text = nullptr;
  if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL || !text) {
    g_free(text);
    return G_SOURCE_REMOVE;
  }
  std::string line(text);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("shot ", 0) == 0) {
    g_run.at_frame.push_back(line);
    g_run.window->InvalidAll();
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(g_run.window);
  } else if (line == "quit") {
    Finish(0);
  }
  return G_SOURCE_CONTINUE;
}

void PaintDots(CImageData *image, const std::vector<Dot> &dots) {
  const ZBImageRecord *r = image->GetImageRecord();
  const int64_t pitch = DibPitch(r->width, 24);
  for (const Dot &d : dots)
    for (int y = d.y - d.r; y <= d.y + d.r; ++y)
      for (int x = d.x - d.r; x <= d.x + d.r; ++x) {
        if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) > d.r * d.r) continue;
        if (x < 0 || y < 0 || x >= static_cast<int>(r->width) || y >= static_cast<int>(r->height)) continue;
        uint8_t *p = r->data + kDibHeaderSize + y * pitch + x * 3;
        p[0] = 30, p[1] = 24, p[2] = 22;
      }
}

}  // namespace

int main(int argc, char **argv) {
  std::string path, ui, appdir;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    Dot d{};
    if (a == "--photo" && i + 1 < argc) path = argv[++i];
    else if (a == "--ui" && i + 1 < argc) ui = argv[++i];
    else if (a == "--app" && i + 1 < argc) appdir = argv[++i];
    else if (a == "--dot" && i + 1 < argc && std::sscanf(argv[++i], "%d,%d,%d", &d.x, &d.y, &d.r) == 3)
      g_run.dots.push_back(d);
    else rest.push_back(argv[i]);
  }
  rest.push_back(nullptr);
  if (!appdir.empty()) bundle::SetAppDir(appdir);
  CZBAutoPtr<CImageData> image = ReadShotPhoto(path);
  if (!image) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 3;
  }
  PaintDots(image, g_run.dots);
  g_run.opened = image;
  g_run.env.run = &g_run;
  g_run.env.photo = new CMediaInfo(path.c_str(), kOwnerImported);
  CMediaInfo *photo = g_run.env.photo;
  photo->SetImage(image);
  photo->SetImageStatus(16);
  photo->SetResultImage(image);
  photo->SetResultImageStatus(16);
  ZBImageSize size{0, 0};
  image->GetSize(&size);
  MediaPhotoInfo info;
  info.frameWidth = static_cast<int32_t>(size.width);
  info.frameHeight = static_cast<int32_t>(size.height);
  photo->SetPhotoInfo(&info);
  // The photo's list as the database holds it.
  int32_t flag = 0;
  SpotParams stored{};
  DBGetSpotParams(path.c_str(), &flag, &stored);
  SanitizeSpotParams(&stored, size.width, size.height);
  if (stored.count > 0) photo->SetSpotParams(&stored);
  std::printf("stored %d\n", stored.count);
  g_run.edit = new CEditProcessorMgr(nullptr);
  g_run.edit->Init(true);
  guint timer = 0;
  quindle_viewer::ViewerHooks hooks;
  hooks.on_loaded = [&](const quindle_viewer::ViewerContext &c) {
    g_run.app = c.app;
    g_run.window = c.window;
    g_run.dlg = new CDeSpotDlg(&g_run.env, c.app, c.root, ui);
    g_run.dlg->Init();
    if (!g_run.dlg->GetViewMgr()) return false;
    // Keys reach the framework through its focused element: the root takes them when nothing
    // else holds the focus.
    if (!c.app->GetFocus()) {
      c.root->SetFocusable(1);
      c.app->SetFocus(c.root);
    }
    g_pre = new PreEvents;
    const AppDelegate pre{g_pre, QuiHandler(&PreEvents::OnPre)};
    c.app->AddPreEvent(&pre);
    c.window->AddEventHandler(0x60004, g_pre, QuiHandler(&PreEvents::OnFrame));
    timer = g_timeout_add(10, Report, nullptr);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN, OnStdin, nullptr);
    g_io_channel_unref(in);
    return true;
  };
  hooks.on_closing = [&](const quindle_viewer::ViewerContext &c) {
    if (timer) g_source_remove(timer);
    const AppDelegate pre{g_pre, QuiHandler(&PreEvents::OnPre)};
    c.app->RemovePreEvent(&pre);
    if (g_run.dlg) g_run.dlg->Uninit();
    g_run.dlg = nullptr;
  };
  const int result = quindle_viewer::RunViewer(static_cast<int>(rest.size()) - 1, rest.data(), hooks);
  g_run.edit->Uninit();
  std::printf("exit %d\n", result);
  return result;
}
