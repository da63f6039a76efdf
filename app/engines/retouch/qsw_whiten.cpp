// Skin whitening: mask, gain, and the strip-by-strip brightening of the luminance.
#include "qsw_whiten.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "qpb_block.h"
#include "qsm_mask.h"

struct QswEngine {
  MMemMgrHandle pool;
  int32_t level;
  int32_t mode;
  int32_t reserved;
};

namespace {

constexpr int32_t kMaskBudget = 65536;
// Strip blocks, counted with 64-pixel margins plus 65,536, stay below this many samples.
constexpr int64_t kBlockBudget = 1572864;

}  // namespace

int32_t qswReductionFactor(int32_t width, int32_t height) {
  int32_t f = 2;
  while (int64_t{width / f} * (height / f) > kMaskBudget) f *= 2;
  return f;
}

int32_t QSW_Create(MMemMgrHandle pool, QSW_Handle *handle) {
  if (!handle) return kQrtBadArgument;
  *handle = nullptr;
  auto *e = static_cast<QswEngine *>(VS31JMemAlloc(pool, sizeof(QswEngine)));
  if (!e) return kQrtNoMemory;
  *e = QswEngine{pool, 30, 0, 0};
  *handle = e;
  return kQrtOk;
}

void QSW_Release(QSW_Handle handle) {
  if (handle) VS31JMemFree(handle->pool, handle);
}

int32_t QSW_SetLevel(QSW_Handle handle, int32_t level) {
  if (!handle) return kQrtNullSetterHandle;
  const int32_t previous = handle->level;
  handle->level = level;
  return previous;
}

int32_t QSW_SetMode(QSW_Handle handle, int32_t value) {
  if (!handle) return kQrtNullSetterHandle;
  const int32_t previous = handle->mode ? 16 : 0;
  handle->mode = (value & 0xF0) != 0;
  return previous;
}

void QSW_SetReserved(QSW_Handle handle, int32_t value) {
  if (handle) handle->reserved = value;
}

int32_t qswSkinGain(MMemMgrHandle pool, const uint8_t *samples, int32_t pitch, const uint8_t *mask, int32_t mask_pitch,
                    int32_t width, int32_t height, int32_t step) {
  auto *hist = static_cast<int32_t *>(VS31JMemAlloc(pool, 256 * sizeof(int32_t)));
  if (!hist) return 256;
  std::memset(hist, 0, 256 * sizeof(int32_t));
  int64_t n = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = samples + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t *m = mask + static_cast<ptrdiff_t>(y) * mask_pitch;
    for (int32_t x = 0; x < width; ++x)
      if (m[x] >= 201) ++hist[s[static_cast<ptrdiff_t>(x) * step]], ++n;
  }
  const int64_t limit = 10 * n / 256;
  int32_t gain;
  if (hist[255] > limit) {
    gain = 16;
  } else {
    // The count of 255 enters twice: once to start, once at j = 255.
    int64_t c = hist[255];
    int32_t p = -1;
    for (int32_t j = 255; j >= 1; --j) {
      c += hist[j];
      if (c > limit) {
        p = j - 1;
        break;
      }
    }
    if (p < 1)
      gain = 128;
    else if (p > 199)
      gain = 16;
    else
      gain = std::min(128, 256 * (200 - p) / (p - p * p / 256));
  }
  VS31JMemFree(pool, hist);
  return gain;
}

int32_t qswStrength(int32_t g, int32_t level) {
  const int64_t gl = int64_t{g} * level;
  return gl < 12850 ? static_cast<int32_t>(gl / 50) : 256;
}

void qswBrightenTile(uint8_t *samples, int32_t pitch, int32_t k, int32_t rows, int32_t columns) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t *s = samples + static_cast<ptrdiff_t>(r) * pitch;
    for (int32_t c = 0; c < columns; ++c) s[c] = static_cast<uint8_t>(qswCurve(s[c], k));
  }
}

