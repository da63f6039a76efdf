// Shine removal: per face, skin brighter than the skin's mean becomes a shine candidate at the
// mask's scale; large candidates are split again at their own mean; each remaining region that
// is enclosed by skin, smooth at its border and brighter than its ring is corrected through a
// pyramid of its box: the coarse luma is pulled toward the reference brightness, the luma detail
// limited and the chroma blended toward the chroma interpolated across the region. The mouth is
// excluded.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_pyramid.h"
#include "kit/vs31_seeds.h"
#include "qvs_retouch.h"

// Runs on a private copy of one face's mask whose bytes serve as labels, so the order of
// relabelling steps is the control flow. VS31FaceDereflect builds that copy and a smoothed luma
// block of the same size, then marks the candidates. DereflectByMask takes the candidates region
// by region, calling itself on large ones, and CorrectRegion edits the image at full resolution.
// QVS_Antishine copies the source to the destination first, and each face is then corrected in
// place there.
VS31_BEGIN

namespace {

// Labels from 246 up are candidates still in work: a region is filled with label + 1 and its split
// parts get label + 2. kCorrected lies below that range, so a finished region is not picked up
// again.
constexpr uint8_t kSkin = 128, kFirstShine = 246, kCorrected = 244;
constexpr int32_t kErrNoScale = -1003;

uint8_t &At(const VS31Mask &m, int32_t x, int32_t y) { return m.data[static_cast<ptrdiff_t>(y) * m.pitch + x]; }
// Coordinates are clamped, so a neighbour read past the block's edge repeats the edge pixel.
int32_t Luma(const VS31Block &b, int32_t x, int32_t y) {
  x = std::clamp(x, 0, b.width - 1), y = std::clamp(y, 0, b.height - 1);
  return b.data[static_cast<ptrdiff_t>(y) * b.pitch + x];
}
// Luma pixels per mask pixel, taken from the widths alone and at least 1. VS31FaceDereflect makes
// both the same size, so the ratio is 1 there.
int32_t Ratio(const VS31Block &b, const VS31Mask &m) { return std::max(1, b.width / std::max(m.width, 1)); }

uint32_t SetNewShine(uint32_t value, uint32_t) { return value + 1; }

// Makes the mask two-valued inside its rectangle, threshold included: with 128, a value of 128 is
// skin and 127 becomes 0. Pixels outside the rectangle keep their values, so the rectangle must be
// set beforehand.
int32_t Trans2SkinVal(VS31Mask *m, int32_t threshold) {
  int32_t n = 0;
  for (int32_t y = m->rect.top; y < m->rect.bottom; ++y)
    for (int32_t x = m->rect.left; x < m->rect.right; ++x) {
      uint8_t &v = At(*m, x, y);
      v = v >= threshold ? kSkin : 0;
      n += v == kSkin;
    }
  return n;
}

// Relabels only pixels that already carry `label` and are strictly brighter than mid; a pixel
// equal to mid keeps its label.
void ReflectMaskBySkin(const VS31Block &B, VS31Mask *m, uint8_t label, uint8_t new_label, int32_t mid) {
  const int32_t r = Ratio(B, *m);
  for (int32_t y = m->rect.top; y < m->rect.bottom; ++y)
    for (int32_t x = m->rect.left; x < m->rect.right; ++x)
      if (At(*m, x, y) == label && Luma(B, x * r, y * r) > mid) At(*m, x, y) = new_label;
}

// Bright holes in the skin (0-valued components not touching the border) become skin where
// brighter than mid.
int32_t FillBrightHole(MMemMgrHandle pool, VS31Mask *m, const VS31Block &B, uint8_t value, int32_t mid) {
  const int32_t w = m->rect.right - m->rect.left, h = m->rect.bottom - m->rect.top;
  if (w < 1 || h < 1) return VS31_OK;
  const int32_t capacity = std::max(1, (w * h) / 4);
  auto *map = static_cast<int16_t *>(VS31JMemAlloc(pool, sizeof(int16_t) * static_cast<size_t>(w) * h));
  auto *table = static_cast<VS31LabelEntry *>(VS31JMemAlloc(pool, sizeof(VS31LabelEntry) * static_cast<size_t>(capacity)));
  if (!map || !table) {
    VS31JMemFree(pool, map);
    VS31JMemFree(pool, table);
    return VS31_ERR_NO_MEMORY;
  }
  // Labelling starts at the rectangle's corner, so map coordinates are relative to it and the
  // offset is added back before the mask or the luma is read.
  uint8_t *origin = m->data + static_cast<ptrdiff_t>(m->rect.top) * m->pitch + m->rect.left;
  VS31MaskColor(origin, w, h, m->pitch, nullptr, 0, map, table, capacity);
  const int32_t r = Ratio(B, *m);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t l = map[y * w + x];
      // Component numbers start at 1, so entry l - 1 describes component l, and 0 means no
      // component. Components flagged as touching the border are the surroundings of the face, not
      // holes in it.
      if (l == 0 || (table[l - 1].label & VS31_LABEL_BORDER)) continue;
      const int32_t mx = m->rect.left + x, my = m->rect.top + y;
      if (Luma(B, mx * r, my * r) > mid) At(*m, mx, my) = value;
    }
  VS31JMemFree(pool, table);
  VS31JMemFree(pool, map);
  return VS31_OK;
}

