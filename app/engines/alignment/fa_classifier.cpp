// Patch classifier of the alignment stages: byte and sum images laid over caller blocks, the
// grey copy of the working image, the warp into a level frame, integral images, the window
// normaliser, rectangle features, learners and classifier scores.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fa_internal.h"

namespace {

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays. Each part carved from a caller's
// block starts on such a step, which keeps pointers and structs aligned if the block itself is.
size_t Pad8(size_t v) { return (v + 7) & ~size_t(7); }

// Box sum over [xa, xb) x [ya, yb), modulo 2^32.
inline uint32_t Box(const FaSumImage *s, int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
  // Edges are exclusive, so xb and yb may equal the pixel image's width and height; the sum image
  // needs its extra row and column for that. Wrapped table entries cancel out as long as the box's
  // own sum fits in 32 bits.
  return s->rows[yb][xb] - s->rows[ya][xb] - s->rows[yb][xa] + s->rows[ya][xa];
}

}  // namespace

int32_t fa_truncToInt32(float v) {
  // NaN fails both range tests below and would reach the cast, which is undefined for NaN and for
  // values outside int32.
  if (std::isnan(v)) return 0;
  // The bound is 2^31 because INT32_MAX has no exact float; the largest float below it still casts
  // safely.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// Header, row pointer table, then tightly packed pixels. The sum must match the offsets laid out
// by fa_byteImageInit, or its rows run past the block.
size_t fa_byteImageBytes(int32_t width, int32_t height) {
  return Pad8(sizeof(FaByteImage)) + Pad8(sizeof(uint8_t *) * size_t(height)) + size_t(width) * size_t(height);
}

// Width and height are those of the sum image itself. For the integrals of a w x h picture the
// caller asks for w + 1 by h + 1; nothing is added here.
size_t fa_sumImageBytes(int32_t width, int32_t height) {
  return Pad8(sizeof(FaSumImage)) + Pad8(sizeof(uint32_t *) * size_t(height)) +
         sizeof(uint32_t) * size_t(width) * size_t(height);
}

// Lays the image over the caller's block without allocating: the result is the block's own
// address, so it lives exactly as long as the block. Pixels are left unset.
FaByteImage *fa_byteImageInit(void *block, int32_t width, int32_t height) {
  auto *img = static_cast<FaByteImage *>(block);
  img->width = width;
  img->height = height;
  img->rows = reinterpret_cast<uint8_t **>(static_cast<uint8_t *>(block) + Pad8(sizeof(FaByteImage)));
  uint8_t *row0 = reinterpret_cast<uint8_t *>(img->rows) + Pad8(sizeof(uint8_t *) * size_t(height));
  for (int32_t i = 0; i < height; ++i) img->rows[i] = row0 + size_t(i) * size_t(width);
  return img;
}

FaSumImage *fa_sumImageInit(void *block, int32_t width, int32_t height) {
  auto *img = static_cast<FaSumImage *>(block);
  img->width = width;
  img->height = height;
  img->rows = reinterpret_cast<uint32_t **>(static_cast<uint8_t *>(block) + Pad8(sizeof(FaSumImage)));
  auto *row0 = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(img->rows) +
                                            Pad8(sizeof(uint32_t *) * size_t(height)));
  for (int32_t i = 0; i < height; ++i) img->rows[i] = row0 + size_t(i) * size_t(width);
  return img;
}

// Returns 0 when dst was filled and 1 for a format it doesn't handle, in which case dst is
// untouched. dst must already have at least height rows of width bytes.
int32_t fa_greyFromWork(const uint8_t *data, uint32_t format, int32_t width, int32_t height, int32_t pitch,
                        FaByteImage *dst) {
  switch (format) {
    case 0x701:
      for (int32_t r = 0; r < height; ++r) std::memcpy(dst->rows[r], data + ptrdiff_t(r) * pitch, size_t(width));
      return 0;
    case 0x501: {
      // Rows are (2 width + 3) rounded down to 4 bytes apart; the pitch is not used. An odd
      // width stops at the width instead of writing one byte past the row.
      const ptrdiff_t stride = (ptrdiff_t(2) * width + 3) & ~ptrdiff_t(3);
      for (int32_t r = 0; r < height; ++r) {
        const uint8_t *s = data + ptrdiff_t(r) * stride;
        uint8_t *d = dst->rows[r];
        // Keeps the even bytes of each two-byte pixel and skips the odd ones.
        for (int32_t c = 0; c < width; ++c) d[c] = s[2 * c];
      }
      return 0;
    }
    case 0x201:
      for (int32_t r = 0; r < height; ++r) {
        const uint8_t *s = data + ptrdiff_t(r) * pitch;
        uint8_t *d = dst->rows[r];
        // The weights add up to 1024, so the shift by 10 brings a pixel of three 255s back to
        // exactly 255 and the result can't overflow a byte.
        for (int32_t c = 0; c < width; ++c)
          d[c] = uint8_t((601 * s[3 * c + 1] + 306 * s[3 * c + 2] + 117 * s[3 * c]) >> 10);
      }
      return 0;
    default:
      return 1;
  }
}