void qswWhitenBlock(uint8_t *luma, int32_t pitch, int32_t block_width, int32_t block_height, const VS31Mask *strip,
                    int32_t f, int32_t g, int32_t level) {
  if (level == 0 || g == 0) return;
  const int32_t s = qswStrength(g, level);
  if (s <= 0) return;
  const int32_t u = std::min(f, 2), t = f / u;
  const VS31Rect &r = strip->rect;
  const int32_t mw = strip->width, mh = strip->height;
  auto M = [&](int32_t x, int32_t y) {
    // Neighbours past the mask's last column or row repeat it: this gives the Part's one-axis
    // weights for the last column and row.
    x = std::min(x, mw - 1), y = std::min(y, mh - 1);
    return static_cast<int32_t>(strip->data[static_cast<ptrdiff_t>(y) * strip->pitch + x]);
  };
  // Brightens the tile at block (bx, by) of u x rows samples, clipped to the block.
  auto tile = [&](int32_t w, int32_t bx, int32_t by, int32_t rows) {
    const int32_t k = (w * s) >> 8;
    if (k < 16 || bx >= block_width || by >= block_height) return;
    qswBrightenTile(luma + static_cast<ptrdiff_t>(by) * pitch + bx, pitch, k, std::min(rows, block_height - by),
                    std::min(u, block_width - bx));
  };
  const bool right_is_edge = r.right >= mw, bottom_is_edge = r.bottom >= mh;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (x == r.right - 1 && !right_is_edge) continue;
      const int32_t m00 = M(x, y), m01 = M(x, y + 1), m10 = M(x + 1, y), m11 = M(x + 1, y + 1);
      const int32_t ox = (x - r.left) * f, oy = (y - r.top) * f;
      // Tile row i weighs the rows (y, y + 1), tile column j the columns (x, x + 1).
      for (int32_t i = 0; i < t; ++i)
        for (int32_t j = 0; j < t; ++j) {
          const int32_t w = ((t - j) * ((t - i) * m00 + i * m01) + j * ((t - i) * m10 + i * m11)) / (t * t);
          tile(w, ox + j * u, oy + i * u, u);
        }
    }
  const int32_t below = block_height - (r.bottom - r.top) * f;
  if (bottom_is_edge && below > 0 && r.bottom > r.top) {
    const int32_t y = r.bottom - 1, oy = (r.bottom - r.top) * f;
    for (int32_t x = r.left; x < r.right; ++x) {
      if (x == r.right - 1 && !right_is_edge) continue;
      const int32_t ox = (x - r.left) * f;
      for (int32_t j = 0; j < t; ++j) tile(((t - j) * M(x, y) + j * M(x + 1, y)) / t, ox + j * u, oy, below);
    }
  }
}

int32_t qswCurve(int32_t v, int32_t k) {
  if (!v) return 0;
  const int32_t a = (v * k) >> 8;
  return (256 * a + (256 - a) * v) >> 8;
}

int32_t qswCapForLift(int32_t face, int32_t lift, int32_t s) {
  const int32_t full = (255 * s) >> 8;
  int32_t k = 0;
  while (k < full && qswCurve(face, k + 1) - face <= lift) ++k;
  return k >= full ? 256 : k * 256 / full;
}

void qswFaceLifts(const int32_t *face, const int32_t *neck, int32_t count, int32_t s, int32_t *order, int32_t *lift) {
  const int32_t full = (255 * s) >> 8;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    lift[i] = 0;
    if (face[i] < 0) continue;
    // The curve's own lift, and no higher than the neck's lit skin; none without a neck to match.
    lift[i] = neck[i] < 0 ? 0 : std::min(qswCurve(face[i], full) - face[i], std::max(0, neck[i] - face[i]));
    // Darkest first; equal faces keep their order.
    int32_t j = n++;
    while (j > 0 && face[order[j - 1]] > face[i]) order[j] = order[j - 1], --j;
    order[j] = i;
  }
  // A lighter face is lifted no more than a darker one...
  for (int32_t j = 1; j < n; ++j) lift[order[j]] = std::min(lift[order[j]], lift[order[j - 1]]);
  // ... and a darker one never past a lighter one.
  for (int32_t j = n - 2; j >= 0; --j)
    lift[order[j]] = std::min(lift[order[j]], face[order[j + 1]] - face[order[j]] + lift[order[j + 1]]);
}

