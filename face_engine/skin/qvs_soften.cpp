// Skin softening: every 4-connected component of the skin mask is cut into bands that fit a
// task's working memory; each band's region is decomposed into a Laplacian pyramid whose levels
// are filtered coarse to fine by the non-local block filter under a weight map of mask value and
// local brightness, then rebuilt and stored.
//
// The tasks run one after another on the caller's thread, and a band's border reads rows that an
// earlier task has already filtered, so they stay sequential. They therefore share one task area
// in turn; it is taken per component, sized for the largest task, and given back at once, so the
// softening does not hold tens of megabytes of the engine's pool after it returns.
#include "qvs_soften.h"

#include <algorithm>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_nlfilter.h"
#include "kit/vs31_pyramid.h"
#include "kit/vs31_seeds.h"

namespace {

constexpr int32_t kTasks = 4;
// Spare bytes counted on top of the estimate both when a band is cut and when the task area is
// sized; the two places must agree.
constexpr int32_t kTaskSlack = 65536;

// Counts significant bits: 2 gives 2, 4 gives 3, 8 gives 4, and zero or a negative value gives 0.
// VS31CleanByMask turns its power-of-two reduction factor into a level count this way.
int32_t Bits(int32_t v) {
  int32_t n = 0;
  while (v > 0) v >>= 1, ++n;
  return n;
}

// One flag byte per level, level 0 in the low byte; levels 3 and up share the top byte. From
// 0x14141900, level 0 reads 0x00, level 1 reads 0x19 and level 5 reads 0x14.
uint8_t FlagByte(uint32_t word, int32_t level) { return static_cast<uint8_t>(word >> (8 * std::min(level, 3))); }

// The index must be 0 to 3, since a larger shift would leave the 32-bit word.
uint32_t SetByte(uint32_t word, int32_t i, uint8_t v) {
  return (word & ~(0xFFu << (8 * i))) | (static_cast<uint32_t>(v) << (8 * i));
}

// Weight of a Gaussian luma value: dark pixels are filtered up to 64 times more gently.
uint8_t BrightWeight(int32_t v) {
  // The segments join without a jump: 63 gives 4 and 64 gives 5, 79 gives 8 and 80 gives 9, 95
  // gives 16 and 96 gives 17, and 143 reaches the final 64. Moving one threshold means adjusting
  // its neighbours' offsets.
  if (v < 64) return static_cast<uint8_t>(1 + v / 16);
  if (v < 80) return static_cast<uint8_t>(5 + (v - 64) / 4);
  if (v < 96) return static_cast<uint8_t>(9 + (v - 80) / 2);
  if (v < 144) return static_cast<uint8_t>(v - 79);
  return 64;
}

// The plane's sampling against luma: shift right of x and y.
void PlaneShift(uint32_t format, int32_t plane, int32_t *sx, int32_t *sy) {
  const uint32_t sampling = VS31FmtSampling(format);
  *sx = plane > 0 && (sampling == 1 || sampling == 2) ? 1 : 0;
  *sy = plane > 0 && sampling == 2 ? 1 : 0;
}

// Rounds towards minus infinity for a positive divisor. Border samples left of or above the image
// have negative positions, and plain division would turn -1 / 4 into 0 instead of -1.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Coordinates count from the first valid sample, so negative values down to minus the border width
// reach into the border. The step is one byte per sample.
uint8_t *ValidAt(const VS31BorderBlock &b, int32_t x, int32_t y) {
  return b.data + static_cast<ptrdiff_t>(b.border.top + y) * b.pitch + b.border.left + x;
}

// Multiplies the Laplacian block by the detail gain, weighted per sample by the component mask:
// samples over mask value m get 256 + (gain - 256) m / 255, so pixels outside the skin (eyes,
// brows, hair inside the band) keep their details.
void MaskedDetailGain(VS31BorderBlock *lap, int32_t gain, const VS31Mask *mask, int32_t region_left,
                      int32_t region_top, int32_t step_x, int32_t step_y, int32_t scale, int32_t *cols) {
  // 256 is unity in this 8-bit fixed-point gain, so nothing would change.
  if (gain == 256) return;
  // The mask column of each sample is the same for every row, so it is worked out once. The
  // caller's array must hold lap->width entries, border included; samples beyond the mask take its
  // nearest edge column.
  for (int32_t c = 0; c < lap->width; ++c) {
    const int32_t ix = region_left + (c - lap->border.left) * step_x;
    cols[c] = std::clamp(FloorDiv(ix, scale), 0, mask->width - 1);
  }
  // Runs over the border rows too, so the neighbours read by later steps carry the same gain as
  // the valid samples.
  for (int32_t r = 0; r < lap->height; ++r) {
    const int32_t iy = region_top + (r - lap->border.top) * step_y;
    const uint8_t *mrow = mask->data + static_cast<ptrdiff_t>(std::clamp(FloorDiv(iy, scale), 0, mask->height - 1)) *
                                           mask->pitch;
    auto *row = reinterpret_cast<int8_t *>(lap->data + static_cast<ptrdiff_t>(r) * lap->pitch);
    for (int32_t c = 0; c < lap->width; ++c) {
      const int32_t m = mrow[cols[c]];
      if (m == 0) continue;
      // With gain 286 a mask value of 255 gives g = 286, and a sample of 100 becomes (28600 + 128)
      // >> 8 = 112. A sample of 120 would reach 134, so the result is clamped to the signed byte
      // range.
      const int32_t g = 256 + ((gain - 256) * m) / 255;
      row[c] = static_cast<int8_t>(std::clamp((row[c] * g + 128) >> 8, -128, 127));
    }
  }
}

// Level 0 of every plane as the destination held it before the band was filtered; the samples
// the band's mask leaves at 0 get these values back before the region is stored, so no filtered
// or rebuilt value reaches a pixel outside the skin.
struct KeptLevel0 {
  uint8_t *data[3] = {nullptr, nullptr, nullptr};
  // Number of entries ReleaseKept has to visit, including one whose allocation has just failed.
  int32_t count = 0;
};

// Counts the valid samples only; the border is never stored back and needs no copy.
int64_t KeptBytes(const VS31ImgPyramid &ip, int32_t k) {
  const VS31BorderBlock &b = ip.pyramids[k].gaussian[0];
  return static_cast<int64_t>(VS31ValidWidth(b)) * VS31ValidHeight(b) * VS31ElemSize(b.format);
}

// Resetting the structure after the frees makes a second call do nothing.
void ReleaseKept(MMemMgrHandle pool, KeptLevel0 *kept) {
  for (int32_t k = 0; k < kept->count; ++k) VS31JMemFree(pool, kept->data[k]);
  *kept = KeptLevel0{};
}

// Copies whatever level 0 holds at the moment of the call, so it must run after the destination is
// loaded into the pyramid and before the source replaces it or analysis and filtering start. On
// failure the caller still has to call ReleaseKept.
int32_t KeepLevel0(MMemMgrHandle pool, const VS31ImgPyramid &ip, KeptLevel0 *kept) {
  for (int32_t k = 0; k < std::min(ip.count, 3); ++k) {
    const VS31BorderBlock &b = ip.pyramids[k].gaussian[0];
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(KeptBytes(ip, k), 1));
    kept->data[k] = static_cast<uint8_t *>(VS31JMemAlloc(pool, bytes));
    // Raised before the null test so that the release covers the blocks already taken when a later
    // plane fails.
    kept->count = k + 1;
    if (!kept->data[k]) return VS31_ERR_NO_MEMORY;
    // Rows are packed without padding; RestoreOffMask relies on this same stride when it reads
    // them back.
    const size_t row = static_cast<size_t>(VS31ValidWidth(b)) * VS31ElemSize(b.format);
    for (int32_t r = 0; r < VS31ValidHeight(b); ++r)
      std::memcpy(kept->data[k] + r * row, VS31BlockAt(b, b.border.left, b.border.top + r), row);
  }
  return VS31_OK;
}

