// Mask drawing, seed fills, convex and hole fills, grey morphology and edge softening.
#include "qbv_draw.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The ptrdiff_t cast widens the product before it is taken, so y * pitch on a large plane does not
// wrap at 32 bits on 64-bit targets. Neither Row nor At checks bounds; coordinates must be clipped
// beforehand.
inline uint8_t *Row(uint8_t *data, int32_t pitch, int32_t y) { return data + static_cast<ptrdiff_t>(y) * pitch; }
inline uint8_t *At(const QBVMask *m, int32_t x, int32_t y) {
  return m->data + static_cast<ptrdiff_t>(y) * m->pitch + x;
}

// A null predicate means plain equality with the reference. With a predicate, a nonzero result of
// either sign counts as a match.
inline bool Matches(QBVFun predicate, int32_t v, int32_t reference) {
  return predicate ? predicate(v, reference) != 0 : v == reference;
}
// The value function receives `fill` as its second argument, and its result is cut to the low 8
// bits: 300 would be stored as 44.
inline uint8_t NewValue(QBVFun value, int32_t v, uint8_t fill) {
  return value ? static_cast<uint8_t>(value(v, fill)) : fill;
}

// Bounding box of filled runs, half-open on the right and bottom. The limits start inverted so
// that the first Add replaces all four, and l > r is how Write recognises that nothing was added
// and returns a zero rectangle.
struct Extent {
  int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
  void Add(int32_t x0, int32_t x1, int32_t y) {  // [x0, x1) on row y
    l = std::min(l, x0), r = std::max(r, x1), t = std::min(t, y), b = std::max(b, y + 1);
  }
  void Write(QBVRect *out) const {
    if (!out) return;
    *out = l <= r ? QBVRect{l, t, r, b} : QBVRect{0, 0, 0, 0};
  }
};

