// Blemish removal: per face, on a copy brought to about 300 px across, a working skin mask less
// the eyes, brows, mouth, nose and the area below the chin; Canny edges and long line structures
// are excluded; the remaining spots are scored against a dark-centred ring template by normalised
// cross-correlation, grown by seeded hysteresis and filtered into blemishes; each blemish is then
// covered by the neighbouring box of clean skin with the least gradient through the seamless
// clone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_seeds.h"
#include "qqbc_internal.h"
#include "qvs_blob.h"
#include "qvs_deblemish.h"

// QVS_Deblemish is the entry point: it copies the source into the destination and then repairs
// that destination in place, face after face. For each face, VS31FaceDeBlemish has
// VS31CreateBlemishMask fill a record with a mask and a gradient map at working scale, and hands
// both to VS31InterPolateByMask. The two halves agree on three mask values: 0 is excluded, 100 is
// blemish and 255 is clean skin. Scores in between are centred on 128, meaning no correlation,
// which is why background is written as 128 until the mask is finished.
VS31_BEGIN

namespace {

constexpr int32_t kErrOutside = -701;
constexpr int32_t kErrNoPoints = -1301;
constexpr int32_t kErrPointCount = -1302;

// The row offset is widened before the multiplication, so a tall plane with a large pitch does not
// overflow 32 bits.
uint8_t &At(uint8_t *m, int32_t pitch, int32_t x, int32_t y) { return m[static_cast<ptrdiff_t>(y) * pitch + x]; }

// Owns up to twelve pool blocks and frees them when the scope ends, so the early returns need no
// cleanup. Nothing checks the slot count, so a function may take at most twelve blocks. The struct
// must not be copied, because both copies would free the same blocks.
struct Buffers {
  MMemMgrHandle pool;
  void *p[12] = {};
  int32_t n = 0;
  // A zero count still asks for one element. A failed allocation takes no slot and returns null,
  // so callers can take several blocks and test them together.
  template <typename T>
  T *Take(size_t count) {
    void *b = VS31JMemAlloc(pool, sizeof(T) * std::max<size_t>(count, 1));
    if (b) p[n++] = b;
    return static_cast<T *>(b);
  }
  // Hands ownership to the caller: the slot becomes null and the destructor no longer sees the
  // block. The slot itself stays counted.
  void Forget(void *b) {
    for (int32_t i = 0; i < n; ++i)
      if (p[i] == b) p[i] = nullptr;
  }
  ~Buffers() {
    for (int32_t i = 0; i < n; ++i) VS31JMemFree(pool, p[i]);
  }
};

}  // namespace

// Grows the face box by about a tenth of its width on all four sides, then snaps it outwards to
// multiples of 4*s and clips it to the image. The left and top therefore fall on whole mask cells
// when s is the image-to-mask ratio. Right and bottom are clipped last, so at the image border
// they may not be multiples.
void VS31ExtendFaceRect(VS31Rect *out, const VS31Rect &f, int32_t width, int32_t height, int32_t s) {
  const int32_t w = f.right - f.left;
  // 92668 / 2^17 is about 0.707, so the margin is (0.707w - 0.5w) / 2. For w = 400 that is (282 -
  // 200) / 2 = 41 pixels, and the same margin is used vertically.
  const int32_t m = (static_cast<int32_t>((static_cast<int64_t>(w) * 92668) >> 17) - w / 2) / 2;
  const int32_t q = 4 * s;
  out->left = std::max(f.left - m, 0) / q * q;
  out->top = std::max(f.top - m, 0) / q * q;
  out->right = std::min((std::min(f.right + m, width) + q - 1) / q * q, width);
  out->bottom = std::min((std::min(f.bottom + m, height) + q - 1) / q * q, height);
}

// Widens the face box to take in the skin found around it. The skin is examined at mask scale
// inside the extended box, and the bounds of the 255 pixels are mapped back to image pixels and
// joined with the face. The work mask is overwritten, and its rect receives the result relative to
// the extended box, in mask cells.
int32_t VS31AdjustValidRect(MMemMgrHandle pool, VS31Rect *out, const VS31Rect &face, const VS31Mask *skin,
                            VS31Mask *work, int32_t width, int32_t height, int32_t min_hole) {
  if (!skin || !skin->data || !work || !work->data || skin->width < 1 || skin->height < 1) return VS31_ERR_PARAM;
  const int32_t sx = width / skin->width, sy = height / skin->height;
  if (sx < 1 || sy < 1) return VS31_ERR_PARAM;
  VS31Rect R;
  VS31ExtendFaceRect(&R, face, width, height, sx);
  // The skin under R at mask scale, thresholded into the work mask (kept within both masks).
  const int32_t w = std::min((R.right - R.left) / sx, work->width), h = std::min((R.bottom - R.top) / sy, work->height);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t mx = std::min(R.left / sx + x, skin->width - 1), my = std::min(R.top / sy + y, skin->height - 1);
      At(work->data, work->pitch, x, y) = skin->data[static_cast<ptrdiff_t>(my) * skin->pitch + mx] > 50 ? 255 : 0;
    }
  // Zeros reached from the row's ends are outside; the holes left that are small count as skin.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = &At(work->data, work->pitch, 0, y);
    // Background touching a row end is relabelled 1, which leaves 0 for gaps enclosed by skin on
    // both sides. In a row without skin this first pass marks everything and the second stops at
    // once.
    for (int32_t x = 0; x < w && row[x] == 0; ++x) row[x] = 1;
    for (int32_t x = w - 1; x >= 0 && row[x] == 0; --x) row[x] = 1;
  }
  auto *list = static_cast<BlobPoint *>(VS31JMemAlloc(pool, sizeof(BlobPoint) * std::max(w * h, 1)));
  if (!list) return VS31_ERR_NO_MEMORY;
  VS31FilterBlob4Con(work->data, work->pitch, w, h, list, std::max(w * h, 1), min_hole, 0, 1);
  VS31JMemFree(pool, list);
  VS31Rect b;
  VS31ExtractValidRC(work->data, work->pitch, w, h, &b, 255);
  out->left = std::min(face.left, b.left * sx + R.left) & ~3;
  out->top = std::min(face.top, b.top * sy + R.top) & ~3;
  out->right = std::max(b.right * sx + R.left, face.right) & ~3;
  out->bottom = std::max(b.bottom * sy + R.top, face.bottom) & ~3;
  work->rect = VS31Rect{(out->left - R.left) / sx, (out->top - R.top) / sy, (out->right - R.left) / sx,
                        (out->bottom - R.top) / sy};
  return VS31_OK;
}