// Puts the kept samples back wherever the mask under the sample is 0.
void RestoreOffMask(const VS31ImgPyramid &ip, const KeptLevel0 &kept, const VS31Mask *mask, uint32_t format,
                    int32_t region_left, int32_t region_top, int32_t scale) {
  for (int32_t k = 0; k < kept.count; ++k) {
    const VS31BorderBlock &b = ip.pyramids[k].gaussian[0];
    int32_t sx, sy;
    PlaneShift(format, k, &sx, &sy);
    const int32_t elem = VS31ElemSize(b.format), vw = VS31ValidWidth(b);
    for (int32_t r = 0; r < VS31ValidHeight(b); ++r) {
      // Shifting by the plane's sampling turns a sample row into image pixels before dividing by
      // the mask scale. With region_top 40, scale 4 and a half-height plane, row 5 lies at pixel
      // 50 and reads mask row 12.
      const int32_t my = std::clamp(FloorDiv(region_top + (r << sy), scale), 0, mask->height - 1);
      const uint8_t *mrow = mask->data + static_cast<ptrdiff_t>(my) * mask->pitch;
      const uint8_t *from = kept.data[k] + static_cast<ptrdiff_t>(r) * vw * elem;
      uint8_t *to = VS31BlockAt(b, b.border.left, b.border.top + r);
      for (int32_t c = 0; c < vw; ++c) {
        const int32_t mx = std::clamp(FloorDiv(region_left + (c << sx), scale), 0, mask->width - 1);
        if (mrow[mx] == 0) std::memcpy(to + c * elem, from + c * elem, static_cast<size_t>(elem));
      }
    }
  }
}

// Bytes the kept level 0 of a region of W x H image pixels takes at most, with the pyramid's
// sample size.
int64_t KeptBytesBound(int32_t W, int32_t H, uint32_t format) {
  const uint32_t sampling = VS31FmtSampling(format);
  const int64_t c = static_cast<int64_t>(W) * H;
  // The two chroma planes together: both full size, both half, or both a quarter of luma. For 100
  // x 100 pixels the last case adds 5000 samples to the 10000 of luma.
  const int64_t chroma = sampling == 0 ? 2 * c : (sampling == 1 ? c : c / 2);
  return std::max(1, VS31ElemSize(format & ~0xF000u)) * (c + chroma) + 3 * 64;
}