// A point is inside when its cross product with each of the four edges is at least 20. This needs
// the points in clockwise order on screen; the opposite order finds nothing inside. The threshold
// also trims the rim: for a level top edge 10 long, the point must lie at least 2 rows below it.
bool InsideMouth(const int32_t *q, int32_t x, int32_t y) {
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t *S = q + 2 * ((i + 3) % 4), *E = q + 2 * i;
    const int64_t c = static_cast<int64_t>(E[0] - S[0]) * (y - S[1]) - static_cast<int64_t>(E[1] - S[1]) * (x - S[0]);
    if (c < 20) return false;
  }
  return true;
}

// Finds a mask column at or left of `left` whose image column can start a chroma unit. At n = 0
// that means an even column. Y8U4V4 needs left << n to be a multiple of 8: with n = 1, left 10
// gives 20 and steps back to 8, which gives 16.
int32_t AlignLeft(int32_t left, int32_t n, uint32_t format) {
  if (n == 0) left &= ~1;
  if (format == VS31_FMT_Y8U4V4)
    while (left > 0 && ((left << n) & 7)) left -= 2;
  return std::max(left, 0);
}

uint8_t *ValidAt(const VS31BorderBlock &b, int32_t x, int32_t y) {
  return b.data + static_cast<ptrdiff_t>(b.border.top + y) * b.pitch + b.border.left + x;
}

