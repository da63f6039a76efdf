/*
 * Turns a face's box and landmarks into a trimap, hands that to the graph cut and cleans up the
 * resulting mask. A trimap holds 255 for seed pixels, 128 for undecided ones and 0 for the rest.
 * The still path overlays the seed on a drawn prior, while the video path draws a band of 128
 * around the seed or the previous mask and feeds the cut with colour histograms. Both then run the
 * region filter before the hole filling, and work images come from the caller's pool and go back
 * to it before the return.
 */
#include "qxr_matting.h"

#include "fixmath.h"
#include "qxr_filter.h"
#include "qxr_graphcut.h"
#include "qxr_init.h"
#include "qxr_kit.h"
#include "qxr_region.h"
#include "vs31_colour.h"

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
uint8_t *rrow(QXRRawImage *m, int32_t y) { return m->data + int64_t{y} * m->stride; }

int32_t layout_code(const QXRFace *f) { return f->point_count == 95 ? 2 : f->point_count == 16 ? 1 : 0; }

// Sums in 64 bits and narrows to the unsigned type that LSQRT is given, so distances up to 65535
// keep their exact square.
uint32_t sqd(int32_t dx, int32_t dy) { return static_cast<uint32_t>(int64_t{dx} * dx + int64_t{dy} * dy); }

// Ellipse and neck disk of 128 from the 16-point layout.
void draw_prior(const QXRPoint *q, QXRRawImage *p) {
  QXRPoint key[3];
  _GetKeyPts_16pt(q, key, p->width, p->height);
  qfvideomskd_FillEllipse(p, key, 128);
  QXRPoint c;
  int32_t r;
  // On a non-zero status c and r have not been set, so the disk has to be skipped.
  if (_GetNeckPara(q, &c, &r) == 0) qfvideomskd_FillCircle(p, c, r, 128);
}

int32_t fill_holes(MMemMgrHandle pool, QXRRawImage *matte, QXRRawImage *hole) {
  // The filling works on 32-bit pixels, hence the round trip through hole. The matte is rewritten
  // only after success, so a failure leaves it as it was.
  qfvideomskd_U1to_I32(matte, hole);
  const int32_t rc = qfvideomskd_Region_Filling(pool, hole, 0);
  if (rc) return rc;
  qfvideomskd_I32to_U1(hole, matte);
  return 0;
}

}  // namespace

