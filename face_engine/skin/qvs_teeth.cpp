// Teeth whitening: per face, a tooth mask at the skin mask's scale (the mouth found as a hole in
// the skin by hue similarity, the teeth picked out by local hue contrast, a three-cluster k-means,
// blob filters and a brightness test), then a YUV correction of the pixels under the scaled-up
// mask that brightens them and moves their chroma toward neutral.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "kit/vs31_base.h"
#include "kit/vs31_colour.h"
#include "kit/vs31_seeds.h"
#include "qvs_retouch.h"

// QVS_Teeth_Whitening drives the work face by face: VS31TW_ToothMask builds a small mask from the
// source image and VS31TW_ToothWhite applies it to the destination. Both cut the face rectangle
// through _SetImageROI, so mask cells and image pixels share one origin. Inside the mask step
// VS31TW_GetMouthMask bounds the mouth, _cvkmeans2_Opti splits its pixels, and each later filter
// edits the tooth mask by the labels LabelTeeth wrote, so their order matters. The fills and
// labellings all run through Flood, with a stack the caller allocates.
VS31_BEGIN

namespace {

constexpr int32_t kErrNoPoints = -1301;
constexpr int32_t kErrPointCount = -1302;
// Returned by VS31TW_ToothMask for a mouth of a single row; QVS_Teeth_Whitening turns it into a
// skipped face instead of a failed call.
constexpr int32_t kErrShortMouth = -1;

// Stack entries hold 16-bit coordinates, so a mask given to Flood may not exceed 32767 cells in
// either direction.
struct Pt16 {
  int16_t x, y;
};

// The flood discipline shared by the fills: a LIFO of 16-bit pairs; a popped pixel that is taken
// already or does not qualify is skipped; a taken pixel pushes its neighbours below, left, right,
// above that pass `push`, while fewer than capacity - 4 entries are held. Returns the pushes,
// seed included; `pushed` sees every pushed pixel.
template <typename Take, typename Push, typename Pushed>
int32_t Flood(Pt16 *stack, int32_t capacity, int32_t w, int32_t h, int32_t x, int32_t y, Take take, Push push,
              Pushed pushed) {
  int32_t n = 0, pushes = 1;
  stack[n++] = Pt16{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  pushed(x, y);
  while (n > 0) {
    const Pt16 p = stack[--n];
    // The same pixel can wait on the stack more than once, because it is marked only when popped.
    // In a full 2x2 block seeded at its top-left, the bottom-left pixel is pushed twice, so the
    // return value is 5 for 4 pixels; sizes taken from Flood are therefore upper estimates of the
    // pixel count.
    if (!take(p.x, p.y)) continue;
    const int32_t nb[4][2] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
    for (const auto &q : nb) {
      // The capacity test drops neighbours rather than failing, so a stack that is too small
      // leaves part of an area unfilled. Bounds are tested before `push`, which may then index its
      // mask freely.
      if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h || n >= capacity - 4 || !push(q[0], q[1])) continue;
      stack[n++] = Pt16{static_cast<int16_t>(q[0]), static_cast<int16_t>(q[1])};
      ++pushes;
      pushed(q[0], q[1]);
    }
  }
  return pushes;
}

// No bounds check, and the reference is writable even through a const mask; callers keep x and y
// inside the mask.
uint8_t &At(const VS31Mask &m, int32_t x, int32_t y) { return m.data[static_cast<ptrdiff_t>(y) * m.pitch + x]; }

// Labels the 4-connected components of nonzero tooth pixels into `labels` (cleared first) in
// row-major order; stops after label `last`. counts[L] = pushes of component L. Returns the
// number of labels and whether the scan stopped early.
int32_t LabelTeeth(const VS31Mask &tooth, const VS31Mask &labels, Pt16 *stack, int32_t capacity, int32_t last,
                   int32_t *counts, bool *stopped) {
  VS31MaskSet(const_cast<VS31Mask *>(&labels), 0);
  const int32_t w = tooth.width, h = tooth.height;
  int32_t label = 0;
  *stopped = false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (!At(tooth, x, y) || At(labels, x, y)) continue;
      // Reached only when a further component turns up after `last` labels are in use, so exactly
      // `last` components do not count as stopped. Labels are stored in bytes, so `last` may be at
      // most 255 and `counts` needs last + 1 entries; entry 0 is not written.
      if (label == last) {
        *stopped = true;
        return label;
      }
      ++label;
      const uint8_t L = static_cast<uint8_t>(label);
      counts[label] = Flood(
          stack, capacity, w, h, x, y,
          [&](int32_t px, int32_t py) {
            if (!At(tooth, px, py) || At(labels, px, py)) return false;
            At(labels, px, py) = L;
            return true;
          },
          [&](int32_t px, int32_t py) { return At(tooth, px, py) && !At(labels, px, py); }, [](int32_t, int32_t) {});
    }
  return label;
}

// Inside test of the mouth quadrilateral over the edges P3->P0, P0->P1, P1->P2, P2->P3.
bool InsideQuad(const int32_t *q, int32_t x, int32_t y, int32_t margin) {
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t *S = q + 2 * ((i + 3) % 4), *E = q + 2 * i;
    // Cross product of the edge with the vector to the point; it is positive inside when the
    // corners run clockwise on screen. For the square (0,0), (4,0), (4,4), (0,4) and the point
    // (2,2), the edge P3->P0 gives 8.
    const int64_t c = static_cast<int64_t>(E[0] - S[0]) * (y - S[1]) - static_cast<int64_t>(E[1] - S[1]) * (x - S[0]);
    // A negative margin lets points slightly outside pass. The value scales with edge length: with
    // margin -6 and an edge of length 4, a point one pixel outside gives -4 and passes, two pixels
    // gives -8 and fails.
    if (c <= margin) return false;
  }
  return true;
}

// left := aligned; top, right, bottom toward zero to even; the record moves to (left, top).
int32_t _SetImageROI(VS31Img *img, VS31Rect *rect) {
  rect->left = VS31ImgAlign(img->format, std::max(rect->left, 0));
  rect->top = std::max(rect->top, 0);
  rect->top &= ~1, rect->right &= ~1, rect->bottom &= ~1;
  rect->right = std::min(rect->right, img->width & ~1);
  rect->bottom = std::min(rect->bottom, img->height & ~1);
  // By now the caller's rectangle has been clipped, which callers rely on to shift points into the
  // region. An empty result is an error, and the image record is still unmoved.
  if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom) return VS31_ERR_PARAM;
  const int32_t rc = VS31ImgOffset(img, rect->left, rect->top);
  if (rc == VS31_OK) img->width = rect->right - rect->left, img->height = rect->bottom - rect->top;
  return rc;
}