// Works run by run along each mask row: the chroma under a run is replaced by a straight line
// between the samples just left and right of it, blended by level.
void DereflectColorByMask(VS31BorderBlock &C, const VS31Mask &m, uint8_t label, int32_t level) {
  const int32_t cw = VS31ValidWidth(C), ch = VS31ValidHeight(C);
  const int32_t sx = std::max(1, cw / m.width), sy = std::max(1, ch / m.height);
  const int32_t q = level * 256 / 100;
  for (int32_t y = std::max(m.rect.top, 1); y <= m.rect.bottom - 3; ++y) {
    int32_t x = m.rect.left;
    while (x < m.rect.right) {
      if (At(m, x, y) != label) {
        ++x;
        continue;
      }
      // A run stops short of the rectangle's last column. A run that would start there has e == s
      // and is stepped over, which keeps the loop moving.
      const int32_t s = x;
      while (x < m.rect.right - 1 && At(m, x, y) == label) ++x;
      const int32_t e = x;
      if (e == s) {
        ++x;
        continue;
      }
      // x0 >= 1 and x1 <= cw - 2 keep both end samples, x0 - 1 and x1 + 1, inside the row. With sx
      // = 2, a run from 10 to 14 covers samples 19 to 27.
      const int32_t x0 = std::max(s * sx - sx / 2, 1);
      int32_t x1 = e * sx - sx / 2;
      if (x1 >= cw - 1) x1 = cw - 2;
      if (x1 < x0) continue;
      const int32_t N = x1 - x0 + 1;
      for (int32_t r = 0; r < sy; ++r) {
        const int32_t cy = sy * y - sy / 2 + r;
        if (cy < 0 || cy >= ch) continue;
        uint8_t *row = ValidAt(C, 0, cy);
        const int32_t a = row[x0 - 1], b = row[x1 + 1];
        for (int32_t i = 0; i < N; ++i) {
          // The weights N - i and i + 1 add up to N + 1. With N = 3, a = 120 and b = 136, the
          // middle sample becomes 128 and the last one 132.
          const int32_t t = ((a - 128) * (N - i) + (b - 128) * (i + 1) + (N + 1) / 2) / (N + 1) + 128;
          row[x0 + i] = static_cast<uint8_t>(std::clamp((t * q + row[x0 + i] * (256 - q)) / 256, 0, 255));
        }
      }
    }
  }
}