// Walks the output and samples the source in 16.16 fixed point. A step right moves the source by
// (a, b) and a step down by (-b, a), which is a rotation with uniform scale; t[2] and t[3] are the
// source position of output pixel (0, 0). With a = 65536 and b = 0 the steps are one whole pixel.
void fa_warpToLevel(const FaByteImage *grey, FaByteImage *level, const int64_t t[4], const int32_t weights[4]) {
  const int64_t a = t[0], b = t[1];
  const int64_t fx = weights[2], fy = weights[3];  // one fraction for every pixel of the warp
  // The limits stop one pixel short of the edge because each sample also reads column ix + 1 and
  // row iy + 1. In a source 100 wide, ix reaches 98 at most.
  const int64_t xLimit = int64_t(grey->width - 1) * 65536, yLimit = int64_t(grey->height - 1) * 65536;
  for (int32_t v = 0; v < level->height; ++v) {
    // Each row starts afresh from t, so its position doesn't depend on how the previous row's loop
    // ended.
    int64_t x = t[2] - int64_t(v) * b;
    int64_t y = t[3] + int64_t(v) * a;
    uint8_t *out = level->rows[v];
    for (int32_t u = 0; u < level->width; ++u, x += a, y += b) {
      if (x < 0 || y < 0 || x >= xLimit || y >= yLimit) {
        // Output that falls outside the source becomes black; the loop header still advances x and
        // y.
        out[u] = 0;
        continue;
      }
      const int32_t ix = int32_t(x >> 16), iy = int32_t(y >> 16);
      const uint8_t *r0 = grey->rows[iy], *r1 = grey->rows[iy + 1];
      // Products are 64-bit: a pixel times 65536 and then times fy needs up to 40 bits. The shift
      // by 32 below removes both weight scales together, but truncates each row's share
      // separately, so a flat 255 with fy = 32768 gives 127 + 127 = 254.
      const int64_t top = int64_t(r0[ix + 1]) * fx + int64_t(r0[ix]) * (65536 - fx);
      const int64_t bottom = int64_t(r1[ix + 1]) * fx + int64_t(r1[ix]) * (65536 - fx);
      // The row at iy takes the weight fy and the row below it 65536 - fy.
      int64_t p = ((top * fy) >> 32) + ((bottom * (65536 - fy)) >> 32);
      out[u] = uint8_t(p < 0 ? 0 : p > 255 ? 255 : p);
    }
  }
}

// Fills tables one row and one column larger than level, where entry [r + 1][c + 1] is the sum of
// pixels in rows 0..r and columns 0..c. squares may be null when only plain sums are needed.
void fa_buildIntegrals(const FaByteImage *level, FaSumImage *sums, FaSumImage *squares) {
  const int32_t w = level->width, h = level->height;
  // The zero first row and column let boxes touching the top or left edge use the same four-corner
  // formula.
  for (int32_t c = 0; c <= w; ++c) {
    sums->rows[0][c] = 0;
    if (squares) squares->rows[0][c] = 0;
  }
  for (int32_t r = 0; r < h; ++r) {
    uint32_t rowSum = 0, rowSq = 0;
    const uint8_t *px = level->rows[r];
    uint32_t *s0 = sums->rows[r], *s1 = sums->rows[r + 1];
    s1[0] = 0;
    for (int32_t c = 0; c < w; ++c) {
      rowSum += px[c];
      s1[c + 1] = s0[c + 1] + rowSum;
    }
    if (squares) {
      uint32_t *q0 = squares->rows[r], *q1 = squares->rows[r + 1];
      q1[0] = 0;
      for (int32_t c = 0; c < w; ++c) {
        // Squares reach 65025 each, so the table can wrap after about 66000 bright pixels.
        // Unsigned wrap is harmless to box differences whose true sum stays below 2^32.
        rowSq += uint32_t(px[c]) * px[c];
        q1[c + 1] = q0[c + 1] + rowSq;
      }
    }
  }
}

