// Temporal denoising: a frame of a sequence is cut into four tiles; every tile's pyramid levels
// are filtered by the temporal block filter against the same levels of the previous frame, which
// the denoiser keeps in its two alternating banks.
#include <algorithm>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_blockloop.h"
#include "kw_denoise.h"
#include "qvs_internal.h"

namespace {

// Both the number of memory pools and the number of tiles in a group, so no two tiles of one group
// share a pool.
constexpr int32_t kTasks = 4;
constexpr int32_t kErrAlignment = -104;

// Bit length of v: 0 gives 0, 1 gives 1, 4 gives 3.
int32_t Bits(uint32_t v) {
  int32_t n = 0;
  while (v > 0) v >>= 1, ++n;
  return n;
}

// v must fit in a byte and i lie in 0 to 3; a larger v would spill into the bytes above.
uint32_t SetByte(uint32_t word, int32_t i, uint32_t v) { return (word & ~(0xFFu << (8 * i))) | (v << (8 * i)); }

// Gains, strengths and detail gains of one plane kind from the handle's words.
void FillPlane(int32_t gain_base, int32_t level, int32_t detail_base, const int32_t *gain_offset,
               const int32_t *level_offset, const int32_t *detail_offset, int32_t *gain, int32_t *strength,
               int32_t *detail) {
  for (int32_t i = 0; i < 4; ++i) {
    // Clamped before squaring, since a negative sum would otherwise come out as a positive gain.
    const int32_t g = std::max(0, gain_base + gain_offset[i]);
    // A base of 50 gives 256. The product is formed before the division to keep precision, so g
    // may not exceed 2896 or it overflows 32 bits.
    gain[i] = g * g * 256 / 2500;
    // Percent to units of 1/256: 50 becomes 128.
    strength[i] = (level + level_offset[i]) * 256 / 100;
    // The added 256 makes 0 percent the neutral gain and 100 percent 512.
    detail[i] = (detail_base + detail_offset[i]) * 256 / 100 + 256;
  }
}

// Bytes 0 to 2 of a flag word belong to levels 0 to 2. Byte 3 is the value that KwFillCleanParam
// copies over the bytes of unused and last levels in short pyramids.
struct TypeFlags {
  int32_t type;
  uint32_t luma, chroma;
  uint8_t luma_plain[3], chroma_plain[4];  // levels whose detail gain the type sets to 256
};
const TypeFlags kTypes[4] = {
    {16, 0x20202023u, 0x20232323u, {0, 0, 0}, {0, 0, 0, 0}},
    {17, 0x20232323u, 0x20232323u, {1, 0, 0}, {1, 0, 0, 0}},
    {18, 0x20232327u, 0x23232327u, {1, 0, 0}, {1, 0, 0, 0}},
    {19, 0x20272726u, 0x23272726u, {1, 1, 1}, {1, 1, 0, 1}},
};

}  // namespace

// The record of one frame (Algorithms, step 2).
void KwFillCleanParam(const KW_Denoiser *h, int32_t s, uint32_t format, VS31CleanParam *p) {
  // A type that is not in kTypes keeps zero flags from here and its computed detail gains.
  std::memset(p, 0, sizeof *p);
  p->threadContext = h->threadContext;
  // A pointer to the handle's own record, not a copy: KW_Denoise exchanges the banks after this
  // call, and the filter must see the exchange.
  p->preFrame = const_cast<VS31PreFrame *>(&h->preFrame);
  FillPlane(h->lumaGainBase, h->lumaLevel, h->lumaDetailBase, h->lumaGainOffset, h->lumaLevelOffset,
            h->lumaDetailOffset, p->lumaGain, p->lumaStrength, p->lumaDetailGain);
  FillPlane(h->chromaGainBase, h->chromaLevel, h->chromaDetailBase, h->chromaGainOffset, h->chromaLevelOffset,
            h->chromaDetailOffset, p->chromaGain, p->chromaStrength, p->chromaDetailGain);
  // One level for each bit of the scale, at most six: s = 4 gives 3, s = 64 gives 6 instead of 7.
  const int32_t L = std::min(6, Bits(static_cast<uint32_t>(s)));
  int32_t N = format >= 0x20000000u ? L - 1 : 0;
  if (h->chromaFlag == 0) N = 0;
  for (const TypeFlags &t : kTypes) {
    if (t.type != h->type) continue;
    p->lumaFlags = t.luma;
    p->chromaFlags = t.chroma;
    for (int32_t i = 0; i < 3; ++i)
      if (t.luma_plain[i]) p->lumaDetailGain[i] = 256;
    for (int32_t i = 0; i < 4; ++i)
      if (t.chroma_plain[i]) p->chromaDetailGain[i] = 256;
  }
  // With L = 2, bytes 1 and 2 take the top byte, so type 19's 0x20272726 becomes 0x20202026. From
  // four levels on, the word stays as the table has it.
  if (L <= 3)
    for (int32_t i = std::max(L - 1, 0); i <= 2; ++i) p->lumaFlags = SetByte(p->lumaFlags, i, p->lumaFlags >> 24);
  if (N <= 3)
    for (int32_t i = std::max(N - 1, 0); i <= 2; ++i) p->chromaFlags = SetByte(p->chromaFlags, i, p->chromaFlags >> 24);
  // Comes after the flag bytes were set, so they still follow the earlier N. With N at 0,
  // KW_Denoise copies the source into the destination before filtering.
  if (h->chromaLevel == 0 || h->chromaGainBase == 0) N = 0;
  p->lumaLevels = L;
  p->chromaLevels = N;
}

