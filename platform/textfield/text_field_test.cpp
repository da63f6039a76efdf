#include "text_field.h"

#include <gtest/gtest.h>

namespace lumetta::platform {
namespace {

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
  f.Click();
  EXPECT_EQ(l.focus_in, 1);
  f.Tab();
  EXPECT_EQ(l.ended, 1);
  EXPECT_FALSE(f.focused());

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

TEST(TextFieldCss, ColoursReadAsArgbWithAlpha) {
  EXPECT_EQ(CssColor(0xFF0000FFu), "rgba(0,0,255,1.0000)");
  EXPECT_EQ(CssColor(0x80FF0000u), "rgba(255,0,0,0.5020)");  // 128 / 255
  EXPECT_EQ(CssColor(0x00123456u), "rgba(18,52,86,0.0000)");
  EXPECT_EQ(CssNumber(13), "13.0000");
  EXPECT_EQ(CssNumber(-1), "0.0000");
}

}  // namespace
}  // namespace lumetta::platform
