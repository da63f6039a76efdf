// Dark-spot scoring: the ring template, the fast normalised cross-correlation over integral
// images, the peak regions, and the strip driver with its memory budget.
#include <algorithm>
#include <cstring>

#include "qdb_blob.h"
#include "vs31_base.h"

namespace {

// The tables are indexed by ring, counted from the centre, and end at the template edge: side 11
// needs rings 0 to 5. Ring returns 0 beyond the last entry.
const uint8_t kRing11[] = {0, 11, 26, 30, 30, 30};
const uint8_t kRing15[] = {0, 4, 13, 21, 24, 24, 24, 24};
const uint8_t kRing21[] = {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43};
const uint8_t kRingOther[] = {0, 45, 56, 56};

uint8_t Ring(int32_t s, int32_t d) {
  switch (s) {
    case 11: return d < 6 ? kRing11[d] : 0;
    case 15: return d < 8 ? kRing15[d] : 0;
    case 21: return d < 11 ? kRing21[d] : 0;
    default: return d < 4 ? kRingOther[d] : 0;
  }
}

// A box sum of the 16-bit integral image, modulo 2^16 and read as signed.
inline int32_t BoxSum16(const uint16_t *s, int32_t stride, int32_t x, int32_t y, int32_t side) {
  // Wrapped corners cancel out in the subtraction, as in 100 - 65500 = 136 modulo 65536. The
  // signed reading holds while the true sum stays below 32768: side 11 reaches at most 121 x 255 =
  // 30855.
  const uint16_t v = static_cast<uint16_t>(s[(y + side) * stride + x + side] - s[y * stride + x + side] -
                                           s[(y + side) * stride + x] + s[y * stride + x]);
  return static_cast<int16_t>(v);
}

}  // namespace

// Uses the larger of the two axis distances, so equal values form concentric squares. VS31FastNCC
// depends on this, since it rebuilds the template from nested box sums.
void VS31FSpecial(uint8_t *tmpl, int32_t pitch, int32_t s) {
  if (s < 1) return;
  const int32_t c = s / 2;
  for (int32_t y = 0; y < s; ++y)
    for (int32_t x = 0; x < s; ++x) tmpl[y * pitch + x] = Ring(s, std::max(std::abs(x - c), std::abs(y - c)));
}

