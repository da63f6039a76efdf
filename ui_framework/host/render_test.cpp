// The drawing cases are disabled until a fault is found: a frame drawn into the test frame
// buffer sometimes stays empty although the window is queued with a full dirty rectangle.
// Element drawing into an off-screen frame buffer, pixel by pixel: premultiplied colour,
// opacity, whole-pixel snapping, clipping of children and the empty clip, zero-size windows.
#include <gtest/gtest.h>

#include <cmath>

#include "quindle/QuiTransform.h"
#include "window_test_util.h"

using namespace PubQuindle;
using quindle_test::AddChild;
using quindle_test::Rig;

namespace {

struct Px {
  int r, g, b, a;
  bool operator==(const Px &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream &operator<<(std::ostream &os, const Px &p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

Px At(const std::vector<uint8_t> &rows, int width, int x, int y) {
  const uint8_t *p = rows.data() + (static_cast<size_t>(y) * width + x) * 4;
  return Px{p[0], p[1], p[2], p[3]};
}

// Every pixel of the w x h image: `inside(x, y)` gives `in`, the others `out`.
template <class F>
void ExpectImage(const std::vector<uint8_t> &rows, int w, int h, F inside, Px in, Px out) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px want = inside(x, y) ? in : out;
      Px got = At(rows, w, x, y);
      if (!(got == want) && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " is " << got << " not " << want;
    }
  EXPECT_EQ(wrong, 0);
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(quindle_test::SharedXServer().ok()); }
};

// The premultiplied colour the framework must draw for BkColor and opacity, written out from
// the rules: each colour channel times alpha, (c * a + 127) / 255; below full opacity every
// component becomes the opacity.
Px Expected(uint32_t argb, int opacity) {
  int a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  if (opacity < 255) return Px{opacity, opacity, opacity, opacity};
  return Px{(r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255, a};
}

TEST_F(RenderTest, PremultipliedColourAndOpacityOverTheWholeRectangle) {
  struct Case {
    uint32_t colour;
    int opacity;
    Px want;
  } cases[] = {
      {0x80FF0000u, 255, {128, 0, 0, 128}},
      {0x80FF0000u, 128, {128, 128, 128, 128}},
      {0xFF204060u, 255, {0x20, 0x40, 0x60, 255}},
      {0x40FFFFFFu, 255, {64, 64, 64, 64}},
      {0xC0336699u, 255, Expected(0xC0336699u, 255)},
      {0x01FF8001u, 255, {1, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.colour << " opacity " << std::dec << c.opacity);
    EXPECT_EQ(c.want, Expected(c.colour, c.opacity));
    Rig rig(16, 12);
    Element *e = AddChild(rig.root, 3, 2, 8, 6, c.colour, "box");
    e->SetOpacity(static_cast<uint8_t>(c.opacity));
    auto rows = rig.Draw();
    const QuiMatrix *m = e->GetWorldMatrix();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(e->GetActualX(), 3);
    EXPECT_EQ(e->GetActualWidth(), 8);
    EXPECT_NEAR(m->m11, 0.5, 1e-12);
    EXPECT_NEAR(m->m31, (2 * 3 + 8) / 16.0 - 1, 1e-12);
    ExpectImage(rows, 16, 12, [](int x, int y) { return x >= 3 && x < 11 && y >= 2 && y < 8; }, c.want, Px{0, 0, 0, 0});
  }
}

TEST_F(RenderTest, TransparentParentDrawsNothingButItsChildren) {
  Rig rig(12, 12);
  Element *parent = AddChild(rig.root, 0, 0, 12, 12, 0, "parent");
  AddChild(parent, 4, 4, 2, 2, 0xFF00FF00u, "child");
  auto rows = rig.Draw();
  ExpectImage(rows, 12, 12, [](int x, int y) { return x >= 4 && x < 6 && y >= 4 && y < 6; }, Px{0, 255, 0, 255},
              Px{0, 0, 0, 0});
}

TEST_F(RenderTest, LaterChildrenDrawOverEarlierOnesBlendedPremultiplied) {
  Rig rig(10, 4);
  AddChild(rig.root, 0, 0, 6, 4, 0xFF0000FFu);
  AddChild(rig.root, 4, 0, 6, 4, 0x80FF0000u);
  auto rows = rig.Draw();
  // Source over: src + dst * (255 - 128) / 255 per channel.
  Px blue{0, 0, 255, 255}, red{128, 0, 0, 128}, both{128, 0, int(std::lround(255 * 127 / 255.0)), 255};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(rows, 10, x, y), blue);
    for (int x = 4; x < 6; ++x) {
      Px p = At(rows, 10, x, y);
      EXPECT_EQ(p.r, both.r);
      EXPECT_NEAR(p.b, both.b, 1);
      EXPECT_EQ(p.a, 255);
    }
    for (int x = 6; x < 10; ++x) EXPECT_EQ(At(rows, 10, x, y), red);
  }
}

TEST_F(RenderTest, WholePixelSnappingMovesTheTopLeftCornerOnly) {
  // 10.4 + 4.2: snapped the quad spans 10..14.2 (pixels 10-13), unsnapped 10.4..14.6 (10-14).
  for (bool snap : {true, false}) {
    SCOPED_TRACE(snap ? "snapped" : "unsnapped");
    Rig rig(20, 4);
    Element *e = AddChild(rig.root, 10.4, 0, 4.2, 4, 0xFFFFFFFFu);
    e->SetPosInteger(snap);
    auto rows = rig.Draw();
    EXPECT_TRUE(rig.queued);
    EXPECT_EQ(rig.drawn_dirty.right, 20) << rig.drawn_dirty.left << " " << rig.drawn_dirty.top << " " << rig.drawn_dirty.bottom;
    int last = snap ? 13 : 14;
    ExpectImage(rows, 20, 4, [&](int x, int) { return x >= 10 && x <= last; }, Px{255, 255, 255, 255}, Px{0, 0, 0, 0});
    // The world matrix's translation, from the steps: centre in device units, then the corner
    // moved to the nearest pixel, (2x + w) / vw - 1 with x = 10 when snapped.
    const QuiMatrix *m = e->GetWorldMatrix();
    ASSERT_NE(m, nullptr);
    double x = snap ? 10.0 : 10.4;
    EXPECT_NEAR(m->m31, (2 * x + 4.2) / 20 - 1, 1e-12);
    EXPECT_NEAR(m->m11, 4.2 / 20, 1e-12);
    EXPECT_NEAR(m->m32, 1 - (2 * 0 + 4.0) / 4, 1e-12);
    EXPECT_NEAR(m->m22, 4.0 / 4, 1e-12);
  }
}

TEST_F(RenderTest, ClipOneCutsChildrenToTheElementAndAnEmptyClipDrawsNone) {
  {
    Rig rig(16, 16);
    Element *clip = AddChild(rig.root, 4, 5, 6, 4, 0, "clip");
    clip->SetClipBound(1);
    AddChild(clip, -4, -5, 16, 16, 0xFFFF0000u, "wide");
    auto rows = rig.Draw();
    ExpectImage(rows, 16, 16, [](int x, int y) { return x >= 4 && x < 10 && y >= 5 && y < 9; },
                Px{255, 0, 0, 255}, Px{0, 0, 0, 0});
  }
  {
    // Without the clip flag the same child covers the window.
    Rig rig(16, 16);
    Element *clip = AddChild(rig.root, 4, 5, 6, 4, 0, "clip");
    AddChild(clip, -4, -5, 16, 16, 0xFFFF0000u, "wide");
    auto rows = rig.Draw();
    ExpectImage(rows, 16, 16, [](int, int) { return true; }, Px{255, 0, 0, 255}, Px{0, 0, 0, 0});
  }
  {
    Rig rig(16, 16);
    Element *clip = AddChild(rig.root, 4, 5, 0, 4, 0, "clip");
    clip->SetClipBound(1);
    AddChild(clip, -4, -5, 16, 16, 0xFFFF0000u, "wide");
    auto rows = rig.Draw();
    ExpectImage(rows, 16, 16, [](int, int) { return false; }, Px{0, 0, 0, 0}, Px{0, 0, 0, 0});
  }
  {
    // Inside a clipping parent the children keep their window positions: the viewport moves to
    // the clip and their matrices move back by its origin.
    Rig rig(16, 16);
    Element *clip = AddChild(rig.root, 4, 5, 8, 6, 0, "clip");
    clip->SetClipBound(1);
    AddChild(clip, 2, 1, 3, 2, 0xFF00FF00u, "small");
    AddChild(clip, 6, 4, 5, 5, 0xFFFF0000u, "cut");
    // A sibling after the clipping element is placed and drawn in the whole window again.
    AddChild(rig.root, 13, 12, 2, 3, 0xFF0000FFu, "after");
    auto rows = rig.Draw();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        bool small = x >= 6 && x < 9 && y >= 6 && y < 8, cut = x >= 10 && x < 12 && y >= 9 && y < 11;
        bool after = x >= 13 && x < 15 && y >= 12 && y < 15;
        Px want = small ? Px{0, 255, 0, 255} : cut ? Px{255, 0, 0, 255} : after ? Px{0, 0, 255, 255} : Px{0, 0, 0, 0};
        ASSERT_EQ(At(rows, 16, x, y), want) << x << "," << y;
      }
  }
  {
    // A child wholly outside its clipping parent is not drawn.
    Rig rig(16, 16);
    Element *clip = AddChild(rig.root, 0, 0, 8, 8, 0, "clip");
    clip->SetClipBound(1);
    AddChild(clip, 9, 9, 4, 4, 0xFFFF0000u, "outside");
    auto rows = rig.Draw();
    ExpectImage(rows, 16, 16, [](int, int) { return false; }, Px{0, 0, 0, 0}, Px{0, 0, 0, 0});
  }
}

// The children's clip rectangle: the element's rectangle (through its render transform), cut to
// the render rectangle, its edges rounded to whole pixels.
TEST_F(RenderTest, ClipRectangleOfTheChildrenIsTheCutRoundedElementRectangle) {
  struct Case {
    double x, y, w, h, tx, ty, scale;
  } cases[] = {
      {4, 5, 6, 4, 0, 0, 1},      {4.4, 5.6, 6.2, 3.3, 0, 0, 1}, {-4, 3, 10, 6, 0, 0, 1}, {12, -2, 10, 6, 0, 0, 1},
      {10, 11, 9, 9, 0, 0, 1},    {4, 5, 6, 4, 3, 2, 1},         {4, 5, 6, 4, -6, 0.5, 1}, {2, 3, 4, 2, 0, 0, 2},
      {20, 3, 4, 4, 0, 0, 1},     {4, 5, 0, 4, 0, 0, 1},         {8, 8, 4, 4, 0, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " +" << c.tx << "," << c.ty
                                    << " *" << c.scale);
    Rig rig(16, 16);
    Element *e = AddChild(rig.root, c.x, c.y, c.w, c.h, 0, "clip");
    e->SetClipBound(1);
    QuiTransform *t = nullptr;
    if (c.scale != 1) {
      auto *s = new QuiScaleTransform();
      s->SetScaleX(c.scale), s->SetScaleY(c.scale);
      t = s;
    } else if (c.tx != 0 || c.ty != 0) {
      auto *m = new QuiTranslateTransform();
      m->SetOffsetX(c.tx), m->SetOffsetY(c.ty);
      t = m;
    }
    if (t) {
      e->RetainSetRenderTransform(t);
      t->Release();
    }
    quindle_test::Settle(rig.app);
    // The corners in window pixels: moved by the translation, or through the scale's matrix.
    double l = c.x + c.tx, top = c.y + c.ty, r = l + c.w, b = top + c.h;
    if (c.scale != 1) {
      QuiMatrix f;
      ASSERT_TRUE(e->GetFinalRenderMatrix(f));
      DPOINT p0{c.x, c.y}, p1{c.x + c.w, c.y + c.h};
      f.TransformPoint(p0), f.TransformPoint(p1);
      l = std::min(p0.x, p1.x), top = std::min(p0.y, p1.y), r = std::max(p0.x, p1.x), b = std::max(p0.y, p1.y);
      EXPECT_NEAR(r - l, c.w * std::fabs(c.scale), 1e-9);
    }
    l = std::max(l, 0.0), top = std::max(top, 0.0), r = std::min(r, 16.0), b = std::min(b, 16.0);
    const double ox = std::floor(l + 0.5), oy = std::floor(top + 0.5);
    const double want_w = std::max(0.0, std::floor(r + 0.5) - ox), want_h = std::max(0.0, std::floor(b + 0.5) - oy);
    DPOINT origin{-1, -1};
    DSize size{-1, -1};
    e->ProduceOffsetRenderSize(&origin, &size);
    if (c.scale < 0) {
      // Mirrored: the top-left corner is no longer the smallest one.
      EXPECT_GT(want_w, 0);
      EXPECT_GT(want_h, 0);
    }
    EXPECT_EQ(origin.x, ox);
    EXPECT_EQ(origin.y, oy);
    EXPECT_EQ(size.width, want_w);
    EXPECT_EQ(size.height, want_h);
  }
  // Without the clip flag nothing is changed.
  Rig rig(16, 16);
  Element *e = AddChild(rig.root, 4, 5, 6, 4, 0, "plain");
  quindle_test::Settle(rig.app);
  DPOINT origin{-1, -1};
  DSize size{-1, -1};
  e->ProduceOffsetRenderSize(&origin, &size);
  EXPECT_EQ(origin.x, -1);
  EXPECT_EQ(size.width, -1);
}

// Nested clips: an inner clipping element reaching past its clipping parent is cut to it.
TEST_F(RenderTest, NestedClipsCutTheInnerClipToTheOuterOne) {
  Rig rig(16, 16);
  Element *outer = AddChild(rig.root, 3, 4, 8, 7, 0, "outer");
  outer->SetClipBound(1);
  Element *inner = AddChild(outer, -3, -4, 14, 12, 0, "inner");
  inner->SetClipBound(1);
  AddChild(inner, 0, 0, 16, 16, 0xFFFFFFFFu, "fill");
  auto rows = rig.Draw();
  ExpectImage(rows, 16, 16, [](int x, int y) { return x >= 3 && x < 11 && y >= 4 && y < 11; },
              Px{255, 255, 255, 255}, Px{0, 0, 0, 0});
}

TEST_F(RenderTest, ZeroSizeWindowIsNeverQueuedForDrawing) {
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}}) {
    Rig rig(w, h);
    AddChild(rig.root, 0, 0, 5, 5, 0xFFFFFFFFu);
    quindle_test::Settle(rig.app);
    EXPECT_FALSE(rig.window->GetWinFlags() & kWinInRender);
    EXPECT_EQ(rig.window->GetInvalidAccumulator().right, 0);
  }
}

