// Skin complexion: brightening along a curve that keeps black and white, and a foundation colour
// pulled in by closeness, both weighted by the skin mask interpolated up from mask resolution.
// The mask is cut into four stripes run one after another; the stripes' last mask rows are
// interpolated without the next stripe, so one-row seam bands at the stripe boundaries are put
// back to the original pixels and run again over both rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_colour.h"
#include "qvs_retouch.h"

VS31_BEGIN

namespace {

constexpr int32_t kStripes = 4;

// A mask view: sample (c, r) of the view's frame, clamped into the rows and columns that exist.
struct MaskReader {
  const VS31Mask *m;
  // The clamp uses width and height, not rect, so a view whose height runs past its rectangle
  // still delivers the rows below it.
  int32_t Get(int32_t c, int32_t r) const {
    c = std::clamp(c - m->rect.left, 0, m->width - 1);
    r = std::clamp(r - m->rect.top, 0, m->height - 1);
    return m->data[static_cast<ptrdiff_t>(r) * m->pitch + c];
  }
};

// Bounding box of the non-zero samples of the view's rectangle rows (mask coordinates).
VS31Rect TaskBox(const VS31Mask &m) {
  VS31Rect r{INT32_MAX, INT32_MAX, -1, -1};
  // Rows past the rectangle belong to the next stripe although they are readable, so they must not
  // widen the box.
  const int32_t rows = std::min(m.rect.bottom - m.rect.top, m.height);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *row = m.data + static_cast<ptrdiff_t>(y) * m.pitch;
    for (int32_t x = 0; x < m.width; ++x)
      if (row[x]) {
        r.left = std::min(r.left, x), r.right = std::max(r.right, x + 1);
        r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y + 1);
      }
  }
  // For a view whose rectangle starts at 0, 0 this gives the caller an empty x range, and it
  // returns before touching a pixel.
  if (r.right < 0) return VS31Rect{0, 0, 0, 0};
  return VS31Rect{r.left + m.rect.left, r.top + m.rect.top, r.right + m.rect.left, r.bottom + m.rect.top};
}

enum class Layout { kYuyv, kY1vy0u, k422Planar, k422Lp, k420Planar, k420Lp, kPixel };

Layout LayoutOf(uint32_t format) {
  switch (format) {
    case VS31_FMT_YUYV: return Layout::kYuyv;
    case VS31_FMT_Y1VY0U: return Layout::kY1vy0u;
    case VS31_FMT_YUV422PLANAR: return Layout::k422Planar;
    case VS31_FMT_YUV422LP: return Layout::k422Lp;
    case VS31_FMT_YUV420PLANAR: return Layout::k420Planar;
    case VS31_FMT_YUV420LP: return Layout::k420Lp;
    default: return Layout::kPixel;
  }
}

}  // namespace

// Strength in 1/256, capped at 256: level 50 gives 96, 133 gives 255, and 134 reaches 12864, past
// the limit, so 256.
int32_t VS31ComplexionBright(int32_t level) { return level * 96 <= 12849 ? level * 96 / 50 : 256; }

// Results below 21 switch the foundation off: level 15 gives 225 / 250 + 20 = 20 and so 0, level
// 16 gives 21, level 100 gives 60.
int32_t VS31ComplexionFoundation(int32_t level) {
  const uint32_t f = static_cast<uint32_t>(level) * static_cast<uint32_t>(level) / 250u + 20u;
  return f < 21u ? 0 : static_cast<int32_t>(f);
}

// Brightens first, then pulls the brightened value towards yt, so the order matters when both
// strengths are set. With y 128, m 255, b 192 and f 0: a = 191, q = 95, and (256 * 95 + 161 * 128)
// >> 8 = 175.
int32_t VS31ComplexionLuma(int32_t y, int32_t m, int32_t b, int32_t f, int32_t yt) {
  const int32_t a = (m * b) >> 8;
  if (a > 0) {
    const int32_t q = (y * a) >> 8;
    // q grows with y and is also the blend weight towards 256, so 0 stays 0 and 255 stays 255.
    y = std::min(255, (256 * q + (256 - q) * y) >> 8);
  }
  const int32_t k = (m * f) >> 8;
  // The pull is scaled by y, which keeps black black, and by 120 minus the distance, which turns
  // negative beyond 120 and moves y away from yt.
  if (k > 0) y = std::clamp(y + (((120 - std::abs(y - yt)) * (((k * y) >> 8) * (yt - y))) >> 15), 0, 255);
  return y;
}

