// The reshaping engine's handle and public interface: the face frame built from the 95 points,
// the turning of a tilted face upright, the regions of each mode and the dispatch of the work.
#include <math.h>
#include <string.h>

#include "rvy_internal.h"

namespace {

// Warps a face in an image from its 95 points. RVY_Transform is the one-call path: for each face
// it has RVY_GetTransformRegion level the points, build the frame and fill the region list, then
// passes each listed rectangle to RVY_DoTransform. The two steps share the handle, which carries
// image size, format, mode, intensity, roll angle and the work contexts, so the region step must
// come first, with an image of the same size and format. Modes 1 and 2 run on the distort context,
// modes 3 to 6 on the expression boxes and the transform context.
const QCF_Version kVersion = {1, 2, 0, RVY_VERSION_BUILD, RVY_VERSION_TEXT, __DATE__,
                              "Face reshaping engine of libovantis_calyface"};

void Free(MMemMgrHandle pool, void *p) { MMemFree(pool, p); }

// The limit holds per axis and is inclusive: offsets of (2, 2) count as coinciding, (3, 0) does
// not.
bool IsCloser(const RVY_Point &a, const RVY_Point &b) { return rvyAbs(a.x - b.x) <= 2 && rvyAbs(a.y - b.y) <= 2; }

// The roll from point 39 to point 57 in whole degrees 0..359.
int32_t RollAngle(const RVY_Point *p) {
  const float dx = static_cast<float>(p[57].x - p[39].x), dy = static_cast<float>(p[57].y - p[39].y);
  int32_t angle;
  // Handled before the quadrants, where a vertical line would match no strict comparison. Two
  // coincident points also land here and give 270.
  if (fabsf(dx) < 0.001f) {
    angle = dy > 0 ? 90 : 270;
  } else if (fabsf(dy) < 0.001f) {
    angle = dx > 0 ? 0 : 180;
  } else {
    const float a = atan2f(fabsf(dy), fabsf(dx)) * 57.295780181884766f;
    float v;
    if (dx > 0 && dy > 0)
      v = a;
    else if (dx < 0 && dy > 0)
      v = 180.f - a;
    else if (dx < 0)
      v = 180.f + a;
    else
      v = 360.f - a;
    // Rounds to the nearest degree, so 359.6 becomes 360 and the modulo below brings it back to 0.
    // For an offset of (-100, 58), a is about 30.1 and the result is 150.
    angle = static_cast<int32_t>(v + 0.5f);
  }
  return (angle + 360) % 360;
}

void ClampPoint(RVY_Point *p, int32_t w, int32_t h) {
  p->x = rvyMax(0, rvyMin(p->x, w - 1));
  p->y = rvyMax(0, rvyMin(p->y, h - 1));
}

// Working points P0..P11 and the coincidence flags; false when all three flags fall.
bool WorkingPoints(const RVY_Point *p, int32_t tw, int32_t th, RVY_Point P[12], int32_t flags[3]) {
  P[0] = p[39];
  P[7] = p[57];
  // Forces a horizontal gap of 6 when the two ends nearly share a column, so that ax below is at
  // least 1 and P[3] and P[4] stay apart from the ends.
  if (rvyAbs(P[0].x - P[7].x) <= 5) P[7].x = P[0].x + 6;
  P[8] = p[75];
  P[10] = p[81];
  const int32_t ax = (3 * (P[7].x - P[0].x)) / 10, ay = (3 * (P[7].y - P[0].y)) / 10;
  P[3] = {P[0].x + ax, P[0].y + ay};
  P[4] = {P[7].x - ax, P[7].y - ay};
  // D is six times the mean height between the upper pair (39, 57) and the lower pair (75, 81).
  // With the pairs at y 100 and 200, D is 600, e1 30, E 33 and e2 27, and D / 60 puts P[9] 10
  // above the lower pair's middle and P[11] 20 below it.
  const int32_t D = 3 * (P[8].y + P[10].y - P[0].y - P[7].y);
  const int32_t e1 = D / 20, E = (10 * e1) / 9, e2 = (9 * e1) / 10;
  P[1] = {P[0].x - P[0].y / 10, P[3].y - E};
  P[2] = {P[3].x + P[0].y / 10, P[3].y - e2};
  P[5] = {P[4].x - P[4].y / 10, P[4].y - e2};
  P[6] = {P[7].x + P[7].y / 10, P[4].y - E};
  const int32_t mx = (P[8].x + P[10].x) / 2, my = (P[8].y + P[10].y) / 2;
  P[9] = {mx, my - D / 60};
  P[11] = {mx, my + 2 * (D / 60)};
  // Clamping comes before the coincidence test, so points pushed onto the same edge pixel count as
  // coinciding.
  for (int32_t i = 0; i < 12; ++i) ClampPoint(&P[i], tw, th);
  flags[0] = flags[1] = flags[2] = 1;
  int32_t i = 0;
  const int32_t bounds[3] = {3, 7, 11};
  // The groups end at 3, 7 and 11, and i runs on between them. Without a coincidence they are
  // 0..3, 4..7 and 8..11; after one, the next group starts just behind the point that failed and
  // so also compares the points left over from the group before.
  for (int32_t g = 0; g < 3; ++g)
    for (; i <= bounds[g] && flags[g] == 1; ++i)
      for (int32_t j = i + 1; j <= bounds[g]; ++j)
        if (IsCloser(P[i], P[j])) {
          flags[g] = 0;
          break;
        }
  return flags[0] || flags[1] || flags[2];
}

void FillFrame(const RVY_Point *p, const RVY_Point P[12], RVY_FaceFrame *fr) {
  static const int32_t kFromP[12] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};
  RVY_Point *F = fr->f;
  // The lines below overwrite slots 4, 5, 8 and 9 with measured points, so this loop has to run
  // first. P[1], P[2], P[5] and P[6] survive only in fr->p.
  for (int32_t k = 0; k < 12; ++k) F[k] = P[kFromP[k]];
  memcpy(fr->p, P, sizeof fr->p);
  F[4] = p[19];
  F[5] = p[24];
  F[8] = p[34];
  F[9] = p[29];
  // Slots 12 and 13 lie a quarter of the 45-51 width inward and two thirds of the way down to 67
  // and 70. With 45 at (100, 100), 51 at (140, 100) and 67 and 70 at y 160, they are (110, 140)
  // and (130, 140), and slots 20 and 23 are (110, 90) and (130, 90).
  F[12] = {p[45].x + (p[51].x - p[45].x) / 4, p[45].y + (2 * (p[67].y - p[45].y)) / 3};
  F[13] = {p[51].x - (p[51].x - p[45].x) / 4, p[51].y + (2 * (p[70].y - p[51].y)) / 3};
  F[14] = p[67];
  F[15] = p[70];
  F[16] = p[3];
  F[17] = p[15];
  F[20] = {F[12].x, p[45].y - (p[67].y - p[45].y) / 6};
  F[23] = {F[13].x, p[51].y - (p[70].y - p[51].y) / 6};
}

