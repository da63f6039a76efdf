// The layer stack through its C interface: blend tables, compositing, strokes, undo and redo,
// layers of other sizes, export, and every allocation failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bp_brush.h"
#include "bp_internal.h"
#include "bp_test_mmem.h"
#include "bp_test_util.h"
#include "brush_paint.h"

namespace {

using bp_test::At;
using bp_test::Pixels;

// --- blend tables and compositing, against the formulas ---

int Mul(int a, int b) { return b == 0 ? 0 : (a * b + 127) / 255; }
// The complement is taken before the one rounded division, so at a = 128, b = 100 it gives (100 *
// 127 + 127) / 255 = 50.
int MulInv(int a, int b) { return b == 0 ? 0 : (b * (255 - a) + 127) / 255; }
// Union of two coverages, which stays within 255: 200 and 200 give 200 + 200 - 157 = 243, and 255
// with anything gives 255.
int Screen(int a, int b) { return b == 0 ? a : a + b - Mul(a, b); }
// A weight in 1/256, where 256 means one, so equal arguments give 256 and not 255. A zero divisor
// answers 0, which MixOf takes as "keep the old colour".
int Div(int a, int b) { return b == 0 ? 0 : (a * 256) / b; }
// At w = 256 the result is exactly q, at w = 0 exactly p. The shift rounds a negative difference
// down: p = 100, q = 99, w = 128 gives -128 >> 8 = -1, so 99.
int MixOf(int p, int q, int w) { return p + (((q - p) * w) >> 8); }

TEST(BlendTables, AreTheFormulasAndKeepTheirIdentities) {
  // Nothing is painted on this stack. It is made before the first table read and destroyed after
  // the last, while the Composite test takes the tables directly with BlendTablesAcquire.
  BPHandle h = BP_CreateStack(8, 8, 1, 1);
  ASSERT_NE(h, nullptr);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(bp::BlendMul(a, b), Mul(a, b)) << a << "," << b;
      ASSERT_EQ(bp::BlendMulInv(a, b), MulInv(a, b)) << a << "," << b;
      ASSERT_EQ(bp::BlendScreen(a, b), Screen(a, b)) << a << "," << b;
      ASSERT_EQ(bp::BlendDiv(a, b), Div(a, b)) << a << "," << b;
    }
  }
  // The loop above ties the tables to the formulas; this one pins the edge values that later
  // expectations lean on, such as a first dab on an empty mask leaving its own alpha, Screen(0, v)
  // = v.
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(bp::BlendScreen(0, v), v);
    EXPECT_EQ(bp::BlendScreen(v, 0), v);
    EXPECT_EQ(bp::BlendScreen(255, v), 255);
    EXPECT_EQ(bp::BlendMul(255, v), v);
    EXPECT_EQ(bp::BlendDiv(v, 0), 0);
  }
  BP_DestroyStack(h);
}

TEST(BlendTables, OutliveADestroyedSecondStack) {
  BPHandle first = BP_CreateStack(16, 16, 1, 2);
  BPHandle second = BP_CreateStack(16, 16, 1, 2);
  ASSERT_TRUE(first && second);
  // The second stack has to go before the first one paints, otherwise the test would not show that
  // the tables outlast one of two users.
  BP_DestroyStack(second);
  // The first stack's paint uses the tables after the second is gone (ASan would report it).
  ASSERT_EQ(BP_SetLayer(first, 0, BP_LAYER_DIRTY, 16, 16), 1);
  const int32_t paint = BP_AddBrush(first, BP_TOOL_PAINT);
  // Half opacity keeps the dab from being a plain copy of the colour, so the rendering has to
  // blend.
  BP_SetBrushProperty(first, paint, 0, BP_PROP_OPACITY, 50);
  ASSERT_EQ(BP_BeginStroke(first, 8, 8, 0, paint, 0, 0), 1);
  BP_EndStroke(first, 8, 8, 0, 1, 0);
  BPRect r;
  EXPECT_EQ(BP_RenderStroke(first, paint, 0, &r), 1);
  // A direct read as well, after both the destroy and the paint.
  EXPECT_EQ(bp::BlendScreen(0, 77), 77);
  BP_DestroyStack(first);
}

// One pixel through the compositing table of the source alpha, opacity and destination alpha.
void SlowCompositePixel(uint8_t *d, uint8_t *da, const uint8_t *s, const uint8_t *sa, int o) {
  // Without a source alpha at full opacity the pixel is a plain copy, and a destination alpha
  // becomes full whatever it held.
  if (!sa && o == 255) {
    std::memcpy(d, s, 3);
    if (da) *da = 255;
    return;
  }
  // The pixel's coverage comes from one of three cases: the source alpha alone at opacity 255, the
  // opacity alone without a source alpha, or the product of both. Opacity 128 with alpha 100 gives
  // (12800 + 127) / 255 = 50.
  int a = sa ? *sa : o;
  if (sa && o < 255) a = Mul(o, *sa);
  // An opaque destination takes a two-term blend. With a = 128, old 100 and source 200 it is 50 +
  // 100 = 150; the two rounded terms cannot pass 255, since two white inputs sum to exactly 255.
  if (!da) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(MulInv(a, d[c]) + Mul(a, s[c]));
    return;
  }
  // The colour moves by the source's share of the combined alpha. With both alphas 128, na = 256 -
  // 64 = 192 and the weight is 128 * 256 / 192 = 170 of 256. Over an empty destination na equals
  // a, the weight is 256 and the source colour replaces the old one.
  const int na = Screen(*da, a);
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(MixOf(d[c], s[c], Div(a, na)));
  *da = static_cast<uint8_t>(na);
}

