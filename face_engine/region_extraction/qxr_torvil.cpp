/*
 * Turns face rectangles in an image into one 8-bit mask of the face regions. For each face, either
 * entry point enlarges the rectangle, cuts out a reduced image, has a matte computed on it and
 * merges that matte into the mask. The still call treats faces independently and keeps nothing of
 * them. The video call also keeps colour histograms, rectangles and masks of recent frames in the
 * handle, indexed by the face's position in the list, and uses them to guide the next matte and to
 * smooth the mask over time. A handle must be created first and released last, and its pool
 * supplies the working memory.
 */
#include "qxr_torvil.h"

#include <math.h>
#include <time.h>

#include "fixmath.h"
#include "qxr_colour.h"
#include "qxr_kit.h"
#include "qxr_matting.h"
#include "qxr_rotate.h"

// The face engine's log sink (front end): formats one line and hands it to the log hook.
void JPrintf(const char *format, ...);

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The formats both entry points accept. QXR_FMT_YUV is absent although _GetLocSmlImg can crop it.
bool still_format(uint32_t f) {
  return f == QXR_FMT_BGR || f == QXR_FMT_YUYV || f == QXR_FMT_NV21 || f == QXR_FMT_NV12;
}

// Compares whole-number quotients, so a mask whose size was rounded down still fits: 1280x720
// against 426x240 gives 3 and 3. The pitch must be exactly what qxr_pitch4 returns for the width,
// because rows are addressed through it.
bool mask_fits(const QXRImage *img, const QXRMask *m) {
  return m->width >= 1 && m->height >= 1 && img->width / m->width == img->height / m->height &&
         m->pitch == qxr_pitch4(m->width);
}

// Sizes the mask so that the widest face is about 70 pixels across, and makes it the handle's.
int32_t size_mask(QXR_Handle h, const QXRImage *img, const QXRFaceInfo *faces, QXRMask *mask) {
  int32_t widest = 0;
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t w = faces->rects[i].right - faces->rects[i].left;
    widest = w > widest ? w : widest;
  }
  int32_t mw = img->width, mh = img->height;
  if (widest > 0) {
    // The floor of 1 keeps the mask from being larger than the image. With a widest face of 210
    // pixels k is 3, so 1280x720 becomes 426x240; a 50-pixel face leaves the size alone.
    const float k = fmaxf(1.0f, static_cast<float>(widest) / 70.0f);
    mw = static_cast<int32_t>(static_cast<float>(img->width) / k);
    mh = static_cast<int32_t>(static_cast<float>(img->height) / k);
  }
  QXRMask *own = h->owned_mask;
  // An unchanged size reuses the buffer, which spares an allocation per frame.
  if (own->data && own->width == mw && own->height == mh) {
    MMemSet(own->data, 0, static_cast<size_t>(own->pitch) * own->height);
  } else {
    qfvideomskd_MskRelease(h->pool, own);
    const int32_t rc = qfvideomskd_MskCreate(h->pool, own, mw, mh);
    if (rc) return rc;
  }
  *mask = *own;
  return mw >= 1 && mh >= 1 ? 0 : -3;
}

float image_per_mask(const QXRImage *img, const QXRMask *m) {
  return static_cast<float>(img->width) / static_cast<float>(m->width);
}

// One face of either entry point up to its matte: the small image, the matte and the face.
struct FaceWork {
  MMemMgrHandle pool;
  QXRImage small{};
  bool small_made = false;
  QXRRawImage *matte = nullptr;
  QXRPoint *points = nullptr;
  QXRRect larger{};
  float scale = 1.0f;
  QXRFace face{};
  explicit FaceWork(MMemMgrHandle p) : pool(p) {}
  ~FaceWork() {
    if (small_made) qfvideomskd_ImgRelease(pool, &small);
    qfvideomskd_ReleaseImg(pool, &matte);
    MMemFree(pool, points);
  }
  // Cuts the face-and-neck rectangle out at the reduction and makes the matte.
  int32_t cut(const QXRImage *img, const QXRMask *mask, const QXRRect &rect, int32_t roll, int32_t width,
              int32_t tolerance) {
    int32_t rc = _GetLargerFaceRect2(&rect, roll, img->width, img->height, tolerance, &larger);
    if (rc) return rc;
    _GetReduce(&larger, width, roll, &scale);
    // The small image is never made finer than the mask, since detail beyond the mask's resolution
    // would be lost when the matte is written back.
    scale = fmaxf(scale, image_per_mask(img, mask));
    rc = _GetLocSmlImg(pool, img, &larger, &small, scale);
    // Set before rc is tested, so that whatever a failed crop left in small is still released.
    small_made = true;
    if (rc) return rc;
    // _GetLocSmlImg returns 0 with an empty image for a format it doesn't handle, so success alone
    // doesn't prove there are pixels.
    if (!small.planes[0] || small.width < 1 || small.height < 1) return -2;
    matte = qfvideomskd_CreateImg(pool, small.width, small.height, 8, 1);
    return matte ? 0 : -1;
  }
};

