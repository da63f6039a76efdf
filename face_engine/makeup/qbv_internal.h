// Makeup engine internals: the handle record, the interior image formats and the image, mask,
// rectangle and colour kit every module of the engine works with. Internal to the engine and its
// tests; never installed. See qbv_config.h for the two builds of this source.
#ifndef OVANTIS_QBV_INTERNAL_H
#define OVANTIS_QBV_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "belvane.h"
#include "fixmath.h"
#include "mmem.h"
#include "qbv_config.h"

// ---------------------------------------------------------------------------------------------
// Interior format codes. Bits 0-3 channels (planes of a planar layout), 4-7 bytes per sample,
// 20-23 colour family, 24-27 variant, 28 planar, 29-31 chroma subsampling.
enum : uint32_t {
  QBV_IMG_GRAY = 0x10100011u,
  QBV_IMG_PLANES2 = 0x10100012u,
  QBV_IMG_PLANES3 = 0x10100013u,
  QBV_IMG_PLANES4 = 0x10100014u,
  QBV_IMG_BGR = 0x00700013u,
  QBV_IMG_RGB = 0x00600013u,
  QBV_IMG_YUV = 0x00200013u,
  QBV_IMG_RGB16 = 0x01600013u,
  QBV_IMG_YUYV = 0x21200013u,
  QBV_IMG_UYVY = 0x22200013u,
  QBV_IMG_Y8U4V4 = 0x23200013u,
  QBV_IMG_YYUV = 0x24200013u,
  QBV_IMG_Y1VY0U = 0x25200013u,
  QBV_IMG_YUV422PLANAR = 0x30200013u,
  QBV_IMG_YUV422LP = 0x36200013u,
  QBV_IMG_YUV420PLANAR = 0x50200013u,
  QBV_IMG_YUV420LP = 0x51200013u,
  QBV_IMG_YUV420VU = 0x52200013u,
  QBV_IMG_YUV444PLANAR = 0x10200013u,
  // Accepted by pixel access only: two more three-byte packed codes, and a read-only planar one.
  QBV_IMG_PACKED3_4 = 0x00400013u,
  QBV_IMG_PACKED3_8 = 0x00800013u,
  QBV_IMG_PLANAR444_READ = 0x10400013u,
};

constexpr uint32_t kQbvPlanarBit = 0x10000000u;
// Layout key: subsampling and variant with the planar bit removed.
inline uint32_t qbvLayoutKey(uint32_t format) { return format & 0xEF000000u; }
inline bool qbvIsPlanar(uint32_t format) { return (format & kQbvPlanarBit) != 0; }
inline int32_t qbvChannels(uint32_t format) { return static_cast<int32_t>(format & 0xFu); }
inline int32_t qbvAlign4(int32_t v) { return (v + 3) & ~3; }

// Sample kinds of the integral image and box smoothing.
enum : int32_t { QBV_SAMPLE_U8 = 0x10, QBV_SAMPLE_S8 = 0x110 };

// ---------------------------------------------------------------------------------------------
// The iris frame of the mask coordinates, all 16.16: sine and cosine of the eye roll, zoom from
// image to mask coordinates and its inverse.
struct QBVIrisFrame {
  int32_t sinRoll;
  int32_t cosRoll;
  int32_t zoom;
  int32_t invZoom;
};

// One eye's region of iris detection; both buffers come from the handle's pool.
struct QBVEyeData {
  QBVRect rect;     // mask coordinates, right and bottom exclusive
  uint32_t *pixels;  // 0x00RRGGBB, rows exactly rect width long
  uint8_t *mask;     // eye area mask resampled onto rect, or null
};