TEST(Composite, EveryRowOfTheTableMatchesItsFormula) {
  // The tables are held by hand because no stack exists in this test; the release at the end
  // balances this call.
  ASSERT_TRUE(bp::BlendTablesAcquire());
  // A fixed seed gives the same pixels in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int with_src_alpha = 0; with_src_alpha < 2; ++with_src_alpha) {
    for (int with_dst_alpha = 0; with_dst_alpha < 2; ++with_dst_alpha) {
      // 255 selects the copy or the source alpha alone, 254 is the nearest value that has to
      // multiply, and 1 is the smallest opacity that still composites.
      for (int o : {255, 254, 128, 1}) {
        SCOPED_TRACE(testing::Message() << "src alpha " << with_src_alpha << " dst alpha "
                                        << with_dst_alpha << " opacity " << o);
        // Source and destination differ in width and height, so a mix-up of their pitches or
        // offsets would show in the comparison.
        BPOffscreen *src = bp::ImageCreate(17, 5, 24), *dst = bp::ImageCreate(20, 9, 24);
        BPOffscreen *sa = bp::ImageCreate(17, 5, 8), *da = bp::ImageCreate(20, 9, 8);
        for (BPOffscreen *img : {src, dst, sa, da}) {
          // The loop runs over the whole pitch and so fills the row padding too; Pixels leaves the
          // padding out of the comparisons.
          for (int i = 0; i < img->lPitch[0] * img->lHeight; ++i) {
            img->ppu8Plane[0][i] = static_cast<uint8_t>(rng());
          }
        }
        // Full and empty alphas among the random ones.
        sa->ppu8Plane[0][0] = 0;
        sa->ppu8Plane[0][1] = 255;
        da->ppu8Plane[0][da->lPitch[0] + 3] = 0;
        // The expected images are cloned after the random fill and before the call under test.
        // Pixels outside the target area keep their old values in them, so comparing whole images
        // also catches writes outside the rectangle.
        BPOffscreen *want = bp::ImageClone(dst), *want_a = bp::ImageClone(da);
        // The rectangle is in source coordinates with exclusive right and bottom edges: 13 columns
        // by 4 rows. Placed at (3, 4) it covers columns 3 to 15 and rows 4 to 7 of the
        // destination.
        const BPRect r{2, 1, 15, 5};
        for (int y = r.top; y < r.bottom; ++y) {
          for (int x = r.left; x < r.right; ++x) {
            const int tx = x - r.left + 3, ty = y - r.top + 4;
            SlowCompositePixel(bp::Row(want, ty) + tx * 3,
                               with_dst_alpha ? bp::Row(want_a, ty) + tx : nullptr,
                               bp::Row(src, y) + x * 3, with_src_alpha ? bp::Row(sa, y) + x : nullptr,
                               o);
          }
        }
        bp::Composite(dst, with_dst_alpha ? da : nullptr, 3, 4, src, with_src_alpha ? sa : nullptr, r, o);
        EXPECT_EQ(Pixels(dst), Pixels(want));
        // Compared even when the alpha was not passed in: want_a is then unchanged, so da must be
        // unchanged too.
        EXPECT_EQ(Pixels(da), Pixels(want_a));
        for (BPOffscreen *img : {src, dst, sa, da, want, want_a}) bp::ImageFree(img);
      }
    }
  }
  // Opacity 0, an 8-bit destination or source do nothing; above 255 counts as 255.
  BPOffscreen *src = bp::ImageCreate(4, 4, 24), *dst = bp::ImageCreate(4, 4, 24);
  // The grey image serves in turn as a wrong destination, a wrong source and a real source alpha.
  // The expected zeros rest on new images starting out black.
  BPOffscreen *grey = bp::ImageCreate(4, 4, 8);
  std::memset(src->ppu8Plane[0], 200, src->lPitch[0] * 4);
  bp::Composite(dst, nullptr, 0, 0, src, nullptr, {0, 0, 4, 4}, 0);
  EXPECT_EQ(At(dst, 0, 0), 0);
  bp::Composite(grey, nullptr, 0, 0, src, nullptr, {0, 0, 4, 4}, 255);
  EXPECT_EQ(At(grey, 0, 0), 0);
  bp::Composite(dst, nullptr, 0, 0, grey, nullptr, {0, 0, 4, 4}, 255);
  EXPECT_EQ(At(dst, 0, 0), 0);
  bp::Composite(dst, nullptr, 0, 0, src, grey, {0, 0, 2, 2}, 300);
  EXPECT_EQ(At(dst, 0, 0), 0);  // alpha 0 at opacity 255
  std::memset(grey->ppu8Plane[0], 100, grey->lPitch[0] * 4);
  // Over black the old colour adds nothing, so the result is (100 * 200 + 127) / 255 = 78. An
  // opacity of 300 taken as it stands would give alpha 118 and colour 93, which is how the cut to
  // 255 shows.
  bp::Composite(dst, nullptr, 0, 0, src, grey, {0, 0, 2, 2}, 300);
  EXPECT_EQ(At(dst, 0, 0), Mul(100, 200));
  bp::ImageFree(src);
  bp::ImageFree(dst);
  bp::ImageFree(grey);
  bp::BlendTablesRelease();
}

TEST(Rectangles, IntersectUnionAndOffset) {
  // The second row's rectangles share only an edge, and since right is exclusive that is no
  // overlap. The last row has an empty rectangle of no width, which meets nothing but still
  // stretches the union to its bottom of 9. Where meets is false, inter is not compared.
  struct {
    BPRect a, b, inter;
    bool meets;
    BPRect uni;
  } rows[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true, {0, 0, 20, 20}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {}, false, {0, 0, 20, 10}},
      {{-5, -5, 3, 4}, {-1, -8, 2, 0}, {-1, -5, 2, 0}, true, {-5, -8, 3, 4}},
      {{2, 2, 2, 9}, {0, 0, 5, 5}, {}, false, {0, 0, 5, 9}},
  };
  for (const auto &r : rows) {
    // The sevens are a marker that no row has as its result, so an untouched output can be told
    // from a written one.
    BPRect out{7, 7, 7, 7};
    EXPECT_EQ(bp::RectIntersect(&out, r.a, r.b), r.meets);
    if (r.meets) {
      EXPECT_EQ(std::vector<int>({out.left, out.top, out.right, out.bottom}),
                std::vector<int>({r.inter.left, r.inter.top, r.inter.right, r.inter.bottom}));
    } else {
      EXPECT_EQ(out.left, 7);  // left alone
    }
    // The union answers true even for rectangles that do not meet, and overwrites the marker.
    EXPECT_TRUE(bp::RectUnion(&out, r.a, r.b));
    EXPECT_EQ(std::vector<int>({out.left, out.top, out.right, out.bottom}),
              std::vector<int>({r.uni.left, r.uni.top, r.uni.right, r.uni.bottom}));
  }
  BPRect r{1, 2, 3, 4};
  bp::RectOffset(&r, 10, -20);
  EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}), std::vector<int>({11, -18, 13, -16}));
}

