// Smile cascades: the stored form read into the working form, feature words, evaluation at one
// window position, the scale tables and the classifier passes over the mouth patch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sd_internal.h"

namespace {

// Copied bytewise because p need not be aligned; the word is taken in the machine's own byte
// order.
int32_t Word(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

}  // namespace

// 1.15 to the power k with 24 fraction bits: 16,777,216 for k = 0 and 19,293,798 for k = 1. The
// result fits 32 bits up to k = 34.
int32_t sdScale(int32_t k) { return static_cast<int32_t>(std::floor(std::pow(1.15, k) * 16777216.0)); }
// The reciprocal with 24 fraction bits, rounded to nearest where sdScale rounds down: 14,588,883
// for k = 1.
int32_t sdInverseScale(int32_t k) { return static_cast<int32_t>(std::lround(16777216.0 / std::pow(1.15, k))); }
// Rounded to six decimals, so k = 4 gives 1.749006 rather than 1.74900625. sdScaleGrid derives the
// resize step from this value.
double sdResizeFactor(int32_t k) { return std::round(std::pow(1.15, k) * 1e6) / 1e6; }
// Maps the 20 by 14 window at (x, y) of scale k back to the patch. S / 2 moves the position by
// half a scaled pixel and 1 << 23 rounds: for k = 1, x = 3 becomes 3.5 * 1.15 = 4.025, so 4, and
// the size becomes 23 by 16. The products are 64-bit because 20 * S can pass 32 bits.
MxRect sdWindowRect(int32_t S, int32_t x, int32_t y) {
  return MxRect{static_cast<int32_t>((int64_t{x} * S + S / 2 + (1 << 23)) >> 24),
                static_cast<int32_t>((int64_t{y} * S + S / 2 + (1 << 23)) >> 24),
                static_cast<int32_t>((20LL * S + (1 << 23)) >> 24), static_cast<int32_t>((14LL * S + (1 << 23)) >> 24)};
}
// Size of the 48 by 38 patch at scale k and the number of window positions in it. For k = 1 the
// size is 42 by 33, nx is 20.5 cut to 20, ny is 18.5 cut to 18, and the step is 1,178 in 1024ths
// of a patch pixel. A grid too small for the window gives counts of zero or less, which the search
// loops take as no positions.
SdScaleGrid sdScaleGrid(int32_t k) {
  const int32_t inv = sdInverseScale(k);
  SdScaleGrid g;
  g.width = static_cast<int32_t>((48LL * inv + (1 << 23)) >> 24);
  g.height = static_cast<int32_t>((38LL * inv + (1 << 23)) >> 24);
  g.nx = static_cast<int32_t>(g.width - 20 - 1.5), g.ny = static_cast<int32_t>(g.height - 14 - 0.5);
  g.step = static_cast<int32_t>(sdResizeFactor(k) * 1024 + 0.5);
  return g;
}

// Checks the whole stored form before allocating, then fills one block holding the record, the
// stages, the feature words and the weak entries. The pairs, tables and descriptors are not
// copied: the stages point into `stored`, which must outlive the cascade. Features and weaks stay
// unset until sdCascadePrepare.
SdCascade *sdCascadeLoad(const uint8_t *stored, size_t bytes, int32_t scale_count, MMemMgrHandle pool) {
  if (!stored || bytes < 20) return nullptr;
  const int32_t stages = Word(stored + 4), total = Word(stored + 8);
  const int32_t ww = Word(stored + 12), wh = Word(stored + 16);
  // A side of at least 3 keeps the area below positive, and 31 is the largest value a five-bit
  // field of a feature word can hold. The caps on stages and total keep the block size small.
  if (stages < 0 || stages > 64 || total < 0 || total > 100000 || ww < 3 || wh < 3 || ww > 31 || wh > 31) return nullptr;
  // Walk the stages once to check the sizes.
  size_t off = 20;
  int64_t seen = 0;
  for (int32_t k = 0; k < stages; ++k) {
    // A stage head is 60 bytes: the weak count, 13 kind counts and the threshold. It must fit
    // before it is read.
    if (off + 60 > bytes) return nullptr;
    const int32_t n = Word(stored + off);
    int64_t kinds = 0;
    for (int32_t j = 0; j < 13; ++j) {
      const int32_t c = Word(stored + off + 4 + 4 * j);
      if (c < 0) return nullptr;
      kinds += c;
    }
    // Each weak takes 208 bytes: 8 for its pair, 192 for its 48 table entries and 8 for its
    // descriptor. The sign of n is tested before the cast to size_t.
    if (n < 0 || kinds != n || off + 60 + 208 * static_cast<size_t>(n) > bytes) return nullptr;
    off += 60 + 208 * static_cast<size_t>(n);
    seen += n;
  }
  // The arrays are sized by total while the second walk advances by each stage's own count, so the
  // two must agree or it would run past the block.
  if (seen != total) return nullptr;
  // Rounded up to a multiple of 8 so that the part behind it starts aligned; 20 bytes of feature
  // words likewise take 24.
  const size_t head = (sizeof(SdCascade) + sizeof(SdStage) * static_cast<size_t>(stages) + 7) & ~size_t{7};
  const size_t words = (4 * static_cast<size_t>(total) + 7) & ~size_t{7};
  auto *block = static_cast<uint8_t *>(mxAlloc(head + words + sizeof(SdWeak) * static_cast<size_t>(total) + 8, pool));
  if (!block) return nullptr;
  auto *c = reinterpret_cast<SdCascade *>(block);
  std::memset(c, 0, sizeof *c);
  c->stages_in_use = stages, c->stage_count = stages, c->weak_total = total, c->scale_count = scale_count;
  // The area leaves out a one-pixel border, matching the corners of sdCascadeSetWindow: 18 * 12 =
  // 216 for a 20 by 14 window.
  c->window_w = ww, c->window_h = wh, c->area = (ww - 2) * (wh - 2);
  c->stages = reinterpret_cast<SdStage *>(block + sizeof(SdCascade));
  auto *features = reinterpret_cast<uint32_t *>(block + head);
  auto *weaks = reinterpret_cast<SdWeak *>(block + head + words);
  off = 20;
  for (int32_t k = 0; k < stages; ++k) {
    SdStage &s = c->stages[k];
    s.weak = Word(stored + off);
    for (int32_t j = 0; j < 13; ++j) s.kinds[j] = Word(stored + off + 4 + 4 * j);
    s.threshold = Word(stored + off + 56);
    const uint8_t *p = stored + off + 60;
    s.pairs = reinterpret_cast<const int32_t *>(p);
    // The three arrays lie one after another. With 10 weaks the tables start 80 bytes in, the
    // descriptors 2,000 and the next stage 2,080.
    s.tables = reinterpret_cast<const int32_t *>(p + 8 * static_cast<size_t>(s.weak));
    s.descriptors = p + 200 * static_cast<size_t>(s.weak);
    s.features = features;
    s.weaks = weaks;
    features += s.weak;
    weaks += s.weak;
    off += 60 + 208 * static_cast<size_t>(s.weak);
  }
  return c;
}

// Stages, features and weaks lie in the cascade's own block, so this single free covers them.
void sdCascadeRelease(SdCascade **c, MMemMgrHandle pool) { mxFreeT(c, pool); }

// Points at the four corners of the window without its border, for a window at (0, 0);
// sdCascadeEval adds the position. sum16 and sqsum must be set first, and this must run again if
// their buffers or pitches change.
void sdCascadeSetWindow(SdCascade *c) {
  const int32_t w = c->window_w, h = c->window_h;
  const int32_t xs[4] = {1, w - 1, 1, w - 1}, ys[4] = {1, 1, h - 1, h - 1};
  for (int32_t i = 0; i < 4; ++i) {
    c->sq_corner[i] = reinterpret_cast<const uint32_t *>(c->sqsum.pixels + static_cast<ptrdiff_t>(ys[i]) * c->sqsum.pitch) + xs[i];
    c->sum_corner[i] = reinterpret_cast<const uint16_t *>(c->sum16.pixels + static_cast<ptrdiff_t>(ys[i]) * c->sum16.pitch) + xs[i];
  }
}

namespace {

// The feature of a kind over the fields of its word: weighted rectangles {x, y, w, h}.
void sdLayWeak(int32_t kind, uint32_t fw, int32_t pitch16, const int32_t *pair, SdWeak *out) {
  // Six five-bit fields from the lowest bit up; the top two bits are unused.
  const int32_t X = fw & 31, X2 = (fw >> 5) & 31, Y = (fw >> 10) & 31, Y2 = (fw >> 15) & 31;
  const int32_t w = (fw >> 20) & 31, h = (fw >> 25) & 31;
  struct Part {
    int32_t weight, x, y, w, h;
  } p[3] = {};
  // In each kind the weights times the areas add up to zero, so evenly lit pixels give 0. Kind 3,
  // for example, takes the middle third three times and subtracts the whole, 3wh - 3wh. Kind 7
  // swaps the sides of its first rectangle, which keeps the area.
  switch (kind) {
    case 1: p[0] = {1, X, Y, w, h}, p[1] = {-1, X + w, Y, w, h}; break;
    case 2: p[0] = {1, X, Y, w, h}, p[1] = {-1, X, Y + h, w, h}; break;
    case 3: p[0] = {3, X + w, Y, w, h}, p[1] = {-1, X, Y, 3 * w, h}; break;
    case 4: p[0] = {3, X, Y + h, w, h}, p[1] = {-1, X, Y, w, 3 * h}; break;
    case 5: p[0] = {2, X, Y, w, h}, p[1] = {2, X + w, Y + h, w, h}, p[2] = {-1, X, Y, 2 * w, 2 * h}; break;
    case 6: p[0] = {1, X2, Y2, w, h}, p[1] = {-1, X, Y, w, h}; break;
    case 7: p[0] = {1, X2, Y2, h, w}, p[1] = {-1, X, Y, w, h}; break;
    case 8: p[0] = {3, X2, Y, w, h}, p[1] = {-1, X, Y, 3 * w, h}; break;
    case 9: p[0] = {3, X, Y2, w, h}, p[1] = {-1, X, Y, w, 3 * h}; break;
    case 10: p[0] = {4, X2, Y, w, h}, p[1] = {-1, X, Y, 4 * w, h}; break;
    case 11: p[0] = {4, X, Y2, w, h}, p[1] = {-1, X, Y, w, 4 * h}; break;
    case 12: p[0] = {2, X2, Y, w, h}, p[1] = {-1, X, Y, 2 * w, h}; break;
    default: p[0] = {2, X, Y2, w, h}, p[1] = {-1, X, Y, w, 2 * h}; break;
  }
  // Corner order is top left, top right, bottom left, bottom right, counted in 16-bit elements.
  // With a pitch of 64, the rectangle {2, 3, 4, 5} gives 194, 198, 514 and 518. An unused third
  // part keeps weight 0, which the evaluation skips.
  for (int32_t r = 0; r < 3; ++r) {
    const int32_t at = p[r].y * pitch16 + p[r].x;
    out->weight[r] = p[r].weight;
    out->at[r][0] = at, out->at[r][1] = at + p[r].w;
    out->at[r][2] = at + p[r].h * pitch16, out->at[r][3] = at + p[r].h * pitch16 + p[r].w;
  }
  out->offset = pair[0];
  // Multiplied before dividing so that less is lost to truncation: 100 becomes 102.
  out->scale = (pair[1] * 48) / 47;
}

}  // namespace

// Turns the stored descriptors into feature words and corner offsets. Descriptors are ordered by
// kind, and i runs on across the kinds of a stage. The offsets depend on the pitch of sum16, so
// that image must be set before, and a new pitch needs a new call.
void sdCascadePrepare(SdCascade *c) {
  for (int32_t k = 0; k < c->stage_count; ++k) {
    SdStage &s = c->stages[k];
    int32_t i = 0;
    for (int32_t kind = 1; kind <= 13; ++kind)
      for (int32_t j = 0; j < s.kinds[kind - 1]; ++j, ++i) {
        const uint8_t *d = s.descriptors + 8 * i;
        const uint32_t x1 = d[0], y1 = d[1], w1 = d[2], h1 = d[3], x2 = d[4], y2 = d[5], w2 = d[6], h2 = d[7];
        uint32_t X = x1, Y = y1, X2 = 0, Y2 = 0, w = w2, h = h2;
        switch (kind) {
          // The second stored rectangle is the middle third, while the feature word wants the left
          // edge of the whole: x2 = 8 with w2 = 4 gives X = 4. Kind 4 does the same downwards.
          case 3: X = x2 - w2, Y = y2; break;
          case 4: X = x2, Y = y2 - h2; break;
          case 6: case 7: X2 = x2, Y2 = y2, w = w1, h = h1; break;
          case 8: case 10: case 12: X2 = x2, Y2 = y1; break;
          case 9: case 11: case 13: X2 = x1, Y2 = y2; break;
          default: break;
        }
        // The masks keep a field from spilling into its neighbour. X = 4, Y = 2, w = 4, h = 3 with
        // X2 and Y2 zero packs to 0x06400804.
        s.features[i] = (X & 31) | (X2 & 31) << 5 | (Y & 31) << 10 | (Y2 & 31) << 15 | (w & 31) << 20 | (h & 31) << 25;
        sdLayWeak(kind, s.features[i], c->sum16.pitch / 2, s.pairs + 2 * i, &s.weaks[i]);
      }
  }
}

namespace {

// Rectangle sum from the 16-bit integral at its four corner offsets, modulo 65,536.
inline int32_t R(const uint16_t *o, const int32_t (&at)[4]) {
  // Wrapped corners cancel out: 0 - 0 - 65,500 + 100 masks to 136, the true sum when the last
  // corner was 65,636. Sums of 8-bit pixels are exact for rectangles of up to 257 pixels.
  return static_cast<int32_t>((uint32_t{o[at[0]]} - o[at[1]] - o[at[2]] + o[at[3]]) & 0xFFFFu);
}

}  // namespace

// Returns -1 when every stage in use passes, 0 for a window without contrast, else the one-based
// number of the rejecting stage. margin_out gets the summed excess over the thresholds of the
// passed stages and is left alone on 0. With given_norm set, the caller's *inverse_norm is used
// instead of being computed.
int32_t sdCascadeEval(const SdCascade *c, int32_t x, int32_t y, int64_t *margin_out, int32_t given_norm,
                      int32_t *inverse_norm) {
  const int32_t pitch16 = c->sum16.pitch / 2, pitch32 = c->sqsum.pitch / 4;
  const uint16_t *o16 = reinterpret_cast<const uint16_t *>(c->sum16.pixels) + static_cast<ptrdiff_t>(y) * pitch16 + x;
  if (!given_norm) {
    const ptrdiff_t d16 = static_cast<ptrdiff_t>(y) * pitch16 + x, d32 = static_cast<ptrdiff_t>(y) * pitch32 + x;
    const uint32_t sum = (static_cast<uint32_t>(c->sum_corner[0][d16]) - c->sum_corner[1][d16] - c->sum_corner[2][d16] +
                          c->sum_corner[3][d16]) & 0xFFFFu;
    const uint32_t sq = c->sq_corner[0][d32] - c->sq_corner[1][d32] - c->sq_corner[2][d32] + c->sq_corner[3][d32];
    // The area squared times the variance. It needs 64 bits: with 216 bright pixels the first
    // product alone can pass three billion.
    const int64_t v = int64_t{c->area} * sq - int64_t{sum} * sum;
    const uint32_t n = v <= 0 ? 0 : mxSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    // Leaves before the division below, which would otherwise divide by zero.
    if (n < 1) return 0;
    *inverse_norm = static_cast<int32_t>((1u << 27) / n);
  }
  const int32_t inv = *inverse_norm;
  int64_t margin = 0;
  for (int32_t k = 0; k < c->stages_in_use && k < c->stage_count; ++k) {
    const SdStage &s = c->stages[k];
    int32_t t = 0;
    const int32_t *table = s.tables;
    for (const SdWeak *wk = s.weaks, *last = s.weaks + s.weak; wk < last; ++wk, table += 48) {
      int32_t f = wk->weight[0] * R(o16, wk->at[0]) + wk->weight[1] * R(o16, wk->at[1]);
      if (wk->weight[2]) f += wk->weight[2] * R(o16, wk->at[2]);
      // 32-bit two's-complement products that wrap, arithmetic shifts.
      const uint32_t prod = static_cast<uint32_t>(f) * static_cast<uint32_t>(inv) + static_cast<uint32_t>(wk->offset);
      const int32_t v = static_cast<int32_t>(prod) >> 14;
      // The result picks one of the weak's 48 table entries. Values outside are clamped, so -3
      // reads entry 0 and 51 reads entry 47.
      int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(wk->scale) * static_cast<uint32_t>(v)) >> 20;
      bin = std::clamp(bin, 0, 47);
      t = static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>(table[bin]));
    }
    // A total equal to the threshold is rejected too.
    if (t <= s.threshold) {
      *margin_out = margin;
      return k + 1;
    }
    margin += int64_t{t} - s.threshold;
  }
  *margin_out = margin;
  return -1;
}

