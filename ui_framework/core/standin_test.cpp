// The stand-in element that markup makes for classes still to come: children placed along each
// layout direction inside the padding, and a child's size change measures it again.
#include <gtest/gtest.h>

#include "quindle/ElementFactory.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

struct Case {
  uint32_t method;
  double xs[2], ys[2];  // expected ActualX/ActualY of the two children
  double desired_w, desired_h;
};

TEST(StandInElement, StacksAlongItsDirection) {
  InsertAllDefProp();
  // Panel at (0, 0, 200, 100), padding 5; children 30x10 and 40x20, alignment Head.
  const Case cases[] = {
      {0, {5, 35}, {5, 5}, 30 + 40 + 10, 20 + 10},
      {1, {5, 5}, {5, 15}, 40 + 10, 10 + 20 + 10},
      {2, {5, 5}, {5, 5}, 40 + 10, 20 + 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    QuiLayout layout;
    QuiLayout::SetCurrent(&layout);
    auto *window = new Window();
    auto *panel = new StandInElement("TemplateGrid", 0x0D);
    panel->SetLayoutMethodProp(c.method);
    DRect pad{5, 5, 5, 5};
    panel->SetPadding(&pad);
    Element *kids[2] = {new Element(), new Element()};
    kids[0]->SetWidth(30);
    kids[0]->SetHeight(10);
    kids[1]->SetWidth(40);
    kids[1]->SetHeight(20);
    for (Element *k : kids) {
      k->SetHorizontalAlignment(0);
      k->SetVerticalAlignment(0);
      panel->InsertChild(-1, k);
    }
    panel->SetHorizontalAlignment(0);
    panel->SetVerticalAlignment(0);
    panel->SetCalcWidth(1);
    panel->SetCalcHeight(1);
    panel->SetWindow(window);
    DSize size{200, 100};
    panel->SetAvailableSize(&size);
    DRect r{0, 0, 200, 100};
    panel->SetFinalRect(&r);
    layout.UpdateLayoutPri();
    EXPECT_EQ(panel->GetDesiredWidth(), c.desired_w);
    EXPECT_EQ(panel->GetDesiredHeight(), c.desired_h);
    EXPECT_EQ(panel->GetActualWidth(), c.desired_w);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(kids[i]->GetActualX(), c.xs[i]) << i;
      EXPECT_EQ(kids[i]->GetActualY(), c.ys[i]) << i;
    }
    // A child that grows pushes the next one along and grows the panel.
    kids[0]->SetWidth(50);
    kids[0]->SetHeight(30);
    layout.UpdateLayoutPri();
    if (c.method == 0) {
      EXPECT_EQ(kids[1]->GetActualX(), 55);
    }
    if (c.method == 1) {
      EXPECT_EQ(kids[1]->GetActualY(), 35);
    }
    EXPECT_GE(panel->GetDesiredWidth(), 60);
    // A hidden child takes no slot.
    kids[0]->SetVisible(0);
    layout.UpdateLayoutPri();
    EXPECT_EQ(kids[1]->GetActualX(), 5);
    EXPECT_EQ(kids[1]->GetActualY(), 5);
    for (Element *k : kids) k->Release();
    panel->Destroy();
    layout.Clear();
    window->Destroy();
    QuiLayout::SetCurrent(nullptr);
  }
}

}  // namespace
