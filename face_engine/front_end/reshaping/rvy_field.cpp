// Control-pair field warps: the region boxes and control pairs of the smile, nose narrowing,
// cheek lift and nose highlight modes, the inverse-distance warp of one position, the samplers,
// and the iteration over a box for upright and turned faces.
#include <math.h>
#include <string.h>

#include "rvy_internal.h"

namespace {

// floor(2^30 / (32 (d + 0.5)^2 + 128)) - 513: 7,894,647 at 0, decreasing, 0 at 255.
constexpr int32_t WeightEntry(int32_t d) {
  // The 64-bit numerator is needed because 2^30 is divided before narrowing. At d = 1 the divisor
  // is 32 + 32 + 136 = 200, so the entry is 5,368,709 - 513 = 5,368,196. Subtracting 513 brings
  // the last entry to exactly 0, so a border weight fades out without a step.
  return static_cast<int32_t>((int64_t{1} << 30) / (32 * d * d + 32 * d + 136)) - 513;
}
// 262,144 / i rounded to nearest; entry 0 is 0.
constexpr int32_t InverseEntry(int32_t i) { return i == 0 ? 0 : (2 * 262144 + i) / (2 * i); }

// Fills an array from an entry function at compile time, so that the assertions below can test
// values of the same formula that builds the exported weight table.
template <int32_t N, int32_t (*F)(int32_t)>
struct Table {
  int32_t v[N];
  constexpr Table() : v() {
    for (int32_t i = 0; i < N; ++i) v[i] = F(i);
  }
};
constexpr Table<256, WeightEntry> kWeights;
constexpr Table<1024, InverseEntry> kInverses;
static_assert(kWeights.v[0] == 7894647 && kWeights.v[1] == 5368196 && kWeights.v[5] == 979178);
static_assert(kWeights.v[255] == 0);

// Callers depend on the memory being zeroed: AppendBox sets no field, so the null next, points and
// lines of a new box come from here. Returns null when the allocation fails.
template <typename T>
T *NewZeroed(MMemMgrHandle pool) {
  return static_cast<T *>(rvyCalloc(pool, sizeof(T)));
}

// Pushes a pair on the front of the box's list, so the list runs in reverse order of the calls.
// The warp looks backwards: a pixel at the "to" position takes its colour from the "from"
// position, and a pair with both equal holds its spot still.
void AddPoint(MMemMgrHandle pool, RVY_RegionBox *box, int32_t fx, int32_t fy, int32_t tx, int32_t ty) {
  RVY_PointPair *p = NewZeroed<RVY_PointPair>(pool);
  if (!p) return;  // a pair that cannot be made is left out
  *p = {fx, fy, tx, ty, box->points};
  box->points = p;
}

// Both arrays hold x, y of the start and then x, y of the end. As with points, a line that cannot
// be allocated is dropped and the caller is not told.
void AddLine(MMemMgrHandle pool, RVY_RegionBox *box, const int32_t from[4], const int32_t to[4]) {
  RVY_LinePair *l = NewZeroed<RVY_LinePair>(pool);
  if (!l) return;
  memcpy(l->from, from, sizeof l->from);
  memcpy(l->to, to, sizeof l->to);
  l->next = box->lines;
  box->lines = l;
}

// Links the new box at the tail, so boxes keep their creation order. It belongs to the context
// from this moment, even before its bounds are set, and rvyReleaseExpRegion frees it.
RVY_RegionBox *AppendBox(MMemMgrHandle pool, RVY_ExpressionContext *ctx) {
  RVY_RegionBox *b = NewZeroed<RVY_RegionBox>(pool);
  if (!b) return nullptr;
  RVY_RegionBox **tail = &ctx->boxes;
  while (*tail) tail = &(*tail)->next;
  *tail = b;
  return b;
}

int32_t Min3(int32_t a, int32_t b, int32_t c) { return rvyMin(a, rvyMin(b, c)); }
int32_t Max3(int32_t a, int32_t b, int32_t c) { return rvyMax(a, rvyMax(b, c)); }
int32_t Min4(const int32_t v[4]) { return rvyMin(rvyMin(v[0], v[1]), rvyMin(v[2], v[3])); }
int32_t Max4(const int32_t v[4]) { return rvyMax(rvyMax(v[0], v[1]), rvyMax(v[2], v[3])); }

// The closing step of every box: inside the rectangle, even bounds, never inverted.
void FinishBox(const RVY_Rect &r, int32_t left, int32_t top, int32_t right, int32_t bottom, RVY_RegionBox *box) {
  // Left and top must be settled before right and bottom, because the tests below compare against
  // the clamped, evened values and fall back to one past them.
  box->left = rvyEven(rvyMax(left, r.left) + 1);
  box->top = rvyEven(rvyMax(top, r.top) + 1);
  box->right = rvyEven(rvyMin(box->left > right ? box->left + 1 : right, r.right));
  box->bottom = rvyEven(rvyMin(box->top > bottom ? box->top + 1 : bottom, r.bottom));
}

// Lays 24 pairs whose two positions are equal, so they add weight but no movement to the warp.
// Offsets scale with the face: with F[12] and F[13] 64 pixels apart, g is 8 and h7 is 28. Because
// AddPoint pushes at the front, the box lists these corners from last to first.
void NoseHighlightCorners(MMemMgrHandle pool, const RVY_Point *F, RVY_RegionBox *box) {
  const int32_t d = F[13].x - F[12].x, g = (2 * d) / 16, h7 = (7 * d) / 16, n = F[23].x - F[20].x;
  // One fifth of the height from F[12] to F[14], held at 0 when F[14] is not lower. It raises the
  // two lower inner corners on both sides, although it is measured on one side only.
  const int32_t e = (F[14].y - F[12].y) / 5 > 0 ? (F[14].y - F[12].y) / 5 : 0;
  const RVY_Point c[24] = {
      {F[9].x + (F[8].x - F[9].x) / 3, (3 * F[9].y + F[7].y) / 4},
      {(3 * F[23].x + F[9].x) / 4, (F[7].y + F[9].y) / 2},
      {F[23].x - (2 * n) / 16, F[23].y},
      {(F[13].x + F[23].x) / 2 - g, (F[13].y + F[23].y) / 2},
      {F[13].x - g, F[13].y},
      {F[13].x, (3 * F[13].y + F[15].y) / 4},
      {(F[15].x + F[13].x) / 2, (F[15].y + F[13].y) / 2},
      {(3 * F[13].x + F[23].x) / 4, (3 * F[13].y + F[23].y) / 4},
      {F[13].x + n / 12, (15 * F[23].y + F[13].y) / 16},
      {F[5].x - (F[6].x - F[4].x) / 3, (3 * F[5].y + F[6].y) / 4},
      {F[12].x - n / 12, (15 * F[20].y + F[12].y) / 16},
      {(3 * F[12].x + F[20].x) / 4, (3 * F[12].y + F[20].y) / 4},
      {(F[14].x + F[12].x) / 2, (F[14].y + F[12].y) / 2},
      {F[12].x, (3 * F[12].y + F[14].y) / 4},
      {F[12].x + g, F[12].y},
      {(F[12].x + F[20].x) / 2 + g, (F[12].y + F[20].y) / 2},
      {F[20].x + (2 * n) / 16, F[20].y},
      {(3 * F[20].x + F[5].x) / 4, (F[6].y + F[5].y) / 2},
      {(F[20].x + F[23].x) / 2 - 1, F[20].y},
      {F[12].x + h7, F[12].y},
      {F[12].x + h7, F[14].y - e},
      {F[13].x - h7, F[15].y - e},
      {F[13].x - h7, F[13].y},
      {(F[20].x + F[23].x) / 2 + 1, F[23].y},
  };
  for (const RVY_Point &p : c) AddPoint(pool, box, p.x, p.y, p.x, p.y);
}

}  // namespace

