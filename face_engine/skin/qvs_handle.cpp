// The skin engine handle: life cycle, image and faces, the caller's skin mask, levels, and the
// thin image wrappers of the interface.
#include <cstddef>
#include <cstring>

#include "kw_denoiser.h"
#include "qvs_internal.h"

// The public face records are copied into the kit's.
static_assert(sizeof(QVS_Rect) == sizeof(VS31Rect) && offsetof(QVS_Rect, bottom) == offsetof(VS31Rect, bottom));

namespace {

// Indexed by the public format code, so the order of the entries is part of the interface.
constexpr uint32_t kInteriorFormats[16] = {
    VS31_FMT_GRAY,         VS31_FMT_Y1VY0U,       VS31_FMT_YUYV, VS31_FMT_YUV420LP,     VS31_FMT_YUV420VU,
    VS31_FMT_YUV420PLANAR, VS31_FMT_YUV422PLANAR, VS31_FMT_YYUV, VS31_FMT_UYVY,         VS31_FMT_YUV422LP,
    VS31_FMT_YUV444PLANAR, 11u /* unchanged */,   VS31_FMT_YUV,  VS31_FMT_Y8U4V4,       VS31_FMT_BGR,
    VS31_FMT_RGB,
};

// Walks facePoints by the stored faceCount, so it must run before that count is replaced. Clearing
// the pointers lets a later reset or QVS_UnInit call it again without a double free.
void FreeFaces(QVS_Engine *h) {
  VS31JMemFree(h->pool, h->faceRects);
  VS31JMemFree(h->pool, h->faceAngles);
  if (h->facePoints) {
    for (int32_t i = 0; i < h->faceCount; ++i) VS31JMemFree(h->pool, h->facePoints[i].points);
    VS31JMemFree(h->pool, h->facePoints);
  }
  h->faceRects = nullptr;
  h->faceAngles = nullptr;
  h->facePoints = nullptr;
}

// A raw byte copy: T must match the layout of the source records, which the assertion above guards
// for the rectangles. Callers pass a positive n and treat null as out of memory.
template <typename T>
T *CopyArray(MMemMgrHandle pool, const void *src, int32_t n) {
  auto *p = static_cast<T *>(VS31JMemAlloc(pool, sizeof(T) * static_cast<size_t>(n)));
  if (p) std::memcpy(p, src, sizeof(T) * static_cast<size_t>(n));
  return p;
}

}  // namespace

VS31Img QvsInterior(const QVS_Image &image) {
  VS31Img out = image;
  // Codes from 16 up are taken as kit formats already and pass through, as does 11, so mapping a
  // mapped record again changes nothing.
  if (image.format < 16 && image.format != 11) out.format = kInteriorFormats[image.format];
  return out;
}

