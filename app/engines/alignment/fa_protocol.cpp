// The per-face protocol: a fresh pool (over the thread's kept block) and working buffer per face,
// preparation, the four stages each created, run and released, and the points handed out only
// when all succeeded.
// The configuration blob is read once per process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fa_stages.h"
#include "vs31_simd.h"

namespace {

using Create = FaModel *(*)(MMemMgrHandle, const uint8_t *, size_t);
using Release = void (*)(FaModel **, MMemMgrHandle);

// The pool block and working buffer of the calling thread, kept from face to face so that their
// pages are not mapped and faulted in again for every face. A new pool over the used block
// behaves as one over a fresh zeroed block: the stages read no pool memory they have not written
// (test builds poison fresh and freed pool memory to hold them to that), and the working image
// is written whole before it is read.
struct ThreadBlocks {
  ~ThreadBlocks() {
    std::free(block);
    std::free(pixels);
  }
  void *block = nullptr;
  uint8_t *pixels = nullptr;
};

// The blocks for one face: this thread's, made (the pool block zeroed) on first use, or with the
// plain setting (vs31_simd.h) new ones in `fresh`; false when they cannot be had.
bool BlocksForAFace(ThreadBlocks *fresh, void **block, uint8_t **pixels) {
  thread_local ThreadBlocks kept;
  ThreadBlocks &blocks = vs31simd::FastPathsAllowed() ? kept : *fresh;
  if (!blocks.block) blocks.block = std::calloc(1, FA_PROTOCOL_POOL_BYTES);
  if (!blocks.pixels) blocks.pixels = static_cast<uint8_t *>(std::malloc(FA_PROTOCOL_POOL_BYTES));
  *block = blocks.block;
  *pixels = blocks.pixels;
  return blocks.block && blocks.pixels;
}

}  // namespace

int32_t FA_AlignFacePoints(const uint8_t *yuyv, int32_t photoWidth, int32_t photoHeight, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t mode, const uint8_t *config, size_t configBytes,
                           FeaturePoints95 *out, int32_t *stageFailed) {
  return FA_AlignFacePointsWithEvidence(yuyv, photoWidth, photoHeight, x, y, width, height, mode, config, configBytes,
                                        out, stageFailed, nullptr);
}

int32_t FA_AlignFacePointsWithEvidence(const uint8_t *yuyv, int32_t photoWidth, int32_t photoHeight, int32_t x,
                                       int32_t y, int32_t width, int32_t height, int32_t mode, const uint8_t *config,
                                       size_t configBytes, FeaturePoints95 *out, int32_t *stageFailed,
                                       FaFitEvidence *evidence) {
  if (stageFailed) *stageFailed = 0;
  if (!yuyv || !config || !out || photoWidth < 1 || photoHeight < 1) return 1;
  // 1. The pool block and the working image's buffer (this thread's, see ThreadBlocks).
  ThreadBlocks fresh;
  void *block = nullptr;
  uint8_t *pixels = nullptr;
  MMemMgrHandle pool =
      BlocksForAFace(&fresh, &block, &pixels) ? MMemMgrCreate(block, FA_PROTOCOL_POOL_BYTES) : nullptr;
  if (!pool) return 2;
  // 2, 3. The photo as a YUYV engine image, and the face prepared.
  EngineImage src{};
  src.format = 0x501;
  src.width = photoWidth;
  src.height = photoHeight;
  src.planes[0] = const_cast<uint8_t *>(yuyv);
  src.pitches[0] = 2 * photoWidth;
  FaWorkImage work{};
  work.data = pixels;
  FaFaceBox box{};
  FaOrientation orientation{};
  FaCrop crop{};
  int32_t rc = FA_PrepareFace(pool, &src, &work, mode, x, y, width, height, &box, &orientation, &crop);
  // 4. Zeroed points; 6. the stages in turn.
  FeaturePoints95 points;
  std::memset(&points, 0, sizeof points);
  static constexpr Create kCreate[4] = {FA_CreateStage1Model, FA_CreateStage2Model, FA_CreateStage3Model,
                                        FA_CreateStage4Model};
  static constexpr Release kRelease[4] = {FA_ReleaseStage1Model, FA_ReleaseStage2Model, FA_ReleaseStage3Model,
                                          FA_ReleaseStage4Model};
  for (int32_t stage = 0; stage < 4 && rc == 0; ++stage) {
    FaModel *model = kCreate[stage](pool, config, configBytes);
    switch (stage) {
      case 0:
        rc = FA_RunStage1(model, pool, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1);
        break;
      case 1:
        rc = FA_RunStage2(model, pool, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1);
        break;
      case 2:
        rc = FA_RunStage3(model, pool, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1);
        break;
      default:
        rc = FA_RunStage4(model, pool, &work, box.x, box.y, box.width, box.height, &points, nullptr, 1,
                          &orientation, &crop);
        break;
    }
    kRelease[stage](&model, pool);
    if (rc != 0 && stageFailed) *stageFailed = stage + 1;
  }
  if (rc == 0 && evidence) {
    FaModel *model = FA_CreateStage1Model(pool, config, configBytes);
    rc = model ? fa_fitEvidence(model, pool, &work, &points, &orientation, &crop, evidence) : FA_ERR_MISSING;
    FA_ReleaseStage1Model(&model, pool);
  }
  // 7. The points only when every stage succeeded; 8. everything freed.
  if (rc == 0) std::memcpy(out, &points, sizeof points);
  MMemMgrDestroy(pool);
  return rc;
}

const uint8_t *FA_LoadConfigOnce(const char *path, size_t *bytes) {
  static std::once_flag once;
  static std::vector<uint8_t> *blob = nullptr;
  std::call_once(once, [path] {
    std::FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return;
    auto *data = new std::vector<uint8_t>();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data->insert(data->end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || data->empty()) {
      delete data;
      return;
    }
    blob = data;  // kept for the rest of the process
  });
  if (bytes) *bytes = blob ? blob->size() : 0;
  return blob ? blob->data() : nullptr;
}