// Mouth points by layout: 95 -> 75, 78, 81, 84; 16 -> 8 ... 11; 4 -> 2, 3.
int32_t MouthPoints(const QVS_FacePoints &fp, int32_t out[8]) {
  static const int32_t k95[4] = {75, 78, 81, 84}, k16[4] = {8, 9, 10, 11}, k4[2] = {2, 3};
  const int32_t *idx;
  int32_t n;
  switch (fp.count) {
    case 95: idx = k95, n = 4; break;
    case 16: idx = k16, n = 4; break;
    case 4: idx = k4, n = 2; break;
    // Zero means an unsupported layout. With the 4-point layout only the first two pairs of `out`
    // are written, so callers must pass the returned count along.
    default: return 0;
  }
  for (int32_t i = 0; i < n; ++i) out[2 * i] = fp.points[2 * idx[i]], out[2 * i + 1] = fp.points[2 * idx[i] + 1];
  return n;
}

}  // namespace

// One step of the Lehmer generator with multiplier 48271 modulo 2147483647, split by Schrage's
// method so that no product leaves 32 bits. State 1 gives 48271. The state must stay positive, as
// 0 would map to 0 for good; the fixed start in _cvkmeans2_Opti makes its clustering repeatable.
int32_t _Random(int32_t state) {
  const int32_t next = 48271 * (state % 44488) - 3399 * (state / 44488);
  return next < 0 ? next + 2147483647 : next;
}

int32_t _cvkmeans2_Opti(MMemMgrHandle pool, const int32_t *samples, int32_t count, int32_t dims, int32_t clusters,
                        uint8_t *labels, int32_t max_iterations, int32_t epsilon, int32_t *counts) {
  const int32_t K = std::min(clusters, count);
  auto *prev = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(std::max(count, 1))));
  if (!prev) return VS31_ERR_NO_MEMORY;
  // Input that cannot be split returns success with `labels` and `counts` untouched, so the caller
  // has to initialise both. The fixed 3x3 arrays below are why only three dimensions and at most
  // three clusters are accepted.
  if (count <= 1 || clusters <= 1 || dims != 3 || K > 3) {
    VS31JMemFree(pool, prev);
    return VS31_OK;
  }
  int32_t state = 1;
  // Every sample starts in a random cluster; the centres then follow from these labels in the
  // first pass.
  for (int32_t i = 0; i < count; ++i) state = _Random(state), labels[i] = static_cast<uint8_t>(state % K);
  int64_t sums[3][3] = {};
  int64_t centre[3][3] = {}, previous[3][3] = {};
  for (int32_t k = 0; k < 3; ++k) counts[k] = 0;
  for (int32_t it = 0; it < max_iterations; ++it) {
    if (it == 0) {
      for (int32_t i = 0; i < count; ++i) {
        for (int32_t d = 0; d < 3; ++d) sums[labels[i]][d] += samples[3 * i + d];
        ++counts[labels[i]];
      }
    } else {
      int32_t changed = 0;
      for (int32_t i = 0; i < count; ++i) {
        // From the second pass on, only samples that changed cluster are moved between the running
        // sums, which must therefore match `prev` exactly when this loop begins.
        if (labels[i] == prev[i]) continue;
        ++changed;
        for (int32_t d = 0; d < 3; ++d) sums[prev[i]][d] -= samples[3 * i + d], sums[labels[i]][d] += samples[3 * i + d];
        --counts[prev[i]], ++counts[labels[i]];
      }
      // Ends when fewer than 2% of the samples moved: with 1000 samples, 19 changes stop the loop
      // and 20 do not. Sums and counts are already up to date with the labels at this point.
      if (static_cast<int64_t>(changed) * 100 < static_cast<int64_t>(count) * 2) break;
    }
    std::memcpy(prev, labels, static_cast<size_t>(count));
    // The first pass has no earlier centres to compare with, so its shift is set to epsilon, which
    // keeps the test at the end of the loop from stopping there. Later passes start at 0 and take
    // the largest squared movement of a centre.
    int64_t shift = epsilon;
    if (it > 0) shift = 0;
    for (int32_t k = 0; k < K; ++k) {
      // An empty cluster has no mean, and dividing by its count would fail, so it restarts at a
      // randomly drawn sample.
      if (counts[k] == 0) {
        state = _Random(state);
        const int32_t j = state % count;
        for (int32_t d = 0; d < 3; ++d) centre[k][d] = samples[3 * j + d];
      } else {
        // Fixed-point mean with rounding: for 3 samples summing to 30, inv is 21845 and (655350 +
        // 32768) >> 16 gives 10.
        const int64_t inv = 65536 / counts[k];
        for (int32_t d = 0; d < 3; ++d) centre[k][d] = (sums[k][d] * inv + 32768) >> 16;
      }
      if (it > 0) {
        int64_t dist = 0;
        for (int32_t d = 0; d < 3; ++d) dist += (centre[k][d] - previous[k][d]) * (centre[k][d] - previous[k][d]);
        shift = std::max(shift, dist);
      }
    }
    for (int32_t i = 0; i < count; ++i) {
      int64_t best = INT64_MAX;
      for (int32_t k = 0; k < K; ++k) {
        int64_t dist = 0;
        for (int32_t d = 0; d < 3; ++d) {
          const int64_t e = samples[3 * i + d] - centre[k][d];
          dist += e * e;
        }
        // The strict comparison gives a tie to the lower cluster number.
        if (dist < best) best = dist, labels[i] = static_cast<uint8_t>(k);
      }
    }
    if (shift < epsilon) break;
    std::memcpy(previous, centre, sizeof centre);
  }
  VS31JMemFree(pool, prev);
  return VS31_OK;
}

// Turns an angle in degrees into one of twelve 30-degree sectors. The sector around 0 wraps, so it
// is handled first, and 360 or a negative angle also yields 1. The remaining 330 degrees fill the
// table: 90 gives (90 - 15) / 30 = 2 and code 2, 180 gives code 4, 270 gives code 3.
int32_t VS31AngleCode(int32_t a) {
  static const int32_t codes[11] = {5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12};
  if (a < 15 || a >= 345) return 1;
  return codes[(a - 15) / 30];
}