// ---------------------------------------------------------------------------------------------
// The per-face handle. Zero-filled at creation, then the defaults of qbvSetDefaults.
struct QBVHandle {
  MMemMgrHandle pool;
  QBVImage *image;  // owned record; its planes are the caller's pixels
  QBVPoint browPts[2][3];
  int32_t browPtsValid;
  QBVPoint eyePts[2][4];
  int32_t eyePtsValid;
  QBVPoint cheekPts[2][3];
  QBVPoint lipKeyPts[6];
#if QBV_HAS_LIP_CONTOUR
  QBVPoint lipPts[14];  // 7 outer, then 7 inner
  int32_t contourValid;
  QBVPoint contourPts[7];
  int32_t lipMode;  // 0 none, 2 six key points, 3 fourteen points
  QBVPoint lipKeyOut[14];
#else
  int32_t lipKeyPtsValid;  // the six lip points are set
#endif
  QBVRect eyeRect[2];
  QBVIrisCircle *irisCircles;  // pool pair, or null
  int32_t irisCirclesGiven;
  QBVIrisFrame irisFrame;
  QBVEyeData *eyeData;     // pool pair, or null
  QBVIrisMask *irisMasks;  // pool pair, or null
  QBVAreaMask eyeMask[2];
  QBVCurve eyeCurve[2];
  int32_t eyeCurveUpperCount[2];
#if QBV_HAS_EYE_MODEL
  QBVModel eyeModel;
#else
  int32_t eyeMaskKind[2];  // the kind each built eye mask was made as
#endif
  int32_t adaptiveLipMask;
  QBVAreaMask lipMask;
  QBVAreaMask mouthMask;  // the older build has no mouth mask: it keeps its lip-line mask here
  QBVCurve outerLipCurve;
  QBVCurve innerLipCurve;
#if QBV_HAS_LIP_CONTOUR
  QBVCurve outerLipCurveF;
  QBVCurve innerLipCurveF;
  QBVCurve cheekCurve;
#endif

  // Eye shadow.
#if QBV_HAS_LAYER_LEVELS
  int32_t shadowIntensity[4];
  int32_t sparkleIntensity[4];
#else
  int32_t shadowIntensity;
#endif
  int32_t glitterIntensity;
  uint32_t shadowColor[4];
  int32_t shadowCount;
  QBVModel shadowModel;
#if QBV_HAS_SPARKLE
  QBVModel sparkleModel;
#endif
  QBVModel glitterModel;

  // Eye line.
  int32_t eyeLineIntensity;
  uint32_t eyeLineColor;
  QBVModel upperEyeLineModel;
  int32_t lowerEyeLineOn;
  QBVModel lowerEyeLineModel;

  // Eye lash.
  int32_t lashIntensity;
  uint32_t lashColor;
  QBVModel upperLashModel;
  int32_t lowerLashOn;
  QBVModel lowerLashModel;

  // Blush.
#if QBV_HAS_LAYER_LEVELS
  int32_t blushIntensity[4];
#else
  int32_t blushIntensity;
#endif
  uint32_t blushColor[4];
  int32_t blushCount;
  QBVModel blushModel;

  // Iris colour.
  int32_t irisIntensity;
  uint32_t irisColor;
  QBVModel irisModel;

  // Contact lens.
  int32_t lensIntensity;
  QBVModel lensModel;
  int32_t lensMode;

#if QBV_HAS_CATCH_LIGHT
  // Catch light.
  int32_t lightIntensity;
  QBVModel lightShapeModel;
  QBVPoint *catchLightPos;  // pool pair, or null
#endif

  // Lips.
  int32_t lipStickIntensity;
  int32_t lipGlossIntensity;
  int32_t lipSmoothIntensity;
  int32_t lipLineIntensity;
  uint32_t lipStickColor;
  uint32_t lipLineColor;
  QBVModel lipModel;
#if QBV_HAS_LIP_GLOSS_MODEL
  QBVModel lipGlossModel;
  struct QBVGlossKeep *glossKeep;  // pool block: what the last gloss mask took from its inputs, or null
#endif

  // Lip tattoo.
  int32_t lipTattooIntensity;
  QBVModel lipTattooModel;

  // Eyebrow.
  int32_t browIntensity;
  int32_t browThickness;
  QBVCurve browCurve[2];
  QBVModel browModel;
  uint32_t browColor;
  QBVAreaMask browMask[2];
};

// Model kinds of the model data block, 0..15; QBV_MODEL_KIND_COUNT and above are skipped.
enum : uint32_t {
  QBV_MODEL_BLUSH = 0,
  QBV_MODEL_LENS = 1,
  QBV_MODEL_IRIS = 2,
  QBV_MODEL_UPPER_LASH = 3,
  QBV_MODEL_LOWER_LASH = 4,
  QBV_MODEL_UPPER_EYE_LINE = 5,
  QBV_MODEL_LOWER_EYE_LINE = 6,
  QBV_MODEL_SHADOW = 7,
  QBV_MODEL_GLITTER = 8,
  QBV_MODEL_SPARKLE = 9,
  QBV_MODEL_LIP = 10,
  QBV_MODEL_LIP_TATTOO = 11,
  QBV_MODEL_LIGHT_SHAPE = 12,
  QBV_MODEL_BROW = 13,
  QBV_MODEL_EYE = 14,
  QBV_MODEL_LIP_GLOSS = 15,
  QBV_MODEL_KIND_COUNT = 16,
};

