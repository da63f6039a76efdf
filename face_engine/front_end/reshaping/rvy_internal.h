// The reshaping engine's internals: its kit (fixed-point maths, turning, polygons, blurs, box
// copies), the distortion context of the radial warps, the control-pair and transform contexts of
// the field warps and the nose highlight, and the handle. Internal to the face engine.
#ifndef RVY_INTERNAL_H
#define RVY_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "rvy.h"

// One source, two builds: the library's engine (default) and the program's own build
// (RVY_BUILD_LUMETTA=1), whose version reads 1.2.0.7 and whose distortion box is at least 4
// pixels each way and moved back inside the image instead of being cut at its edge.
#ifndef RVY_BUILD_LUMETTA
#define RVY_BUILD_LUMETTA 0
#endif
#if RVY_BUILD_LUMETTA
#define RVY_VERSION_BUILD 7
#define RVY_VERSION_TEXT "1.2.0.7"
#define RVY_DISTORT_BOX_MOVED_INSIDE 1
#else
#define RVY_VERSION_BUILD 5
#define RVY_VERSION_TEXT "1.2.0.5"
#define RVY_DISTORT_BOX_MOVED_INSIDE 0
#endif

// Q15 product with a 64-bit intermediate and an arithmetic shift.
inline int32_t rvyMul(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 15); }
inline int32_t rvyEven(int32_t v) { return v & ~1; }
inline int32_t rvyMin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t rvyMax(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t rvyAbs(int32_t a) { return a < 0 ? -a : a; }
inline int32_t rvyBytesPerPixel(int32_t format) { return format == 1 || format == 2 ? 3 : 2; }

// ---- Kit ----------------------------------------------------------------------------------

extern const int32_t kRvyInverseSeeds[8];

// Turns points and rectangles by `deg` about the origin and shifts them so the turned image's
// bounding box starts at (0, 0); its size goes to *out_w, *out_h when given. With q15 the points
// are Q15 values.
void rvyRotateFaceFeatures(int32_t width, int32_t height, RVY_Rect *rects, int32_t rect_count, int32_t deg,
                           RVY_Point *pts, int32_t count, int32_t q15, int32_t *out_w, int32_t *out_h);

// Float turning with a record filled on first use.
struct RVY_TurnRecord {
  int32_t valid;
  float cos_a, sin_a;
  float min_x, min_y;
};
void rvyRotateFaceFeaturesF(RVY_TurnRecord *rec, int32_t width, int32_t height, int32_t deg, float *xy,
                            int32_t count);
void rvyRotatePointsBackF(RVY_TurnRecord *rec, int32_t width, int32_t height, int32_t turned_w, int32_t turned_h,
                          int32_t deg, float *xy, int32_t count, void *unused);
// Back from the frame of an image of width x height turned by -deg into the image (the turned size
// is not needed: the inverse is exact); the integer form rounds to the nearest pixel.
void rvyRotatePointsBack(int32_t width, int32_t height, int32_t turned_w, int32_t turned_h, int32_t deg,
                         RVY_Point *pts, int32_t count);

void qsfPolyBBox(const RVY_Point *pts, int32_t count, RVY_Rect *out);
// Fills the polygon into the mask within clip; buf holds at least max(count, clip width + 1)
// crossings.
int32_t qsfPolyFill(uint8_t *mask, int32_t pitch, const RVY_Rect *clip, const RVY_Point *pts, int32_t count,
                    int32_t *buf, uint8_t value, uint8_t threshold);

// Crossings of row y with the edges of the quadrilateral c (half-open in y, as qsfPolyFill),
// sorted ascending; their count.
int32_t rvyQuadCrossings(const RVY_Point c[4], int32_t y, int32_t cross[4]);

void qdlBoxBlurGetModLengthRange(int32_t before, int32_t after, int32_t length, int32_t *min_len, int32_t *end_len);
// Format 1: 24-bit; 3 or 4: packed 4:2:2; else 8-bit. 1 done, 0 refused or out of memory.
int32_t qdlBoxBlurA(MMemMgrHandle pool, const uint8_t *src, int32_t width, int32_t height, int32_t pitch,
                    int32_t format, uint8_t *dst, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t qdlGaussianBlurA(MMemMgrHandle pool, const uint8_t *src, int32_t width, int32_t height, int32_t pitch,
                         int32_t format, uint8_t *dst, int32_t radius);

void rvyFillOffscnData(RVY_Image *view, const RVY_Image *image, int32_t x, int32_t y, int32_t bpp);
void rvyCopyOffscnData(RVY_Image *dst, const RVY_Image *src, int32_t width, int32_t height, int32_t bpp);
int32_t AlignSize(int32_t value, int32_t alignment);
void *MyMalloc(MMemMgrHandle pool, int32_t size);
void MyFree(MMemMgrHandle pool, void *block);

// Zero-filled pool block; null on exhaustion or a size below 1.
void *rvyCalloc(MMemMgrHandle pool, int64_t size);

// Bilinear resizers into destination data of `width` x `height` at `pitch`: destination
// position d reads the source at (d + 0.5) * source / destination - 0.5 with 7-bit weights. 0;
// 4 when the pool is exhausted; 3 for a source layout the resizer does not take.
// ImageResize_BL: 24-bit to 24-bit, packed 4:2:2 (3, 4) to the same layout.
int32_t ImageResize_BL(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width, int32_t height,
                       int32_t pitch);
// 24-bit sources as ImageResize_BL; packed 4:2:2 resized, then converted to 24-bit (full range
// BT.601 in Q14).
int32_t ImageResize_BL_ToBGR24(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width,
                               int32_t height, int32_t pitch);
// The luma of packed 4:2:2 into an 8-bit plane.
int32_t ImageResize_BL_Y(MMemMgrHandle pool, const RVY_Image *src, uint8_t *dst, int32_t width, int32_t height,
                         int32_t pitch);
// The 24-bit worker: a pair of interpolated source rows serves every output row mapping to it.
int32_t Resize_Bilinear_BGR24(MMemMgrHandle pool, const uint8_t *src, int32_t src_width, int32_t src_height,
                              int32_t src_pitch, uint8_t *dst, int32_t width, int32_t height, int32_t pitch);

// ---- Radial warps -------------------------------------------------------------------------

struct RVY_DistortContext;
typedef void (*RVY_Mapping)(int32_t r2, int32_t *u, int32_t *v, const RVY_DistortContext *ctx);

struct RVY_DistortContext {
  int32_t a, b;
  int32_t step_u, step_v;
  int32_t pixels_u, pixels_v;
  int32_t symmetry;
  RVY_Rect box;
  RVY_Point points[12];
  RVY_Mapping mapping;
  int32_t angle, turned_w, turned_h;
};

void rvyInitBubble(int32_t level, RVY_DistortContext *ctx);
void rvyUpdateValueBubble(int32_t r2, int32_t *u, int32_t *v, const RVY_DistortContext *ctx);
void rvyInitSharpChin(int32_t level, RVY_DistortContext *ctx);
void rvyUpdateValueSharpChin(int32_t r2, int32_t *u, int32_t *v, const RVY_DistortContext *ctx);
void rvyGetCenterBubble(int32_t *x, int32_t *y);
void rvyGetCenterSharpChin(int32_t *x, int32_t *y);
void rvyGetDistortRegion(int32_t min_x, int32_t min_y, int32_t max_x, int32_t max_y, int32_t mode, int32_t level,
                         RVY_DistortContext *ctx);
void rvyCalcBubbleRect_i(RVY_Point p0, RVY_Point p1, RVY_Rect *out);
void rvyCalcBubbleRect(RVY_Point a0, RVY_Point a1, RVY_Point b0, RVY_Point b1, RVY_Rect out[2]);
int32_t rvyCallForModel(MMemMgrHandle pool, RVY_DistortContext *ctx, const RVY_Image *src, RVY_Image *dst,
                        int32_t bpp, int32_t model, int32_t level, int32_t format);
int32_t rvyDistancePointLine(const float p[2], const float a[2], const float b[2], int32_t *distance);
void rvySharpenEdge_YUYV(const uint8_t *src, int32_t width, int32_t height, int32_t src_pitch, uint8_t *dst,
                         int32_t dst_pitch, float strength);
// The mode 1 and mode 2 steps over the context's box; dst null works in place.
int32_t rvySlenderFaceStep(MMemMgrHandle pool, RVY_DistortContext *ctx, RVY_Image *src, RVY_Image *dst,
                           int32_t level);
int32_t rvyEyeEnlargeStep(MMemMgrHandle pool, RVY_DistortContext *ctx, RVY_Image *src, RVY_Image *dst,
                          int32_t level);

// ---- Field warps and the nose highlight ---------------------------------------------------

struct RVY_PointPair {
  int32_t from_x, from_y, to_x, to_y;
  RVY_PointPair *next;
};
struct RVY_LinePair {
  int32_t from[4];  // x1, y1, x2, y2
  int32_t to[4];
  RVY_LinePair *next;
};
struct RVY_RegionBox {
  int32_t left, top, right, bottom;
  RVY_PointPair *points;
  RVY_LinePair *lines;
  RVY_RegionBox *next;
};

// Frame points F0..F23 of one face in the turned frame.
struct RVY_FaceFrame {
  RVY_Point f[24];
  RVY_Point p[12];
};

struct RVY_ExpressionContext {
  const RVY_FaceFrame *frame;
  int32_t point_count;
  int32_t eye_mouth;
  int32_t lift1, lift2;
  int32_t mouth_width;
  int32_t inner_width[2];
  int32_t brow_width[2];
  RVY_Rect rect;
  RVY_RegionBox *boxes;
  int32_t k;
};

struct RVY_TransformContext {
  RVY_Rect box;
  int32_t box_q[4];  // box x 32768
  int32_t width_q, height_q;
  int32_t level;
  int32_t nose_width;
  int32_t angle, turned_w, turned_h;
  int32_t format;
  int32_t origin_x, origin_y;  // subtracted from control positions (box-local work)
  int32_t width, height;       // of the images read and written
  const uint8_t *src;
  int32_t src_pitch;
  uint8_t *dst;
  int32_t dst_pitch;
};

// Working records of a warp run.
struct RVY_PointRec {
  int32_t from_x, from_y, to_x, to_y;  // Q15
  int32_t dx, dy;                      // from - to, whole pixels
};
struct RVY_LineRec {
  int32_t from[4], to[4];  // Q15
  int32_t proj_x, proj_y;  // to direction / squared length, Q19
  int32_t nt_x, nt_y;      // to-line unit normal, Q15
  int32_t nf_x, nf_y;      // from-line unit normal, Q15
  int32_t fdx, fdy;        // from direction, whole pixels
};

extern const int32_t kRvyWeightTable[256];
extern const int32_t kRvyInverseTable[1024];

void rvyInitFaceParams(RVY_ExpressionContext *ctx, int32_t count, const RVY_FaceFrame *frame, int32_t level,
                       const RVY_Rect *rect);
int32_t rvyGetExpression(MMemMgrHandle pool, RVY_ExpressionContext *ctx, int32_t mode, const int32_t flags[3]);
void rvyCreateRegionBox(RVY_Rect *rect, const RVY_Point *f, int32_t type, RVY_RegionBox *box);
void rvyReleaseExpRegion(MMemMgrHandle pool, RVY_ExpressionContext *ctx);
// Weight of a squared distance in 1/32 pixel^2.
int32_t rvyWeight(int32_t q);
void rvyTransformAPoint(const RVY_TransformContext *t, const RVY_PointRec *pts, int32_t np, const RVY_LineRec *lines,
                        int32_t nl, int32_t *out_x, int32_t *out_y, int32_t x, int32_t y);
void rvyValueSetAA_BGR(const RVY_TransformContext *t, int32_t sx, int32_t sy, int32_t dx, int32_t dy);
void rvyValueSetAA_YUV422(const RVY_TransformContext *t, int32_t sx, int32_t sy, uint8_t *dst, int32_t dx);
int32_t rvyDoTransform(MMemMgrHandle pool, RVY_TransformContext *t, const RVY_RegionBox *box);
void CalcLightTable(int32_t offset, int32_t contrast, uint8_t table[256]);
int32_t rvyDoNoseHighlight(MMemMgrHandle pool, RVY_TransformContext *t, const RVY_RegionBox *box, int32_t angle);

// ---- Handle -------------------------------------------------------------------------------

struct RVY_Engine {
  MMemMgrHandle pool;
  int32_t width, height, format;
  int32_t mode;
  int32_t intensity;
  RVY_RegionList *list;
  int32_t angle;
  int32_t turned_w, turned_h;
  RVY_DistortContext *distort;
  RVY_ExpressionContext *expression;
  RVY_TransformContext *transform;
};

int32_t RVY_InitTransform(MMemMgrHandle pool, RVY_Handle *out);
int32_t RVY_UninitTransform(RVY_Handle *handle);

#endif  // RVY_INTERNAL_H