// The face box from points 39, 57, 75 and 81 in the turned frame.
RVY_Rect FaceBox(const RVY_Point *p, int32_t tw, int32_t th) {
  int32_t min_x = tw, min_y = th, max_x = 0, max_y = 0;
  static const int32_t kBoxPoints[4] = {39, 57, 75, 81};
  for (int32_t i : kBoxPoints) {
    min_x = rvyMin(min_x, p[i].x), max_x = rvyMax(max_x, p[i].x);
    min_y = rvyMin(min_y, p[i].y), max_y = rvyMax(max_y, p[i].y);
  }
  const int32_t H = max_y - min_y, W = max_x - min_x;
  RVY_Rect b;
  // The margins are three fifths of the points' height above, two fifths below and two fifths of
  // their width on each side. Points spanning 100..200 both ways give 41, 240, 61 and 240 before
  // rvyEven.
  b.top = rvyEven(min_y - (3 * H) / 5 + 1);
  b.bottom = rvyEven(max_y + (2 * H) / 5);
  b.left = rvyEven(min_x + 1 - (2 * W) / 5);
  b.right = rvyEven(max_x + (2 * W) / 5);
  // Points on one line or spot would give an empty box; 2 is the smallest size that keeps the
  // edges even.
  if (b.bottom <= b.top) b.bottom = b.top + 2;
  if (b.right <= b.left) b.right = b.left + 2;
  b.top = rvyMax(b.top, 0);
  b.left = rvyMax(b.left, 0);
  if (b.right > tw) b.right = rvyEven(tw);
  if (b.bottom > th) b.bottom = rvyEven(th);
  return b;
}

