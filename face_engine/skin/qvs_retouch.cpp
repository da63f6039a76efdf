// Shared front parts of the retouching steps: the step's image records and each face's skin mask.
#include "qvs_retouch.h"

#include "kit/vs31_seeds.h"

// Checks a step's two images and hands out one usable skin mask for each face. Init must succeed
// before the first Face call. With several faces it snapshots the handle's mask, and Face draws
// each face from that snapshot into the one shared moved_ mask, so a returned pointer holds only
// until the next Face call.
int32_t QvsStepImages(const QVS_Image *src, const QVS_Image *dst, VS31Img *s, VS31Img *d) {
  if (!src || !dst) return QVS_ERR_PARAM;
  *s = QvsInterior(*src), *d = QvsInterior(*dst);
  if (s->width != d->width || s->height != d->height) return QVS_ERR_MISMATCH;
  if (s->format != d->format) return QVS_ERR_FORMAT;
  const int32_t rc = VS31ImgChunky2Plannar(s);
  return rc != VS31_OK ? rc : VS31ImgChunky2Plannar(d);
}

QvsFaceMasks::~QvsFaceMasks() {
  VS31MaskRelease(h_->pool, &moved_);
  VS31MaskRelease(h_->pool, &copy_);
}

int32_t QvsFaceMasks::Init() {
  if (h_->faceCount <= 1) return VS31_OK;
  const VS31Mask &m = h_->skinMask;
  if (VS31MaskCreate(h_->pool, &copy_, m.width, m.height) != VS31_OK ||
      VS31MaskCreate(h_->pool, &moved_, m.width, m.height) != VS31_OK)
    return VS31_ERR_NO_MEMORY;
  VS31MaskCpy(&m, &copy_);
  return VS31_OK;
}

const VS31Mask *QvsFaceMasks::Face(int32_t i) {
  const VS31Mask *mask = &h_->skinMask;
  if (h_->faceCount > 1) {
    const int32_t s = h_->maskScale;
    // Face rectangles divided by maskScale give mask coordinates: at scale 4, a left edge of 200
    // becomes 50.
    const VS31Rect r = h_->faceRects[i];
    if (VS31MoveFaceMask(h_->pool, &copy_, &moved_, VS31Rect{r.left / s, r.top / s, r.right / s, r.bottom / s}) !=
        VS31_OK)
      return nullptr;
    mask = &moved_;
  }
  return mask->data && mask->width * mask->height >= 1 ? mask : nullptr;
}
