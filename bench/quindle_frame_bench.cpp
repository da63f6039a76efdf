// One frame of the main-window layout at 1140 x 702: the move pass over the whole tree, the draw
// of every element and the swap of a real GTK window (or, off-screen, a frame buffer object read
// back), the rebuild of the whole layout's render cache, against a plain copy of the frame's bytes. Needs an X server (xvfb-run); with Mesa's
// llvmpipe: LIBGL_ALWAYS_SOFTWARE=1.
#include <benchmark/benchmark.h>
// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glext.h>
// clang-format on
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"
#include "quindle/QuindleView.h"

using namespace PubQuindle;

namespace {

constexpr int kW = 1140, kH = 702;
const std::string kRoot = std::string(LUMETTA_SOURCE_DIR) + "/resources/";

// Waits for the GPU at the end of every frame, while the frame's context is current.
class Finish : public Object {
 public:
  void OnEnd(Object *, EventArgs *) { glFinish(); }
};

// The application, the resources and two copies of the main window: one in a GTK window, one
// off-screen. Made once for the program.
struct Scene {
  Scene() {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "no X display";
      return;
    }
    app = CreateApplication();
    for (const char *name : {"UI/Skin/Default/Skin-Resource.xml", "UI/Language/en/String-Resource.xml"}) {
      Resources *dict = nullptr;
      if (!app->LoadAbsResource((kRoot + name).c_str(), &dict) || !dict) {
        error = std::string("cannot load ") + name;
        return;
      }
      Resources *merged = app->RetainResource();
      merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
      merged->Release();
      dict->Release();
    }
    Element *tree = Load();
    if (!tree) return;
    app->CreateQuiWindow2(0, 0, "", 0, 0, kW, kH, &shown);
    host = static_cast<HostWindow *>(shown);
    finish = new Finish();
    shown->AddEventHandler(0x60004, finish, QuiHandler(&Finish::OnEnd));
    top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(top), kW, kH);
    gtk_container_add(GTK_CONTAINER(top), host->GetWindow());
    shown->SetRoot(tree, 1);
    tree->Release();
    gtk_widget_show_all(top);
    gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (host->GetFrameCount() == 0 && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
    if (host->GetFrameCount() == 0 || shown->GetViewRect().right != kW || shown->GetViewRect().bottom != kH) {
      error = "the window was not drawn at 1140 x 702";
      return;
    }
    Element *second = Load();
    if (!second) return;
    offscreen = new PubQuindle::Window(0, 0, kW, kH);
    app->AddWindow(offscreen);
    offscreen->SetRoot(second, 1);
    second->Release();
    Element *third = Load();
    if (!third) return;
    cached_root = third;
    cached = new PubQuindle::Window(0, 0, kW, kH);
    app->AddWindow(cached);
    cached->SetRoot(third, 1);
    third->SelfPreMergeCache(1);
    third->Release();
    app->DriveLayout();
  }
  Element *Load() {
    Element *tree = nullptr;
    if (!app->LoadUIByAbsolutePath((kRoot + "UI/LE_MainFrame.xml").c_str(), &tree, nullptr) || !tree) {
      error = "cannot load the main window layout";
      return nullptr;
    }
    return tree;
  }
  // Everything invalid: the next pass moves and draws the whole tree.
  void InvalidateAll(PubQuindle::Window *w) {
    w->InvalidAll();
    app->GetLayout().InsertInvalWinPri(w);
  }

  std::string error;
  Application *app = nullptr;
  PubQuindle::Window *shown = nullptr, *offscreen = nullptr, *cached = nullptr;
  Element *cached_root = nullptr;  // the window's reference
  HostWindow *host = nullptr;
  Finish *finish = nullptr;
  GtkWidget *top = nullptr;
};

Scene &TheScene() {
  static Scene scene;
  return scene;
}

// A whole frame of the shown window: move pass, draw into the back buffer, swap.
void BM_MainFrameWindowFrame(benchmark::State &state) {
  Scene &s = TheScene();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  size_t frames = s.host->GetFrameCount();
  for (auto _ : state) {
    s.InvalidateAll(s.shown);
    s.app->DriveLayout();
    HostWindow::DrawQueuedWindows();
  }
  state.counters["frames"] = static_cast<double>(s.host->GetFrameCount() - frames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_MainFrameWindowFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same tree drawn off-screen into a frame buffer object, finished with glFinish.
void BM_MainFrameOffscreenFrame(benchmark::State &state) {
  Scene &s = TheScene();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  QuiUseGlobalglContext shared;
  auto gen_fb = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glGenFramebuffers"));
  auto bind_fb = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glBindFramebuffer"));
  auto del_fb = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glDeleteFramebuffers"));
  auto gen_rb = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glGenRenderbuffers"));
  auto bind_rb = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glBindRenderbuffer"));
  auto del_rb = reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glDeleteRenderbuffers"));
  auto storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(glXGetProcAddress((const GLubyte *)"glRenderbufferStorage"));
  auto attach =
      reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glFramebufferRenderbuffer"));
  GLuint fbo = 0, rbo = 0;
  gen_fb(1, &fbo);
  gen_rb(1, &rbo);
  bind_rb(GL_RENDERBUFFER, rbo);
  storage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
  bind_fb(GL_FRAMEBUFFER, fbo);
  attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
  for (auto _ : state) {
    s.InvalidateAll(s.offscreen);
    s.app->DriveLayout();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    s.app->GetLayout().OneWindowRenderPri(s.offscreen);
    glFinish();
  }
  bind_fb(GL_FRAMEBUFFER, 0);
  del_fb(1, &fbo);
  del_rb(1, &rbo);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_MainFrameOffscreenFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole layout drawn through one render cache of 1140 x 702: each frame the root changes, so
// the cache is drawn again (into its framebuffer object, finished with glFinish).
void BM_MainFrameCacheRebuild(benchmark::State &state) {
  Scene &s = TheScene();
  if (!s.error.empty() || !s.cached) {
    state.SkipWithError(s.error.empty() ? "no cached window" : s.error.c_str());
    return;
  }
  QuiUseGlobalglContext shared;
  uint64_t before = s.cached->GetPreMergeRedrawCount();
  for (auto _ : state) {
    s.cached_root->InvalidateRender(1);
    s.InvalidateAll(s.cached);
    s.app->DriveLayout();
    glFinish();
  }
  uint64_t redraws = s.cached->GetPreMergeRedrawCount() - before;
  if (redraws != static_cast<uint64_t>(state.iterations())) state.SkipWithError("the cache was not drawn every frame");
  state.counters["redraws"] = static_cast<double>(redraws);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_MainFrameCacheRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: copying the bytes of one 1140 x 702 RGBA frame.
void BM_CopyFrameBytes(benchmark::State &state) {
  std::vector<uint8_t> in(static_cast<size_t>(kW) * kH * 4, 7), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_CopyFrameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