// Direction from the first mouth point to the third of four, or to the second of two, in degrees
// counter-clockwise on screen, where y grows downward. The two axis cases come first because a
// vertical line would divide by zero; coinciding points give 180.
int32_t VS31MouthAngle(const int32_t *mouth, int32_t count) {
  const int32_t px = mouth[0], py = mouth[1];
  const int32_t qx = count >= 4 ? mouth[4] : mouth[2], qy = count >= 4 ? mouth[5] : mouth[3];
  if (qy == py) return qx > px ? 0 : 180;
  if (qx == px) return qy > py ? 270 : 90;
  const float t = static_cast<float>(qy - py) / static_cast<float>(qx - px);
  const int32_t a = static_cast<int32_t>(VS31FATAN(t) * 180.0f / 3.1415927f);
  // The arctangent covers only half a turn, so the base picks the half. From (0,0) to (10,-10) the
  // slope is -1 and the result about 45; to (-10,10) the slope is again -1 but the base is 180,
  // giving about 225. A tiny downward slope can give 360, which VS31AngleCode accepts.
  const int32_t base = qx <= px ? 180 : (qy > py ? 360 : 0);
  return base - a;
}

bool VS31TW_SeedsByColumns(int32_t code) {
#if VS31_APP_BUILD == 0
  (void)code;
  return false;
#else
  // True for the sectors from 45 to 134 and from 225 to 314 degrees, where the face lies on its
  // side.
  return !(code == 1 || code == 4 || code == 5 || code == 8 || code == 9 || code == 12);
#endif
}