// --- strokes, undo and redo ---

struct MaskStack {
  BPHandle h;
  // Slots count from 1; BP_AddBrush answers 0 when it adds no brush, so 0 here means no brush.
  int32_t mask_slot = 0;
  int32_t erase_slot = 0;
  // The depth is the number of undo steps kept, and 0 switches undo off. Mask and erase brush get
  // different sizes, so an erase stroke cannot simply retrace a mask stroke.
  explicit MaskStack(int depth, int w = 300, int hgt = 200) : h(BP_CreateStack(w, hgt, 1, depth)) {
    BP_SetLayer(h, 0, BP_LAYER_DIRTY, w, hgt);
    mask_slot = BP_AddBrush(h, BP_TOOL_MASK);
    erase_slot = BP_AddBrush(h, BP_TOOL_ERASE);
    BP_SetBrushProperty(h, mask_slot, 0, BP_PROP_SIZE, 21);
    BP_SetBrushProperty(h, erase_slot, 0, BP_PROP_SIZE, 13);
  }
  ~MaskStack() { BP_DestroyStack(h); }
  // Returns a copy, so a saved state stays as it was while later strokes change the layer.
  std::vector<uint8_t> mask() const { return Pixels(BP_GetLayerMask(h, 0)); }
  // A stroke through the points, rendered after each call as the caller does.
  int32_t Stroke(int32_t slot, std::vector<std::pair<int, int>> pts, BPRect *all = nullptr) {
    // The first rectangle replaces the empty u instead of being joined to it. RectUnion counts an
    // empty rectangle's corners, so a union with {0, 0, 0, 0} would stretch the result to the
    // origin.
    BPRect r, u{0, 0, 0, 0};
    int32_t any = 0;
    const auto render = [&] {
      if (BP_RenderStroke(h, slot, 0, &r)) {
        bp::RectUnion(&u, any ? u : r, r);
        any = 1;
      }
    };
    // The answer is -1 for a refused stroke, 0 when no render changed a pixel and 1 when at least
    // one did. The list needs at least one point, as the first and last are read without a check.
    if (!BP_BeginStroke(h, pts[0].first, pts[0].second, 0, slot, 0, 0)) return -1;
    render();
    for (size_t i = 1; i < pts.size(); ++i) {
      BP_MoveStroke(h, pts[i].first, pts[i].second, 0, static_cast<int>(i), 0);
      render();
    }
    // The stroke ends on its last point again, at a time later than the moves of these short
    // lists. Ending can still place dabs, hence the render after it.
    BP_EndStroke(h, pts.back().first, pts.back().second, 0, 99, 0);
    render();
    if (all) *all = u;
    return any;
  }
};

TEST(Strokes, UndoAndRedoGiveBackEachStateByteForByte) {
  MaskStack s(30);
  // Index i holds the mask after i strokes, so state 0 is the empty layer and undoing stroke i
  // must give state i - 1.
  std::vector<std::vector<uint8_t>> states{s.mask()};
  EXPECT_EQ(s.Stroke(s.mask_slot, {{20, 20}, {120, 60}, {200, 190}}), 1);
  states.push_back(s.mask());
  EXPECT_EQ(s.Stroke(s.mask_slot, {{280, 10}, {150, 100}}), 1);
  states.push_back(s.mask());
  EXPECT_EQ(s.Stroke(s.erase_slot, {{100, 50}, {160, 110}, {40, 100}}), 1);
  states.push_back(s.mask());
  // Guards the test itself: if the strokes left the mask unchanged, the comparisons below would
  // pass without proving anything.
  ASSERT_NE(states[1], states[0]);
  ASSERT_NE(states[3], states[2]);
  // Going down and up three times shows that a step survives being undone and redone, not just its
  // first use.
  for (int round = 0; round < 3; ++round) {
    for (int i = 3; i > 0; --i) {
      BPRect r;
      ASSERT_EQ(BP_Undo(s.h, &r, 0), 1);
      EXPECT_FALSE(bp::RectEmpty(r));
      ASSERT_EQ(s.mask(), states[i - 1]) << "undo to " << i - 1 << " round " << round;
    }
    EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
    // With the steps used up, undo answers 0; the rectangle may be null, and here there is nothing
    // to report in it.
    EXPECT_EQ(BP_Undo(s.h, nullptr, 0), 0);
    for (int i = 1; i <= 3; ++i) {
      BPRect r;
      ASSERT_EQ(BP_Redo(s.h, &r, 0), 1);
      ASSERT_EQ(s.mask(), states[i]) << "redo to " << i << " round " << round;
    }
    EXPECT_EQ(BP_CanRedo(s.h, 0), 0);
  }
}

TEST(Strokes, TheUndoRectangleCoversTheStrokesTiles) {
  MaskStack s(5);
  // Stroke joins the rectangles its renders report, which gives the drawn area to compare with the
  // area undo restores.
  BPRect drawn{0, 0, 0, 0};
  ASSERT_EQ(s.Stroke(s.mask_slot, {{70, 70}}, &drawn), 1);
  BPRect r;
  ASSERT_EQ(BP_Undo(s.h, &r, 0), 1);
  // Whole 32-pixel tiles around the dab, clipped to the layer.
  EXPECT_EQ(r.left, drawn.left / 32 * 32);
  EXPECT_EQ(r.top, drawn.top / 32 * 32);
  // The exclusive edges round up to a tile border: 83 gives (83 + 31) / 32 * 32 = 96, while 64 is
  // already a border and stays 64.
  EXPECT_EQ(r.right, (drawn.right + 31) / 32 * 32);
  EXPECT_EQ(r.bottom, (drawn.bottom + 31) / 32 * 32);
}

