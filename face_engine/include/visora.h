/* libovantis_calyface: the skin engine's interface.
 *
 * A skin engine handle is made over the caller's memory pool (mmem.h) with QVS_Init, given an
 * image and its faces with QVS_ResetFacesInImage (again whenever they change), optionally a skin
 * mask with QVS_SkinMaskSet, and then runs its feature steps; QVS_SkinMaskDetect makes the skin
 * mask on first need and hands it out. QVS_UnInit releases the handle and everything it holds.
 * A handle serves one thread at a time.
 *
 * Results: 0 success; QVS_ERR_* below. The handle keeps only the record of the last image, never
 * a copy of its pixels: the image must stay valid while the handle works on it. Face lists are
 * copied. A mask handed out stays owned by the handle until its next reset or release.
 */
#ifndef OVANTIS_VISORA_H
#define OVANTIS_VISORA_H

#include <stdint.h>

#include "calyface.h"
#include "mmem.h"

#ifndef QVS_API
#define QVS_API __attribute__((visibility("default")))
#endif

/* Inside the engine QVS_Image is the kit's image record; outside it is this record of the same
 * layout. */
#if defined(__cplusplus) && defined(__has_include)
#if __has_include("qvs_image.h")
#include "qvs_image.h"
#define QVS_IMAGE_IS_KIT_RECORD 1
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QVS_IMAGE_IS_KIT_RECORD
/* width, height, format code (table in QVS_TransToInteriorImgFmt), then the chunky view
 * {pitch, data} or the planar view {pitches, planes}; a planar record uses the planar view when
 * planes[0] is set. Pitches in bytes. */
typedef struct QVS_Image {
  int32_t width;
  int32_t height;
  uint32_t format;
  int32_t pitch;
  uint8_t *data;
  int32_t pitches[4];
  uint8_t *planes[4];
} QVS_Image;

/* Format codes of QVS_Image; 11 and values above 15 pass to the kit unchanged. */
enum {
  QVS_FMT_GRAY = 0,
  QVS_FMT_Y1VY0U = 1,
  QVS_FMT_YUYV = 2,
  QVS_FMT_YUV420LP = 3,
  QVS_FMT_YUV420VU = 4,
  QVS_FMT_YUV420PLANAR = 5,
  QVS_FMT_YUV422PLANAR = 6,
  QVS_FMT_YYUV = 7,
  QVS_FMT_UYVY = 8,
  QVS_FMT_YUV422LP = 9,
  QVS_FMT_YUV444PLANAR = 10,
  QVS_FMT_YUV = 12,
  QVS_FMT_Y8U4V4 = 13,
  QVS_FMT_BGR = 14,
  QVS_FMT_RGB = 15
};
#endif

/* Opaque handle. */
typedef struct QVS_Engine *QVS_Handle;

/* Result codes. */
enum {
  QVS_OK = 0,
  QVS_ERR_PARAM = -2,          /* null handle or record; a mask size that does not fit */
  QVS_ERR_FORMAT = -101,       /* unsupported image format */
  QVS_ERR_MISMATCH = -102,     /* images differ in size or format */
  QVS_ERR_NO_MEMORY = -201,    /* the pool is exhausted */
  QVS_ERR_NO_FACE = -905,      /* no faces and QVS_MODE_ALLFACES not set */
  QVS_ERR_NO_SKIN = -1001      /* a face without skin-coloured samples: nothing to do */
};

/* Mode flags of QVS_Init; other bits are ignored. */
enum {
  QVS_MODE_ALLFACES = 0x10,       /* one handle for all faces; also extends the mask by skin colour */
  QVS_MODE_VIDEO = 0x10000,       /* owns a region extractor; keeps the skin colour histogram */
  QVS_MODE_REGION_MASK = 0x100000 /* the face mask comes from the region extractor */
};

typedef struct QVS_Rect {
  int32_t left;
  int32_t top;
  int32_t right; /* exclusive */
  int32_t bottom;
} QVS_Rect;

/* One face's points: `count` (x, y) pairs of image pixels (95, 16, 4 or 0). */
typedef struct QVS_PointList {
  const int32_t *points;
  int32_t count;
} QVS_PointList;

typedef struct QVS_Faces {
  const QVS_Rect *rects;         /* count rectangles, or null */
  const int32_t *angles;         /* count roll angles in degrees, or null */
  const QVS_PointList *points;   /* count point lists, or null */
  int32_t count;
  int32_t reserved;              /* stored, never read */
} QVS_Faces;

/* Makes a handle. 0; -201 (the out handle is then null, also when its denoiser could not be
 * made); or the code of the region extractor or thread set-up, in which case the handle is still
 * written and must be released. */
