// Tool tips on a scripted platform: the delay and the one start timer, the 5 s hide, a press on
// the element, the mouse leaving it, one tip at a time, the placement at the screen's right and
// bottom edges (above the pointer unless popped at a point), the default look against a template.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include <gtk/gtk.h>

#include "quindle/QuindleView.h"
#include "quindle/TextBlock.h"
#include "quindle/ToolTips.h"
#include "window_test_util.h"

using namespace PubQuindle;
using quindle_test::AddChild;
using quindle_test::Rig;

namespace {

// The platform as a script: timers fire when the test says, windows are plain framework windows.
class ScriptedTipHost final : public ToolTipHost {
 public:
  PubQuindle::Window *CreateTipWindow() override {
    ++created;
    auto *w = new PubQuindle::Window(0, 0, 1, 1);
    if (Application *app = GetAppSingleton()) app->AddWindow(w);
    return w;
  }
  void DestroyTipWindow(PubQuindle::Window *) override { ++destroyed, shown = false; }
  void ShowTipWindow(PubQuindle::Window *window, int32_t x, int32_t y, int32_t w, int32_t h) override {
    DSize size{static_cast<double>(w), static_cast<double>(h)};
    window->SetLayoutPos(nullptr, &size);
    shown = true, at = RECT{x, y, x + w, y + h};
    sizes.push_back({w, h});
  }
  DPOINT GetMouseLocation() override { return mouse; }
  SIZE GetScreenSize() override { return screen; }
  RECT GetWindowRect(PubQuindle::Window *) override { return RECT{100, 100, 500, 400}; }
  unsigned StartTimer(double seconds, std::function<void()> fire) override {
    timers[++last] = {seconds, std::move(fire)};
    return last;
  }
  void StopTimer(unsigned id) override { timers.erase(id); }
  // Fires the running timer of that length; false when there is none.
  bool Fire(double seconds) {
    for (auto &[id, t] : timers)
      if (t.first == seconds) {
        auto fire = t.second;
        fire();
        return true;
      }
    return false;
  }
  size_t Count(double seconds) const {
    size_t n = 0;
    for (const auto &[id, t] : timers) n += t.first == seconds;
    return n;
  }

  std::map<unsigned, std::pair<double, std::function<void()>>> timers;
  std::vector<std::pair<int32_t, int32_t>> sizes;  // of every show
  unsigned last = 0;
  int created = 0, destroyed = 0;
  bool shown = false;
  RECT at{0, 0, 0, 0};
  DPOINT mouse{300, 200};
  SIZE screen{1280, 800};
};

class ToolTipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_test::SharedXServer().ok());
    SetToolTipHost(&host);
    rig = std::make_unique<Rig>(400, 300);
    anchor = AddChild(rig->root, 10, 10, 100, 30, 0xFF808080u, "open");
    anchor->SetTips("Open photos");
    other = AddChild(rig->root, 200, 10, 100, 30, 0xFF808080u, "other");
    other->SetTips("Other");
    quindle_test::Settle(rig->app);
  }
  void TearDown() override {
    rig.reset();
    SetToolTipHost(nullptr);
  }
  // The mouse moves over the element's middle (or off every element).
  void Over(Element *e) {
    DPOINT p = e ? DPOINT{e->GetActualX() + 5, e->GetActualY() + 5} : DPOINT{390, 290};
    rig->window->UpdateMouseOver(p);
    quindle_test::Settle(rig->app);
  }
  ToolTips *Tip(Element *e) const { return e->GetToolTips(); }

  ScriptedTipHost host;
  std::unique_ptr<Rig> rig;
  Element *anchor = nullptr, *other = nullptr;
};