// Produces two maps from one Sobel pass. In strong, 0 marks skin pixels with a clearly raised
// gradient and 255 the rest. In edge, 2 is a confirmed edge, 0 a weak one that no strong edge
// reached, and 1 no edge. The raw magnitudes go to mag when it is given, and a null mask means
// that every pixel counts as skin.
int32_t VS31SobelCannyByMask(MMemMgrHandle pool, const uint8_t *L, int32_t lp, const uint8_t *mask, int32_t mp,
                             uint8_t *strong, int32_t sp, uint8_t *edge, int32_t ep, uint16_t *mag, int32_t magp,
                             int32_t w, int32_t h) {
  Buffers buf{pool};
  auto *gx = buf.Take<int16_t>(static_cast<size_t>(w) * h), *gy = buf.Take<int16_t>(static_cast<size_t>(w) * h);
  auto *m = buf.Take<uint16_t>(static_cast<size_t>(w) * h);
  auto *stack = buf.Take<int32_t>(static_cast<size_t>(w) * h + 8);
  if (!gx || !gy || !m || !stack) return VS31_ERR_NO_MEMORY;
  // The loops below skip the outermost pixels, so their gradients have to be zero beforehand.
  std::memset(gx, 0, sizeof(int16_t) * w * h), std::memset(gy, 0, sizeof(int16_t) * w * h);
  std::memset(m, 0, sizeof(uint16_t) * w * h);
  auto l = [&](int32_t x, int32_t y) { return static_cast<int32_t>(L[static_cast<ptrdiff_t>(y) * lp + x]); };
  int32_t max = 0;
  int64_t sum = 0;
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) {
      const int32_t a = (l(x + 1, y - 1) + 2 * l(x + 1, y) + l(x + 1, y + 1)) - (l(x - 1, y - 1) + 2 * l(x - 1, y) + l(x - 1, y + 1));
      const int32_t b = (l(x - 1, y + 1) + 2 * l(x, y + 1) + l(x + 1, y + 1)) - (l(x - 1, y - 1) + 2 * l(x, y - 1) + l(x + 1, y - 1));
      gx[y * w + x] = static_cast<int16_t>(a), gy[y * w + x] = static_cast<int16_t>(b);
      const int32_t v = std::abs(a) + std::abs(b);
      m[y * w + x] = static_cast<uint16_t>(v);
      max = std::max(max, v), sum += v;
    }
  if (mag)
    for (int32_t y = 0; y < h; ++y) std::memcpy(mag + static_cast<ptrdiff_t>(y) * magp, m + y * w, sizeof(uint16_t) * w);
  // A perfectly flat image would divide by zero when the histogram is scaled, so it is answered
  // directly: no edges and no candidates.
  if (max == 0) {
    for (int32_t y = 0; y < h; ++y) std::memset(edge + y * ep, 1, w), std::memset(strong + y * sp, 255, w);
    return VS31_OK;
  }
  // Thresholds from the top 1 to 6 % of the skin's magnitudes.
  int32_t hist[257] = {};
  int32_t n = 0;
  // Scales magnitudes to 256ths of the maximum in fixed point. Only every second pixel in both
  // directions is sampled.
  const int64_t f = (int64_t{1} << 24) / max;
  for (int32_t y = 0; y < h; y += 2)
    for (int32_t x = 0; x < w; x += 2)
      if (!mask || mask[static_cast<ptrdiff_t>(y) * mp + x] == 255) ++hist[std::min<int64_t>((m[y * w + x] * f) >> 16, 256)], ++n;
  // Scanning down from the strongest bin, the first 1 % of samples is passed over as extreme and
  // the count restarts; the bin where a further 5 % is reached gives the threshold. With max = 800
  // and bin 60 the high threshold is 800 * 60 / 256 = 187 and the low one 112.
  const int32_t lo = n / 100, hi = 5 * n / 100;
  int32_t run = 0, t = 201;
  bool skipping = true;
  for (int32_t b = 255; b >= 0; --b) {
    run += hist[b];
    if (skipping) {
      if (run >= lo) run = 0, skipping = false;
      continue;
    }
    if (run >= hi) {
      t = (max * b) >> 8;
      break;
    }
  }
  // The initial t of 201 applies if the scan never reaches its quota, and clamps to 200. The clamp
  // also keeps a nearly flat face from turning noise into edges.
  const int32_t th = std::clamp(t, 50, 200), tl = th * 60 / 100;
  // This comes to about one and a half times the mean magnitude, since the factor 3 is divided by
  // 2 * (w - 1) * (h - 1).
  const int64_t tm = 3 * sum / (static_cast<int64_t>(2 * w - 2) * (h - 1));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool inner = y >= 2 && y <= h - 3;
      const bool skin = !mask || mask[static_cast<ptrdiff_t>(y) * mp + x] == 255;
      strong[y * sp + x] = inner && m[y * w + x] > tm && skin ? 0 : 255;
    }
  for (int32_t y = 0; y < h; ++y) std::memset(edge + y * ep, 1, w);
  int32_t top = 0;
  for (int32_t y = 2; y <= h - 4; ++y) {
    bool pushed = false;
    for (int32_t x = 2; x <= w - 3; ++x) {
      const int32_t v = m[y * w + x];
      uint8_t &e = edge[y * ep + x];
      auto above = [&](int32_t xx) { return y == 2 ? 0 : m[(y - 1) * w + xx]; };
      auto below = [&](int32_t xx) { return m[(y + 1) * w + xx]; };
      bool pass = false;
      if (v > tl) {
        // The gradient direction is sorted without division: 13573 / 32768 is tan 22.5° and 79109
        // / 32768 is tan 67.5°. The pixel survives only as a local maximum along that direction.
        // In the horizontal and vertical cases one side is compared strictly and the other not, so
        // two equal neighbours yield one edge pixel instead of none or two.
        const int64_t ax = std::abs(gx[y * w + x]), ay = static_cast<int64_t>(std::abs(gy[y * w + x])) << 15;
        if (ay < 13573 * ax) {
          pass = v > m[y * w + x - 1] && v >= m[y * w + x + 1];
        } else if (ay > 79109 * ax) {
          pass = v > above(x) && v >= below(x);
        } else {
          // The diagonal neighbours follow the gradient's slope: equal signs compare upper left
          // with lower right, differing signs upper right with lower left.
          const int32_t s = (gx[y * w + x] < 0) != (gy[y * w + x] < 0) ? -1 : 1;
          pass = v > above(x - s) && v > below(x + s);
        }
      }
      if (!pass) {
        e = 1, pushed = false;
      } else if (v > th && !pushed && edge[(y - 1) * ep + x] != 2) {
        e = 2, pushed = true, stack[top++] = y * w + x;
      } else {
        e = 0;
      }
    }
  }
  while (top > 0) {
    const int32_t p = stack[--top], x = p % w, y = p / w;
    const int32_t nb[8][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto &d : nb) {
      const int32_t qx = x + d[0], qy = y + d[1];
      // A pixel turns 2 before it is pushed and only zeros are accepted, so none enters the stack
      // twice.
      if (qx < 0 || qy < 0 || qx >= w || qy >= h || edge[qy * ep + qx] != 0 || top >= w * h) continue;
      edge[qy * ep + qx] = 2, stack[top++] = qy * w + qx;
    }
  }
  return VS31_OK;
}