// Integer interpolation of a line from (x0, y0) to (x1, y1), walking the longer axis.
template <typename Put>
void WalkLine(QBVPoint p0, QBVPoint p1, Put put) {
  const int32_t x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
  // Coincident points put nothing. Past this test the longer axis differs by at least 1, so the
  // divisions below cannot be by zero.
  if (x0 == x1 && y0 == y1) return;
  // Steep lines are walked by rows and the others, ties included, by columns, which leaves no gap
  // along the line. The flag passed to `put` names the walk, so that a caller can thicken the line
  // across it.
  if (std::abs(x0 - x1) < std::abs(y0 - y1)) {
    for (int32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
      const int64_t num = static_cast<int64_t>(x0) * (y1 - y0) + static_cast<int64_t>(y - y0) * (x1 - x0);
      put(static_cast<int32_t>(num / (y1 - y0)), y, true);
    }
  } else {
    for (int32_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x) {
      // Start value and slope share one 64-bit numerator, so both endpoints come out exact
      // whichever way the line runs. The division truncates: from (0, 0) to (3, 1) the rows are 0,
      // 0, 0, 1.
      const int64_t num = static_cast<int64_t>(y0) * (x1 - x0) + static_cast<int64_t>(x - x0) * (y1 - y0);
      put(x, static_cast<int32_t>(num / (x1 - x0)), false);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drawing.

void qbvDrawRectInImage(QBVImage *image, const QBVRect *rect, uint32_t color, int32_t t) {
  const int32_t w = image->width, h = image->height;
  auto put = [&](int32_t x, int32_t y) {
    if (x >= 0 && x < w && y >= 0 && y < h) qbvImgSetPixel(image, x, y, color);
  };
  // The rectangle is half-open, so its last row is bottom - 1 and the second band is centred
  // there. For {2, 2, 6, 5} and t = 0 this marks rows 2 and 4 over columns 2 to 5, and the loop
  // below marks columns 2 and 5. The bands may reach t pixels beyond the rectangle, hence the test
  // in `put`.
  for (int32_t x = std::max(rect->left, 0); x < std::min(rect->right, w); ++x) {
    for (int32_t y = rect->top - t; y < rect->top + t + 1; ++y) put(x, y);
    for (int32_t y = rect->bottom - t - 1; y < rect->bottom + t; ++y) put(x, y);
  }
  for (int32_t y = std::max(rect->top, 0); y < std::min(rect->bottom, h); ++y) {
    for (int32_t x = rect->left - t; x < rect->left + t + 1; ++x) put(x, y);
    for (int32_t x = rect->right - t - 1; x < rect->right + t; ++x) put(x, y);
  }
}

void qbvDrawPointInImage(QBVImage *image, QBVPoint p, uint32_t color, int32_t r) {
  if (r <= 0) return;
  // Squares are taken in 64 bits so that a large radius does not overflow. The comparison is
  // strict: r = 1 sets the centre alone, and r = 2 sets the 3 x 3 block, since a diagonal
  // neighbour gives 2 < 4 while two pixels sideways give 4.
  const int64_t r2 = static_cast<int64_t>(r) * r;
  for (int32_t y = std::max(p.y - r, 0); y <= std::min(p.y + r, image->height - 1); ++y)
    for (int32_t x = std::max(p.x - r, 0); x <= std::min(p.x + r, image->width - 1); ++x) {
      const int64_t dx = x - p.x, dy = y - p.y;
      if (dx * dx + dy * dy < r2) qbvImgSetPixel(image, x, y, color);
    }
}

void qbvDrawEllipseInImage(QBVImage *image, const QBVEllipse *e, uint32_t color) {
  const int32_t R = std::max(e->a, e->b);
  // The distance below divides by both squared semi-axes, so a degenerate ellipse draws nothing.
  if (e->a == 0 || e->b == 0) return;
  const float theta = static_cast<float>(e->angle) * 3.1415927f / 180.0f;
  const float s = qbvFSIN(theta), c = qbvFCOS(theta);
  const float a2 = static_cast<float>(e->a) * e->a, b2 = static_cast<float>(e->b) * e->b;
  for (int32_t y = std::max(e->cy - R, 0); y <= std::min(e->cy + R, image->height - 1); ++y)
    for (int32_t x = std::max(e->cx - R, 0); x <= std::min(e->cx + R, image->width - 1); ++x) {
      const float dx = static_cast<float>(x - e->cx), dy = static_cast<float>(y - e->cy);
      // Rotates the offset into the ellipse's own frame: v runs along the axis of length a, which
      // lies at `angle`, and u runs across it along b. The next line is then v^2 / a^2 + u^2 / b^2
      // over a common denominator.
      const float u = dx * s - dy * c, v = dx * c + dy * s;
      const float d = (v * v * b2 + u * u * a2) / (a2 * b2);
      // d grows with the square of the distance, so the band is relative and thickens with the
      // ellipse. For a circle of radius 10 it covers distances of about 9.5 to 10.5.
      if (d >= 0.9f && d <= 1.1f) qbvImgSetPixel(image, x, y, color);
    }
}

int32_t qbvDrawLineInImage(QBVImage *image, QBVPoint p0, QBVPoint p1, uint32_t color, int32_t t) {
  const int32_t w = image->width, h = image->height;
  auto inside = [&](QBVPoint p) { return p.x >= 0 && p.x < w && p.y >= 0 && p.y < h; };
  // Both endpoints are tested before a pixel is written, so a refused line leaves the image as it
  // was. Equal endpoints inside the image return QBV_OK but draw nothing, because WalkLine skips
  // them.
  if (!inside(p0) || !inside(p1)) return QBV_ERR_POINTS;
  // The direct store has no bounds test. It relies on t == 0 and on both endpoints being inside,
  // which keeps the interpolated points between them inside too. It writes bits 16 to 23 of the
  // colour word.
  const bool gray_direct = image->format == QBV_IMG_GRAY && t == 0;
  WalkLine(p0, p1, [&](int32_t x, int32_t y, bool row_walk) {
    if (gray_direct) {
      image->plane[0][static_cast<ptrdiff_t>(y) * image->pitch[0] + x] = static_cast<uint8_t>(color >> 16);
      return;
    }
    for (int32_t k = -t; k <= t; ++k) {
      // The thickness is laid across the walking axis: sideways on a row walk, up and down on a
      // column walk. Spreading it along the walk would only overlap the line itself.
      const int32_t px = row_walk ? x + k : x, py = row_walk ? y : y + k;
      if (px >= 0 && px < w && py >= 0 && py < h) qbvImgSetPixel(image, px, py, color);
    }
  });
  return QBV_OK;
}

void qbvDrawLineInGray(uint8_t *data, int32_t pitch, int32_t width, int32_t height, QBVPoint p0, QBVPoint p1,
                       uint8_t value, int32_t t) {
  if (p0.x == p1.x && p0.y == p1.y) return;
  auto put = [&](int32_t x, int32_t y) {
    if (x >= 0 && x < width && y >= 0 && y < height) Row(data, pitch, y)[x] = value;
  };
  const int32_t dx = p1.x - p0.x, dy = p1.y - p0.y;
  if (t > 0) {
    if (std::abs(dx) < std::abs(dy)) {
      WalkLine(p0, p1, [&](int32_t x, int32_t y, bool) {
        // Row must not be formed for a row outside the plane, so this test precedes the memset.
        if (y < 0 || y >= height) return;
        const int32_t a = std::max(x - t, 0), b = std::min(x + t + 1, width);
        // A run wholly left or right of the plane clips to a >= b; without the test the negative
        // length would turn into a huge size_t.
        if (a < b) MMemSet(Row(data, pitch, y) + a, value, static_cast<size_t>(b - a));
      });
    } else if (std::abs(dx) > std::abs(dy)) {
      WalkLine(p0, p1, [&](int32_t x, int32_t y, bool) {
        for (int32_t k = -t; k <= t; ++k) put(x, y + k);
      });
    } else {
      // On an exact diagonal sx * sy is the slope, +1 or -1, so the row follows by addition
      // without a division. From (3, 0) to (0, 3) the slope is -1 and x = 1 gives y = 2.
      const int32_t sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
      for (int32_t x = std::min(p0.x, p1.x); x <= std::max(p0.x, p1.x); ++x) {
        const int32_t y = p0.y + (x - p0.x) * sx * sy;
        for (int32_t k = -t; k <= t; ++k) put(x, y + k);
      }
    }
    return;
  }
#if QBV_HAS_LIP_CONTOUR
  // Thin line in 15-bit fixed point: each step takes the row (or column) of the next step.
  if (std::abs(dx) > std::abs(dy)) {
    // Endpoints are ordered so that the walk ascends and the divisor is positive; k is the slope
    // times 32768. From (0, 0) to (4, 2) k is 16384, and x = 0 to 3 yield rows 0, 1, 1, 2. The end
    // point is put separately because the loop stops one short of it.
    const QBVPoint s = p0.x < p1.x ? p0 : p1, e = p0.x < p1.x ? p1 : p0;
    const int64_t k = (static_cast<int64_t>(e.y - s.y) * 32768) / (e.x - s.x);
    for (int32_t x = s.x; x < e.x; ++x)
      put(x, static_cast<int32_t>((static_cast<int64_t>(s.y) * 32768 + (x - s.x + 1) * k) >> 15));
    put(e.x, e.y);
  } else {
    const QBVPoint s = p0.y < p1.y ? p0 : p1, e = p0.y < p1.y ? p1 : p0;
    // Equal spans land in this branch too. Since the endpoints differ and |dy| >= |dx|, e.y - s.y
    // is at least 1.
    const int64_t k = (static_cast<int64_t>(e.x - s.x) * 32768) / (e.y - s.y);
    for (int32_t y = s.y; y < e.y; ++y)
      put(static_cast<int32_t>((static_cast<int64_t>(s.x) * 32768 + (y - s.y + 1) * k) >> 15), y);
    put(e.x, e.y);
  }
#else
  // This variant takes the row of the current step, not the next, so its pixels differ from the
  // fixed-point ones: (0, 0) to (4, 2) gives rows 0, 0, 1, 1, 2.
  WalkLine(p0, p1, [&](int32_t x, int32_t y, bool) { put(x, y); });
#endif
}

void qbvDrawFloatLineInGray(uint8_t *data, int32_t pitch, int32_t width, int32_t height, QBVPoint p0, QBVPoint p1,
                            int32_t scale, uint8_t value) {
  if (scale <= 0) return;
  // Converts a scaled coordinate to a pixel index. For nonnegative input it rounds to the nearest
  // pixel with halves going up: at scale 4, 2 becomes 1 and 14 becomes 4.
  auto pix = [&](int32_t c) { return c >= 0 ? (c + scale / 2) / scale : (c - scale / 2 - 1) / scale; };
  auto put = [&](int32_t x, int32_t y) {
    if (x >= 0 && x < width && y >= 0 && y < height) Row(data, pitch, y)[x] = value;
  };
  int32_t xs = pix(p0.x), ys = pix(p0.y), xe = pix(p1.x), ye = pix(p1.y);
  // Endpoints that fall on one pixel still leave a dot, unlike in qbvDrawLineInGray. Returning
  // here also keeps the divisor in step_of from being zero.
  if (xs == xe && ys == ye) {
    put(xs, ys);
    return;
  }
  auto step_of = [](int64_t num, int32_t den) {
    const int64_t h = num >= 0 ? den / 2 : -(den / 2) - 1;
    return (num + h) / den;
  };
  if (std::abs(xe - xs) <= std::abs(ye - ys)) {
    // Swapping both coordinates together keeps the line the same while making the loop ascend and
    // the divisor positive.
    if (ys > ye) std::swap(xs, xe), std::swap(ys, ye);
    const int64_t step = step_of(static_cast<int64_t>(xe - xs) * 32768, ye - ys);
    // The low 15 bits of xs * 32768 are zero, so the OR adds exactly half a pixel, and the later
    // shift by 15 rounds to the nearest column instead of rounding down.
    int64_t acc = (static_cast<int64_t>(xs) * 32768) | 0x4000;
    for (int32_t y = ys; y <= ye; ++y, acc += step) put(static_cast<int32_t>(acc >> 15), y);
  } else {
    if (xs > xe) std::swap(xs, xe), std::swap(ys, ye);
    const int64_t step = step_of(static_cast<int64_t>(ye - ys) * 32768, xe - xs);
    int64_t acc = (static_cast<int64_t>(ys) * 32768) | 0x4000;
    for (int32_t x = xs; x <= xe; ++x, acc += step) put(x, static_cast<int32_t>(acc >> 15));
  }
}

// ---------------------------------------------------------------------------------------------
// Seed fills.

namespace {

// Work item of ScanFill: a run that is already filled but whose neighbouring rows are still to be
// scanned. `ol` and `orr` bound its overlap with the parent span, so the way back can leave that
// part out.
struct Segment {
  int32_t y, xl, xr;  // span [xl, xr)
  int32_t dir;        // 0 seed, +1 found scanning upwards, -1 found scanning downwards
  int32_t ol, orr;    // the part of the span within the span it was found from
};

// Which source values are filled and with what: any predicate and value function.
struct AnyRule {
  QBVFun pred;
  int32_t ref;
  QBVFun value;
  uint8_t fill;
  // The :: prefix reaches the free function; without it the member of the same name would hide it.
  // The same holds for NewValue below.
  bool Matches(int32_t v) const { return ::Matches(pred, v, ref); }
  uint8_t NewValue(int32_t v) const { return ::NewValue(value, v, fill); }
};

// Values below ref, filled with the constant: the same as AnyRule with qbvfunIsLess and no value
// function, without a call per pixel.
struct BelowRule {
  int32_t ref;
  uint8_t fill;
  bool Matches(int32_t v) const { return v < ref; }
  uint8_t NewValue(int32_t) const { return fill; }
};

// Scanline fill driven by a stack of runs. Scan fills the runs in one row and pushes them; Run
// pops them and scans the rows above and below. The rule is a template parameter so that its tests
// can be inlined into the pixel loops.
template <class Rule>
class ScanFill {
 public:
  ScanFill(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, Rule rule)
      : stack_(pool), src_(src), dst_(dst), rule_(rule) {}

  // A pixel that already holds its new value is refused. With separate masks or a constant fill,
  // this is what keeps the fill from visiting a pixel twice.
  bool Fillable(int32_t x, int32_t y) const {
    const int32_t v = *At(src_, x, y);
    return rule_.Matches(v) && *At(dst_, x, y) != rule_.NewValue(v);
  }
  void Set(int32_t x, int32_t y) { *At(dst_, x, y) = rule_.NewValue(*At(src_, x, y)); }

  // Scans row y over [a, b): fills what is fillable there, with the runs reaching out of it, and
  // pushes each run found with direction `dir`. False when the stack cannot grow.
  bool Scan(int32_t y, int32_t a, int32_t b, int32_t dir) {
    const int32_t w = src_->width;
    // The row's pixels, read and written in the same order as through At (src may be dst).
    const uint8_t *s = At(src_, 0, y);
    uint8_t *d = At(dst_, 0, y);
    auto fillable = [&](int32_t x) {
      const int32_t v = s[x];
      return rule_.Matches(v) && d[x] != rule_.NewValue(v);
    };
    auto set = [&](int32_t x) { d[x] = rule_.NewValue(s[x]); };
    int32_t x = a;
    int32_t open = -1;
    // Walks left from a, filling pixels outside the interval. The pixel at a is tested but not
    // set, because the rightward loop below sets and counts it; setting it here would make it
    // unfillable there and split the run.
    while (x >= 0 && fillable(x)) {
      if (x < a) {
        set(x);
        ++count_;
      }
      --x;
    }
    // Nonnegative `open` means that a run already begins left of a, so the search for a start is
    // skipped and the run continues from a.
    if (x + 1 < a) open = x + 1;
    x = a;
    while (x < b) {
      if (open < 0) {
        while (x < b && !fillable(x)) ++x;
        if (x >= b) break;
        open = x;
      }
      // The bound is the mask width and not b, so a run may reach past the interval on the right.
      // Rows already scanned may therefore have to be looked at again beyond the parent span.
      while (x < w && fillable(x)) {
        set(x);
        ++count_;
        ++x;
      }
      extent_.Add(open, x, y);
      // The overlap is the run clipped to [a, b). For an interval [4, 8) and a run [2, 10) it is
      // [4, 8), leaving [2, 4) and [8, 10) to be scanned on the way back.
      if (!stack_.Push(Segment{y, open, x, dir, std::max(open, a), std::min(x, b)})) return false;
      open = -1;
      // x stands on a pixel just found unfillable, or at the row's end, so it can be skipped.
      ++x;
    }
    return true;
  }

  // Requires a fillable seed, which the caller checks with Fillable; otherwise the decrement below
  // would leave a count of -1. False means that a push failed, with the pixels set so far left in
  // dst.
  bool Run(int32_t sx, int32_t sy) {
    const int32_t h = src_->height;
    // The seed's own run is filled first, so a seed joined to its region only along its row
    // still fills the whole region; the seed itself is not counted.
    if (!Scan(sy, sx, sx + 1, 0)) return false;
    --count_;
    while (!stack_.Empty()) {
      const Segment s = stack_.Pop();
      // A run found going up carries +1, and one found going down carries -1. The skip direction
      // passed here is thus the one whose parent lies in the row about to be scanned. The seed's 0
      // equals neither, so both its neighbours are scanned in full.
      if (s.y > 0 && !ScanAround(s, s.y - 1, -1, +1)) return false;
      if (s.y < h - 1 && !ScanAround(s, s.y + 1, +1, -1)) return false;
    }
    return true;
  }

  int32_t count() const { return count_; }
  const Extent &extent() const { return extent_; }

 private:
  // Scans row y over the segment's span, leaving out its overlap when the segment came from row y.
  bool ScanAround(const Segment &s, int32_t y, int32_t skip_dir, int32_t push_dir) {
    // The overlap with the parent was filled before this segment was pushed, so just the parts
    // sticking out on either side can hold new pixels.
    if (s.dir == skip_dir) {
      if (s.xl < s.ol && !Scan(y, s.xl, s.ol, push_dir)) return false;
      if (s.orr < s.xr && !Scan(y, s.orr, s.xr, push_dir)) return false;
      return true;
    }
    return Scan(y, s.xl, s.xr, push_dir);
  }

  PoolStack<Segment> stack_;
  const QBVMask *src_;
  QBVMask *dst_;
  Rule rule_;
  int32_t count_ = 0;
  Extent extent_;
};

}  // namespace

// Returns 0 both when nothing was filled and when the region is the seed alone, as the seed is not
// counted. `extent` is written only after a completed fill; the early exits and a memory failure
// leave it untouched, though the latter may leave dst partly filled.
int32_t qbvMaskFillBySeed(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, QBVRect *extent, int32_t seed_x,
                          int32_t seed_y, QBVFun predicate, int32_t reference, QBVFun value, uint8_t fill) {
  if (!src || !dst || !src->data || !dst->data) return 0;
  if (seed_x < 0 || seed_y < 0 || seed_x >= src->width || seed_y >= src->height) return 0;
  if (dst->width < src->width || dst->height < src->height) return 0;
  auto run = [&](auto rule) -> int32_t {
    ScanFill<decltype(rule)> f(pool, src, dst, rule);
    if (!f.Fillable(seed_x, seed_y)) return 0;
    if (!f.Run(seed_x, seed_y)) return QBV_ERR_NO_MEMORY;
    f.extent().Write(extent);
    return f.count();
  };
  // BelowRule has no value function, so the shortcut needs `value` to be null as well. A caller's
  // own predicate with the same meaning takes the general path and fills the same pixels.
  if (predicate == qbvfunIsLess && !value) return run(BelowRule{reference, fill});
  return run(AnyRule{predicate, reference, value, fill});
}

// dst and `limit` are indexed with coordinates of src, so both must cover its size. Once past the
// entry checks, `extent` is written even if no pixel was filled, and is then a zero rectangle.
int32_t qbvMaskFillBySeedEx(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, QBVRect *extent,
                            const QBVMask *limit, int32_t seed_x, int32_t seed_y, QBVFun predicate, int32_t reference,
                            QBVFun value, uint8_t fill) {
  if (!src || !dst || !src->data || !dst->data) return 0;
  const int32_t w = src->width, h = src->height;
  if (seed_x < 0 || seed_y < 0 || seed_x >= w || seed_y >= h) return 0;
  struct Px {
    int32_t x, y;
  };
  PoolStack<Px> stack(pool);
  if (!stack.Push(Px{seed_x, seed_y})) return QBV_ERR_NO_MEMORY;
  int32_t count = 0;
  Extent ext;
  while (!stack.Empty()) {
    const Px p = stack.Pop();
    const int32_t v = *At(src, p.x, p.y);
    // Tests are made on popping, not on pushing, so a pixel may wait on the stack several times.
    // The first visit fills it and later ones are dropped by the comparison with its new value,
    // given a constant fill or separate masks.
    if (!Matches(predicate, v, reference)) continue;
    if (limit && *At(limit, p.x, p.y) == 0) continue;
    const uint8_t nv = NewValue(value, v, fill);
    if (*At(dst, p.x, p.y) == nv) continue;
    *At(dst, p.x, p.y) = nv;
    ++count;
    ext.Add(p.x, p.x + 1, p.y);
    if ((p.x > 0 && !stack.Push(Px{p.x - 1, p.y})) || (p.x < w - 1 && !stack.Push(Px{p.x + 1, p.y})) ||
        (p.y > 0 && !stack.Push(Px{p.x, p.y - 1})) || (p.y < h - 1 && !stack.Push(Px{p.x, p.y + 1})))
      return QBV_ERR_NO_MEMORY;
  }
  ext.Write(extent);
  return count;
}

// Works in place and without connectivity. A matching pixel is counted even if its new value
// equals the old one.
int32_t qbvMaskFill(QBVMask *mask, const void *, QBVFun predicate, int32_t reference, QBVFun value, uint8_t fill) {
  int32_t count = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    uint8_t *row = Row(mask->data, mask->pitch, y);
    for (int32_t x = 0; x < mask->width; ++x)
      if (Matches(predicate, row[x], reference)) {
        row[x] = NewValue(value, row[x], fill);
        ++count;
      }
  }
  return count;
}

// Finds the extreme rows and columns, draws the runs on them, then joins the runs across the four
// corners. The result is monotone between extremes but not strictly convex. The new value must
// itself match the predicate, since the corner walks read the mask after the runs have been drawn.
void qbvMaskConvex(QBVMask *mask, QBVFun predicate, int32_t reference, QBVFun value, uint8_t fill) {
  const int32_t w = mask->width, h = mask->height;
  auto match = [&](int32_t x, int32_t y) { return Matches(predicate, *At(mask, x, y), reference); };
  int32_t minX = w, maxX = -1, minY = h, maxY = -1;
  int32_t topL = 0, bottomL = 0, topR = 0, bottomR = 0, leftT = 0, rightT = 0, leftB = 0, rightB = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (!match(x, y)) continue;
      // The strict test resets both ends of a run when a new extreme appears, and the equality
      // test then extends the far end. Because pixels come in row order, topL is the first row
      // touching minX and bottomL the last.
      if (x < minX) minX = x, topL = y;
      if (x == minX) bottomL = y;
      if (x > maxX) maxX = x, topR = y;
      if (x == maxX) bottomR = y;
      if (y < minY) minY = y, leftT = x;
      if (y == minY) rightT = x;
      if (y > maxY) maxY = y, leftB = x;
      if (y == maxY) rightB = x;
    }
  // With no match the minima stay above the maxima, and a single row or column makes one pair
  // equal; in these cases the mask is left unchanged.
  if (!(minX < maxX && minY < maxY)) return;
  // Runs and lines share pixels, so a value function may be applied to the same pixel more than
  // once.
  auto set = [&](int32_t x, int32_t y) {
    uint8_t *p = At(mask, x, y);
    *p = NewValue(value, *p, fill);
  };
  for (int32_t x = leftT; x <= rightT; ++x) set(x, minY);
  for (int32_t x = leftB; x <= rightB; ++x) set(x, maxY);
  for (int32_t y = topL; y <= bottomL; ++y) set(minX, y);
  for (int32_t y = topR; y <= bottomR; ++y) set(maxX, y);
  auto line = [&](QBVPoint a, QBVPoint b) {  // _MaskLine: rows when |dy| >= |dx|
    if (a.x == b.x && a.y == b.y) return;
    const int32_t dx = b.x - a.x, dy = b.y - a.y;
    if (std::abs(dy) >= std::abs(dx)) {
      for (int32_t y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
        set(static_cast<int32_t>((static_cast<int64_t>(a.x) * dy + static_cast<int64_t>(y - a.y) * dx) / dy), y);
    } else {
      for (int32_t x = std::min(a.x, b.x); x <= std::max(a.x, b.x); ++x)
        set(x, static_cast<int32_t>((static_cast<int64_t>(a.y) * dx + static_cast<int64_t>(x - a.x) * dy) / dx));
    }
  };
  auto first_from = [&](int32_t y) {
    for (int32_t x = minX; x < w; ++x)
      if (match(x, y)) return x;
    return -1;
  };
  auto last_from = [&](int32_t y) {
    for (int32_t x = maxX; x >= 0; --x)
      if (match(x, y)) return x;
    return -1;
  };
  // From the left end of the top run down to the left side, a row moves the corner only if its
  // first match lies no further right than the last one; dents are bridged. With matches at (5, 1)
  // and (1, 4), rows 2 and 3 are empty and one line joins the two, passing through (3, 2). The
  // other three corners mirror this.
  QBVPoint c{leftT, minY};
  for (int32_t y = minY + 1; y <= topL; ++y) {
    const int32_t x = first_from(y);
    if (x >= 0 && x <= c.x) line(c, QBVPoint{x, y}), c = QBVPoint{x, y};
  }
  c = QBVPoint{leftB, maxY};
  for (int32_t y = maxY - 1; y >= bottomL; --y) {
    const int32_t x = first_from(y);
    if (x >= 0 && x <= c.x) line(c, QBVPoint{x, y}), c = QBVPoint{x, y};
  }
  c = QBVPoint{rightT, minY};
  for (int32_t y = minY + 1; y <= topR; ++y) {
    const int32_t x = last_from(y);
    if (x >= 0 && x >= c.x) line(c, QBVPoint{x, y}), c = QBVPoint{x, y};
  }
  c = QBVPoint{rightB, maxY};
  for (int32_t y = maxY - 1; y >= bottomR; --y) {
    const int32_t x = last_from(y);
    if (x >= 0 && x >= c.x) line(c, QBVPoint{x, y}), c = QBVPoint{x, y};
  }
}

// Marks in a separate mask what can be reached from the border, then fills the matching pixels
// left unmarked. The plane is written only after all seeds have succeeded, so a failure leaves it
// as it was.
int32_t qbvFillHollowInGray(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height,
                            QBVFun predicate, int32_t reference, uint8_t fill) {
  if (!predicate || width <= 0 || height <= 0) return QBV_ERR_PARAM;
  QBVMask work;
  if (qbvMaskCreate(pool, &work, width, height) != QBV_OK) return QBV_ERR_NO_MEMORY;
  qbvMaskSet(&work, 0);
  const QBVMask plane{data, pitch, width, height};
  auto seed = [&](int32_t x, int32_t y) {
    // Just zero border pixels start a fill, so a matching region that touches the border with
    // nonzero values alone counts as a hole. Seeds that an earlier fill has marked are rejected at
    // once because `work` already holds 255 there.
    if (Row(data, pitch, y)[x] != 0) return int32_t{QBV_OK};
    const int32_t rc = qbvMaskFillBySeed(pool, &plane, &work, nullptr, x, y, predicate, reference, nullptr, 255);
    return rc < 0 ? rc : int32_t{QBV_OK};
  };
  int32_t rc = QBV_OK;
  for (int32_t x = 0; x < width && rc == QBV_OK; ++x) {
    rc = seed(x, 0);
    if (rc == QBV_OK) rc = seed(x, height - 1);
  }
  for (int32_t y = 0; y < height && rc == QBV_OK; ++y) {
    rc = seed(0, y);
    if (rc == QBV_OK) rc = seed(width - 1, y);
  }
  if (rc == QBV_OK)
    for (int32_t y = 0; y < height; ++y) {
      uint8_t *row = Row(data, pitch, y);
      const uint8_t *w = Row(work.data, work.pitch, y);
      for (int32_t x = 0; x < width; ++x)
        if (predicate(row[x], reference) && w[x] == 0) row[x] = fill;
    }
  qbvMaskRelease(pool, &work);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Morphology.

namespace {

// Running extreme over a window [i - r, i + r] clipped to [0, n) of a strided line.
template <bool kMax>
void LineExtreme(const uint8_t *src, ptrdiff_t src_step, uint8_t *dst, ptrdiff_t dst_step, int32_t n, int32_t r) {
  // Source and destination must not overlap, since later windows read source bytes at positions
  // already written. Windows shrink at the ends instead of reading padding.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = std::max(i - r, 0), b = std::min(i + r, n - 1);
    uint8_t v = src[a * src_step];
    for (int32_t k = a + 1; k <= b; ++k) {
      const uint8_t s = src[k * src_step];
      v = kMax ? std::max(v, s) : std::min(v, s);
    }
    dst[i * dst_step] = v;
  }
}

template <bool kMax>
int32_t Morph(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height, int32_t r) {
  if (!data || width <= 0 || height <= 0 || r <= 0) return QBV_OK;
  // The scratch plane uses the same pitch as the data, so one step serves both in the column pass.
  // It is obtained before the first write, which leaves the plane intact on failure.
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(pitch);
  auto *work = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!work) return QBV_ERR_NO_MEMORY;
  // The extreme over a square equals the extreme over columns of row extremes, so two line passes
  // suffice. A lone 200 at (0, 2) with r = 1 spreads to columns 0 and 1, then to rows 1 to 3,
  // giving six pixels. Bytes beyond `width` are not written.
  for (int32_t y = 0; y < height; ++y) LineExtreme<kMax>(Row(data, pitch, y), 1, Row(work, pitch, y), 1, width, r);
  for (int32_t x = 0; x < width; ++x) LineExtreme<kMax>(work + x, pitch, data + x, pitch, height, r);
  MMemFree(pool, work);
  return QBV_OK;
}

}  // namespace

// dst is packed without padding, needs width * rows bytes and must not overlap src. Since the
// output is transposed, a second call with the dimensions exchanged filters the other axis and
// restores the row order.
void Erose_Gray_H_3_EX(const uint8_t *src, uint8_t *dst, int32_t src_pitch, int32_t width, int32_t rows) {
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(i) * src_pitch;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t v = 255;
      for (int32_t k = std::max(x - 3, 0); k <= std::min(x + 3, width - 1); ++k) v = std::min(v, s[k]);
      dst[static_cast<ptrdiff_t>(x) * rows + i] = v;
    }
  }
}