// Finds the mouth as an area that skin-coloured fills leave open but surround. `out` must already
// exist and sets the working size; hue and skin are read at the same coordinates. If nothing
// qualifies, `out` is all zero and the call still succeeds.
int32_t VS31TW_GetMouthMask(MMemMgrHandle pool, const VS31Mask &hue, const VS31Mask &skin, int32_t code,
                            const int32_t *mouth, int32_t count, VS31Mask *out) {
  const int32_t W = out->width, H = out->height;
  VS31Mask F{};
  if (VS31MaskCreate(pool, &F, W, H) != VS31_OK) return VS31_ERR_NO_MEMORY;
  VS31MaskSet(&F, 0);
  // Only the half of the skin rectangle that should hold the mouth is filled, chosen by the
  // sector: the lower half for an upright face, the right half near 90 degrees, the left near 270
  // and the upper near 180.
  VS31Rect reg = skin.rect;
  switch (code) {
    case 2: case 6: case 7: reg.left = (reg.left + reg.right) / 2; break;
    case 3: case 10: case 11: reg.right = (reg.left + reg.right) / 2; break;
    case 4: case 8: case 9: reg.bottom = (reg.top + reg.bottom) / 2; break;
    default: reg.top = (reg.top + reg.bottom) / 2; break;
  }
  reg.right = std::min(reg.right, W), reg.bottom = std::min(reg.bottom, H);
  reg.left = std::max(reg.left, 0), reg.top = std::max(reg.top, 0);
  const int32_t cap = std::max(8, (skin.rect.right - skin.rect.left) * (skin.rect.bottom - skin.rect.top));
  // One stack serves both the hue fills, limited to `cap`, and the component fills, limited to W *
  // H, so it is sized for the larger need.
  auto *stack = static_cast<Pt16 *>(VS31JMemAlloc(pool, sizeof(Pt16) * static_cast<size_t>(std::max(cap, W * H + 8))));
  if (!stack) {
    VS31MaskRelease(pool, &F);
    return VS31_ERR_NO_MEMORY;
  }
  const int32_t w = reg.right - reg.left, h = reg.bottom - reg.top;
  auto sv = [&](int32_t x, int32_t y) { return At(skin, reg.left + x, reg.top + y); };
  auto fv = [&](int32_t x, int32_t y) -> uint8_t & { return At(F, reg.left + x, reg.top + y); };
  auto hv = [&](int32_t x, int32_t y) { return At(hue, reg.left + x, reg.top + y); };
  // The hue-similarity fill from one seed.
  auto fill = [&](int32_t x, int32_t y) {
    const int32_t h0 = hv(x, y);
    VS31Rect box{INT32_MAX, INT32_MAX, -1, -1};
    const int32_t n = Flood(
        stack, cap, w, h, x, y,
        [&](int32_t px, int32_t py) {
          uint8_t &m = fv(px, py);
          // Bit 0 marks a pixel as visited by the current fill, while the rest of the byte keeps
          // the similarity reached by earlier fills. The mark is set before the tests so that a
          // rejected pixel is not examined again.
          if (m & 1) return false;
          m |= 1;
          const int32_t d = h0 - hv(px, py);
          // Similarity falls with the square of the hue difference: 12 gives 255 - 180 = 75 and
          // passes, 13 gives 255 - 211 = 44 and fails the limit of 64.
          const int32_t s = 255 - ((d * d * 5) >> 2);
          // A pixel above 219 is already well matched, and a lower score may not replace a higher
          // one, so fills from several seeds combine to the best match per pixel.
          if (m > 219 || s < 64 || s < m) return false;
          m = static_cast<uint8_t>(s | 1);
          box.left = std::min(box.left, px), box.right = std::max(box.right, px + 1);
          box.top = std::min(box.top, py), box.bottom = std::max(box.bottom, py + 1);
          return true;
        },
        [&](int32_t px, int32_t py) { return (fv(px, py) & 1) == 0; }, [](int32_t, int32_t) {});
    if (n >= 2 && box.right > 0) {
      VS31Mask view = F;
      view.rect = VS31Rect{box.left + reg.left, box.top + reg.top, box.right + reg.left, box.bottom + reg.top};
      // The visited marks of this fill are cleared within the box of accepted pixels, since the
      // next seed's fill tests the same bit.
      VS31ClearMaskFlag(&view);
    }
  };
  // Seeds along the region's top and bottom rows, then from both ends of every row between; the
  // program's build walks columns instead for turned mouths.
  const bool by_columns = VS31TW_SeedsByColumns(code);
  const int32_t lines = by_columns ? w : h, along = by_columns ? h : w;
  auto seed_at = [&](int32_t line, int32_t i, int32_t *x, int32_t *y) {
    *x = by_columns ? line : i, *y = by_columns ? i : line;
  };
  if (w > 0 && h > 0) {
    for (int32_t line : {0, lines - 1}) {
      int32_t first = -1, last = -1, x, y;
      for (int32_t i = 0; i < along; ++i) {
        seed_at(line, i, &x, &y);
        if (sv(x, y)) last = i, first = first < 0 ? i : first;
      }
      // On the two outer lines each position between the first and last skin pixel becomes a seed,
      // gaps included.
      for (int32_t i = first; first >= 0 && i <= last; ++i) seed_at(line, i, &x, &y), fill(x, y);
    }
    for (int32_t line = 1; line < lines - 1; ++line) {
      int32_t x, y;
      for (int32_t i = 1; i < along; ++i)
        if (seed_at(line, i, &x, &y), sv(x, y) > 219) {
          // On inner lines only the first strong skin pixel from each end is a seed. Fills thus
          // start at the outline and grow inward, leaving differently coloured lips and teeth
          // unfilled.
          fill(x, y);
          break;
        }
      for (int32_t i = along - 2; i >= 0; --i)
        if (seed_at(line, i, &x, &y), sv(x, y) > 219) {
          fill(x, y);
          break;
        }
    }
  }
  // Enclosure count: non-skin pixels with skin on at least three sides within r.
  VS31ImgThresh(F.data, F.pitch, F.data, F.pitch, W, H, 64, 0);
  // The reach of the enclosure search. In a row gap of 60 pixels with r = 40, only the middle 20
  // are reached from both ends.
  const int32_t r = std::min(W, H) / 2;
  auto count_line = [&](int32_t n, auto px) {
    for (int32_t x = 1; x < n; ++x) {
      const bool a = px(x - 1) > 64, b = px(x) > 64;
      if (!a && b) {
        // Each boundary adds one to the open pixels beside it, so a pixel gains at most two from
        // its row and two from its column. Counts of up to 4 stay far below 65, which is why they
        // can share the mask with the skin values without disturbing the tests here.
        for (int32_t i = x - 1; i >= std::max(x - r, 0) && px(i) < 65; --i) ++px(i);
      } else if (a && !b) {
        for (int32_t i = x; i < std::min(x + r, n) && px(i) < 65; ++i) ++px(i);
      }
    }
  };
  for (int32_t y = 0; y < H; ++y) count_line(W, [&](int32_t x) -> uint8_t & { return At(F, x, y); });
  for (int32_t x = 0; x < W; ++x) count_line(H, [&](int32_t y) -> uint8_t & { return At(F, x, y); });
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      uint8_t &v = At(F, x, y);
      v = (v >= 3 && v != 255) ? 255 : 0;
    }
  // Candidate components; the largest, or the one nearest the mouth points.
  VS31MaskSet(out, 0);
  auto *labels = static_cast<uint16_t *>(VS31JMemAlloc(pool, sizeof(uint16_t) * static_cast<size_t>(W) * H));
  if (!labels) {
    VS31JMemFree(pool, stack);
    VS31MaskRelease(pool, &F);
    return VS31_ERR_NO_MEMORY;
  }
  std::memset(labels, 0, sizeof(uint16_t) * static_cast<size_t>(W) * H);
  int64_t mx = 0, my = 0;
  for (int32_t i = 0; i < count; ++i) mx += mouth[2 * i], my += mouth[2 * i + 1];
  if (count > 0) mx /= count, my /= count;
  const int32_t area = W * H;
  int32_t label = 0, winner = 0;
  int64_t best = -1;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // Labels are 16-bit with 0 meaning unlabelled, so no new component is started once 65535
      // have been used.
      if (At(F, x, y) != 255 || labels[y * W + x] || label == 65535) continue;
      const uint16_t L = static_cast<uint16_t>(++label);
      int64_t sx = 0, sy = 0;
      const int32_t n = Flood(
          stack, area, W, H, x, y,
          [&](int32_t px, int32_t py) {
            if (At(F, px, py) != 255 || labels[py * W + px]) return false;
            labels[py * W + px] = L;
            return true;
          },
          [&](int32_t px, int32_t py) { return At(F, px, py) == 255 && !labels[py * W + px]; },
          [&](int32_t px, int32_t py) { sx += px, sy += py; });
      // Components of at most 1/128 of the mask are ignored; at 128x128 that means 128 pushes or
      // fewer.
      if (n <= area / 128) continue;
      int64_t score;
      if (count > 0) {
        // The coordinate sums were gathered once per push, so dividing by the pushes gives a
        // consistent centre even when pixels were pushed twice.
        const int64_t dx = sx / n - mx, dy = sy / n - my;
        score = -(dx * dx + dy * dy + 1);
      } else {
        score = n;
      }
      // Distance scores are -1 or lower and would not beat the initial -1, so the first candidate
      // is admitted by the winner test. Ties keep the component met first.
      if (score > best || winner == 0) best = score, winner = L;
    }
  if (winner)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (labels[y * W + x] == winner) At(*out, x, y) = 255;
  VS31MaskRange(out);
  VS31JMemFree(pool, labels);
  VS31JMemFree(pool, stack);
  VS31MaskRelease(pool, &F);
  return VS31_OK;
}