QVS_API int32_t QVS_Init(MMemMgrHandle pool, uint32_t mode, QVS_Handle *out);
/* Frees the handle and everything it holds. Null does nothing. */
QVS_API void QVS_UnInit(QVS_Handle handle);
/* Takes the image record (not its pixels) and copies the faces; drops the skin mask.
 * 0; -2 a null argument; -201 (what was copied stays until the next reset). */
QVS_API int32_t QVS_ResetFacesInImage(QVS_Handle handle, const QVS_Image *image, const QVS_Faces *faces);
/* Replaces the skin mask by the caller's (code 0, 8-bit). A null record changes nothing. The
 * handle's own buffer handed back is taken without a copy; its width and height must then not
 * exceed the buffer's. 0; -2 null handle, a size below 1 or one that does not fit; -201. */
QVS_API int32_t QVS_SkinMaskSet(QVS_Handle handle, const QVS_Image *mask);
/* Detects the skin mask when the handle has none, on `image` or (null) the reset image, and
 * describes it in *out (when given). `unused` is not read. 0; -2 null handle; -905; -201; -1001
 * (a face without skin samples); the region extractor's codes. Except for -2 and -905 *out
 * describes whatever mask the handle holds. */
QVS_API int32_t QVS_SkinMaskDetect(QVS_Handle handle, void *unused, const QVS_Image *image, QVS_Image *out);
/* Does nothing. */
QVS_API void QVS_SaveSkinMask(void);

QVS_API int32_t QVS_SetDepouchLevel(QVS_Handle handle, int32_t level);
QVS_API int32_t QVS_SetTeethWhiteningLevel(QVS_Handle handle, int32_t level);
QVS_API int32_t QVS_SetEyeBrightLevel(QVS_Handle handle, int32_t level);
/* A level of -1 leaves that level unchanged. */
QVS_API int32_t QVS_SetSkinComplexionLevel(QVS_Handle handle, int32_t brighten_level, int32_t foundation_level);
/* Colour 0x00BBGGRR. */
QVS_API int32_t QVS_SetSkinComplexionColor(QVS_Handle handle, uint32_t colour);
/* Return the previous level or model; -2 for a null handle. */
QVS_API int32_t QVS_SetSoftenLevel(QVS_Handle handle, int32_t level);
QVS_API int32_t QVS_SetSoftenModel(QVS_Handle handle, uint32_t model);

/* The record with its code replaced by the kit format. */
QVS_API QVS_Image QVS_TransToInteriorImgFmt(const QVS_Image *image);
/* Image buffers in the pool; the record keeps the given code. */
QVS_API int32_t QVS_ImgCreate(MMemMgrHandle pool, QVS_Image *image, int32_t width, int32_t height, uint32_t code);
QVS_API void QVS_ImgRelease(MMemMgrHandle pool, QVS_Image *image);
QVS_API int32_t QVS_ImgFmtTrans(const QVS_Image *src, QVS_Image *dst);
QVS_API int32_t QVS_Cpy(const QVS_Image *src, QVS_Image *dst);
QVS_API QVS_Image QVS_ImgOffSet(const QVS_Image *image, int32_t x, int32_t y);
QVS_API uint32_t QVS_GetPixel(const QVS_Image *image, int32_t x, int32_t y);
QVS_API void QVS_SetPixel(QVS_Image *image, int32_t x, int32_t y, uint32_t value);

/* Smooths the skin under the face's skin mask by the soften level and model (the mask is
 * detected first when needed). Source and destination of equal size and format; in place is
 * allowed. 0 also when there is nothing to do. */
QVS_API int32_t QVS_SkinSoften(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst);

/* The retouching steps. Each takes source and destination of equal size and format and returns 0
 * also when there is nothing to do (a face without skin, a mouth or eyes that are not found).
 * QVS_SkinComplexion works in place: both records must describe the same pixels (-2 otherwise).
 * Teeth whitening and eye brightening read the source and correct the destination, which must
 * already hold the picture; shine and eye-bag removal copy the source into the destination
 * first. Codes: -2, -101, -102, -201, -1301 no feature points, -1302 a point count the step
 * does not read. */
QVS_API int32_t QVS_SkinComplexion(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst);
QVS_API int32_t QVS_Teeth_Whitening(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst);
QVS_API int32_t QVS_Eye_Brightening(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst);
/* The two trailing words are not read. */
QVS_API int32_t QVS_DePouch(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst, int32_t unused1, int32_t unused2);
/* Paints out small dark spots on every face's skin with clean neighbouring skin. Faces of 150 px
 * or less are left. 0; -101 null handle or formats differ; -100 null destination; -102; -201;
 * -1301; -1302; the codes of skin-mask detection. The trailing words are not read. */
