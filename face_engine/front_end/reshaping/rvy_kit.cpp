// The reshaping kit: Q15 reciprocal, division, square root and length; turning of points and
// rectangles; polygon boxes and fills; the edge-cut box blur and its three-pass Gaussian; box
// views and copies; the aligned allocation pair.
#include <math.h>
#include <string.h>

#include "rvy_internal.h"

// 131,072 / (8 + i), truncated.
const int32_t kRvyInverseSeeds[8] = {16384, 14563, 13107, 11915, 10922, 10082, 9362, 8738};

extern "C" {

// Q15 reciprocal, about 2^30 / x: 32768 (1.0) gives 32768 and 98304 (3.0) gives 10922. A table
// seed is scaled to the size of x and refined twice; the sign is put back at the end, and zero
// saturates to the largest value.
RVY_API int32_t RVY_Inverse(int32_t x) {
  if (x == 0) return 0x7FFFFFFF;
  // Negating as unsigned keeps the most negative input defined.
  const uint32_t a = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
  uint32_t t;
  int32_t e;
  if (a <= 0xFFFF) {
    t = a;
    e = 31;
  } else {
    t = a >> 16;
    e = 15;
  }
  if (t & 0xFF00) t >>= 8, e -= 8;
  if (t & 0xF0) t >>= 4, e -= 4;
  if (t & 0x0C) t >>= 2, e -= 2;
  // s is now 31 minus the position of the highest set bit: 16 for 32768, 31 for 1.
  const int32_t s = (t & 2) ? e - 1 : e;
  // The three bits below the leading one pick the seed.
  const int32_t shift = 28 - s;
  const uint32_t index = (shift >= 0 ? a >> shift : a << -shift) & 7;
  int64_t y = 2 * kRvyInverseSeeds[index];
  // The doubled seed fits inputs from 1.0 up to 2.0, where s is 16; other sizes move it by the
  // difference. For 98304, s is 15 and the index 4, so 21844 becomes 10922.
  y = s <= 16 ? y >> (16 - s) : y << (s - 16);
  // Newton's step y * (2 - a * y), with 65536 as 2.0 in Q15. The seed is at most about 1/8 too
  // high, and each pass roughly squares that relative error: 1/64, then 1/4096.
  for (int k = 0; k < 2; ++k) y = ((65536 - ((y * a) >> 15)) * y) >> 15;
  const int32_t r = static_cast<int32_t>(y);
  return x < 0 ? -r : r;
}

// Q15 quotient of two values in the same scale: 1 over 2 gives 16384. It multiplies by the
// reciprocal, so the last bits can differ from an exact division.
RVY_API int32_t RVY_Divide(int32_t a, int32_t b) {
  // A large divisor leaves its reciprocal few bits: 3 << 24 would give about 21. Shifting both
  // operands by 8 keeps the ratio and raises that to about 5461, at the cost of the low 8 bits of
  // a.
  if ((b >> 24) != 0 && (b >> 24) != -1) {
    a >>= 8;
    b >>= 8;
  }
  return static_cast<int32_t>((static_cast<int64_t>(RVY_Inverse(b)) * a) >> 15);
}

// Half the square root of the 64-bit value high:low, found bit by bit: 100 gives 5. Inputs from
// 2^62 up saturate; below that the result stays under 2^30.
RVY_API int32_t RVY_SQRT(uint32_t high, uint32_t low) {
  if (high > 0x3FFFFFFF) return 0x7FFFFFFF;
  const uint64_t n = (static_cast<uint64_t>(high) << 32) | low;
  uint64_t q = 0, r = high >> 28;
  // Each following pair of bits enters after the comparison, the last one without a further
  // comparison: the result is floor(sqrt(floor(n / 4))).
  for (int pair = 29; pair >= 0; --pair) {
    const uint64_t bits = (n >> (2 * pair)) & 3;
    // The next root bit is 1 only if the remainder can hold (2q + 1)^2 - (2q)^2 = 4q + 1.
    if (4 * q + 1 > r) {
      q = 2 * q;
      r = 4 * r + bits;
    } else {
      r = 4 * (r - (4 * q + 1)) + bits;
      q = 2 * q + 1;
    }
  }
  return static_cast<int32_t>(q);
}

// Doubling the halved root makes the length even and rounds it down by less than 2: for (3, 4), n
// is 25, the root call gives 2 and the result is 4.
RVY_API int32_t RVY_LENTH(int32_t x, int32_t y) {
  const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(x) * x) + static_cast<uint64_t>(static_cast<int64_t>(y) * y);
  return 2 * RVY_SQRT(static_cast<uint32_t>(n >> 32), static_cast<uint32_t>(n));
}

}  // extern "C"