// Format 3 is packed 4:2:2, where two neighbouring pixels share their chroma, so an odd width
// would cut a pair.
bool FormatAccepted(const RVY_Image *image) {
  return image->format == 1 || image->format == 2 || (image->format == 3 && (image->width & 1) == 0);
}

// Copies pixel bytes only, so row padding in the destination stays as it was and the pitches may
// differ. The caller must have matched size and format and checked both pitches.
void CopyRows(const RVY_Image *src, RVY_Image *dst) {
  const int32_t row = src->width * rvyBytesPerPixel(src->format);
  for (int32_t y = 0; y < src->height; ++y)
    memcpy(dst->data + static_cast<int64_t>(y) * dst->pitch, src->data + static_cast<int64_t>(y) * src->pitch,
           static_cast<size_t>(row));
}

// Pitch and data are needed for pixel work: a row's bytes must fit the pitch.
bool PixelsUsable(const RVY_Image *im) {
  // The product is taken in 64 bits so that a huge width cannot wrap and pass. A negative pitch
  // fails.
  return im->data && im->width > 0 && im->height > 0 &&
         static_cast<int64_t>(im->pitch) >= static_cast<int64_t>(im->width) * rvyBytesPerPixel(im->format);
}

}  // namespace

int32_t RVY_InitTransform(MMemMgrHandle pool, RVY_Handle *out) {
  if (!out) return RVY_ERR_PARAM;
  *out = nullptr;
  RVY_Engine *h = static_cast<RVY_Engine *>(rvyCalloc(pool, sizeof(RVY_Engine)));
  if (!h) return RVY_ERR_NO_MEMORY;
  h->pool = pool;
  // Each allocation is tried only if the one before succeeded, and the zeroed handle leaves the
  // rest null. Testing the last link therefore detects a failure anywhere, and RVY_UninitTransform
  // can take down the partly built handle.
  h->distort = static_cast<RVY_DistortContext *>(rvyCalloc(pool, sizeof(RVY_DistortContext)));
  if (h->distort) h->transform = static_cast<RVY_TransformContext *>(rvyCalloc(pool, sizeof(RVY_TransformContext)));
  if (h->transform) h->expression = static_cast<RVY_ExpressionContext *>(rvyCalloc(pool, sizeof(RVY_ExpressionContext)));
  if (h->expression) h->list = static_cast<RVY_RegionList *>(rvyCalloc(pool, sizeof(RVY_RegionList)));
  // Room for three rectangles, the same limit that stops the box loop in RVY_GetTransformRegion.
  if (h->list) h->list->rects = static_cast<RVY_Rect *>(MMemAlloc(pool, 3 * sizeof(RVY_Rect)));
  if (!h->list || !h->list->rects) {
    RVY_UninitTransform(&h);
    return RVY_ERR_NO_MEMORY;
  }
  *out = h;
  return RVY_OK;
}

int32_t RVY_UninitTransform(RVY_Handle *handle) {
  if (!handle || !*handle) return RVY_OK;
  RVY_Engine *h = *handle;
  // Read out first because the pool is still needed for the frees, the last of which is the handle
  // itself.
  MMemMgrHandle pool = h->pool;
  Free(pool, h->distort);
  Free(pool, h->transform);
  // The boxes hang off the expression context, so they go before it.
  if (h->expression) rvyReleaseExpRegion(pool, h->expression);
  Free(pool, h->expression);
  if (h->list) Free(pool, h->list->rects);
  Free(pool, h->list);
  Free(pool, h);
  *handle = nullptr;
  return RVY_OK;
}