// Cuts the region's box out of the image, changes it in pyramid form and writes it back. Only
// pixels of V carrying `label` steer the changes, so the box may be larger than the region.
int32_t CorrectRegion(MMemMgrHandle pool, const VS31Img *image, const VS31Mask &R, int32_t n, uint8_t label,
                      int32_t mid, int32_t p, int32_t d, int32_t c) {
  VS31Rect rr = R.rect;
  // Left and top are made even so that the box starts on whole chroma units. The columns and rows
  // this adds do not belong to the region and steer nothing.
  rr.left = AlignLeft(rr.left, n, image->format) & ~1;
  rr.top &= ~1;
  VS31Mask V = R;
  V.data = R.data + static_cast<ptrdiff_t>(rr.top) * R.pitch + rr.left;
  V.width = rr.right - rr.left, V.height = rr.bottom - rr.top;
  V.rect = VS31Rect{0, 0, V.width, V.height};
  const int32_t w = V.width, h = V.height;
  if (w < 1 || h < 1) return VS31_OK;
  VS31Img roi = *image;
  int32_t rc = VS31ImgOffset(&roi, rr.left << n, rr.top << n);
  if (rc != VS31_OK) return rc;
  // The mask box scaled up can reach past the image, so the width and height are cut to what
  // remains.
  roi.width = std::min(w << n, image->width - (rr.left << n));
  roi.height = std::min(h << n, image->height - (rr.top << n));
  VS31ImgPyramid ip{};
  const VS31Border b8{8, 8, 8, 8};
  const VS31Size valid{roi.width, roi.height};
  // One level more than the shift brings the coarsest luma near the mask's scale: n = 2 gives
  // three levels. Above n = 3 the count stays at 4, and g below covers the ratio that is left.
  const int32_t levels = std::min(n + 1, 4);
  rc = VS31IPB_Create(pool, &ip, image->format & ~0xF000u, roi.width, roi.height, &valid, &b8, &b8, levels, 1, 1);
  if (rc == VS31_OK) {
    VS31IPB_SetPos(&ip, 0, 0);
    VS31IPB_UpdateBlock(&ip, &roi, 1);
    rc = VS31PB_Analysis(pool, &ip.pyramids[0], nullptr);
  }
  if (rc == VS31_OK) {
    VS31Pyramid &luma = ip.pyramids[0];
    VS31BorderBlock &G = luma.gaussian[luma.levels - 1];
    const int32_t gw = VS31ValidWidth(G), gh = VS31ValidHeight(G);
    const int32_t g = std::max(1, gw / w);
    const int32_t qp = p * 256 / 100;
    for (int32_t y = 1; y <= h - 2; ++y)
      for (int32_t x = 1; x <= w - 2; ++x) {
        if (At(V, x, y) != label) continue;
        for (int32_t by = 0; by < g; ++by)
          for (int32_t bx = 0; bx < g; ++bx) {
            const int32_t gx = g * x - g / 2 + bx, gy = g * y - g / 2 + by;
            if (gx < 0 || gy < 0 || gx >= gw || gy >= gh) continue;
            uint8_t *px = ValidAt(G, gx, gy);
            // The pull toward mid grows with the pixel's own brightness. At p = 100 and mid = 150,
            // a value of 200 gets a = 200 and becomes 160, while 100 gets a = 100 and becomes 119.
            const int32_t v = *px, a = (v * qp) / 256;
            *px = static_cast<uint8_t>(((256 - a) * v + a * mid) / 256);
          }
      }
    // Only the luma pyramid was analysed, so chroma is changed directly in its base level and
    // needs no synthesis.
    for (int32_t k = 1; k < ip.count && k < 3; ++k)
      if (ip.pyramids[k].levels > 0) DereflectColorByMask(ip.pyramids[k].gaussian[0], V, label, c);
    if (d != 0) {
      for (int32_t i = 0; i + 1 < luma.levels; ++i) {
        VS31BorderBlock &D = luma.laplacian[i];
        const int32_t dw = VS31ValidWidth(D), dh = VS31ValidHeight(D);
        const int32_t f = std::max(1, dw / w);
        int64_t sum = 0, cnt = 0;
        int32_t M = 0;
        for (int32_t y = 1; y < h - 1; ++y)
          for (int32_t x = 1; x < w - 1; ++x) {
            if (At(V, x, y) != label) continue;
            // Detail samples are signed although the block stores plain bytes; without the cast, a
            // small negative detail would read as a value near 255.
            const int32_t v = std::abs(static_cast<int8_t>(*ValidAt(D, std::min(x * f, dw - 1), std::min(y * f, dh - 1))));
            sum += v, ++cnt, M = std::max(M, v);
          }
        if (cnt == 0) continue;
        const int32_t m = static_cast<int32_t>(sum / cnt), half = M / 2;
        // Caps the detail by its own statistics. With mean 3 and maximum 40, half is 20 and 2 * m
        // is 6, so d = 100 gives a limit of 6 and d = 50 gives 13. Where the mean is already high
        // against the maximum, the mean itself is the limit.
        const int32_t limit = 2 * m >= half ? m : (half * 100 - (half - 2 * m) * d) / 100;
        for (int32_t y = 1; y < h - 1; ++y)
          for (int32_t x = 1; x < w - 1; ++x) {
            if (At(V, x, y) != label) continue;
            for (int32_t by = 0; by < f; ++by)
              for (int32_t bx = 0; bx < f; ++bx) {
                const int32_t dx = x * f - f / 2 + bx, dy = y * f - f / 2 + by;
                if (dx < 0 || dy < 0 || dx >= dw || dy >= dh) continue;
                auto *px = reinterpret_cast<int8_t *>(ValidAt(D, dx, dy));
                *px = static_cast<int8_t>(std::clamp<int32_t>(*px, -limit, limit));
              }
          }
      }
    }
    // Synthesis must follow both luma edits, since it rebuilds the full-size luma from the changed
    // coarse level and the limited details. Only then is the box written back to the image.
    rc = VS31PB_Synthesis(pool, &luma);
    if (rc == VS31_OK) rc = VS31IPB_UpdateBlock(&ip, &roi, 0);
  }
  VS31IPB_Release(pool, &ip);
  return rc;
}