// Indexed by whole pixels of distance to a box edge in rvyTransformAPoint. The macros expand the
// formula 4 times 64 entries.
const int32_t kRvyWeightTable[256] = {
#define W(i) WeightEntry(i)
#define W8(i) W(i), W(i + 1), W(i + 2), W(i + 3), W(i + 4), W(i + 5), W(i + 6), W(i + 7)
#define W64(i) W8(i), W8(i + 8), W8(i + 16), W8(i + 24), W8(i + 32), W8(i + 40), W8(i + 48), W8(i + 56)
    W64(0), W64(64), W64(128), W64(192)
#undef W64
#undef W8
#undef W
};
// Read by rvyWeight with a scaled squared distance shifted down by 12. Since 2^18 / i equals 2^30
// / (i * 2^12), an entry is on the same 2^30 scale as the weight table.
const int32_t kRvyInverseTable[1024] = {
#define I(i) InverseEntry(i)
#define I8(i) I(i), I(i + 1), I(i + 2), I(i + 3), I(i + 4), I(i + 5), I(i + 6), I(i + 7)
#define I64(i) I8(i), I8(i + 8), I8(i + 16), I8(i + 24), I8(i + 32), I8(i + 40), I8(i + 48), I8(i + 56)
    I64(0), I64(64), I64(128), I64(192), I64(256), I64(320), I64(384), I64(448),
    I64(512), I64(576), I64(640), I64(704), I64(768), I64(832), I64(896), I64(960)
#undef I64
#undef I8
#undef I
};

// Derives the measures that the modes scale their shifts by. The frame is kept by pointer and read
// again in rvyGetExpression, so it must outlive that call, while the rectangle is copied. The box
// list is not touched here, so it must already be null or a valid list before boxes are appended.
void rvyInitFaceParams(RVY_ExpressionContext *ctx, int32_t count, const RVY_FaceFrame *frame, int32_t level,
                       const RVY_Rect *rect) {
  const RVY_Point *F = frame->f;
  ctx->frame = frame;
  ctx->point_count = count;
  ctx->eye_mouth = ((F[2].y + F[3].y + 1) >> 1) - ((F[0].y + F[1].y + 1) >> 1);
  // 9830 / 32768 is about 0.3, and adding 16384 rounds to nearest: an eye_mouth of 100 gives 30.
  ctx->lift1 = ctx->lift2 = (ctx->eye_mouth * 9830 + 16384) >> 15;
  ctx->mouth_width = F[3].x - F[2].x;
  ctx->inner_width[0] = F[6].x - F[0].x;
  ctx->inner_width[1] = F[1].x - F[7].x;
  ctx->brow_width[0] = F[5].x - F[4].x;
  ctx->brow_width[1] = F[8].x - F[9].x;
  ctx->rect = *rect;
  // The strength as a Q15 factor: level 50 gives 1.0 (32768) and level 100 gives 2.0.
  ctx->k = RVY_Divide((2 * level) << 15, 3276800);
}

