// The clean-up processor over the face engine library opened at run time.
#include "cleanup_processor.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bundle.h"
#include "edit_operation.h"
#include "large_alloc.h"
#include "face_info.h"
#include "image_data.h"
#include "media_info.h"

namespace {

// Drives a face engine loaded at run time to soften skin on a copy of a photo's image and to keep
// the photo's skin mask. Init opens the library, binds its functions and creates one engine in
// memory owned by the processor; Uninit undoes all but the library, which stays open until
// destruction. Both ProcessImage and ComputeSkinMask first go through SetUpFaces, which loads the
// photo's faces into the engine, and only then ask for the mask. All these calls share the single
// engine handle and the point table that the face records refer to.
constexpr char kLibraryName[] = "libovantis_calyface.so";

// Softening is on when the master switch (bit 0) and the manual switch are both set.
bool SofteningOn(const CleanupParams &c) { return (c.EnableCleanup & 1) && (c.ManualFaceCleanup.Enable & 1); }

// The cast takes F on trust: dlsym returns a bare address, so a pointer type in Functions that
// differs from the library's real signature is not noticed here and goes wrong at the call.
template <class F>
bool Bind(void *library, const char *name, F *out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

}  // namespace

// An unknown folder gives an empty path, not "/" plus the file name, so Init can stop before it
// asks dlopen for a file in the root folder.
std::string CCleanupProcessor::LibraryPath() {
  const std::string dir = bundle::FrameworksDir();
  return dir.empty() ? std::string() : dir + "/" + kLibraryName;
}

// Several codes share one angle, for example 2, 6 and 7 all give 90. A code outside 1 to 12 gives
// -1, which BuildFaceInfo passes on as the roll without rejecting the face.
int32_t CCleanupProcessor::OrientationToAngle(int32_t code) {
  switch (code) {
    case 1: case 5: case 12: return 0;
    case 2: case 6: case 7: return 90;
    case 4: case 8: case 9: return 180;
    case 3: case 10: case 11: return 270;
    default: return -1;
  }
}

// Uninit calls Release and PoolDestroy through pointers into the library, so it has to finish
// before dlclose unmaps that code.
CCleanupProcessor::~CCleanupProcessor() {
  Uninit();
  if (m_hLibrary) dlclose(m_hLibrary);
}

// Calling it again with a live engine does nothing. After a failure or an Uninit it can be called
// again, and a library that is already open is reused.
bool CCleanupProcessor::Init() {
  if (m_hEngine) return true;
  if (!m_hLibrary) {
    const std::string path = LibraryPath();
    if (path.empty()) return false;
    m_hLibrary = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!m_hLibrary) return false;
  }
  // The names are bound into a local table and copied to m_fn only when every one was found, so
  // m_fn never holds a partly bound set.
  Functions fn{};
  // The pool is made by the library's own allocator, the one the engine allocates with.
  if (!Bind(m_hLibrary, "QCF_GetSkinMask", &fn.GetSkinMask) || !Bind(m_hLibrary, "QCF_SetSkinMask", &fn.SetSkinMask) ||
      !Bind(m_hLibrary, "QCF_Create", &fn.Create) || !Bind(m_hLibrary, "QCF_Release", &fn.Release) ||
      !Bind(m_hLibrary, "QCF_ResetFaceInImage", &fn.ResetFaceInImage) ||
      !Bind(m_hLibrary, "QCF_UpdateFaceInfo", &fn.UpdateFaceInfo) || !Bind(m_hLibrary, "QCF_Process", &fn.Process) ||
      !Bind(m_hLibrary, "QCF_GetCallStatus", &fn.GetCallStatus) ||
      !Bind(m_hLibrary, "MMemMgrCreate", &fn.PoolCreate) || !Bind(m_hLibrary, "MMemMgrDestroy", &fn.PoolDestroy))
    return false;
  m_fn = fn;
  m_pPoolBuffer = bigmem::LargeAlloc(kPoolBytes);
  m_pWorkArea = std::malloc(kWorkAreaBytes);
  if (m_pPoolBuffer) m_hPool = m_fn.PoolCreate(m_pPoolBuffer, kPoolBytes);
  // m_hPool is also null when the pool buffer could not be allocated, so this one test covers all
  // three steps; Uninit frees whichever of them succeeded.
  if (!m_hPool || !m_pWorkArea) {
    Uninit();
    return false;
  }
  m_createConfig = {};
  m_createConfig.work_buffer = m_pWorkArea;
  QCF_Handle engine = nullptr;
  if (m_fn.Create(m_hPool, &m_createConfig, &engine) < 0 || !engine) {
    Uninit();
    return false;
  }
  m_hEngine = engine;
  return true;
}