extern "C" {

RVY_API int32_t RVY_Init(MMemMgrHandle pool, int32_t mode, RVY_Handle *out) {
  if (out) *out = nullptr;
  if (mode < 1 || mode > 6 || !out) return RVY_ERR_PARAM;
  const int32_t rc = RVY_InitTransform(pool, out);
  if (rc != RVY_OK) return rc;
  (*out)->mode = mode;
  (*out)->intensity = 50;
  return RVY_OK;
}

// The handle comes by value: only the local copy is nulled, and the caller's variable must not be
// used again.
RVY_API int32_t RVY_UnInit(RVY_Handle handle) {
  if (!handle) return RVY_ERR_PARAM;
  RVY_Handle copy = handle;
  return RVY_UninitTransform(&copy);
}

RVY_API int32_t RVY_SetIntensity(RVY_Handle h, int32_t level) {
  if (!h) return RVY_ERR_PARAM;
  level = rvyMax(0, rvyMin(level, 100));
  // All modes but the nose highlight store 60 percent, truncated: 99 becomes 59 and 1 becomes 0,
  // which makes RVY_Transform skip the reshaping. The starting value of 50 set by RVY_Init is not
  // scaled.
  h->intensity = h->mode == RVY_MODE_NOSE_HIGHLIGHT ? level : level * 6 / 10;
  return RVY_OK;
}

RVY_API void RVY_GetVersion(QCF_Version *out) {
  if (out) *out = kVersion;
}

RVY_API int32_t RVY_GetTransformRegion(RVY_Handle h, const RVY_Image *image, const RVY_Rect *rect,
                                       const RVY_Point *pts, int32_t n, int32_t mode, int32_t level,
                                       RVY_RegionList **list) {
  if (!h || !image || !rect || !list) return RVY_ERR_PARAM;
  if (image->width < 1 || image->height < 1 || !FormatAccepted(image)) return RVY_ERR_PARAM;
  // The unsigned cast turns a negative level into a huge one, so one comparison covers both ends.
  if (static_cast<uint32_t>(level) > 100u || mode < 1 || mode > 6) return RVY_ERR_PARAM;
  MMemMgrHandle pool = h->pool;
  RVY_FaceFrame *frame = static_cast<RVY_FaceFrame *>(rvyCalloc(pool, sizeof(RVY_FaceFrame)));
  if (!frame) return RVY_ERR_NO_MEMORY;
  // The handle takes these values before the points are checked, so a call refused for its points
  // still changes them. The level is stored as given, without the scaling of RVY_SetIntensity.
  h->width = image->width;
  h->height = image->height;
  h->format = image->format;
  h->mode = mode;
  h->intensity = level & 255;
  if (!pts || n != 95) {
    Free(pool, frame);
    return RVY_ERR_PARAM;
  }
  // The points are turned in place, so the caller's array is copied first.
  RVY_Point *p = static_cast<RVY_Point *>(MMemAlloc(pool, 95 * sizeof(RVY_Point)));
  if (!p) {
    Free(pool, frame);
    return RVY_ERR_NO_MEMORY;
  }
  memcpy(p, pts, 95 * sizeof(RVY_Point));
  h->angle = RollAngle(p);
  h->turned_w = image->width;
  h->turned_h = image->height;
  if (h->angle != 0) {
    RVY_Rect r = *rect;
    // Turning by the negative angle levels the line from 39 to 57. The turned frame may have
    // another size than the image, and everything below is in its coordinates.
    rvyRotateFaceFeatures(image->width, image->height, &r, 1, -h->angle, p, 95, 0, &h->turned_w, &h->turned_h);
  }
  const int32_t tw = h->turned_w, th = h->turned_h;
  const RVY_Rect box = FaceBox(p, tw, th);
  RVY_Point P[12];
  int32_t flags[3];
  if (!WorkingPoints(p, tw, th, P, flags)) {
    Free(pool, p);
    Free(pool, frame);
    return RVY_ERR_PARAM;
  }
  FillFrame(p, P, frame);
  Free(pool, p);
  const int32_t lim_w = rvyMin(tw, image->width), lim_h = rvyMin(th, image->height);
  RVY_RegionList *out = h->list;
  out->count = 0;
  int32_t rc = RVY_OK;
  if (mode <= 2) {
    RVY_DistortContext *d = h->distort;
    d->box = box;
    memcpy(d->points, frame->f, sizeof d->points);
    rvyGetDistortRegion(0, 0, lim_w, lim_h, mode, h->intensity, d);
    // rvyGetDistortRegion has adjusted d->box in place; the list reports that final box.
    out->rects[out->count++] = d->box;
  } else {
    RVY_ExpressionContext *e = h->expression;
    const RVY_Rect clamped = {rvyMax(box.left, 0), rvyMax(box.top, 0), rvyMin(box.right, lim_w),
                              rvyMin(box.bottom, lim_h)};
    rvyInitFaceParams(e, 12, frame, h->intensity, &clamped);
    rc = rvyGetExpression(pool, e, mode, flags);
    if (mode == 6) {
      // Kept in the transform context because the frame is freed before RVY_DoTransform runs. The
      // width is half the distance between points 45 and 51.
      h->transform->level = h->intensity;
      h->transform->nose_width = frame->f[23].x - frame->f[20].x;
    }
    // The clamped edges are written back to the box as well as to the list, since RVY_DoTransform
    // finds a box by comparing all four edges. On an error the list stays empty.
    for (RVY_RegionBox *b = e->boxes; b && rc == RVY_OK && out->count < 3; b = b->next) {
      b->left = rvyMax(b->left, 0);
      b->top = rvyMax(b->top, 0);
      b->right = rvyMin(b->right, tw);
      b->bottom = rvyMin(b->bottom, th);
      out->rects[out->count++] = {b->left, b->top, b->right, b->bottom};
    }
    // The context outlives the frame freed below, so it must not keep the pointer.
    e->frame = nullptr;
  }
  Free(pool, frame);
  *list = out;
  return rc;
}

RVY_API int32_t RVY_DoTransform(RVY_Handle h, RVY_Image *src, RVY_Image *dst, const RVY_Rect *region) {
  if (!h || !region || !src) return RVY_ERR_PARAM;
  // A destination sharing the source's pixels is treated as work in place.
  if (dst == src || (dst && dst->data == src->data)) dst = nullptr;
  if (dst && (dst->width != src->width || dst->height != src->height)) return RVY_ERR_PARAM;
  if (!PixelsUsable(src) || (dst && !PixelsUsable(dst))) return RVY_ERR_PARAM;
  if (!FormatAccepted(src) || src->format != h->format || src->width != h->width || src->height != h->height)
    return RVY_ERR_PARAM;
  const int32_t bpp = rvyBytesPerPixel(src->format);
  MMemMgrHandle pool = h->pool;
  // These modes work from the box stored in the distort context; the region passed in only has to
  // be non-null.
  if (h->mode <= 2) {
    RVY_DistortContext *d = h->distort;
    d->angle = h->angle;
    d->turned_w = h->turned_w;
    d->turned_h = h->turned_h;
    return h->mode == 1 ? rvySlenderFaceStep(pool, d, src, dst, h->intensity)
                        : rvyEyeEnlargeStep(pool, d, src, dst, h->intensity);
  }
  RVY_RegionBox *box = h->expression->boxes;
  while (box && (box->left != region->left || box->top != region->top || box->right != region->right ||
                 box->bottom != region->bottom))
    box = box->next;
  // A region that matches no box is not an error: the pixels stay untouched.
  if (!box) return RVY_OK;
  RVY_TransformContext *t = h->transform;
  const int32_t w = box->right - box->left, hh = box->bottom - box->top;
  if (w <= 0 || hh <= 0) return RVY_OK;
  uint8_t *work = nullptr;
  t->format = src->format;
  t->angle = h->angle;
  t->turned_w = h->turned_w;
  t->turned_h = h->turned_h;
  // The box-local path needs the box inside the image (the turned path clips on its own).
  const bool inside = box->right <= src->width && box->bottom <= src->height;
  // In place, the warp would read pixels it has already overwritten, so the box is copied out and
  // read from there. Coordinates become box-local, with the origin recording where the box sits in
  // the image.
  if ((h->angle == 0 || src->format != 3) && !dst && inside) {
    const int32_t pitch = AlignSize(w * bpp, 4);
    work = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(pitch) * hh));
    if (!work) return RVY_ERR_NO_MEMORY;
    uint8_t *at = src->data + static_cast<int64_t>(box->top) * src->pitch + static_cast<int64_t>(box->left) * bpp;
    for (int32_t y = 0; y < hh; ++y)
      memcpy(work + static_cast<int64_t>(y) * pitch, at + static_cast<int64_t>(y) * src->pitch, static_cast<size_t>(w) * bpp);
    t->box = {0, 0, w, hh};
    t->origin_x = box->left;
    t->origin_y = box->top;
    t->width = w;
    t->height = hh;
    t->src = work;
    t->src_pitch = pitch;
    t->dst = at;
    t->dst_pitch = src->pitch;
  } else if (h->angle == 0 && src->format == 3 && !dst) {
    return RVY_OK;  // an upright box outside the image has nothing to change
  } else {
    // Here coordinates are those of the whole image. This serves a separate destination, a turned
    // format 3 image, and boxes of formats 1 and 2 that reach past the image.
    t->box = {box->left, box->top, box->right, box->bottom};
    t->origin_x = t->origin_y = 0;
    t->width = src->width;
    t->height = src->height;
    t->src = src->data;
    t->src_pitch = src->pitch;
    t->dst = dst ? dst->data : src->data;
    t->dst_pitch = dst ? dst->pitch : src->pitch;
  }
  // Fixed point with 15 fraction bits: 10 pixels become 327680. An int32 holds this only for
  // values below 65536 pixels.
  t->box_q[0] = t->box.left * 32768;
  t->box_q[1] = t->box.top * 32768;
  t->box_q[2] = t->box.right * 32768;
  t->box_q[3] = t->box.bottom * 32768;
  t->width_q = t->width * 32768;
  t->height_q = t->height * 32768;
  if (h->mode == RVY_MODE_NOSE_HIGHLIGHT)
    rvyDoNoseHighlight(pool, t, box, h->angle);
  else
    rvyDoTransform(pool, t, box);
  Free(pool, work);
  return RVY_OK;
}