// Works in mask cells, each `s` image pixels wide, relative to the clipped face rectangle. An
// empty `tooth` is created here and belongs to the caller, also after an error; an existing one
// must have the region's exact size. A face without a mouth returns success with the mask cleared.
int32_t VS31TW_ToothMask(MMemMgrHandle pool, const VS31Img *image, const VS31Rect &face, int32_t code,
                         const VS31Mask *skin, const int32_t *mouth_in, int32_t count, VS31Mask *tooth) {
  const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(image->width) / static_cast<uint32_t>(skin->width));
  if (s < 1) return VS31_ERR_PARAM;
  VS31Img roi = *image;
  VS31Rect rect = face;
  int32_t rc = _SetImageROI(&roi, &rect);
  if (rc != VS31_OK) return rc;
  const int32_t mx0 = rect.left / s, my0 = rect.top / s;
  const int32_t W = std::min(roi.width / s, skin->width - mx0), H = std::min(roi.height / s, skin->height - my0);
  if (W < 1 || H < 1) return VS31_OK;
  VS31Mask sk = *skin;
  sk.data = skin->data + static_cast<ptrdiff_t>(my0) * skin->pitch + mx0;
  // The view covers the face region and its rectangle is reset to the whole of it, so the half
  // chosen in VS31TW_GetMouthMask is half of the face region, not of the skin's own extent.
  sk.width = W, sk.height = H, sk.rect = VS31Rect{0, 0, W, H};
  int32_t mouth[8] = {};
  for (int32_t i = 0; i < count && i < 4; ++i) {
    // Image coordinates become region cells: x = 420 with the region at 100 and s = 4 gives 80.
    mouth[2 * i] = (mouth_in[2 * i] - rect.left) / s;
    mouth[2 * i + 1] = (mouth_in[2 * i + 1] - rect.top) / s;
  }
  if (!tooth->data && (rc = VS31MaskCreate(pool, tooth, W, H)) != VS31_OK) return rc;
  if (tooth->width != W || tooth->height != H) return VS31_ERR_MISMATCH;
  VS31Img yuv{};
  VS31Mask hue{}, A{}, B{};
  uint32_t *integral = nullptr;
  int32_t *samples = nullptr;
  uint8_t *klabels = nullptr;
  Pt16 *stack = nullptr;
  const int32_t area = W * H;
  // Exits from here on go through this cleanup, which frees in reverse order of creation. `tooth`
  // is left out because the caller owns it.
  auto done = [&](int32_t result) {
    VS31JMemFree(pool, stack);
    VS31JMemFree(pool, klabels);
    VS31JMemFree(pool, samples);
    VS31JMemFree(pool, integral);
    VS31MaskRelease(pool, &B);
    VS31MaskRelease(pool, &A);
    VS31MaskRelease(pool, &hue);
    VS31ImgRelease(pool, &yuv);
    return result;
  };
  if (VS31ImgCreate(pool, &yuv, VS31_FMT_YUV, W, H) != VS31_OK || VS31MaskCreate(pool, &hue, W, H) != VS31_OK ||
      VS31MaskCreate(pool, &A, W, H) != VS31_OK || VS31MaskCreate(pool, &B, W, H) != VS31_OK)
    return done(VS31_ERR_NO_MEMORY);
  VS31ReduceImage(&roi, &yuv, s, s);
  VS31YUVIMG2Hue(yuv.data, yuv.pitch, hue.data, hue.pitch, W, H);
  VS31MaskSet(tooth, 0);
  VS31MaskSet(&A, 0);
  VS31MaskSet(&B, 0);
  tooth->rect = VS31Rect{0, 0, 0, 0};
  if ((rc = VS31TW_GetMouthMask(pool, hue, sk, code, mouth, count, &B)) != VS31_OK) return done(rc);
  const VS31Rect mr = B.rect;
  if (mr.left >= mr.right || mr.top >= mr.bottom) return done(VS31_OK);
  const int32_t mh = mr.bottom - mr.top;
  // A single row would make the window radius below 0, and the reciprocal would divide by zero.
  if (mh < 2) return done(kErrShortMouth);

  // Local hue contrast.
  const int32_t r = mh / 2, stride = W + 1;
  integral = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(stride) * (H + 1)));
  if (!integral) return done(VS31_ERR_NO_MEMORY);
  VS31Integral_UINT32(hue.data, hue.pitch, VS31_TYPE_U8, integral, nullptr, stride, W, H);
  auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return integral[y1 * stride + x1] - integral[y0 * stride + x1] - integral[y1 * stride + x0] +
           integral[y0 * stride + x0];
  };
  // Full windows all hold 4 * r * r cells, so one reciprocal scaled by 2^21 replaces the division.
  // It rounds down: r = 5 gives 20971, and a sum of 10000 yields a mean of 99 instead of 100.
  const uint32_t recip = 2097152u / static_cast<uint32_t>(4 * r * r);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      int32_t mean;
      if (x >= r && x < W - r && y >= r && y < H - r) {
        mean = static_cast<int32_t>((static_cast<uint64_t>(box(x - r, y - r, x + r, y + r)) * recip) >> 21);
      } else {
        // Near the border the window is cut off and divided by its real size, which is at least
        // one cell.
        const int32_t x0 = std::max(x - r, 0), x1 = std::min(x + r, W), y0 = std::max(y - r, 0), y1 = std::min(y + r, H);
        mean = static_cast<int32_t>(box(x0, y0, x1, y1) / static_cast<uint32_t>((x1 - x0) * (y1 - y0)));
      }
      // Only hue above the local mean survives; anything at or below it becomes 0.
      At(*tooth, x, y) = static_cast<uint8_t>(std::clamp(At(hue, x, y) - mean, 0, 255));
    }

  // Three clusters of (x, y, T^2) over the mouth rectangle; the largest is dropped.
  const int32_t n = (mr.right - mr.left) * mh;
  samples = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * 3 * static_cast<size_t>(n)));
  klabels = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(n)));
  if (!samples || !klabels) return done(VS31_ERR_NO_MEMORY);
  for (int32_t y = mr.top, i = 0; y < mr.bottom; ++y)
    for (int32_t x = mr.left; x < mr.right; ++x, ++i) {
      const int32_t t = At(*tooth, x, y);
      // Squaring makes strong contrast outweigh position: a contrast of 20 counts as 400, while
      // weak values are grouped mostly by place.
      samples[3 * i] = x, samples[3 * i + 1] = y, samples[3 * i + 2] = t * t;
      klabels[i] = 0;
    }
  int32_t counts[256] = {};
  if ((rc = _cvkmeans2_Opti(pool, samples, n, 3, 3, klabels, 10, 2, counts)) != VS31_OK) return done(rc);
  int32_t largest = 0;
  for (int32_t k = 1; k < 3; ++k)
    if (counts[k] > counts[largest]) largest = k;
  for (int32_t y = mr.top, i = 0; y < mr.bottom; ++y)
    for (int32_t x = mr.left; x < mr.right; ++x, ++i) {
      At(A, x, y) = klabels[i];
      if (klabels[i] == largest) {
        At(*tooth, x, y) = 0, At(A, x, y) = 0;
      } else {
        // The kept clusters gain half their hue, so contrast 20 at hue 100 becomes 70.
        At(*tooth, x, y) = static_cast<uint8_t>(std::min(255, At(*tooth, x, y) + At(hue, x, y) / 2));
      }
    }
  // The contrast was computed for the whole region and the clusters for a rectangle, so everything
  // outside the actual mouth shape is removed here.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (!At(B, x, y)) At(*tooth, x, y) = 0;

  // Size filter.
  stack = static_cast<Pt16 *>(VS31JMemAlloc(pool, sizeof(Pt16) * (static_cast<size_t>(area) + 8)));
  if (!stack) return done(VS31_ERR_NO_MEMORY);
  const int32_t cap = area + 8;
  // Blobs must have more than `smallest` and fewer than area / 16 pushes: at 256x256 that is 9 to
  // 4095. If labelling stopped early, no blob is judged by size.
  const int32_t smallest = std::max(5, area >> 13);
  bool stopped;
  int32_t labels = LabelTeeth(*tooth, A, stack, cap, 254, counts, &stopped);
  if (!stopped) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const int32_t L = At(A, x, y);
        if (L && !(counts[L] > smallest && counts[L] < area / 16)) At(*tooth, x, y) = 0, At(A, x, y) = 0;
      }
  }

  // Edge filter: blobs with soft hue edges fade, blobs with hardly any edge go.
  int64_t sum[256] = {}, cnt[256] = {};
  for (int32_t y = 1; y < H - 1; ++y)
    for (int32_t x = 1; x < W - 1; ++x) {
      const int32_t L = At(A, x, y);
      if (!L) continue;
      bool edge = false;
      int32_t lo = 255, hi = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          // The outermost rows and columns are left out of the loops so that this 3x3 window stays
          // inside the mask. A pixel is on the edge when any of its eight neighbours is
          // unlabelled.
          edge |= At(A, x + dx, y + dy) == 0;
          lo = std::min<int32_t>(lo, At(hue, x + dx, y + dy)), hi = std::max<int32_t>(hi, At(hue, x + dx, y + dy));
        }
      if (edge) sum[L] += hi - lo, ++cnt[L];
    }
  int64_t avg[256] = {}, M = 0;
  for (int32_t L = 1; L < 255; ++L)
    if (sum[L] && cnt[L]) avg[L] = sum[L] / cnt[L], M = std::max(M, avg[L]);
  // Without any hue step at an edge there is no scale to divide by, and the filter is skipped.
  if (M > 0) {
    const int64_t inv = 65536 / M;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const int32_t L = At(A, x, y);
        uint8_t &t = At(*tooth, x, y);
        if (!L || !t) continue;
        // Each blob is scaled by its edge strength relative to the strongest: with M = 40, inv is
        // 1638, and a value of 100 in a blob of average 20 becomes 49. Blobs averaging below 5 are
        // erased, as are those with no measured edge.
        t = avg[L] < 5 ? 0 : static_cast<uint8_t>(std::clamp<int64_t>((t * inv * avg[L]) >> 16, 0, 255));
      }
  }

  // Mouth-shape filter: blobs mostly outside the mouth quadrilateral go.
  if (count == 4) {
    // The blobs are labelled afresh because the edge filter erased values without touching their
    // labels. This also replaces `counts`, which the comparison below needs.
    labels = LabelTeeth(*tooth, A, stack, cap, 127, counts, &stopped);
    if (!stopped) {
      int32_t outside[256] = {};
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
          if (At(A, x, y) && !InsideQuad(mouth, x, y, -6)) ++outside[At(A, x, y)];
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const int32_t L = At(A, x, y);
          // A blob goes when its pixels outside the quadrilateral reach half of its push count.
          if (L && static_cast<int64_t>(outside[L]) * 100 >= static_cast<int64_t>(counts[L]) * 50)
            At(*tooth, x, y) = 0, At(A, x, y) = 0;
        }
    }
  }
  (void)labels;

  // Brightness: dark blobs go, dim ones fade; each blob becomes flat.
  std::memset(sum, 0, sizeof sum);
  std::memset(cnt, 0, sizeof cnt);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      uint8_t &L = At(A, x, y), &t = At(*tooth, x, y);
      if (!L || !t) continue;
      const int32_t Y = yuv.data[static_cast<ptrdiff_t>(y) * yuv.pitch + 3 * x];
      if (Y <= 32) {
        t = 0, L = 0;
      } else if (Y <= 64) {
        // Dim pixels take a value from luma alone, whatever the mask held: luma 48 gives 4 and
        // luma 64 gives 16.
        t = static_cast<uint8_t>(((Y - 32) * (Y - 32)) >> 6);
      }
      // L is a reference, so pixels just erased are added to entry 0, which the averaging loop
      // does not read. Dim pixels still count and pull their blob's mean down.
      sum[L] += t, ++cnt[L];
    }
  int64_t total = 0;
  for (int32_t L = 1; L < 256; ++L)
    if (sum[L] && cnt[L]) avg[L] = sum[L] / cnt[L], total += cnt[L];
    else avg[L] = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int32_t L = At(A, x, y);
      uint8_t &t = At(*tooth, x, y);
      if (L && t) t = static_cast<uint8_t>(avg[L]);
    }
  // The threshold is applied only when the blobs cover at least 17/1024 of the region, which at
  // 256x256 is 1088 cells.
  if (total * 1024 / area >= 17) VS31ImgThresh(tooth->data, tooth->pitch, tooth->data, tooth->pitch, W, H, 72, 2);

  // Soften the edges.
  VS31MaskRange(tooth);
  const VS31Rect tr = tooth->rect;
  if (!VS31RectEmpty(tr)) {
    // The margin of 16 cells gives dilation and smoothing room to spread past the old bounds.
    const int32_t l = std::max(tr.left - 16, 0), t = std::max(tr.top - 16, 0);
    const int32_t rr = tr.right + 16 < W ? tr.right + 16 : W - 1, b = tr.bottom + 16 < H ? tr.bottom + 16 : H - 1;
    VS31Mask view = *tooth;
    view.data = tooth->data + static_cast<ptrdiff_t>(t) * tooth->pitch + l;
    view.width = rr - l, view.height = b - t;
    if (view.width >= 1 && view.height >= 1) {
      view.rect = VS31Rect{0, 0, view.width, view.height};
      if ((rc = VS31MaskDilate(pool, &view, &view, 3)) != VS31_OK) return done(rc);
      if ((rc = VS31SmoothBlock(pool, view.data, view.pitch, VS31_TYPE_U8, view.data, view.pitch, VS31_TYPE_U8,
                                view.width, view.height, 4)) != VS31_OK)
        return done(rc);
    }
  }
  // The softened mask reaches further than before, and VS31TW_ToothWhite visits only this
  // rectangle, so the range is taken again.
  VS31MaskRange(tooth);
  return done(VS31_OK);
}