// Judges whether a matte is good enough to feed the history. It counts fully opaque pixels inside
// the face rectangle and in the four bands straight beside it; pixels in the corners or on the
// rectangle's border lines count only towards the total.
int32_t stable_matte(const QXRRawImage *m, const QXRFace &f) {
  const int32_t L = f.rect.left, T = f.rect.top, R = f.rect.right, B = f.rect.bottom;
  int64_t inside = 0, above = 0, left = 0, right = 0, below = 0, total = 0;
  for (int32_t y = 0; y < m->height; ++y) {
    const uint8_t *r = m->data + int64_t{y} * m->stride;
    for (int32_t x = 0; x < m->width; ++x) {
      if (r[x] != 255) continue;
      ++total;
      const bool in_x = L < x && x < R, in_y = T < y && y < B;
      if (in_x && in_y)
        ++inside;
      else if (in_x && y < T)
        ++above;
      else if (x < L && in_y)
        ++left;
      else if (x > R && in_y)
        ++right;
      else if (in_x && y > B)
        ++below;
    }
  }
  const int64_t area = int64_t{R - L} * (B - T);
  // Rejects a matte that is nearly empty, nearly full or misses the face. For a 20x30 face the
  // total must reach 60 and the inside count 37; in a 100x100 matte more than 9500 opaque pixels
  // is too many.
  if (total < area / 10 || total > static_cast<int64_t>(0.95 * m->width * m->height) || inside < area / 16) return 0;
  const int32_t a = f.angle;
  int64_t outer;
  // The band on the neck side is left out, because opaque pixels are expected there: below for an
  // upright face, right for angles 46 to 135, above up to 224, left up to 315. These match the
  // sides _GetLargerFaceRect2 extends furthest near the right angles. The other three bands
  // together may not outweigh the face.
  if (a < 46 || a >= 316)
    outer = left + right + above;
  else if (a <= 135)
    outer = left + below + above;
  else if (a <= 224)
    outer = left + right + below;
  else
    outer = right + below + above;
  return outer <= inside;
}

// Adds this frame's histograms of face slot i to its five-frame sums.
void remember_colours(QXR_Handle h, int32_t i, const QXRColourHist &rec) {
  MMemMgrHandle pool = h->pool;
  const size_t cells = static_cast<size_t>(rec.bins) * rec.bins * rec.bins;
  const int32_t n = h->frames[i];
  // Frames 1 to 5 fill slots 0 to 4. From the sixth on, the window is full and the oldest frame
  // has to leave the sums.
  if (n <= 4) {
    if (!h->fg_sums[i]) {
      h->fg_sums[i] = static_cast<uint32_t *>(MMemAlloc(pool, cells * 4));
      h->bg_sums[i] = static_cast<uint32_t *>(MMemAlloc(pool, cells * 4));
      if (!h->fg_sums[i] || !h->bg_sums[i]) {
        // Both sums exist or neither does. The frame count stays as it was, so the next stable
        // frame tries again from the start.
        MMemFree(pool, h->fg_sums[i]);
        MMemFree(pool, h->bg_sums[i]);
        h->fg_sums[i] = h->bg_sums[i] = nullptr;
        MMemFree(pool, rec.fg);
        MMemFree(pool, rec.bg);
        return;
      }
      MMemCpy(h->fg_sums[i], rec.fg, cells * 4);
      MMemCpy(h->bg_sums[i], rec.bg, cells * 4);
      h->fg_count_sums[i] = rec.fg_count;
      h->bg_count_sums[i] = rec.bg_count;
    } else {
      for (size_t k = 0; k < cells; ++k) h->fg_sums[i][k] += rec.fg[k], h->bg_sums[i][k] += rec.bg[k];
      h->fg_count_sums[i] += rec.fg_count;
      h->bg_count_sums[i] += rec.bg_count;
    }
    h->fg_hists[n][i] = rec.fg, h->bg_hists[n][i] = rec.bg;
    h->fg_counts[n][i] = rec.fg_count, h->bg_counts[n][i] = rec.bg_count;
    h->frames[i] = n + 1;
    return;
  }
  for (size_t k = 0; k < cells; ++k) {
    // Slides the window without re-adding five histograms. The difference may wrap below zero in
    // unsigned arithmetic, but the sum comes out right: with a sum of 50, an oldest value of 12
    // and a new one of 7, the result is 45.
    h->fg_sums[i][k] += rec.fg[k] - h->fg_hists[0][i][k];
    h->bg_sums[i][k] += rec.bg[k] - h->bg_hists[0][i][k];
  }
  h->fg_count_sums[i] += rec.fg_count - h->fg_counts[0][i];
  h->bg_count_sums[i] += rec.bg_count - h->bg_counts[0][i];
  // The oldest pair can be freed only after it has been subtracted; the shift below then
  // overwrites its pointers.
  MMemFree(pool, h->fg_hists[0][i]);
  MMemFree(pool, h->bg_hists[0][i]);
  for (int k = 0; k < 4; ++k) {
    h->fg_hists[k][i] = h->fg_hists[k + 1][i], h->bg_hists[k][i] = h->bg_hists[k + 1][i];
    h->fg_counts[k][i] = h->fg_counts[k + 1][i], h->bg_counts[k][i] = h->bg_counts[k + 1][i];
  }
  h->fg_hists[4][i] = rec.fg, h->bg_hists[4][i] = rec.bg;
  h->fg_counts[4][i] = rec.fg_count, h->bg_counts[4][i] = rec.bg_count;
}

// Truncates each coordinate towards zero, so a right edge of 101 at scale 0.5 becomes 50.
QXRRect scaled(const QXRRect &r, float s) {
  return {static_cast<int32_t>(static_cast<float>(r.left) * s), static_cast<int32_t>(static_cast<float>(r.top) * s),
          static_cast<int32_t>(static_cast<float>(r.right) * s), static_cast<int32_t>(static_cast<float>(r.bottom) * s)};
}