// Scans for pixels still carrying `label` and settles one connected region at each hit. By the
// time the scan moves on, the region's pixels have another value, so no region is handled twice.
int32_t DereflectByMask(MMemMgrHandle pool, const VS31Img *image, const VS31Block &B, VS31Mask *m, int32_t n,
                        uint8_t label, int32_t mid, int32_t p, int32_t d, int32_t c) {
  const VS31Rect rect = m->rect;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) {
      if (At(*m, x, y) != label) continue;
      // R shares the mask's pixels but has a rectangle of its own, so relabelling through R shows
      // in m while the scan's bounds stay as they were.
      VS31Mask R = *m;
      const int32_t count = VS31MaskFillBySeed(pool, &R, x, y, nullptr, label, SetNewShine, 0);
      // The seed pixel itself carries the label, so a count of 0 can only mean that the fill
      // failed.
      if (count == 0) return VS31_ERR_NO_MEMORY;
      const uint8_t inner = static_cast<uint8_t>(label + 1);
      // In a 64 x 64 mask, a region of more than 128 pixels is split again. Labels go 246, 248,
      // 250, 252, 254, so at most four splits nest, and the test against 254 keeps label + 2
      // within a byte.
      if (label < 254 && count > (m->width * m->height) / 32) {
        const int32_t mid2 = VS31MidBrightByMask(&B, &R, inner);
        ReflectMaskBySkin(B, &R, inner, static_cast<uint8_t>(label + 2), mid2);
        // The part not brighter than the region's own mean returns to skin before the recursion,
        // so the enclosure test sees the smaller regions surrounded by skin.
        VS31MaskFill(&R, nullptr, inner, nullptr, kSkin);
        const int32_t rc = DereflectByMask(pool, image, B, &R, n, static_cast<uint8_t>(label + 2), mid2, p, d, c);
        if (rc != VS31_OK) return rc;
        continue;
      }
      const bool shine = VS31IsReflectArea(&R, kSkin, inner) && VS31IsReflectAreaByLumin(&R, inner, &B);
      int32_t rc = VS31_OK;
      if (shine) rc = CorrectRegion(pool, image, R, n, inner, mid, p, d, c);
      // The region is relabelled even when the correction failed. A rejected one becomes 0 and so
      // counts as foreign, not as skin, for regions next to it.
      VS31MaskFill(&R, nullptr, inner, nullptr, shine ? kCorrected : 0);
      if (rc != VS31_OK) return rc;
    }
  return VS31_OK;
}

}  // namespace

// Mean luma of the labelled pixels, leaving out those below 101 so that dark spots do not lower
// it: 90, 150 and 170 give 160. If none qualifies the result is 0, and then each pixel with luma
// above 0 passes as brighter.
int32_t VS31MidBrightByMask(const VS31Block *luma, const VS31Mask *m, uint8_t label) {
  const int32_t r = Ratio(*luma, *m);
  int64_t sum = 0, n = 0;
  for (int32_t y = m->rect.top; y < m->rect.bottom; ++y)
    for (int32_t x = m->rect.left; x < m->rect.right; ++x) {
      if (At(*m, x, y) != label) continue;
      const int32_t v = Luma(*luma, x * r, y * r);
      if (v >= 101) sum += v, ++n;
    }
  return n ? static_cast<int32_t>(sum / n) : 0;
}

// Counts pixel sides, not pixels, so one pixel can add up to four. With 40 sides on skin, 9 on the
// border or on foreign labels still pass and 10 do not; fewer than 4 skin sides can never pass.
int32_t VS31IsReflectArea(const VS31Mask *m, uint8_t skin, uint8_t label) {
  int32_t border = 0, skin_n = 0, other = 0;
  for (int32_t y = m->rect.top; y < m->rect.bottom; ++y)
    for (int32_t x = m->rect.left; x < m->rect.right; ++x) {
      if (At(*m, x, y) != label) continue;
      const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto &q : nb) {
        if (q[0] < 0 || q[1] < 0 || q[0] >= m->width || q[1] >= m->height) {
          ++border;
          continue;
        }
        const uint8_t v = At(*m, q[0], q[1]);
        if (v == skin) ++skin_n;
        else if (v != label) ++other;
      }
    }
  return border + other < skin_n / 4;
}