namespace {

// Cosine and sine of a turn, with the minimum corner and size of the turned image's bounding box.
struct Turn {
  float c, s;
  int32_t min_x, min_y, w, h;
};

int32_t FloorTurnX(const Turn &t, float x, float y) { return static_cast<int32_t>(floorf(x * t.c - y * t.s)); }
int32_t FloorTurnY(const Turn &t, float x, float y) { return static_cast<int32_t>(floorf(x * t.s + y * t.c)); }

// Turns the four image corners and takes their extremes. The corners are floored, and the cosine
// of 90 degrees is not exactly zero in float, so a corner may land a whole pixel lower than the
// ideal one.
Turn MakeTurn(int32_t width, int32_t height, int32_t deg) {
  Turn t;
  const float a = static_cast<float>(deg) * 0.017453292f;
  t.s = sinf(a);
  t.c = cosf(a);
  const float cx[4] = {0.f, static_cast<float>(width), 0.f, static_cast<float>(width)};
  const float cy[4] = {0.f, 0.f, static_cast<float>(height), static_cast<float>(height)};
  int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  for (int k = 0; k < 4; ++k) {
    const int32_t x = FloorTurnX(t, cx[k], cy[k]), y = FloorTurnY(t, cx[k], cy[k]);
    if (k == 0 || x < min_x) min_x = x;
    if (k == 0 || y < min_y) min_y = y;
    if (k == 0 || x > max_x) max_x = x;
    if (k == 0 || y > max_y) max_y = y;
  }
  t.min_x = min_x;
  t.min_y = min_y;
  t.w = max_x - min_x;
  t.h = max_y - min_y;
  return t;
}

}  // namespace

void rvyRotateFaceFeatures(int32_t width, int32_t height, RVY_Rect *rects, int32_t rect_count, int32_t deg,
                           RVY_Point *pts, int32_t count, int32_t q15, int32_t *out_w, int32_t *out_h) {
  const Turn t = MakeTurn(width, height, deg);
  if (out_w) *out_w = t.w;
  if (out_h) *out_h = t.h;
  // The corner offset must be in the same scale as the coordinates. It is used for the rectangles
  // too, so with q15 set they have to be Q15 values as well.
  const int32_t mx = q15 ? t.min_x * 32768 : t.min_x, my = q15 ? t.min_y * 32768 : t.min_y;
  for (int32_t i = 0; pts && i < count; ++i) {
    const float x = static_cast<float>(pts[i].x), y = static_cast<float>(pts[i].y);
    pts[i].x = FloorTurnX(t, x, y) - mx;
    pts[i].y = FloorTurnY(t, x, y) - my;
  }
  for (int32_t i = 0; rects && i < rect_count; ++i) {
    // A turned rectangle is replaced by the upright box round its four turned corners, so it
    // generally grows at slanted angles.
    const RVY_Rect r = rects[i];
    const int32_t xs[4] = {r.left, r.right, r.right, r.left}, ys[4] = {r.top, r.top, r.bottom, r.bottom};
    RVY_Rect out = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const float x = static_cast<float>(xs[k]), y = static_cast<float>(ys[k]);
      const int32_t tx = FloorTurnX(t, x, y) - mx, ty = FloorTurnY(t, x, y) - my;
      if (k == 0 || tx < out.left) out.left = tx;
      if (k == 0 || ty < out.top) out.top = ty;
      if (k == 0 || tx > out.right) out.right = tx;
      if (k == 0 || ty > out.bottom) out.bottom = ty;
    }
    rects[i] = out;
  }
}

void rvyRotateFaceFeaturesF(RVY_TurnRecord *rec, int32_t width, int32_t height, int32_t deg, float *xy,
                            int32_t count) {
  // Once the record is valid, width, height and deg are ignored. Clear valid before using it for
  // another size or angle.
  if (!rec->valid) {
    const Turn t = MakeTurn(width, height, deg);
    rec->cos_a = t.c;
    rec->sin_a = t.s;
    rec->min_x = static_cast<float>(t.min_x);
    rec->min_y = static_cast<float>(t.min_y);
    rec->valid = 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    const float x = xy[2 * i], y = xy[2 * i + 1];
    // The result is not floored, but the offset is the same whole-pixel corner that the integer
    // version subtracts, so both share one origin.
    xy[2 * i] = x * rec->cos_a - y * rec->sin_a - rec->min_x;
    xy[2 * i + 1] = x * rec->sin_a + y * rec->cos_a - rec->min_y;
  }
}