// Variance as mean of squares minus square of the mean. A window half 0 and half 100 has mean 50,
// mean square 5000 and variance 2500, so the result is about 1/50. Both tables must come from the
// same level image.
float fa_windowInvStdDev(const FaSumImage *sums, const FaSumImage *squares, int32_t x, int32_t y, int32_t width,
                         int32_t height) {
  const float n = fa_fastReciprocal(float(width * height));
  const float mean = float(Box(sums, x, y, x + width, y + height)) * n;
  const float v = float(Box(squares, x, y, x + width, y + height)) * n - mean * mean;
  // A flat window has no deviation to divide by; returning 0 turns all its feature products into
  // 0.
  if (v == 0.0f) return 0.0f;
  return fa_fastInvSqrt(v);
}

// The feature's rectangle is relative to the window origin (ox, oy) and must stay inside the sum
// image, as nothing is checked here. HaarRow repeats these formulas for runs of windows, so both
// must change together.
int32_t fa_haarValue(const FaSumImage *s, const FaHaarFeature *f, int32_t ox, int32_t oy) {
  const int32_t x0 = ox + f->x, y0 = oy + f->y, w = f->width, h = f->height;
  const int32_t x1 = x0 + w, y1 = y0 + h;
  uint32_t v;
  switch (f->type) {
    case 1: {
      // Left half minus right half. An odd width gives the extra column to the right: 5 splits
      // into 2 and 3.
      const int32_t xm = x0 + (w >> 1);
      v = Box(s, x0, y0, xm, y1) - Box(s, xm, y0, x1, y1);
      break;
    }
    case 2: {
      const int32_t ym = y0 + (h >> 1);
      v = Box(s, x0, y0, x1, ym) - Box(s, x0, ym, x1, y1);
      break;
    }
    case 3: {
      // Splits slightly below the thirds: a width of 6 gives cells of 1, 2 and 3.
      const int32_t xa = x0 + ((w * 1365) >> 12), xb = x0 + ((w * 1365) >> 11);
      // Outer cells minus the middle one, with no weighting for unequal areas. At width 6 a flat
      // patch therefore gives 1 + 3 - 2 = 2 columns' worth, not 0.
      v = Box(s, x0, y0, xa, y1) + Box(s, xb, y0, x1, y1) - Box(s, xa, y0, xb, y1);
      break;
    }
    case 4: {
      const int32_t xm = x0 + (w >> 1), ym = y0 + (h >> 1);
      // The two cells on the main diagonal minus the other two.
      v = Box(s, x0, y0, xm, ym) + Box(s, xm, ym, x1, y1) - Box(s, xm, y0, x1, ym) - Box(s, x0, ym, xm, y1);
      break;
    }
    default:
      return 0;
  }
  // Differences were taken unsigned; the cast turns a wrapped result back into its negative value.
  return int32_t(v);
}

