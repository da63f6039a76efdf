// A framework window in a real GTK window under the X server: resizing the native window lays
// the tree out once per new size and draws the next frame over the whole new view.
#include <gtest/gtest.h>
// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
// clang-format on
#include <glib.h>
#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuindleView.h"
#include "xvfb_test_util.h"

using namespace PubQuindle;

namespace {

// A root that counts its layout steps.
class Counting : public Element {
 public:
  DSize MeasureCore(DSize available) override {
    ++measures;
    return Element::MeasureCore(available);
  }
  void ArrangeCore(const DRect &f) override {
    ++arranges;
    Element::ArrangeCore(f);
  }
  int measures = 0, arranges = 0;
};

// Reads the bottom-right pixel of every frame as it ends, while the view's context is current.
class FrameProbe : public Object {
 public:
  void OnEnd(Object *, EventArgs *args) {
    PubQuindle::Window *w = static_cast<RenderingEventArgs *>(args)->GetWindow();
    const RECT &v = w->GetViewRect();
    sizes.push_back({v.right, v.bottom});
    uint8_t px[4] = {0, 0, 0, 0};
    glReadBuffer(GL_BACK);
    glReadPixels(v.right - 1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    corners.push_back({px[0], px[1], px[2]});
  }
  std::vector<std::vector<int>> sizes, corners;
};

// Turns the main loop until `done` holds or 10 s have passed.
bool RunUntil(const std::function<bool()> &done) {
  gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Lets pending work run for a short while (late size allocations, exposes, idles).
void Drain(double seconds) {
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  while (g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

TEST(ViewTest, EachNativeResizeGivesOneLayoutAndAFrameOfTheNewSize) {
  ASSERT_TRUE(quindle_test::SharedXServer().ok());
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Application *app = CreateApplication();
  PubQuindle::Window *window = nullptr;
  ASSERT_TRUE(app->CreateQuiWindow2(0, 0, "", 0, 0, 320, 200, &window));
  auto *host = static_cast<HostWindow *>(window);
  auto *root = new Counting();
  root->SetBkColor(0xFF3366CCu);
  auto *probe = new FrameProbe();
  window->AddEventHandler(0x60004, probe, QuiHandler(&FrameProbe::OnEnd));
  GtkWidget *top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(top), 320, 200);
  gtk_container_add(GTK_CONTAINER(top), host->GetWindow());
  window->SetRoot(root, 1);
  gtk_widget_show_all(top);
  ASSERT_TRUE(RunUntil([&] { return host->GetFrameCount() > 0; }));
  Drain(0.2);
  EXPECT_EQ(root->GetActualWidth(), 320);
  EXPECT_EQ(root->GetActualHeight(), 200);

  struct Step {
    int w, h;
    bool changes;
  } steps[] = {{400, 260, true}, {400, 260, false}, {360, 230, true}, {360, 231, true}};
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const int measures = root->measures, arranges = root->arranges;
    const size_t frames = host->GetFrameCount();
    probe->sizes.clear();
    probe->corners.clear();
    gtk_window_resize(GTK_WINDOW(top), s.w, s.h);
    if (s.changes) {
      ASSERT_TRUE(RunUntil([&] {
        const RECT &v = window->GetViewRect();
        return v.right == s.w && v.bottom == s.h && host->GetFrameCount() > frames;
      }));
    }
    Drain(0.3);
    EXPECT_EQ(window->GetViewRect().right, s.w);
    EXPECT_EQ(window->GetViewRect().bottom, s.h);
    EXPECT_EQ(root->GetActualWidth(), s.w);
    EXPECT_EQ(root->GetActualHeight(), s.h);
    EXPECT_EQ(root->arranges - arranges, s.changes ? 1 : 0);
    EXPECT_EQ(root->measures - measures, s.changes ? 1 : 0);
    if (s.changes) {
      // Every frame after the resize covers the new view: its far corner has the root's colour.
      ASSERT_FALSE(probe->sizes.empty());
      for (size_t i = 0; i < probe->sizes.size(); ++i) {
        EXPECT_EQ(probe->sizes[i], (std::vector<int>{s.w, s.h}));
        EXPECT_EQ(probe->corners[i], (std::vector<int>{0x33, 0x66, 0xCC}));
      }
    }
  }
  gtk_widget_destroy(top);
  window->Destroy();
  root->Release();
  probe->Release();
  app->Destroy();
  Drain(0.05);
}

// The GL alpha bits of every frame and its first pixel with alpha.
class AlphaProbe : public Object {
 public:
  void OnEnd(Object *, EventArgs *) {
    GLint bits = -1;
    glGetIntegerv(GL_ALPHA_BITS, &bits);
    alpha_bits.push_back(bits);
    uint8_t px[4] = {9, 9, 9, 9};
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    pixel_alpha.push_back(px[3]);
  }
  std::vector<int> alpha_bits, pixel_alpha;
};

// A window asking for the alpha visual draws on a 32-bit visual with alpha bits, and what it
// clears stays transparent; a window that does not ask keeps the screen's default visual.
TEST(ViewTest, OnlyAWindowAskingForItGetsTheAlphaVisual) {
  ASSERT_TRUE(quindle_test::SharedXServer().ok());
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GdkScreen *screen = gdk_screen_get_default();
  ASSERT_NE(screen, nullptr);
  if (!gdk_screen_get_rgba_visual(screen)) GTEST_SKIP() << "the X server offers no visual with alpha";
  Application *app = CreateApplication();
  struct Case {
    bool ask;
    int depth;
    bool alpha;
  } cases[] = {{false, 24, false}, {true, 32, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ask ? "asking" : "not asking");
    PubQuindle::Window *window = nullptr;
    ASSERT_TRUE(app->CreateQuiWindow2(0, 0, "", 0, 0, 120, 60, &window));
    auto *host = static_cast<HostWindow *>(window);
    host->SetCleartoRender(1);
    if (c.ask) EXPECT_EQ(host->SetAlphaVisual(), 1);
    EXPECT_EQ(host->HasAlphaVisual(), c.ask ? 1 : 0);
    auto *root = new Element();
    auto *probe = new AlphaProbe();
    window->AddEventHandler(0x60004, probe, QuiHandler(&AlphaProbe::OnEnd));
    GtkWidget *top = gtk_window_new(GTK_WINDOW_POPUP);
    if (c.ask) gtk_widget_set_visual(top, gdk_screen_get_rgba_visual(screen));
    gtk_window_set_default_size(GTK_WINDOW(top), 120, 60);
    gtk_container_add(GTK_CONTAINER(top), host->GetWindow());
    window->SetRoot(root, 1);
    gtk_widget_show_all(top);
    ASSERT_TRUE(RunUntil([&] { return !probe->alpha_bits.empty(); }));
    GdkVisual *visual = gtk_widget_get_visual(host->GetWindow());
    EXPECT_EQ(gdk_visual_get_depth(visual), c.depth);
    EXPECT_EQ(visual == gdk_screen_get_system_visual(screen), !c.ask);
    if (c.alpha) {
      EXPECT_GE(probe->alpha_bits.back(), 8);
      EXPECT_EQ(probe->pixel_alpha.back(), 0);
    } else {
      EXPECT_EQ(probe->alpha_bits.back(), 0);
      EXPECT_EQ(probe->pixel_alpha.back(), 255);
    }
    // Too late once the view is on the screen.
    EXPECT_EQ(host->SetAlphaVisual(), c.ask ? 1 : 0);
    gtk_widget_destroy(top);
    window->Destroy();
    root->Release();
    probe->Release();
    Drain(0.05);
  }
  app->Destroy();
  Drain(0.05);
}

}  // namespace

// A second press of a key still held is the keyboard's repeat; a release ends it, per key.
TEST(ViewTest, KeyRepeatBitFromHeldKeys) {
  std::vector<uint16_t> held;
  const uint32_t kRepeat = 1u << 30;
  struct Step {
    uint16_t code;
    bool press;
    uint32_t want;
  };
  const Step steps[] = {{38, true, 0},       {38, true, kRepeat}, {38, true, kRepeat}, {40, true, 0},
                        {40, true, kRepeat}, {38, false, 0},      {38, true, 0},       {40, false, 0},
                        {40, false, 0},      {40, true, 0}};
  int n = 0;
  for (const Step &s : steps) EXPECT_EQ(PubQuindle::KeyRepeatBit(held, s.code, s.press), s.want) << "step " << n++;
}