// The task's pool must be set before this runs. The outcome is also left in the task, where
// VS31SkinClean_Parallel picks it up.
int32_t RunTask(void *p) {
  auto *t = static_cast<VS31CleanTask *>(p);
  t->result = VS31Flt_OneBlock(t->pool, t->dst, t->src, &t->band, t->scale, 0, t->param);
  return t->result;
}

// The band's column range over its rows (right exclusive); false for a band without pixels.
bool BandColumns(const VS31Mask *mask, int32_t top, int32_t bottom, int32_t *left, int32_t *right) {
  // Columns are never negative, so r = -1 marks that no pixel was found; the outputs are then left
  // untouched.
  int32_t l = INT32_MAX, r = -1;
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    for (int32_t x = mask->rect.left; x < mask->rect.right; ++x)
      if (row[x]) l = std::min(l, x), r = std::max(r, x);
  }
  if (r < 0) return false;
  *left = l, *right = r + 1;
  return true;
}

}  // namespace

// Fills gains, strengths and flags from the softening level s, but not the level counts, which the
// caller sets itself.
void VS31SetDefaultCleanParam(VS31CleanParam *p, int32_t levels, int32_t s, uint32_t model) {
  // The level acts in two halves. Up to 50 the strength B rises (25 gives 128, 50 gives 256) while
  // A stays at 256; above 50 B stays and the weight gain A grows with the square (75 gives 576,
  // 100 gives 1024).
  const int32_t A = s < 50 ? 256 : 256 * s * s / 2500;
  const int32_t B = s <= 50 ? 256 * s / 50 : 256;
  // The two finest levels are filtered less: at s = 50 luma gets 128 and 179 there, and 256 from
  // level 2 on.
  const int32_t luma_strength[6] = {B * 50 / 100, B * 70 / 100, B, B, B, B};
  const int32_t chroma_strength[6] = {B * 70 / 100, B * 80 / 100, B, B, B, B};
  for (int32_t i = 0; i < 6; ++i) {
    p->lumaGain[i] = p->chromaGain[i] = A;
    p->lumaStrength[i] = luma_strength[i];
    p->chromaStrength[i] = chroma_strength[i];
  }
  for (int32_t i = 0; i < 5; ++i) {
    // The integer division makes this move in steps of 8: s = 50 gives 271 and s = 100 gives 286,
    // both slightly above unity to strengthen luma detail. Five entries suffice for six levels, as
    // the coarsest has no detail gain applied.
    p->lumaDetailGain[i] = (256 * (s / 8) + 25600) / 100;
    p->chromaDetailGain[i] = 256;
  }
  uint32_t luma, chroma;
  // A zero byte switches filtering off for its level, so case 1 leaves level 0 unfiltered.
  switch (model & 15) {
    case 1: luma = chroma = 0x14141400u; break;
    case 2: luma = chroma = 0x10101414u; break;
    case 3: luma = chroma = 0x10101014u; break;
    default: luma = 0x14141900u, chroma = 0x14140000u; break;
  }
  // In a short pyramid the coarsest level would otherwise get the flags of a fine one, so it takes
  // the top byte. With the default model and 2 levels, luma 0x14141900 becomes 0x14141400.
  if (levels <= 3 && levels >= 1) {
    luma = SetByte(luma, levels - 1, FlagByte(luma, 3));
    chroma = SetByte(chroma, levels - 1, FlagByte(chroma, 3));
    // Chroma may run with one level fewer than luma, which makes levels - 2 its coarsest level;
    // that byte is therefore set as well.
    if (levels >= 2) chroma = SetByte(chroma, levels - 2, FlagByte(chroma, 3));
  }
  p->lumaFlags = luma;
  p->chromaFlags = chroma;
}

// Estimates the working memory for a region of W x H image pixels. Band cutting and the size of
// the task area both depend on it, so a larger border or a new buffer in VS31Flt_OneBlock must be
// reflected here.
int64_t _FltMemBytes(int32_t W, int32_t H, int32_t L, int32_t N, int32_t xs, int32_t ys, uint32_t luma_flags,
                     uint32_t chroma_flags, uint32_t format) {
  // Both borders together: VS31Flt_OneBlock uses 8 << (levels - 1) on each side, so 3 levels mean
  // 32 + 32 = 64.
  const int32_t E = 8 << std::max(L, N);
  const uint32_t sampling = VS31FmtSampling(format);
  auto chroma = [&](int64_t c) { return sampling == 0 ? 2 * c : (sampling == 1 ? c : c / 2); };
  int64_t total = 0;
  for (int32_t i = 0; i < L; ++i) total += static_cast<int64_t>((H + E) >> i) * ((W + E) >> i);
  for (int32_t i = 0; i < N; ++i) total += chroma(static_cast<int64_t>((H + E) >> i) * ((W + E) >> i));
  // The weight map has one byte per mask cell, with a margin of 4 cells on each side.
  const int64_t map = static_cast<int64_t>(VS31JMemLength(W / std::max(xs, 1) + 8)) * (H / std::max(ys, 1) + 8);
  for (int32_t i = 0; i < L; ++i)
    if (FlagByte(luma_flags, i)) total += map;
  for (int32_t i = 0; i < N; ++i)
    if (FlagByte(chroma_flags, i)) total += chroma(map);
  return total + 16384;
}