namespace {

// The learner's response to a feature value under the window's normaliser.
inline int32_t Respond(const FaLearner *learner, int32_t binCount, int32_t value, int32_t normaliser) {
  // Both products wrap in 32 bits on purpose.
  const int32_t t = int32_t(uint32_t(value) * uint32_t(normaliser));
  // Bin 0 also serves products at or below lower. binCount must be at least 1 and match the length
  // of the responses table.
  int32_t index = 0;
  if (t >= learner->upper) {
    index = binCount - 1;
  } else if (t > learner->lower) {
    // The top six bits of the scaled distance from lower pick the bin. With lower = -1000, t =
    // 1000 and scale = 335544 the product is 671088000, and shifting by 26 gives bin 9. The shift
    // is on a signed value, so the index never exceeds 31 here.
    index = int32_t((uint32_t(t) - uint32_t(learner->lower)) * uint32_t(learner->scale)) >> 26;
    // A product that wraps past 2^31 would index before the table: keep it inside.
    if (index < 0) index = 0;
    if (index > binCount - 1) index = binCount - 1;
  }
  return learner->responses[index];
}

// Sum over columns [0, x) of the rows between two integral rows.
inline uint32_t Span(const uint32_t *top, const uint32_t *bottom, int32_t x) { return bottom[x] - top[x]; }

// fa_haarValue of `count` windows side by side from (ox, oy), the boxes' corners gathered (the
// same sums modulo 2^32).
void HaarRow(const FaSumImage *s, const FaHaarFeature *f, int32_t ox, int32_t oy, int32_t count, uint32_t *values) {
  // Only the column changes along a run, so the row pointers are fetched once and each box edge
  // becomes a Span lookup.
  const int32_t x0 = ox + f->x, y0 = oy + f->y, w = f->width, h = f->height;
  const int32_t x1 = x0 + w, y1 = y0 + h;
  switch (f->type) {
    case 1: {
      const uint32_t *t = s->rows[y0], *b = s->rows[y1];
      const int32_t xm = x0 + (w >> 1);
      // Left minus right is (xm - x0) - (x1 - xm) in spans, so the shared edge counts twice.
      for (int32_t k = 0; k < count; ++k) values[k] = 2 * Span(t, b, xm + k) - Span(t, b, x0 + k) - Span(t, b, x1 + k);
      return;
    }
    case 2: {
      const int32_t ym = y0 + (h >> 1);
      const uint32_t *t = s->rows[y0], *m = s->rows[ym], *b = s->rows[y1];
      for (int32_t k = 0; k < count; ++k)
        values[k] = Span(t, m, x1 + k) - Span(t, m, x0 + k) - Span(m, b, x1 + k) + Span(m, b, x0 + k);
      return;
    }
    case 3: {
      // Here (xa - x0) + (x1 - xb) - (xb - xa) collects into twice each inner edge and once each
      // outer edge.
      const uint32_t *t = s->rows[y0], *b = s->rows[y1];
      const int32_t xa = x0 + ((w * 1365) >> 12), xb = x0 + ((w * 1365) >> 11);
      for (int32_t k = 0; k < count; ++k)
        values[k] = 2 * Span(t, b, xa + k) - 2 * Span(t, b, xb + k) - Span(t, b, x0 + k) + Span(t, b, x1 + k);
      return;
    }
    case 4: {
      const int32_t xm = x0 + (w >> 1), ym = y0 + (h >> 1);
      const uint32_t *t = s->rows[y0], *m = s->rows[ym], *b = s->rows[y1];
      for (int32_t k = 0; k < count; ++k)
        values[k] = 2 * Span(t, m, xm + k) - Span(t, m, x0 + k) - Span(t, m, x1 + k) - 2 * Span(m, b, xm + k) +
                    Span(m, b, x0 + k) + Span(m, b, x1 + k);
      return;
    }
    default:
      for (int32_t k = 0; k < count; ++k) values[k] = 0;
      return;
  }
}

}  // namespace

int32_t fa_learnerResponse(const FaLearner *learner, int32_t binCount, const FaSumImage *sums, int32_t normaliser,
                           int32_t x, int32_t y) {
  return Respond(learner, binCount, fa_haarValue(sums, learner->feature, x, y), normaliser);
}

// Scores one window by adding the responses of all learners, without an early exit. squares is
// required here, and the window size comes from the arguments, not from the classifier's own
// fields.
int32_t fa_classifierScore(const FaClassifier *classifier, const FaSumImage *sums, const FaSumImage *squares,
                           int32_t x, int32_t y, int32_t windowWidth, int32_t windowHeight) {
  // The factor makes the normaliser 16.16 fixed point: 1/50 becomes about 1310.
  const int32_t normaliser =
      fa_truncToInt32(fa_windowInvStdDev(sums, squares, x, y, windowWidth, windowHeight) * 65536.0f);
  uint32_t score = 0;  // sums of responses wrap like the stored 32-bit score
  for (int32_t i = 0; i < classifier->learnerCount; ++i)
    score += uint32_t(fa_learnerResponse(classifier->learners[i], classifier->binCount, sums, normaliser, x, y));
  return int32_t(score);
}