// Measures a box around the points of one region and hands it to FinishBox for clamping. The types
// are not the modes: mode 3 uses type 3, mode 4 uses type 5, and mode 5 uses types 6 and 7. The
// rectangle is both input and output, since the cheek types enlarge it.
void rvyCreateRegionBox(RVY_Rect *rect, const RVY_Point *F, int32_t type, RVY_RegionBox *box) {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  if (type == 3) {
    const int32_t xs[4] = {F[2].x, F[3].x, F[10].x, F[11].x}, ys[4] = {F[2].y, F[3].y, F[10].y, F[11].y};
    const int32_t half = (Max4(xs) - Min4(xs) + 1) >> 1;
    const int32_t dist = ((F[2].y + F[3].y + 1) >> 1) - ((F[0].y + F[1].y + 1) >> 1);
    const int32_t m = (dist * 9830 + 16384) >> 15;
    left = Min4(xs) - half, right = Max4(xs) + half;
    top = Min4(ys) - m, bottom = Max4(ys) + m;
  } else if (type == 5) {
    const int32_t xs[4] = {F[12].x, F[13].x, F[14].x, F[15].x}, ys[4] = {F[12].y, F[13].y, F[14].y, F[15].y};
    const int32_t half = (Max4(xs) - Min4(xs) + 1) / 2;
    const int32_t e = (F[15].y + F[14].y - F[12].y - F[13].y) / 2;
    left = Min4(xs) - half, right = Max4(xs) + half;
    top = Min4(ys) - e;
    // The lower edge stops at the mean height of F[2] and F[3], however tall the margin is.
    bottom = rvyMin((F[2].y + F[3].y + 1) / 2, Max4(ys) + e);
  } else if (type == 6) {
    const int32_t lo = Min3(F[14].x, F[2].x, F[16].x), hi = Max3(F[14].x, F[2].x, F[16].x), q = (hi - lo + 1) / 4;
    left = lo - q;
    // The cap is the mean x of the four nose points. Type 7 uses the same mean as its lower limit
    // for left, so the two cheek boxes do not reach past each other at the nose.
    right = rvyMin(hi + q, (F[14].x + F[12].x + F[13].x + F[15].x + 2) / 4);
    // The caller has replaced F[16].y with the nose level, so t is the drop from there to F[2].
    // The box gets a full t of room above, limited by the F[6] and F[0] mean, while F[2].y caps
    // the bottom.
    const int32_t t = F[2].y - F[16].y;
    top = rvyMax(Min3(F[2].y, F[16].y, F[14].y) - t, (F[6].y + F[0].y) / 2);
    bottom = rvyMin(F[2].y, Max3(F[16].y, F[2].y, F[14].y) + t / 3);
  } else if (type == 7) {
    const int32_t lo = Min3(F[15].x, F[3].x, F[17].x), hi = Max3(F[15].x, F[3].x, F[17].x), q = (hi - lo + 1) / 4;
    left = rvyMax(lo - q, (F[15].x + F[12].x + F[13].x + F[14].x + 2) / 4);
    right = hi + q;
    const int32_t t = F[3].y - F[17].y;
    top = rvyMax(Min3(F[17].y, F[3].y, F[15].y) - t, (F[1].y + F[7].y) / 2);
    bottom = rvyMin(Max3(F[17].y, F[3].y, F[15].y) + t / 3, F[3].y);
  }
  if (type == 6 || type == 7) {
    // Cheek boxes may reach outside the given rectangle, so it is widened first and FinishBox then
    // cuts nothing off. The wider rectangle stays in the caller's context and also applies to
    // boxes made later.
    rect->left = rvyMin(rect->left, left);
    rect->top = rvyMin(rect->top, top);
    rect->right = rvyMax(rect->right, right);
    rect->bottom = rvyMax(rect->bottom, bottom);
  }
  FinishBox(*rect, left, top, right, bottom, box);
}

