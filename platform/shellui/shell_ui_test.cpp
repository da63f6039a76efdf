/*
 * Exercises the menu bar, the pinch signal and nested modal runs against real GTK widgets, and the
 * scripted shell without any. The fixture skips its tests when GTK cannot open a display; the
 * scripted test is a plain TEST and runs regardless. Callbacks collect what they get in local
 * vectors, which are then compared as whole sequences, so order counts as well as content. Idle
 * callbacks drive the modal runs, because RunModal blocks the test's own thread.
 */
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>

#include "menu_bar.h"
#include "shell_ui.h"

namespace {

class ShellUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (the test run gives one through xvfb-run)";
  }
};

// Covers the cases the menu test needs: two items without a check mark and one, compare, whose
// last field makes it checkable and which follows a separator.
std::vector<shellui::MenuItemSpec> ShellUiTable() {
  shellui::MenuItemSpec file{"file", "File", 0, 0, false, {}};
  file.submenu = {{"open", "Open", GDK_KEY_o, GDK_CONTROL_MASK, false, {}},
                  {"save", "Save", GDK_KEY_s, GDK_CONTROL_MASK, false, {}},
                  {"compare", "Compare", GDK_KEY_d, GDK_CONTROL_MASK, true, {}, true}};
  return {file};
}

TEST_F(ShellUiTest, MenusValidateBeforeShowingAndBeforeKeys) {
  std::map<std::string, bool> enabled = {{"open", true}, {"save", false}, {"compare", true}};
  std::vector<std::pair<std::string, bool>> fired;
  // Counts validator calls; one ValidateSubmenu on file gives 3, one for each item.
  int validations = 0;
  shellui::MenuBar bar(
      ShellUiTable(),
      [&](const std::string &id, bool *checked) {
        ++validations;
        if (id == "compare" || id == "open") *checked = true;  // "open" has no check mark to set
        return enabled[id];
      },
      [&](const std::string &id, bool from_key) { fired.emplace_back(id, from_key); });
  bar.ValidateSubmenu("file");
  EXPECT_EQ(validations, 3);
  EXPECT_TRUE(bar.IsEnabled("open"));
  EXPECT_FALSE(bar.IsEnabled("save"));
  EXPECT_TRUE(bar.IsChecked("compare"));
  EXPECT_FALSE(bar.IsChecked("open"));
  // Key equivalents: validated first, fired with the key flag only when enabled.
  EXPECT_TRUE(bar.HandleKey(GDK_KEY_o, GDK_CONTROL_MASK));
  EXPECT_FALSE(bar.HandleKey(GDK_KEY_s, GDK_CONTROL_MASK));
  EXPECT_FALSE(bar.HandleKey(GDK_KEY_o, 0));                                  // modifiers must match
  EXPECT_FALSE(bar.HandleKey(GDK_KEY_o, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  // ValidateSubmenu is not called again, so the later Ctrl+S passes because HandleKey asks the
  // validator itself.
  enabled["save"] = true;
  // A filter passes over the items it refuses.
  auto only_save = [](const std::string &id) { return id == "save"; };
  EXPECT_FALSE(bar.HandleKey(GDK_KEY_o, GDK_CONTROL_MASK, only_save));
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_TRUE(bar.HandleKey(GDK_KEY_S, GDK_CONTROL_MASK));  // upper case as with Caps Lock
  EXPECT_TRUE(bar.Choose("compare"));
  EXPECT_FALSE(bar.Choose("file"));  // a submenu is not an action
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, bool>>{{"open", true}, {"save", true}, {"compare", false}}));
  // Hidden items do not fire from their keys; titles change.
  bar.SetVisible("open", false);
  EXPECT_FALSE(bar.HandleKey(GDK_KEY_o, GDK_CONTROL_MASK));
  // ... and stay hidden when the window holding the bar is shown whole; shown again on asking.
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), bar.widget());
  gtk_widget_show_all(window);
  EXPECT_FALSE(bar.IsVisible("open"));
  EXPECT_TRUE(bar.IsVisible("save"));
  bar.SetVisible("open", true);
  gtk_widget_show_all(window);
  EXPECT_TRUE(bar.IsVisible("open"));
  bar.SetVisible("open", false);
  EXPECT_TRUE(bar.SetTitle("file", "Datei"));
  EXPECT_EQ(bar.Title("file"), "Datei");
  EXPECT_FALSE(bar.SetTitle("nothing", "x"));
  gtk_widget_destroy(window);
}

