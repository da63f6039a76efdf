// Eye cascade of the key-point locator: creation from the stored model, per-scale feature
// geometry, the scan, the evaluation of one window and the grouping of hits.
#include "kpl_eye.h"

#include <cmath>
#include <cstring>

namespace {

size_t Align8(size_t v) { return (v + 7) & ~size_t(7); }

// Words in one per-scale entry: a corner offset and two block steps for kinds 1 to 5, a second
// corner from kind 6 up, and two more steps for kind 7. Creation, binding and evaluation advance
// through the entries by this value, so it must agree with what FillEntry writes.
int32_t EntryWords(int32_t kind) { return kind == 7 ? 6 : (kind >= 6 ? 4 : 3); }

// Reads little-endian words and raw bytes within a length. Running out sets `bad` for good and
// empties the reader, so the caller can read a run of fields, getting zeros, and test once
// afterwards.
struct ModelReader {
  const uint8_t *p;
  size_t left;
  bool bad = false;
  uint32_t Word() {
    if (left < 4) {
      bad = true;
      left = 0;
      return 0;
    }
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4, left -= 4;
    return v;
  }
  const uint8_t *Bytes(size_t n) {
    if (left < n) {
      bad = true;
      left = 0;
      return nullptr;
    }
    const uint8_t *at = p;
    p += n, left -= n;
    return at;
  }
};

// The block size the mode presets, rounded up to 4.
int64_t PresetBytes(int32_t n, int32_t mode) {
  // b is the base at ten scales and a the change per scale: mode 0 with n = 10 gives 80 + 0 +
  // 54688 = 54768, with n = 1 it gives 8 - 18720 + 54688 = 35976.
  int64_t a, b;
  switch (mode) {
    case 0:
      a = 2080, b = 54688;
      break;
    case 1:
      a = 7428, b = 197212;
      break;
    case 2:
      a = 12880, b = 214056;
      break;
    default:
      a = 43210, b = 527850;
      break;
  }
  return (8 * int64_t(n) + a * (n - 10) + b + 3) & ~int64_t(3);
}

// Square roots of 256 i, for the variance's root by range.
constexpr auto kRootTable = [] {
  struct {
    int32_t v[256];
  } t{};
  for (int32_t i = 0; i < 256; ++i) {
    int32_t r = 0;
    while ((r + 1) * (r + 1) <= 256 * i) ++r;
    t.v[i] = r;
  }
  return t;
}();

// Sum over a rectangle from its four table corners; a and c are the offsets along its two sides.
// Swapping a and c gives the same sum, so one formula serves features laid out across and down.
// Unsigned arithmetic keeps the difference right even where table entries have wrapped.
inline int32_t Block(const int32_t *T, int32_t q, int32_t a, int32_t c) {
  return int32_t(uint32_t(T[q]) - uint32_t(T[q + a]) - uint32_t(T[q + c]) + uint32_t(T[q + a + c]));
}

}  // namespace

// Both tables need one row and one column more than the image. On any mismatch the function
// returns without writing and without telling the caller; a null sqsum just leaves out the
// squares.
void kpl_eyeSumTables(const KplImage *image, KplImage *sum, KplImage *sqsum) {
  if (!image || !image->data || image->depth != kKplDepth8U || image->channels != 1) return;
  if (!sum || !sum->data || sum->depth != kKplDepth32S || sum->width != image->width + 1 ||
      sum->height != image->height + 1)
    return;
  if (sqsum && (!sqsum->data || sqsum->depth != kKplDepth32S || sqsum->width != sum->width ||
                sqsum->height != sum->height))
    return;
  kpl_integralRows(image->data, image->pitch, reinterpret_cast<int32_t *>(sum->data), sum->pitch,
                   sqsum ? reinterpret_cast<int32_t *>(sqsum->data) : nullptr, sqsum ? sqsum->pitch : 0,
                   image->width, image->height);
}