// ---- Passes ---------------------------------------------------------------------------------------

const uint8_t *sdScaledPatch(SDEngine *e, int32_t k, const SdScaleGrid &g, int32_t *pitch) {
  // Scale 0 hands out the patch itself, uncopied. Other scales share e->scaled, so the returned
  // pixels last only until the next call.
  if (k == 0) {
    *pitch = e->patch->pitch;
    return e->patch->pixels;
  }
  mxResizeBilinear8(e->scaled->pixels, e->patch->pitch, g.step, e->scaled->pitch, e->patch->pixels, g.width, g.height,
                    kSdPatchW, kSdPatchH);
  *pitch = e->scaled->pitch;
  return e->scaled->pixels;
}

// Searches the patch from the largest window scale to the smallest and stops at the first group of
// hits. b may be null, and hook is optional. value and found are written only when a group exists,
// so the caller must preset them.
int32_t sdRunPass(SDEngine *e, SdCascade *a, int32_t stages_a, int32_t ma, SdCascade *b, int32_t stages_b,
                  int32_t mb, bool model_a, int32_t first_scale, int32_t mask, int32_t *value, MxRect *found,
                  SDAbort cb, void *data, const SdTrackHook *hook) {
  a->stages_in_use = stages_a;
  if (b) b->stages_in_use = stages_b;
  MMemMgrHandle pool = e->pool;
  // Hits live in the child storage, released at the end; the groups live in the engine's storage,
  // which SD_Process resets for each face.
  MxStorage *child = mxStorageCreateChild(e->storage, pool);
  MxSequence *out = child ? mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), e->storage, pool) : nullptr;
  MxSequence *hits_a = out ? mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), child, pool) : nullptr;
  MxSequence *hits_b = hits_a && b ? mxSequenceCreate(0, kMxSequenceHeaderMin, sizeof(MxRect), child, pool) : nullptr;
  int32_t rc = 0;
  bool first_hit = true;
  auto poll = [&]() { return cb && cb(0, data) == 1; };
  // Each creation above depends on the one before, so hits_a alone stands for child, out and
  // itself.
  if (!hits_a || (b && !hits_b)) goto done;
  for (int32_t k = first_scale + kSdScales - 1; k >= first_scale; --k) {
    if (!(mask & (1 << k))) continue;
    const SdScaleGrid g = sdScaleGrid(k);
    const int32_t Wk = g.width, Hk = g.height, nx = g.nx, ny = g.ny;
    int32_t pitch = 0;
    const uint8_t *img = sdScaledPatch(e, k, g, &pitch);
    if (k > 0 && poll()) {
      rc = SD_STOPPED;
      goto done;
    }
    // Both cascades read these same buffers through pointers set at binding, so refilling them is
    // enough to move to another scale.
    mxIntegral16(img, pitch, reinterpret_cast<uint16_t *>(e->sum16->pixels), e->sum16->pitch,
                 reinterpret_cast<uint32_t *>(e->sqsum->pixels), e->sqsum->pitch, Wk, Hk);
    const int32_t S = sdScale(k);
    auto hit_rect = [&](int32_t x, int32_t y) { return sdWindowRect(S, x, y); };
    auto add = [&](MxSequence *hits, int32_t min_group, int32_t x, int32_t y) -> bool {
      // Rectangles of the history join the list just before the first hit, so earlier finds count
      // towards the group, but only once a new hit exists.
      if (hook && first_hit) {
        for (int32_t i = 0; i < hook->history_count; ++i) {
          const SDRect &h = hook->history[i];
          // SDRect edges are inclusive, hence the + 1: left 10 and right 29 make a width of 20.
          // The history written at the end takes it off again.
          const MxRect r{h.left, h.top, h.right - h.left + 1, h.bottom - h.top + 1};
          mxSequenceAppend(hits, &r, pool);
        }
      }
      first_hit = false;
      if (hook) *hook->had_hits = 1;
      const MxRect r = hit_rect(x, y);
      if (!mxSequenceAppend(hits, &r, pool)) return false;
      // Hits are not cleared between scales, so neighbouring scales can complete a group together.
      if (hits->total >= min_group && mxRectsGroupFirst(hits, out, min_group, pool) < 0) return false;
      return out->total > 0;
    };
    const int32_t skip_max = model_a ? 5 : 4;
    bool done_search = false;
    int32_t polled = 0;
    for (int32_t y = 0; y < ny && !done_search; ++y) {
      bool skip_a = false, skip_b = false;
      for (int32_t x = 0; x < nx && !done_search;) {
        if (hook && ++polled % 51 == 0 && poll()) {
          rc = SD_STOPPED;
          goto done;
        }
        int64_t margin = 0;
        int32_t inv_norm = 0;
        if (!b) {
          const int32_t res = sdCascadeEval(a, x, y, &margin, 0, &inv_norm);
          if (res == -1 && add(hits_a, ma, x, y)) done_search = true;
          // An early rejection, including 0 for no contrast, skips the next position; a later one
          // or a hit moves on by one.
          x += (res >= 0 && res <= skip_max) ? 2 : 1;
          continue;
        }
        // With two cascades x moves by one and each keeps its own skip flag: if a fails early at x
        // = 7, only a sits out x = 8.
        if (!skip_a) {
          const int32_t res = sdCascadeEval(a, x, y, &margin, 0, &inv_norm);
          skip_a = res >= 0 && res <= 4;
          if (res == -1 && add(hits_a, ma, x, y)) done_search = true;
        } else {
          skip_a = false;
        }
        if (!done_search) {
          if (!skip_b) {
            const int32_t res = sdCascadeEval(b, x, y, &margin, 0, &inv_norm);
            skip_b = res >= 0 && res <= 4;
            if (res == -1 && add(hits_b, mb, x, y)) done_search = true;
          } else {
            skip_b = false;
          }
        }
        ++x;
      }
    }
    if (done_search) break;
    if (poll()) {
      rc = SD_STOPPED;
      goto done;
    }
  }
done:
  if (out && out->total > 0) {
    *value = 1;
    std::memcpy(found, mxSequenceAt(out, 0), sizeof *found);
  }
  if (hook && hits_a) {
    // The last (at most 16) hits become the history.
    MxSequence *h = hits_a->total ? hits_a : hits_b;
    // Taken from the end of the list: of 20 hits, entries 4 to 19 are kept.
    const int32_t n = h ? std::min(h->total, 16) : 0;
    for (int32_t i = 0; i < n; ++i) {
      MxRect r;
      std::memcpy(&r, mxSequenceAt(h, h->total - n + i), sizeof r);
      hook->new_history[i] = SDRect{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
    }
    *hook->new_history_count = n;
  }
  // Released only now because the history above is copied out of hits that live in it.
  if (child) mxStorageRelease(&child, pool);
  return rc;
}