// A product w * f below 100 is used undivided: 60 stays 60, while 15300 becomes 153. With c 100
// and ct 150 the latter adds (50 * 70 * 153) >> 15 = 16.
int32_t VS31ComplexionChroma(int32_t c, int32_t w, int32_t f, int32_t ct) {
  int32_t p = w * f;
  if (p >= 100) p /= 100;
  return std::clamp(c + (((ct - c) * (120 - std::abs(c - ct)) * p) >> 15), 0, 255);
}

// Edits the pixels of src in place; dst is compared for size and not written. An empty box or two
// zero strengths return VS31_OK with the image unchanged.
int32_t VS31SkinBeautyByMaskEx(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask,
                               int32_t s, int32_t b, int32_t /*mode*/, int32_t f, uint32_t colour) {
  if (src->width != dst->width || src->height != dst->height) return VS31_ERR_PARAM;
  if (s < 1 || !mask->data || mask->width < 1 || mask->height < 1) return VS31_ERR_PARAM;
  const VS31Rect R = TaskBox(*mask);
  int32_t x0 = ((R.left - mask->rect.left) * s) & ~3;
  int32_t x1 = std::min(((R.right - mask->rect.left) * s + 3) & ~3, src->width);
  if (x1 <= x0) return VS31_OK;
  const int32_t y0 = R.top * s - mask->rect.top * s;
  const int32_t y1 = std::min(R.bottom * s - mask->rect.top * s, src->height);
  if (y1 <= y0) return VS31_OK;
  // Snaps the range to whole mask cells. With s = 8, a box ending at column 13 and a width of 100,
  // x1 goes from 104 to 100 and then to 96.
  x0 = x0 / s * s;
  x1 = x1 / s * s;
  // Swaps the lowest and third bytes into the order VS31RGB2YUV takes: 0x3060C0 becomes 0xC06030.
  const uint32_t target_rgb = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  uint32_t yuv;
  VS31RGB2YUV(target_rgb, &yuv);
  const int32_t yt = (yuv >> 16) & 0xFF, ut = (yuv >> 8) & 0xFF, vt = yuv & 0xFF;
  if (b == 0 && f == 0) return VS31_OK;

  const MaskReader M{mask};
  const int32_t left = mask->rect.left, top = mask->rect.top;
  const int32_t right = mask->rect.right, bottom = mask->rect.bottom;
  const Layout layout = LayoutOf(src->format);
  if (layout == Layout::kPixel) {
    VS31Img img = *src;
    for (int32_t y = y0; y < y1; ++y) {
      // The pair stays inside the rows that exist (a one-row seam band would reach above).
      const int32_t r = y / s + top, r0 = std::max(top, std::min(r, bottom - 2));
      // Position inside the mask cell in 1/256: s = 4 and y = 6 give 384 - 256 = 128, half way
      // down.
      const int32_t fy = (y * 256) / s - (y / s) * 256;
      for (int32_t x = x0; x < x1; ++x) {
        const int32_t c = x / s + left, c0 = std::max(left, std::min(c, right - 2));
        const int32_t fx = (x * 256) / s - (x / s) * 256;
        const int32_t m00 = M.Get(c0, r0), m01 = M.Get(c0 + 1, r0);
        const int32_t m10 = M.Get(c0, r0 + 1), m11 = M.Get(c0 + 1, r0 + 1);
        // Bilinear blend in 1/256 steps; the last term is the corner correction. Samples 0, 100,
        // 0, 100 with fx = 128 give 12800 >> 8 = 50.
        const int32_t m = m00 + ((fx * (m01 - m00) + fy * (m10 - m00) + ((fx * fy * (m00 - m01 - m10 + m11)) >> 8)) >> 8);
        if (m <= 0) continue;
        const uint32_t p = VS31ImgGetPixel(&img, x, y);
        const int32_t Y = VS31ComplexionLuma((p >> 16) & 0xFF, m, b, f, yt);
        const int32_t U = VS31ComplexionChroma((p >> 8) & 0xFF, m, f, ut);
        const int32_t V = VS31ComplexionChroma(p & 0xFF, m, f, vt);
        VS31ImgSetPixel(&img, x, y, static_cast<uint32_t>(Y) << 16 | static_cast<uint32_t>(U) << 8 | V);
      }
    }
    return VS31_OK;
  }

  // One set of four corner weights per pixel position in a mask cell. Once this succeeds the
  // function must leave through the VS31JMemFree at its end.
  auto *table = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * 4 * static_cast<size_t>(s) * s));
  if (!table) return VS31_ERR_NO_MEMORY;
  for (int32_t dy = 0; dy < s; ++dy)
    for (int32_t dx = 0; dx < s; ++dx) {
      int32_t *e = table + 4 * (dy * s + dx);
      // The four weights add up to s * s: for s = 4, dx = 1, dy = 2 they are 6, 2, 6 and 2.
      e[0] = (s - dx) * (s - dy), e[1] = dx * (s - dy), e[2] = (s - dx) * dy, e[3] = dx * dy;
    }
  // Replaces a division by s * s with a multiply and a shift. It is exact for s = 4 (256); for s =
  // 3 it is 455, and a full mask of 255 comes out as 254.
  const int32_t norm = 4096 / (s * s);
  const int32_t c_first = x0 / s + left, r_first = y0 / s + top;
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t r = y / s + top;
    // In a one-row view bottom - 2 lies above r_first, so the pair becomes that row and the one
    // below it, which is what a seam band needs.
    const int32_t r0 = std::max(r_first, std::min(r, bottom - 2));
    const int32_t *trow = table + 4 * (y % s) * s;
    uint8_t *Y, *U = nullptr, *V = nullptr;
    int32_t ustep = 0;
    bool chroma = true;
    switch (layout) {
      case Layout::kYuyv:
      case Layout::kY1vy0u: Y = src->data + static_cast<ptrdiff_t>(y) * src->pitch; break;
      default:
        Y = src->planes[0] + static_cast<ptrdiff_t>(y) * src->pitches[0];
        if (layout == Layout::k422Planar || layout == Layout::k420Planar) {
          const int32_t cy = layout == Layout::k420Planar ? y / 2 : y;
          U = src->planes[1] + static_cast<ptrdiff_t>(cy) * src->pitches[1];
          V = src->planes[2] + static_cast<ptrdiff_t>(cy) * src->pitches[2];
          ustep = 1;
        } else {
          const int32_t cy = layout == Layout::k420Lp ? y / 2 : y;
          U = src->planes[1] + static_cast<ptrdiff_t>(cy) * src->pitches[1];
          V = U + 1;
          ustep = 2;
        }
        // Two luma rows share a 4:2:0 chroma row, so it is changed on the odd one; rows 6 and 7
        // would otherwise apply the foundation to chroma row 3 twice.
        chroma = !(layout == Layout::k420Planar || layout == Layout::k420Lp) || (y & 1);
        break;
    }
    for (int32_t x = x0; x < x1; x += 2) {
      int32_t w[2];
      for (int32_t k = 0; k < 2; ++k) {
        const int32_t xx = x + k, c = xx / s + left;
        const int32_t c0 = std::max(c_first, std::min(c, right - 2));
        const int32_t *e = trow + 4 * (xx % s);
        const int32_t sum = e[0] * M.Get(c0, r0) + e[1] * M.Get(c0 + 1, r0) + e[2] * M.Get(c0, r0 + 1) +
                            e[3] * M.Get(c0 + 1, r0 + 1);
        w[k] = (sum * norm) >> 12;
      }
      if (w[0] < 1 && w[1] < 1) continue;
      // Both pixels share one U and one V, so their weights are averaged: 0 and 200 give 100.
      const int32_t cw = (w[0] + w[1]) >> 1;
      uint8_t *y0p, *y1p, *up, *vp;
      switch (layout) {
        case Layout::kYuyv: y0p = Y + 2 * x, y1p = y0p + 2, up = y0p + 1, vp = y0p + 3; break;
        // The right-hand pixel comes first in memory here, so w[1] must go to byte 0 and w[0] to
        // byte 2.
        case Layout::kY1vy0u: y1p = Y + 2 * x, y0p = y1p + 2, up = y1p + 3, vp = y1p + 1; break;
        default:
          y0p = Y + x, y1p = y0p + 1;
          up = U + (x / 2) * ustep, vp = (ustep == 1 ? V + x / 2 : up + 1);
          break;
      }
      *y0p = static_cast<uint8_t>(VS31ComplexionLuma(*y0p, w[0], b, f, yt));
      *y1p = static_cast<uint8_t>(VS31ComplexionLuma(*y1p, w[1], b, f, yt));
      if (chroma) {
        *up = static_cast<uint8_t>(VS31ComplexionChroma(*up, cw, f, ut));
        *vp = static_cast<uint8_t>(VS31ComplexionChroma(*vp, cw, f, vt));
      }
    }
  }
  VS31JMemFree(pool, table);
  return VS31_OK;
}