// Appends the boxes and control pairs of one mode to the context and returns 0 on success. A mode
// outside 3 to 6 is refused before anything is allocated. On a memory error, boxes appended
// earlier, such as the first cheek, remain in the context for rvyReleaseExpRegion.
int32_t rvyGetExpression(MMemMgrHandle pool, RVY_ExpressionContext *ctx, int32_t mode, const int32_t flags[3]) {
  if (mode < 3 || mode > 6) return RVY_ERR_MODE;
  RVY_Point F[24];
  // A local copy, because the cheek mode briefly overwrites a point and the shared frame must stay
  // unchanged.
  memcpy(F, ctx->frame->f, sizeof F);
  const int32_t k = ctx->k;
  if (mode == 3) {
    // Success with no box added; the other modes do not look at the flags.
    if (flags[2] == 0) return 0;
    RVY_RegionBox *b = AppendBox(pool, ctx);
    if (!b) return RVY_ERR_NO_MEMORY;
    rvyCreateRegionBox(&ctx->rect, F, 3, b);
    // 10922 / 32768 is about a third, and the final shift halves it. With lift2 = 30 and k = 32768
    // the rounded quotient is 10, so d is 5 pixels.
    const int32_t d = ((rvyMul(ctx->lift2 * 10922, k) + 16384) / 32768) >> 1;
    // F[2] and F[3] move outwards and up by d, while F[10] and F[11] are pinned so that the area
    // around them resists the pull.
    AddPoint(pool, b, F[2].x, F[2].y, F[2].x - d, F[2].y - d);
    AddPoint(pool, b, F[3].x, F[3].y, F[3].x + d, F[3].y - d);
    AddPoint(pool, b, F[10].x, F[10].y, F[10].x, F[10].y);
    AddPoint(pool, b, F[11].x, F[11].y, F[11].x, F[11].y);
  } else if (mode == 4) {
    RVY_RegionBox *b = AppendBox(pool, ctx);
    if (!b) return RVY_ERR_NO_MEMORY;
    rvyCreateRegionBox(&ctx->rect, F, 5, b);
    // A sixteenth of the F[14] to F[15] width, scaled by the strength and rounded. A width of 64
    // at k = 32768 gives s = 4. The width is taken as at least 1.
    const int32_t s = (((rvyMax(F[15].x - F[14].x, 1) * k + 8) >> 4) + 16384) >> 15;
    const int32_t e = F[15].y + F[14].y - F[12].y - F[13].y, e6 = e >= 1 ? e / 6 : 0;
    // Each source lies further out than its target, which draws the sides inwards. With s = 4,
    // F[12] is sampled from 6 pixels out and shown at 4, a shift of 2; F[14] goes from 8 to 4, a
    // shift of 4. The right side mirrors this.
    AddPoint(pool, b, F[12].x - (3 * s) / 2, F[12].y, F[12].x - s, F[12].y);
    AddPoint(pool, b, F[14].x - 2 * s, F[14].y - e6, F[14].x - s, F[14].y - e6);
    AddPoint(pool, b, F[13].x + (3 * s) / 2, F[13].y, F[13].x + s, F[13].y);
    AddPoint(pool, b, F[15].x + 2 * s, F[15].y - e6, F[15].x + s, F[15].y - e6);
  } else if (mode == 5) {
    const int64_t product = static_cast<int64_t>(k) * ctx->eye_mouth;
    // 655360 is 20 in Q15, so the lift is a twentieth of eye_mouth times the strength, and never
    // under 1 pixel. With k = 32768 and eye_mouth = 100 it is 5.
    const int32_t lift = product < 655360 ? 1 : static_cast<int32_t>(product / 655360);
    for (int32_t side = 0; side < 2; ++side) {
      // Left cheek: outline point F16 and nose point F14; right: F17 and F15, mirrored.
      const int32_t outer = side == 0 ? 16 : 17, nose = side == 0 ? 14 : 15, other = side == 0 ? 12 : 13;
      const int32_t mouth = side == 0 ? 2 : 3, sign = side == 0 ? 1 : -1;
      const int32_t m = (F[nose].y + F[other].y) / 2;
      RVY_RegionBox *b = AppendBox(pool, ctx);
      if (!b) return RVY_ERR_NO_MEMORY;
      const int32_t saved = F[outer].y;
      // The box code takes its height from the outline point, so that point is set to nose level
      // for this one call and restored afterwards.
      F[outer].y = m;
      rvyCreateRegionBox(&ctx->rect, F, side == 0 ? 6 : 7, b);
      F[outer].y = saved;
      // The sign makes w positive on both sides when the nose point lies inward of the outline.
      // For an outline at x = 100 and a nose at 180, w is 80, q is 10, and x1 to x4 are 110, 120,
      // 160 and 170.
      const int32_t w = sign * (F[nose].x - F[outer].x), q = w / 8;
      const int32_t yA = m + (F[mouth].y - m) / 3, yB = yA - lift;
      const int32_t x1 = F[outer].x + sign * q, x2 = F[outer].x + sign * (w / 4);
      const int32_t x3 = F[outer].x + sign * ((3 * w) / 4), x4 = F[nose].x - sign * q;
      // The three lines join into a shallow trough: it starts at m, drops to yA, runs level and
      // climbs back to m. Only the yA ends are raised to yB, so the middle lifts and the outer
      // ends stay.
      const int32_t f1[4] = {x1, m, x2, yA}, t1[4] = {x1, m, x2, yB};
      const int32_t f2[4] = {x2, yA, x3, yA}, t2[4] = {x2, yB, x3, yB};
      const int32_t f3[4] = {x3, yA, x4, m}, t3[4] = {x3, yB, x4, m};
      AddLine(pool, b, f1, t1);
      AddLine(pool, b, f2, t2);
      AddLine(pool, b, f3, t3);
      // Holds both ends of the trough in place, against the pull of the raised lines.
      AddPoint(pool, b, x1, m, x1, m);
      AddPoint(pool, b, x4, m, x4, m);
    }
  } else {
    RVY_RegionBox *b = AppendBox(pool, ctx);
    if (!b) return RVY_ERR_NO_MEMORY;
    const RVY_Rect &R = ctx->rect;
    // Half the nose width serves as the margin on the sides and above, and is 0 if the two points
    // are swapped. Below, the box also stops at F[10].y.
    const int32_t hw = (F[15].x - F[14].x) / 2 > 0 ? (F[15].x - F[14].x) / 2 : 0;
    const int32_t x0 = rvyMin(F[6].x, F[14].x) - hw, y0 = rvyMin(F[5].y, F[9].y) - hw;
    const int32_t x1 = rvyMax(F[15].x, F[7].x) + hw, y1 = rvyMin(F[10].y, rvyMax(F[14].y, F[15].y) + hw);
    b->left = rvyEven(rvyMax(x0, R.left) + 1);
    b->top = rvyEven(rvyMax(y0, R.top) + 1);
    b->right = rvyEven(rvyMin(R.right, x0 > x1 ? x0 + 1 : x1));
    b->bottom = rvyEven(rvyMin(R.bottom, y0 > y1 ? y0 + 1 : y1));
    NoseHighlightCorners(pool, F, b);
  }
  return 0;
}

// Frees both pair lists of a box before the box itself, reading each next pointer before its node
// goes. The head is cleared at the end, so a second call finds nothing to free. Use the pool that
// the boxes were allocated from.
void rvyReleaseExpRegion(MMemMgrHandle pool, RVY_ExpressionContext *ctx) {
  for (RVY_RegionBox *b = ctx->boxes; b;) {
    for (RVY_PointPair *p = b->points; p;) {
      RVY_PointPair *n = p->next;
      MMemFree(pool, p);
      p = n;
    }
    for (RVY_LinePair *l = b->lines; l;) {
      RVY_LinePair *n = l->next;
      MMemFree(pool, l);
      l = n;
    }
    RVY_RegionBox *n = b->next;
    MMemFree(pool, b);
    b = n;
  }
  ctx->boxes = nullptr;
}