int32_t qbvDilate_Gray(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height, int32_t r) {
  return Morph<true>(pool, data, pitch, width, height, r);
}

int32_t qbvErose_Gray(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height, int32_t r) {
  // A shortcut for one radius; the result is the same clipped minimum that Morph<false> gives.
  if (r == 3 && width >= 8 && height >= 8) {
    // Two transposing passes: plane to a column-major copy, then back to row order in a second
    // buffer, whose rows are copied into the plane (its row padding is left alone).
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto *work = static_cast<uint8_t *>(MMemAlloc(pool, 2 * n));
    if (!work) return QBV_ERR_NO_MEMORY;
    Erose_Gray_H_3_EX(data, work, pitch, width, height);
    // The intermediate copy has `width` lines of `height` bytes, so here `height` acts as both
    // pitch and line length.
    Erose_Gray_H_3_EX(work, work + n, height, height, width);
    qbvJImgMemCpy(data, pitch, work + n, width, width, height);
    MMemFree(pool, work);
    return QBV_OK;
  }
  return Morph<false>(pool, data, pitch, width, height, r);
}

int32_t qbvMaskDilate(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, int32_t r) {
  // A failed copy is reported as QBV_ERR_PARAM whatever its own code was. If memory then runs out
  // in the filter, dst is left holding the plain copy of src.
  if (!src || !dst || qbvMaskCpy(src, dst) != QBV_OK) return QBV_ERR_PARAM;
  return qbvDilate_Gray(pool, dst->data, dst->pitch, dst->width, dst->height, r);
}