// Builds the whole cascade in one pool block: one walk over the model checks it and adds up the
// size, a second carves the arrays and fills them. The limit of 16 scales matches the fixed list
// in kpl_eyeCascadeDetect. Returns null for a malformed model, a record larger than the preset or
// a failed allocation.
KplEyeCascade *kpl_eyeCascadeCreate(MMemMgrHandle pool, const uint8_t *model, size_t bytes, int32_t n,
                                    int32_t mode) {
  if (!model || n < 1 || n > 16) return nullptr;
  ModelReader r{model, bytes};
  r.Word();
  const int32_t stages = int32_t(r.Word()), ww = int32_t(r.Word()), wh = int32_t(r.Word());
  if (r.bad || stages < 1 || stages > 64 || ww < 3 || wh < 3 || ww > 255 || wh > 255) return nullptr;
  // First pass: the exact size of the record as carved below, and the model checked against its
  // length.
  size_t need = Align8(sizeof(KplEyeCascade)) + Align8(8 * size_t(n)) + Align8(sizeof(KplEyeStage) * size_t(stages));
  {
    // Working on a copy leaves r at the first stage, where the second pass starts. That pass reads
    // without checks because this one has already proved the length.
    ModelReader q = r;
    for (int32_t s = 0; s < stages; ++s) {
      const int32_t count = int32_t(q.Word());
      int32_t kinds[11], sum = 0;
      for (int32_t &k : kinds) sum += k = int32_t(q.Word());
      q.Word();
      if (q.bad || count < 0 || count > 100000 || sum != count) return nullptr;
      int64_t words = 0;
      for (int32_t k = 0; k < 11; ++k) {
        if (kinds[k] < 0) return nullptr;
        // One stored feature is 4 bytes per rectangle, 48 table words and 2 more words: 8 + 192 +
        // 8 = 208 with two rectangles, 212 with the three of kind 5.
        q.Bytes(size_t(kinds[k]) * (k + 1 == 5 ? 212 : 208));
        words += int64_t(kinds[k]) * EntryWords(k + 1);
      }
      if (q.bad) return nullptr;
      // These terms must match the carving below one for one, rounding included; an array added
      // there and not here would run past the size that is checked.
      need += Align8(size_t(count) * 192) + Align8(size_t(count) * 8) + Align8(sizeof(int32_t *) * size_t(n)) +
              size_t(n) * Align8(size_t(words) * 4) + Align8(size_t(count) * 24) + Align8(size_t(count) * 4);
    }
  }
  const int64_t preset = PresetBytes(n, mode);
  // The block has the preset size, not the exact one, so a model that needs more than its mode
  // provides is refused here.
  if (preset < 104 || int64_t(need) > preset) return nullptr;
  auto *base = static_cast<uint8_t *>(kpl_alloc(preset, pool));
  if (!base) return nullptr;
  std::memset(base, 0, size_t(preset));
  auto *c = reinterpret_cast<KplEyeCascade *>(base);
  c->stageCount = stages;
  c->modelStages = stages;
  c->scales = n;
  c->windowWidth = ww;
  c->windowHeight = wh;
  c->blockBytes = size_t(preset);
  size_t at = Align8(sizeof(KplEyeCascade));
  c->areas = reinterpret_cast<int64_t *>(base + at);
  at += Align8(8 * size_t(n));
  for (int32_t k = 0; k < n; ++k) {
    // Scale 0 is the largest, as in kpl_eyeScaleList. The area is that of the window less one
    // model pixel on each side, rounded as in kpl_eyeBindScale: a side of 20 at 1.520875 gives
    // int(18 * 1.520875 + 0.5) = 27.
    double s = 1.520875;
    for (int32_t i = 0; i < n - 1 - k; ++i) s *= 1.15;
    c->areas[k] = int64_t(int64_t((ww - 2) * s + 0.5) * int64_t((wh - 2) * s + 0.5));
  }
  c->stages = reinterpret_cast<KplEyeStage *>(base + at);
  at += Align8(sizeof(KplEyeStage) * size_t(stages));
  for (int32_t s = 0; s < stages; ++s) {
    KplEyeStage &st = c->stages[s];
    st.count = int32_t(r.Word());
    for (int32_t &k : st.kinds) k = int32_t(r.Word());
    // Evaluation rejects when sum - threshold <= 0, so taking off one lets a sum equal to the
    // stored word pass: stored 500 becomes 499, and a sum of 500 leaves 1.
    st.threshold = int32_t(r.Word()) - 1;
    st.luts = reinterpret_cast<int32_t *>(base + at);
    at += Align8(size_t(st.count) * 48 * 4);
    st.pairs = reinterpret_cast<int32_t *>(base + at);
    at += Align8(size_t(st.count) * 8);
    st.entries = reinterpret_cast<int32_t **>(base + at);
    at += Align8(sizeof(int32_t *) * size_t(n));
    int32_t words = 0;
    for (int32_t k = 0; k < 11; ++k) words += st.kinds[k] * EntryWords(k + 1);
    for (int32_t k = 0; k < n; ++k) {
      st.entries[k] = reinterpret_cast<int32_t *>(base + at);
      at += Align8(size_t(words) * 4);
    }
    st.geometry = base + at;
    at += Align8(size_t(st.count) * 24);
    st.kindOf = reinterpret_cast<int32_t *>(base + at);
    at += Align8(size_t(st.count) * 4);
    int32_t f = 0;
    for (int32_t k = 0; k < 11; ++k)
      for (int32_t i = 0; i < st.kinds[k]; ++i, ++f) {
        const int32_t rects = k + 1 == 5 ? 3 : 2;
        const uint8_t *g = r.Bytes(size_t(4 * rects));
        // Rectangles are stored 4 bytes each but kept 8 apart in a 24-byte slot, which is why
        // FillEntry finds the second one at g[8].
        for (int32_t q = 0; q < rects; ++q) std::memcpy(st.geometry + 24 * f + 8 * q, g + 4 * q, 4);
        for (int32_t b = 0; b < 48; ++b) st.luts[48 * f + b] = int32_t(r.Word());
        // The 8192 is half of 1 << 14, so the offset already carries the rounding for the first
        // shift in kpl_eyeBin.
        st.pairs[2 * f] = 8192 - int32_t(r.Word());
        st.pairs[2 * f + 1] = int32_t(r.Word());
        st.kindOf[f] = k + 1;
      }
  }
  return c;
}

