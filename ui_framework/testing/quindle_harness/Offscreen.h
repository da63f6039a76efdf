// Off-screen drawing for framework tests: the layout pass run until idle, and a frame buffer
// object of the shared GL context (Mesa llvmpipe under Xvfb) into which a window is drawn and
// read back as RGBA rows from the top. Needs an X display (xvfb_test_util.h starts one).
#ifndef QUINDLE_HARNESS_OFFSCREEN_H
#define QUINDLE_HARNESS_OFFSCREEN_H

// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glext.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quindle/Application.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"

namespace quindle_harness {

// Runs the application's pass until no layout queue holds work.
inline void Settle(PubQuindle::Application *app) {
  using PubQuindle::QuiLayout;
  for (int i = 0; i < 50; ++i) {
    app->DriveLayout();
    bool busy = false;
    for (int q = 0; q < QuiLayout::kQueueCount; ++q)
      if (q != QuiLayout::kRender && q != QuiLayout::kPresent) busy = busy || app->GetLayout().GetQueueLength(q);
    if (!busy) return;
  }
}

template <typename F>
F GLProc(const char *name) {
  return reinterpret_cast<F>(glXGetProcAddress(reinterpret_cast<const GLubyte *>(name)));
}

// One RGBA frame buffer of the shared context, resized on each Bind.
class OffscreenTarget {
 public:
  OffscreenTarget() = default;
  OffscreenTarget(const OffscreenTarget &) = delete;
  OffscreenTarget &operator=(const OffscreenTarget &) = delete;
  ~OffscreenTarget() { Free(); }
  // Deletes the buffer; call it while the application (and its shared context) still lives.
  void Free() {
    if (!fbo_) return;
    PubQuindle::QuiUseGlobalglContext shared;
    GLProc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &fbo_);
    GLProc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers")(1, &rbo_);
    fbo_ = rbo_ = 0;
  }
  // With the shared context current: binds a w x h buffer; true when it is complete.
  bool Bind(int w, int h) {
    if (!fbo_) {
      GLProc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &fbo_);
      GLProc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(1, &rbo_);
    }
    GLProc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer")(GL_RENDERBUFFER, rbo_);
    GLProc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage")(GL_RENDERBUFFER, GL_RGBA8, w, h);
    GLProc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, fbo_);
    GLProc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer")(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                            GL_RENDERBUFFER, rbo_);
    return GLProc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus")(GL_FRAMEBUFFER) ==
           GL_FRAMEBUFFER_COMPLETE;
  }
  // Reads the bound buffer as RGBA rows from the top and unbinds it.
  static std::vector<uint8_t> ReadRows(int w, int h) {
    std::vector<uint8_t> up(static_cast<size_t>(w) * h * 4), rows(up.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    for (int y = 0; y < h; ++y)
      std::copy_n(up.data() + static_cast<size_t>(h - 1 - y) * w * 4, w * 4, rows.data() + static_cast<size_t>(y) * w * 4);
    GLProc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    return rows;
  }

  // Lays out and draws `window` into a cleared buffer of its view size; RGBA rows from the top,
  // empty when the shared context or the buffer is missing.
  std::vector<uint8_t> DrawWindow(PubQuindle::Application *app, PubQuindle::Window *window) {
    Settle(app);
    PubQuindle::QuiUseGlobalglContext shared;
    if (!app->GetRenderThread().HasContext() || !glXGetCurrentContext()) return {};
    while (glGetError() != GL_NO_ERROR) {
    }
    const PubQuindle::RECT &v = window->GetViewRect();
    if (!Bind(v.right, v.bottom)) return {};
    glClearColor(0, 0, 0, 0);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    app->GetLayout().OneWindowRenderPri(window);
    glFinish();
    return ReadRows(v.right, v.bottom);
  }

 private:
  GLuint fbo_ = 0, rbo_ = 0;
};

// The RGBA pixel at (x, y) of rows `width` pixels wide, as 0xAARRGGBB.
inline uint32_t PixelAt(const std::vector<uint8_t> &rows, int width, int x, int y) {
  const uint8_t *p = rows.data() + (static_cast<size_t>(y) * width + x) * 4;
  return (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

}  // namespace quindle_harness

#endif