int32_t VS31IsReflectAreaByLumin(const VS31Mask *m, uint8_t label, const VS31Block *B) {
  // Shrunk by one pixel on each side so that the neighbour reads below stay within the mask's
  // rectangle. A region too thin to leave anything is accepted without a luma test.
  const VS31Rect r{m->rect.left + 1, m->rect.top + 1, m->rect.right - 1, m->rect.bottom - 1};
  if (VS31RectEmpty(r)) return 1;
  const int32_t k = Ratio(*B, *m);
  int64_t in_sum = 0, in_n = 0, out_sum = 0, out_n = 0, edge_sum = 0, edge_n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      if (At(*m, x, y) != label) continue;
      const int32_t lx = x * k, ly = y * k;
      const int32_t c = Luma(*B, lx, ly);
      const int32_t nl[4] = {Luma(*B, lx - 1, ly), Luma(*B, lx + 1, ly), Luma(*B, lx, ly - 1), Luma(*B, lx, ly + 1)};
      const bool foreign[4] = {At(*m, x - 1, y) != label, At(*m, x + 1, y) != label, At(*m, x, y - 1) != label,
                               At(*m, x, y + 1) != label};
      in_sum += c, ++in_n;
      bool edge = false;
      for (int32_t i = 0; i < 4; ++i)
        if (foreign[i]) out_sum += nl[i], ++out_n, edge = true;
      if (edge) edge_sum += std::abs(4 * c - nl[0] - nl[1] - nl[2] - nl[3]), ++edge_n;
    }
  // If each pixel looked at lies on the edge, there is no interior to compare with the ring, and
  // the region is accepted. This also covers the case where no pixel was found.
  if (edge_n == in_n) return 1;
  if (edge_sum >= 32 * edge_n) return 0;
  // Compares the two means without dividing: the ring must be more than 6 darker than the region,
  // so a region averaging 180 needs a ring below 174.
  return out_sum * in_n < (in_sum - 6 * in_n) * out_n;
}

