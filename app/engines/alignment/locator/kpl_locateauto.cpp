// The key-point locator's entries without a face rectangle: face detection on a small grey copy
// with a skin mask, the stage-1 passes on the detected face, and the chin and cheek pass on an
// unresampled copy of the lower face.
#include <algorithm>
#include <cstring>

#include "kpl_crop.h"
#include "kpl_haar.h"
#include "kpl_locate.h"
#include "kpl_models.h"
#include "kpl_stage2.h"

namespace {

// Finds the key points when the caller has no face rectangle. Stage 1 samples the image into a
// small grey copy and a half-size mask, runs the face cascade on them, then either writes a fixed
// layout or crops the found face, runs the mouth, nose and eye steps there and maps the slots back
// to image pixels. The full entry adds the chin and cheek pass for the modes that output those
// slots, then picks its points by mode. Slots and rectangle carry the state between the stages,
// and stage 2 needs both in image coordinates, as stage 1 leaves them.
bool AutoFormat(int32_t f) {
  // 0x401 (pairs U Y0 V Y1) is listed for these entries, but no crop of the locator reads its luma.
  return f == 0x101 || f == 0x105 || f == 0x201 || f == 0x204 || f == 0x402 || f == 0x602 || f == 0x801;
}

bool Planar(int32_t f) { return f == 0x602 || f == 0x801; }

// The crop's code for an entry format: 0x402 is laid out as 0x502.
int32_t CropFormat(int32_t f) { return f == 0x402 ? 0x502 : f; }

// The weights add up to 1024, so the shift by 10 restores the byte range and white stays 255;
// adding 512 rounds to nearest.
inline uint8_t Luma709(int32_t r, int32_t g, int32_t b) { return uint8_t((74 * b + 732 * g + 218 * r + 512) >> 10); }

uint8_t GreyAt(const uint8_t *data, int32_t pitch, int32_t format, int32_t x, int32_t y) {
  const uint8_t *row = data + ptrdiff_t(y) * pitch;
  switch (format) {
    case 0x101:
    case 0x105: {
      const int32_t p = row[2 * x] | row[2 * x + 1] << 8;
      // The fields are widened by shifting, with their low bits left 0, so a full white pixel
      // becomes (248, 252, 248) and its luma is 251, not 255.
      const int32_t hi = (p >> 8) & 0xF8, mid = (p >> 3) & 0xFC, lo = (p & 0x1F) << 3;
      // The two codes differ only in which five-bit field takes the red weight: the low one for
      // 0x101, the high one for 0x105.
      return format == 0x101 ? Luma709(lo, mid, hi) : Luma709(hi, mid, lo);
    }
    case 0x201:
      return Luma709(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case 0x204:
      return Luma709(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    case 0x402:
      // In a four-byte pair the even pixel's luma is stored second: x = 4 reads byte 10 and x = 5
      // reads byte 8.
      return row[2 * x + ((x & 1) ? -2 : 2)];
    default:  // planar: the luma plane
      return row[x];
  }
}

// The chroma pair (U, V) of source pixel (x, y), for the YUV codes.
void ChromaAt(const uint8_t *data, int32_t width, int32_t height, int32_t pitch, int32_t format, int32_t x, int32_t y,
              int32_t *u, int32_t *v) {
  switch (format) {
    case 0x402: {
      const uint8_t *q = data + ptrdiff_t(y) * pitch + 4 * (x >> 1);
      *u = q[1], *v = q[3];
      break;
    }
    case 0x602: {
      // U and V are half as wide as the luma but of full height. Their offsets come from the
      // width, not the pitch, so they hold for a luma plane without row padding: at 4 x 2, U
      // starts at 8 and V at 12.
      const uint8_t *U = data + ptrdiff_t(width) * height, *V = data + ptrdiff_t(width) * height * 3 / 2;
      const ptrdiff_t at = ptrdiff_t(y) * (width / 2) + x / 2;
      *u = U[at], *v = V[at];
      break;
    }
    default: {  // 0x801: V then U, half height
      // Two rows and two columns share one pair; clearing the low bit of x lands on its V byte.
      const uint8_t *q = data + ptrdiff_t(width) * height + ptrdiff_t(y / 2) * width + (x & ~1);
      *v = q[0], *u = q[1];
      break;
    }
  }
}

}  // namespace

// s is the number of source pixels per detection pixel and is at least 1, so small images are not
// enlarged. 640 x 480 gives s = 4 and 160 x 120. A thin strip can round to nothing: 1000 x 2 gives
// s = 6.25 and a height of 0, which stage 1 refuses.
void kpl_autoDetectionSize(int32_t width, int32_t height, int32_t *w, int32_t *h, float *s) {
  *s = width < 160 && height < 160 ? 1.0f : float(std::max(width, height)) / 160.0f;
  *w = int32_t(float(width) / *s + 0.5f);
  *h = int32_t(float(height) / *s + 0.5f);
}

// Returns 0 also when no face is found; only faceFound tells the cases apart, and rect then keeps
// the caller's values. 2 means an image too thin to sample, 4 a failed allocation, load or crop, 6
// a stop by the callback.
int32_t kpl_locateAutoStage1(MMemMgrHandle pool, const KplPassModels &models, const uint8_t *data, int32_t width,
                             int32_t height, int32_t bits, int32_t pitch, int32_t format, int32_t rect[4],
                             KplKeyPoints *slots, KplProgressFn progress, void *user, int32_t P, bool *faceFound) {
  if (faceFound) *faceFound = false;
  int32_t dw, dh;
  float s;
  kpl_autoDetectionSize(width, height, &dw, &dh, &s);
  if (dw < 1 || dh < 1) return 2;
  KplScratch none{nullptr, pool, 0, 0};
  KplImage *grey = kpl_imageCreate(dw, dh, kKplDepth8U, 1, &none);
  KplImage *mask = kpl_imageCreate(std::max(dw / 2, 1), std::max(dh / 2, 1), kKplDepth8U, 1, &none);
  if (!grey || !mask) {
    kpl_imageRelease(&grey, pool);
    kpl_imageRelease(&mask, pool);
    return 4;
  }
  const int32_t step = int32_t(s * 1024.0f);
  // Maps a detection coordinate to the nearest source one in 10-bit fixed point; the minimum keeps
  // rounding from stepping past the last column or row.
  auto src = [&](int32_t i, int32_t limit) { return std::min((i * step + 512) >> 10, limit - 1); };
  for (int32_t y = 0; y < dh; ++y)
    for (int32_t x = 0; x < dw; ++x)
      grey->data[ptrdiff_t(y) * grey->pitch + x] = GreyAt(data, pitch, format, src(x, width), src(y, height));
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      // The colour codes have no chroma test, so their mask stays all ones.
      uint8_t keep = 1;
      if (format == 0x402 || Planar(format)) {
        int32_t u, v;
        ChromaAt(data, width, height, pitch, format, src(2 * x, width), src(2 * y, height), &u, &v);
        // Drops pixels whose U is too high for their V, or whose weighted chroma is too low.
        // Neutral grey (128, 128) just passes the first test, 226944 against 226944, but fails the
        // second, 252928 against 252980; U = 100, V = 150 passes both.
        if (1773 * u > 1403 * v + 47360 || 573 * u + 1403 * v < 252980) keep = 0;
      }
      mask->data[ptrdiff_t(y) * mask->pitch + x] = keep;
    }
  KplHaarCascade *face = kpl_haarLoad(pool, models.face, models.faceBytes);
  if (!face) {
    kpl_imageRelease(&grey, pool);
    kpl_imageRelease(&mask, pool);
    return 4;
  }
  int32_t boxes[2][4] = {{rect[0], rect[1], rect[2], rect[3]}, {}};
  const int32_t found = kpl_haarFind(pool, grey, mask, face, boxes, 0, progress, user, P);
  kpl_haarRelease(&face, pool);
  kpl_imageRelease(&grey, pool);
  kpl_imageRelease(&mask, pool);
  KplPoint *sl = slots->slot;
  if (found == 0) {
    if (progress && progress(P, 0, user)) return 6;
    // The fixed layout in fractions of the image: 640 x 480 gives (160, 120), (480, 120), (240,
    // 300) and (400, 300). The other slots keep what the caller put there.
    sl[0] = {width >> 2, height >> 2};
    sl[7] = {width - (width >> 2), height >> 2};
    sl[8] = {(width >> 2) + (width >> 3), (height >> 1) + (height >> 3)};
    sl[10] = {(width >> 1) + (width >> 3), (height >> 1) + (height >> 3)};
    return 0;
  }
  if (faceFound) *faceFound = true;
  for (int32_t i = 0; i < 4; ++i) rect[i] = int32_t(float(boxes[0][i]) * s);
  // The left side is clamped first: being at most width - 1, it leaves room for a right side at
  // least one pixel further, so the bounds of the second clamp cannot cross.
  rect[0] = std::clamp(rect[0], 0, width - 1), rect[2] = std::clamp(rect[2], rect[0] + 1, width);
  rect[1] = std::clamp(rect[1], 0, height - 1), rect[3] = std::clamp(rect[3], rect[1] + 1, height);
  // A header over the caller's own pixels, not a copy, so it is not released here.
  const KplImage header{kKplImageMarker, width, height, kKplDepth8U, std::max(bits / 8, 1), pitch,
                        const_cast<uint8_t *>(data)};
  int32_t extension = 0;
  float scale = 1.0f;
  KplImage *G = kpl_cropToGrey(pool, &header, KplFaceRect{rect[0], rect[1], rect[2], rect[3]}, CropFormat(format),
                               &extension, &scale);
  if (!G) return 4;
  int32_t rc = 0;
  if (progress && progress(P / 2, 0, user)) rc = 6;
  if (rc == 0) {
    // No eye-pair search runs here: the eyes enter the mouth and nose pass where the placement
    // face puts them in the detected box.
    const int32_t F = G->height - extension;
    // Both eyes lie on one row, so the pass below starts from a level eye line. With a 200 pixel
    // wide crop and F = 200 they are (63, 60) and (140, 60).
    sl[0] = {int32_t(0.318f * G->width), int32_t(0.30f * F)};
    sl[7] = {int32_t(0.703f * G->width), int32_t(0.30f * F)};
    rc = kpl_mouthNosePass(pool, models, G, &header, slots, extension, progress, user, P);
    // Refinement works from the mouth corners in slots 8 and 10 and so follows the mouth pass. It
    // and the mapping below run whatever rc is, which leaves the slots in image coordinates even
    // on a failure.
    kpl_eyeRefine(pool, slots, G);
    const int32_t k = int32_t(scale * 1024.0f);
    for (KplPoint &pt : slots->slot)
      pt = {std::clamp(rect[0] + ((pt.x * k + 512) >> 10), 0, width - 1),
            std::clamp(rect[1] + ((pt.y * k + 512) >> 10), 0, height - 1)};
    if (progress && progress(P, 0, user)) rc = 6;
  }
  kpl_imageRelease(&G, pool);
  return rc;
}

// A stage-1 failure returns before params is touched. A failure or stop inside the chin and cheek
// pass still writes the points and returns its code, while a failed copy returns 4 with only the
// rectangle updated.
int32_t KPL_LocateAuto(MMemMgrHandle pool, const KplInputImage *image, KplLocateParams *params, KplProgressFn progress,
                       void *user) {
  if (!image || !params || !AutoFormat(image->format) || image->width < 1 || image->height < 1 || !image->data ||
      params->outputMode < 1 || params->outputMode > 8 || !params->points)
    return 2;
  const int32_t mode = params->outputMode;
  // These are the modes whose kOut rows contain slots 12 to 14.
  const bool stage2 = mode == 3 || mode == 4 || mode == 7 || mode == 8;
  // The stage-2 copy holds whole pixels of the packed and colour codes only.
  if (stage2 && Planar(image->format)) return 2;
  const int32_t bits = image->format == 0x201 || image->format == 0x204 ? 24 : 16;
  const int32_t P = stage2 ? 85 : 100;
  const KplPassModels models{kKplFaceCascade, kKplFaceCascadeBytes, kKplNoseCascade, kKplNoseCascadeBytes,
                             kKplMouthCascade, kKplMouthCascadeBytes};
  KplKeyPoints slots{};
  int32_t rect[4] = {params->left, params->top, params->right, params->bottom};
  bool found = false;
  int32_t r = kpl_locateAutoStage1(pool, models, image->data, image->width, image->height, bits, image->pitch,
                                   image->format, rect, &slots, progress, user, P, &found);
  if (r != 0) return r;
  params->left = rect[0], params->top = rect[1], params->right = rect[2], params->bottom = rect[3];
  // Without a face there is no lower face to measure: the default layout stands.
  if (stage2 && found) {
    // The region adds 50 pixels at the sides and 100 below, cut at the image, with inclusive ends.
    // A face at (100, 80, 300, 280) in 640 x 480 gives 301 x 301 pixels, and 24-bit rows of 903
    // bytes padded to 904.
    const int32_t left = std::max(rect[0] - 50, 0), top = rect[1];
    const int32_t right = std::min(rect[2] + 50, image->width - 1), bottom = std::min(rect[3] + 100, image->height - 1);
    const int32_t bw = right - left + 1, bh = bottom - top + 1, bpp = bits / 8;
    const int32_t rowBytes = (bw * bpp + 3) & ~3;
    void *copy = bw > 0 && bh > 0 ? kpl_alloc(int64_t(rowBytes) * bh, pool) : nullptr;
    if (!copy) return 4;
    auto *buf = static_cast<uint8_t *>(copy);
    for (int32_t y = 0; y < bh; ++y)
      std::memcpy(buf + ptrdiff_t(y) * rowBytes, image->data + ptrdiff_t(top + y) * image->pitch + ptrdiff_t(left) * bpp,
                  size_t(bw) * bpp);
    // The pass works in the copy's coordinates, so points and rectangle are shifted in, and the
    // points shifted back whatever it returns.
    for (KplPoint &pt : slots.slot) pt = {pt.x - left, pt.y - top};
    const KplRect moved{rect[0] - left, rect[1] - top, rect[2] - left, rect[3] - top};
    r = kpl_chinCheekPass(pool, buf, bw, bh, bits, CropFormat(image->format), moved, &slots, progress, user, P);
    for (KplPoint &pt : slots.slot) pt = {pt.x + left, pt.y + top};
    kpl_free(&copy, pool);
  }
  static constexpr int32_t kOut[9][16] = {{},
                                          {0, 7, 8, 10},
                                          {0, 7, 8, 10, 15},
                                          {0, 7, 8, 10, 12, 13, 14},
                                          {0, 7, 8, 10, 12, 13, 14, 15},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  // Short rows of kOut are filled up with zeros, which would read as slot 0; these counts stop
  // before them.
  static constexpr int32_t kCount[9] = {0, 4, 5, 7, 8, 12, 13, 15, 16};
  for (int32_t i = 0; i < kCount[mode]; ++i) params->points[i] = slots.slot[kOut[mode][i]];
  return r;
}

// Takes rows padded to four bytes: 101 pixels of 24 bits need a pitch of 304. The points are
// written even when the result is not 0.
int32_t KPL_LocateAuto4(MMemMgrHandle pool, const KplPassModels *models, const uint8_t *data, int32_t width,
                        int32_t height, int32_t bits, int32_t rect[4], KplPoint points[4]) {
  if (!models || !data || !rect || !points || width < 1 || height < 1 || (bits != 24 && bits != 16)) return 2;
  const int32_t pitch = ((bits / 8) * width + 3) & ~3;
  KplKeyPoints slots{};
  const int32_t r = kpl_locateAutoStage1(pool, *models, data, width, height, bits, pitch, bits == 24 ? 0x201 : 0x101,
                                         rect, &slots, nullptr, nullptr, 0, nullptr);
  const int32_t order[4] = {0, 7, 8, 10};
  for (int32_t i = 0; i < 4; ++i) points[i] = slots.slot[order[i]];
  return r;
}