// Correlates one square template with the luma at each candidate that is still 0, using integral
// images only. The result is 128 plus or minus 128 times the squared correlation: a coefficient of
// 0.5 gives 128 + 32 = 160. Scores accumulate as a maximum, so calls for several template sizes
// can share one score plane, which must be cleared first.
void VS31FastNCC(const uint16_t *sum, const uint32_t *sq, int32_t tp, int32_t w, int32_t rows, const uint8_t *tpl,
                 int32_t tw, int32_t th, uint8_t *cand, int32_t cp, uint8_t *score, int32_t scp) {
  const int32_t n = tw * th;
  int64_t st = 0;
  for (int32_t i = 0; i < n; ++i) st += tpl[i];
  const int64_t m8 = st * 256 / n;
  int64_t V = 0;
  // The template's energy about its mean, kept 256 times too large because values are scaled by 16
  // before squaring.
  for (int32_t i = 0; i < n; ++i) V += (16 * tpl[i] - m8 / 16) * (16 * tpl[i] - m8 / 16);
  const int32_t cr = th / 2;
  const int64_t c0 = tpl[cr * tw] * 256 - m8;
  const int32_t kmax = std::max(tw, th) / 2;
  int32_t d[16] = {};
  // The template is treated as concentric square rings, read off its middle row. Each d[k] is the
  // step from one ring to the next, so the correlation becomes a weighted sum of nested box sums
  // instead of a product per pixel. This needs a template that is constant along each ring.
  for (int32_t k = 1; k <= kmax && k < 16; ++k) d[k] = tpl[cr * tw + k] - tpl[cr * tw + k - 1];
  int32_t j = 0;
  while ((1 << j) <= tw) ++j;
  const int32_t sh = 16 + j;
  // Fixed-point reciprocal of tw. For tw = 11, j is 4, sh is 20 and R is 95326, so S1 * R >> 20 is
  // S1 / 11.
  const int64_t R = ((int64_t{1} << j) + (int64_t{1} << sh) - 1) / tw;
  // The 16-bit integral may wrap, because the differences wrap back. The box sum itself must fit a
  // signed 16-bit value, which holds for up to 128 pixels of 8-bit luma; an 11 by 11 box reaches
  // at most 30855.
  auto box16 = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return static_cast<int16_t>(static_cast<uint16_t>(sum[y1 * tp + x1] - sum[y0 * tp + x1] - sum[y1 * tp + x0] + sum[y0 * tp + x0]));
  };
  for (int32_t y = 0; y < rows - th; ++y)
    for (int32_t x = 0; x < w - tw; ++x) {
      uint8_t &c = cand[static_cast<ptrdiff_t>(y + th / 2) * cp + x + tw / 2];
      if (c != 0) continue;
      const int64_t S1 = box16(x, y, x + tw, y + th);
      const int64_t S2 = static_cast<int64_t>(sq[(y + th) * tp + x + tw]) - sq[y * tp + x + tw] - sq[(y + th) * tp + x] +
                         sq[y * tp + x];
      // S1 is divided by the side length, not the pixel count, so that its square is already S1² /
      // n for a square template. What remains is the window's energy about its mean; a flat window
      // gives 0 and cannot be normalised.
      const int64_t mu = (S1 * R) >> sh, Vw = S2 - mu * mu;
      if (Vw == 0) continue;
      int64_t D;
      // All branches compute Vw * V / 65536, shifting whichever factors are large enough to lose
      // little precision.
      if (Vw >= 0x10001) D = (Vw >> 8) * (V >> 8);
      else if (V >= 0x1000100) D = Vw * (V >> 16);
      else if (V > 0xFFFFFF || Vw > 0xFFFF) continue;
      else D = (Vw * (V >> 8)) >> 8;
      if (D == 0) continue;
      int64_t C = (S1 * c0) >> 8;
      for (int32_t k = 1; k <= kmax && k < 16; ++k)
        if (d[k]) C += d[k] * static_cast<int64_t>(box16(x + k, y + k, x + tw - k, y + th - k));
      // D carries the window and template energies divided by 256, so C² / D is 256 times the
      // squared correlation, and the halving brings it to the 0 to 128 range. The sign lost by
      // squaring is restored from C.
      const uint64_t q = (static_cast<uint64_t>(C * C) / static_cast<uint64_t>(std::llabs(D))) >> 1;
      const int64_t s = std::clamp<int64_t>(C > 0 ? 128 + static_cast<int64_t>(std::min<uint64_t>(q, 1000))
                                                  : 128 - static_cast<int64_t>(std::min<uint64_t>(q, 1000)),
                                            0, 255);
      uint8_t &out = score[static_cast<ptrdiff_t>(y + th / 2) * scp + x + tw / 2];
      // A position that does not correlate positively is closed in the candidate map, so later
      // template sizes skip it.
      if (s > 128) out = static_cast<uint8_t>(std::max<int64_t>(out, s));
      else c = 255;
    }
}