int32_t qbvMaskErode(MMemMgrHandle pool, const QBVMask *src, QBVMask *dst, int32_t r) {
  if (!src || !dst || qbvMaskCpy(src, dst) != QBV_OK) return QBV_ERR_PARAM;
  return qbvErose_Gray(pool, dst->data, dst->pitch, dst->width, dst->height, r);
}

// ---------------------------------------------------------------------------------------------
// Edge softening.

int32_t qbvSmoothEdge_U8(MMemMgrHandle pool, uint8_t *data, int32_t pitch, int32_t width, int32_t height,
                         int32_t step, int32_t length) {
  if (!data || width <= 0 || height <= 0) return QBV_OK;
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(pitch);
  auto *copy = static_cast<uint8_t *>(MMemAlloc(pool, bytes));
  if (!copy) return QBV_ERR_NO_MEMORY;
  qbvJImgMemCpy(copy, pitch, data, pitch, width, height);
  // Lowers from the original value and keeps the smaller of that and the current one. Overlapping
  // ramps therefore do not add up, and the order of the row and column passes does not matter.
  auto lower = [&](int32_t x, int32_t y, int32_t amount) {
    uint8_t &v = Row(data, pitch, y)[x];
    const int32_t c = Row(copy, pitch, y)[x];
    v = static_cast<uint8_t>(std::min<int32_t>(v, std::max(c - amount, 0)));
  };
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *c = Row(copy, pitch, y);
    bool in_run = false;
    int32_t x = 0;
    while (x < width - 1) {
      // Runs are detected in the copy, so values lowered earlier cannot look like edges. With step
      // 85 and length 2, a run of four 255s becomes 85, 170, 170, 85: the start takes off 170 and
      // then 85, and the end does the same backwards.
      if (c[x] != 0 && !in_run) {
        int32_t k = 0;
        for (; k < length && x + k < width; ++k) lower(x + k, y, (length - k) * step);
        in_run = true;
        x += std::max(k, 1);
      } else if (c[x] != 0) {
        ++x;
      } else if (in_run) {
        // x stays on the zero after the run; the next turn finds in_run false and moves on.
        for (int32_t k = 0; k < length && x - 1 - k >= 0; ++k) lower(x - 1 - k, y, (length - k) * step);
        in_run = false;
      } else {
        ++x;
      }
    }
  }
  for (int32_t x = 0; x < width; ++x) {
    bool in_run = false;
    int32_t y = 0;
    while (y < height) {
      const uint8_t v = Row(copy, pitch, y)[x];
      if (v != 0 && !in_run) {
        int32_t k = 0;
        for (; k < length && y + k < height; ++k) lower(x, y + k, (length - k) * step);
        in_run = true;
        y += std::max(k, 1);
      } else if (v != 0) {
        ++y;
      } else if (in_run) {
        for (int32_t k = 0; k < length && y - 1 - k >= 0; ++k) lower(x, y - 1 - k, (length - 1 - k) * step);
        in_run = false;
      } else {
        ++y;
      }
    }
  }
  MMemFree(pool, copy);
  return QBV_OK;
}
