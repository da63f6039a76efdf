// The engine calls and face geometry of the per-photo analysis.
#include "face_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "fa_engine.h"
#include "fa_stages.h"
#include "fd_detector.h"
#include "fd_detector_internal.h"
#include "mmem.h"
#include "pixel_format.h"
#include "row_bands.h"
#include "sd_engine.h"
#include "vs31_simd.h"

namespace face_analysis {

namespace {

// A zeroed heap block with a memory pool over it; both released on destruction.
class PoolBlock {
 public:
  explicit PoolBlock(size_t bytes) : m_block(static_cast<uint8_t *>(std::calloc(1, bytes))) {
    if (m_block) m_pool = MMemMgrCreate(m_block, bytes);
  }
  ~PoolBlock() {
    if (m_pool) MMemMgrDestroy(m_pool);
    std::free(m_block);
  }
  PoolBlock(const PoolBlock &) = delete;
  PoolBlock &operator=(const PoolBlock &) = delete;
  MMemMgrHandle pool() const { return m_pool; }

 private:
  uint8_t *m_block;
  MMemMgrHandle m_pool = nullptr;
};

// This thread's smile pool block, made zeroed on first use and kept from face to face, so that
// its pages are not mapped and zeroed again per face; null when it cannot be had. A new pool over
// the used block behaves as one over a fresh block: the classifier reads no pool memory it has
// not written (test builds poison fresh and freed pool memory to hold it to that).
using Block = std::unique_ptr<void, decltype(&std::free)>;
void *SmileBlockOfThisThread() {
  thread_local Block block(std::calloc(1, kSmilePoolBytes), &std::free);
  if (!block) block.reset(std::calloc(1, kSmilePoolBytes));
  return block.get();
}

constexpr double kPi = 3.14159265358;

// The tables of SetDetectionTablesForTools (null: the built-in set) and their generation.
struct ToolTables {
  std::mutex mutex;
  const FDTable *views = nullptr, *verifiers = nullptr;
  uint64_t generation = 0;
};
ToolTables &Tables() {
  static ToolTables tables;
  return tables;
}

// The face detector engine of one thread: made on first use in its own pool and kept until the
// thread ends, so that the engine's set-up (its working blocks and worker threads) is paid once
// per thread, not once per photo and rolled face. One call at a time per engine, as it requires;
// made again when the tools' tables change.
struct ThreadDetector {
  ThreadDetector(int32_t m, int32_t n, int32_t f) : block(kDetectPoolBytes), mode(m), max_faces(n), factor(f) {
    ToolTables &t = Tables();
    const FDTable *views, *verifiers;
    {
      std::lock_guard<std::mutex> lock(t.mutex);
      views = t.views, verifiers = t.verifiers, generation = t.generation;
    }
    const int32_t rc = !block.pool() ? FD_ERR_MEMORY
                       : views       ? fdInitWith(block.pool(), &engine, mode, factor, max_faces, views, verifiers, 3)
                                     : FD_Init(block.pool(), &engine, mode, factor, max_faces);
    if (rc != FD_OK) engine = nullptr;
  }
  ~ThreadDetector() {
    if (engine) FD_UnInit(block.pool(), engine);
  }
  MMemMgrHandle pool() const { return block.pool(); }
  PoolBlock block;
  FDHandle engine = nullptr;
  int32_t mode, max_faces, factor;
  uint64_t generation = 0;
};

uint64_t TablesGeneration() {
  std::lock_guard<std::mutex> lock(Tables().mutex);
  return Tables().generation;
}

// The engine for an image whose longer side is `longer` at `factor`: the one kept unless its
// factor differs where that changes the working size (a side above kBaseFactor's 720 pixels).
thread_local std::unique_ptr<ThreadDetector> t_detector;

ThreadDetector *DetectorOfThisThread(int32_t mode, int32_t max_faces, int32_t factor, int32_t longer) {
  std::unique_ptr<ThreadDetector> &detector = t_detector;
  const bool same_size = detector && (detector->factor == factor || longer <= 20 * kBaseFactor);
  if (!detector || detector->mode != mode || detector->max_faces != max_faces || !same_size ||
      !detector->engine || detector->generation != TablesGeneration()) {
    detector.reset();
    detector.reset(new (std::nothrow) ThreadDetector(mode, max_faces, factor));
  }
  return detector && detector->engine ? detector.get() : nullptr;
}

}  // namespace

void SetDetectionTablesForTools(const FDTable *views, const FDTable *verifiers) {
  ToolTables &t = Tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.views = views && verifiers ? views : nullptr;
  t.verifiers = views && verifiers ? verifiers : nullptr;
  ++t.generation;
}

int32_t RollFromDirection(int32_t code) {
  int32_t angle = 0;
  switch (code) {
    case FD_OR_90: angle = 90; break;
    case FD_OR_270: angle = 270; break;
    case FD_OR_180: angle = 180; break;
    case FD_OR_30: angle = 30; break;
    case FD_OR_60: angle = 60; break;
    case FD_OR_120: angle = 120; break;
    case FD_OR_150: angle = 150; break;
    case FD_OR_210: angle = 210; break;
    case FD_OR_240: angle = 240; break;
    case FD_OR_300: angle = 300; break;
    case FD_OR_330: angle = 330; break;
    default: angle = 0; break;
  }
  return (360 - angle) % 360;
}

FaceRect MakeSquare(FaceRect r) {
  if (r.right - r.left < r.bottom - r.top)
    r.bottom = r.top + (r.right - r.left);
  else
    r.right = r.left + (r.bottom - r.top);
  return r;
}

bool NeedsRotatedPath(int32_t roll) { return roll >= 16 && roll <= 344; }

bool PrepareDetector(int32_t mode, int32_t max_faces) {
  return max_faces >= 1 && DetectorOfThisThread(mode, std::min(max_faces, kMaxFaces), kBaseFactor, 0) != nullptr;
}

void ReleaseDetectorOfThisThread() { t_detector.reset(); }

int32_t WorkingFactor(int32_t width, int32_t height) {
  const int64_t longer = std::max<int64_t>(std::max(width, height), 0);
  // Longer side L at factor f scales by L / (20 f); a face of kMinFaceSide keeps kSearchedFaceSide
  // working pixels when 20 f >= L x kSearchedFaceSide / kMinFaceSide.
  const int64_t needed = (longer * kSearchedFaceSide + 20 * kMinFaceSide - 1) / (20 * kMinFaceSide);
  return int32_t(std::clamp<int64_t>(needed, kBaseFactor, kLargestFactor));
}

int32_t DetectFacesInImage(const uint8_t *rgb, int32_t width, int32_t height, int32_t pitch, FaceRect *rects,
                           int32_t *rolls, int32_t *count, int32_t mode, int32_t max_faces, int32_t *codes) {
  if (count) *count = 0;
  if (!rgb || !rects || !rolls || !count || !codes || width < 2 || height < 2 || max_faces < 1) return 0;
  max_faces = std::min(max_faces, kMaxFaces);
  const int32_t w = width & ~1, h = height & ~1;
  ThreadDetector *detector = DetectorOfThisThread(mode, max_faces, WorkingFactor(w, h), std::max(w, h));
  if (!detector) return 0;
  const size_t luma = size_t(w) * size_t(h);
  std::unique_ptr<uint8_t[]> i420(new (std::nothrow) uint8_t[luma + luma / 2]);
  if (!i420) return 0;
  // Bands of whole row pairs, each into its place in the three planes.
  uint8_t *plane_u = i420.get() + luma, *plane_v = plane_u + luma / 4;
  row_bands::ForRowBands(h / 2, [&](int32_t first, int32_t end) {
    const size_t y = 2 * size_t(first);
    RGB24ToI420Planes(rgb + y * size_t(pitch), w, 2 * (end - first), pitch, i420.get() + y * size_t(w),
                      plane_u + size_t(first) * (w / 2), plane_v + size_t(first) * (w / 2));
  });
  EngineImage image{};
  image.format = 0x601;
  image.width = w;
  image.height = h;
  image.planes[0] = i420.get();
  image.planes[1] = i420.get() + luma;
  image.planes[2] = i420.get() + luma * 5 / 4;
  image.pitches[0] = w;
  image.pitches[1] = w / 2;
  image.pitches[2] = w / 2;
  FDRect found[kMaxFaces] = {};
  int32_t found_codes[kMaxFaces] = {};
  FaceDetectResult result{found, 0, found_codes};
  FD_Detect(detector->pool(), detector->engine, &image, 0, &result, nullptr, nullptr, 0, 0);
  const int32_t n = std::clamp(result.count, 0, max_faces);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    const FDRect &r = found[i];
    if (r.right - r.left < kMinFaceSide || r.bottom - r.top < kMinFaceSide) continue;
    rects[kept] = {r.left, r.top, r.right, r.bottom};
    codes[kept] = found_codes[i];
    rolls[kept] = RollFromDirection(found_codes[i]);
    ++kept;
  }
  *count = kept;
  return 1;
}