RVY_API int32_t RVY_Transform(RVY_Handle h, const RVY_Image *image, const RVY_FaceSet *faces, RVY_Image *dst) {
  if (!h || !image || !faces) return RVY_ERR_PARAM;
  // A separate destination receives a copy of the image and all the work; the image itself is
  // never written.
  RVY_Image work = *image;
  if (dst && dst != image && dst->data != image->data) {
    if (dst->width != image->width || dst->height != image->height || dst->format != image->format)
      return RVY_ERR_PARAM;
    if (image->format < 1 || image->format > 6 || !PixelsUsable(image) || !PixelsUsable(dst)) return RVY_ERR_PARAM;
    // The copy precedes the intensity and face checks, so the destination holds the full image
    // even when nothing is reshaped.
    CopyRows(image, dst);
    work = *dst;
  }
  if (h->intensity < 1) return RVY_OK;
  if (faces->face_count < 1) return RVY_OK;
  if (!faces->rects) return RVY_ERR_PARAM;
  // Two faces with 190 points give 95 each; any other quotient is refused by the region step.
  const int32_t per_face = faces->point_count / faces->face_count;
  int32_t rc = RVY_OK;
  for (int32_t i = 0; i < faces->face_count && rc == RVY_OK; ++i) {
    const RVY_Point *pts = faces->points ? faces->points + static_cast<int64_t>(per_face) * i : nullptr;
    RVY_RegionList *list = nullptr;
    // The stored intensity is already scaled and goes through unchanged. Since each face works on
    // the same pixels, a later face sees the result of the earlier ones.
    rc = RVY_GetTransformRegion(h, &work, &faces->rects[i], pts, per_face, h->mode, h->intensity, &list);
    for (int32_t k = 0; rc == RVY_OK && k < list->count; ++k) rc = RVY_DoTransform(h, &work, nullptr, &list->rects[k]);
    // Runs after a failure too, so no face leaves its boxes behind. The first error ends the loop,
    // and faces finished before it stay reshaped.
    rvyReleaseExpRegion(h->pool, h->expression);
  }
  return rc;
}

}  // extern "C"