TEST_F(ToolTipsTest, ShownAfterTheDelayWithOneStartTimerHiddenAfterFiveSeconds) {
  anchor->SetTipsDelay(700);
  Over(anchor);
  ToolTips *tip = Tip(anchor);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(ToolTips::GetCurrent(), tip);
  EXPECT_FALSE(host.shown);  // not before the delay
  EXPECT_EQ(host.Count(0.7), 1u);
  EXPECT_TRUE(tip->HasStartTimer());
  EXPECT_EQ(tip->GetTipPosition().x, 300);  // 20 below the pointer
  EXPECT_EQ(tip->GetTipPosition().y, 220);
  tip->ShowTips();  // again while the start timer runs: no second one
  EXPECT_EQ(host.Count(0.7), 1u);
  ASSERT_TRUE(host.Fire(0.7));
  quindle_test::Settle(rig->app);
  EXPECT_TRUE(host.shown);
  EXPECT_EQ(host.Count(0.7), 0u);
  EXPECT_FALSE(tip->HasStartTimer());
  EXPECT_TRUE(tip->HasTipTimer());
  EXPECT_TRUE(tip->GetVisible());
  EXPECT_EQ(host.Count(5.0), 1u);
  EXPECT_EQ(tip->GetTipWindow()->GetRoot(), tip);
  char text[32];
  EXPECT_EQ(tip->GetText(text, sizeof text), 11u);
  EXPECT_STREQ(text, "Open photos");
  EXPECT_EQ(tip->GetText(nullptr, 0), 11u);
  EXPECT_EQ(tip->GetText(text, 5), 4u);
  EXPECT_STREQ(text, "Open");
  // 20 below the pointer.
  EXPECT_EQ(host.at.left, 300);
  EXPECT_EQ(host.at.top, 220);
  EXPECT_GT(host.at.right - host.at.left, 20);
  EXPECT_EQ(tip->GetTipPosition().x, host.at.left);
  EXPECT_EQ(tip->GetTipPosition().y, host.at.top);
  ASSERT_TRUE(host.Fire(5.0));
  EXPECT_FALSE(host.shown);
  EXPECT_FALSE(tip->HasTipTimer());
  EXPECT_FALSE(tip->GetVisible());
  EXPECT_EQ(tip->GetTipWindow(), nullptr);
  EXPECT_EQ(ToolTips::GetCurrent(), nullptr);
  EXPECT_TRUE(host.timers.empty());
}

TEST_F(ToolTipsTest, WithoutDelayItShowsAtOnceAndThePressOrLeavingHidesIt) {
  Over(anchor);
  EXPECT_TRUE(host.shown);
  EXPECT_TRUE(host.timers.size() == 1 && host.Count(5.0) == 1);
  // A press on the element hides the tip and takes the press handler away.
  TouchEventArgs press(0x20000, anchor, DPOINT{15, 15}, 0xFFFFFFFFu, 0);
  anchor->RouteEvent(&press);
  EXPECT_FALSE(host.shown);
  EXPECT_EQ(host.destroyed, 1);
  EXPECT_TRUE(host.timers.empty());
  Tip(anchor)->ShowTips();
  quindle_test::Settle(rig->app);
  EXPECT_TRUE(host.shown);
  // Leaving the element.
  Over(nullptr);
  EXPECT_FALSE(host.shown);
  EXPECT_EQ(host.destroyed, 2);
  anchor->RouteEvent(&press);  // no handler left to run
  EXPECT_EQ(host.destroyed, 2);
}

TEST_F(ToolTipsTest, OneTipAtATime) {
  Over(anchor);
  ToolTips *first = Tip(anchor);
  EXPECT_TRUE(host.shown);
  Over(other);
  EXPECT_EQ(first->GetTipWindow(), nullptr);
  ASSERT_NE(Tip(other), nullptr);
  EXPECT_EQ(ToolTips::GetCurrent(), Tip(other));
  EXPECT_NE(Tip(other)->GetTipWindow(), nullptr);
  EXPECT_EQ(host.created - host.destroyed, 1);
}