// Gives the same scores as fa_classifierScore for the windows at x to x + count - 1, with
// scores[0] belonging to x. A count of 0 writes nothing.
void fa_classifierScoreRow(const FaClassifier *classifier, const FaSumImage *sums, const FaSumImage *squares,
                           int32_t x, int32_t y, int32_t count, int32_t windowWidth, int32_t windowHeight,
                           int32_t *scores) {
  // Learner by learner over a run of windows: each feature's corners are read along the rows.
  int32_t normaliser[kFaScoreRun];
  uint32_t values[kFaScoreRun], total[kFaScoreRun];
  for (int32_t start = 0; start < count; start += kFaScoreRun) {
    // Splits the row into pieces that fit the fixed stack arrays; the last may be shorter. With a
    // run length of 32, a count of 70 would go as 32, 32 and 6.
    const int32_t n = std::min(kFaScoreRun, count - start), ox = x + start;
    for (int32_t k = 0; k < n; ++k) {
      // Depends only on the window, so it is computed once and reused for every learner.
      normaliser[k] =
          fa_truncToInt32(fa_windowInvStdDev(sums, squares, ox + k, y, windowWidth, windowHeight) * 65536.0f);
      total[k] = 0;
    }
    for (int32_t i = 0; i < classifier->learnerCount; ++i) {
      const FaLearner *learner = classifier->learners[i];
      HaarRow(sums, learner->feature, ox, y, n, values);
      for (int32_t k = 0; k < n; ++k)
        total[k] += uint32_t(Respond(learner, classifier->binCount, int32_t(values[k]), normaliser[k]));
    }
    for (int32_t k = 0; k < n; ++k) scores[start + k] = int32_t(total[k]);
  }
}

namespace {

// One learner's slice: struct, feature, then responses, each padded so the next learner starts
// aligned. 15 bins take 30 bytes, padded to 32.
size_t LearnerBytes(int32_t binCount) {
  return Pad8(sizeof(FaLearner)) + Pad8(sizeof(FaHaarFeature)) + Pad8(sizeof(int16_t) * size_t(binCount));
}

}  // namespace

size_t fa_classifierBytes(int32_t learnerCount, int32_t binCount) {
  return Pad8(sizeof(FaClassifier)) + Pad8(sizeof(FaLearner *) * size_t(learnerCount)) +
         size_t(learnerCount) * LearnerBytes(binCount);
}

// Wires up pointers inside a block of at least fa_classifierBytes for the same counts. Each
// learner's thresholds, scale, feature and responses stay unset and must be filled before scoring.
FaClassifier *fa_classifierInit(void *block, int32_t learnerCount, int32_t binCount, int32_t windowWidth,
                                int32_t windowHeight) {
  auto *base = static_cast<uint8_t *>(block);
  auto *c = static_cast<FaClassifier *>(block);
  c->windowWidth = windowWidth;
  c->windowHeight = windowHeight;
  c->learnerCount = learnerCount;
  c->binCount = binCount;
  c->learners = reinterpret_cast<FaLearner **>(base + Pad8(sizeof(FaClassifier)));
  uint8_t *at = reinterpret_cast<uint8_t *>(c->learners) + Pad8(sizeof(FaLearner *) * size_t(learnerCount));
  for (int32_t i = 0; i < learnerCount; ++i) {
    auto *l = reinterpret_cast<FaLearner *>(at);
    l->feature = reinterpret_cast<FaHaarFeature *>(at + Pad8(sizeof(FaLearner)));
    l->responses = reinterpret_cast<int16_t *>(at + Pad8(sizeof(FaLearner)) + Pad8(sizeof(FaHaarFeature)));
    c->learners[i] = l;
    // The step must equal the space the three parts above take up, or neighbouring learners
    // overlap.
    at += LearnerBytes(binCount);
  }
  return c;
}

// Sets the type with its cell counts across and down, keeping them consistent. Types outside 1 to
// 4 become 0, for which fa_haarValue returns 0.
void fa_setFeatureType(FaHaarFeature *f, int32_t type) {
  static constexpr int32_t kCells[5][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 1}, {2, 2}};
  f->type = (type >= 1 && type <= 4) ? type : 0;
  f->cellsX = kCells[f->type][0];
  f->cellsY = kCells[f->type][1];
}