extern "C" {

QVS_API int32_t QVS_Init(MMemMgrHandle pool, uint32_t mode, QVS_Handle *out) {
  if (!out) return QVS_ERR_PARAM;
  auto *h = static_cast<QVS_Engine *>(VS31JMemAlloc(pool, sizeof(QVS_Engine)));
  if (!h) {
    *out = nullptr;
    return QVS_ERR_NO_MEMORY;
  }
  // The zero fill gives each pointer a null start, which QVS_UnInit and the mask code test to tell
  // what has been made so far.
  std::memset(static_cast<void *>(h), 0, sizeof(QVS_Engine));
  // Kept because later allocations and releases, down to that of the handle itself, go through
  // this pool.
  h->pool = pool;
  h->mode = mode;
  h->depouchLevel = kQvsDepouchLevel;
  h->teethWhiteningLevel = kQvsTeethWhiteningLevel;
  h->skinBrightLevel = kQvsSkinBrightLevel;
  h->eyeBrightLevel = kQvsEyeBrightLevel;
  h->softenModel = kQvsSoftenModel;
  h->softenLevel = kQvsSoftenLevel;
  h->foundationLevel = kQvsFoundationLevel;
  h->foundationColor = kQvsFoundationColor;
  h->shineLevel = kQvsShineLevel;
  *out = h;
  // QVS_UnInit tests the same mode bit to decide whether to release the extractor, so mode must
  // stay as set here.
  if (mode & QVS_MODE_VIDEO) {
    const int32_t rc = QXR_Create(pool, &h->regionExtractor);
    if (rc != 0) return rc;
  }
  h->threadContext = VS31Thread_Init();
  if (h->threadContext != 0) return h->threadContext;
  KW_Handle denoiser = nullptr;
  const int32_t rc = KW_CreateDnoiserHandle(pool, h->threadContext, &denoiser);
  // Stored before rc is checked, so that QVS_UnInit below sees whatever the call left in denoiser.
  h->denoiser = denoiser;
  if (rc != 0) {
    // This frees h as well, so nothing may read the handle afterwards; rc is a local, and the
    // caller's pointer is cleared to keep it from dangling.
    QVS_UnInit(h);
    *out = nullptr;
    return rc;
  }
  // The denoiser holds its own copy of these settings, so they are pushed here and again by the
  // soften setters. Bit 0x100 of the model travels apart from the type: 0x103 passes 0x100 as the
  // last argument.
  KW_SetDenoiserType(denoiser, KwTypeOfModel(h->softenModel), static_cast<int32_t>(h->softenModel & 0x100));
  KW_SetDenoiseLevel(denoiser, h->softenLevel, 0);
  KW_SetDenoiseLevel(denoiser, h->softenLevel, 1);
  return 0;
}

QVS_API void QVS_UnInit(QVS_Handle h) {
  if (!h) return;
  if (h->mode & QVS_MODE_VIDEO) QXR_Release(h->regionExtractor);
  VS31Thread_UnInit();
  KW_ReleaseDenoiserHandle(static_cast<KW_Handle>(h->denoiser));
  VS31MaskRelease(h->pool, &h->skinMask);
  VS31JMemFree(h->pool, h->skinColorHisto);
  FreeFaces(h);
  if (h->softenWorkAreas) {
    // Only entry 0 is freed besides the array, so the other entries must not own blocks of their
    // own.
    VS31JMemFree(h->pool, h->softenWorkAreas[0]);
    VS31JMemFree(h->pool, h->softenWorkAreas);
  }
  if (h->softenWorkPools) {
    // The array must hold exactly four pools, and it goes after them because it stores their
    // handles.
    for (int i = 0; i < 4; ++i) VS31JMemMgrDestroy(h->softenWorkPools[i]);
    VS31JMemFree(h->pool, h->softenWorkPools);
  }
  // Last, since the steps above read the pool and the pointers out of this block.
  VS31JMemFree(h->pool, h);
}

// Starts a new image: the old mask and faces go first, then the caller's arrays are copied, so the
// caller may reuse them after the call. If an allocation fails, the copies made so far stay in the
// handle until the next reset or QVS_UnInit frees them.
QVS_API int32_t QVS_ResetFacesInImage(QVS_Handle h, const QVS_Image *image, const QVS_Faces *faces) {
  if (!h || !image || !faces) return QVS_ERR_PARAM;
  h->image = QvsInterior(*image);
  VS31MaskRelease(h->pool, &h->skinMask);
  h->skinMaskBytes = 0;
  h->skinMaskSet = false;
  // Must come before faceCount changes. Going from 2 faces to 0 with the count set first, the loop
  // would free neither point array.
  FreeFaces(h);
  h->faceCount = faces->count;
  const int32_t n = faces->count;
  // No faces is a valid state: the arrays stay null and the call succeeds.
  if (n <= 0) return QVS_OK;
  if (faces->rects && !(h->faceRects = CopyArray<VS31Rect>(h->pool, faces->rects, n))) return QVS_ERR_NO_MEMORY;
  if (faces->angles && !(h->faceAngles = CopyArray<int32_t>(h->pool, faces->angles, n))) return QVS_ERR_NO_MEMORY;
  if (faces->points) {
    h->facePoints = static_cast<QVS_FacePoints *>(VS31JMemAlloc(h->pool, sizeof(QVS_FacePoints) * static_cast<size_t>(n)));
    if (!h->facePoints) return QVS_ERR_NO_MEMORY;
    // Zeroed so that a failure part way leaves null entries, which FreeFaces can walk, and so that
    // faces without points read as null with count 0.
    std::memset(h->facePoints, 0, sizeof(QVS_FacePoints) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const QVS_PointList &list = faces->points[i];
      if (list.count <= 0 || !list.points) continue;
      // A point is two values, x then y, so 95 points take 190 integers.
      h->facePoints[i].points = CopyArray<int32_t>(h->pool, list.points, 2 * list.count);
      if (!h->facePoints[i].points) return QVS_ERR_NO_MEMORY;
      h->facePoints[i].count = list.count;
    }
  }
  return QVS_OK;
}

// Takes a mask from outside or the handle's own buffer handed back. It must follow
// QVS_ResetFacesInImage, which drops any mask and sets the image width used for the scale. A null
// mask succeeds and leaves the present one alone.
QVS_API int32_t QVS_SkinMaskSet(QVS_Handle h, const QVS_Image *mask) {
  if (!h) return QVS_ERR_PARAM;
  if (!mask) return QVS_OK;
  // A size below 1 gives no mask scale, and a record may not reach past the buffer it names.
  if (mask->width < 1 || mask->height < 1 || !mask->data || mask->pitch < mask->width) return QVS_ERR_PARAM;
  // The same pointer means the caller edited our buffer in place. Releasing it and then copying
  // from it would read freed memory, so only the size is updated.
  if (h->skinMask.data && mask->data == h->skinMask.data) {
    // The limit is the size at creation, not the current one, so a mask that was made smaller can
    // grow back. The product is taken in 64 bits so it cannot wrap past the check.
    if (static_cast<int64_t>(mask->pitch) * mask->height > h->skinMaskBytes) return QVS_ERR_PARAM;
    h->skinMask.width = mask->width;
    h->skinMask.height = mask->height;
    h->skinMask.pitch = mask->pitch;
  } else {
    VS31MaskRelease(h->pool, &h->skinMask);
    // Cleared before the new allocation, so a failure does not leave the old capacity on record.
    h->skinMaskBytes = 0;
    if (VS31MaskCreate(h->pool, &h->skinMask, mask->width, mask->height) != VS31_OK) return QVS_ERR_NO_MEMORY;
    h->skinMaskBytes = h->skinMask.pitch * h->skinMask.height;
    // Copied row by row, because the new mask's pitch may differ from the caller's.
    VS31JImgMemCpy(h->skinMask.data, h->skinMask.pitch, mask->data, mask->pitch, mask->width, mask->height);
  }
  // Whole division: an image 100 wide with a mask 40 wide gives 2. The width check above rules out
  // a division by zero.
  h->maskScale = static_cast<int32_t>(static_cast<uint32_t>(h->image.width) / static_cast<uint32_t>(mask->width));
  h->skinMask.rect.right = mask->width;
  h->skinMask.rect.bottom = mask->height;
  h->skinMaskSet = true;
  return QVS_OK;
}

QVS_API void QVS_SaveSkinMask(void) {}

QVS_API int32_t QVS_SetDepouchLevel(QVS_Handle h, int32_t level) {
  if (!h) return QVS_ERR_PARAM;
  h->depouchLevel = level;
  return QVS_OK;
}

QVS_API int32_t QVS_SetTeethWhiteningLevel(QVS_Handle h, int32_t level) {
  if (!h) return QVS_ERR_PARAM;
  h->teethWhiteningLevel = level;
  return QVS_OK;
}

QVS_API int32_t QVS_SetEyeBrightLevel(QVS_Handle h, int32_t level) {
  if (!h) return QVS_ERR_PARAM;
  h->eyeBrightLevel = level;
  return QVS_OK;
}

QVS_API int32_t QVS_SetSkinComplexionLevel(QVS_Handle h, int32_t brighten_level, int32_t foundation_level) {
  if (!h) return QVS_ERR_PARAM;
  // -1 means leave as is, so either level can be set without knowing the other.
  if (brighten_level != -1) h->skinBrightLevel = brighten_level;
  if (foundation_level != -1) h->foundationLevel = foundation_level;
  return QVS_OK;
}

QVS_API int32_t QVS_SetSkinComplexionColor(QVS_Handle h, uint32_t colour) {
  if (!h) return QVS_ERR_PARAM;
  h->foundationColor = colour;
  return QVS_OK;
}

QVS_API int32_t QVS_SetSoftenLevel(QVS_Handle h, int32_t level) {
  if (!h) return QVS_ERR_PARAM;
  // Success returns the old level rather than QVS_OK, so a caller can restore it later.
  const int32_t previous = h->softenLevel;
  h->softenLevel = level;
  KW_SetDenoiseLevel(static_cast<KW_Handle>(h->denoiser), level, 0);
  KW_SetDenoiseLevel(static_cast<KW_Handle>(h->denoiser), level, 1);
  return previous;
}

QVS_API int32_t QVS_SetSoftenModel(QVS_Handle h, uint32_t model) {
  if (!h) return QVS_ERR_PARAM;
  const uint32_t previous = h->softenModel;
  h->softenModel = model;
  KW_SetDenoiserType(static_cast<KW_Handle>(h->denoiser), KwTypeOfModel(model), static_cast<int32_t>(model & 0x100));
  return static_cast<int32_t>(previous);
}

QVS_API QVS_Image QVS_TransToInteriorImgFmt(const QVS_Image *image) {
  return image ? QvsInterior(*image) : QVS_Image{};
}

QVS_API int32_t QVS_ImgCreate(MMemMgrHandle pool, QVS_Image *image, int32_t width, int32_t height, uint32_t code) {
  if (!image) return QVS_ERR_PARAM;
  // The probe exists to run the code through the format table; the kit allocates by the mapped
  // format, and the caller's code is put back below.
  QVS_Image probe{};
  probe.format = code;
  VS31Img img{};
  const int32_t rc = VS31ImgCreate(pool, &img, QvsInterior(probe).format, width, height);
  *image = img;
  image->format = code;
  return rc;
}

QVS_API void QVS_ImgRelease(MMemMgrHandle pool, QVS_Image *image) { VS31ImgRelease(pool, image); }

QVS_API int32_t QVS_ImgFmtTrans(const QVS_Image *src, QVS_Image *dst) {
  if (!src || !dst) return QVS_ERR_PARAM;
  const VS31Img s = QvsInterior(*src);
  // A local copy, so the caller's dst record is not updated; the result arrives through the pixel
  // buffer it already points to.
  VS31Img d = QvsInterior(*dst);
  return VS31ImgFmtTrans(&s, &d);
}

QVS_API int32_t QVS_Cpy(const QVS_Image *src, QVS_Image *dst) {
  if (!src || !dst) return QVS_ERR_PARAM;
  const VS31Img s = QvsInterior(*src);
  VS31Img d = QvsInterior(*dst);
  return VS31ImgCpy(&s, &d);
}

QVS_API QVS_Image QVS_ImgOffSet(const QVS_Image *image, int32_t x, int32_t y) {
  if (!image) return QVS_Image{};
  // The offset is computed on the mapped format, since the bytes per pixel depend on it; the
  // caller's code is then restored. The result shares the source's pixels.
  VS31Img img = QvsInterior(*image);
  VS31ImgOffset(&img, x, y);
  img.format = image->format;
  return img;
}

QVS_API uint32_t QVS_GetPixel(const QVS_Image *image, int32_t x, int32_t y) {
  if (!image) return 0;
  const VS31Img img = QvsInterior(*image);
  return VS31ImgGetPixel(&img, x, y);
}

QVS_API void QVS_SetPixel(QVS_Image *image, int32_t x, int32_t y, uint32_t value) {
  if (!image) return;
  VS31Img img = QvsInterior(*image);
  VS31ImgSetPixel(&img, x, y, value);
}

QVS_API const QCF_Version *QVS_GetVisoraVersion(void) {
  // Static, so the returned pointer stays valid after the call.
  static const QCF_Version kVersion = {3, 1, 0, 46, "Ovantis_Visora_1.0.0.46", "Dec 16 2026",
                                       "Skin engine of libovantis_calyface"};
  return &kVersion;
}

QVS_API const QCF_Version *QVS_GetSkinMaskVersion(void) { return QXR_GetVersion(); }

}  // extern "C"