TEST(Strokes, DepthThirtyAfterThirtyOneStrokes) {
  MaskStack s(30);
  // Vertical lines nine pixels apart, from x = 5 to x = 275, one more than the stack can hold.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(s.Stroke(s.mask_slot, {{5 + 9 * i, 20}, {5 + 9 * i, 180}}), 1);
  int undone = 0;
  // Counts by asking first, so the number of steps is measured and not assumed.
  while (BP_CanUndo(s.h, 0)) {
    BP_Undo(s.h, nullptr, 0);
    ++undone;
  }
  EXPECT_EQ(undone, 30);
  EXPECT_EQ(BP_IsModified(s.h, 0), 1);  // the oldest stroke left the stack
  // The first stroke's pixels stay; a new stroke drops the redo steps.
  EXPECT_EQ(At(BP_GetLayerMask(s.h, 0), 5, 100), 255);
  // Column 40 lay under the strokes at x = 32 and x = 41, which are undone. The stroke at x = 5
  // with size 21 does not reach it.
  EXPECT_EQ(At(BP_GetLayerMask(s.h, 0), 40, 100), 0);
  // The redo steps must exist before the new stroke, or their absence afterwards would say
  // nothing.
  ASSERT_EQ(BP_CanRedo(s.h, 0), 1);
  s.Stroke(s.mask_slot, {{250, 100}});
  EXPECT_EQ(BP_CanRedo(s.h, 0), 0);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 1);
}

TEST(Strokes, AStrokeThatChangesNothingIsStillOneStep) {
  MaskStack s(30);
  // Entirely outside the layer.
  EXPECT_EQ(s.Stroke(s.mask_slot, {{-100, -100}, {-60, -100}}), 0);
  // The step comes from beginning the stroke, not from changed pixels, so an off-layer stroke also
  // counts as a modification.
  EXPECT_EQ(BP_CanUndo(s.h, 0), 1);
  EXPECT_EQ(BP_IsModified(s.h, 0), 1);
  BPRect r{1, 2, 3, 4};
  // The return value tells whether pixels came back, not whether a step was taken: the step is
  // gone afterwards although the call answers 0. A caller that loops has to ask BP_CanUndo.
  EXPECT_EQ(BP_Undo(s.h, &r, 0), 0);  // nothing restored
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
  EXPECT_EQ(BP_IsModified(s.h, 0), 0);
}

TEST(Strokes, ClearLayerEmptiesTheMaskAndTheSteps) {
  MaskStack s(30);
  s.Stroke(s.mask_slot, {{50, 50}, {90, 90}});
  s.Stroke(s.mask_slot, {{150, 50}});
  // One stroke stays undoable and the other becomes redoable, so the clear has steps of both kinds
  // to drop.
  BP_Undo(s.h, nullptr, 0);
  ASSERT_EQ(BP_ClearLayer(s.h, 0), 1);
  const std::vector<uint8_t> m = s.mask();
  EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
  EXPECT_EQ(BP_CanRedo(s.h, 0), 0);
  EXPECT_EQ(BP_IsModified(s.h, 0), 0);
  // Painting goes on after the clear.
  EXPECT_EQ(s.Stroke(s.mask_slot, {{10, 10}}), 1);
  // The history also works again, with the new stroke as its first step.
  EXPECT_EQ(BP_Undo(s.h, nullptr, 0), 1);
}

TEST(Strokes, WithoutUndoTheModifiedFlagTells) {
  MaskStack s(0);
  EXPECT_EQ(BP_IsModified(s.h, 0), 0);
  s.Stroke(s.mask_slot, {{50, 50}});
  // With no steps to count, the layer itself has to remember that it was painted on.
  EXPECT_EQ(BP_IsModified(s.h, 0), 1);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
  EXPECT_EQ(BP_Undo(s.h, nullptr, 0), 0);
}

TEST(Strokes, AHalfWidthLayerGetsEveryPointAtHalfItsCoordinates) {
  // Both layers take the same input points in the stack's 400 x 300 space; layer 1 has half the
  // width and half the height.
  BPHandle h = BP_CreateStack(400, 300, 2, 5);
  ASSERT_EQ(BP_SetLayer(h, 0, BP_LAYER_DIRTY, 400, 300), 1);
  ASSERT_EQ(BP_SetLayer(h, 1, BP_LAYER_MASK, 200, 150), 1);
  const int32_t slot = BP_AddBrush(h, BP_TOOL_MASK);
  // Brush properties are set per layer, so the size and hardness have to be given twice for one
  // slot.
  for (int l = 0; l < 2; ++l) {
    BP_SetBrushProperty(h, slot, l, BP_PROP_SIZE, 1);
    BP_SetBrushProperty(h, slot, l, BP_PROP_HARDNESS, 100);
  }
  ASSERT_EQ(BP_BeginStroke(h, 301, 121, 0, slot, 0, 0), 1);
  BP_EndStroke(h, 301, 121, 0, 1, 0);
  BPRect r0, r1;
  // One stroke is rendered once per layer, and each call reports a rectangle in that layer's own
  // pixels.
  ASSERT_EQ(BP_RenderStroke(h, slot, 0, &r0), 1);
  ASSERT_EQ(BP_RenderStroke(h, slot, 1, &r1), 1);
  // Size 1 at hardness 100: a 4 x 4 dab, its half width 2.
  EXPECT_EQ(r0.left, 301 - 2);
  EXPECT_EQ(r0.top, 121 - 2);
  // Integer division drops the half: 301 * 200 / 400 = 150, so the left edge is 148, and 121
  // becomes 60 with its top at 58.
  EXPECT_EQ(r1.left, 301 * 200 / 400 - 2);
  EXPECT_EQ(r1.top, 121 * 200 / 400 - 2);  // the width's factor for both axes
  BP_DestroyStack(h);
}