namespace {

struct DenoiseTask {
  MMemMgrHandle pool;
  const VS31Img *src;
  const VS31Img *dst;
  // A copy of the caller's mask descriptor whose rectangle is narrowed to this tile, so setting it
  // does not disturb the caller's mask.
  VS31Mask tile;
  int32_t scale;
  const VS31CleanParam *param;
  int32_t index;
  int32_t result;
};

// The result goes into the task, so that a whole group can run before the results are examined.
void FilterBlock(DenoiseTask *t) {
  t->result = VS31Flt_OneBlock(t->pool, t->dst, t->src, &t->tile, t->scale, t->index, t->param);
}

}  // namespace

int32_t VS31Pyd_Flt_Parallel(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask,
                             int32_t s, const VS31CleanParam *param, KW_ProgressCallback progress, void *user_data) {
  int32_t tw, th;
  VS31GetBlockStep(src->width, src->height, kTasks, s, &tw, &th);
  // Rounded up, so a partial tile at the right or bottom edge counts as a full one.
  const int32_t columns = (src->width + tw - 1) / tw, rows = (src->height + th - 1) / th, tiles = columns * rows;
  // Progress for one group of four, in percent: 8 tiles make two groups of 50.
  const int32_t step = tiles == 1 ? 50 : std::max(1, 400 / tiles);
  auto *tasks = static_cast<DenoiseTask *>(VS31JMemAlloc(pool, sizeof(DenoiseTask) * static_cast<size_t>(tiles)));
  const size_t slice = static_cast<size_t>(tw) * th;
  auto *block = static_cast<uint8_t *>(VS31JMemAlloc(pool, slice * kTasks));
  MMemMgrHandle pools[kTasks] = {};
  bool ok = tasks && block;
  // Stops creating pools at the first failure. The remaining entries stay null and the clean-up
  // below skips them.
  for (int32_t k = 0; ok && k < kTasks; ++k) ok = (pools[k] = VS31JMemMgrCreate(block + k * slice, slice)) != nullptr;
  int32_t result = ok ? VS31_OK : VS31_ERR_NO_MEMORY;
  if (ok) {
    int32_t i = 0;
    const VS31Rect whole{0, 0, src->width, src->height};
    const int32_t steps[2] = {tw, th};
    int32_t pos[2] = {0, 0};
    do {
      DenoiseTask &t = tasks[i];
      t = DenoiseTask{pools[i % kTasks], src, dst, *mask, s, param, i, 0};
      // Tile positions are in frame pixels, the mask rectangle in mask pixels: with s = 4 and tw =
      // 64 the second tile covers mask columns 16 to 31.
      t.tile.rect = {pos[0] / s, pos[1] / s, pos[0] / s + tw / s, pos[1] / s + th / s};
      ++i;
    } while (i < tiles && VS31LoopNext(pos, steps, &whole));
    int32_t percent = 0;
    for (int32_t g = 0; g < tiles && result == VS31_OK; g += kTasks) {
      const int32_t end = std::min(tiles, g + kTasks);
      for (int32_t k = g; k < end; ++k) FilterBlock(&tasks[k]);
      // The first failing tile in index order decides the result, although the others of its group
      // have run as well.
      for (int32_t k = g; k < end && result == VS31_OK; ++k) result = tasks[k].result;
      // A last group of fewer than four tiles reports nothing here; the closing call with 100
      // covers it.
      if (result != VS31_OK || end - g < kTasks) break;
      percent = std::min(100, percent + step);
      if (progress) {
        const int32_t answer = progress(percent, 0, user_data);
        // Any nonzero answer from the callback ends the loop and becomes the return value.
        if (answer != 0) result = answer;
      }
    }
  }
  // The pools live inside block, so they must be destroyed before it is freed.
  for (MMemMgrHandle p : pools)
    if (p) VS31JMemMgrDestroy(p);
  VS31JMemFree(pool, block);
  VS31JMemFree(pool, tasks);
  // Also reached after an error or a cancelled run; the answer is ignored.
  if (progress) progress(100, 0, user_data);
  return result;
}