int32_t ClassifySmile(const uint8_t *yuyv, int32_t width, int32_t height, int32_t pitch, const FaceRect *rects,
                      int32_t count, int32_t *values, int32_t mode) {
  if (!yuyv || !rects || !values || count < 1 || count > 50) return 0;
  // With the plain setting (vs31_simd.h) a new zeroed block per call.
  Block fresh(vs31simd::FastPathsAllowed() ? nullptr : std::calloc(1, kSmilePoolBytes), &std::free);
  void *block = vs31simd::FastPathsAllowed() ? SmileBlockOfThisThread() : fresh.get();
  MMemMgrHandle pool = block ? MMemMgrCreate(block, kSmilePoolBytes) : nullptr;
  if (!pool) return 0;
  const SmileParam param{12, mode, 0};
  SDHandle engine = nullptr;
  if (SD_Init(pool, &engine, &param) != SD_OK || !engine) {
    MMemMgrDestroy(pool);
    return 0;
  }
  SDRect faces[50];
  int32_t orientations[50];
  SDRect mouths[50] = {};
  int32_t found[50] = {};
  for (int32_t i = 0; i < count; ++i) {
    faces[i] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
    orientations[i] = FD_OR_0;
  }
  const SmileFaceList list{faces, orientations, count};
  SmileResult result{mouths, found, 0, 0};
  EngineImage image{};
  image.format = 0x501;
  image.width = width;
  image.height = height;
  image.planes[0] = const_cast<uint8_t *>(yuyv);
  image.pitches[0] = pitch;
  // The engine points the result at its own arrays.
  if (SD_Process(engine, &image, &list, &result, nullptr, nullptr) == SD_OK && result.values)
    std::memcpy(values, result.values, sizeof(int32_t) * size_t(std::clamp(result.count, 0, count)));
  SD_UnInit(engine);
  MMemMgrDestroy(pool);
  return 1;
}