int32_t VS31FaceDereflect(MMemMgrHandle pool, const VS31Img *image, const VS31Mask *face_mask, int32_t level,
                          const int32_t *points, int32_t count) {
  int32_t n = 0;
  while ((2 << n) <= image->width / std::max(face_mask->width, 1)) ++n;
  int32_t mouth[8];
  bool have_mouth = false;
  static const int32_t k95[4] = {75, 78, 81, 84}, k16[4] = {8, 9, 10, 11};
  // Only layouts with four mouth points have the exclusion.
  if (points && (count == 95 || count == 16)) {
    const int32_t *idx = count == 95 ? k95 : k16;
    for (int32_t i = 0; i < 4; ++i) mouth[2 * i] = points[2 * idx[i]], mouth[2 * i + 1] = points[2 * idx[i] + 1];
    have_mouth = true;
  }
  VS31Mask M{};
  // The labels are written into this copy, so the caller's face mask keeps its values.
  if (VS31MaskCreate(pool, &M, face_mask->width, face_mask->height) != VS31_OK) return VS31_ERR_NO_MEMORY;
  VS31MaskCpy(face_mask, &M);
  VS31MaskRange(&M);
  Trans2SkinVal(&M, 128);
  VS31Rect rect = M.rect;
  rect.left = AlignLeft(rect.left, n, image->format);
  rect.right = std::min(rect.right, image->width >> n), rect.bottom = std::min(rect.bottom, image->height >> n);
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  VS31Img reduced{};
  uint8_t *luma = nullptr;
  // Single clean-up for the exits from here on, which is why reduced and luma are declared empty
  // before the first of them.
  auto done = [&](int32_t result) {
    VS31JMemFree(pool, luma);
    VS31ImgRelease(pool, &reduced);
    VS31MaskRelease(pool, &M);
    return result;
  };
  if (w < 1 || h < 1) return done(VS31_OK);
  // V is a window into M with its origin at the face's corner, so the mask, the reduced image and
  // the luma block all share coordinates from here on.
  VS31Mask V = M;
  V.data = M.data + static_cast<ptrdiff_t>(rect.top) * M.pitch + rect.left;
  V.width = w, V.height = h, V.rect = VS31Rect{0, 0, w, h};
  VS31Img narrowed = *image;
  int32_t rc = VS31ImgOffset(&narrowed, rect.left << n, rect.top << n);
  if (rc != VS31_OK) return done(rc);
  narrowed.width = w << n, narrowed.height = h << n;
  for (int32_t i = 0; i < 4 && have_mouth; ++i) {
    // Moves the mouth from image to window coordinates: with n = 2 and rect.left = 10, an x of 100
    // becomes (100 - 40) >> 2 = 15.
    mouth[2 * i] = (mouth[2 * i] - (rect.left << n)) >> n;
    mouth[2 * i + 1] = (mouth[2 * i + 1] - (rect.top << n)) >> n;
  }
  if (VS31ImgCreate(pool, &reduced, VS31_FMT_YUV, w, h) != VS31_OK) return done(VS31_ERR_NO_MEMORY);
  VS31ReduceImage(&narrowed, &reduced, 1 << n, 1 << n);
  const int32_t lp = VS31JMemLength(w);
  luma = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(lp) * h));
  if (!luma) return done(VS31_ERR_NO_MEMORY);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) luma[y * lp + x] = reduced.data[static_cast<ptrdiff_t>(y) * reduced.pitch + 3 * x];
  if ((rc = VS31SmoothBlock(pool, luma, lp, VS31_TYPE_U8, luma, lp, VS31_TYPE_U8, w, h, 2)) != VS31_OK) return done(rc);
  const VS31Block B{luma, VS31_TYPE_U8, w, h, lp};
  // The mean is taken before the next two steps can add pixels to the skin, so these do not shift
  // the threshold they are judged by.
  const int32_t mid = VS31MidBrightByMask(&B, &V, kSkin);
  VS31MaskConvex(&V, nullptr, kSkin, nullptr, kSkin);
  if ((rc = FillBrightHole(pool, &V, B, kSkin, mid)) != VS31_OK) return done(rc);
  ReflectMaskBySkin(B, &V, kSkin, kFirstShine, mid);
  if (have_mouth)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (InsideMouth(mouth, x, y)) At(V, x, y) = 0;
  return done(DereflectByMask(pool, &narrowed, B, &V, n, kFirstShine, mid, level, level, level));
}

VS31_END

// The program's own builds carry the core alone; they call it with a skin mask of their own.
#if VS31_APP_BUILD == 0
extern "C" QVS_API int32_t QVS_Antishine(QVS_Handle h, const QVS_Image *src, QVS_Image *dst) {
  if (!h) return QVS_ERR_PARAM;
  VS31Img s, d;
  int32_t rc = QvsStepImages(src, dst, &s, &d);
  if (rc != VS31_OK) return rc;
  if ((rc = QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr)) != QVS_OK) return rc;
  if (h->maskScale <= 0) return kErrNoScale;
  // The correction works in place on d, so the copy has to come first. If a later face fails, d
  // keeps the corrections already made.
  if ((rc = VS31ImgCpy(&s, &d)) != VS31_OK) return rc;
  QvsFaceMasks masks(h);
  if ((rc = masks.Init()) != VS31_OK) return rc;
  for (int32_t i = 0; i < h->faceCount && rc == VS31_OK; ++i) {
    // A face without mask data is skipped; the others go on.
    const VS31Mask *mask = masks.Face(i);
    if (!mask) continue;
    // Points are optional: without them the face is still corrected, only with no mouth exclusion.
    const QVS_FacePoints *fp = h->facePoints ? &h->facePoints[i] : nullptr;
    rc = VS31FaceDereflect(h->pool, &d, mask, h->shineLevel, fp ? fp->points : nullptr, fp ? fp->count : 0);
  }
  return rc;
}
#endif