// A pinch's updates give how much its scale grew since the last one, from 1 at its start.
TEST_F(ShellUiTest, PinchGivesTheGrowthOfItsScale) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::vector<double> got;
  shellui::ConnectPinch(window, [&](double magnification, double x, double y) {
    got.push_back(magnification);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
  });
  // Shown so that the GdkWindow the events refer to exists.
  gtk_widget_show(window);
  auto pinch = [&](GdkTouchpadGesturePhase phase, double scale) {
    GdkEvent *event = gdk_event_new(GDK_TOUCHPAD_PINCH);
    // gdk_event_free drops a reference on the window, so the event needs its own.
    event->touchpad_pinch.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->touchpad_pinch.phase = phase;
    event->touchpad_pinch.scale = scale;
    event->touchpad_pinch.x = 40, event->touchpad_pinch.y = 30;
    // Emits the window's event signal at once, bypassing the main loop and the event watch.
    gtk_widget_event(window, event);
    gdk_event_free(event);
  };
  for (int twice = 0; twice < 2; ++twice) {
    pinch(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0);
    pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.25);
    pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.5);
    pinch(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 1.0);
    pinch(GDK_TOUCHPAD_GESTURE_PHASE_END, 1.0);
  }
  // Begin and end add nothing: five events a round give three entries. The scales are exact in
  // binary, so comparing doubles for equality works.
  EXPECT_EQ(got, (std::vector<double>{0.25, 0.25, -0.5, 0.25, 0.25, -0.5}));
  gtk_widget_destroy(window);
}

TEST_F(ShellUiTest, ModalRunsNestAndStop) {
  GtkWidget *outer = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *inner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::vector<int> depths;
  // GLib takes plain function pointers, which rules out lambda captures, so state travels through
  // this struct. It may sit on the stack since both callbacks run before RunModal(outer) returns.
  struct Steps {
    GtkWidget *inner;
    std::vector<int> *depths;
  } steps{inner, &depths};
  // Queued first because RunModal blocks. This callback runs in the outer loop at depth 1, queues
  // the next one and starts the inner run; that one sees 2 and stops it, and control comes back
  // here at depth 1.
  g_idle_add(+[](gpointer data) -> gboolean {
    auto *s = static_cast<Steps *>(data);
    s->depths->push_back(shellui::ModalDepth());
    g_idle_add(+[](gpointer d) -> gboolean {
      auto *s2 = static_cast<Steps *>(d);
      s2->depths->push_back(shellui::ModalDepth());
      shellui::StopModal();  // ends the inner run
      return G_SOURCE_REMOVE;
    }, s);
    shellui::RunModal(s->inner);
    s->depths->push_back(shellui::ModalDepth());
    shellui::StopModal();  // then the outer one
    return G_SOURCE_REMOVE;
  }, &steps);
  shellui::RunModal(outer);
  EXPECT_EQ(shellui::ModalDepth(), 0);
  EXPECT_EQ(depths, (std::vector<int>{1, 2, 1}));
  // Destroying the window ends its run too.
  g_idle_add(+[](gpointer w) -> gboolean {
    gtk_widget_destroy(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  }, inner);
  // The first run disconnected its handler, so inner can be run again; the destroy signal quits
  // the loop this time, without StopModal.
  shellui::RunModal(inner);
  EXPECT_EQ(shellui::ModalDepth(), 0);
  gtk_widget_destroy(outer);
}

TEST(ScriptedShellUiTest, AnswersFromQueuesAndRecords) {
  shellui::ScriptedShellUI ui;
  EXPECT_EQ(ui.RunAlert({}).result, shellui::kAlertFirstButton);  // empty queue: the first button
  ui.alert_answers.push_back({shellui::kAlertThirdButton, true});
  shellui::AlertAnswer answer = ui.RunAlert({"t", "m", "i", {"a", "b", "c"}, shellui::AlertStyle::kCritical, true, ""});
  EXPECT_EQ(answer.result, shellui::kAlertThirdButton);
  EXPECT_TRUE(answer.suppressed);
  // The run answered by default was recorded too, so index 1 is the second alert.
  EXPECT_EQ(ui.alerts.size(), 2u);
  EXPECT_EQ(ui.alerts[1].message, "m");
  EXPECT_FALSE(ui.RunOpenPanel({}).has_value());  // empty queue: cancelled
  ui.open_answers.push_back(std::vector<std::string>{"/a.jpg"});
  EXPECT_EQ(ui.RunOpenPanel({}).value_or(std::vector<std::string>{}), std::vector<std::string>{"/a.jpg"});
  ui.save_answers.push_back("/b.jpg");
  EXPECT_EQ(ui.RunSavePanel({}).value_or(""), "/b.jpg");
  // The single answer has been used up, so this run is cancelled.
  EXPECT_FALSE(ui.RunSavePanel({}).has_value());
  EXPECT_TRUE(ui.OpenURL("https://x.example/"));
  EXPECT_EQ(ui.urls, std::vector<std::string>{"https://x.example/"});
}

}  // namespace