// Clears the score plane and runs the correlation once per template size. The candidate map is
// modified along the way.
int32_t VS31MoleMatch(MMemMgrHandle pool, const uint8_t *L, int32_t lp, int32_t w, int32_t h, uint8_t *cand,
                      int32_t cp, uint8_t *score, int32_t scp, int32_t min_size, int32_t max_size, int32_t step) {
  for (int32_t y = 0; y < h; ++y) std::memset(score + static_cast<ptrdiff_t>(y) * scp, 0, w);
  // One strip: the working image is small enough for the integral images at once.
  const int32_t tp = w + 1;
  Buffers buf{pool};
  auto *sum = buf.Take<uint16_t>(static_cast<size_t>(tp) * (h + 1));
  auto *sq = buf.Take<uint32_t>(static_cast<size_t>(tp) * (h + 1));
  if (!sum || !sq) return VS31_ERR_NO_MEMORY;
  VS31Integral(L, lp, VS31_TYPE_U8, sum, sq, tp, w, h);
  uint8_t tpl[21 * 21];
  for (int32_t s = min_size; s < max_size; s += std::max(step, 1)) {
    // Size 18 gives (54 / 10) * 2 + 1 = 11, always odd so that there is a centre pixel. The 21 by
    // 21 buffer limits s to 36.
    const int32_t t = (3 * s / 10) * 2 + 1;
    if (!VS31FSpecial(tpl, t, t)) continue;
    VS31FastNCC(sum, sq, tp, w, h, tpl, t, t, cand, cp, score, scp);
  }
  return VS31_OK;
}

// Thresholds the score plane with hysteresis. Local peaks above high become seeds, and each grows
// over connected pixels down to a fraction of its own peak, but never below low. Grown pixels
// become fill, and pixels under low and the border become 128. Scores from low upwards that no
// seed reached keep their value.
int32_t VS31SoftThres(MMemMgrHandle pool, uint8_t *P, int32_t pitch, int32_t w, int32_t h, BlobPoint *list,
                      int32_t capacity, int32_t high, int32_t low, int32_t percent, uint8_t fill) {
  struct Seed {
    int32_t x, y, v;
  };
  Buffers buf{pool};
  auto *seeds = buf.Take<Seed>(1024);
  if (!seeds) return VS31_ERR_NO_MEMORY;
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t &v = At(P, pitch, x, y);
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        v = 128;
      } else if (v > high && v >= At(P, pitch, x - 1, y) && v >= At(P, pitch, x + 1, y) && v >= At(P, pitch, x, y - 1) &&
                 v >= At(P, pitch, x, y + 1)) {
        // Peaks beyond the first 1024 in scan order are dropped.
        if (n < 1024) seeds[n++] = Seed{x, y, v};
      } else if (v < low) {
        v = 128;
      }
    }
  // Ascending order, read from the end below, so the strongest peaks claim their area first.
  for (int32_t i = 0; i < n; ++i) {
    int32_t k = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (seeds[j].v < seeds[k].v) k = j;
    std::swap(seeds[i], seeds[k]);
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t v = seeds[i].v;
    // Strong peaks get a slightly lower percentage. With high = 148, low = 133 and percent = 80, a
    // peak of 255 uses 71 % and grows down to 181; a peak of 160 uses 79 %, which gives 126 and is
    // raised to 133.
    const int32_t x = percent - ((v - high) * 10) / (256 - high);
    const int32_t p = (256 * x + 50) / 100;
    const int32_t t = std::max(((p * v) + 128) >> 8, low);
    if (t <= 128) continue;
    // 4-connected growth over pixels of at least t.
    int32_t top = 0;
    list[top++] = BlobPoint{seeds[i].x, seeds[i].y};
    while (top > 0) {
      const BlobPoint q = list[--top];
      uint8_t &c = At(P, pitch, q.x, q.y);
      // A seed already swallowed by a stronger one holds fill, and a pixel can be queued by
      // several neighbours; both cases end here.
      if (c < t || c == fill) continue;
      c = fill;
      const int32_t nb[4][2] = {{q.x, q.y + 1}, {q.x - 1, q.y}, {q.x + 1, q.y}, {q.x, q.y - 1}};
      for (const auto &o : nb)
        if (o[0] >= 0 && o[1] >= 0 && o[0] < w && o[1] < h && top < capacity - 4 && At(P, pitch, o[0], o[1]) >= t)
          list[top++] = BlobPoint{o[0], o[1]};
    }
  }
  return VS31_OK;
}

void VS31ReleaseBlemishMask(MMemMgrHandle pool, BlemishMaskRecord *r) {
  VS31JMemFree(pool, r->mask);
  VS31JMemFree(pool, r->gradient);
  *r = BlemishMaskRecord{};
}