// Finds the next band from st->next on, growing it row by row while the estimate for its bounding
// box fits the task budget. Returns 0 when no row with pixels is left. Empty rows inside a band
// count towards its height; those before or after it are skipped.
int32_t _GetNextValidLine(const VS31Mask *mask, VS31BandState *st, int32_t L, int32_t N, int32_t xs, int32_t ys,
                          uint32_t lf, uint32_t cf, uint32_t format) {
  st->top = -1;
  int32_t last = -1;
  for (int32_t y = st->next; y < mask->rect.bottom; ++y) {
    const uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    int32_t l = -1, r = -1;
    for (int32_t x = mask->rect.left; x < mask->rect.right; ++x)
      if (row[x]) {
        if (l < 0) l = x;
        r = x;
      }
    if (l < 0) continue;
    if (st->top < 0) {
      // The right column stays inclusive until the scan ends. This first row is accepted even when
      // it exceeds the budget alone, so every successful call moves forward.
      st->left = l, st->top = y, st->right = r, last = y;
      if (_FltMemBytes((r + 1 - l) * xs, ys, L, N, xs, ys, lf, cf, format) + kTaskSlack > kVs31TaskBytes) break;
      continue;
    }
    const int32_t nl = std::min(st->left, l), nr = std::max(st->right, r);
    // Tested before the row is taken in, because one wide row widens the box for all rows above
    // it. A row that does not fit leaves last unchanged and starts the next band.
    if (_FltMemBytes((nr + 1 - nl) * xs, (y - st->top + 1) * ys, L, N, xs, ys, lf, cf, format) + kTaskSlack >
        kVs31TaskBytes)
      break;
    st->left = nl, st->right = nr, last = y;
  }
  if (st->top < 0) return 0;
  st->right += 1;
  st->next = last + 1;
  return 1;
}