extern "C" {

// Extends the line q12 to q13 at both ends by 0.28 of its length, then shifts both ends so that
// the middle of q12 and q13 lands on that of q0 and q7. With q12 (100,50), q13 (40,50) and r 1,
// the x values before the shift are 116 and 23.
void _GetKeyPts_16pt(const QXRPoint *q, QXRPoint *out, int32_t width, int32_t height) {
  const int32_t dx = q[12].x - q[13].x, dy = q[12].y - q[13].y;
  const auto a1 = static_cast<int32_t>(LSQRT(sqd(q[15].x - q[12].x, q[15].y - q[12].y)));
  const auto a2 = static_cast<int32_t>(LSQRT(sqd(q[15].x - q[13].x, q[15].y - q[13].y)));
  // The ratio lengthens one end and shortens the other when q15 lies off centre. Adding 1 to both
  // distances keeps the divisor from being zero.
  const float r = static_cast<float>(a1 + 1) / static_cast<float>(a2 + 1);
  const int32_t ox = (q[7].x + q[0].x) / 2 - (q[12].x + q[13].x) / 2;
  const int32_t oy = (q[7].y + q[0].y) / 2 - (q[12].y + q[13].y) / 2;
  auto cl = [&](int32_t x, int32_t y) { return QXRPoint{clampi(x, 0, width - 1), clampi(y, 0, height - 1)}; };
  out[0] = cl(static_cast<int32_t>(0.28f * dx * r + q[12].x) + ox, static_cast<int32_t>(0.28f * dy * r + q[12].y) + oy);
  // Goes past q14 by 0.3 of the way from q15 to q14: with y 70 and 90 the result is 96.
  out[1] = cl(static_cast<int32_t>(0.3f * (q[14].x - q[15].x) + q[14].x),
              static_cast<int32_t>(0.3f * (q[14].y - q[15].y) + q[14].y));
  out[2] = cl(static_cast<int32_t>(q[13].x - 0.28f * dx / r) + ox, static_cast<int32_t>(q[13].y - 0.28f * dy / r) + oy);
}

int32_t _GetNeckPara(const QXRPoint *q, QXRPoint *centre, int32_t *radius) {
  const QXRPoint a{(q[0].x + q[3].x + q[4].x + q[7].x) / 4, (q[0].y + q[3].y + q[4].y + q[7].y) / 4};
  const QXRPoint b{(q[8].x + q[9].x + q[10].x + q[11].x) / 4, (q[8].y + q[9].y + q[10].y + q[11].y) / 4};
  const int32_t dx = b.x - a.x, dy = b.y - a.y;
  const auto len = static_cast<int32_t>(LSQRT(sqd(dx, dy)));
  // Returns before the division by len, leaving both outputs untouched. With means (60,40) and
  // (60,80) len is 40, the centre becomes (60,208) and the disk's upper edge is at y 80.
  if (len == 0) return -3;
  *centre = {b.x + dx * 128 / len, b.y + dy * 128 / len};
  *radius = 128;
  return 0;
}

// Tests read the mask while marks go to a copy; marking in place would turn 255 into 128 and make
// later pixels look like boundary.
int32_t qfvideomskd__BandWidth3(MMemMgrHandle pool, QXRRawImage *mask) {
  if (!mask || !mask->data) return -4;
  const int32_t W = mask->width, H = mask->height;
  // The border strips are 5 pixels deep, so a smaller image would be written outside its bounds.
  if (W < 5 || H < 5) return -3;
  QXRRawImage *band = qfvideomskd_CopyImg(pool, mask);
  if (!band) return -1;
  auto at = [&](int32_t x, int32_t y) { return mask->data[int64_t{y} * mask->stride + x]; };
  auto mark = [&](int32_t x, int32_t y) { band->data[int64_t{y} * band->stride + x] = 128; };
  for (int32_t x = 0; x < W; ++x) {
    if (at(x, 0) == 255)
      for (int32_t y = 0; y < 5; ++y) mark(x, y);
    if (at(x, H - 1) == 255)
      for (int32_t y = H - 5; y < H; ++y) mark(x, y);
  }
  for (int32_t y = 0; y < H; ++y) {
    if (at(0, y) == 255)
      for (int32_t x = 0; x < 5; ++x) mark(x, y);
    if (at(W - 1, y) == 255)
      for (int32_t x = W - 5; x < W; ++x) mark(x, y);
  }
  for (int32_t y = 1; y < H - 1; ++y)
    for (int32_t x = 1; x < W - 1; ++x) {
      if (at(x, y) != 255) continue;
      // Only a 255 pixel with a 4-neighbour that is not 255 gets a cross of 4 pixels each way. For
      // a vertical edge starting at x 10 this marks x 6 to 14, so the band covers both sides.
      if (at(x - 1, y) == 255 && at(x + 1, y) == 255 && at(x, y - 1) == 255 && at(x, y + 1) == 255) continue;
      for (int32_t k = -4; k <= 4; ++k) {
        if (y + k >= 0 && y + k < H) mark(x, y + k);
        if (x + k >= 0 && x + k < W) mark(x + k, y);
      }
    }
  MMemCpy(mask->data, band->data, static_cast<size_t>(mask->size));
  qfvideomskd_ReleaseImg(pool, &band);
  return 0;
}

int32_t qfvideomskd_Facematting_Img(MMemMgrHandle pool, const QXRImage *small, const QXRFace *face,
                                    QXRRawImage *matte) {
  if (!small || !face || !matte || !matte->data) return -4;
  MMemSet(matte->data, 0, static_cast<size_t>(matte->size));
  const int32_t W = matte->width, H = matte->height;
  QXRRawImage *hole = qfvideomskd_CreateImg(pool, W, H, 32, 1);
  QXRRawImage *p = hole ? qfvideomskd_CreateImg(pool, W, H, 8, 1) : nullptr;
  int32_t rc = p ? 0 : -1;
  if (rc == 0) {
    if (face->point_count == 16 && face->points) {
      draw_prior(face->points, p);
    } else if (face->point_count == 95 && face->points) {
      // The 95 points are reduced to the 16-point layout first, so both layouts share one drawing
      // routine. If this allocation fails the prior stays undrawn and the run goes on.
      auto *q = static_cast<QXRPoint *>(MMemAlloc(pool, sizeof(QXRPoint) * 16));
      if (q) {
        qfvideomskd_Trans95ptsTo16pts(face->points, q, W, H);
        draw_prior(q, p);
      }
      MMemFree(pool, q);
    } else if (face->point_count == 0) {
      MMemSet(p->data, 128, static_cast<size_t>(p->size));
    }
    // The seed step gets a YUV copy for BGR input, but the cut further down still reads the
    // original BGR image.
    if (small->format == QXR_FMT_BGR) {
      QXRImage yuv;
      rc = qfvideomskd_ImgCreate(pool, &yuv, QXR_FMT_YUV, small->width, small->height) ? -1 : 0;
      if (rc == 0) {
        VS31BGRIMG2YUV(small->planes[0], static_cast<int32_t>(small->pitches[0]), yuv.planes[0],
                       static_cast<int32_t>(yuv.pitches[0]), small->width, small->height);
        rc = qfvideomskd_Init_Face_Rgn(pool, &yuv, face, matte);
      }
      qfvideomskd_ImgRelease(pool, &yuv);
    } else {
      rc = qfvideomskd_Init_Face_Rgn(pool, small, face, matte);
    }
  }
  if (rc == 0) {
    // Seed pixels at 255 win over the prior; the remaining ones take its value, so the matte
    // itself becomes the trimap that the cut reads and overwrites.
    for (int32_t y = 0; y < H; ++y) {
      uint8_t *m = rrow(matte, y);
      const uint8_t *q = rrow(p, y);
      for (int32_t x = 0; x < W; ++x)
        if (m[x] < 255) m[x] = q[x];
    }
    rc = qfvideomskd_Grabcuts_Img(pool, small, matte, matte);
  }
  if (rc == 0) rc = qfvideomskd_SmoothBinaryImg(pool, matte, 2, 1, 100, 130);
  // Mode 1 keeps fewer secondary regions than the video path's mode 2. It runs before the filling
  // so that holes are filled only in regions that survive.
  if (rc == 0) rc = qfvideomskd_Region_Filter(pool, matte, 1, layout_code(face), face);
  if (rc == 0) rc = fill_holes(pool, matte, hole);
  if (rc == 0) rc = qfvideomskd_SmoothBinaryImg(pool, matte, 3, 1, 100, 130);
  qfvideomskd_ReleaseImg(pool, &hole);
  qfvideomskd_ReleaseImg(pool, &p);
  return rc;
}

int32_t qfvideomskd_FaceMatting_video(MMemMgrHandle pool, const QXRImage *small, const QXRFace *face,
                                      QXRRawImage *prior, const QXRColourHist *history, QXRRawImage *matte) {
  if (!small || !face || !matte || !matte->data) return -4;
  if (face->point_count > 0 && !face->points) return -3;
  MMemSet(matte->data, 0, static_cast<size_t>(matte->size));
  QXRRawImage *hole = qfvideomskd_CreateImg(pool, matte->width, matte->height, 32, 1);
  if (!hole) return -1;
  const uint32_t f = small->format;
  // The bin count per channel follows the colour format and must equal the history's for the two
  // to be mixed cell by cell.
  QXRColourHist rec{f == QXR_FMT_YUV || f == QXR_FMT_YUYV ? 32 : f == QXR_FMT_BGR ? 16 : 0, 0, 0, nullptr, nullptr};
  QXRRawImage *p = qfvideomskd_CreateImg(pool, small->width, small->height, 8, 1);
  if (p) {
    qfvideomskd_Init_Face_Rgn(pool, small, face, p);
    // Counts come from this frame's seed even when a prior is given, because the prior replaces
    // only the trimap.
    qfvideomskd_GetHistgram(pool, small, p, 255, 0, &rec);
  }
  QXRRawImage *trimap = p;
  if (prior) {
    qfvideomskd__BandWidth3(pool, prior);
    if (rec.fg && rec.bg && history && history->fg && history->bg && history->bins == rec.bins) {
      const size_t cells = static_cast<size_t>(rec.bins) * rec.bins * rec.bins;
      MMemCpy(rec.bg, history->bg, cells * sizeof(uint32_t));
      // The new foreground weighs double: a cell with 3 now and 5 in the history becomes 11. The
      // total below is scaled the same way to stay in proportion, while the background is taken
      // from the history alone.
      for (size_t k = 0; k < cells; ++k) rec.fg[k] = 2 * rec.fg[k] + history->fg[k];
      rec.fg_count = 2 * rec.fg_count + history->fg_count;
      rec.bg_count = history->bg_count;
    }
    trimap = prior;
  } else if (p) {
    qfvideomskd__BandWidth3(pool, p);
  }
  int32_t rc = qfvideomskd_Grabcuts_video(pool, small, trimap, &rec, matte);
  if (rc == 0) rc = qfvideomskd_Region_Filter(pool, matte, 2, layout_code(face), face);
  if (rc == 0) rc = fill_holes(pool, matte, hole);
  // The smoothing status is not passed on, so rc still reports the filling.
  if (rc == 0) qfvideomskd_SmoothBinaryImg(pool, matte, 2, 1, 90, 130);
  qfvideomskd_ReleaseImg(pool, &p);
  qfvideomskd_ReleaseImg(pool, &hole);
  // The histogram arrays in rec belong to this call; the history's arrays stay with the caller.
  MMemFree(pool, rec.fg);
  MMemFree(pool, rec.bg);
  return rc;
}

}  // extern "C"