TEST(Strokes, PaintBelowFullFlowNeverExceedsTheFlow) {
  BPHandle h = BP_CreateStack(64, 64, 1, 3);
  BP_SetLayer(h, 0, BP_LAYER_DIRTY, 64, 64);
  const int32_t paint = BP_AddBrush(h, BP_TOOL_PAINT);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_FLOW, 40);  // 102 of 255
  BP_SetBrushProperty(h, paint, 0, BP_PROP_COLOR, 0x0000FF);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_SIZE, 20);
  // Mode 0 makes CTrack::Process emit a dab at each accepted point without looking at the spacing,
  // which piles the dabs on one spot.
  BP_SetBrushProperty(h, paint, 0, 26, 0);  // a dab at every point
  ASSERT_EQ(BP_BeginStroke(h, 32, 32, 0, paint, 0, 0), 1);
  // The x position alternates between 33 and 32 because CTrack::Add drops a point that equals the
  // last one in place and pressure.
  for (int i = 1; i < 12; ++i) BP_MoveStroke(h, 32 + (i & 1), 32, 0, i, 0);
  BP_EndStroke(h, 32, 32, 0, 20, 0);
  BPRect r;
  ASSERT_EQ(BP_RenderStroke(h, paint, 0, &r), 1);
  const BPOffscreen *m = BP_GetLayerMask(h, 0), *c = BP_GetLayerColorImage(h, 0);
  const int flow = (40 * 255 + 50) / 100;
  // Alpha: BlendScreen(0, BlendMul(flow, 255)) = flow; colour mix(0, 255, BlendDiv(flow, flow)).
  EXPECT_EQ(At(m, 32, 32), flow);
  EXPECT_EQ(bp::Row(c, 32)[32 * 3], 255);
  EXPECT_EQ(bp::Row(c, 32)[32 * 3 + 1], 0);
  // Dabs screened onto each other would exceed the flow at once: 102 over 102 gives 204 - 41 =
  // 163. The bound holds only if the overlapping dabs of a stroke do not add up.
  for (int x = 0; x < 64; ++x) EXPECT_LE(At(m, x, 32), flow) << x;
  // The whole stroke is one undo step back to black.
  ASSERT_EQ(BP_Undo(h, nullptr, 0), 1);
  EXPECT_EQ(At(m, 32, 32), 0);
  EXPECT_EQ(bp::Row(c, 32)[32 * 3], 0);
  BP_DestroyStack(h);
}

TEST(Strokes, OnePaintDabBelowFullFlowIsTheFlowTimesTheDab) {
  BPHandle h = BP_CreateStack(48, 40, 1, 3);
  BP_SetLayer(h, 0, BP_LAYER_DIRTY, 48, 40);
  const int32_t paint = BP_AddBrush(h, BP_TOOL_PAINT);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_FLOW, 60);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_COLOR, 0x3080F0);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_SIZE, 17);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_HARDNESS, 50);
  // Begin and end share one point. In line and spline mode that leaves no distance to cover, so
  // just the starting dab is drawn.
  ASSERT_EQ(BP_BeginStroke(h, 21, 19, 0, paint, 0, 0), 1);
  BP_EndStroke(h, 21, 19, 0, 1, 0);
  ASSERT_EQ(BP_RenderStroke(h, paint, 0, nullptr), 1);
  // A reference dab made with the brush's own size and hardness; the test owns it and frees it
  // below.
  BPOffscreen *dab = bp::MakeRoundDab(17, 50);
  // Flow 60 becomes (60 * 255 + 50) / 100 = 153. The dab's top left corner lies half its width
  // before the stroke point on both axes.
  const int flow = (60 * 255 + 50) / 100, half = dab->lWidth / 2;
  const BPOffscreen *m = BP_GetLayerMask(h, 0), *c = BP_GetLayerColorImage(h, 0);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 48; ++x) {
      const int dx = x - (21 - half), dy = y - (19 - half);
      // Pixels the dab does not cover count as 0, so the loop also checks that the rest of the
      // layer stays untouched.
      const int v = dx >= 0 && dy >= 0 && dx < dab->lWidth && dy < dab->lHeight ? At(dab, dx, dy) : 0;
      // A full dab value gives alpha 153, and a value of 128 gives (153 * 128 + 127) / 255 = 77.
      const int a = Screen(0, Mul(flow, v));
      ASSERT_EQ(At(m, x, y), a) << x << "," << y;
      const uint8_t *px = bp::Row(c, y) + x * 3;
      // Over black through an empty mask the weight is BlendDiv(a, a) = 256: the colour itself.
      ASSERT_EQ(px[0], a ? 0xF0 : 0) << x << "," << y;
      ASSERT_EQ(px[1], a ? 0x80 : 0) << x << "," << y;
      ASSERT_EQ(px[2], a ? 0x30 : 0) << x << "," << y;
    }
  }
  bp::ImageFree(dab);
  BP_DestroyStack(h);
}

TEST(Strokes, PaintAtFullFlowBlendsThroughTheMask) {
  BPHandle h = BP_CreateStack(32, 32, 1, 3);
  BP_SetLayer(h, 0, BP_LAYER_DIRTY, 32, 32);
  const int32_t paint = BP_AddBrush(h, BP_TOOL_PAINT);
  BP_SetBrushProperty(h, paint, 0, BP_PROP_OPACITY, 50);  // 512
  BP_SetBrushProperty(h, paint, 0, BP_PROP_COLOR, 0x00C864);  // R 0x64, G 0xC8
  BP_SetBrushProperty(h, paint, 0, BP_PROP_SIZE, 10);
  // One dab centred on (16, 16), where the pixel checked below has the dab's full value.
  ASSERT_EQ(BP_BeginStroke(h, 16, 16, 0, paint, 0, 0), 1);
  BP_EndStroke(h, 16, 16, 0, 1, 0);
  ASSERT_EQ(BP_RenderStroke(h, paint, 0, nullptr), 1);
  // Centre: dab 255, t = BlendMul(128, 255) = 128, a' = 128, w = 256: the colour itself.
  const uint8_t *px = bp::Row(BP_GetLayerColorImage(h, 0), 16) + 16 * 3;
  // The colour's low byte goes to the first channel of the pixel, its third byte to the last.
  EXPECT_EQ(px[0], 0x64);
  EXPECT_EQ(px[1], 0xC8);
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(At(BP_GetLayerMask(h, 0), 16, 16), 128);
  BP_DestroyStack(h);
}

