// Blemish fill: each blob cloned over from its cleanest neighbouring patch, in seed order.
#include <algorithm>
#include <cstring>

#include "qdb_deblemish.h"
#include "visora.h"
#include "vs31_base.h"

namespace {

// Maps an image format to the code used in QQBC records. The result 0 means unsupported and makes
// qdbFillBlemishes return before it allocates anything.
uint32_t CloneCode(uint32_t kit_format) {
  switch (kit_format) {
    case VS31_FMT_YUV444PLANAR: return 14;
    case VS31_FMT_YUYV: return 6;
    case VS31_FMT_Y1VY0U: return 13;
    case VS31_FMT_YUV422PLANAR: return 9;
    case VS31_FMT_YUV422LP: return 11;
    case VS31_FMT_YUV420PLANAR: return 10;
    case VS31_FMT_YUV420LP: return 12;
    default: return 0;
  }
}

// The record borrows the pixel pointers of img, so it must not outlive them, and cloning into it
// changes img. A null planes[0] marks an image held as one packed block.
QQBC_Image CloneRecord(const VS31Img &img, uint32_t code) {
  QQBC_Image r{};
  r.width = img.width, r.height = img.height, r.format = code;
  if (img.planes[0]) {
    for (int i = 0; i < 4; ++i) r.planes[i] = img.planes[i], r.pitches[i] = img.pitches[i];
  } else {
    r.planes[0] = img.data, r.pitches[0] = img.pitch;
  }
  return r;
}

// A sub-image record of `img` at (x, y) of w x h.
VS31Img Window(const VS31Img &img, int32_t x, int32_t y, int32_t w, int32_t h) {
  VS31Img v = img;
  VS31ImgOffset(&v, x, y);
  v.width = w, v.height = h;
  return v;
}

// Takes the patch dx, dy box sizes away as template and blends it into the centre of a copied 3 x
// 3 box area. M2 must already hold the mask of that area at image scale. Each step runs only while
// rc is 0, and all paths meet at the releases.
int32_t CloneBlob(MMemMgrHandle pool, const VS31Img &dst, const VS31Mask &m2, uint32_t code, int32_t ox, int32_t oy,
                  int32_t ow, int32_t oh, int32_t dx, int32_t dy) {
  QQBC_Handle handle = nullptr;
  int32_t rc = QQBC_Create(pool, 1, &handle);
  if (rc != 0) return rc;
  VS31Img t{}, c{};
  uint8_t *mask = nullptr;
  const int32_t mp = VS31JMemLength(ow);
  rc = VS31ImgCreate(pool, &t, dst.format, ow, oh);
  const VS31Img patch = Window(dst, ox + dx * ow, oy + dy * oh, ow, oh);
  if (rc == 0) rc = VS31ImgCpy(&patch, &t);
  if (rc == 0) {
    const QQBC_Image tr = CloneRecord(t, code);
    rc = QQBC_SetImgTemplate(handle, &tr);
  }
  if (rc == 0) {
    mask = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(mp) * oh));
    if (!mask) rc = -201;
  }
  if (rc == 0) {
    std::memset(mask, 0, static_cast<size_t>(mp) * oh);
    for (int32_t y = 0; y < oh; ++y)
      for (int32_t x = 0; x < ow; ++x)
        if (m2.data[static_cast<ptrdiff_t>(oh + y) * m2.pitch + ow + x] == 100) mask[static_cast<ptrdiff_t>(y) * mp + x] = 128;
    QQBC_Image mr{};
    mr.width = ow, mr.height = oh, mr.format = 1, mr.pitches[0] = mp, mr.planes[0] = mask;
    rc = QQBC_SetMskTemplate(handle, &mr);
  }
  const VS31Img a = Window(dst, ox - ow, oy - oh, 3 * ow, 3 * oh);
  if (rc == 0) rc = VS31ImgCreate(pool, &c, dst.format, 3 * ow, 3 * oh);
  if (rc == 0) rc = VS31ImgCpy(&a, &c);
  if (rc == 0) {
    QQBC_Image cr = CloneRecord(c, code);
    rc = QQBC_Clone(handle, &cr, ow, oh, &cr, 0, 0);
    if (rc == 0) {
      // The image is written only after the clone has succeeded, so an earlier failure leaves its
      // pixels untouched.
      VS31Img back = a;
      rc = VS31ImgCpy(&c, &back);
    }
  }
  VS31ImgRelease(pool, &c);
  if (mask) VS31JMemFree(pool, mask);
  VS31ImgRelease(pool, &t);
  QQBC_Release(handle);
  return rc;
}

}  // namespace