// Builds the working mask and gradient for one face. Once the buffers exist they belong to the
// record even if a later step fails, so the caller has to release it whatever the result. Success
// with an empty record means that the face is too small to treat. Without points the feature
// cut-outs are skipped and the orientation stays 1.
int32_t VS31CreateBlemishMask(MMemMgrHandle pool, const VS31Img *image, const VS31Mask *skin, const VS31Rect &face,
                              DeblemishPoints *pts, BlemishMaskRecord *out) {
  *out = BlemishMaskRecord{};
  const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(image->width) / static_cast<uint32_t>(skin->width));
  if (s < 1) return VS31_ERR_PARAM;
  int32_t orientation = 1;
  if (pts) {
    const int32_t e1x = (pts->p[0][0] + pts->p[1][0]) / 2, e1y = (pts->p[0][1] + pts->p[1][1]) / 2;
    const int32_t e2x = (pts->p[2][0] + pts->p[3][0]) / 2, e2y = (pts->p[2][1] + pts->p[3][1]) / 2;
    // The orientation tells where the second eye lies as seen from the first: 1 right, 2 below, 3
    // above, 4 left.
    if (std::abs(e2y - e1y) > std::abs(e2x - e1x)) orientation = e2y > e1y ? 2 : 3;
    else orientation = e2x > e1x ? 1 : 4;
  }
  VS31Rect R;
  VS31ExtendFaceRect(&R, face, image->width, image->height, s);
  const int32_t area_limit = ((R.bottom - R.top) * (R.right - R.left)) / 1024;
  const int32_t FW = face.right - face.left, FH = face.bottom - face.top;
  int32_t scale;
  if (FW <= 300 && FH <= 300) {
    if (FW <= 150 && FH <= 150) return VS31_OK;
    scale = 0x10000;
  } else {
    // 16.16 ratio of image to working pixels. A face 600 wide gives 2.0, so the working image is
    // half size.
    scale = static_cast<int32_t>((static_cast<int64_t>(FW) << 16) / 300);
  }
  const int32_t RW = R.right - R.left, RH = R.bottom - R.top;
  const int32_t cw = RW / s, ch = RH / s;
  const int32_t w = static_cast<int32_t>((static_cast<int64_t>(RW) << 16) / scale);
  const int32_t h = static_cast<int32_t>((static_cast<int64_t>(RH) << 16) / scale);
  if (cw < 1 || ch < 1 || w < 8 || h < 8) return VS31_OK;
  const int32_t wp = VS31JMemLength(w);
  Buffers buf{pool};
  auto *crop = buf.Take<uint8_t>(static_cast<size_t>(cw) * ch);
  auto *luma = buf.Take<uint8_t>(static_cast<size_t>(wp) * h);
  auto *M = buf.Take<uint8_t>(static_cast<size_t>(wp) * h);
  auto *E = buf.Take<uint8_t>(static_cast<size_t>(wp) * h);
  auto *S = buf.Take<uint8_t>(static_cast<size_t>(wp) * h);
  auto *P = buf.Take<uint8_t>(static_cast<size_t>(wp) * h);
  auto *grad = buf.Take<uint16_t>(static_cast<size_t>(wp) * h);
  const int32_t cap = std::max(64, (w * h) / 64);
  auto *list = buf.Take<BlobPoint>(static_cast<size_t>(cap));
  if (!crop || !luma || !M || !E || !S || !P || !grad || !list) return VS31_ERR_NO_MEMORY;
  // From here on the mask and the gradient belong to the record.
  buf.Forget(P), buf.Forget(grad);
  *out = BlemishMaskRecord{P, wp, grad, wp, scale, R};
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t mx = std::min(R.left / s + x, skin->width - 1), my = std::min(R.top / s + y, skin->height - 1);
      crop[y * cw + x] = skin->data[static_cast<ptrdiff_t>(my) * skin->pitch + mx] > 50 ? 255 : 0;
    }
  // Working luma by nearest neighbour.
  const uint32_t f = image->format;
  if (f != VS31_FMT_YUV444PLANAR && f != VS31_FMT_YUV422PLANAR && f != VS31_FMT_YUV420PLANAR && f != VS31_FMT_YUV422LP &&
      f != VS31_FMT_YUV420LP && f != VS31_FMT_YUV420VU && f != VS31_FMT_YUYV && f != VS31_FMT_Y1VY0U)
    return VS31_ERR_FORMAT;
  const int64_t stx = (static_cast<int64_t>(RW) << 16) / w, sty = (static_cast<int64_t>(RH) << 16) / h;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      luma[y * wp + x] = static_cast<uint8_t>(
          VS31ImgGetPixel(image, R.left + static_cast<int32_t>((x * stx) >> 16), R.top + static_cast<int32_t>((y * sty) >> 16)) >> 16);
  VS31Resize(crop, cw, cw, ch, M, wp, w, h, 0);

  // Feature cut-outs in working coordinates (the width ratio for both axes).
  if (pts) {
    int32_t p[16][2];
    for (int32_t i = 0; i < 16; ++i) {
      // Points move from image to working coordinates, relative to the extended box.
      p[i][0] = static_cast<int32_t>(static_cast<int64_t>(pts->p[i][0] - R.left) * w / RW);
      p[i][1] = static_cast<int32_t>(static_cast<int64_t>(pts->p[i][1] - R.top) * w / RW);
    }
    auto inside = [&](const int32_t q[2]) { return q[0] >= 0 && q[1] >= 0 && q[0] < w && q[1] < h; };
    for (int32_t e = 0; e < 2; ++e) {
      const int32_t *a = p[2 * e], *b = p[2 * e + 1];
      // The eye cut-out is a four-cornered shape through both eye points and the two points built
      // across them. If either of those falls outside the working area the face is given up, and
      // the entry point carries on with the next.
      const int32_t d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]);
      int32_t C[2], D[2];
      VS31vPerpendPoint(a[0], a[1], b[0], b[1], C, D, d / 2);
      if (!inside(C) || !inside(D)) return kErrOutside;
      const int32_t quad[8] = {a[0], a[1], C[0], C[1], b[0], b[1], D[0], D[1]};
      VS31vFillMultiPolygon(M, wp, w, h, quad, 4, 0);
    }
    for (int32_t e = 0; e < 2; ++e) {
      const int32_t *p4 = p[4 + 2 * e], *p5 = p[5 + 2 * e];
      // The brow line is lengthened by a quarter at both ends and given a quarter of the new
      // length on either side. Points (100, 80) and (180, 80) give a box from (80, 50) to (200,
      // 110). Corners are clamped here, so a brow near the border does not reject the face.
      const int32_t ex = (p5[0] - p4[0]) / 4, ey = (p5[1] - p4[1]) / 4;
      const int32_t ax = p4[0] - ex, ay = p4[1] - ey, bx = p5[0] + ex, by = p5[1] + ey;
      const int32_t fx = (bx - ax) / 4, fy = (by - ay) / 4;
      int32_t quad[8] = {ax + fy, ay - fx, bx + fy, by - fx, bx - fy, by + fx, ax - fy, ay + fx};
      for (int32_t i = 0; i < 4; ++i) quad[2 * i] = std::clamp(quad[2 * i], 0, w - 1), quad[2 * i + 1] = std::clamp(quad[2 * i + 1], 0, h - 1);
      VS31vFillMultiPolygon(M, wp, w, h, quad, 4, 0);
    }
    const int32_t mouth[8] = {p[8][0], p[8][1], p[9][0], p[9][1], p[10][0], p[10][1], p[11][0], p[11][1]};
    VS31vFillMultiPolygon(M, wp, w, h, mouth, 4, 0);
    // The nose ellipse is centred on point 12 and reaches a third of the mouth's width to either
    // side.
    const int32_t vx = (p[8][0] - p[10][0]) / 3, vy = (p[8][1] - p[10][1]) / 3;
    const int32_t A[2] = {p[12][0] + vx, p[12][1] + vy}, B[2] = {p[12][0] - vx, p[12][1] - vy};
    const int32_t dn = std::abs(A[0] - B[0]) + std::abs(A[1] - B[1]);
    int32_t C[2], D[2];
    VS31vPerpendPoint(A[0], A[1], B[0], B[1], C, D, dn / 2);
    if (!inside(C) || !inside(D)) return kErrOutside;
    const int32_t ell[8] = {A[0], A[1], C[0], C[1], B[0], B[1], D[0], D[1]};
    VS31vFillEllipse(M, wp, w, h, ell, 0);
    // The chin line runs through a point near 15, parallel to the line from 13 to 14. With ends
    // (100, 400) and (300, 400) the test below becomes 200 * y > 80000, which clears the rows
    // under 400.
    const int32_t hx = (p[13][0] - p[14][0]) / 2, hy = (p[13][1] - p[14][1]) / 2;
    const int32_t qx = p[15][0] - (p[13][1] - B[1]) / 8, qy = p[15][1] - (B[0] - p[13][0]) / 8;
    const int64_t l1x = qx + hx, l1y = qy + hy, l2x = qx - hx, l2y = qy - hy;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if ((l1y - l2y) * x - (l1x - l2x) * y > l2x * l1y - l1x * l2y) M[y * wp + x] = 0;
  }
  // The cut-outs must already be in M, because the edge thresholds are taken from the remaining
  // skin only.
  int32_t rc = VS31SobelCannyByMask(pool, luma, wp, M, wp, S, wp, E, wp, grad, wp, w, h);
  if (rc == VS31_OK) rc = VS31Dilate(pool, S, wp, w, h, 3, 3, 0);
  if (rc == VS31_OK) rc = VS31Dilate(pool, E, wp, w, h, 3, 3, 2);
  if (rc != VS31_OK) return rc;
  VS31FilterBlob8Con(E, wp, w, h, list, cap, 2, 1, 30, 50, orientation);
  if ((rc = VS31Dilate(pool, E, wp, w, h, 3, 3, 1)) != VS31_OK) return rc;
  // Pixels that read 1 in E are closed in S as well. This has to precede the matching, which
  // scores only positions where S is 0.
  for (int32_t i = 0; i < wp * h; ++i)
    if (E[i] == 1) S[i] = 255;
  // With these sizes the loop runs once, for an 11 by 11 template.
  if ((rc = VS31MoleMatch(pool, luma, wp, w, h, S, wp, P, wp, 18, 20, 8)) != VS31_OK) return rc;
  if ((rc = VS31SoftThres(pool, P, wp, w, h, list, cap, 148, 133, 80, 0)) != VS31_OK) return rc;
  VS31FilterBlob(P, wp, w, h, list, cap, 0, 90, area_limit, 50, orientation);
  if (pts) {
    const int64_t x1 = static_cast<int64_t>(pts->p[1][0] - R.left) * w / RW, y1 = static_cast<int64_t>(pts->p[1][1] - R.top) * w / RW;
    const int64_t x2 = static_cast<int64_t>(pts->p[2][0] - R.left) * w / RW, y2 = static_cast<int64_t>(pts->p[2][1] - R.top) * w / RW;
    const int64_t x12 = static_cast<int64_t>(pts->p[12][0] - R.left) * w / RW, y12 = static_cast<int64_t>(pts->p[12][1] - R.top) * w / RW;
    // Spots on the nose between the eyes and point 12 are dropped. F divided by r is the signed
    // distance from the line through points 1 and 2. With these at (100, 100) and (160, 100) and
    // point 12 at (130, 170), r is 60 and T0 is -4200 - 360 = -4560. This clears pixels up to 76
    // from the line, provided they also lie within 30 of point 12.
    const int64_t D2 = (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
    int64_t r = 0;
    while ((r + 1) * (r + 1) <= D2) ++r;
    const int64_t band = r > 5 ? 6 : (r + 1) / 2;
    auto F = [&](int64_t x, int64_t y) { return (y2 - y1) * x - (x2 - x1) * y + (x2 * y1 - y2 * x1); };
    const int64_t T0 = F(x12, y12) - r * band, T = T0 * T0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (4 * ((x - x12) * (x - x12) + (y - y12) * (y - y12)) <= D2 && F(x, y) * F(x, y) <= T) P[y * wp + x] = 128;
  }
  VS31FilterConnect2Mask(P, wp, w, h, M, wp, list, cap, 0, 90, 100, 50);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Leaves only the three final values, with exclusion taking precedence over blemish.
      uint8_t &v = P[y * wp + x];
      if (M[y * wp + x] == 0 || E[y * wp + x] == 1) v = 0;
      else if (v != 100) v = 255;
    }
  return VS31_OK;
}