// The slot a model kind fills in this build, or null for a kind the build has no slot for.
QBVModel *qbvModelSlot(QBVHandle *handle, uint32_t kind);

// ---------------------------------------------------------------------------------------------
// Handle helpers (qbv_handle.cpp).
int32_t qbvIsSameFeaturePts(const QBVPoint *a, const QBVPoint *b, int32_t n);
int32_t qbvDefaultModelLoad(MMemMgrHandle pool, QBVModel *model, int32_t index);
void qbvDefaultModelRelease(MMemMgrHandle pool, QBVModel *model);
void ReleaseBothEyeData(MMemMgrHandle pool, QBVEyeData *pair);
void _ReleaseSingleEyeData(MMemMgrHandle pool, QBVEyeData *eye);
void ReleaseBothIrisMask(MMemMgrHandle pool, QBVIrisMask *pair);
void qbvReleaseCurve(MMemMgrHandle pool, QBVCurve *curve);
// New eye rectangles; a change drops the eye data, detected circles and iris masks (qbv_outline.cpp).
void qbvStoreEyeRects(QBVHandle *handle, const QBVRect rect[2]);

// ---------------------------------------------------------------------------------------------
// Images (qbv_image.cpp). Results: 0, -101 format, -201 memory, -1 a needed plane is missing.
int32_t qbvImgCreate(MMemMgrHandle pool, QBVImage *image, uint32_t format, int32_t width, int32_t height);
void qbvImgRelease(MMemMgrHandle pool, QBVImage *image);
int32_t qbvImgCpy(const QBVImage *src, QBVImage *dst);
int32_t qbvImgCpyEx(const QBVImage *src, int32_t sx, int32_t sy, QBVImage *dst, int32_t dx, int32_t dy,
                    int32_t width, int32_t height);
void qbvJImgMemCpy(void *dst, int32_t dst_pitch, const void *src, int32_t src_pitch, int32_t row_bytes,
                   int32_t rows);
int32_t qbvImgOffset(QBVImage *image, int32_t x, int32_t y);
int32_t qbvImgSet(QBVImage *image, uint8_t value);
uint32_t qbvImgGetPixel(const QBVImage *image, int32_t x, int32_t y);
void qbvImgSetPixel(QBVImage *image, int32_t x, int32_t y, uint32_t color);
uint8_t qbvImgGetY(const QBVImage *image, int32_t x, int32_t y);
uint32_t qbvImgGetPixel_YUYV(const QBVImage *image, int32_t x, int32_t y);
void qbvImgSetPixel_YUYV(QBVImage *image, int32_t x, int32_t y, uint32_t color);
QBVImage *qbvImgOffset_YUYV(QBVImage *image, int32_t x, int32_t y);
QBVRect qbvImgRect(int32_t width, int32_t height);
QBVRect qbvImgGetValidRect(const QBVImage *image, uint32_t color);

// Resizing (qbv_resize.cpp). Modes: 0 nearest, 1 max and centre, 3 block mean.
int32_t qbvImgResize(const QBVImage *src, QBVImage *dst, int32_t mode);
void qbvGrayResize(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                   int32_t dw, int32_t dh, int32_t mode);

// Integral image and box smoothing (qbv_smooth.cpp).
void qbvIntegral(const uint8_t *src, int32_t src_pitch, int32_t kind, uint16_t *sum, uint32_t *square_sum,
                 int32_t table_pitch, int32_t width, int32_t height);
int32_t qbvSmoothBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_kind, uint8_t *dst,
                       int32_t dst_pitch, int32_t dst_kind, int32_t width, int32_t height, int32_t n);

// Rectangles, masks, area masks and functors (qbv_mask.cpp).
QBVRect qbvRectSet(int32_t left, int32_t top, int32_t right, int32_t bottom);
QBVRect qbvRectTrim(const QBVRect *r, int32_t left, int32_t top, int32_t right, int32_t bottom);
QBVRect qbvRectUnion(const QBVRect *a, const QBVRect *b);
QBVRect qbvRectIntersect(const QBVRect *a, const QBVRect *b);

int32_t qbvMaskCreate(MMemMgrHandle pool, QBVMask *mask, int32_t width, int32_t height);
void qbvMaskRelease(MMemMgrHandle pool, QBVMask *mask);
int32_t qbvMaskCpy(const QBVMask *src, QBVMask *dst);
void qbvMaskSet(QBVMask *mask, uint8_t value);
QBVRect qbvMaskValid(const QBVMask *mask, uint8_t value);
void qbvMask2Img(const QBVMask *mask, QBVImage *image);
void qbvImg2Mask(const QBVImage *image, QBVMask *mask);

