// The foundation's skin mask: reduction and seeds that also read RGB layouts, the growth that
// fades far from the face centre, and the per-face crop builder.
#include <algorithm>

#include "qfn_foundation.h"
#include "qsm_internal.h"
#include "vs31_colour.h"

namespace {

// The colour of a pixel as Y, U, V: RGB (red first), BGR (red last) and 5-6-5 layouts converted.
uint32_t YuvOf(const VS31Img *img, int32_t x, int32_t y) {
  // BGR pixels have their first and third bytes swapped before the conversion, so that red sits
  // where the RGB case has it. Layouts without a conversion go through qsmPixel.
  const uint32_t c = VS31ImgGetPixel(img, x, y);
  uint32_t out = c;
  switch (img->format) {
    case VS31_FMT_RGB:
    case VS31_FMT_RGB565: VS31RGB2YUV(c, &out); break;
    case VS31_FMT_BGR: VS31RGB2YUV((c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF), &out); break;
    default: return qsmPixel(img, x, y);
  }
  return out;
}

// This list must match the converting cases of YuvOf: a layout missing here would go to
// qsmReduceImage and skip the conversion.
bool ConvertedLayout(uint32_t f) { return f == VS31_FMT_RGB || f == VS31_FMT_BGR || f == VS31_FMT_RGB565; }

}  // namespace

// The circle passes through the rectangle's bottom right corner. As the centre is rounded down,
// that is the farthest corner: 10 to 15 has centre 12, with 3 to the right and 2 to the left.
qsmFalloff qfnCircleFalloff(const VS31Rect &r) {
  const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const int64_t radius2 = int64_t{r.right - cx} * (r.right - cx) + int64_t{r.bottom - cy} * (r.bottom - cy);
  return qsmFalloff{1, 1, radius2, cx, cy, true};
}

void qfnReduceImage(const VS31Img *src, VS31Img *dst, int32_t fx, int32_t fy) {
  if (!src || !dst || fx < 1 || fy < 1) return;
  if (!ConvertedLayout(src->format)) {
    qsmReduceImage(src, dst, fx, fy);
    return;
  }
  for (int32_t i = 0; i < dst->height; ++i) {
    uint8_t *q = dst->data + static_cast<ptrdiff_t>(i) * dst->pitch;
    for (int32_t j = 0; j < dst->width; ++j) {
      // One source pixel, the top left of each cell, stands for the whole cell. The caller must
      // size dst so that the last j * fx and i * fy stay inside src.
      const uint32_t c = YuvOf(src, j * fx, i * fy);
      q[3 * j] = static_cast<uint8_t>(c >> 16), q[3 * j + 1] = static_cast<uint8_t>(c >> 8), q[3 * j + 2] = static_cast<uint8_t>(c);
    }
  }
}

int32_t qfnGenerateSeeds(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin) {
  return qsmSeedGrid(image, rect, seeds, margin, false, YuvOf);
}

int32_t qfnGrowFromSeeds(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds, int32_t area,
                         const uint32_t *centre, uint32_t mean, int32_t a, int32_t b, int32_t variant) {
  qsmFalloff fo{};
  // The shorter axis gets the larger weight and the longer one sets the limit: a = 400, b = 100
  // gives vertical weight 4 and limit 400. The quotient is an integer, so 300 and 200 give 1, a
  // circle.
  if (a > b) {
    fo.vertical = b > 0 ? a / b : 1, fo.horizontal = 1, fo.limit = a;
  } else {
    fo.horizontal = a > 0 ? b / a : 1, fo.vertical = 1, fo.limit = b;
  }
  fo.has_centre = centre != nullptr;
  if (centre) fo.cx = static_cast<int16_t>(*centre & 0xFFFF), fo.cy = static_cast<int16_t>(*centre >> 16);
  return qsmGrow(pool, image, out, seeds, area, centre, mean, variant, &fo);
}

int32_t qfnMaskFromFaceRectsEx(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                               int32_t fx, int32_t fy, VS31Mask *out) {
  return qsmMaskFromFaceRectsExImpl(pool, src, faces, face_count, fx, fy, out, true);
}