// Blends face i's part of the mask with the remembered masks whose face stood near it.
int32_t blend(QXR_Handle h, const QXRImage *img, const QXRRect &rect, int32_t i, QXRMask *mask) {
  const int32_t mw = mask->width, mh = mask->height;
  const QXRRect rp = scaled(rect, static_cast<float>(mw) / static_cast<float>(img->width));
  const int32_t fw = rp.right - rp.left, fh = rp.bottom - rp.top;
  auto *acc = static_cast<uint32_t *>(MMemAlloc(h->pool, sizeof(uint32_t) * static_cast<size_t>(mw) * mh));
  if (!acc) return -1;
  MMemSet(acc, 0, sizeof(uint32_t) * static_cast<size_t>(mw) * mh);
  // One face width or height of margin on each side, clipped to the mask because _AddPreMsk
  // doesn't clip the region against the buffer itself.
  const QXRRect region{rp.left - fw > 0 ? rp.left - fw : 0, rp.top - fh > 0 ? rp.top - fh : 0,
                       rp.right + fw < mw ? rp.right + fw : mw, rp.bottom + fh < mh ? rp.bottom + fh : mh};
  _AddPreMsk(acc, mw, mh, mask, &region, 2);
  int32_t total = 2;
  const int32_t cx = (rp.left + rp.right) / 2, cy = (rp.top + rp.bottom) / 2;
  for (int32_t k = 0; k < h->remembered_mask_count; ++k) {
    const QXRRect *rr = h->remembered_rects[k][i];
    const QXRMask *m = h->remembered_masks[k];
    // A null rectangle means this face had no stable matte in that frame, so its mask says nothing
    // dependable about the face.
    if (!rr || !m || m->width < 1) continue;
    // Rectangles are stored in the pixels of the mask of their own frame; this brings them to the
    // present mask's size before the centres are compared.
    const QXRRect q = scaled(*rr, static_cast<float>(mw) / static_cast<float>(m->width));
    const int32_t dx = abs((q.left + q.right) / 2 - cx), dy = abs((q.top + q.bottom) / 2 - cy);
    // The less the face has moved, the more an old mask counts. For a face 60 pixels wide, a
    // centre within 3 pixels on both axes gives weight 2, within 6 gives 1, and beyond that the
    // mask is ignored. Both axes are measured against the width.
    const int32_t w = dx <= fw / 20 && dy <= fw / 20 ? 2 : (dx <= fw / 10 && dy <= fw / 10 ? 1 : 0);
    if (w == 0) continue;
    _AddPreMsk(acc, mw, mh, m, &region, w);
    total += w;
  }
  // Fixed-point reciprocal in place of a division per pixel. With total 4, f is 16384, and a pixel
  // of 255 now and 0 in one old mask of weight 2 gives 510 * 16384 >> 16 = 127. A total such as 3
  // rounds down, so a solid 255 can become 254.
  const uint32_t f = 65536u / static_cast<uint32_t>(total);
  for (int32_t y = 0; y < mh; ++y)
    for (int32_t x = 0; x < mw; ++x) {
      const uint32_t a = acc[int64_t{y} * mw + x];
      // Pixels with a zero sum are left alone, which protects what lies outside the region, such
      // as other faces' mattes.
      if (a) mask->data[int64_t{y} * mask->pitch + x] = static_cast<uint8_t>((uint64_t{a} * f) >> 16);
    }
  MMemFree(h->pool, acc);
  return 0;
}

// Remembers this frame's face rectangles beside its mask: a face that was not stable gets no
// rectangle, so later blends of that face skip this frame's mask.
void remember_rects(QXR_Handle h, QXRRect *const fresh[QXR_MAX_FACES]) {
  const int32_t slot = h->remembered_rect_count;
  for (int32_t i = 0; i < QXR_MAX_FACES; ++i) {
    if (slot < QXR_MASK_FRAMES) {
      MMemFree(h->pool, h->remembered_rects[slot][i]);
      h->remembered_rects[slot][i] = fresh[i];
      continue;
    }
    // The list is full: the oldest rectangle goes, the others move down one slot and the new one
    // comes last, the same order remember_mask uses.
    MMemFree(h->pool, h->remembered_rects[0][i]);
    h->remembered_rects[0][i] = h->remembered_rects[1][i];
    h->remembered_rects[1][i] = h->remembered_rects[2][i];
    h->remembered_rects[2][i] = fresh[i];
  }
  if (slot < QXR_MASK_FRAMES) h->remembered_rect_count = slot + 1;
}

// The rectangle is stored in mask pixels. If the allocation fails the result is null, which blend
// treats like a face that was not stable.
QXRRect *new_rect(QXR_Handle h, const QXRRect &rect, const QXRImage *img, const QXRMask *mask) {
  auto *rec = static_cast<QXRRect *>(MMemAlloc(h->pool, sizeof(QXRRect)));
  if (rec) *rec = scaled(rect, static_cast<float>(mask->width) / static_cast<float>(img->width));
  return rec;
}