QVS_API int32_t QVS_Deblemish(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst, int32_t unused1, int32_t unused2);
/* Also -1001 for a face without skin samples, -1003 without a mask scale. */
QVS_API int32_t QVS_Antishine(QVS_Handle handle, const QVS_Image *src, QVS_Image *dst);

/* The denoiser every skin engine handle owns; it follows the soften settings. Setters return the
 * previous value, -1 for a null handle. */
typedef struct KW_Denoiser *KW_Handle;
/* 0, or -201 with *out null. */
QVS_API int32_t KW_CreateDnoiserHandle(MMemMgrHandle pool, int32_t thread_context, KW_Handle *out);
QVS_API void KW_ReleaseDenoiserHandle(KW_Handle handle);
/* A changed type makes the frame banks rebuild. */
QVS_API int32_t KW_SetDenoiserType(KW_Handle handle, int32_t type, int32_t chroma_flag);
/* which 0: luma level; otherwise chroma level (switching between 0 and nonzero rebuilds the banks). */
QVS_API int32_t KW_SetDenoiseLevel(KW_Handle handle, int32_t level, int32_t which);
QVS_API int32_t KW_SetBrightLevel(KW_Handle handle, int32_t level);
/* Keeps the pointer to the kit mask record; it must stay valid while frames are denoised. 0; -2
 * for a null handle. */
QVS_API int32_t KW_SetDenoiserMask(KW_Handle handle, const void *mask);

/* Seamless clone: pastes an image template into a destination through a mask template so that
 * inside the mask the template's differences are kept while the border meets the destination.
 * Mask bytes: 0 outside; 65 to 192 solved; 193 to 255 pasted as they are; 1 to 64 keep the
 * destination. The records are copied, the pixels stay the caller's until the clone. */
typedef struct QQBC_Engine *QQBC_Handle;
/* Format codes: 1 grey, 2 and 4 BGR, 6 YUYV, 7 UYVY, 8 packed YUV, 9 YUV422Planar, 10
 * YUV420Planar, 11 YUV422LP, 12 YUV420LP, 13 Y1VY0U, 14 YUV444Planar; other values are taken as
 * kit formats (0x52800013 is YUV420 with V before U). One-buffer layouts use planes[0] and
 * pitches[0]; planar records give every plane. */
typedef struct QQBC_Image {
  int32_t width;
  int32_t height;
  uint32_t format;
  int32_t pitches[4];
  uint8_t *planes[4];
} QQBC_Image;
/* mode 0 one level, 1 two levels for regions over 50 px, other values paste without solving.
 * 0 or -201 (the handle is then null). */
QVS_API int32_t QQBC_Create(MMemMgrHandle pool, int32_t mode, QQBC_Handle *out);
QVS_API void QQBC_Release(QQBC_Handle handle);
/* 0, or -200 for a null handle or record. */
QVS_API int32_t QQBC_SetImgTemplate(QQBC_Handle handle, const QQBC_Image *image);
QVS_API int32_t QQBC_SetMskTemplate(QQBC_Handle handle, const QQBC_Image *mask);
QVS_API int32_t QQBC_SetBoundary(QQBC_Handle handle, int32_t width);
/* The background is copied into the destination, then the templates' top-left corner lands at
 * (x, y). 0; -200 null; -101 formats differ; -102 sizes of background and destination differ;
 * -103 the templates' sizes differ; -201; -1201 a region without inside pixels (the call goes on
 * with later regions and returns the last region's result). */
QVS_API int32_t QQBC_Clone(QQBC_Handle handle, const QQBC_Image *background, int32_t x, int32_t y, QQBC_Image *dst,
                           int32_t reserved1, int32_t reserved2);
QVS_API const QCF_Version *QQBC_GetVersion(void);
/* Progress of KW_Denoise: (percent, 0, user data); nonzero stops the frame. */
typedef int32_t (*KW_ProgressCallback)(int32_t percent, int32_t zero, void *user_data);
/* Filters one frame of a sequence under the denoiser's mask against the previous frames: 0;
 * -2 null handle or image or no mask set; -102 sizes or formats differ; -104 source addresses or
 * pitches not multiples of 4; -201 no memory; a callback's nonzero answer. The callback, when
 * given, also receives 100 at the end. A change of size, format or levels starts a new sequence. */
QVS_API int32_t KW_Denoise(KW_Handle handle, const QVS_Image *source, QVS_Image *destination,
                           KW_ProgressCallback progress, void *user_data);

QVS_API const QCF_Version *QVS_GetVisoraVersion(void);
/* The region extractor's version record. */
QVS_API const QCF_Version *QVS_GetSkinMaskVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* OVANTIS_VISORA_H */