void kpl_eyeCascadeRelease(KplEyeCascade **cascade, MMemMgrHandle pool) {
  if (!cascade || !*cascade) return;
  // The stages, tables and entries lie inside the same block as the record, so this one call frees
  // them all.
  kpl_free(reinterpret_cast<void **>(cascade), pool);
}

// Scales from largest to smallest in 10-bit fixed point; n = 2 gives 1790 and 1557. The loop
// multiplies by 1 / 1.15 and stops slightly below the smallest scale, so floating-point drift
// can't lose the last entry.
int32_t kpl_eyeScaleList(int32_t n, int32_t *out, int32_t capacity) {
  double s = 1.520875;
  for (int32_t i = 0; i < n - 1; ++i) s *= 1.15;
  int32_t count = 0;
  while (s > 1.520775 && count < capacity) {
    out[count++] = int32_t(s * 1024);
    s *= 0.8695652173913044;
  }
  return count;
}

// Square root in two precisions: below 2^31 a table lookup that is approximate, above it an exact
// integer root. A negative argument gives 0, which the caller must not divide by.
uint32_t kpl_eyeRoot(int64_t v) {
  if (v < 0) return 0;
  if (v < 2147483648LL) {
    // Each shift brings v down to a table index under 256, and the scale undoes it. For v = 1000:
    // 1000 >> 2 = 250, the table holds 252, and 252 >> 3 = 31. For v = 100000: index 97 holds 157,
    // times 2 is 314.
    static constexpr struct {
      int64_t below;
      int32_t shift;  // >> of v for the table index
      int32_t scale;  // > 0: multiply; < 0: >> -scale
    } kRanges[] = {{256, 0, -4},          {1024, 2, -3},        {4096, 4, -2},        {16384, 6, -1},
                   {65536, 8, 1},         {1 << 18, 10, 2},     {1 << 20, 12, 4},     {1 << 22, 14, 8},
                   {1 << 24, 16, 16},     {1 << 26, 18, 32},    {1 << 28, 20, 64},    {1 << 30, 22, 128},
                   {2147483648LL, 24, 256}};
    for (const auto &range : kRanges)
      if (v < range.below) {
        const int32_t t = kRootTable.v[v >> range.shift];
        return uint32_t(range.scale < 0 ? t >> -range.scale : t * range.scale);
      }
  }
  // Exact: the largest N with N^2 <= v, bit by bit.
  uint64_t root = 0;
  for (int bit = 31; bit >= 0; --bit) {
    const uint64_t trial = root | (uint64_t(1) << bit);
    if (trial * trial <= uint64_t(v)) root = trial;
  }
  return uint32_t(root);
}