// The exact inverse of turning an image of width x height by -deg: p = R(deg) (p' + m), where m
// is the minimum corner that the forward turn subtracted.
void rvyRotatePointsBackF(RVY_TurnRecord *rec, int32_t width, int32_t height, int32_t, int32_t, int32_t deg,
                          float *xy, int32_t count, void *) {
  if (!rec->valid) {
    // The corner comes from the forward turn by -deg, while the rotation below uses +deg. A record
    // filled by rvyRotateFaceFeaturesF therefore cannot be reused here.
    const Turn f = MakeTurn(width, height, -deg);
    const float a = static_cast<float>(deg) * 0.017453292f;
    rec->cos_a = cosf(a);
    rec->sin_a = sinf(a);
    rec->min_x = static_cast<float>(f.min_x);
    rec->min_y = static_cast<float>(f.min_y);
    rec->valid = 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    // The forward turn subtracted the corner last, so it is added back before rotating.
    const float x = xy[2 * i] + rec->min_x, y = xy[2 * i + 1] + rec->min_y;
    xy[2 * i] = x * rec->cos_a - y * rec->sin_a;
    xy[2 * i + 1] = x * rec->sin_a + y * rec->cos_a;
  }
}

void rvyRotatePointsBack(int32_t width, int32_t height, int32_t turned_w, int32_t turned_h, int32_t deg,
                         RVY_Point *pts, int32_t count) {
  // One record serves the whole loop, so the sine and cosine are computed for the first point
  // only.
  RVY_TurnRecord rec{};
  for (int32_t i = 0; i < count; ++i) {
    float p[2] = {static_cast<float>(pts[i].x), static_cast<float>(pts[i].y)};
    rvyRotatePointsBackF(&rec, width, height, turned_w, turned_h, deg, p, 1, nullptr);
    // Adding 0.5 and flooring rounds halves upward for negatives too: -0.5 becomes 0.
    pts[i].x = static_cast<int32_t>(floorf(p[0] + 0.5f));
    pts[i].y = static_cast<int32_t>(floorf(p[1] + 0.5f));
  }
}

// Needs at least one point. Right and bottom are the largest coordinates themselves, not one past
// them.
void qsfPolyBBox(const RVY_Point *pts, int32_t count, RVY_Rect *out) {
  *out = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (int32_t i = 1; i < count; ++i) {
    out->left = rvyMin(out->left, pts[i].x);
    out->right = rvyMax(out->right, pts[i].x);
    out->top = rvyMin(out->top, pts[i].y);
    out->bottom = rvyMax(out->bottom, pts[i].y);
  }
}

// Even-odd scan fill: each row's edge crossings are collected, sorted and taken in pairs as spans.
// Always returns 0.
int32_t qsfPolyFill(uint8_t *mask, int32_t pitch, const RVY_Rect *clip, const RVY_Point *pts, int32_t count,
                    int32_t *buf, uint8_t value, uint8_t threshold) {
  for (int32_t y = clip->top; y < clip->bottom; ++y) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
      const RVY_Point &a = pts[i == 0 ? count - 1 : i - 1], &b = pts[i];
      // An edge from y = 2 to y = 5 counts on rows 3, 4 and 5. A shared vertex is thus not counted
      // twice along a side, horizontal edges drop out and the division below never meets zero.
      if ((a.y < y) == (b.y < y)) continue;
      // The division truncates toward zero: from a = (0, 0) to b = (10, 20), row 5 gives 10 + 150
      // / -20 = 3.
      buf[n++] = b.x + ((a.x - b.x) * (y - b.y)) / (a.y - b.y);
    }
    // Exchange sort that steps back after a swap.
    for (int32_t i = 1; i < n;) {
      if (buf[i - 1] > buf[i]) {
        const int32_t s = buf[i - 1];
        buf[i - 1] = buf[i];
        buf[i] = s;
        if (i > 1) --i;
      } else {
        ++i;
      }
    }
    uint8_t *row = mask + static_cast<int64_t>(y) * pitch;
    for (int32_t i = 0; i + 1 < n; i += 2) {
      int32_t xa = buf[i], xb = buf[i + 1];
      // The crossings are sorted, so no later span can reach back inside the clip.
      if (xa >= clip->right) break;
      if (xb <= clip->left) continue;
      xa = rvyMax(xa, clip->left);
      xb = rvyMin(xb, clip->right);
      // The span excludes xb. Mask values already at or above the threshold are kept.
      for (int32_t x = xa; x < xb; ++x)
        if (row[x] < threshold) row[x] = value;
    }
  }
  return 0;
}