// Turns a squared distance in 1/32 pixel^2 into a weight of about 2^30 / (q + 128). The 128, which
// is 4 square pixels, keeps the weight finite at a control itself.
int32_t rvyWeight(int32_t q) {
  const int64_t s = static_cast<int64_t>(q) + 128;
  // The bounds keep the index between 8 and 1023. At 32 pixels, q is 32768 and s is 32896, so
  // entry 8 gives a weight of 32768. Nearer and farther distances are worked out by division.
  if (s >= 32768 && s < 32768 + 4161536) return kRvyInverseTable[s >> 12];
  return RVY_Inverse(static_cast<int32_t>(s > 0x7FFFFFFF ? 0x7FFFFFFF : s));
}

namespace {

// Squared distance in 1/32 pixel^2 of a Q15 vector.
int32_t Quad(int64_t dx, int64_t dy) {
  // Dropping 5 bits leaves Q10, whose squares are Q20, and the shift by 15 makes that Q5. The
  // vector (3, 4) in pixels gives 25 * 32 = 800. The cap leaves room for the 128 that rvyWeight
  // adds.
  dx >>= 5, dy >>= 5;
  const int64_t q = (dx * dx + dy * dy) >> 15;
  return static_cast<int32_t>(q > 0x7FFFFF00 ? 0x7FFFFF00 : q);
}

}  // namespace

// Finds where the pixel at x, y must be sampled, all in Q15 relative to the context's origin. The
// shift is the weighted mean of the controls' offsets, with weights falling by distance to their
// targets. For one point 32 pixels away with dx = 10 and no edge near, 327680 / (32768 + 2052)
// gives about 9.4 pixels.
void rvyTransformAPoint(const RVY_TransformContext *t, const RVY_PointRec *pts, int32_t np, const RVY_LineRec *lines,
                        int32_t nl, int32_t *out_x, int32_t *out_y, int32_t x, int32_t y) {
  int64_t sum = 0, ax = 0, ay = 0;
  for (int32_t i = 0; i < np; ++i) {
    const RVY_PointRec &p = pts[i];
    const int32_t w = rvyWeight(Quad(static_cast<int64_t>(x) - p.to_x, static_cast<int64_t>(y) - p.to_y));
    sum += w;
    // The offsets are whole pixels, not Q15; the Q15 scale of the result comes from the final
    // division.
    ax += static_cast<int64_t>(w) * p.dx;
    ay += static_cast<int64_t>(w) * p.dy;
  }
  for (int32_t i = 0; i < nl; ++i) {
    const RVY_LineRec &l = lines[i];
    const int64_t dxp = (static_cast<int64_t>(x) - l.to[0]) >> 15, dyp = (static_cast<int64_t>(y) - l.to[1]) >> 15;
    // The position along the target line in Q15: 0 at its start and 32768 at its end. It is not
    // clamped, so it runs below or above that range past the ends.
    const int64_t u = (l.proj_x * dxp + l.proj_y * dyp) >> 4;
    const int64_t tn = dxp * l.nt_x + dyp * l.nt_y;
    // Takes the point at the same fraction along the source line and the same signed distance from
    // it, then subtracts x. The shift by 15 leaves a whole-pixel offset like that of a point pair.
    const int64_t fx = (l.from[0] - static_cast<int64_t>(x) + u * l.fdx + ((tn * l.nf_x) >> 15)) >> 15;
    const int64_t fy = (l.from[1] - static_cast<int64_t>(y) + u * l.fdy + ((tn * l.nf_y) >> 15)) >> 15;
    int32_t q;
    // Past either end the distance is measured to that end point; beside the line it is the
    // perpendicular distance.
    if (u < 0)
      q = Quad(static_cast<int64_t>(x) - l.to[0], static_cast<int64_t>(y) - l.to[1]);
    else if (u > 32768)
      q = Quad(static_cast<int64_t>(x) - l.to[2], static_cast<int64_t>(y) - l.to[3]);
    else
      q = Quad(tn < 0 ? -tn : tn, 0);
    const int32_t w = rvyWeight(q);
    sum += w;
    ax += w * fx;
    ay += w * fy;
  }
  const int32_t border[4] = {(x - t->box_q[0]) >> 15, (t->box_q[2] - x) >> 15, (y - t->box_q[1]) >> 15,
                             (t->box_q[3] - y) >> 15};
  // The edge weights join the divisor but not the offsets, so the shift dies away towards the box
  // edge and the warped area meets its surroundings. The constant 2052 keeps the divisor above
  // zero and weakens controls that are far off.
  int64_t total = 2052 + sum;
  for (int32_t d : border)
    if (d >= 0 && d < 256) total += kRvyWeightTable[d];
  // Keeps the quotient's operands in 32 bits; their ratio is unchanged.
  while (ax > 0x7FFFFFFF || ax < -0x7FFFFFFF || ay > 0x7FFFFFFF || ay < -0x7FFFFFFF || total > 0x7FFFFFFF)
    ax /= 2, ay /= 2, total /= 2;
  *out_x = x + RVY_Divide(static_cast<int32_t>(ax), static_cast<int32_t>(total));
  *out_y = y + RVY_Divide(static_cast<int32_t>(ay), static_cast<int32_t>(total));
}