namespace {

// The value below which `share` tenths of the n values of a 256-bin histogram lie; -1 when n is 0.
int32_t HistogramTenth(const int32_t *hist, int64_t n, int32_t share) {
  if (n <= 0) return -1;
  int64_t c = 0;
  for (int32_t j = 0; j < 256; ++j)
    if ((c += hist[j]) * 10 > n * share) return j;
  return 255;
}

}  // namespace

int32_t qswFaceLevels(MMemMgrHandle pool, const uint8_t *yuv, int32_t pitch, const VS31Mask *mask, const VS31Rect &rect,
                      int32_t f, int32_t *face, int32_t *neck) {
  *face = *neck = -1;
  auto *hist = static_cast<int32_t *>(VS31JMemAlloc(pool, 2 * 256 * sizeof(int32_t)));
  if (!hist) return kQrtNoMemory;
  std::memset(hist, 0, 2 * 256 * sizeof(int32_t));
  auto at = [&](int32_t x, int32_t y) { return yuv + static_cast<ptrdiff_t>(y) * pitch + 3 * static_cast<ptrdiff_t>(x); };
  const int32_t L = rect.left / f, T = rect.top / f, R = rect.right / f, B = rect.bottom / f;
  const int32_t w = R - L, h = B - T;
  int64_t nf = 0, nn = 0, band = 0, su = 0, sv = 0;
  // The face: its rectangle's ellipse, in doubled units (centre L + R, T + B; semi-axes w, h).
  for (int32_t y = std::max(T, 0); y < std::min(B, mask->height); ++y)
    for (int32_t x = std::max(L, 0); x < std::min(R, mask->width); ++x) {
      const int64_t dx = 2 * int64_t{x} + 1 - L - R, dy = 2 * int64_t{y} + 1 - T - B;
      if (dx * dx * h * h + dy * dy * w * w > int64_t{w} * w * h * h) continue;
      if (mask->data[static_cast<ptrdiff_t>(y) * mask->pitch + x] < 201) continue;
      const uint8_t *p = at(x, y);
      ++hist[p[0]], su += p[1], sv += p[2], ++nf;
    }
  if (nf > 0) {
    const int32_t mu = static_cast<int32_t>(su / nf), mv = static_cast<int32_t>(sv / nf);
    // The neck: from a tenth to three tenths of the rectangle's height below it (under the chin),
    // across its middle half; its skin the pixels of the face's chroma (the growth's similarity
    // without the luma term), lit or in shadow.
    for (int32_t y = B + h / 10; y < B + 3 * h / 10; ++y)
      for (int32_t x = L + w / 4; x < R - w / 4; ++x) {
        if (y < 0 || y >= mask->height || x < 0 || x >= mask->width) continue;
        ++band;
        const uint8_t *p = at(x, y);
        const int32_t du = p[1] - mu, dv = p[2] - mv;
        if (4 * dv * dv + 2 * du * du > 255 - 64) continue;
        ++hist[256 + p[0]], ++nn;
      }
    *face = HistogramTenth(hist, nf, 5);
    // The neck's lit skin (its median falls in the shadow under the chin); a neck mostly hidden
    // (collar, beard) or outside the photo is not measured.
    if (nn >= 4 && nn * 8 >= band) *neck = HistogramTenth(hist + 256, nn, 9);
  }
  VS31JMemFree(pool, hist);
  return 0;
}