int32_t qfnMaskFromFaceCrops(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                             int32_t fx, int32_t fy, VS31Mask *out, int32_t seed_mode) {
  if (!src || !out || !out->data || (face_count > 0 && !faces) || fx < 1 || fy < 1) return QSM_ERR_PARAM;
  qsmSeedArrays arrays(pool);
  if (!arrays.Create()) return QSM_ERR_NO_MEMORY;
  VS31Seeds &seeds = arrays.seeds;
  VS31MaskSet(out, 0);
  out->rect = VS31Rect{0, 0, out->width - 1, out->height - 1};
  VS31Img reduced{};
  bool owned = false;
  int32_t rc = QSM_OK;
  for (int32_t f = 0; f < face_count && rc == QSM_OK; ++f) {
    // Each face works on its own copy of the descriptor, since the origin and size are changed
    // below and src must stay as it is for the next face.
    VS31Img crop = *src;
    rc = VS31ImgChunky2Plannar(&crop);
    if (rc != VS31_OK) break;
    const VS31Rect &face = faces[f];
    const int32_t w4 = (face.right - face.left) / 4, h4 = (face.bottom - face.top) / 4;
    // The origin is rounded down to the factor so that crop pixels line up with mask cells, and
    // made even for chroma shared by pairs. With factor 4, 410 becomes 408; a start left of the
    // image becomes 0.
    const int32_t ox = face.left - w4 >= 0 ? ((face.left - w4) / fx * fx) & ~1 : 0;
    const int32_t oy = face.top - h4 >= 0 ? ((face.top - h4) / fy * fy) & ~1 : 0;
    const int32_t l1 = face.left - ox, r1 = face.right - ox, t1 = face.top - oy, b1 = face.bottom - oy;
    VS31ImgOffset(&crop, ox, oy);
    const int32_t ux = 4 * fx, uy = 4 * fy;
    int32_t cw = ((r1 - l1) + (r1 - l1) / 2 + ux - 1) / ux * ux;
    int32_t ch = ((b1 - t1) + (b1 - t1) / 2 + uy - 1) / uy * uy;
    // At the image's edge the size is rounded down, not up, so the crop never reads past it: 500
    // columns left at factor 4 become 496.
    if (cw > src->width - ox) cw = (src->width - ox) / ux * ux;
    if (ch > src->height - oy) ch = (src->height - oy) / uy * uy;
    if (cw / fx < 1 || ch / fy < 1) continue;
    crop.width = cw, crop.height = ch;
    // The window shares the buffer and pitch of out, so growth in crop coordinates lands directly
    // in the full mask.
    VS31Mask window = *out;
    window.data = out->data + static_cast<ptrdiff_t>(oy / fy) * out->pitch + ox / fx;
    window.width = cw / fx, window.height = ch / fy;
    window.rect = VS31Rect{0, 0, window.width - 1, window.height - 1};
    // The flag keeps apart a reduction taken from the pool and one that merely borrows the
    // source's pixels, which must not be released here.
    if (owned) VS31ImgRelease(pool, &reduced);
    owned = false;
    if (fx == 1 && fy == 1 && crop.format == VS31_FMT_YUV) {
      reduced = crop;
    } else {
      reduced = VS31Img{};
      rc = VS31ImgCreate(pool, &reduced, VS31_FMT_YUV, cw / fx, ch / fy);
      if (rc != VS31_OK) {
        rc = rc == VS31_ERR_NO_MEMORY ? QSM_ERR_NO_MEMORY : rc;
        break;
      }
      owned = true;
      qfnReduceImage(&crop, &reduced, fx, fy);
    }
    const VS31Rect r = qsmReducedFace(VS31Rect{l1, t1, r1, b1}, fx, fy, reduced.width, reduced.height);
    const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    const uint32_t centre = (static_cast<uint32_t>(cx) & 0xFFFF) | static_cast<uint32_t>(cy) << 16;
    rc = qfnGenerateSeeds(&reduced, r, &seeds, 2);
    // A face without seeds is skipped with rc still 0; an error also continues, and the loop
    // condition then stops.
    if (rc != QSM_OK || seeds.count == 0) continue;
    // The mean comes from the seeds with margin 2, before mode 1 overwrites them with the margin 0
    // grid.
    const uint32_t mean = qsmMeanSeedColor(seeds.colours, seeds.count);
    if (seed_mode == 1) {
      rc = qfnGenerateSeeds(&reduced, r, &seeds, 0);
      if (rc == QSM_OK) rc = qsmSortSeeds(pool, &seeds, mean, centre);
    } else {
      rc = VS31FilterSeeds(pool, mean, &seeds, 0);
      if (rc == VS31_ERR_NO_MEMORY) rc = QSM_ERR_NO_MEMORY;
    }
    if (rc != QSM_OK || seeds.count == 0) continue;
    const int32_t radius2 = (r.right - cx) * (r.right - cx) + (r.bottom - cy) * (r.bottom - cy);
    rc = qfnGrowFromSeeds(pool, &reduced, &window, &seeds, (r.right - r.left) * (r.bottom - r.top), &centre, mean,
                          radius2, radius2, seed_mode);
  }
  if (owned) VS31ImgRelease(pool, &reduced);
  return rc;
}