// Window bounds from the steps: the drawn top-left corner (moved to the nearest whole pixel when
// snapping), floor of the corner, ceil of the far edge minus the floor. Sizes that are sums of
// powers of two keep the matrix products exact.
struct Bounds {
  int left, top, width, height;
};
Bounds ExpectedBounds(double x, double y, double w, double h, bool snap) {
  double l = snap ? std::floor(x + 0.5) : x, t = snap ? std::floor(y + 0.5) : y;
  return Bounds{int(std::floor(l)), int(std::floor(t)), int(std::ceil(l + w) - std::floor(l)),
                int(std::ceil(t + h) - std::floor(t))};
}

TEST_F(RenderTest, MovePassReportsWholePixelBoundsAndTheDirtyRectangle) {
  for (bool snap : {true, false}) {
    SCOPED_TRACE(snap ? "snapped" : "unsnapped");
    Rig rig(64, 32);
    Element *e = AddChild(rig.root, 5.25, 6.5, 10.5, 3.25, 0xFF000000u);
    e->SetPosInteger(snap);
    quindle_test::Settle(rig.app);
    const Bounds want = ExpectedBounds(5.25, 6.5, 10.5, 3.25, snap);
    // Worked values: snapped 5..15.5 x 7..10.25, unsnapped 5.25..15.75 x 6.5..9.75.
    EXPECT_EQ(want.top, snap ? 7 : 6);
    EXPECT_EQ(want.height, 4);
    const DRect &b = e->GetWindowBounds();
    EXPECT_EQ(b.left, want.left);
    EXPECT_EQ(b.top, want.top);
    EXPECT_EQ(b.right, want.width);
    EXPECT_EQ(b.bottom, want.height);
    // The first frame redraws the whole window.
    EXPECT_TRUE(rig.window->GetWinFlags() & kWinInRender);
    RECT d = rig.window->GetDirtyRect();
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.right, 64);
    EXPECT_EQ(d.bottom, 32);
    // A later change reports only the old and the new area of the element.
    rig.Draw();
    EXPECT_FALSE(rig.window->GetWinFlags() & kWinInRender);
    e->SetCanvasLeft(20.5);
    quindle_test::Settle(rig.app);
    const Bounds moved = ExpectedBounds(20.5, 6.5, 10.5, 3.25, snap);
    EXPECT_EQ(e->GetWindowBounds().left, moved.left);
    EXPECT_TRUE(rig.window->GetWinFlags() & kWinInRender);
    d = rig.window->GetDirtyRect();
    EXPECT_EQ(d.left, want.left);
    EXPECT_EQ(d.top, want.top);
    EXPECT_EQ(d.right, moved.left + moved.width);
    EXPECT_EQ(d.bottom, want.top + want.height);
  }
}