namespace {

// The per-scale entry of one feature by the geometry rules; tw is the table width in values.
void FillEntry(int32_t kind, const uint8_t *g, int32_t S, int32_t tw, int32_t *e) {
  const int32_t x0 = g[0], y0 = g[1], w0 = g[2], h0 = g[3], x1 = g[8], y1 = g[9], w1 = g[10], h1 = g[11];
  auto R = [S](int32_t v) { return (v * S + 512) >> 10; };
  auto half = [&](int32_t v) { return (R(v) + 1) >> 1; };
  auto third = [&](int32_t v) { return (R(v) * 1365 + 2048) >> 12; };
  auto quarter = [S](int32_t v) { return (v * S + 512) >> 12; };
  // Rounds at double resolution and then halves, which can differ from R: with S = 1557 and v =
  // 14, R gives 21 and D gives 22. Kind 6 must therefore use D for both the block size and the
  // touching edge.
  auto D = [S](int32_t v) { return (((v * 2 * S + 512) >> 10) + 1) >> 1; };
  auto Pt = [tw](int32_t X, int32_t Y) { return X + Y * tw; };
  int32_t q0 = Pt(R(x0), R(y0));
  // u is the step across and v the step down. FeatureValue lays the cells of a feature along e[1],
  // so swapping the two turns a row of cells into a column without a second formula.
  auto paired = [&](int32_t u, int32_t v, bool first) {
    e[1] = first ? u : v;
    e[2] = first ? v : u;
  };
  switch (kind) {
    case 1:
    case 2:
      if (h0 == h1) paired(half(w0), R(h0) * tw, kind == 1);
      else paired(R(w1), half(h0) * tw, kind == 1);
      break;
    case 3:
    case 4:
      if (h0 == h1) paired(third(w0), R(h0) * tw, kind == 3);
      else paired(R(w1), third(h0) * tw, kind == 3);
      break;
    case 5:
      e[1] = half(w0), e[2] = half(h0) * tw;
      break;
    case 6: {
      // Both blocks share the size a by c; the branches place the second from its position
      // relative to the first. In the diagonal cases the offset is built from a and D(h0) rather
      // than from rounded coordinates, so the corners meet exactly.
      const int32_t a = D(w0), c = D(h0) * tw;
      e[1] = a, e[2] = c;
      if (x1 == x0) e[3] = Pt(R(x0), R(y1));
      else if (y1 == y0) e[3] = Pt(R(x1), R(y0));
      else if (y1 - y0 == (h0 >> 1)) e[3] = Pt(R(x1), R(y1));
      else if (x1 > x0) e[3] = Pt(R(x0) + a, R(y0) + D(h0));
      else {
        e[3] = Pt(R(x1), R(y0) + D(h0));
        // With the second block down to the left, the first is moved instead, so that its left
        // edge lies where the second one ends.
        q0 = Pt(R(x1) + a, R(y0));
      }
      break;
    }
    case 7:
      // The second block has the first one's sides exchanged, hence its own pair of steps in e[4]
      // and e[5]. It is placed to touch the first at a corner, on the side x1 indicates.
      e[1] = R(w0), e[2] = R(h0) * tw, e[4] = R(h0), e[5] = R(w0) * tw;
      if (x1 <= x0) {
        q0 = Pt(R(x1) + R(h0), R(y0));
        e[3] = Pt(R(x1), R(y0) + R(h0));
      } else {
        e[3] = Pt(R(x0) + R(w0), R(y0) + R(h0));
      }
      break;
    case 8:
    case 9:
      if (h0 == h1) paired(third(w0), R(h0) * tw, kind == 8), e[3] = Pt(R(x1), R(y0));
      else paired(R(w1), third(h0) * tw, kind == 8), e[3] = Pt(R(x0), R(y1));
      break;
    default:  // 10, 11
      if (h0 == h1) paired(quarter(w0), R(h0) * tw, kind == 10), e[3] = Pt(R(x1), R(y0));
      else paired(R(w1), quarter(h0) * tw, kind == 10), e[3] = Pt(R(x0), R(y1));
      break;
  }
  // Stored last because kinds 6 and 7 may have moved the first corner.
  e[0] = q0;
}

}  // namespace