int32_t AlignFace(int32_t width, int32_t height, const uint8_t *yuyv, const FaceRect *rect, const uint8_t *config,
                  size_t config_bytes, FeaturePoints95 *points, int32_t *smile) {
  if (!rect || !points || !yuyv) return 1;
  int32_t value = 0;
  if (smile && ClassifySmile(yuyv, width, height, 2 * width, rect, 1, &value, 1)) *smile = value;
  // The alignment never samples the picture's last column and row and refuses a box that reaches
  // them; a face clipped to that edge keeps its box one pixel inside.
  const int32_t right = std::min(rect->right, width - 2), bottom = std::min(rect->bottom, height - 2);
  FeaturePoints95 found;
  FaFitEvidence evidence{};
  const int32_t rc = FA_AlignFacePointsWithEvidence(yuyv, width, height, rect->left, rect->top, right - rect->left,
                                                    bottom - rect->top, 1, config, config_bytes, &found, nullptr,
                                                    &evidence);
  if (rc == 0) {
    if (!ShapeFitsFace(evidence)) return 4;
    *points = found;
    return 0;
  }
  if (rc == 1) return 1;
  if (rc == 2) return 2;
  return 4;
}

bool ShapeFitsFace(const FaFitEvidence &evidence) {
  return evidence.level1 >= kFitEvidenceLevel1 && evidence.level2 >= kFitEvidenceLevel2;
}