// `t` is the mask value times the level factor. With t = 91800, u = 110, v = 140 and luma 150, a
// is 50, the part above 40 is cut to a sixteenth, so dv is 40; g is 40 and the luma gain 56. The
// chroma shift is quartered for v above 170, and again where v exceeds luma by 48 or more. For u
// of 129 or 130 dv can be negative.
void VS31TW_Correct(int32_t t, int32_t u, int32_t v, int32_t y_test, int32_t *luma, int32_t *dv) {
  const int32_t a = ((128 - u) * t) >> (v > 170 ? 17 : 15);
  int32_t d = v - y_test < 48 ? a : a >> 2;
  if (d > 40) d = ((d - 40) >> 4) + 40;
  const int32_t g = 130 - u > 30 ? 60 : 2 * (130 - u);
  *luma = (g * t) >> 16;
  *dv = d;
}

// The result stays between the value and 128, so chroma neither overshoots neutral nor moves away
// from it: 110 + 40 stops at 128, and 140 + 5 stays 140.
int32_t VS31TW_TowardNeutral(int32_t value, int32_t delta) {
  return std::clamp(value + delta, std::min(value, 128), std::max(value, 128));
}

// Expects the 95-point layout. The gap is measured at right angles to the line between the inner
// corners, so a tilted head does not change the answer.
bool VS31TW_MouthOpen(const int32_t *p) {
  auto pt = [p](int32_t i, int32_t c) { return int64_t{p[2 * i + c]}; };
  // The inner corners 87 and 91; upper inner edge 88-90 over lower 94-92.
  const int64_t ax = pt(91, 0) - pt(87, 0), ay = pt(91, 1) - pt(87, 1);
  int64_t widest = 0;  // gap times the inner corners' distance
  for (int32_t k = 0; k < 3; ++k) {
    const int64_t dx = pt(94 - k, 0) - pt(88 + k, 0), dy = pt(94 - k, 1) - pt(88 + k, 1);
    // Starting from 0 makes touching or crossed lip edges count as no gap, and the final test then
    // reports a closed mouth. With inner corners 60 apart and a mouth 80 wide, a gap of 5 gives
    // 23040000 on both sides and is just open.
    widest = std::max(widest, ax * dy - ay * dx);
  }
  const int64_t wx = pt(81, 0) - pt(75, 0), wy = pt(81, 1) - pt(75, 1);
  // 16 gap >= width, squared on both sides.
  return 256 * widest * widest >= (wx * wx + wy * wy) * (ax * ax + ay * ay) && widest > 0;
}