TEST_F(ToolTipsTest, KeptOnTheScreenAtTheRightAndBottomEdges) {
  // Near the right edge: the right side touches the screen's edge.
  host.mouse = DPOINT{1275, 300};
  Over(anchor);
  int w = host.at.right - host.at.left, h = host.at.bottom - host.at.top;
  EXPECT_EQ(host.at.right, 1280);
  EXPECT_EQ(host.at.top, 320);
  EXPECT_EQ(Tip(anchor)->GetTipPosition().x, 1280 - w);  // where it was put, not where it was asked
  Over(nullptr);
  // Near the bottom: above the pointer, its bottom at the pointer.
  host.mouse = DPOINT{600, 795};
  Over(anchor);
  EXPECT_EQ(host.at.left, 600);
  EXPECT_EQ(host.at.bottom, 795 + 20 - 20);
  EXPECT_EQ(host.at.bottom - host.at.top, h);
  EXPECT_EQ(host.at.right - host.at.left, w);
  Over(nullptr);
  // Popped at a point near the bottom: not flipped.
  host.mouse = DPOINT{600, 795};
  ToolTips *tip = Tip(anchor);
  tip->PopTips(10, 290);  // the window's layout point; the window lies at (100, 100)
  quindle_test::Settle(rig->app);
  EXPECT_TRUE(host.shown);
  EXPECT_EQ(host.at.left, 110);
  EXPECT_EQ(host.at.top, 390);
  tip->HideTips();
  // A window whose pop-ups stay inside it: its rectangle (100, 100)-(500, 400) bounds the tip.
  host.mouse = DPOINT{495, 300};
  tip->ShowTips();
  tip->GetTipWindow()->SetAblePopupWindow(0);
  tip->SetDirtyMeasure();
  quindle_test::Settle(rig->app);
  EXPECT_EQ(host.at.right, 500);
  tip->HideTips();
}

// A content measuring nothing, less than nothing or far more than the screen: the window is never
// given a side below 1 or past the screen's (GTK aborts on such a tip window).
TEST_F(ToolTipsTest, AContentOfNoNegativeOrHugeSizeNeverReachesTheWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double width, height;
    bool shown;  // with some size
  } rows[] = {{0, 0, false},    {0, 20, false},   {30, 0, false},  {-50, 20, false}, {30, -50, false},
              {std::nan(""), 20, false},         {1e7, 20, true}, {30, 1e9, true},  {inf, inf, true},
              {40000, 40000, true}, {30, 20, true}, {0.5, 20, false}, {1, 1, true}};
  for (const auto &r : rows) {
    host.sizes.clear();
    Over(anchor);
    ToolTips *tip = Tip(anchor);
    ASSERT_NE(tip, nullptr);
    host.sizes.clear();
    // The tip's window as the platform would lay it: the size the content asks for, given here.
    auto *content = tip->GetChild(0);
    DRect none{0, 0, 0, 0};
    content->SetMargin(&none);
    tip->GetTextBlock()->SetMargin(&none);
    tip->GetTextBlock()->SetWidth(r.width);
    tip->GetTextBlock()->SetHeight(r.height);
    tip->SetDirtyMeasure();
    quindle_test::Settle(rig->app);
    for (auto [w, h] : host.sizes) {
      EXPECT_GE(w, 1) << r.width << " x " << r.height;
      EXPECT_GE(h, 1) << r.width << " x " << r.height;
      EXPECT_LE(w, 1280) << r.width << " x " << r.height;
      EXPECT_LE(h, 800) << r.width << " x " << r.height;
    }
    if (r.shown) {
      ASSERT_FALSE(host.sizes.empty()) << r.width << " x " << r.height;
      if (r.width == 30 || r.width == 1) EXPECT_EQ(host.sizes.back().first, int32_t(r.width));
      if (r.height == 20 || r.height == 1) EXPECT_EQ(host.sizes.back().second, int32_t(r.height));
      if (r.width > 1280) EXPECT_EQ(host.sizes.back().first, 1280);  // cut to the screen
    }
    Over(nullptr);
  }
}