// Scores the window whose top left corner is (x, y), and only where c is 0. Scores can only rise,
// so several template sizes and strips may share b, which must be zeroed beforehand. A window that
// does not correlate positively is struck from c and skipped by later passes.
void VS31FastNCC(const uint16_t *sum, const uint32_t *square_sum, int32_t stride, int32_t width, int32_t rows,
                 const uint8_t *tmpl, int32_t tw, int32_t th, uint8_t *c, int32_t c_pitch, uint8_t *b, int32_t b_pitch) {
  (void)th;
  const int32_t s = tw, cc = s / 2;
  int64_t total = 0;
  for (int32_t i = 0; i < s * s; ++i) total += tmpl[i];
  const int64_t mt = total * 256 / (int64_t{s} * s);
  int64_t st = 0;
  for (int32_t i = 0; i < s * s; ++i) {
    // Deviation from the mean times 16, which makes st 256 times the sum of squared deviations.
    const int64_t d = 16 * int64_t{tmpl[i]} - (mt >> 4);
    st += d * d;
  }
  const int64_t e = int64_t{tmpl[cc * s]} * 256 - mt;
  int64_t steps[32] = {};
  for (int32_t k = 1; k <= cc; ++k) steps[k] = int64_t{tmpl[cc * s + k]} - tmpl[cc * s + k - 1];
  int32_t p = 1, log_p = 0;
  while (p <= s) p <<= 1, ++log_p;
  const int32_t z = 16 + log_p;
  // Rounded-up reciprocal replacing a division by s. For s = 11, p is 16, z is 20 and rcp is
  // 95326; a window sum of 12100 then gives q = 1100.
  const int64_t rcp = (p + (int64_t{1} << z) - 1) / s;
  for (int32_t y = 0; y + s <= rows - 1; ++y)
    for (int32_t x = 0; x + s <= width - 1; ++x) {
      uint8_t &cand = c[static_cast<ptrdiff_t>(y) * c_pitch + x];
      if (cand != 0) continue;
      const int64_t sx = BoxSum16(sum, stride, x, y, s);
      // The 32-bit square sums wrap over a tall strip; the window's own sum fits, modulo 2^32.
      const int64_t sxx = static_cast<uint32_t>(square_sum[(y + s) * stride + x + s] - square_sum[y * stride + x + s] -
                                                square_sum[(y + s) * stride + x] + square_sum[y * stride + x]);
      // Since q is sx / s, q * q equals the squared sum over the pixel count, and var is the sum
      // of squared deviations. A flat window of 100s gives 1210000 - 1210000 = 0 and has nothing
      // to correlate.
      const int64_t q = (sx * rcp) >> z, var = sxx - q * q;
      if (var == 0) continue;
      int64_t den;
      // The branches shift in different orders but share one scale, var * st / 65536.
      if (var >= 65537)
        den = (var >> 8) * (st >> 8);
      else if (st >= 16777472)
        den = var * (st >> 16);
      else if (st > 16777215 || var > 65535)
        continue;
      else
        den = (var * (st >> 8)) >> 8;
      if (den == 0) continue;
      int64_t num = (sx * e) >> 8;
      // Adds one nested square per ring, weighted by the step to that ring, instead of multiplying
      // pixel by pixel. With edge 30 and centre 10 in a 3 x 3 template, that is 30 times the full
      // sum minus 20 times the centre; e has the mean already removed.
      for (int32_t k = 1; k <= cc; ++k) num += steps[k] * BoxSum16(sum, stride, x + k, y + k, s - 2 * k);
      // N^2 in 64 bits: in 32 bits it wraps for high-contrast windows.
      const int64_t ratio = (num * num / den) >> 1;
      // The ratio is 128 times the squared correlation, so a coefficient of 0.5 scores 160 and a
      // perfect match is clamped to 255.
      const int64_t v = std::clamp<int64_t>(num > 0 ? 128 + ratio : 128 - ratio, 0, 255);
      uint8_t &score = b[static_cast<ptrdiff_t>(y) * b_pitch + x];
      if (v > 128)
        score = static_cast<uint8_t>(std::max<int64_t>(score, v));
      else
        cand = 255;
    }
}

// Collects local maxima above hi, then floods outward from each, strongest first, writing l. The
// value l must lie below the flood thresholds, otherwise marked pixels would be pushed again.
int32_t VS31SoftThres(MMemMgrHandle pool, uint8_t *b, int32_t pitch, int32_t w, int32_t h, QdbPoint *list,
                      int32_t capacity, int32_t hi, int32_t lo, int32_t f, uint8_t l) {
  constexpr int32_t kPeaks = 1024;
  auto *peaks = static_cast<QdbPoint *>(VS31JMemAlloc(pool, sizeof(QdbPoint) * kPeaks));
  auto *values = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * kPeaks));
  if (!peaks || !values) {
    if (peaks) VS31JMemFree(pool, peaks);
    if (values) VS31JMemFree(pool, values);
    return -201;
  }
  auto at = [&](int32_t x, int32_t y) -> uint8_t & { return b[static_cast<ptrdiff_t>(y) * pitch + x]; };
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t &v = at(x, y);
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        v = 128;
        continue;
      }
      if (v > hi) {
        if (v >= at(x - 1, y) && v >= at(x + 1, y) && v >= at(x, y - 1) && v >= at(x, y + 1) && n < kPeaks)
          peaks[n] = QdbPoint{x, y}, values[n++] = v;
      } else if (v < lo) {
        // Unscored pixels still hold 0 from qdbMoleMatch. Lifting them to 128 keeps 0 free to mean
        // a flooded region.
        v = 128;
      }
    }
  // Sorts upward; the next loop runs from the end and so begins with the highest score.
  for (int32_t i = 0; i < n; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (values[j] < values[best]) best = j;
    std::swap(values[i], values[best]);
    std::swap(peaks[i], peaks[best]);
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t v = values[i];
    // Stronger peaks flood down to a smaller fraction of their score. With hi = 148 and f = 80, a
    // peak of 200 gives g = 76, k = 195 and t = 152. A peak already flooded still runs with its
    // saved score.
    const int32_t g = f - ((v - hi) * 10) / (256 - hi);
    const int32_t k = (g * 256 + 50) / 100;
    const int32_t t = std::max((k * v + 128) >> 8, lo);
    if (t <= 128) continue;
    int32_t top = 0;
    list[top++] = peaks[i];
    while (top > 0) {
      const QdbPoint p = list[--top];
      // Dropping a pixel when fewer than five slots remain keeps the pushes inside the list, at
      // the price of a smaller region.
      if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h || top >= capacity - 4) continue;
      at(p.x, p.y) = l;
      const QdbPoint nb[4] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
      for (const QdbPoint &q : nb)
        if (q.x >= 0 && q.y >= 0 && q.x < w && q.y < h && at(q.x, q.y) >= t && top < capacity) list[top++] = q;
    }
  }
  VS31JMemFree(pool, values);
  VS31JMemFree(pool, peaks);
  return 0;
}