// Uses the edge rule of qsfPolyFill, so a row yields 0, 2 or 4 crossings, and neighbours in the
// sorted list bound the spans inside the quadrilateral.
int32_t rvyQuadCrossings(const RVY_Point c[4], int32_t y, int32_t cross[4]) {
  int32_t n = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const RVY_Point &p = c[i == 0 ? 3 : i - 1], &q = c[i];
    if ((p.y < y) == (q.y < y)) continue;
    cross[n++] = q.x + ((p.x - q.x) * (y - q.y)) / (p.y - q.y);
  }
  for (int32_t i = 1; i < n; ++i)
    for (int32_t k = i; k > 0 && cross[k - 1] > cross[k]; --k) {
      const int32_t t = cross[k];
      cross[k] = cross[k - 1];
      cross[k - 1] = t;
    }
  return n;
}

// Finds the shortest window after cutting at the edges, and one more than the longest. With length
// 10 and a reach of 2 each way, the ends hold 3 and the middle 5, so the range is 3 to 6.
void qdlBoxBlurGetModLengthRange(int32_t before, int32_t after, int32_t length, int32_t *min_len, int32_t *end_len) {
  int32_t lo = length, hi = 0;
  for (int32_t x = 0; x < length; ++x) {
    const int32_t n = rvyMin(x + after, length - 1) - rvyMax(x - before, 0) + 1;
    lo = rvyMin(lo, n);
    hi = rvyMax(hi, n);
  }
  *min_len = lo;
  *end_len = hi + 1;
}

void *rvyCalloc(MMemMgrHandle pool, int64_t size) {
  // The 64-bit size lets callers pass products that would overflow 32 bits; they are refused here.
  if (size < 1 || size > 0x7FFFFFFF) return nullptr;
  void *p = MMemAlloc(pool, static_cast<size_t>(size));
  if (p) memset(p, 0, static_cast<size_t>(size));
  return p;
}

namespace {

// Channels per pixel of a blur layout: 3 for 24-bit and packed 4:2:2, 1 for 8-bit.
int32_t BlurChannels(int32_t format) { return format == 1 || format == 3 || format == 4 ? 3 : 1; }

// Loads one row as channel values: 24-bit as stored, packed 4:2:2 as (Y, U, V) per pixel with the
// pair's chroma, 8-bit as one value.
void LoadRow(const uint8_t *row, int32_t width, int32_t format, uint8_t *out) {
  if (format == 1) {
    memcpy(out, row, static_cast<size_t>(width) * 3);
  } else if (format == 3 || format == 4) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t *pair = row + 2 * (x & ~1);
      out[3 * x] = row[2 * x];
      out[3 * x + 1] = pair[1];
      out[3 * x + 2] = pair[3];
    }
  } else {
    memcpy(out, row, static_cast<size_t>(width));
  }
}

// Adds (sign 1) or subtracts (-1) a row's running prefix sums to the column sums.
void SumLine(const uint8_t *values, int32_t width, int32_t channels, int32_t *sums, int32_t sign) {
  // After adding, each column sum covers columns 0 to x of the rows in the window, so the total of
  // a horizontal span is the difference of two entries.
  int32_t run[3] = {0, 0, 0};
  for (int32_t x = 0; x < width; ++x)
    for (int32_t c = 0; c < channels; ++c) {
      run[c] += values[x * channels + c];
      sums[x * channels + c] += sign * run[c];
    }
}

}  // namespace