// Without a screen size (no monitor known) a huge tip is cut to X's largest side.
TEST_F(ToolTipsTest, WithoutAScreenSizeAHugeTipIsCutToXsLargestSide) {
  host.screen = SIZE{0, 0};
  rig.reset();
  rig = std::make_unique<Rig>(400, 300);
  Element *plain = AddChild(rig->root, 10, 10, 100, 30, 0xFF808080u, "plain");
  plain->SetTips("Open photos");
  quindle_test::Settle(rig->app);
  Over(plain);
  ToolTips *tip = Tip(plain);
  ASSERT_NE(tip, nullptr);
  host.sizes.clear();
  DRect none{0, 0, 0, 0};
  tip->GetChild(0)->SetMargin(&none);
  tip->GetTextBlock()->SetMargin(&none);
  tip->GetTextBlock()->SetWidth(1e6);
  tip->GetTextBlock()->SetHeight(40000);
  tip->SetDirtyMeasure();
  quindle_test::Settle(rig->app);
  ASSERT_FALSE(host.sizes.empty());
  EXPECT_EQ(host.sizes.back().first, 32767);
  EXPECT_EQ(host.sizes.back().second, 32767);
  Over(nullptr);
}

// The GTK tip window itself given such sizes: no critical from GTK, a window of at least 1 x 1 and
// at most X's 32767 on a side.
TEST(ToolTipsGtkTest, TheTipWindowTakesNoSizeGtkRefuses) {
  ASSERT_TRUE(quindle_test::SharedXServer().ok());
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  SetToolTipHost(nullptr);
  Rig rig(200, 100);
  static int criticals = 0;
  criticals = 0;
  guint handler = g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      [](const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
        ++criticals;
        ADD_FAILURE() << message;
      },
      nullptr);
  ToolTipHost *host = GetToolTipHost();
  PubQuindle::Window *w = host->CreateTipWindow();
  ASSERT_NE(w, nullptr);
  const int32_t sizes[][2] = {{0, 0}, {-5, 20}, {20, -5}, {40000, 20}, {20, 40000}, {120, 30}};
  for (const auto &s : sizes) {
    host->ShowTipWindow(w, 10, 10, s[0], s[1]);
    quindle_test::Settle(rig.app);
    while (gtk_events_pending()) gtk_main_iteration();
    GtkWidget *top = gtk_widget_get_toplevel(static_cast<HostWindow *>(w)->GetWindow());
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(top), &width, &height);
    EXPECT_GE(width, 1) << s[0] << " x " << s[1];
    EXPECT_LE(width, 32767) << s[0] << " x " << s[1];
    EXPECT_GE(height, 1) << s[0] << " x " << s[1];
    EXPECT_LE(height, 32767) << s[0] << " x " << s[1];
  }
  EXPECT_EQ(criticals, 0);
  host->DestroyTipWindow(w);
  w->Destroy();
  g_log_remove_handler("Gtk", handler);
}