TEST(Layers, ExportWritesColourWithMaskOrComposedWithFullAlpha) {
  BPHandle h = BP_CreateStack(8, 4, 2, 1);
  BP_SetLayer(h, 0, BP_LAYER_DIRTY, 8, 4);
  BP_SetLayer(h, 1, BP_LAYER_BACKGROUND, 8, 4);
  std::vector<uint8_t> src(8 * 4 * 4);
  // The 128 bytes all differ, so a swapped channel or a wrong row offset cannot pass unnoticed.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  // The last two arguments are the bits per pixel and the bytes per row: 8 pixels of 4 bytes make
  // 32.
  ASSERT_EQ(BP_SetLayerImage(h, 1, src.data(), 32, 32), 1);
  // Setting the source shows it at once.
  const std::vector<uint8_t> shown = Pixels(BP_GetLayerDisplayImage(h, 1));
  for (int p = 0; p < 32; ++p) {
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(shown[p * 3 + ch], src[p * 4 + ch]) << p;
  }
  ASSERT_EQ(BP_ComposeLayer(h, nullptr, 1), 1);
  // The sevens mark bytes that the export has not written; alpha 7 would fail the check for 255.
  std::vector<uint8_t> out(8 * 4 * 4, 7);
  ASSERT_EQ(BP_ExportLayer(h, 1, nullptr, out.data(), 32, 32), 1);
  for (int p = 0; p < 32; ++p) {
    // The fourth source byte is dropped and the mask is empty: the source shows, alpha 255.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out[p * 4 + ch], src[p * 4 + ch]) << p;
    EXPECT_EQ(out[p * 4 + 3], 255);
  }
  std::vector<uint8_t> out24(8 * 4 * 3, 7);
  // At 24 bits a row is 8 * 3 = 24 bytes and there is no alpha to fill.
  ASSERT_EQ(BP_ExportLayer(h, 1, nullptr, out24.data(), 24, 24), 1);
  for (int p = 0; p < 32; ++p) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out24[p * 3 + ch], src[p * 4 + ch]) << p;
  }
  // A dirty layer's rectangle into a buffer of just that rectangle, the mask as alpha.
  const int32_t slot = BP_AddBrush(h, BP_TOOL_MASK);
  BP_SetBrushProperty(h, slot, 0, BP_PROP_SIZE, 1);
  BP_BeginStroke(h, 5, 2, 0, slot, 0, 0);
  BP_EndStroke(h, 5, 2, 0, 1, 0);
  BP_RenderStroke(h, slot, 0, nullptr);
  // Columns 4 to 6 and rows 1 to 2, so the buffer holds 3 x 2 pixels with 12 bytes per row.
  const BPRect rect{4, 1, 7, 3};
  std::vector<uint8_t> small(3 * 2 * 4, 9);
  ASSERT_EQ(BP_ExportLayerRect(h, 0, nullptr, small.data(), &rect, 32, 12), 1);
  // Layer pixel (5, 2) sits at column 1, row 1 of the buffer. That is pixel 1 * 3 + 1 = 4, and its
  // alpha is byte 19.
  EXPECT_EQ(small[(1 * 3 + 1) * 4 + 3], At(BP_GetLayerMask(h, 0), 5, 2));
  EXPECT_GT(small[(1 * 3 + 1) * 4 + 3], 0);
  EXPECT_EQ(small[0], 0);  // black colour
  // Only a part of the buffer's rectangle: written at its place in the buffer.
  std::fill(small.begin(), small.end(), 9);
  // A single pixel inside the buffer's rectangle: bytes 16 to 19 may change and the other twenty
  // must keep their 9.
  const BPRect part{5, 2, 6, 3};
  ASSERT_EQ(BP_ExportLayerRect(h, 0, &part, small.data(), &rect, 32, 12), 1);
  for (size_t i = 0; i < small.size(); ++i) {
    if (i / 4 == 1 * 3 + 1) {
      EXPECT_EQ(small[i], i % 4 == 3 ? At(BP_GetLayerMask(h, 0), 5, 2) : 0) << i;
    } else {
      EXPECT_EQ(small[i], 9) << i;
    }
  }
  // A mask layer exports nothing and has no colour.
  BP_SetLayer(h, 1, BP_LAYER_MASK, 8, 4);
  EXPECT_EQ(BP_GetLayerColorImage(h, 1), nullptr);
  EXPECT_EQ(BP_GetLayerDisplayImage(h, 1), nullptr);
  EXPECT_NE(BP_GetLayerMask(h, 1), nullptr);
  BP_DestroyStack(h);
}