namespace {

// The clone's record of a kit image; YUV420 with V before U goes as its kit format.
QQBC_Image CloneRecord(const VS31Img &img) {
  QQBC_Image r{};
  r.width = img.width, r.height = img.height;
  switch (img.format) {
    case VS31_FMT_YUV444PLANAR: r.format = 14; break;
    case VS31_FMT_YUYV: r.format = 6; break;
    case VS31_FMT_Y1VY0U: r.format = 13; break;
    case VS31_FMT_YUV422PLANAR: r.format = 9; break;
    case VS31_FMT_YUV422LP: r.format = 11; break;
    case VS31_FMT_YUV420PLANAR: r.format = 10; break;
    case VS31_FMT_YUV420LP: r.format = 12; break;
    default: r.format = img.format; break;
  }
  if (VS31FmtPlanar(img.format)) {
    for (int32_t i = 0; i < 4; ++i) r.planes[i] = img.planes[i], r.pitches[i] = img.pitches[i];
  } else {
    r.planes[0] = img.data, r.pitches[0] = img.pitch;
  }
  return r;
}

}  // namespace

// Repairs each blemish by cloning a clean neighbouring box over it. The mask is used to find the
// blobs, while the dilated copy B decides which pixels are replaced and which boxes may serve as
// source. The face image is changed in place, and the first error ends the run.
int32_t VS31InterPolateByMask(MMemMgrHandle pool, const VS31Img *face, uint8_t *mask, int32_t mp, int32_t mw,
                              int32_t mh, const uint16_t *grad, int32_t gp) {
  Buffers buf{pool};
  auto *B = buf.Take<uint8_t>(static_cast<size_t>(mp) * mh);
  constexpr int32_t kList = 65536;
  auto *list = buf.Take<BlobPoint>(kList);
  if (!B || !list) return VS31_ERR_NO_MEMORY;
  std::memcpy(B, mask, static_cast<size_t>(mp) * mh);
  const int64_t sx = (static_cast<int64_t>(face->width) << 16) / mw, sy = (static_cast<int64_t>(face->height) << 16) / mh;
  const int64_t fx = sx >> 16, fyi = sy >> 16;
  // At a scale of five or more, one mask pixel already covers many image pixels, so the smaller
  // dilation is enough.
  int32_t rc = VS31Dilate_KeepOthers(pool, B, mp, mw, mh, fx >= 5 && fyi >= 5 ? 3 : 5, fx >= 5 && fyi >= 5 ? 3 : 5, 100);
  if (rc != VS31_OK) return rc;
  const int32_t e = fx > 4 ? (fyi < 5 ? 2 : 1) : 2;
  for (int32_t y = 0; y < mh && rc == VS31_OK; ++y)
    for (int32_t x = 0; x < mw && rc == VS31_OK; ++x) {
      if (mask[y * mp + x] != 100) continue;
      BlobBox b;
      const int32_t n = VS31ExtractBlob_4Con(mask, mp, mw, mh, list, kList, 100, 80, &b, x, y);
      // The blob almost filled the point list, so its box may be incomplete.
      if (n > 65532) continue;
      auto down4 = [](int32_t v) { return v >= 0 ? v & ~3 : -((-v + 3) & ~3); };
      // Boxes snap to multiples of four, rounding towards minus infinity. A blob from 41 to 46
      // with e = 2 gives 36 to 48, the end being exclusive. Boxes touching the mask border are
      // left unrepaired.
      const int32_t x0 = down4(x + b.minX - e), y0 = down4(y + b.minY - e);
      const int32_t x1 = down4(x + b.maxX + e + 3), y1 = down4(y + b.maxY + e + 3);
      if (x1 <= x0 || y1 <= y0 || x0 < 1 || y0 < 1 || x1 > mw - 1 || y1 > mh - 1) continue;
      const int32_t X0 = static_cast<int32_t>((x0 * sx + 0x8000) >> 16) & ~3;
      // The image box is rounded outwards to multiples of four, so it starts on whole chroma
      // samples in subsampled formats. bw and bh are the same size converted back to mask pixels:
      // at scale 2, 36 to 48 becomes W = 24 and bw = 12.
      const int32_t W = ((static_cast<int32_t>((x1 * sx + 0x8000) >> 16) + 3) & ~3) - X0;
      const int32_t Y0 = static_cast<int32_t>((y0 * sy + 0x8000) >> 16) & ~3;
      const int32_t H = ((static_cast<int32_t>((y1 * sy + 0x8000) >> 16) + 3) & ~3) - Y0;
      const int32_t bw = static_cast<int32_t>(((sx >> 1) + (static_cast<int64_t>(W) << 16)) / sx);
      const int32_t bh = static_cast<int32_t>(((sy >> 1) + (static_cast<int64_t>(H) << 16)) / sy);
      // The neighbouring box with the least gradient, clear of excluded and blemish pixels.
      const int32_t dirs[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
      // Also acts as a ceiling: a neighbour whose gradient sum reaches 65536 is never used. On
      // equal sums the earlier direction wins, in the order above, left, right, below.
      int64_t best = 65536;
      int32_t won = -1;
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t bx = x0 + dirs[k][0] * bw, by = y0 + dirs[k][1] * bh;
        if (bx < 0 || by < 0 || bx + bw > mw || by + bh > mh) continue;
        int64_t sum = 0;
        bool ok = true;
        for (int32_t j = 0; j < bh && ok; ++j)
          for (int32_t i = 0; i < bw && ok; ++i) {
            const uint8_t v = B[(by + j) * mp + bx + i];
            if (v == 0 || v == 100) ok = false;
            sum += grad[static_cast<ptrdiff_t>(by + j) * gp + bx + i];
            if (sum >= best) ok = false;
          }
        if (ok && sum < best) best = sum, won = k;
      }
      if (won >= 0 && W > 0 && H > 0 && X0 + W <= face->width && Y0 + H <= face->height) {
        // Rounding can push the source box past the image edge although the mask box fitted, so it
        // is pulled back inside.
        const int32_t px = std::clamp(X0 + dirs[won][0] * W, 0, face->width - W);
        const int32_t py = std::clamp(Y0 + dirs[won][1] * H, 0, face->height - H);
        // patch only points into the face; copy holds its own pixels, so the source stays fixed
        // while the clone writes to the face.
        VS31Img patch = *face, copy{};
        VS31ImgOffset(&patch, px, py);
        patch.width = W, patch.height = H;
        VS31Mask tm{};
        QQBC_Handle clone = nullptr;
        rc = VS31ImgCreate(pool, &copy, face->format, W, H);
        if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&copy);
        if (rc == VS31_OK) rc = VS31ImgCpy(&patch, &copy);
        if (rc == VS31_OK) rc = VS31MaskCreate(pool, &tm, W, H);
        if (rc == VS31_OK) rc = QQBC_Create(pool, 1, &clone);
        if (rc == VS31_OK) {
          const int64_t rx = (static_cast<int64_t>(bw) << 16) / W, ry = (static_cast<int64_t>(bh) << 16) / H;
          for (int32_t j = 0; j < H; ++j)
            for (int32_t i = 0; i < W; ++i) {
              const int32_t mx = x0 + std::min(static_cast<int32_t>((i * rx) >> 16), bw - 1);
              const int32_t my = y0 + std::min(static_cast<int32_t>((j * ry) >> 16), bh - 1);
              // Only dilated blemish pixels are marked for replacement, not the whole box.
              tm.data[j * tm.pitch + i] = B[my * mp + mx] == 100 ? 128 : 0;
            }
          const QQBC_Image tpl = CloneRecord(copy), fimg = CloneRecord(*face);
          QQBC_Image mrec{};
          mrec.width = W, mrec.height = H, mrec.format = 1, mrec.pitches[0] = tm.pitch, mrec.planes[0] = tm.data;
          QQBC_Image dst = fimg;
          QQBC_SetImgTemplate(clone, &tpl);
          QQBC_SetMskTemplate(clone, &mrec);
          rc = QQBC_Clone(clone, &fimg, X0, Y0, &dst, 0, 0);
        }
        // Reached on failure too, when some of these were never created.
        QQBC_Release(clone);
        VS31MaskRelease(pool, &tm);
        VS31ImgRelease(pool, &copy);
      }
      // The box counts as clean from here on, whether or not a source was found. Later blemishes
      // may therefore use it as their source, and blemish pixels of a neighbour inside it are no
      // longer replaced.
      for (int32_t j = y0; j < y1; ++j) std::memset(B + j * mp + x0, 255, static_cast<size_t>(x1 - x0));
    }
  return rc;
}