// Ties the cascade to a pair of tables and recomputes the entries of all model stages for up to
// c->scales scales. It must run before kpl_eyeBindScale and any evaluation, and again when the
// table width changes. If either view can't be made, the old binding stays.
void kpl_eyeBind(KplEyeCascade *c, const KplImage *sum, const KplImage *sqsum, const int32_t *scaleList,
                 int32_t count) {
  KplMat sv{}, qv{};
  const KplMat *sm = kpl_getMat(sum, &sv);
  const KplMat *qm = kpl_getMat(sqsum, &qv);
  if (!sm || !qm) return;
  c->sumView = *sm;
  c->sqView = *qm;
  // Row width in 4-byte values, padding included. The same offsets are used in the table of
  // squares, so both tables need the same step.
  c->tableWidth = sm->step / 4;
  for (int32_t s = 0; s < c->modelStages; ++s) {
    const KplEyeStage &st = c->stages[s];
    for (int32_t k = 0; k < count && k < c->scales; ++k) {
      int32_t *e = st.entries[k];
      for (int32_t f = 0; f < st.count; ++f) {
        FillEntry(st.kindOf[f], st.geometry + 24 * f, scaleList[k], c->tableWidth, e);
        e += EntryWords(st.kindOf[f]);
      }
    }
  }
}

// Sets the corners of the area used for brightness normalisation, inset by one scaled model pixel.
// There is one set for the whole cascade, so call this for a scale before evaluating its windows;
// kpl_eyeBind must have set the table width.
void kpl_eyeBindScale(KplEyeCascade *c, double s) {
  const int32_t e = int32_t(s + 0.5);
  const int32_t iw = int32_t((c->windowWidth - 2) * s + 0.5), ih = int32_t((c->windowHeight - 2) * s + 0.5);
  const int32_t tw = c->tableWidth;
  c->normCorner[0] = e + e * tw;
  c->normCorner[1] = e + iw + e * tw;
  c->normCorner[2] = e + (e + ih) * tw;
  c->normCorner[3] = e + iw + (e + ih) * tw;
}

namespace {

// The raw value of one feature at window offset p; e is its per-scale entry.
inline uint32_t FeatureValue(int32_t kind, const int32_t *T, int32_t p, const int32_t *e) {
  const int32_t q0 = p + e[0], a = e[1], cc = e[2];
  switch (kind) {
    case 1:
    case 2:
      return uint32_t(Block(T, q0, a, cc)) - uint32_t(Block(T, q0 + a, a, cc));
    case 3:
    case 4:
      return 3u * uint32_t(Block(T, q0 + a, a, cc)) - uint32_t(Block(T, q0, 3 * a, cc));
    case 5:
      return uint32_t(Block(T, q0, a, cc)) + uint32_t(Block(T, q0 + a + cc, a, cc)) - uint32_t(Block(T, q0 + a, a, cc)) -
             uint32_t(Block(T, q0 + cc, a, cc));
    case 6:
      return uint32_t(Block(T, p + e[3], a, cc)) - uint32_t(Block(T, q0, a, cc));
    case 7:
      return uint32_t(Block(T, p + e[3], e[4], e[5])) - uint32_t(Block(T, q0, a, cc));
    case 8:
    case 9:
      return 3u * uint32_t(Block(T, p + e[3], a, cc)) - uint32_t(Block(T, q0, 3 * a, cc));
    default:
      return 4u * uint32_t(Block(T, p + e[3], a, cc)) - uint32_t(Block(T, q0, 4 * a, cc));
  }
}

}  // namespace