// Works on two scales: b, g and the seeds are w x h, while dst is ext_w x ext_h. Boxes and patches
// are chosen on the small scale and cloned on the large one.
int32_t qdbFillBlemishes(MMemMgrHandle pool, VS31Img *dst, uint8_t *b, int32_t b_pitch, const uint16_t *g,
                         int32_t g_pitch, int32_t w, int32_t h, int32_t ext_w, int32_t ext_h, const QdbSeeds *seeds) {
  const uint32_t code = CloneCode(dst->format);
  if (!code) return VS31_ERR_FORMAT;
  if (w < 1 || h < 1) return 0;
  // Scales in 16.16 fixed point: 1600 over 320 gives 327680 and kx = 5. The whole part truncates,
  // so 1500 over 320 gives kx = 4.
  const int64_t sx = (int64_t{ext_w} << 16) / w, sy = (int64_t{ext_h} << 16) / h;
  const int32_t kx = static_cast<int32_t>(sx >> 16), ky = static_cast<int32_t>(sy >> 16);
  const size_t bytes = static_cast<size_t>(b_pitch) * h;
  auto *m1 = static_cast<uint8_t *>(VS31JMemAlloc(pool, bytes));
  if (!m1) return -201;
  // M1 is dilated and has finished boxes blanked, while b keeps the undilated blobs needed for
  // extraction.
  std::memcpy(m1, b, bytes);
  int32_t rc = VS31Dilate_KeepOthers(pool, m1, b_pitch, w, h, kx >= 5 && ky >= 5 ? 3 : 5, kx >= 5 && ky >= 5 ? 3 : 5, 100);
  constexpr int32_t kListCap = 65536;
  auto *list = rc == 0 ? static_cast<QdbPoint *>(VS31JMemAlloc(pool, sizeof(QdbPoint) * kListCap)) : nullptr;
  VS31Mask m2{};
  if (rc == 0 && !list) rc = -201;
  // Bounds the blob size: kx = 5 gives 360 columns, so the box may be at most 120 image pixels
  // wide. Larger ones are passed over below.
  if (rc == 0 && VS31MaskCreate(pool, &m2, 60 * kx + 60, 60 * ky + 60) != VS31_OK) rc = -201;
  const bool large = kx > 4 && ky > 4;
  auto M1 = [&](int32_t x, int32_t y) -> uint8_t & { return m1[static_cast<ptrdiff_t>(y) * b_pitch + x]; };
  for (int32_t i = 0; rc == 0 && i < seeds->count; ++i) {
    const int32_t x = seeds->points[i].x, y = seeds->points[i].y;
    // Detection may have turned a seed's pixel to 0 or 255 after recording it, for instance on the
    // nose, so only those still at 100 are repaired.
    if (x < 1 || x > w - 1 || y < 1 || y > h - 1 || b[static_cast<ptrdiff_t>(y) * b_pitch + x] != 100) continue;
    int32_t n = 0;
    QdbBox box;
    qdbExtractBlob4(b + static_cast<ptrdiff_t>(y) * b_pitch + x, b_pitch, w, h, list, kListCap, &n, 100, 80, &box, x, y);
    if (n > 65532) continue;
    // Matches the reach of the dilation above, 1 for the 3 x 3 size and 2 for 5 x 5, so the box
    // covers the widened blob.
    const int32_t grow = large ? 1 : 2;
    int32_t left = box.left + x - grow, top = box.top + y - grow, right = box.right + x + grow, bottom = box.bottom + y + grow;
    left &= ~3, top &= ~3, right = (right + 3) & ~3, bottom = (bottom + 3) & ~3;
    if (right <= left || bottom <= top || left <= 0 || top <= 0 || right > w - 1 || bottom > h - 1) continue;
    // Multiples of 4 keep box edges on whole chroma samples. At scale 5, left = 12 and right = 24
    // give ox = 60 and ow = (120 + 3 - 60) & ~3 = 60.
    const int32_t ox = static_cast<int32_t>((left * sx + 32768) >> 16) & ~3;
    const int32_t ow = (static_cast<int32_t>((right * sx + 32768) >> 16) + 3 - ox) & ~3;
    const int32_t oy = static_cast<int32_t>((top * sy + 32768) >> 16) & ~3;
    const int32_t oh = (static_cast<int32_t>((bottom * sy + 32768) >> 16) + 3 - oy) & ~3;
    if (ow < 1 || ow > m2.width || oh < 1 || oh > m2.height || 3 * ow > m2.width || 3 * oh > m2.height) continue;
    // Converts the rounded box size back to the mask scale, so that a step of one box means the
    // same in both: 60 at scale 5 gives 12.
    const int32_t ww = static_cast<int32_t>(((int64_t{ow} << 16) + sx / 2) / sx);
    const int32_t hh = static_cast<int32_t>(((int64_t{oh} << 16) + sy / 2) / sy);
    // The surrounding ring of boxes must fit in both images, because the candidate scan and the 3
    // x 3 copy read it.
    if (ox - ow < 0 || ox + ow > ext_w - 1 || oy - oh < 0 || oy + oh > ext_h - 1 || top - hh < 0 || bottom + hh > h - 1 ||
        left - ww < 0 || right + ww > w - 1 || ox + 2 * ow > ext_w || oy + 2 * oh > ext_h)
      continue;
    for (int32_t r = 0; r < 3 * oh; ++r) std::memset(m2.data + static_cast<ptrdiff_t>(r) * m2.pitch, 255, static_cast<size_t>(m2.width));
    VS31Resize(&M1(left - ww, top - hh), b_pitch, 3 * ww, 3 * hh, m2.data, m2.pitch, 3 * ow, 3 * oh, 0);
    const int32_t cands[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    // Also an upper limit: a patch whose gradient sum reaches 65536 is not used. For 12 x 12
    // pixels that means an average of about 455. On a tie the earlier candidate wins, starting
    // with the one above.
    int64_t best = 65536;
    int32_t chosen = -1;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t px = left + cands[k][0] * ww, py = top + cands[k][1] * hh;
      int64_t energy = 0;
      bool clean = true;
      for (int32_t r = 0; r < hh && clean; ++r)
        for (int32_t q = 0; q < ww; ++q) {
          // Tested in the dilated M1, so the rim of another blemish disqualifies a patch as well
          // as its core.
          const uint8_t v = M1(px + q, py + r);
          if (v == 0 || v == 100) {
            clean = false;
            break;
          }
          energy += g[static_cast<ptrdiff_t>(py + r) * g_pitch + px + q];
        }
      if (clean && energy < best) best = energy, chosen = k;
    }
    if (chosen >= 0) {
      rc = CloneBlob(pool, *dst, m2, code, ox, oy, ow, oh, cands[chosen][0], cands[chosen][1]);
      if (rc != 0) break;
    }
    // Blanking the handled box lets later seeds copy from it, so the outcome depends on seed
    // order.
    for (int32_t r = top; r < bottom; ++r) std::memset(&M1(left, r), 255, static_cast<size_t>(right - left));
  }
  VS31MaskRelease(pool, &m2);
  if (list) VS31JMemFree(pool, list);
  VS31JMemFree(pool, m1);
  return rc;
}