int32_t qbvAreaMaskCreate(MMemMgrHandle pool, QBVAreaMask *mask, const QBVRect *rect);
void qbvAreaMaskRelease(MMemMgrHandle pool, QBVAreaMask *mask);
void qbvAreaMaskSet(QBVAreaMask *mask, uint8_t value);
void qbvAreaMaskCpy(const QBVAreaMask *src, QBVAreaMask *dst);
QBVMask qbvAreaMask2Mask(const QBVAreaMask *mask);
// Predicates answer nonzero for a match; value functions give the value to write.
typedef int32_t (*QBVFun)(int32_t a, int32_t b);
QBVRect qbvAreaMaskValid(const QBVAreaMask *mask, QBVFun predicate, int32_t value);
QBVAreaMask qbvAreaMaskTrim(const QBVAreaMask *mask, const QBVRect *rect);
QBVAreaMask qbvAreaMaskOffset(const QBVAreaMask *mask, int32_t dx, int32_t dy);

int32_t qbvfunIsLess(int32_t a, int32_t b);
int32_t qbvfunIsMore(int32_t a, int32_t b);
int32_t qbvfunIsEqual(int32_t a, int32_t b);
int32_t qbvfunSetSrc(int32_t a, int32_t b);
int32_t qbvfunSub(int32_t a, int32_t b);
int32_t qbvfunMax(int32_t a, int32_t b);
int32_t qbvfunMin(int32_t a, int32_t b);
int32_t qbvfunMinColor(int32_t a, int32_t b);

// ---------------------------------------------------------------------------------------------
// Colour conversions (qbv_color.cpp, qbv_convert.cpp): full-range YCbCr in 15-bit fixed point.
uint32_t qbvYUV2RGB(uint32_t yuv);
uint32_t qbvRGB2YUV(uint32_t rgb);
uint32_t qbvBGR2YUV(uint32_t bgr);
uint8_t qbvRGB2Y(int32_t r, int32_t g, int32_t b);
#if QBV_HAS_HUE
uint8_t qbvYUV2Hue(int32_t y, int32_t u, int32_t v);
#endif

void qbvBGRIMG2YUV(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvYUVIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2Y(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2RGB(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvRGBIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YUYV(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvYUYVIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2UYVY(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvUYVYIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2Y1VY0U(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvY1VY0UIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YYUV(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvYYUVIMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2Y8U4V4(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvY8U4V4IMG2BGR(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
// Two- and three-plane sides take plane and pitch arrays in plane order (Y, then chroma).
void qbvBGRIMG2YUV422LP(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w, int32_t h);
void qbvYUV422LPIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YUV420LP(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w, int32_t h);
void qbvYUV420LPIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YUV420VU(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w, int32_t h);
void qbvYUV420VUIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YUV422Planar(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w,
                            int32_t h);
void qbvYUV422PlanarIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YUV444Planar(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w,
                            int32_t h);
void qbvYUV444PlanarIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvBGRIMG2YUV420Planar(const uint8_t *src, int32_t sp, uint8_t *const *dst, const int32_t *dp, int32_t w,
                            int32_t h);
void qbvYUV420PlanarIMG2BGR(uint8_t *const *src, const int32_t *sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
#if QBV_HAS_HUE
void qbvYUVIMG2Hue(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvYUYVIMG2Hue(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
void qbvY1VY0UIMG2Hue(const uint8_t *src, int32_t sp, uint8_t *dst, int32_t dp, int32_t w, int32_t h);
#endif

// ---------------------------------------------------------------------------------------------
// The engine's members of the shared maths: one implementation serves both names.
inline uint32_t qbvLSQRT(uint32_t x) { return LSQRT(x); }
inline float qbvFSQRT(float x) { return FSQRT(x); }
inline float qbvFSIN(float x) { return FSIN(x); }
inline float qbvFCOS(float x) { return FCOS(x); }
inline float qbvFACOS(float x) { return FACOS(x); }
inline float qbvFATAN(float x) { return FATAN(x); }
#if QBV_HAS_LLOG
inline float qbvLLOG(int32_t x) { return LLOGInline(x); }
#endif
inline uint32_t qbvRANDOM(uint32_t *state) { return RANDOM(state); }

#endif  // OVANTIS_QBV_INTERNAL_H