// The order matters: the engine lives in the pool and the pool lives in its buffer, so each is
// released before what it stands on. Every member is nulled, which makes a second call harmless
// and lets Init start afresh.
void CCleanupProcessor::Uninit() {
  if (m_hEngine) m_fn.Release(m_hEngine);
  m_hEngine = nullptr;
  if (m_hPool) m_fn.PoolDestroy(m_hPool);
  m_hPool = nullptr;
  std::free(m_pPoolBuffer);
  m_pPoolBuffer = nullptr;
  std::free(m_pWorkArea);
  m_pWorkArea = nullptr;
}

// Stops at the first face that cannot be fetched, so the records stay contiguous and count is the
// number filled. The point lists are not copied into `points`: they refer to m_points, so they
// hold only until the next call on this processor. False when there is no usable face.
bool CCleanupProcessor::BuildFaceInfo(CFaceInfoSet *faces, QCF_FaceInfo *info, QCF_FeaturePoints *points) {
  *info = {};
  *points = {};
  const int32_t n = std::min<int32_t>(faces->GetFaceCount(), QCF_MAX_FACES);
  for (int32_t i = 0; i < n; ++i) {
    CZBAutoPtr<CFaceInfo> face;
    if (!faces->GetFaceAt(i, &face) || !face) break;
    CFaceFeaturePointsParam block;
    face->CopyFeaturePoints(&block);
    info->rects[i][0] = block.left;
    info->rects[i][1] = block.top;
    info->rects[i][2] = block.right;
    info->rects[i][3] = block.bottom;
    for (int p = 0; p < QCF_MAX_POINTS; ++p)
      m_points[i][p] = {block.featurePoints.pt[p].x, block.featurePoints.pt[p].y};
    info->roll[i] = OrientationToAngle(block.direction);
    points->faces[i] = {m_points[i], QCF_MAX_POINTS};
    info->count = i + 1;
  }
  return info->count > 0;
}

// The clean-up record must exist; both callers have checked it. The level is handed over even when
// softening is off.
void CCleanupProcessor::SetSoftening(const CEditOperation *op, QCF_Param *param) {
  const CleanupParams *c = op->GetCleanupParams();
  param->skin_soften = SofteningOn(*c) ? QCF_STATUS_ENABLE : QCF_STATUS_DISABLE;
  param->skin_soften_level = c->ManualFaceCleanup.nIntensity;
}

bool CCleanupProcessor::SetUpFaces(CMediaInfo *photo, const EngineImage *image, CEditOperation *op, QCF_Param *param,
                                   QCF_FeatureSet *features) {
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || !faces) return false;
  QCF_FaceInfo info;
  QCF_FeaturePoints points;
  if (!BuildFaceInfo(faces, &info, &points)) return false;
  std::memset(param, 0, sizeof(*param));
  *features = {};
  // The reset comes first and takes param as a writable argument, so the softening values are set
  // after it and then sent with UpdateFaceInfo, which also fills the feature set that Process
  // needs.
  if (m_fn.ResetFaceInImage(m_hEngine, image, &info, &points, param, nullptr, QCF_RESET_ALL_FACES) < 0) return false;
  if (!op->GetCleanupParams()) return false;
  SetSoftening(op, param);
  return m_fn.UpdateFaceInfo(m_hEngine, image, nullptr, nullptr, param, param, features) >= 0;
}

bool CCleanupProcessor::StoreMask(CMediaInfo *photo, const QCF_SkinMask &mask) {
  const int32_t w = mask.right - mask.left;
  const int32_t h = mask.bottom - mask.top;
  // A pitch smaller than the width would make the loop below run past the end of each row.
  if (!mask.data || w <= 0 || h <= 0 || mask.pitch < w) return false;
  const size_t size = static_cast<size_t>(mask.pitch) * h;
  auto *buffer = static_cast<uint8_t *>(bigmem::LargeAlloc(size + kDibHeaderSize));
  if (!buffer) return false;
  FillDibHeader(buffer, w, h, 8);
  std::memcpy(buffer + kDibHeaderSize, mask.data, size);
  // 0 is kept for "no mask": stored values run 1 to 255.
  for (int32_t y = 0; y < h; ++y) {
    uint8_t *row = buffer + kDibHeaderSize + static_cast<size_t>(y) * mask.pitch;
    for (int32_t x = 0; x < w; ++x)
      if (row[x] < 255) ++row[x];
  }
  CZBAutoPtr<CImageData> image = new (std::nothrow) CImageData;
  // Until the attach succeeds the buffer still belongs to this function and has to be freed here.
  if (!image || image->AttachImage(kPixelFormatDib, buffer, static_cast<uint32_t>(size + kDibHeaderSize), w, h, 8) != S_OK) {
    bigmem::LargeFree(buffer);
    return false;
  }
  photo->SetSkinMask(image);
  photo->SetSkinMaskState(kImageStateLoaded);
  return true;
}