TEST_F(ToolTipsTest, DefaultLookAgainstATemplate) {
  Over(anchor);
  ToolTips *tip = Tip(anchor);
  TextBlock *text = tip->GetTextBlock();
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(tip->GetChildCount(), 1u);
  EXPECT_EQ(tip->GetChild(0)->GetBkColor(), 0xFFFFFFD0u);
  // The text with a margin of 2 on every side makes the box.
  EXPECT_DOUBLE_EQ(host.at.right - host.at.left, std::ceil(text->GetActualWidth() + 4));
  EXPECT_DOUBLE_EQ(host.at.bottom - host.at.top, std::ceil(text->GetActualHeight() + 4));
  EXPECT_DOUBLE_EQ(text->GetActualX() - tip->GetActualX(), 2);
  EXPECT_EQ(tip->Parse(nullptr), 1);
  char buf[32] = {0};
  text->GetText(buf, sizeof buf);
  EXPECT_STREQ(buf, "Open photos");
  EXPECT_EQ(text->GetFontSize(), 13);
  tip->SetHotkeyPrefix(1);
  EXPECT_EQ(tip->GetHotkeyPrefix(), 1);
  Over(nullptr);
  // A tip with a template builds no text block; the flag is only kept.
  auto *templated = new ToolTips();
  ControlTemplate *templ = new ControlTemplate();
  templated->SetValue(kPropTemplate, VT_Object, templ);
  templ->Release();
  templated->OnResourceChanged();
  EXPECT_EQ(templated->GetTextBlock(), nullptr);
  templated->SetHotkeyPrefix(1);
  EXPECT_EQ(templated->GetHotkeyPrefix(), 1);
  templated->Destroy();
}

TEST_F(ToolTipsTest, OurSkinsTemplateDrawsTheTip) {
  Resources *skin = nullptr;
  std::string path = std::string(LUMETTA_TEST_DATA) + "/../../resources/UI/Skin/Default/Skin-Resource.xml";
  ASSERT_TRUE(rig->app->LoadAbsResource(path.c_str(), &skin) && skin) << path;
  Resources *before = rig->app->SetResourceRetain(skin);
  anchor->SetTipsTemplate("Tpl_ToolTips");
  Over(anchor);
  ToolTips *tip = Tip(anchor);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->GetTextBlock(), nullptr);  // no default look
  Element *found = nullptr;
  ASSERT_TRUE(tip->FindElement("Txt_TipText", &found) && found);
  char text[32] = {0};
  static_cast<TextBlock *>(found)->GetText(text, sizeof text);
  EXPECT_STREQ(text, "Open photos");
  EXPECT_EQ(found->GetFontSize(), 12);
  found->Release();
  EXPECT_TRUE(host.shown);
  // The box: the text with its margins and the rim.
  EXPECT_GT(host.at.right - host.at.left, 2 + 10);
  Over(nullptr);
  Resources *skin_again = rig->app->SetResourceRetain(before);
  if (skin_again) skin_again->Release();
  if (before) before->Release();
  skin->Release();
}

TEST_F(ToolTipsTest, ATextBlockShowsItsTipOnlyWhenItsTextIsCut) {
  const struct {
    const char *text;
    double width;
    bool full;
    bool tip;
    uint32_t wrapping;
  } rows[] = {{"Hi", 200, false, false, 1},
              {"A rather long caption here", 40, false, true, 1},
              {"Hi", 200, true, true, 1},
              {"A rather long caption here", 200, false, false, 2},  // wrapped within its one line
              {"A rather long caption here", 60, false, true, 2}};   // wrapped past its height
  for (const auto &r : rows) {
    auto *text = new TextBlock();
    text->SetText(r.text);
    text->SetFontFamily("DejaVu Sans");
    int64_t size = 13;
    text->UpdateValue(kPropFontSize, VT_Long, &size);
    text->SetHorizontalAlignment(0);
    text->SetVerticalAlignment(0);
    text->SetCanvasLeft(10);
    text->SetCanvasTop(100);
    text->SetWidth(r.width);
    text->SetHeight(20);
    text->SetTips("The whole caption");
    text->SetFullShowTipsForTextBlock(r.full);
    text->SetHitTestVisible(1);
    text->UpdateValue(kPropTextWrapping, VT_Dword, &r.wrapping);  // text blocks let the mouse through unless told
    rig->root->InsertChild(static_cast<int>(rig->root->GetChildCount()), text);
    text->Release();
    rig->Draw();
    Over(text);
    EXPECT_EQ(host.shown, r.tip) << r.text << " " << r.width;
    Over(nullptr);
    text->AddRef();
    rig->root->RemoveChild(text);
    text->Destroy();
  }
}

}  // namespace