int32_t qswBoundFaces(MMemMgrHandle pool, const uint8_t *yuv, int32_t pitch, VS31Mask *mask, const VS31Rect *rects,
                      int32_t count, int32_t f, int32_t s) {
  if (count < 1 || s <= 0) return 0;
  auto *work = static_cast<int32_t *>(VS31JMemAlloc(pool, 4 * static_cast<size_t>(count) * sizeof(int32_t)));
  if (!work) return kQrtNoMemory;
  int32_t *face = work, *neck = work + count, *order = work + 2 * count, *cap = work + 3 * count;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t rc = qswFaceLevels(pool, yuv, pitch, mask, rects[i], f, &face[i], &neck[i]);
    if (rc != 0) {
      VS31JMemFree(pool, work);
      return rc;
    }
  }
  // The lifts go into `cap`, then each becomes the share of the strength that gives it.
  qswFaceLifts(face, neck, count, s, order, cap);
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    cap[i] = face[i] < 0 ? 256 : qswCapForLift(face[i], cap[i], s);
    any = any || cap[i] < 256;
  }
  // Each mask pixel takes the cap of the face nearest to it (distance in face sizes).
  for (int32_t y = 0; y < mask->height && any; ++y) {
    uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    for (int32_t x = 0; x < mask->width; ++x) {
      if (!row[x]) continue;
      int32_t best = 0;
      double best_d = 0;
      for (int32_t i = 0; i < count; ++i) {
        const VS31Rect &r = rects[i];
        const double w = std::max(1, (r.right - r.left) / f), h = std::max(1, (r.bottom - r.top) / f);
        const double dx = (x + 0.5 - (r.left + r.right) / (2.0 * f)) / w, dy = (y + 0.5 - (r.top + r.bottom) / (2.0 * f)) / h;
        const double d = dx * dx + dy * dy;
        if (i == 0 || d < best_d) best = i, best_d = d;
      }
      row[x] = static_cast<uint8_t>((row[x] * cap[best]) >> 8);
    }
  }
  VS31JMemFree(pool, work);
  return 0;
}

namespace {

// Whitens the full-size rectangle of one strip of mask rows r0 .. r1 and columns c0 .. c1.
int32_t WhitenStrip(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, const VS31Mask *mask, int32_t f, int32_t g,
                    int32_t level, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  const int32_t align = src->format == VS31_FMT_Y8U4V4 ? 8 : 4;
  const int32_t x0 = c0 * f / align * align;
  // Rounded up, but never past the image: a store beyond its width would write outside it.
  const int32_t x1 = std::min(((c1 + 1) * f + align - 1) / align * align, src->width);
  const int32_t y0 = r0 * f / 4 * 4;
  const int32_t y1 = r1 == mask->height - 1 ? src->height : (r1 + 1) * f;
  if (x1 <= x0 || y1 <= y0) return 0;
  VS31Mask strip = *mask;
  strip.rect = VS31Rect{x0 / f, y0 / f, x1 / f, y1 / f};
  VS31ImgPyramid ip{};
  const VS31Size size{x1 - x0, y1 - y0};
  int32_t rc = VS31IPB_Create(pool, &ip, src->format, src->width, src->height, &size, nullptr, nullptr, 1, 0, 1);
  if (rc == VS31_OK) {
    VS31IPB_SetPosEx(&ip, x0, y0, size.width, size.height, src->width, src->height);
    rc = qpbUpdateImgBlock(&ip, src, 1);
  }
  if (rc == VS31_OK) {
    VS31BorderBlock &b = ip.pyramids[0].gaussian[0];
    qswWhitenBlock(VS31BlockAt(b, b.border.left, b.border.top), b.pitch, VS31ValidWidth(b), VS31ValidHeight(b), &strip, f,
                   g, level);
    qpbUpdateImgBlock(&ip, dst, 0);
  }
  VS31IPB_Release(pool, &ip);
  return rc == VS31_ERR_NO_MEMORY ? kQrtNoMemory : rc;
}

}  // namespace

