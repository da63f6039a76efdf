// Integral images, the dark-band map and the 0/255 thresholds of the key-point locator.
#include <algorithm>
#include <cstring>

#include "kpl_kit.h"

namespace {

// Squares of all byte values, built at compile time.
constexpr auto kSquares = [] {
  struct {
    int32_t v[256];
  } t{};
  for (int32_t i = 0; i < 256; ++i) t.v[i] = i * i;
  return t;
}();

bool isGrey8(const KplImage *img) { return img && img->data && img->depth == kKplDepth8U && img->channels == 1; }

}  // namespace

// Output has width + 1 columns and height + 1 rows; entry (x, y) sums the pixels left of x and
// above y, so the first row and column are 0. For rows 1 2 and 3 4 the last entry is 10. sqsum may
// be null.
int32_t kpl_integralRows(const uint8_t *src, int32_t srcPitch, int32_t *sum, int32_t sumPitch, int32_t *sqsum,
                         int32_t sqPitch, int32_t width, int32_t height) {
  // Pitches are in bytes.
  auto row = [](int32_t *base, int32_t pitch, int32_t y) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(base) + static_cast<ptrdiff_t>(y) * pitch);
  };
  std::memset(sum, 0, static_cast<size_t>(width + 1) * 4);
  if (sqsum) std::memset(sqsum, 0, static_cast<size_t>(width + 1) * 4);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    const int32_t *above = row(sum, sumPitch, y);
    int32_t *cur = row(sum, sumPitch, y + 1);
    cur[0] = 0;
    // Sums of large images pass 2^31: they wrap modulo 2^32 on purpose, box sums stay exact.
    uint32_t run = 0;
    for (int32_t x = 0; x < width; ++x) {
      run += s[x];
      cur[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + run);
    }
    if (sqsum) {
      const int32_t *qa = row(sqsum, sqPitch, y);
      int32_t *qc = row(sqsum, sqPitch, y + 1);
      qc[0] = 0;
      uint32_t qrun = 0;
      for (int32_t x = 0; x < width; ++x) {
        // Squares wrap as well. A box of up to 66051 pixels stays below 2^32 even at 255 * 255
        // each, so its sum is recovered exactly as unsigned.
        qrun += static_cast<uint32_t>(kSquares.v[s[x]]);
        qc[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(qa[x + 1]) + qrun);
      }
    }
  }
  return 0;
}

// A wrong size or format makes this return with the outputs untouched and no error, so callers
// must shape them beforehand.
void kpl_integral(const KplImage *src, KplImage *sum, KplImage *sqsum) {
  if (!isGrey8(src) || !sum || !sum->data || sum->depth != kKplDepth32S || sum->channels != 1 ||
      sum->width != src->width + 1 || sum->height != src->height + 1)
    return;
  if (sqsum && (!sqsum->data || sqsum->depth != kKplDepth32S || sqsum->channels != 1 ||
                sqsum->width != sum->width || sqsum->height != sum->height))
    return;
  kpl_integralRows(src->data, src->pitch, reinterpret_cast<int32_t *>(sum->data), sum->pitch,
                   sqsum ? reinterpret_cast<int32_t *>(sqsum->data) : nullptr, sqsum ? sqsum->pitch : 0, src->width,
                   src->height);
}