TEST(Layers, AnEffectIsComposedOverItsSourceThroughTheMask) {
  BPHandle h = BP_CreateStack(4, 1, 1, 2);
  // An effect layer holds two pictures, the source and the effect, and the painted mask decides
  // per pixel which one shows.
  BP_SetLayer(h, 0, BP_LAYER_EFFECT, 4, 1);
  const uint8_t grey[12] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  const uint8_t white[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  ASSERT_EQ(BP_SetLayerImage(h, 0, grey, 24, 12), 1);
  ASSERT_EQ(BP_SetLayerEffect(h, 0, white, 24, 12), 1);
  const int32_t slot = BP_AddBrush(h, BP_TOOL_MASK);
  BP_SetBrushProperty(h, slot, 0, BP_PROP_SIZE, 3);
  BP_SetBrushProperty(h, slot, 0, BP_PROP_HARDNESS, 100);  // a 5 x 5 dab, solid in its middle
  // Centred on column 0, half of the dab falls off the layer, so the mask differs along the four
  // pixels.
  BP_BeginStroke(h, 0, 0, 0, slot, 0, 0);
  BP_EndStroke(h, 0, 0, 0, 1, 0);
  BP_RenderStroke(h, slot, 0, nullptr);
  BP_ComposeLayer(h, nullptr, 0);
  const BPOffscreen *shown = BP_GetLayerDisplayImage(h, 0);
  const uint8_t *m = BP_GetLayerMask(h, 0)->ppu8Plane[0];
  for (int x = 0; x < 4; ++x) {
    const int a = m[x];
    // A full mask gives 0 + 255 and shows the effect; an empty one gives 100 + 0 and shows the
    // source.
    EXPECT_EQ(shown->ppu8Plane[0][x * 3], MulInv(a, 100) + Mul(a, 255)) << x;
  }
  EXPECT_EQ(shown->ppu8Plane[0][0], 255);
  EXPECT_EQ(BP_SetLayerImage(h, 0, grey, 16, 12), 0);  // only 24 and 32 bits
  BP_DestroyStack(h);
}

TEST(Interface, BadHandlesSlotsLayersAndTracksDoNothing) {
  BPRect r;
  // A zero width or a layer count of zero is refused with a null handle, while too many layers are
  // cut down, as below.
  EXPECT_EQ(BP_CreateStack(0, 10, 1, 1), nullptr);
  EXPECT_EQ(BP_CreateStack(10, 10, 0, 1), nullptr);
  BP_DestroyStack(nullptr);
  EXPECT_EQ(BP_AddBrush(nullptr, BP_TOOL_MASK), 0);
  EXPECT_EQ(BP_BeginStroke(nullptr, 1, 1, 0, 1, 0, 0), 0);
  EXPECT_EQ(BP_Undo(nullptr, &r, 0), 0);
  EXPECT_EQ(BP_GetLayerMask(nullptr, 0), nullptr);
  BPHandle h = BP_CreateStack(50, 50, 9, 3);  // cut to four layers
  ASSERT_NE(h, nullptr);
  for (int l = 0; l < 4; ++l) EXPECT_EQ(BP_SetLayer(h, l, BP_LAYER_DIRTY, 50, 50), 1) << l;
  EXPECT_EQ(BP_SetLayer(h, 4, BP_LAYER_DIRTY, 50, 50), 0);
  EXPECT_EQ(BP_AddBrush(h, 0), 0);
  EXPECT_EQ(BP_AddBrush(h, 4), 0);
  // Slots are handed out in order from 1, and the two refused tools above used none up.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(BP_AddBrush(h, BP_TOOL_MASK), i);
  EXPECT_EQ(BP_AddBrush(h, BP_TOOL_MASK), 0);  // a fifth brush
  EXPECT_EQ(BP_BeginStroke(h, 1, 1, 0, 5, 0, 0), 0);
  EXPECT_EQ(BP_BeginStroke(h, 1, 1, 0, 0, 0, 0), 0);
  // Slot 1 is valid here, so it is the track number 16 that gets the stroke refused.
  EXPECT_EQ(BP_BeginStroke(h, 1, 1, 0, 1, 0, 16), 0);
  EXPECT_EQ(BP_MoveStroke(h, 1, 1, 0, 0, 0), 0);  // no stroke in progress
  EXPECT_EQ(BP_CanUndo(h, 0), 0);                 // refused strokes made no step
  EXPECT_EQ(BP_SetBrushProperty(h, 2, 4, 1, 5), 0);
  EXPECT_EQ(BP_RenderStroke(h, 1, -1, &r), 0);
  EXPECT_EQ(BP_GetLayerMask(h, 7), nullptr);
  BP_DestroyStack(h);
}

TEST(Interface, TwoTracksOfOneStrokeAreOneUndoStep) {
  MaskStack s(10);
  const std::vector<uint8_t> before = s.mask();
  ASSERT_EQ(BP_BeginStroke(s.h, 40, 40, 0, s.mask_slot, 0, 0), 1);
  ASSERT_EQ(BP_BeginStroke(s.h, 200, 150, 0, s.mask_slot, 0, 1), 1);
  // A busy track refuses a second begin and keeps its own stroke, which goes on below.
  EXPECT_EQ(BP_BeginStroke(s.h, 20, 20, 0, s.mask_slot, 0, 1), 0);  // track 1 is busy
  BP_MoveStroke(s.h, 80, 40, 0, 1, 0);
  BP_MoveStroke(s.h, 200, 100, 0, 1, 1);
  // The tracks end one after the other; the step stays shared because track 1 is still running
  // when track 0 ends.
  BP_EndStroke(s.h, 80, 40, 0, 2, 0);
  BP_EndStroke(s.h, 200, 100, 0, 2, 1);
  BP_RenderStroke(s.h, s.mask_slot, 0, nullptr);
  ASSERT_NE(s.mask(), before);
  ASSERT_EQ(BP_Undo(s.h, nullptr, 0), 1);
  EXPECT_EQ(s.mask(), before);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
}

TEST(Interface, ReplacingALayerDropsTheStepsThatPointIntoIt) {
  MaskStack s(10);
  s.Stroke(s.mask_slot, {{40, 40}, {90, 40}});
  // The size and kind are the same as before, yet the layer is replaced, so saved tiles of the old
  // one must not be restored into it.
  ASSERT_EQ(BP_SetLayer(s.h, 0, BP_LAYER_DIRTY, 300, 200), 1);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
  EXPECT_EQ(BP_Undo(s.h, nullptr, 0), 0);
  EXPECT_EQ(s.Stroke(s.mask_slot, {{40, 40}}), 1);
  EXPECT_EQ(BP_Undo(s.h, nullptr, 0), 1);
}

// Every allocation of a whole session fails in turn: each run ends in success or a clean
// refusal, and nothing is left allocated.
TEST(Interface, EveryAllocationFailingInTurnEndsCleanly) {
  // Results are summed and not asserted, since the calls must cope with layers and brushes that an
  // earlier failure left unmade. Every path with a handle reaches BP_DestroyStack, or the live
  // count would say nothing about the library.
  const auto session = []() -> int {
    BPHandle h = BP_CreateStack(96, 80, 2, 4);
    if (!h) return 0;
    int steps = 0;
    steps += BP_SetLayer(h, 0, BP_LAYER_DIRTY, 96, 80);
    steps += BP_SetLayer(h, 1, BP_LAYER_BACKGROUND, 48, 40);
    std::vector<uint8_t> src(48 * 40 * 3, 90);
    steps += BP_SetLayerImage(h, 1, src.data(), 24, 48 * 3);
    const int32_t mask = BP_AddBrush(h, BP_TOOL_MASK);
    const int32_t paint = BP_AddBrush(h, BP_TOOL_PAINT);
    if (paint) BP_SetBrushProperty(h, paint, 0, BP_PROP_FLOW, 50);
    for (int32_t slot : {mask, paint}) {
      // Slot 0 means the brush could not be added; a refused begin skips the rest of that stroke.
      if (!slot || !BP_BeginStroke(h, 10, 10, 0, slot, 0, 0)) continue;
      BP_MoveStroke(h, 80, 60, 0, 1, 0);
      BP_EndStroke(h, 85, 70, 0, 2, 0);
      for (int l = 0; l < 2; ++l) steps += BP_RenderStroke(h, slot, l, nullptr);
    }
    steps += BP_Undo(h, nullptr, 0) + BP_Redo(h, nullptr, 0);
    BP_ComposeLayer(h, nullptr, 1);
    BP_DestroyStack(h);
    // The extra one sets a session that got a stack apart from one that got none and returned 0.
    return steps + 1;
  };
  // Zero switches failures off and also restarts the count, so total covers exactly one session.
  bp_test::FailAllocation(0);
  const int full = session();
  const int64_t total = bp_test::AllocationsMade();
  ASSERT_GT(total, 10);
  ASSERT_EQ(bp_test::LiveBlocks(), 0);
  // A run repeats the full session up to its failing allocation, so each n up to total is reached.
  for (int64_t n = 1; n <= total; ++n) {
    bp_test::FailAllocation(n);
    const int got = session();
    // Missing memory may cost steps but must not make more calls succeed than in the full run.
    EXPECT_LE(got, full) << "failing allocation " << n;
    ASSERT_EQ(bp_test::LiveBlocks(), 0) << "failing allocation " << n;
  }
  // The countdown is shared by the whole test program, so it is switched off for the tests that
  // follow.
  bp_test::FailAllocation(0);
}

TEST(Interface, AStrokeWhoseUndoDataCannotBeHadIsRefused) {
  MaskStack s(5);
  const std::vector<uint8_t> before = s.mask();
  // Armed after the fixture is built, so the allocation that fails is the first one inside
  // BP_BeginStroke.
  bp_test::FailAllocation(1);
  EXPECT_EQ(BP_BeginStroke(s.h, 50, 50, 0, s.mask_slot, 0, 0), 0);
  bp_test::FailAllocation(0);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
  // The refusal also left the track idle, so a move finds no stroke to continue.
  EXPECT_EQ(BP_MoveStroke(s.h, 60, 60, 0, 1, 0), 0);
  EXPECT_EQ(s.mask(), before);
  // A dab whose tile cannot be saved is skipped, so undo stays exact: the dab image exists
  // from a first stroke (undone), so the failing allocation is the second stroke's tile.
  ASSERT_EQ(s.Stroke(s.mask_slot, {{250, 150}}), 1);
  ASSERT_EQ(BP_Undo(s.h, nullptr, 0), 1);
  ASSERT_EQ(BP_BeginStroke(s.h, 50, 50, 0, s.mask_slot, 0, 0), 1);
  BP_EndStroke(s.h, 50, 50, 0, 1, 0);
  bp_test::FailAllocation(1);
  EXPECT_EQ(BP_RenderStroke(s.h, s.mask_slot, 0, nullptr), 0);
  // One attempt shows that the failure hit the tile: a dab image still to be made would have asked
  // for memory too.
  EXPECT_EQ(bp_test::AllocationsMade(), 1);
  bp_test::FailAllocation(0);
  EXPECT_EQ(s.mask(), before);
}

TEST(Interface, CallsOnIdleTracksAndWrongLayersAnswerZero) {
  MaskStack s(5);
  EXPECT_EQ(BP_IsModified(s.h, 0), 0);  // a fresh layer with undo
  // Ending a track that has no stroke must not lower the count of running strokes, or a later
  // stroke would join the wrong undo step.
  EXPECT_EQ(BP_EndStroke(s.h, 1, 1, 0, 0, 3), 0);  // never begun
  // The fixture adds two brushes, so slot 3 is empty.
  EXPECT_EQ(BP_InitBrush(s.h, 3, 0), 0);
  EXPECT_EQ(BP_InitBrush(s.h, s.mask_slot, 0), 1);
  EXPECT_EQ(BP_SetLayerEffect(s.h, 0, nullptr, 24, 0), 0);  // a dirty layer takes no effect
  EXPECT_EQ(BP_SetLayerImage(s.h, 0, nullptr, 24, 0), 0);
  EXPECT_EQ(BP_ComposeLayer(s.h, nullptr, 0), 0);
  uint8_t buf[16];
  EXPECT_EQ(BP_ExportLayer(s.h, 1, nullptr, buf, 32, 16), 0);
  const BPRect one{0, 0, 1, 1};
  EXPECT_EQ(BP_ExportLayerRect(s.h, 1, nullptr, buf, &one, 32, 16), 0);
  EXPECT_EQ(BP_ClearLayer(s.h, 2), 0);
  // The stroke count stayed balanced: a new stroke is a new undo step.
  EXPECT_EQ(s.Stroke(s.mask_slot, {{30, 30}}), 1);
  EXPECT_EQ(s.Stroke(s.mask_slot, {{90, 30}}), 1);
  // Two strokes made two steps: one undo restores pixels and leaves the other step in place.
  EXPECT_EQ(BP_Undo(s.h, nullptr, 0), 1);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 1);
}