// Computes 2^28 / root, where root is the window's pixel count times its standard deviation; a
// root of 4096 gives 65536. Multiplying by it lets features be compared across contrast without a
// division per feature.
bool kpl_eyeWindowInv(const KplEyeCascade *c, int32_t x, int32_t y, int32_t k, int32_t *inv) {
  const int32_t *T = reinterpret_cast<const int32_t *>(c->sumView.data);
  const int32_t *Q = reinterpret_cast<const int32_t *>(c->sqView.data);
  const int32_t p = y * c->tableWidth + x;
  const int32_t *n = c->normCorner;
  const int64_t sigma = int32_t(uint32_t(T[p + n[0]]) - uint32_t(T[p + n[1]]) - uint32_t(T[p + n[2]]) + uint32_t(T[p + n[3]]));
  const int64_t q = int64_t(uint32_t(Q[p + n[0]]) - uint32_t(Q[p + n[1]]) - uint32_t(Q[p + n[2]]) + uint32_t(Q[p + n[3]]));
  // Area times sum of squares less the squared sum, which is the variance times the area squared.
  // It stays in integers, and 64 bits are needed for the products.
  const int64_t v = q * c->areas[k] - sigma * sigma;
  // A completely flat window has nothing to normalise by, so the caller treats it as a rejection.
  if (v == 0) return false;
  const uint32_t root = kpl_eyeRoot(v);
  *inv = root ? int32_t((int64_t(1) << 28) / root) : 0;
  return true;
}

// Normalises a feature value and rounds it to one of the 48 table bins, clamping at both ends.
// With value 1000, inv 65536, off 8192 and sc 10000, t is 4000 and (40000000 + 1048576) >> 21
// gives bin 19.
int32_t kpl_eyeBin(uint32_t value, int32_t inv, int32_t off, int32_t sc) {
  // 32-bit two's-complement steps: the product wraps, the shifts are arithmetic.
  const int32_t t = int32_t(value * uint32_t(inv) + uint32_t(off)) >> 14;
  const int32_t fv = int32_t(uint32_t(t) * uint32_t(sc) + 1048576u) >> 21;
  return fv < 0 ? 0 : fv > 47 ? 47 : fv;
}

// Raw values of one stage before normalisation, read through the same entries as the evaluation.
// `out` needs room for the stage's feature count, and both bind calls must have been made for k.
void kpl_eyeStageValues(const KplEyeCascade *c, int32_t stage, int32_t x, int32_t y, int32_t k, uint32_t *out) {
  const int32_t *T = reinterpret_cast<const int32_t *>(c->sumView.data);
  const int32_t p = y * c->tableWidth + x;
  const KplEyeStage &st = c->stages[stage];
  const int32_t *e = st.entries[k];
  for (int32_t f = 0; f < st.count; ++f) {
    out[f] = FeatureValue(st.kindOf[f], T, p, e);
    e += EntryWords(st.kindOf[f]);
  }
}

// Returns 1 when all stages pass, -i when stage i rejects, and 0 for a flat window or a rejection
// by stage 0. The scan relies on that difference for its step. A rejection by a stage leaves
// `score` unwritten.
int32_t kpl_eyeCascadeEval(const KplEyeCascade *c, int32_t x, int32_t y, int32_t k, int32_t *score) {
  const int32_t *T = reinterpret_cast<const int32_t *>(c->sumView.data);
  const int32_t p = y * c->tableWidth + x;
  int32_t inv = 0;
  if (!kpl_eyeWindowInv(c, x, y, k, &inv)) {
    if (score) *score = 0;
    return 0;
  }
  int32_t total = 0;
  for (int32_t i = 0; i < c->stageCount; ++i) {
    const KplEyeStage &st = c->stages[i];
    const int32_t *e = st.entries[k];
    int32_t sum = 0;
    for (int32_t f = 0; f < st.count; ++f) {
      const int32_t kind = st.kindOf[f];
      const uint32_t value = FeatureValue(kind, T, p, e);
      e += EntryWords(kind);
      const int32_t bin = kpl_eyeBin(value, inv, st.pairs[2 * f], st.pairs[2 * f + 1]);
      sum = int32_t(uint32_t(sum) + uint32_t(st.luts[48 * f + bin]));
    }
    const int32_t d = int32_t(uint32_t(sum) - uint32_t(st.threshold));
    if (d <= 0) return -i;
    // The score adds up the margins by which the stages were passed, each cut to units of 1024.
    total += d >> 10;
  }
  if (score) *score = total;
  return 1;
}

