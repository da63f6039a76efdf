// Skin mask exchange: the skin engines' masks out (one face, or all faces merged), and edited
// masks back in (one face, or an all-faces mask split into the region around each face).
#include <stdint.h>

#include <initializer_list>

#include "qcf_internal.h"
#include "visora.h"

namespace {

bool HasMask(const QVS_Image &m) { return m.data && m.width > 0 && m.height > 0; }

// Detects (or reuses) the mask of skin engine `slot`; failures are logged and recorded.
QVS_Image Detect(QCF_Engine *h, int32_t slot) {
  QVS_Image mask{};
  const int32_t rc = QVS_SkinMaskDetect(h->skin[slot], h->makeup[slot], nullptr, &mask);
  if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_SkinMaskDetect", rc);
  return mask;
}

// The all-faces mask of per-face engines: face 0's mask, then every further face's mask
// resampled onto its size (nearest neighbour in Q15), pixel by pixel the larger value.
QCF_Result Merge(QCF_Engine *h, QVS_Image *out) {
  const QVS_Image m0 = Detect(h, 0);
  JPrintf("QVS_SkinMaskDetect face 0 OK!\n");
  if (h->face_count < 2 || !HasMask(m0)) {
    *out = m0;
    return QCF_OK;
  }
  qcfFreeMergedMask(h);
  const int32_t w = m0.width, hh = m0.height, pitch = qcfJMemLength(w);
  auto *merged = static_cast<uint8_t *>(qcfJMemAlloc(h->pool, static_cast<size_t>(pitch) * hh));
  if (!merged) return QCF_ERR_NO_MEMORY;
  qcfJImgMemCpy(merged, pitch, m0.data, m0.pitch, w, hh);
  h->merged_mask = merged;
  h->merged_mask_width = w;
  h->merged_mask_height = hh;
  h->merged_mask_pitch = pitch;
  for (int32_t j = 1; j < h->face_count; ++j) {
    const QVS_Image mj = Detect(h, j);
    if (HasMask(mj)) {
      const int64_t rx = (static_cast<int64_t>(mj.width) << 15) / w, ry = (static_cast<int64_t>(mj.height) << 15) / hh;
      for (int32_t y = 0; y < hh; ++y) {
        const uint8_t *src = mj.data + static_cast<size_t>((y * ry) >> 15) * mj.pitch;
        uint8_t *row = merged + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = src[(x * rx) >> 15];
          if (v > row[x]) row[x] = v;
        }
      }
    }
    JPrintf("QVS_SkinMaskDetect face %d OK!\n", j);
  }
  *out = QVS_Image{};
  out->width = w;
  out->height = hh;
  out->pitch = pitch;
  out->data = merged;
  return QCF_OK;
}

void SetOne(QCF_Engine *h, int32_t slot, const QVS_Image &mask) {
  const int32_t rc = QVS_SkinMaskSet(h->skin[slot], &mask);
  if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_SkinMaskSet", rc);
  JPrintf("QVS_SkinMaskSet Face=%d OK\n", slot);
}

struct Pixel {
  uint16_t x, y;
};