// Without a clean-up record the result is a plain copy and the engine is not called, yet a photo
// without a face set fails in either case.
int32_t CCleanupProcessor::ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                        CYUVImageData **out) {
  if (!photo || !source || !op || !out || !m_hEngine) return E_FAIL;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || !faces) return E_FAIL;
  CZBAutoPtr<CYUVImageData> copy = new (std::nothrow) CYUVImageData;
  // QCF_Process copies the source into its destination first: only the buffer is made here.
  const bool engine_runs = op->GetCleanupParams() != nullptr;
  if (!copy || !(engine_runs ? copy->SetShape(&source->GetYUVImage()) : copy->CopyFrom(&source->GetYUVImage())))
    return E_FAIL;
  if (engine_runs) {
    QCF_Param param;
    QCF_FeatureSet features;
    const EngineImage *src = &source->GetEngineImage();
    if (!SetUpFaces(photo, src, op, &param, &features)) return E_FAIL;
    QCF_SkinMask engine_mask{};
    // Both branches need this mask: the first may store it in the photo, the second takes from it
    // the size that the user's mask must have.
    if (m_fn.GetSkinMask(m_hEngine, -1, &engine_mask) < 0) return E_FAIL;
    if (photo->GetSkinMaskFlag()) {
      CZBAutoPtr<CImageData> stored;
      // A mask that is already loaded is kept; the engine's is stored only when the photo has none
      // ready.
      if (photo->GetSkinMaskState() != kImageStateLoaded || !photo->GetSkinMask(&stored) || !stored)
        if (!StoreMask(photo, engine_mask)) return E_FAIL;
    } else {
      // The user's own mask replaces the engine's.
      SetSoftening(op, &param);
      if (m_fn.UpdateFaceInfo(m_hEngine, src, nullptr, nullptr, &param, &param, &features) < 0) return E_FAIL;
      CZBAutoPtr<CImageData> stored;
      if (photo->GetSkinMaskState() != kImageStateLoaded || !photo->GetSkinMask(&stored) || !stored) return E_FAIL;
      const ZBImageRecord *rec = stored->GetImageRecord();
      if (!rec || rec->bits_per_pixel != 8) return E_FAIL;
      // A mask of another size than the engine's would be read past its rows.
      if (static_cast<int32_t>(rec->width) != engine_mask.right - engine_mask.left ||
          static_cast<int32_t>(rec->height) != engine_mask.bottom - engine_mask.top)
        return E_FAIL;
      // Left and top stay 0 from the initialisation, so right and bottom equal the width and
      // height. The pixels begin after the header.
      QCF_SkinMask user{};
      user.data = rec->data + kDibHeaderSize;
      user.pitch = static_cast<int32_t>(DibPitch(rec->width, 8));
      user.right = static_cast<int32_t>(rec->width);
      user.bottom = static_cast<int32_t>(rec->height);
      if (m_fn.SetSkinMask(m_hEngine, -1, &user) < 0) return E_FAIL;
    }
    EngineImage dst = copy->GetEngineImage();
    const int32_t rc = m_fn.Process(m_hEngine, src, &param, &features, &dst, nullptr, nullptr);
    // Logged before the result is tested, so that a failing call is reported too. The log does not
    // affect the result.
    LogCallStatus("QCF_Process");
    if (rc < 0) return E_FAIL;
  }
  // The auto pointer drops its own reference on return; this extra one is the caller's to release.
  copy->AddRef();
  *out = copy;
  return S_OK;
}

// Prints nothing when the status cannot be read or reports no trouble. The name is terminated by
// force because %s would otherwise read beyond a completely filled array.
void CCleanupProcessor::LogCallStatus(const char *call) const {
  QCF_CallStatus s{};
  if (m_fn.GetCallStatus(m_hEngine, &s) != QCF_OK || (s.failures == 0 && s.missing_steps == 0)) return;
  s.first_call[sizeof s.first_call - 1] = '\0';
  std::fprintf(stderr, "cleanup: %s: %d failing engine calls (first %s=%d), failed steps 0x%08x, steps without engine 0x%08x\n",
               call, s.failures, s.first_call, s.first_code, s.failed_steps, s.missing_steps);
}

// Unlike ProcessImage it overwrites a mask that is already loaded, and it does not run Process. It
// fails when the photo's mask flag is off or the operation has no clean-up record.
int32_t CCleanupProcessor::ComputeSkinMask(CMediaInfo *photo, CYUVImageData *yuv, CEditOperation *op) {
  if (!photo || !yuv || !op || !m_hEngine || !photo->GetSkinMaskFlag()) return E_FAIL;
  QCF_Param param;
  QCF_FeatureSet features;
  if (!SetUpFaces(photo, &yuv->GetEngineImage(), op, &param, &features)) return E_FAIL;
  QCF_SkinMask mask{};
  if (m_fn.GetSkinMask(m_hEngine, -1, &mask) < 0) return E_FAIL;
  return StoreMask(photo, mask) ? S_OK : E_FAIL;
}
