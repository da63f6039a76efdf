// Haar cascade model of the key-point locator: loading the stored blob, binding a scale, and the
// integer evaluation of one window.
#include <cstring>

#include "kpl_haar.h"

namespace {

// A bounded little-endian reader; any read past the end marks the blob bad.
struct Reader {
  const uint8_t *p;
  size_t left;
  bool bad = false;
  uint64_t Read(size_t n) {
    if (n > left) {
      bad = true;
      left = 0;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    p += n;
    left -= n;
    return v;
  }
  void Skip(size_t n) {
    if (n > left) bad = true, left = 0;
    else p += n, left -= n;
  }
  int32_t I32() { return int32_t(uint32_t(Read(4))); }
  int64_t I64() { return int64_t(Read(8)); }
  int8_t I8() { return int8_t(uint8_t(Read(1))); }
  uint8_t U8() { return uint8_t(Read(1)); }
};

size_t Align8(size_t v) { return (v + 7) & ~size_t(7); }

// Bytes of our record for the given stage and classifier counts.
size_t RecordBytes(int32_t stages, int64_t classifiers) {
  // These sizes must match, piece for piece, what kpl_haarLoad carves from the block; 16 is the
  // two 64-bit leaves. A piece added there and not here would run past the allocation.
  const size_t perClassifier = Align8(sizeof(KplHaarStump)) + 16 + Align8(3 * sizeof(int32_t)) +
                               Align8(sizeof(KplHaarFeature)) + Align8(sizeof(KplHaarScaled));
  return Align8(sizeof(KplHaarCascade)) + Align8(sizeof(KplHaarStage) * size_t(stages)) +
         perClassifier * size_t(classifiers);
}

// Walks the stages once: the classifier count, or -1 for a blob cut short or with a feature of
// more than three rectangles.
int64_t CountClassifiers(Reader r, int32_t stages) {
  int64_t total = 0;
  for (int32_t s = 0; s < stages; ++s) {
    const int32_t count = r.I32();
    r.I64();
    if (count < 0) return -1;
    for (int32_t c = 0; c < count; ++c) {
      // Two leaves, the left and right bytes, the threshold and the tilted byte: 23 bytes. The
      // rectangle bytes after the count must be skipped exactly as kpl_haarLoad reads them: 1 for
      // a count of 1, 5 each for 2 or 3.
      r.Skip(8 + 8 + 1 + 1 + 4 + 1);
      const int8_t n = r.I8();
      if (n > 3) return -1;
      r.Skip(n == 1 ? 1 : n > 1 ? size_t(5 * n) : 0);
    }
    total += count;
    if (r.bad) return -1;
  }
  return r.bad ? -1 : total;
}

// Unsigned arithmetic makes wrap-around well defined: even if the integral image has overflowed 32
// bits, the difference is right as long as the box's own sum fits.
inline uint32_t Box(const int32_t *const c[4], ptrdiff_t p) {
  return uint32_t(c[0][p]) - uint32_t(c[1][p]) - uint32_t(c[2][p]) + uint32_t(c[3][p]);
}

}  // namespace

KplHaarCascade *kpl_haarLoad(MMemMgrHandle pool, const uint8_t *blob, size_t bytes) {
  if (!blob) return nullptr;
  Reader r{blob, bytes};
  const uint32_t parsedSize = uint32_t(r.Read(4));
  const int32_t stages = r.U8();
  const int32_t ww = r.U8(), wh = r.U8();
  if (r.bad || parsedSize < uint32_t(kKplHaarTag)) return nullptr;
  // Counting first checks the blob's length, so the second walk below cannot run dry halfway
  // through a record, and it fixes the size of the single allocation. The reader is passed by
  // value and still stands at the first stage afterwards.
  const int64_t classifiers = CountClassifiers(r, stages);
  if (classifiers < 0) return nullptr;
  // The stored parsed size must hold what the record reserves: a header of 156 bytes, 20 a
  // stage and 144 a classifier. A smaller one would leave stages half built.
  if (int64_t(parsedSize) < 156 + 20 * int64_t(stages) + 144 * classifiers) return nullptr;

  const size_t total = RecordBytes(stages, classifiers);
  auto *base = static_cast<uint8_t *>(kpl_alloc(int64_t(total), pool));
  if (!base) return nullptr;
  // Zeroing carries meaning: a width of 0 in the third rectangle tells kpl_haarSetScale that the
  // feature has two, and null corners mark unbound rectangles.
  std::memset(base, 0, total);
  auto *c = reinterpret_cast<KplHaarCascade *>(base);
  c->tag = kKplHaarTag;
  c->stageCount = stages;
  c->parsedStages = stages;
  c->one = 1;
  c->zero = 0;
  c->windowWidth = ww;
  c->windowHeight = wh;
  c->scaledWidth = int32_t(ww + 0.5);
  c->scaledHeight = int32_t(wh + 0.5);
  c->scale = 1.0;
  size_t at = Align8(sizeof(KplHaarCascade));
  c->stages = reinterpret_cast<KplHaarStage *>(base + at);
  at += Align8(sizeof(KplHaarStage) * size_t(stages));
  for (int32_t s = 0; s < stages; ++s) {
    KplHaarStage &st = c->stages[s];
    st.count = r.I32();
    st.threshold = r.I64();
    st.twoRects = st.count > 0 ? 1 : 0;
    st.stumps = reinterpret_cast<KplHaarStump *>(base + at);
    at += Align8(sizeof(KplHaarStump)) * size_t(st.count);
    for (int32_t k = 0; k < st.count; ++k) {
      KplHaarStump &stump = st.stumps[k];
      stump.nodes = 1;
      stump.leaves = reinterpret_cast<int64_t *>(base + at);
      at += 16;
      stump.left = reinterpret_cast<int32_t *>(base + at);
      stump.right = stump.left + 1;
      stump.threshold = stump.left + 2;
      at += Align8(3 * sizeof(int32_t));
      stump.feature = reinterpret_cast<KplHaarFeature *>(base + at);
      at += Align8(sizeof(KplHaarFeature));
      stump.scaled = reinterpret_cast<KplHaarScaled *>(base + at);
      at += Align8(sizeof(KplHaarScaled));
      stump.leaves[0] = r.I64();
      stump.leaves[1] = r.I64();
      *stump.left = r.I8();
      *stump.right = r.I8();
      *stump.threshold = r.I32();
      stump.feature->tilted = r.U8();
      const int8_t n = r.I8();
      if (n == 1) {
        stump.feature->rect[0].x = r.U8();
      } else {
        for (int8_t i = 0; i < n; ++i) {
          KplHaarRect &rect = stump.feature->rect[i];
          rect.weight = r.I8();
          rect.x = r.U8(), rect.y = r.U8(), rect.width = r.U8(), rect.height = r.U8();
        }
      }
      if (n != 2) st.twoRects = 0;
    }
  }
  return c;
}

void kpl_haarRelease(KplHaarCascade **cascade, MMemMgrHandle pool) {
  if (!cascade || !*cascade || (*cascade)->tag != kKplHaarTag) return;
  kpl_free(reinterpret_cast<void **>(cascade), pool);
}

void kpl_haarSetScale(KplHaarCascade *c, const KplImage *sum, const KplImage *sqsum, int32_t firstStage,
                      double s) {
  if (!c || s <= 0) return;
  KplMat sv{}, qv{};
  const KplMat *sm = kpl_getMat(sum, &sv);
  const KplMat *qm = kpl_getMat(sqsum, &qv);
  if (!sm || !qm) return;
  // The views are copied, but the corner pointers set below point into the images' own pixels, so
  // both images must stay in place until the last evaluation at this scale.
  c->sumView = *sm;
  c->sumView2 = *sm;
  c->sqView = *qm;
  c->scale = s;
  c->scaledWidth = int32_t(c->windowWidth * s + 0.5);
  c->scaledHeight = int32_t(c->windowHeight * s + 0.5);
  // The normaliser covers the window less a one-pixel border, scaled. A 20 x 20 window at 1.5
  // gives iw = ih = 27 and o = 2, so it spans 2 to 29 of the 30-pixel scaled window.
  const int32_t iw = int32_t((c->windowWidth - 2) * s + 0.5), ih = int32_t((c->windowHeight - 2) * s + 0.5);
  c->innerArea = int64_t(iw) * ih;
  const int32_t o = int32_t(s + 0.5);
  const int32_t stride = sm->step / 4, qstride = qm->step / 4;
  auto at = [](const KplMat *m, int32_t st, int32_t x, int32_t y) {
    return reinterpret_cast<const int32_t *>(m->data) + ptrdiff_t(y) * st + x;
  };
  const int32_t cx[4] = {o, o + iw, o, o + iw}, cy[4] = {o, o, o + ih, o + ih};
  for (int i = 0; i < 4; ++i) {
    c->sqCorner[i] = at(qm, qstride, cx[i], cy[i]);
    c->sumCorner[i] = at(sm, stride, cx[i], cy[i]);
  }
  // With a zero area the corner boxes are empty, so kpl_haarWindowNorm gets t = 0 and reports the
  // window as flat before it would divide.
  if (c->innerArea <= 0) return;
  const int64_t q = int64_t((1.0 / double(c->innerArea)) * 4611686018427387904.0);  // 2^62 / A
  const int32_t sc = int32_t(s * 1024);
  for (int32_t st = firstStage < 0 ? 0 : firstStage; st < c->stageCount; ++st) {
    for (int32_t k = 0; k < c->stages[st].count; ++k) {
      const KplHaarStump &stump = c->stages[st].stumps[k];
      const KplHaarFeature &f = *stump.feature;
      KplHaarScaled &out = *stump.scaled;
      const int32_t rects = f.rect[2].width == 0 ? 2 : 3;
      int64_t weighted = 0;
      int32_t a0 = 0;
      for (int32_t i = 0; i < 3; ++i) {
        KplHaarScaledRect &sr = out.rect[i];
        if (i >= rects) {
          sr = {};
          continue;
        }
        const int32_t x = (f.rect[i].x * sc + 512) >> 10, y = (f.rect[i].y * sc + 512) >> 10;
        const int32_t w = (f.rect[i].width * sc + 512) >> 10, h = (f.rect[i].height * sc + 512) >> 10;
        sr.corner[0] = at(sm, stride, x, y);
        sr.corner[1] = at(sm, stride, x + w, y);
        sr.corner[2] = at(sm, stride, x, y + h);
        sr.corner[3] = at(sm, stride, x + w, y + h);
        if (i == 0) {
          a0 = w * h;
          continue;
        }
        // About m 2^20 / A: the high word of m Q, rounded at 10 bits.
        const uint64_t m = f.rect[i].weight == 2 ? 2 : 3;
        // For an inner area of 729 and m = 2 this gives 2877, the rounded value of 2 * 2^20 / 729.
        sr.weight = int32_t(((m * uint64_t(q)) >> 32) + 512) >> 10;
        // Sums area times weight so that the first rectangle can cancel it; that rectangle's
        // stored weight is not used. With one other rectangle of 50 pixels at weight 2877 and a0 =
        // 100, the first weight becomes (50 - 143850) / 100 = -1438.
        weighted += int64_t(w) * h * sr.weight;
      }
      // A flat window gives a feature value near 0. An empty first rectangle gets weight 0.
      out.rect[0].weight = a0 ? int32_t((a0 / 2 - weighted) / a0) : 0;
    }
  }
}

bool kpl_haarWindowNorm(const KplHaarCascade *c, int32_t x, int32_t y, int64_t *norm) {
  const ptrdiff_t p = ptrdiff_t(y) * (c->sumView.step / 4) + x;
  const ptrdiff_t pq = ptrdiff_t(y) * (c->sqView.step / 4) + x;
  const int64_t vq = int64_t(Box(c->sqCorner, pq)), vs = int64_t(int32_t(Box(c->sumCorner, p)));
  // The inner area times the sum of squares, less the square of the sum, is the area squared times
  // the variance. Constant pixels give exactly 0.
  const int64_t t = vq * c->innerArea - vs * vs;
  const int64_t t16 = int64_t(uint64_t(t) << 16);
  if (t16 < 10000) return false;
  // The 16-bit shift makes the root 256 * area * deviation; 12 more bits and the division by the
  // area leave 2^20 * deviation. With an area of 729 and a deviation of 10, n is 1866240 and the
  // norm 10485760.
  const uint32_t n = kpl_isqrt64(uint32_t(uint64_t(t16)), uint32_t(uint64_t(t16) >> 32));
  *norm = (int64_t(n) << 12) / c->innerArea;  // about 2^20 times the standard deviation
  return true;
}

namespace {

// A stump's feature value at sum-image offset p; it wraps in 32 bits.
inline int32_t FeatureValue(const KplHaarStage &st, const KplHaarStump &stump, ptrdiff_t p) {
  const KplHaarScaled &f = *stump.scaled;
  uint32_t v = Box(f.rect[0].corner, p) * uint32_t(f.rect[0].weight) + Box(f.rect[1].corner, p) * uint32_t(f.rect[1].weight);
  // twoRects spares the third lookup for a whole stage; in a mixed stage, the null corner left by
  // kpl_haarSetScale marks features without a third rectangle.
  if (!st.twoRects && f.rect[2].corner[0]) v += Box(f.rect[2].corner, p) * uint32_t(f.rect[2].weight);
  return int32_t(v);
}

}  // namespace

int32_t kpl_haarFeatureValue(const KplHaarCascade *c, int32_t stage, int32_t k, int32_t x, int32_t y) {
  const ptrdiff_t p = ptrdiff_t(y) * (c->sumView.step / 4) + x;
  const KplHaarStage &st = c->stages[stage];
  return FeatureValue(st, st.stumps[k], p);
}

int64_t kpl_haarStageSum(const KplHaarCascade *c, int32_t stage, int32_t x, int32_t y, int64_t norm) {
  const ptrdiff_t p = ptrdiff_t(y) * (c->sumView.step / 4) + x;
  const KplHaarStage &st = c->stages[stage];
  int64_t sum = 0;
  for (int32_t k = 0; k < st.count; ++k) {
    const KplHaarStump &stump = st.stumps[k];
    const int64_t prod = int64_t(*stump.threshold) * norm;
    // Takes prod / 2^31, rounded down, by doubling and keeping the high word: a threshold of 2^30
    // and a norm of 10485760 give T = 5242880. Feature weights carry the same 2^20 factor as norm,
    // so the two sides compare directly.
    const int32_t T = int32_t(int64_t(uint64_t(prod) << 1) >> 32);
    sum += FeatureValue(st, stump, p) < T ? stump.leaves[0] : stump.leaves[1];
  }
  return sum;
}

// A pass is a result above 0: -1 can mean a flat window or a rejection by stage 1, and 0 is a
// rejection by stage 0. firstStage indexes directly, so it must not be negative, and the stages
// run must already be bound by kpl_haarSetScale.
int32_t kpl_haarRunAt(const KplHaarCascade *c, int32_t x, int32_t y, int32_t firstStage) {
  int64_t norm;
  if (!kpl_haarWindowNorm(c, x, y, &norm)) return -1;
  for (int32_t s = firstStage; s < c->stageCount; ++s)
    if (kpl_haarStageSum(c, s, x, y, norm) < c->stages[s].threshold + kKplHaarStageMargin) return -s;
  return 1;
}

uint32_t kpl_isqrt64(uint32_t low, uint32_t high) {
  // Two bits a step. The remainder and the trial value are kept in 64 bits: in 32 bits they
  // overflow from about 2^60 on, short of the floor the root must be below 2^62.
  uint64_t rem = 0, trial = 0;
  uint32_t root = 0;
  for (int i = 0; i < 32; ++i) {
    // The next two bits, high word first.
    const uint32_t bits = i < 16 ? (high >> (30 - 2 * i)) & 3 : (low >> (30 - 2 * (i - 16))) & 3;
    rem = (rem << 2) | bits;
    root <<= 1;
    trial <<= 1;
    // Setting the low bit costs 2 * root + 1, and trial is twice the root, so trial < rem says
    // there is room. For the value 10 the last two steps leave root 1 with rem 1, then rem 6
    // against trial 4, giving root 3.
    if (trial < rem) {
      rem -= trial + 1;
      root |= 1;
      trial += 2;
    }
  }
  return root;
}