// Changes the image in place. `face` must be the rectangle the mask was built from, because the
// mask has its origin at the clipped corner; an empty mask leaves the image unchanged.
int32_t VS31TW_ToothWhite(const VS31Img *image, const VS31Rect &face, const VS31Mask *tooth, int32_t level) {
  VS31Img roi = *image;
  VS31Rect rect = face;
  int32_t rc = _SetImageROI(&roi, &rect);
  if (rc != VS31_OK) return rc;
  const int32_t mw = tooth->width, mh = tooth->height;
  if (mw < 1 || mh < 1 || VS31RectEmpty(tooth->rect)) return VS31_OK;
  const int32_t sx = roi.width / mw, sy = roi.height / mh;
  // Mask cells per pixel in 16.16 fixed point: 100 cells over 400 pixels give 16384, so pixel 6
  // falls at 1.5 and blends cells 1 and 2 equally.
  const int64_t stepX = (static_cast<int64_t>(mw) << 16) / roi.width, stepY = (static_cast<int64_t>(mh) << 16) / roi.height;
  // Integer scale of 3.6 per level, so level 100 gives 360 and a full mask value of 255 gives t =
  // 91800.
  const int32_t k = level * 23040 / 6400;
  const VS31Rect &r = tooth->rect;
  const int32_t x0 = VS31ImgAlign(roi.format, r.left * sx);
  // Ends exclusive and inside the region.
  const int32_t x1 = std::min((r.right * sx) & ~1, roi.width & ~1);
  const int32_t y0 = (r.top * sy) & ~1, y1 = std::min((r.bottom * sy) & ~1, roi.height & ~1);
  auto mask_at = [&](int32_t x, int32_t y) {
    const int64_t mx = x * stepX, my = y * stepY;
    const int32_t cx = static_cast<int32_t>(mx >> 16), cy = static_cast<int32_t>(my >> 16);
    const int32_t fx = static_cast<int32_t>(mx & 0xFFFF), fy = static_cast<int32_t>(my & 0xFFFF);
    // At the last column or row the neighbour is the cell itself, so the mask is extended instead
    // of read past its end.
    const int32_t cx1 = std::min(cx + 1, mw - 1), cy1 = std::min(cy + 1, mh - 1);
    const int64_t a = At(*tooth, cx, cy), b = At(*tooth, cx1, cy), c = At(*tooth, cx, cy1), d = At(*tooth, cx1, cy1);
    const int64_t top = (a * (65536 - fx) + b * fx) >> 16, bottom = (c * (65536 - fx) + d * fx) >> 16;
    return static_cast<int32_t>((top * (65536 - fy) + bottom * fy) >> 16);
  };
  const uint32_t f = roi.format;
  const bool packed = f == VS31_FMT_YUYV || f == VS31_FMT_Y1VY0U;
  const bool is420 = f == VS31_FMT_YUV420PLANAR || f == VS31_FMT_YUV420LP || f == VS31_FMT_YUV420VU;
  const bool is444 = f == VS31_FMT_YUV444PLANAR;
  // Unsupported formats are refused before any pixel is written.
  if (!packed && !is420 && !is444 && f != VS31_FMT_YUV422PLANAR && f != VS31_FMT_YUV422LP) return VS31_ERR_FORMAT;
  // A unit is the block of pixels corrected together, one chroma sample's footprint; YUYV is the
  // exception, taking two rows that each have their own chroma. The loops visit whole units only.
  const int32_t ux = is444 ? 1 : 2, uy = (is420 || f == VS31_FMT_YUYV) ? 2 : 1;
  for (int32_t y = y0; y + uy - 1 < y1; y += uy)
    for (int32_t x = x0; x + ux - 1 < x1; x += ux) {
      // Every pixel the interpolated mask reaches: gating on the cell's top-left sample cut the
      // mask's ramp into the cells' blocks.
      const int32_t v = mask_at(x, y);
      if (!v) continue;
      // The unit's samples: luma pointers and its chroma pair (a second pair for YUYV's lower row).
      uint8_t *ys[4] = {};
      uint8_t *up = nullptr, *vp = nullptr, *up2 = nullptr, *vp2 = nullptr;
      int32_t ny = 0;
      bool floor_half = false;
      if (f == VS31_FMT_YUYV) {
        for (int32_t dy = 0; dy < 2; ++dy) {
          uint8_t *p = roi.data + static_cast<ptrdiff_t>(y + dy) * roi.pitch + 2 * x;
          // The correction is worked out from the upper row's first luma and chroma and applied to
          // both rows.
          ys[ny++] = p, ys[ny++] = p + 2;
          (dy ? up2 : up) = p + 1, (dy ? vp2 : vp) = p + 3;
        }
        floor_half = true;
      } else if (f == VS31_FMT_Y1VY0U) {
        uint8_t *p = roi.data + static_cast<ptrdiff_t>(y) * roi.pitch + 2 * x;
        ys[ny++] = p + 2, ys[ny++] = p, up = p + 3, vp = p + 1;
      } else {
        for (int32_t dy = 0; dy < uy; ++dy)
          for (int32_t dx = 0; dx < ux; ++dx) ys[ny++] = roi.planes[0] + static_cast<ptrdiff_t>(y + dy) * roi.pitches[0] + x + dx;
        const int32_t cy = is420 ? y / 2 : y;
        uint8_t *c1 = roi.planes[1] + static_cast<ptrdiff_t>(cy) * roi.pitches[1];
        if (f == VS31_FMT_YUV420PLANAR || f == VS31_FMT_YUV422PLANAR || is444) {
          const int32_t cx = is444 ? x : x / 2;
          up = c1 + cx, vp = roi.planes[2] + static_cast<ptrdiff_t>(cy) * roi.pitches[2] + cx;
        } else if (f == VS31_FMT_YUV420VU) {
          // Interleaved chroma has two bytes for each two pixels, so the even x is also the byte
          // offset of the pair.
          vp = c1 + x, up = c1 + x + 1;
        } else {
          up = c1 + x, vp = c1 + x + 1;
        }
      }
      // Stops pixels clearly on the blue side; it also keeps the luma gain from turning negative,
      // since that is based on 130 - u.
      if (*up > 130) continue;
      int32_t luma, dv;
      VS31TW_Correct(v * k, *up, *vp, *ys[0], &luma, &dv);
      // The two halvings differ only for odd negative shifts: -5 becomes -3 for YUYV and -2 for
      // the other formats.
      const int32_t half = floor_half ? dv >> 1 : dv / 2;
      auto chroma = [](uint8_t *p, int32_t d) { *p = static_cast<uint8_t>(VS31TW_TowardNeutral(*p, d)); };
      for (int32_t i = 0; i < ny; ++i) *ys[i] = static_cast<uint8_t>(std::clamp(*ys[i] + luma, 0, 255));
      chroma(up, dv), chroma(vp, -half);
      if (up2) chroma(up2, dv), chroma(vp2, -half);
    }
  return VS31_OK;
}