void rvyValueSetAA_BGR(const RVY_TransformContext *t, int32_t sx, int32_t sy, int32_t dx, int32_t dy) {
  const int64_t wq = static_cast<int64_t>(t->width) << 15, hq = static_cast<int64_t>(t->height) << 15;
  uint8_t *d = t->dst + static_cast<int64_t>(dy) * t->dst_pitch + 3 * dx;
  // Pixel centres lie at half positions here, hence the 16384 offsets: sx = 10.75 pixels mixes
  // columns 10 and 11 with fx = 0.25. The one-pixel margin keeps all four neighbours inside the
  // image. In the outer band the nearest pixel is copied, and beyond the image the destination is
  // left as it was.
  if (sx >= 32768 && sx < wq - 32768 && sy >= 32768 && sy < hq - 32768) {
    const int32_t fx = (sx - 16384) & 32767, fy = (sy - 16384) & 32767;
    const int32_t x0 = (sx - 16384) >> 15, x1 = (sx + 16384) >> 15, y0 = (sy - 16384) >> 15, y1 = (sy + 16384) >> 15;
    // The four weights add up to exactly 32768, so an even colour comes through unchanged.
    const int32_t w11 = (fx * fy) >> 15, w10 = fx - w11, w01 = fy - w11, w00 = 32768 - fx - fy + w11;
    const uint8_t *r0 = t->src + static_cast<int64_t>(y0) * t->src_pitch, *r1 = t->src + static_cast<int64_t>(y1) * t->src_pitch;
    for (int32_t c = 0; c < 3; ++c)
      d[c] = static_cast<uint8_t>((r0[3 * x0 + c] * w00 + r0[3 * x1 + c] * w10 + r1[3 * x0 + c] * w01 + r1[3 * x1 + c] * w11) >> 15);
  } else if (sx >= 0 && sx < wq && sy >= 0 && sy < hq) {
    memcpy(d, t->src + static_cast<int64_t>(sy >> 15) * t->src_pitch + 3 * (sx >> 15), 3);
  }
}

void rvyValueSetAA_YUV422(const RVY_TransformContext *t, int32_t sx, int32_t sy, uint8_t *dst, int32_t dx) {
  const int64_t wq = static_cast<int64_t>(t->width) << 15, hq = static_cast<int64_t>(t->height) << 15;
  // Unlike the BGR sampler, this one treats whole positions as pixel positions, so nothing is
  // shifted by half. The margin guarantees that the next column and row exist.
  if (sx >= 32768 && sx < wq - 32768 && sy >= 32768 && sy < hq - 32768) {
    const int32_t x0 = sx >> 15, y0 = sy >> 15, fx = sx & 32767, fy = sy & 32767;
    const uint8_t *r0 = t->src + static_cast<int64_t>(y0) * t->src_pitch, *r1 = r0 + t->src_pitch;
    const int32_t top = r0[2 * x0] * 32768 + (r0[2 * x0 + 2] - r0[2 * x0]) * fx;
    const int32_t bottom = r1[2 * x0] * 32768 + (r1[2 * x0 + 2] - r1[2 * x0]) * fx;
    dst[0] = static_cast<uint8_t>((rvyMul(bottom - top, fy) + top) >> 15);
    // Two pixels share one chroma pair, written once, with the odd pixel, at the bytes on either
    // side of its luma. The source pair is the one that contains x0, so chroma is blended only
    // between rows.
    if (dx & 1) {
      const int32_t u = (x0 & 1) ? 2 * x0 - 1 : 2 * x0 + 1, v = (x0 & 1) ? 2 * x0 + 1 : 2 * x0 + 3;
      dst[-1] = static_cast<uint8_t>(r0[u] + (((r1[u] - r0[u]) * fy) >> 15));
      dst[1] = static_cast<uint8_t>(r0[v] + (((r1[v] - r0[v]) * fy) >> 15));
    }
    return;
  }
  // Positions near or beyond the edge are clamped to the nearest pixel, so every call writes at
  // least the luma byte.
  const int64_t cx = sx < 0 ? 0 : sx >= wq ? wq - 1 : sx, cy = sy < 0 ? 0 : sy >= hq ? hq - 1 : sy;
  const int32_t x0 = static_cast<int32_t>(cx >> 15), y0 = static_cast<int32_t>(cy >> 15);
  const uint8_t *r0 = t->src + static_cast<int64_t>(y0) * t->src_pitch;
  dst[0] = r0[2 * x0];
  if (dx & 1) {
    const uint8_t *pair = r0 + 2 * (x0 & ~1);
    dst[-1] = pair[1];
    dst[1] = pair[3];
  }
}

