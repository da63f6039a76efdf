// Helpers of the window tests: an application with an off-screen window of a given size whose
// root is a plain element, the layout pass run until idle, drawing into a frame buffer object of
// the shared context, and a handler that records the events it sees.
#ifndef QUINDLE_HOST_WINDOW_TEST_UTIL_H
#define QUINDLE_HOST_WINDOW_TEST_UTIL_H

// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glext.h>
// clang-format on
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/TouchStatus.h"
#include "xvfb_test_util.h"

namespace quindle_test {

using namespace PubQuindle;

// Runs the application's pass until no queue holds work.
inline void Settle(Application *app) {
  for (int i = 0; i < 50; ++i) {
    app->DriveLayout();
    bool busy = false;
    for (int q = 0; q < QuiLayout::kQueueCount; ++q)
      if (q != QuiLayout::kRender && q != QuiLayout::kPresent) busy = busy || app->GetLayout().GetQueueLength(q);
    if (!busy) return;
  }
}

// An element that places each child at its canvas offset from this element's corner.
class Placed : public Element {
 public:
  // A child's canvas offset changed: place the children again.
  uint32_t SubLInfoUpdatedCore(Element *, uint32_t flags) override { return (flags & kLInfoSubCanvas) ? 2 : 0; }
  void ArrangeCore(const DRect &f) override {
    Element::ArrangeCore(f);
    for (size_t i = 0; i < GetChildCount(); ++i) {
      Element *c = GetChild(i);
      double x = GetActualX() + c->GetCanvasLeft(), y = GetActualY() + c->GetCanvasTop();
      DRect r{x, y, x + c->GetWidth(), y + c->GetHeight()};
      DSize a{c->GetWidth(), c->GetHeight()};
      c->SetAvailableSize(&a);
      c->SetFinalRect(&r);
    }
  }
};

inline Element *AddChild(Element *parent, double x, double y, double w, double h, uint32_t colour,
                         const char *id = nullptr) {
  auto *e = new Placed();
  e->SetHorizontalAlignment(0);
  e->SetVerticalAlignment(0);
  e->SetCanvasLeft(x);
  e->SetCanvasTop(y);
  e->SetWidth(w);
  e->SetHeight(h);
  if (colour) e->SetBkColor(colour);
  if (id) e->SetID(id);
  parent->InsertChild(static_cast<int>(parent->GetChildCount()), e);
  e->Release();
  return e;
}

// An application, a window of w x h without a native view, and its root element.
class Rig {
 public:
  Rig(int32_t w, int32_t h) {
    app = CreateApplication();
    window = new PubQuindle::Window(0, 0, w, h);
    app->AddWindow(window);
    root = new Placed();
    root->SetID("root");
    window->SetRoot(root, 1);
    root->Release();
  }
  ~Rig() {
    if (fbo_) {
      QuiUseGlobalglContext shared;
      auto del_fb = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glDeleteFramebuffers"));
      auto del_rb = reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glDeleteRenderbuffers"));
      del_fb(1, &fbo_);
      del_rb(1, &rbo_);
    }
    window->Destroy();
    app->Destroy();
  }

  // Lays out, runs the move pass and draws into a cleared frame buffer; returns RGBA rows from
  // the top.
  std::vector<uint8_t> Draw() {
    Settle(app);
    QuiUseGlobalglContext shared;
    // Without the shared context every GL call below would do nothing and read back zeros.
    EXPECT_TRUE(app->GetRenderThread().HasContext());
    EXPECT_NE(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(static_cast<void *>(glXGetCurrentContext()), GetSharedGLContext().context);
    while (glGetError() != GL_NO_ERROR) {
    }
    const RECT &v = window->GetViewRect();
    int w = v.right, h = v.bottom;
    Bind(w, h);
    auto status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
        glXGetProcAddress((const GLubyte *)"glCheckFramebufferStatus"));
    EXPECT_EQ(status(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glClearColor(0, 0, 0, 0);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    queued = (window->GetWinFlags() & kWinInRender) != 0;
    drawn_dirty = window->GetDirtyRect();
    app->GetLayout().OneWindowRenderPri(window);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> up(rows.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    for (int y = 0; y < h; ++y)
      std::copy_n(up.data() + static_cast<size_t>(h - 1 - y) * w * 4, w * 4, rows.data() + static_cast<size_t>(y) * w * 4);
    auto bind_fb = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glBindFramebuffer"));
    bind_fb(GL_FRAMEBUFFER, 0);
    width = w;
    return rows;
  }

  Application *app = nullptr;
  PubQuindle::Window *window = nullptr;
  Element *root = nullptr;
  int width = 0;
  bool queued = false;
  RECT drawn_dirty{0, 0, 0, 0};

 private:
  void Bind(int w, int h) {
    auto gen_fb = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glGenFramebuffers"));
    auto bind_fb = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glBindFramebuffer"));
    auto gen_rb = reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(glXGetProcAddress((const GLubyte *)"glGenRenderbuffers"));
    auto bind_rb = reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glBindRenderbuffer"));
    auto storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(glXGetProcAddress((const GLubyte *)"glRenderbufferStorage"));
    auto attach = reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(glXGetProcAddress((const GLubyte *)"glFramebufferRenderbuffer"));
    if (!fbo_) {
      gen_fb(1, &fbo_);
      gen_rb(1, &rbo_);
    }
    bind_rb(GL_RENDERBUFFER, rbo_);
    storage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    bind_fb(GL_FRAMEBUFFER, fbo_);
    attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo_);
  }
  GLuint fbo_ = 0, rbo_ = 0;
};

// Records "<code> <element id>" for every event it is registered for.
class Recorder : public Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *source = dynamic_cast<Element *>(args->PeekSource());
    char code[16];
    std::snprintf(code, sizeof code, "%X", args->GetEvtCode());
    std::string line = std::string(code) + " " + (source ? source->GetID() : "-");
    if (auto *flick = dynamic_cast<FlickEventArgs *>(args)) line += " angle=" + std::to_string(int(std::lround(flick->GetAngle())));
    if (auto *t = dynamic_cast<TouchEventArgs *>(args); t && !dynamic_cast<FlickEventArgs *>(args)) {
      char p[64];
      std::snprintf(p, sizeof p, " @%g,%g", t->GetPosition().x, t->GetPosition().y);
      line += p;
    }
    if (auto *g = dynamic_cast<GestureEventArgs *>(args)) line += " g" + std::to_string(g->GetGestureID());
    lines.push_back(line);
    if (args->GetEvtCode() == 0x20012 && answer_status) {
      static_cast<QueryTouchStatusEventArgs *>(args)->SetTouchStatus(status);
      args->SetHandled(1);
    }
  }
  void Watch(Element *e, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) e->AddEventHandler(c, this, QuiHandler(&Recorder::On));
  }
  std::vector<std::string> lines;
  bool answer_status = false;
  uint32_t status = 0;
};

}  // namespace quindle_test

#endif