// Mean over a window reaching left, top, right and bottom from each pixel. At the image edges the
// window is cut and the divisor shrinks with it. The same pitch is used for src and dst.
int32_t qdlBoxBlurA(MMemMgrHandle pool, const uint8_t *src, int32_t width, int32_t height, int32_t pitch,
                    int32_t format, uint8_t *dst, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!src || !dst || left < 0 || top < 0 || right < 0 || bottom < 0 || left + right == 0 || top + bottom == 0)
    return 0;
  if (width < 1 || height < 1) return 0;
  const int32_t ch = BlurChannels(format);
  // Chroma is read and written for whole pixel pairs, so an odd width would run past the last
  // pixel.
  if ((format == 3 || format == 4) && (width & 1)) return 0;
  int32_t hmin, hend, vmin, vend;
  qdlBoxBlurGetModLengthRange(left, right, width, &hmin, &hend);
  qdlBoxBlurGetModLengthRange(top, bottom, height, &vmin, &vend);
  const int32_t nh = hend - hmin, nv = vend - vmin;
  // Original rows still to be added or subtracted live in a ring, so in-place work is safe.
  const int32_t ring = rvyMin(top + bottom + 2, height);
  const int64_t row_vals = static_cast<int64_t>(width) * ch;
  int32_t *sums = static_cast<int32_t *>(rvyCalloc(pool, row_vals * 4));
  int32_t *recip = static_cast<int32_t *>(rvyCalloc(pool, static_cast<int64_t>(nh) * nv * 4));
  uint8_t *rows = static_cast<uint8_t *>(rvyCalloc(pool, row_vals * ring));
  int32_t *out = static_cast<int32_t *>(rvyCalloc(pool, row_vals * 4));
  if (!sums || !recip || !rows || !out) {
    MMemFree(pool, sums), MMemFree(pool, recip), MMemFree(pool, rows), MMemFree(pool, out);
    return 0;
  }
  // Q23 reciprocals of the window areas, truncated, replace a division per pixel. For 5 x 5 that
  // is 335544, so a flat 200 sums to 5000 and comes out as 199. Truncation also keeps results
  // within a byte.
  for (int32_t v = 0; v < nv; ++v)
    for (int32_t hl = 0; hl < nh; ++hl) recip[v * nh + hl] = 8388608 / ((v + vmin) * (hl + hmin));
  // A step touches rows y - top - 1 to y + bottom, which is the ring's size. With a reach of 2
  // there are 6 slots: at y = 10, row 12 takes the slot of row 6, which was subtracted one step
  // earlier.
  auto slot = [&](int32_t y) { return rows + (y % ring) * row_vals; };
  int32_t loaded = 0;  // rows loaded into the ring so far
  auto load = [&](int32_t y) {
    LoadRow(src + static_cast<int64_t>(y) * pitch, width, format, slot(y));
    loaded = y + 1;
  };
  // Rows 0 .. bottom - 1 enter first; with a reach beyond the last row, all of them.
  for (int32_t y = 0; y < rvyMin(height, bottom); ++y) {
    load(y);
    SumLine(slot(y), width, ch, sums, 1);
  }
  for (int32_t y = 0; y < height; ++y) {
    // The row entering the window and the one that has just left it; either may lie outside the
    // image.
    const int32_t add = y + bottom, sub = y - top - 1;
    if (add < height) {
      if (add >= loaded) load(add);
      SumLine(slot(add), width, ch, sums, 1);
    }
    if (sub >= 0) SumLine(slot(sub), width, ch, sums, -1);
    const int32_t vlen = rvyMin(y + bottom, height - 1) - rvyMax(y - top, 0) + 1;
    const int32_t *rrow = recip + (vlen - vmin) * nh;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t hi = rvyMin(x + right, width - 1), lo = x - left - 1;
      const int32_t hlen = hi - rvyMax(x - left, 0) + 1;
      const int64_t rc = rrow[hlen - hmin];
      for (int32_t c = 0; c < ch; ++c) {
        // lo is the column just before the window; when it is negative, the sum already starts at
        // the image edge. With a reach of 2, x = 1 gives hi = 3, lo = -2 and 4 columns.
        const int32_t s = sums[hi * ch + c] - (lo >= 0 ? sums[lo * ch + c] : 0);
        out[x * ch + c] = static_cast<int32_t>((s * rc) >> 23);
      }
    }
    uint8_t *d = dst + static_cast<int64_t>(y) * pitch;
    if (format == 1) {
      for (int64_t i = 0; i < row_vals; ++i) d[i] = static_cast<uint8_t>(out[i]);
    } else if (format == 3 || format == 4) {
      for (int32_t x = 0; x < width; x += 2) {
        d[2 * x] = static_cast<uint8_t>(out[3 * x]);
        d[2 * x + 2] = static_cast<uint8_t>(out[3 * x + 3]);
        // Each pixel was blurred with its own copy of the pair's chroma, so the two results are
        // averaged back into one.
        d[2 * x + 1] = static_cast<uint8_t>((out[3 * x + 1] + out[3 * x + 4]) >> 1);
        d[2 * x + 3] = static_cast<uint8_t>((out[3 * x + 2] + out[3 * x + 5]) >> 1);
      }
    } else {
      for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(out[x]);
    }
  }
  MMemFree(pool, sums), MMemFree(pool, recip), MMemFree(pool, rows), MMemFree(pool, out);
  return 1;
}