TEST_F(RenderTest, HidingReportsTheOldAreaOnceAndSkipsTheHiddenSubtree) {
  Rig rig(64, 32);
  Element *box = AddChild(rig.root, 8, 4, 16, 8, 0xFF00FF00u, "box");
  Element *inner = AddChild(box, 2, 2, 4, 4, 0xFFFF0000u, "inner");
  AddChild(rig.root, 30, 6, 8, 4, 0xFFFF0000u, "other");
  rig.Draw();
  box->SetVisible(0);
  quindle_test::Settle(rig.app);
  EXPECT_TRUE(rig.window->GetWinFlags() & kWinInRender);
  RECT d = rig.window->GetDirtyRect();
  EXPECT_EQ(d.left, 8);
  EXPECT_EQ(d.top, 4);
  EXPECT_EQ(d.right, 24);
  EXPECT_EQ(d.bottom, 12);
  // The frame draws only inside the dirty rectangle: the other element is left alone.
  auto rows = rig.Draw();
  ExpectImage(rows, 64, 32, [](int, int) { return false; }, Px{0, 0, 0, 0}, Px{0, 0, 0, 0});
  // While hidden, a change inside is not visited: nothing to draw.
  inner->SetBkColor(0xFF0000FFu);
  quindle_test::Settle(rig.app);
  EXPECT_FALSE(rig.window->GetWinFlags() & kWinInRender);
  EXPECT_FALSE(inner->GetLayoutFlags() & kLayRenderValid);  // not visited
  // Shown again, the box and its changed child are drawn in their area.
  box->SetVisible(1);
  quindle_test::Settle(rig.app);
  d = rig.window->GetDirtyRect();
  EXPECT_EQ(d.left, 8);
  EXPECT_EQ(d.top, 4);
  EXPECT_EQ(d.right, 24);
  EXPECT_EQ(d.bottom, 12);
  rows = rig.Draw();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      bool in_box = x >= 8 && x < 24 && y >= 4 && y < 12, in_inner = x >= 10 && x < 14 && y >= 6 && y < 10;
      Px want = in_inner ? Px{0, 0, 255, 255} : in_box ? Px{0, 255, 0, 255} : Px{0, 0, 0, 0};
      ASSERT_EQ(At(rows, 64, x, y), want) << x << "," << y;
    }
}