namespace {

struct Records {
  RVY_PointRec *pts = nullptr;
  RVY_LineRec *lines = nullptr;
  int32_t np = 0, nl = 0;
};

// Converts the lists to arrays in Q15 relative to the origin, with line normals and projection
// factors worked out once rather than per pixel. On failure one array may already exist, so the
// caller must still call FreeRecords.
bool MakeRecords(MMemMgrHandle pool, const RVY_TransformContext *t, const RVY_RegionBox *box, Records *r) {
  for (const RVY_PointPair *p = box->points; p; p = p->next) ++r->np;
  for (const RVY_LinePair *l = box->lines; l; l = l->next) ++r->nl;
  if (r->np) r->pts = static_cast<RVY_PointRec *>(rvyCalloc(pool, static_cast<int64_t>(r->np) * sizeof(RVY_PointRec)));
  if (r->nl) r->lines = static_cast<RVY_LineRec *>(rvyCalloc(pool, static_cast<int64_t>(r->nl) * sizeof(RVY_LineRec)));
  if ((r->np && !r->pts) || (r->nl && !r->lines)) return false;
  const int32_t ox = t->origin_x, oy = t->origin_y;
  int32_t i = 0;
  for (const RVY_PointPair *p = box->points; p; p = p->next, ++i)
    r->pts[i] = {(p->from_x - ox) * 32768, (p->from_y - oy) * 32768, (p->to_x - ox) * 32768, (p->to_y - oy) * 32768,
                 p->from_x - p->to_x, p->from_y - p->to_y};
  i = 0;
  for (const RVY_LinePair *l = box->lines; l; l = l->next, ++i) {
    RVY_LineRec &o = r->lines[i];
    const int32_t vx = l->to[2] - l->to[0], vy = l->to[3] - l->to[1];
    const int32_t fx = l->from[2] - l->from[0], fy = l->from[3] - l->from[1];
    const int32_t lf = RVY_LENTH(fx << 15, fy << 15);
    o.nf_x = RVY_Divide(-fy << 15, lf);
    o.nf_y = RVY_Divide(fx << 15, lf);
    const int64_t ax = static_cast<int64_t>(vx) << 12, ay = static_cast<int64_t>(vy) << 12;
    // This is 512 times the squared length, which fits in 32 bits while the target line is shorter
    // than 2048 pixels.
    const int32_t s = static_cast<int32_t>(((ax * ax) >> 15) + ((ay * ay) >> 15));
    const int32_t lt = RVY_LENTH(vx << 15, vy << 15);
    // Comes to vx / length^2 in Q19; the shift by 4 in rvyTransformAPoint then yields a Q15
    // fraction. A horizontal line of 64 pixels gives 8192, and 32 pixels along it u is 16384, one
    // half.
    o.proj_x = RVY_Divide(vx << 15, s) >> 2;
    o.proj_y = RVY_Divide(vy << 15, s) >> 2;
    // Built with the same turn as the source normal, so a point keeps its side of the line when
    // its distance is carried over.
    o.nt_x = RVY_Divide(-vy << 15, lt);
    o.nt_y = RVY_Divide(vx << 15, lt);
    o.fdx = fx, o.fdy = fy;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t off = (k & 1) ? oy : ox;
      o.from[k] = (l->from[k] - off) * 32768;
      o.to[k] = (l->to[k] - off) * 32768;
    }
  }
  return true;
}

void FreeRecords(MMemMgrHandle pool, Records *r) {
  MMemFree(pool, r->pts);
  MMemFree(pool, r->lines);
}

struct Pos {
  int32_t x, y;
};
Pos Avg2(Pos a, Pos b) { return {(a.x + b.x) >> 1, (a.y + b.y) >> 1}; }
Pos Avg4(Pos a, Pos b, Pos c, Pos d) { return {(a.x + b.x + c.x + d.x) >> 2, (a.y + b.y + c.y + d.y) >> 2}; }

// The lattice of the 24-bit layout: every second pixel from left + 1 and top + 1, at pixel centres.
void LatticeBGR(MMemMgrHandle pool, const RVY_TransformContext *t, const Records &r) {
  const RVY_Rect &b = t->box;
  // A box from 10 to 20 has five lattice columns: 11, 13, 15, 17 and 19. Only these are warped in
  // full; the pixels between them are sampled at averaged positions, which saves about three
  // quarters of the transforms.
  const int32_t n = (b.right - b.left) / 2;
  if (n < 1) return;
  Pos *prev = static_cast<Pos *>(rvyCalloc(pool, static_cast<int64_t>(n) * 2 * sizeof(Pos)));
  if (!prev) return;
  Pos *cur = prev + n;
  bool first = true;
  for (int32_t y = b.top + 1; y <= b.bottom - 1; y += 2) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = b.left + 1 + 2 * j;
      rvyTransformAPoint(t, r.pts, r.np, r.lines, r.nl, &cur[j].x, &cur[j].y, (x << 15) + 16384, (y << 15) + 16384);
    }
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = b.left + 1 + 2 * j;
      rvyValueSetAA_BGR(t, cur[j].x, cur[j].y, x, y);
      if (j + 1 < n) {
        const Pos h = Avg2(cur[j], cur[j + 1]);
        rvyValueSetAA_BGR(t, h.x, h.y, x + 1, y);
      }
      // The row between two lattice rows can be filled only once both are known, so it is written
      // one step late and skipped on the first row.
      if (!first) {
        const Pos v = Avg2(prev[j], cur[j]);
        rvyValueSetAA_BGR(t, v.x, v.y, x, y - 1);
        if (j + 1 < n) {
          const Pos d = Avg4(prev[j], prev[j + 1], cur[j], cur[j + 1]);
          rvyValueSetAA_BGR(t, d.x, d.y, x + 1, y - 1);
        }
      }
    }
    Pos *s = prev;
    prev = cur;
    cur = s;
    first = false;
  }
  // The two halves swap roles after each row, so the lower pointer is the start of the allocation.
  MMemFree(pool, prev < cur ? prev : cur);
}

// The upright packed 4:2:2 lattice: every second column and row inside a 3-pixel margin.
void LatticeYUYV(MMemMgrHandle pool, const RVY_TransformContext *t, const Records &r) {
  const RVY_Rect &b = t->box;
  // Even lattice columns put the odd pixels, which carry the chroma, halfway between them. The
  // last column has no right neighbour and therefore writes luma only.
  const int32_t x0 = rvyEven(b.left + 3), x1 = rvyEven(b.right - 3), y0 = b.top + 3, y1 = b.bottom - 3;
  if (x1 < x0 || y1 < y0) return;
  const int32_t n = (x1 - x0) / 2 + 1;
  Pos *block = static_cast<Pos *>(rvyCalloc(pool, static_cast<int64_t>(n) * 2 * sizeof(Pos)));
  if (!block) return;
  Pos *prev = block, *cur = block + n;
  for (int32_t y = y0; y <= y1; y += 2) {
    for (int32_t j = 0; j < n; ++j)
      rvyTransformAPoint(t, r.pts, r.np, r.lines, r.nl, &cur[j].x, &cur[j].y, (x0 + 2 * j) << 15, y << 15);
    uint8_t *row = t->dst + static_cast<int64_t>(y) * t->dst_pitch;
    uint8_t *above = row - t->dst_pitch;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t x = x0 + 2 * j;
      rvyValueSetAA_YUV422(t, cur[j].x, cur[j].y, row + 2 * x, x);
      if (j + 1 < n) {
        const Pos h = Avg2(cur[j], cur[j + 1]);
        rvyValueSetAA_YUV422(t, h.x, h.y, row + 2 * x + 2, x + 1);
      }
      if (y > y0) {
        const Pos v = Avg2(prev[j], cur[j]);
        rvyValueSetAA_YUV422(t, v.x, v.y, above + 2 * x, x);
        if (j + 1 < n) {
          const Pos d = Avg4(prev[j], prev[j + 1], cur[j], cur[j + 1]);
          rvyValueSetAA_YUV422(t, d.x, d.y, above + 2 * x + 2, x + 1);
        }
      }
    }
    Pos *s = prev;
    prev = cur;
    cur = s;
  }
  MMemFree(pool, block);
}