int32_t qswApply(MMemMgrHandle pool, const VS31Img *src, VS31Img *dst, VS31Mask *mask, int32_t level,
                 const VS31Rect *rects, int32_t count) {
  const int32_t f = src->width / mask->width;
  int32_t rc = qsmSmoothMask(pool, mask, mask, 8);
  if (rc != 0) return rc;
  VS31Img reduced{};
  rc = VS31ImgCreate(pool, &reduced, VS31_FMT_YUV, src->width / f, src->height / f);
  if (rc != VS31_OK) return rc == VS31_ERR_NO_MEMORY ? kQrtNoMemory : rc;
  qsmReduceImage(src, &reduced, f, f);
  const int32_t g = qswSkinGain(pool, reduced.data, reduced.pitch, mask->data, mask->pitch,
                                std::min(reduced.width, mask->width), std::min(reduced.height, mask->height), 3);
  // No face is lifted above its own neck.
  VS31Mask view = *mask;
  view.width = std::min(reduced.width, mask->width), view.height = std::min(reduced.height, mask->height);
  rc = qswBoundFaces(pool, reduced.data, reduced.pitch, &view, rects, count, f, qswStrength(g, level));
  VS31ImgRelease(pool, &reduced);
  if (rc != 0) return rc;

  const VS31Rect r = mask->rect;
  bool open = false;
  int32_t r0 = 0, c0 = 0, c1 = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t *row = mask->data + static_cast<ptrdiff_t>(y) * mask->pitch;
    int32_t first = -1, last = -1;
    for (int32_t x = r.left; x < r.right; ++x)
      if (row[x] >= 16) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    if (!open) {
      // A single row too wide for the block budget: reported, not passed over as done.
      if ((int64_t{last - first + 1} * f + 64) * (f + 64) + 65536 >= kBlockBudget) return kQrtNoMemory;
      open = true, r0 = y, c0 = first, c1 = last;
      continue;
    }
    const int32_t nc0 = std::min(c0, first), nc1 = std::max(c1, last);
    if ((int64_t{y - r0 + 1} * f + 64) * (int64_t{nc1 - nc0 + 1} * f + 64) + 65536 > kBlockBudget - 1) {
      rc = WhitenStrip(pool, src, dst, mask, f, g, level, r0, y - 1, c0, c1);
      if (rc != 0) return rc;
      if ((int64_t{last - first + 1} * f + 64) * (f + 64) + 65536 >= kBlockBudget) return kQrtNoMemory;
      r0 = y, c0 = first, c1 = last;
      continue;
    }
    c0 = nc0, c1 = nc1;
  }
  if (!open) return 0;
  return WhitenStrip(pool, src, dst, mask, f, g, level, r0, r.bottom - 1, c0, c1);
}

int32_t QSW_Process(QSW_Handle handle, const RetouchImage *src, const RetouchFaceInfo *faces, const RetouchImage *dst) {
  if (!handle) return kQrtNullHandle;
  if (!src || src != dst) return kQrtNotInPlace;
  if (!faces || (qrt_faceCount(kQrtSkinWhiten, faces) > 0 && !faces->rects)) return kQrtBadArgument;
  VS31Img s, d;
  qrt_toKitImage(kQrtSkinWhiten, src, &s);
  qrt_toKitImage(kQrtSkinWhiten, dst, &d);
  if (!qrt_translates(kQrtSkinWhiten, src->format) || !qrt_translates(kQrtSkinWhiten, dst->format))
    return kQrtFormatsDiffer;
  int32_t rc = VS31ImgChunky2Plannar(&s);
  if (rc == VS31_OK) rc = VS31ImgChunky2Plannar(&d);
  if (rc != VS31_OK) return rc;
  s.width &= ~1, s.height &= ~1, d.width &= ~1, d.height &= ~1;
  const int32_t w = s.width, h = s.height;
  const int32_t f = qswReductionFactor(w, h);
  if (w / f < 1 || h / f < 1 || qrt_faceCount(kQrtSkinWhiten, faces) < 1) return 0;
  VS31Mask mask{};
  if (VS31MaskCreate(handle->pool, &mask, w / f, h / f) != VS31_OK) return kQrtNoMemory;
  static_assert(sizeof(RetouchFaceRect) == sizeof(VS31Rect));
  const auto *rects = reinterpret_cast<const VS31Rect *>(faces->rects);
  rc = handle->mode ? qsmMaskFromFaceRectsEx(handle->pool, &s, rects, qrt_faceCount(kQrtSkinWhiten, faces), f, f, &mask)
                    : qsmMaskFromFaceRects(handle->pool, &s, rects, qrt_faceCount(kQrtSkinWhiten, faces), f, f, &mask, 1);
  if (rc == 0) rc = qsmFillHoles(handle->pool, &mask, f, rects, qrt_faceCount(kQrtSkinWhiten, faces));
  if (rc == 0) rc = qswApply(handle->pool, &s, &d, &mask, handle->level, rects, qrt_faceCount(kQrtSkinWhiten, faces));
  VS31MaskRelease(handle->pool, &mask);
  return rc == kQrtNothingToDo ? 0 : rc;
}