// Loads a region, analyses it, filters each plane from coarse to fine and stores the result. With
// param->preFrame the pyramid belongs to the caller and the whole region is written; without it
// the pyramid is local and samples off the mask get their old values back.
int32_t VS31Flt_OneBlock(MMemMgrHandle pool, const VS31Img *dst, const VS31Img *src, const VS31Mask *band,
                         int32_t s, int32_t index, const VS31CleanParam *param) {
  const int32_t L = param->lumaLevels, N = param->chromaLevels;
  if (std::max(L, N) < 1) return VS31_OK;
  if (dst->width != src->width || dst->height != src->height) return VS31_ERR_PARAM;
  const uint32_t format = src->format;
  const int32_t planes = N <= 0 ? 1 : static_cast<int32_t>(VS31FmtChannels(format));
  const int32_t align = (format == VS31_FMT_Y8U4V4 || planes > 1) ? 8 : 4;
  // The left edge rounds up and the right edge down, so the region stays within the band's
  // columns: columns 3 to 10 at scale 4 with alignment 8 give 16 to 40 rather than 12 to 40. A
  // band too narrow for this is left as it is.
  const int32_t left = (band->rect.left * s + align - 1) / align * align;
  const int32_t top = band->rect.top * s;
  const int32_t right = std::min(band->rect.right * s / align * align, src->width);
  const int32_t bottom = std::min(band->rect.bottom * s, src->height);
  if (left >= right || top >= bottom) return VS31_OK;

  VS31ImgPyramid own{};
  VS31ImgPyramid *ip = param->preFrame ? &param->preFrame->work[index] : &own;
  // The border halves with each level, so the finest needs 8 << (levels - 1) to leave 8 at the
  // coarsest: 32, 16, 8 for three levels.
  const int32_t g = 8 << (std::max(L, N) - 1);
  const VS31Border a{g, g, g, g}, b{8, 8, 8, 8};
  const VS31Size valid{right - left, bottom - top};
  const uint32_t pfmt = format & ~0xF000u;
  int32_t rc = VS31IPB_Init_Ex(pool, ip, pfmt, src->width, src->height, &valid, &a, &b, L, N, 1);
  auto finish = [&](int32_t result) {
    if (!param->preFrame) VS31IPB_Release(pool, &own);
    return result;
  };
  if (rc != VS31_OK) return finish(rc);
  VS31IPB_SetPos(ip, left, top);
  // Softening keeps what the destination holds outside the mask (the denoiser's tiles are whole).
  KeptLevel0 kept;
  auto done = [&](int32_t result) {
    ReleaseKept(pool, &kept);
    return finish(result);
  };
  const bool in_place = dst->data == src->data && dst->planes[0] == src->planes[0];
  // Level 0 first serves to read the destination for KeepLevel0. In place, that load is also the
  // input; otherwise the source is loaded over it before the analysis.
  if (!param->preFrame) {
    VS31IPB_UpdateBlock(ip, dst, 1);
    rc = KeepLevel0(pool, *ip, &kept);
    if (rc != VS31_OK) return done(rc);
  }
  if (param->preFrame || !in_place) VS31IPB_UpdateBlock(ip, src, 1);
  rc = VS31IPB_Analysis(pool, ip);
  if (rc != VS31_OK) return done(rc);

  const int32_t bw = band->rect.right - band->rect.left, bh = band->rect.bottom - band->rect.top;
  VS31WeightMap map{};
  map.width = bw + 8;
  map.height = bh + 8;
  map.pitch = VS31JMemLength(map.width);
  map.margin = {4, 4, 4, 4};
  const size_t map_bytes = static_cast<size_t>(map.pitch) * map.height;
  map.data = static_cast<uint8_t *>(VS31JMemAlloc(pool, map_bytes));
  int32_t max_width = 0;
  for (int32_t k = 0; k < ip->count; ++k) max_width = std::max(max_width, ip->pyramids[k].gaussian[0].width);
  // One column table serves every plane and level, so it is sized for the widest level 0 block,
  // border included.
  auto *cols = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(max_width)));
  if (!map.data || !cols) {
    VS31JMemFree(pool, map.data);
    VS31JMemFree(pool, cols);
    return done(VS31_ERR_NO_MEMORY);
  }
  // Cells with mask value 0 are skipped when weights are written, so they must start at 0. The map
  // is reused without clearing, which works because the same cells are skipped in every pass.
  std::memset(map.data, 0, map_bytes);

  const VS31Pyramid &luma = ip->pyramids[0];
  // The brightness for all weights, chroma included, comes from this block. Once luma's top level
  // has been filtered in place, the finer levels and the chroma planes read the filtered values,
  // so luma has to stay first in the loop.
  const VS31BorderBlock &coarsest = luma.gaussian[luma.levels - 1];
  const int32_t luma_w0 = VS31ValidWidth(luma.gaussian[0]), luma_h0 = VS31ValidHeight(luma.gaussian[0]);
  for (int32_t p = 0; p < std::min(planes, ip->count) && rc == VS31_OK; ++p) {
    VS31Pyramid &pyr = ip->pyramids[p];
    const bool is_luma = p == 0;
    const int32_t *gain = is_luma ? param->lumaGain : param->chromaGain;
    const int32_t *strength = is_luma ? param->lumaStrength : param->chromaStrength;
    const int32_t *detail = is_luma ? param->lumaDetailGain : param->chromaDetailGain;
    const uint32_t flags = is_luma ? param->lumaFlags : param->chromaFlags;
    const int32_t top_level = pyr.levels - 1;
    int32_t psx, psy;
    PlaneShift(format, p, &psx, &psy);
    const int32_t pw0 = VS31ValidWidth(pyr.gaussian[0]), ph0 = VS31ValidHeight(pyr.gaussian[0]);
    // The order is fixed: rebuilding a level reads the finished result of the next coarser one,
    // which also carries the coarse filtering down to level 0.
    for (int32_t lv = top_level; lv >= 0 && rc == VS31_OK; --lv) {
      // Selects what is filtered: the rebuilt Gaussian for luma and for the coarsest chroma level,
      // the Laplacian before rebuilding for the finer chroma levels.
      const bool F = is_luma || lv == top_level;
      VS31FltDesc desc{};
      // Runs against the strength: 179 gives 77, and 256 or more gives 0.
      desc.d = strength[lv] > 255 ? 0 : 256 - strength[lv];
      desc.plane = p;
      desc.level = lv;
      desc.flags = FlagByte(flags, lv);
      if (param->preFrame) {
        desc.frame = param->preFrame->frame;
        const VS31Pyramid &rp = param->preFrame->reference[index].pyramids[p];
        desc.reference = F ? &rp.gaussian[lv] : &rp.laplacian[lv];
      }
      // Size of a mask cell in samples of this level, also given as a shift. At scale 4,
      // full-width level 1 has 2 samples per cell; at level 3 the scale drops to 0 and the shift
      // is -1, as one sample then spans two cells.
      map.xscale = (pw0 * s / std::max(luma_w0, 1)) >> lv;
      map.yscale = (ph0 * s / std::max(luma_h0, 1)) >> lv;
      map.xshift = VS31FloorLog2(s) - psx - lv;
      map.yshift = VS31FloorLog2(s) - psy - lv;
      if (desc.flags) {
        // Weights over the band grown by up to 4 mask pixels, inside the mask.
        const int32_t y0 = std::max(band->rect.top - 4, 0), y1 = std::min(band->rect.bottom + 4, band->height);
        const int32_t x0 = std::max(band->rect.left - 4, 0), x1 = std::min(band->rect.right + 4, band->width);
        const int32_t cshift = L - 1;
        for (int32_t my = y0; my < y1; ++my) {
          const uint8_t *mrow = band->data + static_cast<ptrdiff_t>(my) * band->pitch;
          uint8_t *wrow = map.data + static_cast<ptrdiff_t>(my - band->rect.top + 4) * map.pitch;
          // Maps the mask cell to the coarsest luma level. At scale 4 with 3 levels and the region
          // starting at 24, cell 10 gives (40 - 24) >> 2 = 4. Cells in the grown margin may fall
          // outside the valid part, so the clamp admits the border but nothing beyond it.
          const int32_t cy = std::clamp((my * s - top) >> cshift, -coarsest.border.top,
                                        coarsest.height - coarsest.border.top - 1);
          for (int32_t mx = x0; mx < x1; ++mx) {
            const int32_t m = mrow[mx];
            if (m == 0) continue;
            const int32_t cx = std::clamp((mx * s - left) >> cshift, -coarsest.border.left,
                                          coarsest.width - coarsest.border.left - 1);
            const int32_t c = *ValidAt(coarsest, cx, cy);
            // Full mask, gain 256 and brightness weight 64 give 63; gain 1024 gives exactly 255.
            // For the darkest pixels, weight 1 with gain 256 rounds down to 0.
            const int64_t w = (static_cast<int64_t>(m) * gain[lv] * BrightWeight(c)) >> 16;
            wrow[mx - band->rect.left + 4] = static_cast<uint8_t>(std::min<int64_t>(255, w));
          }
        }
      }
      // The detail gain goes in before the Laplacian is filtered or used for rebuilding; the
      // coarsest level is skipped because nothing is rebuilt there.
      if (lv < top_level)
        MaskedDetailGain(&pyr.laplacian[lv], detail[lv], band, left, top, 1 << (lv + psx), 1 << (lv + psy), s, cols);
      if (!F && desc.flags) rc = VS31Flt_Block(pool, &pyr.laplacian[lv], &map, &desc, &pyr.laplacian[lv]);
      if (rc == VS31_OK && lv < top_level)
        rc = VS31CB_Synthesis(pool, &pyr.gaussian[lv], &pyr.laplacian[lv], &pyr.gaussian[lv + 1]);
      if (rc == VS31_OK && F && desc.flags) {
        // The next coarser level is already filtered at this point; the coarsest level has none to
        // offer.
        desc.coarser = lv < top_level ? &pyr.gaussian[lv + 1] : nullptr;
        rc = VS31Flt_Block(pool, &pyr.gaussian[lv], &map, &desc, &pyr.gaussian[lv]);
      }
    }
  }
  VS31JMemFree(pool, cols);
  VS31JMemFree(pool, map.data);
  // Must come before the store, since it edits level 0 in the pyramid. With preFrame nothing was
  // kept and the step is skipped.
  if (rc == VS31_OK && kept.count > 0) RestoreOffMask(*ip, kept, band, format, left, top, s);
  // The destination is written only if every plane succeeded, so a failed band leaves its pixels
  // as they were.
  if (rc == VS31_OK) VS31IPB_UpdateBlock(ip, dst, 0);
  return done(rc);
}