// Clears b, then scores the image in horizontal strips so that the integral images, together with
// the u bytes already in use, aim to stay within 2 MiB. The candidate map c is modified on the
// way.
int32_t qdbMoleMatch(MMemMgrHandle pool, const uint8_t *y, int32_t y_pitch, int32_t w, int32_t h, uint8_t *c,
                     int32_t c_pitch, uint8_t *b, int32_t b_pitch, int32_t t0, int32_t t1, int32_t dt, int32_t u) {
  // The margin is the template side for the last t: 18 gives g = 21 and margin 11.
  const int32_t g = ((t1 - ((t1 - t0) % dt)) * 3 * 2) / 5, margin = 2 * (g / 4) + 1;
  // Room for side 25, the largest the size loop lets through.
  auto *tmpl = static_cast<uint8_t *>(VS31JMemAlloc(pool, 625));
  if (!tmpl) return -201;
  for (int32_t r = 0; r < h; ++r) std::memset(b + static_cast<ptrdiff_t>(r) * b_pitch, 0, static_cast<size_t>(w));
  // Rounds up to a multiple of 4 that is at least w + 1, as the integral images have one extra
  // column: 100 and 103 both give 104.
  const int32_t r = (w + 4) & ~3;
  int32_t n = 1;
  if (int64_t{u} + int64_t{h} * 6 * r + 102400 >= 2097153)
    do n *= 2;
    while (n < h && int64_t{r / n} * (int64_t{h} * 6) + u + 102400 > 2097152);
  // No more strips than rows: past that the budget cannot be met anyway.
  n = std::max(std::min(n, h), 1);
  const int32_t rows_per = h / n;
  // One row more for the top of the integral image, plus the remainder that the last strip takes:
  // h = 100 in 8 strips gives 12 + 11 + 1 + 4 = 28.
  const int32_t cap_rows = (n == 1 ? rows_per : rows_per + margin) + 1 + (h - n * rows_per);
  auto *sums = static_cast<uint16_t *>(VS31JMemAlloc(pool, sizeof(uint16_t) * static_cast<size_t>(cap_rows) * r));
  auto *squares = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(cap_rows) * r));
  int32_t rc = 0;
  if (!sums || !squares) rc = -201;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    const int32_t row0 = i * rows_per;
    if (row0 >= h) break;
    // The last strip also takes the rows below n x (rows per strip), which would be left unscored.
    int32_t rows = i == n - 1 ? h - row0 : rows_per + margin;
    rows = std::min(rows, h - row0);
    // Strips overlap by the margin, so windows that start in the last rows of one strip are
    // complete and the next continues at the following row.
    VS31Integral(y + static_cast<ptrdiff_t>(row0) * y_pitch, y_pitch, VS31_TYPE_U8, sums, squares, r, w, rows);
    for (int32_t t = t0; t < t1; t += dt) {
      const int32_t s = 2 * ((t * 3 * 2 / 5) / 4) + 1, half = s / 2;
      if (s > 25) break;
      VS31FSpecial(tmpl, s, s);
      // Shifting c and b by half a template stores each score at the window's centre. Pixels too
      // near the image border for a full window keep 0.
      VS31FastNCC(sums, squares, r, w, rows, tmpl, s, s, c + static_cast<ptrdiff_t>(row0 + half) * c_pitch + half, c_pitch,
                  b + static_cast<ptrdiff_t>(row0 + half) * b_pitch + half, b_pitch);
    }
  }
  if (squares) VS31JMemFree(pool, squares);
  if (sums) VS31JMemFree(pool, sums);
  VS31JMemFree(pool, tmpl);
  return rc;
}
