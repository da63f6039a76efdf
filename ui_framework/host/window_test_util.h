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
#include "quindle_harness/EventLog.h"
#include "quindle_harness/Offscreen.h"
#include "xvfb_test_util.h"

namespace quindle_test {

using namespace PubQuindle;

using quindle_harness::Settle;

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

// An application, a window of w x h without a native view, and its root element. An
// application that is already there (one for the whole test program) is used and left alone.
class Rig {
 public:
  Rig(int32_t w, int32_t h) {
    owns_app_ = GetAppSingleton() == nullptr;
    app = CreateApplication();
    window = new PubQuindle::Window(0, 0, w, h);
    app->AddWindow(window);
    root = new Placed();
    root->SetID("root");
    window->SetRoot(root, 1);
    root->Release();
  }
  ~Rig() {
    target_.Free();
    window->Destroy();
    if (owns_app_) app->Destroy();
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
    EXPECT_TRUE(target_.Bind(w, h));
    glClearColor(0, 0, 0, 0);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    queued = (window->GetWinFlags() & kWinInRender) != 0;
    drawn_dirty = window->GetDirtyRect();
    app->GetLayout().OneWindowRenderPri(window);
    glFinish();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    width = w;
    return quindle_harness::OffscreenTarget::ReadRows(w, h);
  }

  Application *app = nullptr;
  PubQuindle::Window *window = nullptr;
  Element *root = nullptr;
  int width = 0;
  bool queued = false;
  RECT drawn_dirty{0, 0, 0, 0};

 private:
  quindle_harness::OffscreenTarget target_;
  bool owns_app_ = false;
};

using Recorder = quindle_harness::EventLog;

}  // namespace quindle_test

#endif