// Keeps a copy through qfvideomskd_MskCpy, because the working mask is cleared at the start of the
// next call. Failure is silent: the frame is just not remembered.
void remember_mask(QXR_Handle h, const QXRMask *mask) {
  auto *rec = static_cast<QXRMask *>(MMemAlloc(h->pool, sizeof(QXRMask)));
  if (!rec) return;
  *rec = QXRMask{};
  if (qfvideomskd_MskCpy(h->pool, mask, rec)) {
    qfvideomskd_MskRelease(h->pool, rec);
    MMemFree(h->pool, rec);
    return;
  }
  if (h->remembered_mask_count < QXR_MASK_FRAMES) {
    h->remembered_masks[h->remembered_mask_count++] = rec;
    return;
  }
  qfvideomskd_MskRelease(h->pool, h->remembered_masks[0]);
  MMemFree(h->pool, h->remembered_masks[0]);
  h->remembered_masks[0] = h->remembered_masks[1];
  h->remembered_masks[1] = h->remembered_masks[2];
  h->remembered_masks[2] = rec;
}

// Forgets face slot i's colours and rectangles; the other faces keep theirs.
void clear_face_history(QXR_Handle h, int32_t i) {
  h->face_valid[i] = 0;
  MMemFree(h->pool, h->fg_sums[i]);
  MMemFree(h->pool, h->bg_sums[i]);
  h->fg_sums[i] = h->bg_sums[i] = nullptr;
  for (int k = 0; k < QXR_COLOUR_FRAMES; ++k) {
    MMemFree(h->pool, h->fg_hists[k][i]);
    MMemFree(h->pool, h->bg_hists[k][i]);
    h->fg_hists[k][i] = h->bg_hists[k][i] = nullptr;
  }
  h->frames[i] = 0;
  h->fg_count_sums[i] = h->bg_count_sums[i] = 0;
  for (int k = 0; k < QXR_MASK_FRAMES; ++k) {
    MMemFree(h->pool, h->remembered_rects[k][i]);
    h->remembered_rects[k][i] = nullptr;
  }
}

// The copy of the face list fitted to the image, released by the destructor.
struct FaceList {
  MMemMgrHandle pool;
  QXRFaceInfo info{};
  explicit FaceList(MMemMgrHandle p) : pool(p) {}
  ~FaceList() { qfvideomskd_FaceinfoRelease(pool, &info); }
};

}  // namespace