TEST(Interface, ATrackThatRejoinsARunningStrokeStaysInItsUndoStep) {
  MaskStack s(10);
  const std::vector<uint8_t> before = s.mask();
  ASSERT_EQ(BP_BeginStroke(s.h, 40, 40, 0, s.mask_slot, 0, 0), 1);
  ASSERT_EQ(BP_BeginStroke(s.h, 200, 150, 0, s.mask_slot, 0, 1), 1);
  BP_EndStroke(s.h, 40, 40, 0, 1, 0);
  BP_RenderStroke(s.h, s.mask_slot, 0, nullptr);
  // Track 0 begins again before track 1 has ended, so the step opened by the first begin stays
  // open and takes in this part as well.
  ASSERT_EQ(BP_BeginStroke(s.h, 120, 60, 0, s.mask_slot, 2, 0), 1);  // track 1 still runs
  BP_EndStroke(s.h, 150, 60, 0, 3, 0);
  BP_EndStroke(s.h, 200, 150, 0, 3, 1);
  BP_RenderStroke(s.h, s.mask_slot, 0, nullptr);
  // Column 135 lies between 120 and 150, where only the second part of track 0 went. It proves
  // that this part drew something for the undo to remove.
  ASSERT_GT(At(BP_GetLayerMask(s.h, 0), 135, 60), 0);
  ASSERT_EQ(BP_Undo(s.h, nullptr, 0), 1);
  EXPECT_EQ(s.mask(), before);
  EXPECT_EQ(BP_CanUndo(s.h, 0), 0);
}

}  // namespace
