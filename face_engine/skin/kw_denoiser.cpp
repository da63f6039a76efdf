// The denoiser handle, its setters and its frame banks.
#include "kw_denoiser.h"

#include <cstring>
#include <initializer_list>

#include "kit/vs31_base.h"

namespace {

// Holds the denoiser's settings and the two banks of tile pyramids that carry a frame over to the
// next one. The setters write into the handle, and a type change or a chroma level switched on or
// off sets preFrame.frame to -1, which marks the banks for rebuilding. VS31CreatePreFrameExif
// takes its tile size from VS31GetBlockStep and allocates both banks as one array, which
// VS31ReleasePreFrameExif frees again, also when the handle is released.
int32_t Ceil(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

int32_t KwTypeOfModel(uint32_t model) {
  if ((model & 3) == 3) return 16;
  if (model & 2) return 17;
  if (model & 1) return 18;
  return 19;
}

void VS31GetBlockStep(int32_t width, int32_t height, int32_t tasks, int32_t s, int32_t *tile_width,
                      int32_t *tile_height) {
  int32_t a = 1;
  // Finds the largest divisor of tasks up to its half, so 6 splits into 3 and 2, while a prime
  // count leaves a at 1.
  for (int32_t k = tasks / 2; k >= 1; --k)
    if (tasks % k == 0) {
      a = k;
      break;
    }
  if (tasks < 2) a = 1;
  const int32_t b = tasks < 1 ? 1 : tasks / a;
  int32_t columns = a, rows = b;
  // The longer side gets more tiles: 6 tasks make 3 columns and 2 rows at 1920 x 1080, and the
  // reverse at 1080 x 1920.
  if (static_cast<int64_t>(a - b) * (width - height) < 0) columns = b, rows = a;
  if (s < 1) s = 1;
  *tile_width = Ceil(Ceil(width, columns), s) * s;
  *tile_height = Ceil(Ceil(height, rows), s) * s;
}

int32_t VS31CreatePreFrameExif(MMemMgrHandle pool, VS31PreFrame *pre, const int32_t size[3], int32_t L, int32_t N,
                               int32_t s) {
  int32_t tw, th;
  VS31GetBlockStep(size[0], size[1], 4, s, &tw, &th);
  if (tw < 1 || th < 1) return VS31_ERR_PARAM;
  // Counted from the rounded tile size, since rounding up to s can lower the count: width 20 with
  // s = 32 gives one column, not two.
  const int32_t tiles = Ceil(size[0], tw) * Ceil(size[1], th);
  pre->frame = -1;
  const size_t bytes = sizeof(VS31ImgPyramid) * 2 * static_cast<size_t>(tiles);
  auto *banks = static_cast<VS31ImgPyramid *>(VS31JMemAlloc(pool, bytes));
  if (!banks) return VS31_ERR_NO_MEMORY;
  // After a failed create the release also walks tiles the loop hasn't reached, so those must read
  // as zero.
  std::memset(static_cast<void *>(banks), 0, bytes);
  pre->bankA = banks;
  pre->bankB = banks + tiles;
  pre->reference = pre->work = nullptr;
  pre->tiles = tiles;
  const int32_t levels = L > N ? L : N;
  // L = 3 and N = 2 give 8 << 2 = 32.
  const int32_t ga = 8 << (levels > 0 ? levels - 1 : 0);
  const VS31Border a{ga, ga, ga, ga}, b{8, 8, 8, 8};
  const VS31Size valid{tw, th};
  for (int32_t t = 0; t < tiles; ++t)
    for (VS31ImgPyramid *bank : {pre->bankA, pre->bankB}) {
      const int32_t rc = VS31IPB_Create(pool, &bank[t], static_cast<uint32_t>(size[2]), size[0], size[1], &valid,
                                        &a, &b, L, N, 1);
      if (rc != VS31_OK) {
        VS31ReleasePreFrameExif(pool, pre);
        return rc;
      }
    }
  return VS31_OK;
}

void VS31ReleasePreFrameExif(MMemMgrHandle pool, VS31PreFrame *pre) {
  if (!pre->bankA) return;
  for (int32_t t = pre->tiles - 1; t >= 0; --t) {
    VS31IPB_Release(pool, &pre->bankB[t]);
    VS31IPB_Release(pool, &pre->bankA[t]);
  }
  VS31JMemFree(pool, pre->bankA);
  pre->bankA = pre->bankB = pre->reference = pre->work = nullptr;
  pre->tiles = 0;
}

extern "C" {

QVS_API int32_t KW_CreateDnoiserHandle(MMemMgrHandle pool, int32_t thread_context, KW_Handle *out) {
  if (!out) return QVS_ERR_PARAM;
  auto *h = static_cast<KW_Denoiser *>(VS31JMemAlloc(pool, sizeof(KW_Denoiser)));
  *out = h;
  if (!h) return QVS_ERR_NO_MEMORY;
  std::memset(static_cast<void *>(h), 0, sizeof(KW_Denoiser));
  h->pool = pool;
  h->threadContext = thread_context;
  h->type = 18;
  h->lumaGainBase = 50;
  h->lumaLevel = 70;
  h->lumaDetailBase = 50;
  // Cancels the base of 50 at index 3, so that level gets no extra detail gain.
  h->lumaDetailOffset[3] = -50;
  h->chromaGainBase = 50;
  h->chromaLevel = 80;
  h->chromaDetailBase = 50;
  h->chromaDetailOffset[3] = -50;
  // After the memset, 0 would pass for a valid frame count.
  h->preFrame.frame = -1;
  return QVS_OK;
}

QVS_API void KW_ReleaseDenoiserHandle(KW_Handle h) {
  if (!h) return;
  VS31ReleasePreFrameExif(h->pool, &h->preFrame);
  VS31JMemFree(h->pool, h);
}

QVS_API int32_t KW_SetDenoiserType(KW_Handle h, int32_t type, int32_t chroma_flag) {
  if (!h) return -1;
  const int32_t previous = h->type;
  if (type != previous) h->preFrame.frame = -1;
  h->type = type;
  h->chromaFlag = chroma_flag;
  return previous;
}

QVS_API int32_t KW_SetDenoiseLevel(KW_Handle h, int32_t level, int32_t which) {
  if (!h) return -1;
  if (which == 0) {
    const int32_t previous = h->lumaLevel;
    h->lumaLevel = level;
    return previous;
  }
  const int32_t previous = h->chromaLevel;
  // Only a switch between zero and a positive level restarts the banks: 80 to 0 does, 80 to 60
  // doesn't.
  if ((previous == 0) != (level == 0) && (previous >= 1 || level >= 1)) h->preFrame.frame = -1;
  h->chromaLevel = level;
  return previous;
}

QVS_API int32_t KW_SetBrightLevel(KW_Handle h, int32_t level) {
  if (!h) return -1;
  const int32_t previous = h->brightLevel;
  h->brightLevel = level;
  return previous;
}

QVS_API int32_t KW_SetDenoiserMask(KW_Handle h, const void *mask) {
  if (!h) return QVS_ERR_PARAM;
  // Only the pointer is kept, so the mask must outlive its use through the handle.
  h->mask = reinterpret_cast<const VS31Mask *>(mask);
  return QVS_OK;
}

}  // extern "C"