extern "C" {

// The struct is static, so the pointer stays valid and must not be freed.
const QCF_Version *QXR_GetVersion(void) {
  static const QCF_Version kVersion = {1, 0, 0, 29, "Ovantis_Torvil_1.0.0.29", "3/29/2013",
                                       "Face region extractor of the Ovantis face engine."};
  return &kVersion;
}

// Writes the handle to out only on success. Zeroing both blocks matters: null pointers and zero
// counts are what the rest of the code reads as an empty history and a mask not yet made.
int32_t QXR_Create(MMemMgrHandle pool, QXR_Handle *out) {
  if (!out) return -4;
  auto *h = static_cast<QXRHandle *>(MMemAlloc(pool, sizeof(QXRHandle)));
  auto *m = h ? static_cast<QXRMask *>(MMemAlloc(pool, sizeof(QXRMask))) : nullptr;
  if (!m) {
    MMemFree(pool, h);
    return -1;
  }
  MMemSet(h, 0, sizeof(QXRHandle));
  MMemSet(m, 0, sizeof(QXRMask));
  h->pool = pool;
  h->owned_mask = m;
  *out = h;
  return 0;
}

// Forgets the remembered frames but keeps the handle usable: its own mask, the mask ownership and
// the previous face count are untouched. The video call uses it when the number of faces changes.
void _Clear_HistoryInfo(QXR_Handle h) {
  if (!h) return;
  h->history_valid = 0;
  for (int32_t i = 0; i < QXR_MAX_FACES; ++i) clear_face_history(h, i);
  for (int k = 0; k < QXR_MASK_FRAMES; ++k) {
    if (h->remembered_masks[k]) qfvideomskd_MskRelease(h->pool, h->remembered_masks[k]);
    MMemFree(h->pool, h->remembered_masks[k]);
    h->remembered_masks[k] = nullptr;
  }
  h->remembered_rect_count = h->remembered_mask_count = 0;
}

// The handle goes last because its pool pointer is needed for the other releases. A mask buffer
// that size_mask lent to the caller ends here too.
void QXR_Release(QXR_Handle h) {
  if (!h) return;
  _Clear_HistoryInfo(h);
  qfvideomskd_MskRelease(h->pool, h->owned_mask);
  MMemFree(h->pool, h->owned_mask);
  MMemFree(h->pool, h);
}

// Prefers a distance between two landmarks when the set has 95 or 16 points, and otherwise takes
// the rectangle side that runs across the face at this roll. A 100x140 rectangle gives 100 at roll
// 0 and 140 at roll 90. Only the rectangle path reports a width below 1, as -6; coinciding
// landmarks give 0 with success, so callers must check.
int32_t _GetFaceWidth(const QXRRect *rect, const QXRPoint *p, int32_t count, int32_t roll, int32_t *width) {
  if (!rect || !width) return -4;
  auto dist = [](QXRPoint a, QXRPoint b) {
    const float d = static_cast<float>((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
    return static_cast<int32_t>(FSQRT(d));
  };
  if (p && count == 95) {
    *width = dist(p[1], p[17]);
    return 0;
  }
  if (p && count == 16) {
    *width = dist(p[12], p[13]);
    return 0;
  }
  const bool across = roll <= 45 || (roll >= 135 && roll <= 225) || roll >= 315;
  *width = across ? rect->right - rect->left : rect->bottom - rect->top;
  return *width < 1 ? -6 : 0;
}

// Grows the face rectangle to take in hair and neck, then clips it to the image. Within tol
// degrees of a right angle it uses fixed margins, otherwise it extends along the tilted face axis.
// The result's right and bottom are at most width - 1 and height - 1.
int32_t _GetLargerFaceRect2(const QXRRect *rect, int32_t roll, int32_t width, int32_t height, int32_t tol,
                            QXRRect *out) {
  if (!rect || !out) return -3;
  const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
  QXRRect r = *rect;
  bool near = false;
  for (int32_t m = 0; m <= 360; m += 90) near = near || abs(roll - m) < tol;
  auto part = [](float f, int32_t v) { return static_cast<int32_t>(f * static_cast<float>(v)); };
  if (near) {
    if (roll <= 45 || roll >= 315) {
      // Upright: a quarter of the width at each side, 0.6 of the height above and a full height
      // below. A rectangle from (200,200) to (300,300) becomes (175,140) to (325,400) before
      // clipping. The other branches turn the same margins with the face.
      r.left -= part(0.25f, w), r.top -= part(0.6f, h), r.right += part(0.25f, w), r.bottom += h;
    } else if (roll >= 135 && roll <= 225) {
      r.left -= part(0.25f, w), r.top -= h, r.right += part(0.25f, w), r.bottom += part(0.6f, h);
    } else if (roll >= 46 && roll <= 134) {
      r.left -= part(0.6f, w), r.top -= part(0.25f, h), r.right += w, r.bottom += part(0.25f, h);
    } else {
      r.left -= w, r.top -= part(0.25f, h), r.right += part(0.6f, w), r.bottom += part(0.25f, h);
    }
  } else {
    const float pi = static_cast<float>(M_PI);
    const float th = static_cast<float>(roll) * pi / 180.0f;
    const float ph = h > 0 ? FATAN(static_cast<float>(w) / static_cast<float>(h)) : pi / 2;
    // Tells whether the axis through the centre leaves through the left and right sides rather
    // than top and bottom; ph is the angle of the rectangle's diagonal from the vertical. This
    // picks the side used for len and keeps the divisor away from zero.
    const bool side = (th > ph && pi - ph > th) || (th > pi + ph && 2 * pi - ph > th);
    const float s = FSIN(th), c = FCOS(th);
    const float len = side ? static_cast<float>(w) / fabsf(s) : static_cast<float>(h) / fabsf(c);
    // The rectangle is stretched a third of len backwards and a whole len forwards along the axis.
    // For a 100x100 face at roll 30, len is about 115, so top moves up about 33, bottom down about
    // 100, left out about 19 and right out about 57.
    const double k = -static_cast<double>(len) / 3;
    const auto A = static_cast<int32_t>(k * c), B = static_cast<int32_t>(len * c);
    const auto C = static_cast<int32_t>(k * s), D = static_cast<int32_t>(len * s);
    r.top += A < B ? A : B, r.bottom += A < B ? B : A;
    r.left += C < D ? C : D, r.right += C < D ? D : C;
  }
  out->left = r.left > 0 ? r.left : 0;
  out->top = r.top > 0 ? r.top : 0;
  out->right = r.right < width - 1 ? r.right : width - 1;
  out->bottom = r.bottom < height - 1 ? r.bottom : height - 1;
  return 0;
}

// Picks the reduction that brings the face to at most 65 pixels wide and the cut-out to about
// 20000 pixels, but never enlarges. A face width of 130 asks for 2 and a 400x450 cut-out asks for
// 3, so the scale is 3.
int32_t _GetReduce(const QXRRect *larger, int32_t face_width, int32_t roll, float *scale) {
  if (!larger || !scale) return -4;
  const float s1 = static_cast<float>(face_width) / 65.0f;
  int32_t w = larger->right - larger->left, h = larger->bottom - larger->top;
  if (roll >= 20 && roll <= 340) qfvideomskd_GetRolledSize(w, h, roll, &w, &h);
  const float s2 = FSQRT(static_cast<float>(static_cast<double>(w) * h / 20000.0));
  *scale = fmaxf(1.0f, fmaxf(s1, s2));
  return 0;
}

// Matting gets BGR or packed pixels: NV21 and NV12 are cropped in their own format first and then
// converted to YUYV, so the conversion touches only the small image.
int32_t _GetLocSmlImg(MMemMgrHandle pool, const QXRImage *img, const QXRRect *larger, QXRImage *small, float scale) {
  if (!img || !larger || !small) return -4;
  if (scale == 0.0f) return -3;
  *small = QXRImage{};
  const uint32_t f = img->format;
  if (f == QXR_FMT_BGR || f == QXR_FMT_YUV || f == QXR_FMT_YUYV) return qfvideomskd_ImgLocZoom(pool, img, scale, larger, small);
  if (f != QXR_FMT_NV21 && f != QXR_FMT_NV12) return 0;
  QXRImage tmp{};
  int32_t rc = qfvideomskd_ImgLocZoom(pool, img, scale, larger, &tmp);
  // Each step runs only if the one before succeeded, while tmp is released in either case.
  if (rc == 0) rc = qfvideomskd_ImgCreate(pool, small, QXR_FMT_YUYV, tmp.width, tmp.height);
  if (rc == 0) qfvideomskd_ImgTrans(&tmp, small);
  tmp.format = f;
  qfvideomskd_ImgRelease(pool, &tmp);
  return rc;
}

// Clamps in place, including the point array the face refers to. Width and height must be at least
// 1, which FaceWork::cut has checked for the small image.
void _FeatureAdjust(QXRFace *f, int32_t width, int32_t height) {
  if (!f) return;
  f->rect.left = clampi(f->rect.left, 0, width - 1), f->rect.right = clampi(f->rect.right, 0, width - 1);
  f->rect.top = clampi(f->rect.top, 0, height - 1), f->rect.bottom = clampi(f->rect.bottom, 0, height - 1);
  for (int32_t k = 0; f->points && k < f->point_count; ++k)
    f->points[k] = {clampi(f->points[k].x, 0, width - 1), clampi(f->points[k].y, 0, height - 1)};
}

// Resamples the matte into the mask by nearest pixel, with r given in mask pixels. Keeping the
// larger of old and new value lets overlapping faces merge instead of erasing each other, so the
// mask must be cleared before the first face.
int32_t _RevertSmallMaskToOriginal2(const QXRRawImage *matte, const QXRRect *r, QXRMask *mask) {
  if (!matte || !r || !mask || !matte->data || !mask->data) return -4;
  // An empty rectangle or matte would divide by zero in the step.
  if (r->right - r->left <= 0 || matte->width < 1) return -3;
  const int32_t x0 = clampi(r->left, 0, mask->width - 1), x1 = clampi(r->right, 0, mask->width);
  const int32_t y0 = clampi(r->top, 0, mask->height - 1), y1 = clampi(r->bottom, 0, mask->height);
  const float ratio = static_cast<float>(r->right - r->left) / static_cast<float>(matte->width);
  // Matte pixels per mask pixel in 10-bit fixed point. A rectangle 50 wide and a matte 100 wide
  // give 2048, so mask column 10 reads matte column 20. The width's ratio serves the rows as well.
  const auto step = static_cast<int64_t>(1024.0f / ratio);
  for (int32_t k = 0; k < y1 - y0; ++k) {
    const int64_t my = (k * step) >> 10;
    if (my >= matte->height) break;
    const uint8_t *m = matte->data + my * matte->stride;
    uint8_t *d = mask->data + int64_t{y0 + k} * mask->pitch + x0;
    for (int32_t j = 0; j < x1 - x0; ++j) {
      const int64_t mx = (j * step) >> 10;
      if (mx < matte->width && m[mx] > d[j]) d[j] = m[mx];
    }
  }
  return 0;
}

// Adds weight times the mask to acc, resampling when the mask has another size. A mask with
// different proportions adds nothing. The region must already lie inside acc.
void _AddPreMsk(uint32_t *acc, int32_t width, int32_t height, const QXRMask *m, const QXRRect *region,
                int32_t weight) {
  if (!acc || !m || !m->data || !region || m->width < 1 || m->height < 1 || height < 1) return;
  if (width / m->width != height / m->height) return;
  // Source pixels per target pixel in 16-bit fixed point, used for both axes. A mask 120 high read
  // into 240 rows gives 32768, so row 101 reads row 50.
  const int64_t step = (int64_t{m->height} << 16) / height;
  for (int32_t y = region->top; y < region->bottom; ++y) {
    const int64_t sy = (y * step) >> 16;
    if (sy >= m->height) break;
    const uint8_t *row = m->data + sy * m->pitch;
    for (int32_t x = region->left; x < region->right; ++x) {
      const int64_t sx = (x * step) >> 16;
      if (sx < m->width) acc[int64_t{y} * width + x] += static_cast<uint32_t>(row[sx] * weight);
    }
  }
}

// A face that fails doesn't stop the others: the first error is kept and returned at the end, and
// the mask still holds the mattes that worked.
int32_t QXR_Image_Torvil(QXR_Handle h, const QXRImage *img, const QXRFaceInfo *faces, QXRMask *mask) {
  if (!h || !img || !faces || !faces->rects || !mask) return -4;
  if (!still_format(img->format) || !img->planes[0]) return -5;
  if (faces->count <= 0) return -7;
  int32_t rc = 0;
  if (mask->data) {
    if (!mask_fits(img, mask)) return -11;
  } else if ((rc = size_mask(h, img, faces, mask)) != 0) {
    return rc;
  }
  MMemSet(mask->data, 0, static_cast<size_t>(mask->pitch) * mask->height);
  FaceList list(h->pool);
  rc = qfvideomskd_FaceinfoCpy(h->pool, faces, &list.info);
  if (rc) return rc;
  qfvideomskd_FaceinfoAdjust(&list.info, img->width, img->height);
  int32_t first_failure = 0;
  for (int32_t i = 0; i < list.info.count; ++i) {
    FaceWork fw(h->pool);
    const QXRRect rect = list.info.rects[i];
    const int32_t roll = list.info.angles ? list.info.angles[i] : 0;
    const QXRPointSet *ps = list.info.points ? &list.info.points[i] : nullptr;
    const int32_t count = ps && ps->points ? ps->count : 0;
    int32_t status = 0;
    if (count > 0) {
      fw.points = static_cast<QXRPoint *>(MMemAlloc(h->pool, sizeof(QXRPoint) * static_cast<size_t>(count)));
      if (!fw.points) status = -1;
      else MMemCpy(fw.points, ps->points, sizeof(QXRPoint) * static_cast<size_t>(count));
    }
    int32_t width = 0;
    if (status == 0) status = _GetFaceWidth(&rect, fw.points, count, roll, &width);
    // A width of 0 from coinciding landmarks skips the face without an error.
    if (status == 0 && width >= 1) {
      status = fw.cut(img, mask, rect, roll, width, 15);
      if (status == 0) {
        const QXRImage &s = fw.small;
        for (int32_t k = 0; k < count; ++k) {
          const QXRPoint p = fw.points[k];
          // Points are rounded to the nearest small pixel, whereas the rectangle below is
          // truncated. With larger.left 100 and scale 2, x = 161 gives 31 as a point and 30 as an
          // edge.
          fw.points[k] = {clampi(static_cast<int32_t>(static_cast<double>(static_cast<float>(p.x - fw.larger.left) / fw.scale) + 0.5), 0, s.width - 1),
                          clampi(static_cast<int32_t>(static_cast<double>(static_cast<float>(p.y - fw.larger.top) / fw.scale) + 0.5), 0, s.height - 1)};
        }
        auto to_small = [&](int32_t v, int32_t o) { return static_cast<int32_t>(static_cast<float>(v - o) / fw.scale); };
        fw.face = {{to_small(rect.left, fw.larger.left), to_small(rect.top, fw.larger.top),
                    to_small(rect.right, fw.larger.left), to_small(rect.bottom, fw.larger.top)},
                   roll, count, fw.points};
        _FeatureAdjust(&fw.face, s.width, s.height);
        status = qfvideomskd_Facematting_Img(h->pool, &fw.small, &fw.face, fw.matte);
      }
      if (status == 0) {
        const QXRRect back = scaled(fw.larger, 1.0f / image_per_mask(img, mask));
        status = _RevertSmallMaskToOriginal2(fw.matte, &back, mask);
      }
    }
    if (status && !first_failure) first_failure = status;
  }
  return first_failure;
}

// Faces are matched between frames by their index alone, so the caller should keep their order.
// Unlike the still call, it returns at the first error, with the mask possibly only partly filled.
int32_t QXR_Video_Torvil(QXR_Handle h, const QXRImage *img, const QXRFaceInfo *faces, QXRMask *mask) {
  if (!h || !img || !faces || !faces->rects || !mask) return -4;
  if (!still_format(img->format) || !img->planes[0]) return -5;
  if (faces->count <= 0) return -7;
  if (faces->count > QXR_MAX_FACES) return -10;
  // Who supplies the mask is settled once per handle. If the first call brings a mask that fits,
  // later calls must bring one too or they get -11; otherwise the handle's own mask is used.
  if (!h->first_call_done) {
    h->first_call_done = 1;
    h->previous_face_count = faces->count;
    if (mask->data) {
      if (!mask_fits(img, mask)) return -11;
      h->caller_owns_mask = 1;
    }
  }
  int32_t rc = 0;
  if (!h->caller_owns_mask) {
    if ((rc = size_mask(h, img, faces, mask)) != 0) return rc;
  } else if (!mask->data || !mask_fits(img, mask)) {
    return -11;
  }
  MMemSet(mask->data, 0, static_cast<size_t>(mask->pitch) * mask->height);
  // With another number of faces the indices may no longer mean the same faces, so the history is
  // dropped.
  if (faces->count != h->previous_face_count) _Clear_HistoryInfo(h);
  h->previous_face_count = faces->count;
  FaceList list(h->pool);
  rc = qfvideomskd_FaceinfoCpy(h->pool, faces, &list.info);
  if (rc) return rc;
  qfvideomskd_FaceinfoAdjust(&list.info, img->width, img->height);
  const int32_t bins = img->format == QXR_FMT_BGR ? 16 : 32;
  QXRRect *fresh[QXR_MAX_FACES] = {};
  // Frees the new rectangles if an error returns early. Once remember_rects has taken them, the
  // array is nulled and this has nothing left to free.
  struct FreshRects {
    QXR_Handle h;
    QXRRect **r;
    ~FreshRects() {
      for (int32_t i = 0; i < QXR_MAX_FACES; ++i) MMemFree(h->pool, r[i]);
    }
  } fresh_owner{h, fresh};
  bool any_valid = false;
  const float s = image_per_mask(img, mask);
  for (int32_t i = 0; i < list.info.count; ++i) {
    const clock_t t0 = clock();
    const QXRMask *prev = h->remembered_mask_count > 0 ? h->remembered_masks[h->remembered_mask_count - 1] : nullptr;
    FaceWork fw(h->pool);
    const QXRRect rect = list.info.rects[i];
    const int32_t roll = list.info.angles ? list.info.angles[i] : 0;
    int32_t width = 0;
    rc = _GetFaceWidth(&rect, nullptr, 0, roll, &width);
    if (rc == 0) rc = fw.cut(img, mask, rect, roll, width, 20);
    if (rc) return rc;
    QXRRect rm, rs;
    // The same face in two systems: rm in mask pixels, for the motion estimate in this frame and
    // the next, and rs in small-image pixels, for the matting.
    qfvideomskd_TransformRect(&rect, &rm, mask->width, mask->height, 0, 0, s);
    qfvideomskd_TransformRect(&rect, &rs, fw.small.width, fw.small.height, fw.larger.left, fw.larger.top, fw.scale);
    fw.face = {rs, roll, 0, nullptr};
    _FeatureAdjust(&fw.face, fw.small.width, fw.small.height);
    QXRRawImage *prior = nullptr;
    // A prior needs a stable matte of this face from the last frame, a remembered mask, and colour
    // sums built with the same number of bins.
    if (h->face_valid[i] && prev && prev->data && h->fg_sums[i] && h->bg_sums[i] && h->hist_bins == bins) {
      QXRMask tmp{};
      if (qfvideomskd_MskCpy(h->pool, prev, &tmp) == 0) {
        // Works on a copy because blend still needs the remembered mask unthresholded.
        qfvideomskd_Thres_Msk(&tmp, 120);
        const float s2 = static_cast<float>(mask->width) / static_cast<float>(prev->width);
        QXRRect lp;
        qfvideomskd_TransformRect(&fw.larger, &lp, prev->width, prev->height, 0, 0,
                                  static_cast<float>(img->width) / static_cast<float>(prev->width));
        const QXRRect &pr = h->previous_rects[i];
        // Movement of the face centre since the last frame, in the old mask's pixels; s2 converts
        // the present mask's coordinates. With s2 = 1, a centre now at 60.5 and before at 54 gives
        // 6.
        const auto dy = static_cast<int32_t>(static_cast<float>(rm.top + rm.bottom) / (2 * s2) -
                                             static_cast<float>((pr.top + pr.bottom) / 2));
        const auto dx = static_cast<int32_t>(static_cast<float>(rm.left + rm.right) / (2 * s2) -
                                             static_cast<float>((pr.left + pr.right) / 2));
        // Follows two thirds of the movement, so 6 pixels become 4. Subtracting the shift from the
        // start makes the prior read from where the face was, which moves its content along with
        // the face. A positive shift is capped at limit, ten small-image pixels.
        const int32_t xs = (2 * dx) / 3, ys = (2 * dy) / 3;
        const float ratio = static_cast<float>(lp.right - lp.left) / static_cast<float>(fw.small.width);
        const auto limit = static_cast<int32_t>(10 * ratio);
        const auto step = static_cast<int64_t>(65536 * ratio);
        const int32_t x0 = lp.left - (xs < limit ? xs : limit), y0 = lp.top - (ys < limit ? ys : limit);
        prior = qfvideomskd_CreateImg(h->pool, fw.small.width, fw.small.height, 8, 1);
        if (prior)
          for (int32_t y = 0; y < prior->height; ++y)
            for (int32_t x = 0; x < prior->width; ++x) {
              // Reads beyond the old mask repeat its edge pixel.
              const int32_t sx = clampi(static_cast<int32_t>(x0 + ((x * step) >> 16)), 0, tmp.width - 1);
              const int32_t sy = clampi(static_cast<int32_t>(y0 + ((y * step) >> 16)), 0, tmp.height - 1);
              prior->rows[y][x] = tmp.data[int64_t{sy} * tmp.pitch + sx];
            }
      }
      qfvideomskd_MskRelease(h->pool, &tmp);
    }
    if (prior) {
      const QXRColourHist hist{bins, h->fg_count_sums[i], h->bg_count_sums[i], h->fg_sums[i], h->bg_sums[i]};
      rc = qfvideomskd_FaceMatting_video(h->pool, &fw.small, &fw.face, prior, &hist, fw.matte);
    } else {
      // Also the path when the prior could not be allocated: the frame is matted without history
      // instead of failing.
      rc = qfvideomskd_FaceMatting_video(h->pool, &fw.small, &fw.face, nullptr, nullptr, fw.matte);
    }
    qfvideomskd_ReleaseImg(h->pool, &prior);
    if (rc) return rc;
    const int32_t stable = stable_matte(fw.matte, fw.face);
    // The first face sets the flag and later ones can only clear it, so it ends as 1 only if each
    // face was stable.
    h->history_valid = i == 0 ? stable : (h->history_valid && stable);
    h->face_valid[i] = stable;
    h->previous_rects[i] = rm;
    if (stable) {
      QXRColourHist rec{bins, 0, 0, nullptr, nullptr};
      if (qfvideomskd_GetHistgram(h->pool, &fw.small, fw.matte, 255, 0, &rec) == 0 && rec.fg && rec.bg) {
        h->hist_bins = bins;
        remember_colours(h, i, rec);
      }
    } else {
      // An unstable matte would mislead later frames, so this face starts afresh on the next one.
      clear_face_history(h, i);
    }
    QXRRect back;
    qfvideomskd_TransformRect(&fw.larger, &back, mask->width, mask->height, 0, 0, s);
    rc = _RevertSmallMaskToOriginal2(fw.matte, &back, mask);
    if (rc) return rc;
    JPrintf("_DealOneFace time : %d \n", static_cast<int>(clock() - t0));
    if (h->face_valid[i]) {
      rc = blend(h, img, rect, i, mask);
      if (rc) return rc;
      fresh[i] = new_rect(h, rect, img, mask);
      any_valid = true;
    }
  }
  // A frame without a stable face leaves the remembered frames as they are. The mask is stored
  // after blending, so earlier frames keep a fading influence through it.
  if (any_valid) {
    remember_rects(h, fresh);
    for (auto &r : fresh) r = nullptr;  // the handle holds them now
    remember_mask(h, mask);
  }
  return 0;
}

}  // extern "C"