// Joins detection and repair for one face and releases the record on every path. An empty record,
// from a face too small to treat, counts as success.
int32_t VS31FaceDeBlemish(MMemMgrHandle pool, const VS31Img *image, const VS31Rect &face, const VS31Mask *skin,
                          DeblemishPoints *pts) {
  BlemishMaskRecord r;
  int32_t rc = VS31CreateBlemishMask(pool, image, skin, face, pts, &r);
  if (rc == VS31_OK && r.mask && r.scale > 0) {
    VS31Img f = *image;
    rc = VS31ImgOffset(&f, r.rect.left, r.rect.top);
    f.width = r.rect.right - r.rect.left, f.height = r.rect.bottom - r.rect.top;
    // Has to repeat the size calculation of VS31CreateBlemishMask exactly, because the record
    // stores the scale but not the mask's dimensions.
    const int32_t mw = static_cast<int32_t>((static_cast<uint32_t>(f.width) << 16) / static_cast<uint32_t>(r.scale));
    const int32_t mh = static_cast<int32_t>((static_cast<uint32_t>(f.height) << 16) / static_cast<uint32_t>(r.scale));
    if (rc == VS31_OK) rc = VS31InterPolateByMask(pool, &f, r.mask, r.maskPitch, mw, mh, r.gradient, r.gradientPitch);
  }
  VS31ReleaseBlemishMask(pool, &r);
  return rc;
}