// Bands are saved from src before any stripe runs and restored into dst afterwards, so src and dst
// must describe the same pixels. With 10 mask rows and s = 4, the seams are mask rows 1, 3 and 5,
// each 4 image rows high.
int32_t VS31SkinBeauty_Parallel(MMemMgrHandle pool, const VS31Img *src, const VS31Img *dst, const VS31Mask *mask,
                                int32_t s, int32_t b, int32_t f, uint32_t colour) {
  if (src->width != dst->width || src->height != dst->height) return VS31_ERR_PARAM;
  const int32_t H = mask->height, q = H / kStripes;
  // Seam bands on the last mask row of stripes 0 ... 2; none when the stripes are empty.
  const int32_t seams = q > 0 ? kStripes - 1 : 0;
  // Zeroed so that a band skipped or not reached has null data, which the restore loop tests.
  VS31Img saved[kStripes - 1]{};
  int32_t band_rows[kStripes - 1]{};
  int32_t rc = VS31_OK;
  auto image_rows = [&](const VS31Img *img, int32_t row, int32_t rows) {
    VS31Img v = *img;
    VS31ImgOffset(&v, 0, row);
    v.height = std::max(0, std::min(rows, img->height - row));
    return v;
  };
  auto mask_rows = [&](int32_t row, int32_t rows) {
    VS31Mask v = *mask;
    v.data = mask->data + static_cast<ptrdiff_t>(row) * mask->pitch;
    // The height runs on to the end of the mask while rect covers the requested rows, so a one-row
    // band can interpolate with the next stripe's first row.
    v.height = H - row;
    v.rect = VS31Rect{0, 0, mask->width, rows};
    return v;
  };
  for (int32_t k = 0; k < seams && rc == VS31_OK; ++k) {
    band_rows[k] = (k + 1) * q - 1;
    const VS31Img band = image_rows(src, band_rows[k] * s, s);
    if (band.height < 1) continue;
    rc = VS31ImgCreate(pool, &saved[k], src->format, src->width, band.height);
    if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&saved[k]);
    if (rc == VS31_OK) rc = VS31ImgCpy(&band, &saved[k]);
  }
  for (int32_t i = 0; i < kStripes && rc == VS31_OK; ++i) {
    const int32_t rows = i == kStripes - 1 ? H - (kStripes - 1) * q : q;
    if (rows < 1) continue;
    const VS31Mask m = mask_rows(i * q, rows);
    const VS31Img is = image_rows(src, i * q * s, rows * s), id = image_rows(dst, i * q * s, rows * s);
    if (is.height < 1) continue;
    rc = VS31SkinBeautyByMaskEx(pool, &is, &id, &m, s, b, 0, f, colour);
  }
  for (int32_t k = 0; k < seams && rc == VS31_OK; ++k) {
    if (!saved[k].data) continue;
    VS31Img band = image_rows(dst, band_rows[k] * s, s);
    // The original pixels must be back before the second run, or the band would be brightened
    // twice.
    rc = VS31ImgCpy(&saved[k], &band);
    const VS31Mask m = mask_rows(band_rows[k], 1);
    if (rc == VS31_OK) rc = VS31SkinBeautyByMaskEx(pool, &band, &band, &m, s, b, 0, f, colour);
  }
  for (VS31Img &img : saved) VS31ImgRelease(pool, &img);
  return rc;
}