// Splits an all-faces mask (w x h, starting at the buffer's first byte) into one mask per face:
// the 4-connected skin region found nearest the face's centre.
QCF_Result Split(QCF_Engine *h, const uint8_t *data, int32_t pitch, int32_t w, int32_t hh) {
  const int32_t s = h->image.height / hh;
  const int32_t work_pitch = qcfJMemLength(w);
  const size_t pixels = static_cast<size_t>(w) * hh;
  auto *work = static_cast<uint8_t *>(qcfJMemAlloc(h->pool, static_cast<size_t>(work_pitch) * hh));
  auto *stack = static_cast<Pixel *>(qcfJMemAlloc(h->pool, sizeof(Pixel) * pixels));
  QCF_Result rc = QCF_OK;
  if (!work || !stack) rc = QCF_ERR_NO_MEMORY;
  for (int32_t i = 0; i < h->face_count && rc == QCF_OK; ++i) {
    int32_t l = h->face_rects[i][0], t = h->face_rects[i][1], r = h->face_rects[i][2], b = h->face_rects[i][3];
    if (s > 0) l /= s, t /= s, r /= s, b /= s;
    const int32_t cx = (l + r) / 2, cy = (t + b) / 2;
    // Seed: the first skin pixel on squares of growing size around the centre.
    int32_t sx = -1, sy = -1;
    for (int32_t d = 0; d < w / 2 && sx < 0; ++d) {
      const int32_t x0 = cx - d < 0 ? 0 : cx - d, x1 = cx + d + 1 > w ? w : cx + d + 1;
      for (int32_t x = x0; x < x1 && sx < 0; ++x) {
        for (const int32_t y : {cy - d, cy + d}) {
          if (y < 0 || y >= hh || !data[static_cast<size_t>(y) * pitch + x]) continue;
          sx = x, sy = y;
          break;
        }
      }
    }
    qcfJMemSet(work, 0, static_cast<size_t>(work_pitch) * hh);
    if (sx >= 0) {
      // Flood fill; a pixel is copied (and so marked) when it is pushed, so each is pushed once.
      size_t n = 0;
      auto push = [&](int32_t x, int32_t y) {
        const uint8_t v = data[static_cast<size_t>(y) * pitch + x];
        uint8_t &dst = work[static_cast<size_t>(y) * work_pitch + x];
        if (!v || dst) return;
        dst = v;
        stack[n++] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
      };
      push(sx, sy);
      while (n > 0) {
        const Pixel p = stack[--n];
        if (p.x > 0) push(p.x - 1, p.y);
        if (p.x + 1 < w) push(p.x + 1, p.y);
        if (p.y > 0) push(p.x, p.y - 1);
        if (p.y + 1 < hh) push(p.x, p.y + 1);
      }
    }
    QVS_Image mask{};
    mask.width = w;
    mask.height = hh;
    mask.pitch = work_pitch;
    mask.data = work;
    SetOne(h, i, mask);
  }
  qcfJMemFree(h->pool, stack);
  qcfJMemFree(h->pool, work);
  return rc;
}

}  // namespace

extern "C" {

QCF_Result QCF_GetSkinMask(QCF_Handle h, int32_t face, QCF_SkinMask *out) {
  JPrintf("\n=============QCF_GetSkinMask============\n");
  if (!h || face >= h->face_count || !out) return QCF_ERR_PARAM;
  qcfStatusClear(h);
  QVS_Image mask{};
  if (h->flags & QCF_RESET_ALL_FACES) {
    if (face >= 0) return QCF_ERR_ALL_FACES;
    mask = Detect(h, 0);
    JPrintf("QVS_SkinMaskDetect all face OK!\n");
  } else if (face >= 0) {
    mask = Detect(h, face);
    JPrintf("QVS_SkinMaskDetect face %d OK!\n", face);
  } else {
    const QCF_Result rc = Merge(h, &mask);
    if (rc != QCF_OK) return rc;
  }
  *out = QCF_SkinMask{mask.data, mask.pitch, 0, 0, mask.width, mask.height};
  return HasMask(mask) ? QCF_OK : QCF_ERR_NO_SKIN_MASK;
}

QCF_Result QCF_SetSkinMask(QCF_Handle h, int32_t face, const QCF_SkinMask *mask) {
  JPrintf("\n=============QCF_SetSkinMask============\n");
  JPrintf("lFaceCur=%d\n", face);
  if (!h || face >= h->face_count || !mask || !mask->data) return QCF_ERR_PARAM;
  if (mask->right - mask->left < 1 || mask->bottom - mask->top < 1) return QCF_ERR_PARAM;
  // The mask starts at the buffer's first byte: a rectangle elsewhere, rows longer than the
  // pitch or a mask larger than the image would be read out of bounds or at the wrong scale.
  if (mask->left != 0 || mask->top != 0 || mask->pitch < mask->right) return QCF_ERR_PARAM;
  if (mask->right > h->image.width || mask->bottom > h->image.height || mask->right > 0xFFFF ||
      mask->bottom > 0xFFFF)
    return QCF_ERR_PARAM;
  qcfStatusClear(h);
  QVS_Image record{};
  record.width = mask->right;
  record.height = mask->bottom;
  record.pitch = mask->pitch;
  record.data = mask->data;
  if (h->flags & QCF_RESET_ALL_FACES) {
    if (face >= 0) return QCF_ERR_ALL_FACES;
    SetOne(h, 0, record);
    return QCF_OK;
  }
  if (face >= 0) {
    SetOne(h, face, record);
    return QCF_OK;
  }
  return Split(h, mask->data, mask->pitch, mask->right, mask->bottom);
}

}  // extern "C"