// Maps a 95 or 16 point layout to the sixteen slots used here: 0 to 3 eyes, 4 to 7 brows, 8 to 11
// mouth, 12 nose, 13 to 15 chin line. Any other count returns false and leaves out untouched.
bool VS31DeblemishPointsOf(const int32_t *p, int32_t count, DeblemishPoints *out) {
  static const int32_t k95[16] = {39, 45, 51, 57, 19, 24, 29, 34, 75, 78, 81, 84, -1, 3, 15, 9};
  static const int32_t k16[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
  const int32_t *idx = count == 95 ? k95 : count == 16 ? k16 : nullptr;
  if (!idx) return false;
  for (int32_t i = 0; i < 16; ++i) {
    if (idx[i] < 0) {
      // The 95 point layout has no single point for the nose slot, so points 67 and 70 are
      // averaged with rounding: 100 and 103 give 102.
      out->p[i][0] = (p[2 * 67] + p[2 * 70] + 1) / 2, out->p[i][1] = (p[2 * 67 + 1] + p[2 * 70 + 1] + 1) / 2;
    } else {
      out->p[i][0] = p[2 * idx[i]], out->p[i][1] = p[2 * idx[i] + 1];
    }
  }
  return true;
}

VS31_END

extern "C" QVS_API int32_t QVS_Deblemish(QVS_Handle h, const QVS_Image *src, QVS_Image *dst, int32_t, int32_t) {
  if (!h) return QVS_ERR_FORMAT;
  if (!dst) return -100;
  if (!src) return QVS_ERR_PARAM;
  VS31Img s, d;
  int32_t rc = QvsStepImages(src, dst, &s, &d);
  if (rc != VS31_OK) return rc;
  if ((rc = QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr)) != QVS_OK) return rc;
  if (!h->facePoints) return kErrNoPoints;
  const int32_t faces = h->faceCount;
  auto *pts = static_cast<DeblemishPoints *>(VS31JMemAlloc(h->pool, sizeof(DeblemishPoints) * std::max(faces, 1)));
  if (!pts) return QVS_ERR_NO_MEMORY;
  // All point sets are converted before the image is copied, so one unsupported count ends the
  // call before the repair begins.
  for (int32_t i = 0; i < faces && rc == VS31_OK; ++i)
    if (!VS31DeblemishPointsOf(h->facePoints[i].points, h->facePoints[i].count, &pts[i])) rc = kErrPointCount;
  // One copy before the faces, so that every face's repairs stay in a separate destination.
  if (rc == VS31_OK) rc = VS31ImgCpy(&s, &d);
  QvsFaceMasks masks(h);
  if (rc == VS31_OK) rc = masks.Init();
  for (int32_t i = 0; i < faces && rc == VS31_OK; ++i) {
    const VS31Mask *mask = masks.Face(i);
    if (!mask) continue;
    rc = VS31FaceDeBlemish(h->pool, &d, h->faceRects[i], mask, &pts[i]);
    // A face whose eye or nose construction leaves its working area is skipped, not the rest.
    if (rc == kErrOutside) rc = VS31_OK;
  }
  VS31JMemFree(h->pool, pts);
  return rc;
}