VS31_END

namespace {

// Compares the raw bytes, pointers included, so equal pictures in different buffers do not match.
bool SameRecord(const QVS_Image &a, const QVS_Image &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" QVS_API int32_t QVS_SkinComplexion(QVS_Handle h, const QVS_Image *src, QVS_Image *dst) {
  if (!h) return QVS_ERR_PARAM;
  VS31Img s, d;
  int32_t rc = QvsStepImages(src, dst, &s, &d);
  if (rc != VS31_OK) return rc;
  // The step works in place.
  if (src != dst && !SameRecord(*src, *dst)) return QVS_ERR_PARAM;
  if (h->skinBrightLevel <= 0 && h->foundationLevel <= 0) return QVS_OK;
  // The fast path writes pixels in pairs, so an odd last column or row is left out: 641 becomes
  // 640.
  s.width &= ~1, s.height &= ~1, d.width &= ~1, d.height &= ~1;
  rc = QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr);
  // A picture without skin counts as success and stays unchanged.
  if (rc != QVS_OK) return rc == QVS_ERR_NO_SKIN ? QVS_OK : rc;
  if (!h->skinMask.data || h->maskScale < 1) return QVS_ERR_PARAM;
  VS31Mask mask = h->skinMask;
  mask.rect = VS31Rect{0, 0, mask.width, mask.height};
  rc = VS31SkinBeauty_Parallel(h->pool, &s, &d, &mask, h->maskScale, VS31ComplexionBright(h->skinBrightLevel),
                               VS31ComplexionFoundation(h->foundationLevel), h->foundationColor);
  return rc == QVS_ERR_NO_SKIN ? QVS_OK : rc;
}