// A change inside a clipping element invalidates only what the clip lets its subtree draw: a
// child reaching past its clipping parent (as a photo viewer's tile area past the viewer) moves
// and the dirty rectangle stays the parent's rectangle; the frame draws only inside it.
TEST_F(RenderTest, AChangeInsideAClipDirtiesOnlyWhatTheClipShows) {
  Rig rig(64, 32);
  Element *clip = AddChild(rig.root, 8, 4, 20, 12, 0, "clip");
  clip->SetClipBound(1);
  Element *wide = AddChild(clip, -10, -4, 40, 20, 0xFF00FF00u, "wide");
  AddChild(rig.root, 40, 4, 8, 8, 0xFFFF0000u, "other");
  rig.Draw();
  wide->SetCanvasLeft(-14);
  quindle_test::Settle(rig.app);
  ASSERT_TRUE(rig.window->GetWinFlags() & kWinInRender);
  RECT d = rig.window->GetDirtyRect();
  EXPECT_EQ(d.left, 8);
  EXPECT_EQ(d.top, 4);
  EXPECT_EQ(d.right, 28);
  EXPECT_EQ(d.bottom, 16);
  auto rows = rig.Draw();
  ExpectImage(rows, 64, 32, [](int x, int y) { return x >= 8 && x < 28 && y >= 4 && y < 16; },
              Px{0, 255, 0, 255}, Px{0, 0, 0, 0});
  // Hidden, it takes back only what it showed.
  wide->SetVisible(0);
  quindle_test::Settle(rig.app);
  d = rig.window->GetDirtyRect();
  EXPECT_EQ(d.left, 8);
  EXPECT_EQ(d.right, 28);
  EXPECT_EQ(d.bottom, 16);
}

