/*
 * Checks the number filter, the headless field, the CSS helpers and the GTK field's overlay. The
 * first three need no display: they compare returned strings, or drive a FakeTextField as a user
 * would and count what reaches a listener. The overlay test builds real GTK widgets and is skipped
 * where GTK cannot start.
 */
#include "text_field.h"

#include <gtest/gtest.h>

namespace lumetta::platform {
namespace {

// Each row gives the current text, the byte position, the typed text and what is kept. In "1.5" a
// typed ".2" loses its point because one is there already; "1-2" loses the minus because a digit
// came first; position 9 in "12" is clamped to the end; a digit typed before "-4" is refused, as
// the minus would no longer lead.
TEST(TextFieldNumberFilter, KeepsDigitsOnePointAndALeadingMinus) {
  struct Case {
    const char *current;
    size_t pos;
    const char *typed, *kept;
  } cases[] = {
      {"", 0, "123", "123"},     {"", 0, "12a3", "123"},   {"1.5", 3, ".2", "2"},  {"", 0, "-4", "-4"},
      {"4", 1, "-", ""},         {"-4", 0, "5", ""},       {"-4", 2, "5", "5"},    {"", 0, "1-2", "12"},
      {"12", 9, "x3", "3"},      {"", 0, "\xC3\xBC", ""},  {"", 0, "-.5.", "-.5"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FilterNumberInsert(c.current, c.pos, c.typed), c.kept) << c.current << " + " << c.typed;
}

// Counts notices, so a test can tell a missing one from a repeated one.
struct RecordingListener : TextFieldListener {
  int changed = 0, focus_in = 0, ended = 0;
  void OnTextChanged() override { ++changed; }
  void OnFocusIn() override { ++focus_in; }
  void OnEditingEnded() override { ++ended; }
};

TEST(FakeTextField, ActsAsTheUser) {
  RecordingListener l;
  FakeTextField f({}, &l);
  f.Type("ab");
  EXPECT_EQ(f.GetText(), "ab");
  EXPECT_EQ(l.changed, 1);
  f.SetText("x");  // set by the owner: no notification, as the platform's fields
  EXPECT_EQ(l.changed, 1);
  f.Click();
  // The field is focused already, so the second click gives no notice.
  f.Click();
  EXPECT_EQ(l.focus_in, 1);
  f.Tab();
  EXPECT_EQ(l.ended, 1);
  EXPECT_FALSE(f.focused());

  // Asked by the owner: focused once, noticed once; taken away without an end-of-editing notice.
  f.Focus();
  // Both calls are counted by focus_calls, but only the first changes the focus; with the earlier
  // click that makes two OnFocusIn notices.
  f.Focus();
  EXPECT_TRUE(f.focused());
  EXPECT_EQ(l.focus_in, 2);
  f.Unfocus();
  EXPECT_FALSE(f.focused());
  EXPECT_EQ(l.ended, 1);
  EXPECT_EQ(f.focus_calls(), 2);
  EXPECT_EQ(f.unfocus_calls(), 1);

  FakeTextField ro({.read_only = true}, &l);
  ro.Type("z");
  EXPECT_EQ(ro.GetText(), "");
  FakeTextField num({.number = true}, &l);
  num.Type("4x2");
  EXPECT_EQ(num.GetText(), "42");
  num.SetEnabled(false);
  num.Type("1");
  EXPECT_EQ(num.GetText(), "42");
}

}  // namespace
}  // namespace lumetta::platform

namespace lumetta::platform {
namespace {

// The top byte is alpha: 0x80 is 128, and 128 / 255 = 0.50196 rounds to 0.5020.
TEST(TextFieldCss, ColoursReadAsArgbWithAlpha) {
  EXPECT_EQ(CssColor(0xFF0000FFu), "rgba(0,0,255,1.0000)");
  EXPECT_EQ(CssColor(0x80FF0000u), "rgba(255,0,0,0.5020)");  // 128 / 255
  EXPECT_EQ(CssColor(0x00123456u), "rgba(18,52,86,0.0000)");
  EXPECT_EQ(CssNumber(13), "13.0000");
  EXPECT_EQ(CssNumber(-1), "0.0000");
}

}  // namespace
}  // namespace lumetta::platform

#include <gtk/gtk.h>

namespace lumetta::platform {
namespace {

// The entry goes into an overlay that takes the area's place and packing in its box.
TEST(GtkTextFieldOverlay, TakesTheAreasPlaceInItsBox) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Makes the test the owner of the box, which is in no window; the final unref then releases the
  // whole tree.
  g_object_ref_sink(box);
  GtkWidget *bar = gtk_label_new("bar"), *area = gtk_drawing_area_new(), *tail = gtk_label_new("tail");
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 3);
  gtk_box_pack_start(GTK_BOX(box), tail, FALSE, FALSE, 0);
  EXPECT_EQ(CreateGtkTextField(gtk_drawing_area_new(), {}, nullptr), nullptr);  // not packed
  auto field = CreateGtkTextField(area, {}, nullptr);
  ASSERT_NE(field, nullptr);
  GtkWidget *overlay = gtk_widget_get_parent(area);
  ASSERT_TRUE(GTK_IS_OVERLAY(overlay));
  EXPECT_EQ(gtk_widget_get_parent(overlay), box);
  gboolean expand = FALSE, fill = FALSE;
  guint padding = 0;
  // The starting values differ from the expected ones, so a query that wrote nothing would fail
  // the checks.
  GtkPackType pack = GTK_PACK_END;
  int position = -1;
  gtk_box_query_child_packing(GTK_BOX(box), overlay, &expand, &fill, &padding, &pack);
  gtk_container_child_get(GTK_CONTAINER(box), overlay, "position", &position, nullptr);
  EXPECT_TRUE(expand);
  EXPECT_TRUE(fill);
  EXPECT_EQ(padding, 3u);
  EXPECT_EQ(pack, GTK_PACK_START);
  EXPECT_EQ(position, 1);
  // A second field shares the overlay.
  auto second = CreateGtkTextField(area, {.password = true}, nullptr);
  EXPECT_EQ(gtk_widget_get_parent(area), overlay);
  second->SetText("secret");
  EXPECT_EQ(second->GetText(), "secret");
  // Both fields go while the overlay still exists, so each destructor takes its own widget out of
  // it.
  field.reset();
  second.reset();
  g_object_unref(box);
}

}  // namespace
}  // namespace lumetta::platform