// Three equal box blurs in a row approximate a Gaussian. The second and third work in place on
// dst, which the row ring of qdlBoxBlurA allows. If one of them fails, dst keeps the result of the
// earlier pass.
int32_t qdlGaussianBlurA(MMemMgrHandle pool, const uint8_t *src, int32_t width, int32_t height, int32_t pitch,
                         int32_t format, uint8_t *dst, int32_t radius) {
  if (!src || !dst) return 0;
  if (radius > 1) {
    // radius acts as the box width, made odd: 4 becomes 5, which reaches 2 pixels each way.
    const int32_t k = (radius & 1) ? radius : radius + 1;
    if ((k | 1) > width) return 0;
    const int32_t r = k >> 1;
    if (!qdlBoxBlurA(pool, src, width, height, pitch, format, dst, r, r, r, r)) return 0;
    if (!qdlBoxBlurA(pool, dst, width, height, pitch, format, dst, r, r, r, r)) return 0;
    return qdlBoxBlurA(pool, dst, width, height, pitch, format, dst, r, r, r, r);
  }
  // Copies whole rows with their padding, so both buffers must hold pitch * height bytes.
  if (dst != src) memcpy(dst, src, static_cast<size_t>(pitch) * height);
  return 1;
}

// Points the view at pixel (x, y) of the image without copying. Only pitch and data are set, and
// an unlisted format leaves the view untouched. In packed 4:2:2, x must be even to start on a
// pixel pair.
void rvyFillOffscnData(RVY_Image *view, const RVY_Image *image, int32_t x, int32_t y, int32_t bpp) {
  const int32_t f = image->format;
  if (f != 1 && f != 3 && f != 4 && f != 5) return;
  view->pitch = image->pitch;
  view->data = image->data + static_cast<int64_t>(y) * image->pitch + static_cast<int64_t>(x) * bpp;
}

// Copies only width * bpp bytes of each row, leaving the padding alone. Only the source's format
// is checked, and nothing is done when both share the same data pointer.
void rvyCopyOffscnData(RVY_Image *dst, const RVY_Image *src, int32_t width, int32_t height, int32_t bpp) {
  const int32_t f = src->format;
  if ((f != 1 && f != 3 && f != 4 && f != 5) || src->data == dst->data) return;
  for (int32_t y = 0; y < height; ++y)
    memcpy(dst->data + static_cast<int64_t>(y) * dst->pitch, src->data + static_cast<int64_t>(y) * src->pitch,
           static_cast<size_t>(width) * bpp);
}

// Rounds up to a multiple of alignment, which must be a power of two: 13 to 4 gives 16.
int32_t AlignSize(int32_t value, int32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

void *MyMalloc(MMemMgrHandle pool, int32_t size) {
  if (size < 0) return nullptr;
  uint8_t *block = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(size) + 32));
  if (!block) return nullptr;
  // The result lies 4 to 19 bytes into the block, or up to 23 after the step below, so the 32
  // extra bytes suffice. With 8-byte pointers, a block ending in hex C first gets offset 4, too
  // little for the address, and moves to 20.
  uintptr_t p = (reinterpret_cast<uintptr_t>(block) + 4 + 15) & ~static_cast<uintptr_t>(15);
  // The word before the result keeps the pool block's address (a full pointer here, hence 32
  // bytes more rather than 20).
  if (p - reinterpret_cast<uintptr_t>(block) < sizeof(void *)) p += 16;
  memcpy(reinterpret_cast<void *>(p - sizeof(void *)), &block, sizeof block);
  return reinterpret_cast<void *>(p);
}

// Reads the pool address stored just before the block, so it takes only pointers from MyMalloc.
// Blocks from rvyCalloc have no such word and go to MMemFree.
void MyFree(MMemMgrHandle pool, void *block) {
  if (!block) return;
  void *base;
  memcpy(&base, static_cast<uint8_t *>(block) - sizeof(void *), sizeof base);
  MMemFree(pool, base);
}