int32_t VS31Pyramid_Filter(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask, int32_t s,
                           const VS31CleanParam *param, KW_ProgressCallback progress, void *user_data) {
  return VS31Pyd_Flt_Parallel(pool, src, dst, mask, s, param, progress, user_data);
}

namespace {

// Address and pitch are both multiples of 4, which puts every row start on a 4-byte boundary.
bool Aligned(const void *p, int32_t pitch) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0 && (pitch & 3) == 0; }

}  // namespace

extern "C" QVS_API int32_t KW_Denoise(KW_Handle h, const QVS_Image *source, QVS_Image *destination,
                                      KW_ProgressCallback progress, void *user_data) {
  if (!source || !destination) return QVS_ERR_PARAM;
  VS31Img src = QvsInterior(*source), dst = QvsInterior(*destination);
  if (src.width != dst.width || src.height != dst.height || src.format != dst.format) return QVS_ERR_MISMATCH;
  if (!h) return QVS_ERR_PARAM;
  // Without a mask there is nothing to filter under: an argument error.
  const VS31Mask *mask = h->mask;
  if (!mask || !mask->data || mask->width < 1 || mask->height < 1) return QVS_ERR_PARAM;
  int32_t rc = VS31ImgChunky2Plannar(&src);
  if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&dst);
  if (rc != VS31_OK) return rc;
  // Without a first plane the image is packed, and only data and pitch need checking.
  if (src.planes[0]) {
    for (int32_t k = 0; k < 3; ++k)
      if (src.planes[k] && !Aligned(src.planes[k], src.pitches[k])) return kErrAlignment;
  } else if (!Aligned(src.data, src.pitch)) {
    return kErrAlignment;
  }
  // The scale comes from the widths alone and is truncated: a 1920 wide frame over a 480 wide mask
  // gives 4.
  const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(src.width) / static_cast<uint32_t>(mask->width));
  if (s < 1) return QVS_ERR_PARAM;  // a mask wider than the frame
  // An odd last column or row is left out of the filtering. src and dst shrink alike, and the
  // banks are made for the even size.
  src.width &= ~1, src.height &= ~1, dst.width &= ~1, dst.height &= ~1;
  auto *param = static_cast<VS31CleanParam *>(VS31JMemAlloc(h->pool, sizeof(VS31CleanParam)));
  if (!param) return QVS_ERR_NO_MEMORY;
  KwFillCleanParam(h, s, src.format, param);
  const int32_t L = param->lumaLevels, N = param->chromaLevels;
  VS31PreFrame &pre = h->preFrame;
  // The banks fit one size, format and pair of level counts. Any change, or a negative frame
  // number, releases them and makes new ones, so the earlier frames no longer count.
  if (src.width != h->bankWidth || src.height != h->bankHeight || src.format != h->bankFormat ||
      L != h->bankLumaLevels || N != h->bankChromaLevels || pre.frame < 0) {
    h->bankWidth = src.width;
    h->bankHeight = src.height;
    h->bankFormat = src.format;
    VS31ReleasePreFrameExif(h->pool, &pre);
    const int32_t size[3] = {h->bankWidth, h->bankHeight, static_cast<int32_t>(h->bankFormat)};
    rc = VS31CreatePreFrameExif(h->pool, &pre, size, L, N, s);
    if (rc != VS31_OK) {
      VS31JMemFree(h->pool, param);
      return rc;
    }
    h->bankLumaLevels = L;
    h->bankChromaLevels = N;
  }
  // The parity of the frame number swaps the banks, so the work bank of one frame is the reference
  // of the next: B is work at frame 1 and reference at frame 2.
  pre.frame += 1;
  if (pre.frame & 1) {
    pre.reference = pre.bankA;
    pre.work = pre.bankB;
  } else {
    pre.reference = pre.bankB;
    pre.work = pre.bankA;
  }
  // Without chroma levels the destination takes its chroma from the source. The copy must precede
  // the filter, or it would overwrite the filtered luma.
  if (N <= 0 && VS31FmtChannels(src.format) >= 2) VS31ImgCpy(&src, &dst);
  rc = VS31Pyramid_Filter(h->pool, &src, &dst, mask, s, param, progress, user_data);
  VS31JMemFree(h->pool, param);
  return rc;
}