// Returns 0 with out filled, or -1 on bad arguments or exhausted scratch. r is half the height of
// the outer box.
int32_t kpl_darkBandMap(const KplImage *src, KplImage *out, KplScratch *scratch, int32_t r) {
  if (!isGrey8(src) || !isGrey8(out) || !scratch || out->width != src->width || out->height != src->height || r < 1)
    return -1;
  const int32_t W = src->width, H = src->height;
  auto *work = static_cast<int16_t *>(kpl_scratchAlloc(W * H * 2, scratch));
  KplImage *sum = kpl_imageCreate(W + 1, H + 1, kKplDepth32S, 1, scratch);
  if (!work || !sum) return -1;
  std::memset(work, 0, static_cast<size_t>(W) * H * 2);
  kpl_integral(src, sum, nullptr);
  auto outRow = [&](int32_t y) { return out->data + static_cast<ptrdiff_t>(y) * out->pitch; };
  if (W < 5 || H < 2 * r + 1) {
    // Too small for the boxes, so the middle half is marked instead. The lower bound of 1 on the
    // ends keeps a pixel marked in a side of length 1.
    const int32_t y0 = H >> 2, y1 = std::max((3 * H) >> 2, 1), x0 = W >> 2, x1 = std::max((3 * W) >> 2, 1);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) outRow(y)[x] = (y >= y0 && y < y1 && x >= x0 && x < x1) ? 255 : 0;
    return 0;
  }
  const auto *I = reinterpret_cast<const int32_t *>(sum->data);
  const int32_t ip = sum->pitch / 4;
  auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {  // [x0, x1) x [y0, y1)
    return I[y1 * ip + x1] - I[y0 * ip + x1] - I[y1 * ip + x0] + I[y0 * ip + x0];
  };
  // The inner box is a third as high, so flat areas cancel when r is a multiple of 3: r = 6 gives
  // 48 pixels against 3 * 16.
  const int32_t ri = r / 3;
  int32_t m = 0;
  // The boxes start at columns 0 ... W - 5, as the small-source bound and the rows (0 ... H - 2
  // used) have it: the marked columns 2 ... W - 3 lie two in from either edge, so a band is
  // followed equally far toward both sides.
  for (int32_t y = r; y <= H - r - 1; ++y)
    for (int32_t x = 0; x <= W - 5; ++x) {
      const int32_t outer = box(x, y - r, x + 4, y + r);
      const int32_t inner = box(x, y - ri, x + 4, y + ri);
      // r up to 16 keeps the value within int16_t: 4 * 32 * 255 = 32640.
      const auto v = static_cast<int16_t>(outer - 3 * inner);
      if (v > 0) {
        work[y * W + x + 2] = v;
        if (v > m) m = v;
      }
    }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // m + 1 avoids dividing by zero when nothing was found, and keeps the peak below 255: m =
      // 100 maps to 252.
      const int32_t v = work[y * W + x] * 255 / (m + 1);
      outRow(y)[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return 0;
}

// Pixels above threshold become mask, the others 0, through the borrow of an unsigned subtraction:
// 100 - 101 wraps and leaves ones after the shift, 100 - 100 leaves 0. This holds for thresholds
// of -1 to 255; -1 lets every pixel through.
void kpl_thresholdAbove(const KplImage *src, KplImage *out, int32_t threshold, uint8_t mask) {
  if (!isGrey8(src) || !isGrey8(out) || out->width != src->width || out->height != src->height) return;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t *s = src->data + static_cast<ptrdiff_t>(y) * src->pitch;
    uint8_t *d = out->data + static_cast<ptrdiff_t>(y) * out->pitch;
    for (int32_t x = 0; x < src->width; ++x)
      d[x] = static_cast<uint8_t>(((static_cast<uint32_t>(threshold) - s[x]) >> 8) & mask);
  }
}

// map and out must be the same size, as the pixel count is taken from out and the histogram from
// map.
int32_t kpl_thresholdTopTenth(const KplImage *map, KplImage *out, KplScratch *scratch) {
  if (!isGrey8(map) || !isGrey8(out) || !scratch) return -1;
  auto *hist = static_cast<int32_t *>(kpl_scratchAlloc(1024, scratch));
  if (!hist) return -1;
  std::memset(hist, 0, 1024);
  for (int32_t y = 0; y < map->height; ++y) {
    const uint8_t *s = map->data + static_cast<ptrdiff_t>(y) * map->pitch;
    for (int32_t x = 0; x < map->width; ++x) ++hist[s[x]];
  }
  // With 100 pixels n is 90. If 95 are zero, the count reaches n at value 0 and the 5 others are
  // marked. A single-pixel image gives n = 0 and is marked whole.
  const auto n = static_cast<int32_t>(static_cast<double>(out->width) * out->height * 0.9);
  if (n < 1) {
    kpl_thresholdAbove(map, out, -1, 255);
    return 0;
  }
  // Ties at t stay unmarked, so about a tenth of the pixels or fewer come out as 255.
  int32_t t = 255, cum = 0;
  for (int32_t v = 0; v < 256; ++v) {
    cum += hist[v];
    if (cum >= n) {
      t = v;
      break;
    }
  }
  kpl_thresholdAbove(map, out, t, 255);
  return 0;
}