// The turned packed 4:2:2 face: the box's quadrilateral in the image, scanned row by row; each
// pixel is turned upright, warped there and turned back before it is sampled.
void TurnedYUYV(MMemMgrHandle pool, RVY_TransformContext *t, const Records &r) {
  const RVY_Rect &b = t->box;
  const int32_t l = rvyEven(b.left + 3), rr = rvyEven(b.right - 3);
  // The corners are set in the upright frame and then turned into image coordinates, where the
  // scan runs.
  RVY_Point c[4] = {{l, b.top + 3}, {rr, b.top + 3}, {rr, b.bottom - 3}, {l, b.bottom - 3}};
  rvyRotatePointsBack(t->width, t->height, t->turned_w, t->turned_h, t->angle, c, 4);
  int32_t y0 = c[0].y, y1 = c[0].y;
  for (const RVY_Point &p : c) y0 = rvyMin(y0, p.y), y1 = rvyMax(y1, p.y);
  y0 = rvyMax(y0, 0);
  y1 = rvyMin(y1, t->height - 1);
  if (y1 < y0) return;
  const int32_t row_bytes = 2 * t->width;
  uint8_t *work = nullptr;
  uint8_t *out = t->dst;
  int32_t out_pitch = t->dst_pitch;
  // When source and destination are the same image, results go to a copy of the affected rows, so
  // later pixels still sample unwarped data. If the copy cannot be allocated, the box is left as
  // it is.
  if (t->dst == t->src) {
    work = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(row_bytes) * (y1 - y0 + 1)));
    if (!work) return;
    for (int32_t y = y0; y <= y1; ++y)
      memcpy(work + static_cast<int64_t>(y - y0) * row_bytes, t->src + static_cast<int64_t>(y) * t->src_pitch,
             static_cast<size_t>(row_bytes));
    // Offsetting by y0 rows lets the loop address the copy with image row numbers.
    out = work - static_cast<int64_t>(y0) * row_bytes;
    out_pitch = row_bytes;
  }
  RVY_TurnRecord up{}, back{};
  int32_t cross[4];
  for (int32_t y = y0; y <= y1; ++y) {
    const int32_t n = rvyQuadCrossings(c, y, cross);
    uint8_t *row = out + static_cast<int64_t>(y) * out_pitch;
    // Crossings are used in pairs as spans, with the right end excluded and both ends clipped to
    // the image width.
    for (int32_t i = 0; i + 1 < n; i += 2)
      for (int32_t x = rvyMax(cross[i], 0); x < rvyMin(cross[i + 1], t->width); ++x) {
        float p[2] = {static_cast<float>(x), static_cast<float>(y)};
        // The control records are in the upright frame, so the pixel has to be turned there before
        // the warp and its result turned back before sampling.
        rvyRotateFaceFeaturesF(&up, t->width, t->height, -t->angle, p, 1);
        int32_t mx, my;
        rvyTransformAPoint(t, r.pts, r.np, r.lines, r.nl, &mx, &my, static_cast<int32_t>(p[0] * 32768.f),
                           static_cast<int32_t>(p[1] * 32768.f));
        p[0] = static_cast<float>(mx) / 32768.f;
        p[1] = static_cast<float>(my) / 32768.f;
        rvyRotatePointsBackF(&back, t->width, t->height, t->turned_w, t->turned_h, t->angle, p, 1, nullptr);
        // floorf with a half added rounds to nearest for negative positions too, where a plain
        // cast would cut towards zero.
        rvyValueSetAA_YUV422(t, static_cast<int32_t>(floorf(p[0] * 32768.f + 0.5f)),
                             static_cast<int32_t>(floorf(p[1] * 32768.f + 0.5f)), row + 2 * x, x);
      }
  }
  if (work) {
    for (int32_t y = y0; y <= y1; ++y)
      memcpy(t->dst + static_cast<int64_t>(y) * t->dst_pitch, work + static_cast<int64_t>(y - y0) * row_bytes,
             static_cast<size_t>(row_bytes));
    MMemFree(pool, work);
  }
}

}  // namespace

// Warps one box; the caller walks the list. It returns 0 only when the records cannot be built. A
// box too small for the lattice, or a failed row buffer, still returns 1 with the destination
// unwritten.
int32_t rvyDoTransform(MMemMgrHandle pool, RVY_TransformContext *t, const RVY_RegionBox *box) {
  Records r;
  if (!MakeRecords(pool, t, box, &r)) {
    FreeRecords(pool, &r);
    return 0;
  }
  if (t->format == 3 && t->angle != 0)
    TurnedYUYV(pool, t, r);
  else if (t->format == 3)
    LatticeYUYV(pool, t, r);
  else
    LatticeBGR(pool, t, r);
  FreeRecords(pool, &r);
  return 1;
}