// Positions may differ by a fifth of a's size and widths by a factor of about 6/5; heights aren't
// compared with each other. For a width of 30 that allows 6 pixels across and widths of b from 25
// to 36.
int32_t kpl_eyeHitSimilar(const KplEyeCandidate &a, const KplEyeCandidate &b) {
  const int32_t dx = (a.width + 2) / 5, dy = (a.height + 2) / 5;
  return std::abs(b.x - a.x) <= dx && std::abs(b.y - a.y) <= dy && b.width <= (6 * a.width + 2) / 5 &&
         (6 * b.width + 2) / 5 >= a.width;
}

// Scans all scales, then merges overlapping hits. Null means bad arguments or failed allocation,
// an empty sequence that nothing was kept. The tables are freed on return, so evaluating windows
// afterwards needs a new kpl_eyeBind.
KplSeq *kpl_eyeCascadeDetect(const KplImage *image, KplEyeCascade *c, KplStorage *storage, MMemMgrHandle pool,
                             int32_t minNeighbours) {
  if (!image || !image->data || image->depth != kKplDepth8U || image->channels != 1 || !c || !storage) return nullptr;
  const int32_t W = image->width, H = image->height;
  const int32_t pitch = kpl_pitch(W + 1, kKplDepth32S, 1);
  void *sumMem = kpl_alloc(int64_t(pitch) * (H + 1), pool);
  void *sqMem = kpl_alloc(int64_t(pitch) * (H + 1), pool);
  // Candidates and labels go into a child storage that cleanup releases, while the result is
  // created in the caller's storage and outlives the call.
  KplStorage *child = kpl_storageCreateChild(storage, pool);
  KplSeq *candidates = child ? kpl_seqCreate(0, kKplSeqMinHeader, sizeof(KplEyeCandidate), child, pool) : nullptr;
  KplSeq *result = kpl_seqCreate(0, kKplSeqMinHeader, sizeof(KplEyeHit), storage, pool);
  auto cleanup = [&] {
    kpl_free(&sumMem, pool);
    kpl_free(&sqMem, pool);
    kpl_storageRelease(&child, pool);
  };
  if (!sumMem || !sqMem || !candidates || !result) {
    cleanup();
    return nullptr;
  }
  KplImage sum{kKplImageMarker, W + 1, H + 1, kKplDepth32S, 1, pitch, static_cast<uint8_t *>(sumMem)};
  KplImage sq{kKplImageMarker, W + 1, H + 1, kKplDepth32S, 1, pitch, static_cast<uint8_t *>(sqMem)};
  kpl_eyeSumTables(image, &sum, &sq);
  int32_t list[16];
  const int32_t scales = kpl_eyeScaleList(c->scales, list, 16);
  kpl_eyeBind(c, &sum, &sq, list, scales);

  double s = 1.520875;
  for (int32_t i = 0; i < c->scales - 1; ++i) s *= 1.15;
  // s must follow the list entry by entry, including when a scale is skipped, because k selects
  // the entries and s the window size.
  for (int32_t k = 0; k < scales; ++k, s *= 0.8695652173913044) {
    // Step in 1/1024 pixel: the scale itself above 2.0, otherwise two pixels.
    const int32_t step = s > 2.0 ? int32_t(s * 1024) : 2048;
    const int32_t ww = int32_t(c->windowWidth * s + 0.5), wh = int32_t(c->windowHeight * s + 0.5);
    // Number of positions that keep the window inside the image: W = 100, ww = 30 and step 2048
    // give (71680 - 1024) / 2048 = 34, so the last window starts at 66 and ends at 96.
    const int32_t nx = int32_t((int64_t(W - ww) * 1024 - step / 2) / step);
    const int32_t ny = int32_t((int64_t(H - wh) * 1024 - step / 2) / step);
    if (nx < 1 || ny < 1) continue;
    kpl_eyeBindScale(c, s);
    for (int32_t r = 0; r < ny; ++r) {
      const int32_t y = (r * step + 512) >> 10;
      for (int32_t col = 0, u = 0; col < nx;) {
        const int32_t x = (u + 512) >> 10;
        int32_t score = 0;
        const int32_t res = kpl_eyeCascadeEval(c, x, y, k, &score);
        if (res > 0) {
          const KplEyeCandidate cand{x, y, ww, wh, 0, score};
          if (!kpl_seqPush(candidates, &cand, pool)) break;
        }
        // A window rejected after stage 0 came close, so its direct neighbour is tried. After a
        // flat window, a rejection by stage 0 or a hit, one position is skipped.
        if (res < 0) u += step, col += 1;
        else u += 2 * step, col += 2;
      }
    }
  }

  // Without grouping, each candidate becomes a hit of its own with one neighbour.
  if (minNeighbours < 1) {
    for (int32_t i = 0; i < candidates->total; ++i) {
      const auto *cand = static_cast<const KplEyeCandidate *>(kpl_seqGetElem(candidates, i));
      const KplEyeHit hit{cand->x, cand->y, cand->width, cand->height, {0, 0}, 1, cand->score};
      kpl_seqPush(result, &hit, pool);
    }
    cleanup();
    return result;
  }
  KplSeq *labels = nullptr;
  const int32_t classes =
      candidates->total
          ? kpl_seqPartition(candidates, child, &labels,
                             [](const void *a, const void *b, void *) -> int32_t {
                               return kpl_eyeHitSimilar(*static_cast<const KplEyeCandidate *>(a),
                                                        *static_cast<const KplEyeCandidate *>(b));
                             },
                             nullptr, pool)
          : 0;
  // One block holds six sums per class, followed by room for one hit per class, the most that
  // averaging can produce. With no candidates or no memory, the result stays empty.
  void *mem = classes > 0 && labels ? kpl_alloc(int64_t(classes) * 6 * 8 + int64_t(classes) * int64_t(sizeof(KplEyeHit)), pool)
                                    : nullptr;
  if (mem) {
    auto *sums = static_cast<int64_t *>(mem);  // per class: count, x, y, width, height, score
    auto *hits = reinterpret_cast<KplEyeHit *>(sums + 6 * classes);
    std::memset(sums, 0, size_t(classes) * 6 * 8);
    for (int32_t i = 0; i < candidates->total; ++i) {
      const auto *cand = static_cast<const KplEyeCandidate *>(kpl_seqGetElem(candidates, i));
      const int32_t label = *static_cast<const int32_t *>(kpl_seqGetElem(labels, i));
      if (label < 0 || label >= classes) continue;
      int64_t *cs = sums + 6 * label;
      cs[0] += 1, cs[1] += cand->x, cs[2] += cand->y, cs[3] += cand->width, cs[4] += cand->height, cs[5] += cand->score;
    }
    int64_t M = 0;
    for (int32_t k = 0; k < classes; ++k) M = sums[6 * k] > M ? sums[6 * k] : M;
    int32_t count = 0;
    for (int32_t k = 0; k < classes; ++k) {
      const int64_t *cs = sums + 6 * k;
      // Just the classes that tie for the largest count survive, and only if that count reaches
      // minNeighbours.
      if (cs[0] != M || M < minNeighbours) continue;
      // Averages rounded to nearest in integers: an x sum of 32 over 3 candidates gives (64 + 3) /
      // 6 = 11. The score is divided without rounding.
      hits[count++] = KplEyeHit{int32_t((2 * cs[1] + M) / (2 * M)), int32_t((2 * cs[2] + M) / (2 * M)),
                                int32_t((2 * cs[3] + M) / (2 * M)), int32_t((2 * cs[4] + M) / (2 * M)), {0, 0},
                                int32_t(M), int32_t(cs[5] / M)};
    }
    for (int32_t i = 0; i < count; ++i) {
      const KplEyeHit &r1 = hits[i];
      bool drop = false;
      for (int32_t j = 0; j < count && !drop; ++j) {
        if (j == i) continue;
        const KplEyeHit &r2 = hits[j];
        // r1 counts as inside r2 if it fits after r2 is widened on each side by a fifth of its
        // size, 10 pixels for a width of 50.
        const int32_t dx = int32_t(r2.width * 0.2 + 0.5), dy = int32_t(r2.height * 0.2 + 0.5);
        const int32_t bigger = r1.neighbours > 3 ? r1.neighbours : 3;
        drop = r1.x >= r2.x - dx && r1.y >= r2.y - dy && r1.x + r1.width <= r2.x + r2.width + dx &&
               r1.y + r1.height <= r2.y + r2.height + dy && (r2.neighbours > bigger || r1.neighbours < 3);
      }
      if (!drop) kpl_seqPush(result, &r1, pool);
    }
    kpl_free(&mem, pool);
  }
  cleanup();
  return result;
}