VS31_END

// The program's own builds carry the cores alone; they call them with a skin mask of their own.
#if VS31_APP_BUILD == 0
extern "C" QVS_API int32_t QVS_Teeth_Whitening(QVS_Handle h, const QVS_Image *src, QVS_Image *dst) {
  if (!h) return QVS_ERR_PARAM;
  VS31Img s, d;
  int32_t rc = QvsStepImages(src, dst, &s, &d);
  if (rc != VS31_OK) return rc;
  if (h->teethWhiteningLevel < 1) return QVS_OK;
  rc = QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr);
  if (rc != QVS_OK) return rc == QVS_ERR_NO_SKIN ? QVS_OK : rc;
  if (!h->facePoints) return kErrNoPoints;
  const int32_t faces = h->faceCount;
  int32_t mouth[8];
  // Every face's layout is checked before any is processed, so one unsupported point count fails
  // the call without whitening some faces first.
  for (int32_t i = 0; i < faces; ++i)
    if (MouthPoints(h->facePoints[i], mouth) == 0) return kErrPointCount;
  QvsFaceMasks masks(h);
  if ((rc = masks.Init()) != VS31_OK) return rc;
  VS31Mask tooth{};
  for (int32_t i = 0; i < faces && rc == VS31_OK; ++i) {
    const int32_t np = MouthPoints(h->facePoints[i], mouth);
    const int32_t angle = h->faceAngles ? h->faceAngles[i] : VS31MouthAngle(mouth, np);
    // Face regions differ in size and VS31TW_ToothMask rejects a mask of another size, so each
    // face starts with an empty one. This also frees the previous face's mask when the loop was
    // continued early.
    VS31MaskRelease(h->pool, &tooth);
    tooth = VS31Mask{};
    // A face without skin or without a mouth of two rows is skipped; the others go on.
    const VS31Mask *skin = masks.Face(i);
    if (!skin) continue;
    // Faces with 95 points are skipped when the lips are closed, unless NOGATE is set in the
    // environment; the other layouts have no inner lip points to test.
    if (getenv("NOGATE")==nullptr && h->facePoints[i].count == 95 && !VS31TW_MouthOpen(h->facePoints[i].points)) continue;
    rc = VS31TW_ToothMask(h->pool, &s, h->faceRects[i], VS31AngleCode(angle), skin, mouth, np, &tooth);
    if (rc == kErrShortMouth || rc == QVS_ERR_NO_SKIN) {
      rc = VS31_OK;
      continue;
    }
    if (rc == VS31_OK) rc = VS31TW_ToothWhite(&d, h->faceRects[i], &tooth, h->teethWhiteningLevel);
  }
  // Frees the last face's mask, also when the loop ended on an error.
  VS31MaskRelease(h->pool, &tooth);
  return rc == QVS_ERR_NO_SKIN ? QVS_OK : rc;
}
#endif