// Filters band after band straight from the given pool. The first error ends the walk, with the
// earlier bands already stored.
int32_t VS31SkinClean_LineByLine(MMemMgrHandle pool, const VS31Img *src, const VS31Mask *mask, int32_t scale,
                                 const VS31CleanParam *param, const VS31Img *dst) {
  VS31BandState st{0, -1, 0, mask->rect.top};
  while (_GetNextValidLine(mask, &st, param->lumaLevels, param->chromaLevels, scale, scale, param->lumaFlags,
                           param->chromaFlags, src->format)) {
    // Only the rectangle is narrowed; the mask keeps its full size so that the weights can reach 4
    // cells beyond the band.
    VS31Mask band = *mask;
    band.rect = {st.left, st.top, st.right, st.next};
    const int32_t rc = VS31Flt_OneBlock(pool, dst, src, &band, scale, 0, param);
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

// Splits the component by memory bands if there are at least four of them, otherwise into up to
// four parts of similar pixel count. All parts are listed before the first one runs, so that the
// shared area can be sized for the largest.
int32_t VS31SkinClean_Parallel(QVS_Handle h, const VS31Img *src, const VS31Mask *mask, int32_t scale,
                               const VS31CleanParam *param, const VS31Img *dst) {
  const int32_t L = param->lumaLevels, N = param->chromaLevels;
  auto next_band = [&](VS31BandState *st) {
    return _GetNextValidLine(mask, st, L, N, scale, scale, param->lumaFlags, param->chromaFlags, src->format);
  };
  int32_t n = 0;
  for (VS31BandState st{0, -1, 0, mask->rect.top}; next_band(&st);) ++n;
  const int64_t area = static_cast<int64_t>(mask->rect.right - mask->rect.left) *
                       (mask->rect.bottom - mask->rect.top) * scale * scale;
  int32_t count;
  bool by_band = std::max(n, 1) >= kTasks;
  if (by_band) {
    count = n;
  } else {
    // One part per started 65536 image pixels: 65536 gives 1, 150000 gives 3, and 200000 or more
    // gives 4.
    const int64_t k = area <= 65536 ? 1 : (area + 65535) / 65536;
    count = static_cast<int32_t>(std::min<int64_t>(kTasks, k));
  }
  auto *tasks = static_cast<VS31CleanTask *>(VS31JMemAlloc(h->pool, sizeof(VS31CleanTask) * static_cast<size_t>(count)));
  if (!tasks) return VS31_ERR_NO_MEMORY;
  int32_t made = 0;
  auto add = [&](const VS31Rect &r) {
    VS31CleanTask &t = tasks[made++];
    // The pool stays null here because the task area can only be sized once all tasks are known;
    // the run loop fills it in.
    t = VS31CleanTask{nullptr, src, dst, *mask, scale, param, 0};
    t.band.rect = r;
  };
  if (by_band) {
    for (VS31BandState st{0, -1, 0, mask->rect.top}; made < count && next_band(&st);)
      add({st.left, st.top, st.right, st.next});
  } else {
    int64_t pixels = 0;
    for (int32_t y = mask->rect.top; y < mask->rect.bottom; ++y)
      for (int32_t x = mask->rect.left; x < mask->rect.right; ++x) pixels += mask->data[y * mask->pitch + x] != 0;
    // Rounded up so that count parts always cover the component: 10 pixels in 4 parts give a quota
    // of 3. Parts end on whole rows and may exceed the quota, so fewer than count may result.
    const int64_t quota = (pixels + count - 1) / count;
    int32_t y = mask->rect.top;
    while (y < mask->rect.bottom && made < count) {
      const int32_t first = y;
      int64_t held = 0;
      for (; y < mask->rect.bottom && held < quota; ++y)
        for (int32_t x = mask->rect.left; x < mask->rect.right; ++x) held += mask->data[y * mask->pitch + x] != 0;
      int32_t l, r;
      if (BandColumns(mask, first, y, &l, &r)) add({l, first, r, y});
    }
  }
  // One task area for the tasks in turn, sized for the largest.
  int64_t need = 0;
  for (int32_t i = 0; i < made; ++i) {
    const VS31Rect &r = tasks[i].band.rect;
    const int32_t w = (r.right - r.left) * scale, hgt = (r.bottom - r.top) * scale;
    // A maximum, not a sum, since the tasks use the area in turn. The kept level 0 is added here
    // because _FltMemBytes does not include it.
    need = std::max(need, _FltMemBytes(w, hgt, L, N, scale, scale, param->lumaFlags, param->chromaFlags, src->format) +
                              kTaskSlack + KeptBytesBound(w, hgt, src->format));
  }
  void *area_block = need > 0 ? VS31JMemAlloc(h->pool, static_cast<size_t>(need)) : nullptr;
  MMemMgrHandle task_pool = area_block ? VS31JMemMgrCreate(area_block, static_cast<size_t>(need)) : nullptr;
  int32_t result = VS31_OK;
  if (made > 0 && !task_pool) result = VS31_ERR_NO_MEMORY;
  for (int32_t i = 0; i < made && result == VS31_OK; ++i) {
    tasks[i].pool = task_pool;
    RunTask(&tasks[i]);
    result = tasks[i].result;
  }
  // The manager lives on area_block, so it has to go before that block is returned to the engine's
  // pool.
  if (task_pool) VS31JMemMgrDestroy(task_pool);
  VS31JMemFree(h->pool, area_block);
  VS31JMemFree(h->pool, tasks);
  return result;
}

// Walks the mask's connected components, choosing pyramid depth and parameters for each by its
// size. An error stops the walk, and components already finished remain in the destination.
int32_t VS31CleanByMask(QVS_Handle h, const VS31Img *src, const VS31Img *dst) {
  if (!h || !src || !dst) return VS31_ERR_PARAM;
  if (src->width != dst->width || src->height != dst->height) return VS31_ERR_MISMATCH;
  if (src->format != dst->format) return VS31_ERR_FORMAT;
  if (!h->skinMask.data || h->maskScale < 1) return VS31_ERR_PARAM;
  const int32_t s = h->maskScale;
  // A detected mask is softened only inside the faces' outlines (not the neck, ears, hair or
  // background it reaches); a mask the caller set is the user's own and taken as it is.
  VS31Mask held{};
  if (!h->skinMaskSet && h->facePoints && h->faceCount > 0) {
    int32_t rc = VS31MaskCreate(h->pool, &held, h->skinMask.width, h->skinMask.height);
    if (rc == VS31_OK) {
      VS31JImgMemCpy(held.data, held.pitch, h->skinMask.data, h->skinMask.pitch, held.width, held.height);
      held.rect = h->skinMask.rect;
      rc = QvsHoldToOutlines(h->pool, h->facePoints, h->faceCount, &held, s);
    }
    if (rc != VS31_OK) {
      VS31MaskRelease(h->pool, &held);
      return rc;
    }
  }
  // Without a held copy this is the handle's own mask, so the flag changes made during the walk
  // act on it directly.
  VS31Mask &skin = held.data ? held : h->skinMask;
  VS31Mask work{};
  // One column and one row larger than the mask, as room for the extension at the right and bottom
  // edges.
  int32_t rc = VS31MaskCreate(h->pool, &work, skin.width + 1, skin.height + 1);
  if (rc != VS31_OK) {
    VS31MaskRelease(h->pool, &held);
    return rc;
  }
  auto *param = static_cast<VS31CleanParam *>(VS31JMemAlloc(h->pool, sizeof(VS31CleanParam)));
  if (!param) {
    VS31MaskRelease(h->pool, &work);
    VS31MaskRelease(h->pool, &held);
    return VS31_ERR_NO_MEMORY;
  }
  std::memset(param, 0, sizeof(VS31CleanParam));
  VS31ClearMaskFlag(&skin);
  int32_t row = 0;
  rc = VS31_OK;
  while (true) {
    // The previous component may have extended these, so they are reset before each search.
    work.width = skin.width;
    work.height = skin.height;
    if (VS31CatchEachConnectedMask(h->pool, &skin, &work, &row, nullptr) == 0) {
      VS31ClearMaskFlag(&skin);
      break;
    }
    VS31Rect &r = work.rect;
    // Repeats the last column so that the region can reach the image edge. A mask 25 cells wide at
    // scale 4 covers only 100 pixels of a 102-pixel image; 26 cells reach 104, which
    // VS31Flt_OneBlock caps at 102.
    if (r.right == skin.width) {
      work.width += 1, r.right += 1;
      for (int32_t y = 0; y < work.height; ++y) work.data[y * work.pitch + skin.width] = work.data[y * work.pitch + skin.width - 1];
    }
    if (r.bottom == skin.height) {
      work.height += 1, r.bottom += 1;
      // Runs after the column step and copies the widened row, so the new corner cell is filled
      // too.
      std::memcpy(work.data + static_cast<ptrdiff_t>(skin.height) * work.pitch,
                  work.data + static_cast<ptrdiff_t>(skin.height - 1) * work.pitch, static_cast<size_t>(work.width));
    }
    if (h->softenLevel == 0 || VS31RectEmpty(r)) continue;
    const int64_t s2 = static_cast<int64_t>(s) * s;
    // The cap removes the extra row and column from the size that decides the depth.
    const int64_t area = std::min(static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top) * s2,
                                  static_cast<int64_t>(skin.width) * skin.height * s2);
    int64_t f = 2;
    // Looks for the smallest power of two, from 2 up, that brings the component down to 65536
    // pixels or fewer at the coarsest level. An area of 2000000 gives 125000 at 4 and 31250 at 8,
    // hence 4 levels. The limit of 6 matches the parameter arrays.
    if (area >= 0x40004) {
      f = 4;
      while (area / (f * f) > 65536) f *= 2;
    }
    const int32_t L = std::min(6, Bits(static_cast<int32_t>(f)));
    // Cleared for each component, because the depth differs between them and the flags are
    // adjusted to it. It also leaves preFrame null, which selects the softening path.
    std::memset(param, 0, sizeof(VS31CleanParam));
    VS31SetDefaultCleanParam(param, L, h->softenLevel, h->softenModel);
    param->lumaLevels = L;
    if (h->softenModel & 0xF00) {
      param->chromaLevels = L;
    } else {
      param->chromaLevels = 0;
      param->chromaFlags = 0;
    }
    if (src->format >= 0x20000000u && param->chromaLevels > 0) param->chromaLevels -= 1;
    param->threadContext = h->threadContext;
    rc = VS31SkinClean_Parallel(h, src, &work, s, param, dst);
    if (rc != VS31_OK) break;
  }
  VS31JMemFree(h->pool, param);
  VS31MaskRelease(h->pool, &work);
  VS31MaskRelease(h->pool, &held);
  return rc;
}

extern "C" QVS_API int32_t QVS_SkinSoften(QVS_Handle h, const QVS_Image *src, QVS_Image *dst) {
  if (!h || !src || !dst) return QVS_ERR_PARAM;
  VS31Img s = QvsInterior(*src), d = QvsInterior(*dst);
  if (s.width != d.width || s.height != d.height) return QVS_ERR_MISMATCH;
  if (s.format != d.format) return QVS_ERR_FORMAT;
  // Even sizes give planes with halved chroma whole samples: 101 becomes 100.
  s.width &= ~1, s.height &= ~1, d.width &= ~1, d.height &= ~1;
  // Has to run first, since VS31CleanByMask takes the mask and its scale from the handle.
  int32_t rc = QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr);
  if (rc != 0) return rc == QVS_ERR_NO_SKIN ? 0 : rc;
  if (h->softenLevel == 0) return QVS_OK;
  // A separate destination starts as the source: only the regions are written.
  if (VS31ImgCpy(&s, &d) != VS31_OK) return QVS_ERR_FORMAT;
  // Relies on the copy above: the values put back outside the mask are read from the destination.
  rc = VS31CleanByMask(h, &s, &d);
  return rc == QVS_ERR_NO_SKIN ? 0 : rc;
}