bool CheckAndClampDirect(FeaturePoints95 *points, int32_t w, int32_t h, int32_t factor) {
  if (points->pt[67].x < 0 || points->pt[70].x < 0 || points->pt[67].x == points->pt[70].x) return false;
  for (FeaturePoint &p : points->pt) {
    p.x = std::clamp(p.x, 1, std::max(w - 2, 1)) * factor;
    p.y = std::clamp(p.y, 1, std::max(h - 2, 1)) * factor;
  }
  return true;
}

ZBRect AlignmentRegion(const FaceRect &r, int32_t w, int32_t h) {
  const int64_t half = int64_t(r.right - r.left) >> 1, side = 4 * half;
  const int64_t col = (int64_t(r.left) - half) & ~int64_t(1), row = int64_t(r.top) - half;
  constexpr int64_t kMargin = 8;
  ZBRect region;
  region.left = int32_t(std::max<int64_t>(col - kMargin, 0) & ~int64_t(1));
  region.top = int32_t(std::max<int64_t>(row - kMargin, 0));
  region.right = int32_t(std::min<int64_t>(col + side + kMargin, w));
  region.bottom = int32_t(std::min<int64_t>(row + side + kMargin, h));
  region.right = std::max(region.right, region.left);
  region.bottom = std::max(region.bottom, region.top);
  return region;
}

ZBRect RotatedCropRect(const FaceRect &square, int32_t w, int32_t h) {
  int32_t m = (square.right - square.left) / 4;
  m = std::min({m, square.left, w - square.right, square.top, h - square.bottom});
  m = std::max(m, 0);
  ZBRect c;
  c.left = (square.left - m) & ~1;
  c.top = (square.top - m) & ~1;
  c.right = std::min((square.right + m) & ~1, w);
  c.bottom = std::min((square.bottom + m) & ~1, h);
  return c;
}

void TurnPointsBack(FeaturePoints95 *points, const ZBRect &crop, int32_t roll, int32_t w, int32_t h, int32_t factor) {
  const int32_t cw = crop.right - crop.left, ch = crop.bottom - crop.top;
  const int32_t cx = (crop.left + crop.right) / 2, cy = (crop.top + crop.bottom) / 2;
  double c, s;
  switch (((roll % 360) + 360) % 360) {
    case 0: c = 1, s = 0; break;
    case 90: c = 0, s = 1; break;
    case 180: c = -1, s = 0; break;
    case 270: c = 0, s = -1; break;
    default: {
      const double a = roll * kPi / 180.0;
      c = std::cos(a);
      s = std::sin(a);
    }
  }
  for (FeaturePoint &p : points->pt) {
    // The rotation keeps the crop's size, so the scale between them is 1.
    const double qx = p.x - cw / 2, qy = p.y - ch / 2;
    const int32_t x = static_cast<int32_t>(cx + qx * c - qy * s);
    const int32_t y = static_cast<int32_t>(cy + qx * s + qy * c);
    p.x = std::clamp(x, 1, std::max(w - 2, 1)) * factor;
    p.y = std::clamp(y, 1, std::max(h - 2, 1)) * factor;
  }
}

}  // namespace face_analysis