// An element that counts its own drawing.
class CountingBox : public quindle_test::Placed {
 public:
  void RenderSelf() override {
    ++drawn;
    Element::RenderSelf();
  }
  int drawn = 0;
};

CountingBox *AddCounting(Element *parent, double x, double y, double w, double h, uint32_t colour) {
  auto *e = new CountingBox();
  e->SetHorizontalAlignment(0);
  e->SetVerticalAlignment(0);
  e->SetCanvasLeft(x);
  e->SetCanvasTop(y);
  e->SetWidth(w);
  e->SetHeight(h);
  e->SetBkColor(colour);
  parent->InsertChild(static_cast<int>(parent->GetChildCount()), e);
  e->Release();
  return e;
}

// What an opaque background later in the drawing order hides in the whole dirty rectangle is
// not drawn: the elements before it (an ancestor's background, an earlier sibling's subtree) are
// left out, the cover and all after it drawn. A background that is not opaque, an element below
// full opacity, one that does not hold the whole dirty area or one under a render transform hides
// nothing. The picture is the same either way.
TEST_F(RenderTest, AnOpaqueBackgroundOverTheDirtyAreaLeavesOutWhatItHides) {
  struct Case {
    const char *name;
    uint32_t colour;
    int opacity;
    double cover_w;  // the cover's width; the change lies inside its first 12 pixels
    bool transformed;
    bool hides;
  } cases[] = {
      {"opaque", 0xFF0000FFu, 255, 24, false, true},
      {"translucent background", 0x800000FFu, 255, 24, false, false},
      {"below full opacity", 0xFF0000FFu, 200, 24, false, false},
      {"narrower than the dirty area", 0xFF0000FFu, 255, 6, false, false},
      {"under a render transform", 0xFF0000FFu, 255, 24, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(48, 24);
    CountingBox *back = AddCounting(rig.root, 0, 0, 48, 24, 0xFFFF0000u);
    CountingBox *earlier = AddCounting(rig.root, 20, 2, 24, 16, 0xFF00FF00u);
    CountingBox *cover = AddCounting(rig.root, 4, 4, c.cover_w, 12, c.colour);
    cover->SetOpacity(static_cast<uint8_t>(c.opacity));
    if (c.transformed) {
      auto *t = new QuiTranslateTransform();
      cover->RetainSetRenderTransform(t);
      t->Release();
    }
    // Translucent, so that it hides nothing itself.
    CountingBox *changing = AddCounting(cover, 2, 2, 8, 8, 0x80FFFF00u);
    CountingBox *after = AddCounting(rig.root, 8, 8, 20, 4, 0xFF00FFFFu);
    rig.Draw();
    for (CountingBox *e : {back, earlier, cover, changing, after}) EXPECT_EQ(e->drawn, 1);
    changing->SetBkColor(0x80FFFFFFu);
    quindle_test::Settle(rig.app);
    const RECT d = rig.window->GetDirtyRect();
    EXPECT_EQ(d.left, 6);
    EXPECT_EQ(d.right, 14);
    auto rows = rig.Draw();
    EXPECT_EQ(back->drawn, c.hides ? 1 : 2);
    EXPECT_EQ(earlier->drawn, c.hides ? 1 : 2);
    EXPECT_EQ(cover->drawn, 2);
    EXPECT_EQ(changing->drawn, 2);
    EXPECT_EQ(after->drawn, 2);
    if (c.opacity == 255 && (c.colour >> 24) == 255) {
      // Inside the dirty area the half white box over the cover's blue, source over:
      // 128 + 0 * 127 / 255 red and green, 128 + 255 * 127 / 255 blue; the last box on top; outside
      // it nothing is drawn.
      const Px p = At(rows, 48, 7, 7);
      EXPECT_NEAR(p.r, 128, 1);
      EXPECT_NEAR(p.g, 128, 1);
      EXPECT_NEAR(p.b, 255, 1);
      EXPECT_EQ(p.a, 255);
      EXPECT_EQ(At(rows, 48, 9, 9), (Px{0, 255, 255, 255}));
      EXPECT_EQ(At(rows, 48, 30, 20), (Px{0, 0, 0, 0}));
    }
  }
}

}  // namespace
