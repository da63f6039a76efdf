// Chin and cheek pass of the key-point locator: the chin row below the mouth from edge and colour
// profiles, and the cheek columns from slanted line profiles of the radial edge map, chosen by
// nearness to the midline or, for 24-bit buffers, by a power-curve fit from the chin.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kpl_stage2.h"

namespace {

// Halves round up because of the added 1, so Mid(3, 4) is 4.
inline int32_t Mid(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// The three-channel crop of a buffer rectangle for the format.
uint8_t *CropFor(int32_t format, const uint8_t *buf, int32_t bw, int32_t bh, int32_t bits, const KplRect &r,
                 KplScratch *scratch) {
  // The pixels come out of the scratch block, so they last only until it is reset or released;
  // callers test the result for null.
  if (format == 0x701) return kpl_cropGreyTo3(buf, bw, bh, bits, &r, scratch);
  if (format == 0x501 || format == 0x502) return kpl_cropPackedToYUV(buf, bw, bh, bits, &r, scratch);
  return kpl_cropColourToYCC(buf, bw, bh, bits, &r, scratch);
}

// L = channel 0 and C = channel 1 - channel 2 of a w x h three-channel block.
void Split(const uint8_t *block, int32_t w, int32_t h, int16_t *L, int16_t *C) {
  // Each row is padded to a multiple of 4 bytes: w = 5 gives 15 bytes of pixels and a pitch of 16.
  // L and C are packed with no padding.
  const int32_t pitch = (3 * w + 3) & ~3;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *p = block + ptrdiff_t(y) * pitch + 3 * x;
      L[y * w + x] = p[0];
      // The difference runs from -255 to 255, which is why the planes are 16-bit and signed.
      C[y * w + x] = int16_t(p[1] - p[2]);
    }
}

// Both ends are inclusive, so the width is right - left + 1.
struct Window {
  int32_t left, right;
};

// The power-curve score of the cheek candidates: the column of the best (or -1 when none scores).
int32_t CurveFit(MMemMgrHandle pool, const uint8_t *buf, int32_t bw, int32_t bh, const KplPoint &chin, int32_t rc,
                 const std::vector<int32_t> &cands, bool rightSide, int32_t *rcOut) {
  *rcOut = 0;
  // The candidates must be non-empty and run from the midline outwards, as kpl_cheekCandidates
  // lists them; the last is then the outermost and fixes the crop's width.
  const int32_t outer = cands.back();
  KplRect r{rightSide ? chin.x - 9 : outer - 9, rc - 9, rightSide ? outer + 9 : chin.x + 9, chin.y + 9};
  r.left = std::clamp(r.left, 0, bw - 1), r.right = std::clamp(r.right, 0, bw - 1);
  r.top = std::clamp(r.top, 0, bh - 1), r.bottom = std::clamp(r.bottom, 0, bh - 1);
  if (r.right < r.left || r.bottom < r.top) return -1;
  int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  double f = 1.0;
  // Tall crops shrink to 50 rows with the width scaled alike: h = 100 and w = 60 give f = 0.5 and
  // a 30 x 50 image. All later positions are multiplied by f.
  if (h >= 51) {
    f = 50.0 / h;
    w = int32_t(w * f);
    h = 50;
  }
  if (w < 3 || h < 3) return -1;
  const int32_t pitch = (3 * bw + 3) & ~3;
  const KplImage whole{kKplImageMarker, bw, bh, kKplDepth8U, 3, pitch, const_cast<uint8_t *>(buf)};
  KplScratch *scratch = kpl_scratchCreate((w + h) * 40 + 2 * (3 * (r.right - r.left + 1) + 4) * (r.bottom - r.top + 1) +
                                              (3 * w + 4) * h + 108,
                                          pool);
  // Only this failure sets an error code. A failed copy or resize below returns -1 with *rcOut
  // still 0, which the caller treats as no winner.
  if (!scratch) {
    *rcOut = 4;
    return -1;
  }
  KplImage *copy = kpl_copyRegion(&whole, r, scratch);
  KplImage *small = copy ? kpl_imageCreate(w, h, kKplDepth8U, 3, scratch) : nullptr;
  int32_t best = -1;
  if (small && kpl_resize(pool, copy, small, 0) == 0) {
    kpl_smooth(pool, small, small, 1, 9, 9);
    // The chin in crop pixels is the curve's origin. b is the cheek row relative to it, negative
    // when that row lies above the chin.
    const int32_t X0 = int32_t((chin.x - r.left) * f), Y0 = int32_t((chin.y - r.top) * f);
    const int32_t b = int32_t((rc - r.top) * f + 0.5 - Y0);
    auto P = [&](int32_t x, int32_t y, int32_t ch) { return int32_t(small->data[ptrdiff_t(y) * small->pitch + 3 * x + ch]); };
    double bestScore = -2147483648.0;
    for (size_t i = 0; i < cands.size(); ++i) {
      // Inner candidates get a slight bonus. From the fourth on the weight is 0, so such a
      // candidate can win only if the ones before it were all skipped.
      const double weight = i == 0 ? 1.06 : i == 1 ? 1.04 : i == 2 ? 1.02 : 0.0;
      const int32_t a = int32_t((cands[i] - r.left) * f + 0.5 - X0), m = std::abs(a);
      // A candidate on the chin's column, or one beside it, gives no curve to follow.
      if (m < 2) continue;
      int64_t value = 0;
      for (int32_t e = 2; e <= 3; ++e) {
        // c scales the curve to reach row b at distance |a|. On the right side, a = 20 and b = -40
        // with e = 2 give c = -0.1, so the curve is at -10 for X = 10 and at -40 for X = 20; e = 3
        // stays flatter near the chin, at -5 for X = 10.
        const double c = b / std::pow(double(a), e);
        std::vector<KplPoint> pts(size_t(m) + 1);
        for (int32_t t = 0; t <= m; ++t) {
          const int32_t X = rightSide ? t : a + t;
          pts[size_t(t)] = {X, int32_t(std::pow(double(X), e) * c)};
        }
        double sum = 0;
        for (int32_t t = 1; t < m; ++t) {
          const int32_t x = X0 + pts[size_t(t)].x, y = Y0 + pts[size_t(t)].y;
          // The central differences read one pixel to every side, so curve points on the image
          // border or outside it are passed over.
          if (x < 1 || y < 1 || x > w - 2 || y > h - 2) continue;
          int32_t gx = 0, gy = 0, g2 = 0;
          for (int32_t ch = 0; ch < 3; ++ch) {
            const int32_t cx = P(x + 1, y, ch) - P(x - 1, y, ch), cy = P(x, y + 1, ch) - P(x, y - 1, ch);
            // The channel with the strongest gradient speaks for the pixel.
            if (cx * cx + cy * cy > g2) gx = cx, gy = cy, g2 = cx * cx + cy * cy;
          }
          if (g2 == 0) continue;
          // The neighbouring curve points give the tangent, and (nx, ny) is perpendicular to it.
          const double nx = pts[size_t(t - 1)].y - pts[size_t(t + 1)].y, ny = pts[size_t(t + 1)].x - pts[size_t(t - 1)].x;
          const double nl = std::sqrt(nx * nx + ny * ny);
          if (nl == 0) continue;
          const double v = std::fabs(gx * nx + gy * ny) / nl;
          // v / |gradient| is the cosine of the angle between gradient and normal. Only edges
          // within about 18 degrees of the curve's direction count, whether they go from dark to
          // light or back.
          if (v / std::sqrt(double(g2)) > 0.95) sum += v;
        }
        value = std::max(value, int64_t(sum));
      }
      // Dividing by the m - 1 interior points, passed-over ones included, keeps long curves from
      // winning by length alone. m >= 2 holds here, so the divisor is at least 1.
      const double score = double(value) / (m - 1) * weight;
      if (score > bestScore) bestScore = score, best = cands[i];
    }
  }
  kpl_scratchRelease(&scratch);
  return best;
}

}  // namespace

// M is the 21-row edge map of a 25-row window, W - 4 columns wide. The slanted line is summed at
// each position, and peaks of that profile become candidates in buffer columns, listed from the
// midline outwards. The return value is their count, 0 to 10.
int32_t kpl_cheekCandidates(const int16_t *M, int32_t mwid, int32_t W, int32_t k, int32_t left, int32_t out[10]) {
  const int32_t H = 25;
  // The slanted line: 13 columns, each 5 rows around its centre row.
  uint8_t mask[21][13] = {};
  for (int32_t j = 0; j < 13; ++j) {
    // For k = 0 the line falls to the right, with centre rows 0, 10 and 20 at columns 0, 6 and 12;
    // for k = 1 it is mirrored.
    const int32_t t = k == 0 ? j * (H - 5) / 12 : (12 - j) * (H - 5) / 12;
    for (int32_t rr = std::max(0, t - 2); rr <= std::min(t + 2, H - 5); ++rr) mask[rr][j] = 1;
  }
  std::vector<int32_t> cands;
  // The line reaches 6 columns to either side of sidx in a map W - 4 wide, so sidx runs from 6 to
  // W - 11. That is W - 16 positions, and W = 17 leaves just one.
  if (W >= 17) {
    std::vector<int16_t> G(static_cast<size_t>(W - 16));
    int32_t gmax = 0;
    for (int32_t sidx = 6; sidx <= W - 11; ++sidx) {
      int16_t sum = 0;
      for (int32_t rr = 0; rr < 21; ++rr)
        for (int32_t j = 0; j < 13; ++j)
          if (mask[rr][j]) sum = int16_t(sum + M[rr * mwid + sidx - 6 + j]);
      G[size_t(sidx - 6)] = sum;
      gmax = std::max<int32_t>(gmax, sum);
    }
    auto at = [&](int32_t sidx) { return int32_t(G[size_t(sidx - 6)]); };
    // A nearly flat profile has no peak worth reporting.
    if (gmax >= 2) {
      if (k == 0) {
        // The left window is scanned from its right end, the side nearer the midline. From a value
        // above 0.6 of the maximum the scan climbs to the peak, then moves on until the profile is
        // down to half the maximum and a fifth of the range is passed. The limit of 10 matches
        // out.
        for (int32_t sidx = W - 11; sidx >= 6 && cands.size() < 10;) {
          if (at(sidx) > 0.6 * gmax) {
            while (sidx > 6 && at(sidx - 1) >= at(sidx)) --sidx;
            const int32_t cand = sidx;
            // The map starts 2 pixels inside the window, hence the + 2.
            cands.push_back(left + cand + 2);
            while (sidx > 6 && (at(sidx) > 0.5 * gmax || cand - sidx < 0.2 * (W - 16))) --sidx;
          }
          --sidx;
        }
      } else {
        // The mirrored scan uses integer thresholds, so its minimum step can differ by one: for W
        // = 68 it goes 10 columns past a peak, while the left scan goes 11.
        for (int32_t sidx = 6; sidx <= W - 11 && cands.size() < 10;) {
          if (at(sidx) > 3 * gmax / 5) {
            while (sidx < W - 11 && at(sidx + 1) >= at(sidx)) ++sidx;
            const int32_t cand = sidx;
            cands.push_back(left + cand + 2);
            while (sidx < W - 11 && (at(sidx) > gmax / 2 || sidx - cand < (W - 16) / 5)) ++sidx;
          }
          ++sidx;
        }
      }
    }
  }
  for (size_t i = 0; i < cands.size(); ++i) out[i] = cands[i];
  return int32_t(cands.size());
}

int32_t kpl_cheekCurveFit(MMemMgrHandle pool, const uint8_t *buf, int32_t bw, int32_t bh, KplPoint chin, int32_t rc,
                          const int32_t *cands, int32_t count, bool rightSide, int32_t *rcOut) {
  // CurveFit reads the last candidate, so an empty list must stop here.
  if (count < 1) {
    *rcOut = 0;
    return -1;
  }
  return CurveFit(pool, buf, bw, bh, chin, rc, std::vector<int32_t>(cands, cands + count), rightSide, rcOut);
}

// Reads slots 0 to 10 and writes the cheeks to slots 12 and 13 and the chin to slot 14. Returns 0
// when done, also without cheeks, 4 when the band is too small or memory runs out, and 6 when the
// progress callback asks to stop. Slots written before a stop keep their values.
int32_t kpl_chinCheekPass(MMemMgrHandle pool, const uint8_t *buf, int32_t bw, int32_t bh, int32_t bits,
                          int32_t format, const KplRect &rect, KplKeyPoints *slots, KplProgressFn progress, void *user,
                          int32_t P) {
  KplPoint *s = slots->slot;
  const int32_t e1x = Mid(s[0].x, s[2].x), e1y = Mid(s[0].y, s[2].y), e2x = Mid(s[4].x, s[6].x), e2y = Mid(s[4].y, s[6].y);
  // d is the length unit for the chin band and the cheek windows.
  const int32_t d = int32_t(std::sqrt(double(e2x - e1x) * (e2x - e1x) + double(e2y - e1y) * (e2y - e1y)));
  const int32_t mx = Mid(s[8].x, s[10].x), my = Mid(s[8].y, s[10].y), mw = s[10].x - s[8].x + 1;
  // ey is the sum of two rows, twice their mean; the next formulas rely on that.
  const int32_t eL = Mid(s[0].x, s[3].x), eR = Mid(s[4].x, s[7].x), ey = Mid(s[0].y, s[3].y) + Mid(s[4].y, s[7].y);
  const int32_t cx = (mx + ((eL + eR) >> 1) + 1) >> 1;
  // With my = 200 and ey = 200 (mean row 100), q is 160 and the cheek row rc is 190.
  const int32_t q = (6 * my + 2 * ey + 5) / 10, rc = ((ey >> 1) + 9 * my + 5) / 10;

  // With d = 100 and my = 200 the band covers rows 245 to 285, so n = 41. A start below the buffer
  // falls back to my.
  int32_t y0 = int32_t(0.45 * d + my + 0.5);
  if (y0 > bh - 1) y0 = my;
  const int32_t y1 = std::min(bh - 1, int32_t(0.85 * d + my + 0.5));
  const int32_t n = y1 - y0 + 1;
  if (n < 3 || mw < 3) {
    s[14].y = (y0 + y1) / 2;
    return 4;
  }
  Window win[2];
  // With d = 60 and s[8].x = 100 the left window covers columns 43 to 89; the right one mirrors it
  // from s[10].x.
  win[0] = {std::max(0, s[8].x - 6 - 17 * d / 20), s[8].x + 6 - 17 * d / 60};
  if (win[0].right < rect.left) win[0].right = std::min(s[8].x, eL);
  win[1] = {s[10].x - 6 + 17 * d / 60, std::min(bw - 1, s[10].x + 6 + 17 * d / 20)};
  if (win[1].left > rect.right) win[1].left = std::max(s[10].x, eR);
  // The cheek gradients lose 2 pixels on each side, so 5 columns are the least that leave a map.
  const bool cheeks = win[0].right - win[0].left + 1 >= 5 && win[1].right - win[1].left + 1 >= 5;
  const int32_t cheekW = std::max(win[0].right - win[0].left + 1, win[1].right - win[1].left + 1);
  // One block for the larger of the chin band's and a cheek window's working set.
  const int64_t band = int64_t(mw) * n, cheek = int64_t(std::max(cheekW, 1)) * 25;
  const int64_t need = std::max(band, cheek) * 24 + 4 * ((3 * std::max<int64_t>(mw, cheekW) + 4) * std::max<int64_t>(n, 25)) + 4096;
  // The size is computed in 64 bits and capped here so that the cast to int32_t below cannot
  // overflow.
  if (need > (int64_t(1) << 30)) return 4;
  KplScratch *scratch = kpl_scratchCreate(int32_t(need), pool);
  if (!scratch) return 4;
  s[14].x = mx;

  int32_t rcode = 0;
  {
    // The chin band below the mouth.
    const KplRect r{s[8].x, y0, s[10].x, y1};
    const uint8_t *block = CropFor(format, buf, bw, bh, bits, r, scratch);
    auto *L = static_cast<int16_t *>(kpl_scratchAlloc(int32_t(band * 2), scratch));
    auto *C = static_cast<int16_t *>(kpl_scratchAlloc(int32_t(band * 2), scratch));
    const int32_t gw = mw - 2, gh = n - 2;
    const int32_t maps = std::max(gw * gh, 1);
    auto *lg = static_cast<int16_t *>(kpl_scratchAlloc(maps * 8, scratch));
    auto *M = static_cast<int16_t *>(kpl_scratchAlloc(maps * 2, scratch));
    if (!block || !L || !C || !lg || !M) {
      kpl_scratchRelease(&scratch);
      return 4;
    }
    Split(block, mw, n, L, C);
    int16_t *lgx = lg, *lgy = lg + maps, *cgx = lg + 2 * maps, *cgy = lg + 3 * maps;
    kpl_gradientPairs(L, lgx, lgy, mw, n, 1);
    kpl_gradientPairs(C, cgx, cgy, mw, n, 1);
    // The reference point is shifted by the map's one-pixel inset. The band starts at or below my,
    // so its row clamps to 0.
    kpl_radialEdgeMap(pool, lgx, lgy, cgx, cgy, M, std::max(0, mx - s[8].x - 1), std::max(0, my - y0 - 1), gw, gh, scratch);
    if (gh <= 6) {
      s[14].y = y0 + 1 + gh / 2;
    } else {
      // A strip of up to 12 columns around the middle of the map.
      const int32_t h = gw / 2, c0 = std::max(0, h - 6), c1 = std::min(mw - 3, h + 6);
      // Each sum spans 7 map rows, so the gh = n - 2 rows give n - 8 positions, at least 1 here.
      const int32_t count = n - 8;
      std::vector<int16_t> A(static_cast<size_t>(count)), B(static_cast<size_t>(count));
      for (int32_t j = 0; j < count; ++j) {
        const int32_t i = j + 3;
        int16_t a = 0, b = 0;  // 16-bit sums
        for (int32_t rr = i - 3; rr <= i + 3; ++rr)
          for (int32_t c = c0; c < c1; ++c) {
            a = int16_t(a + M[rr * gw + c]);
            // The + 1 offsets line the colour plane up with the map, which starts one pixel in.
            b = int16_t(b + C[(rr + 1) * mw + c + 1]);
          }
        A[size_t(j)] = a, B[size_t(j)] = b;
      }
      auto normalise = [](std::vector<int16_t> &v) {
        const int32_t lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
        // Maps the profile to 0..999; the + 1 keeps a flat profile from dividing by zero.
        for (int16_t &x : v) x = int16_t((x - lo) * 1000 / (hi + 1 - lo));
      };
      normalise(A);
      normalise(B);
      int32_t best = INT32_MIN, at = 0;
      for (int32_t j = 0; j < count; ++j) {
        // A strong edge helps and a high colour difference hurts more: A = 900, B = 100 scores
        // 200. On a tie the upper row stays.
        const int32_t score = int32_t(0.3 * A[size_t(j)] - 0.7 * B[size_t(j)]);
        if (score > best) best = score, at = j;
      }
      // Undoes the map's inset of 1 and the half window of 3: y0 = 245 and at = 10 give row 259.
      s[14].y = y0 + 1 + at + 3;
    }
  }
  if (progress && progress(P + (100 - P) * 4 / 10, 0, user)) {
    kpl_scratchRelease(&scratch);
    return 6;
  }
  if (!cheeks || bh < 25) {
    // Too narrow a cheek window, or a buffer lower than the 25-row cheek window: no cheeks.
    kpl_scratchRelease(&scratch);
    return 0;
  }
  for (int32_t k = 0; k < 2 && rcode == 0; ++k) {
    // Reuses the block, which ends the life of all earlier crops and maps; the chin is already
    // stored in its slot.
    kpl_scratchReset(scratch);
    const int32_t W = win[k].right - win[k].left + 1, H = 25;
    // The 25 rows around the cheek row, kept inside the buffer.
    const int32_t top = std::clamp(rc - 12, 0, bh - H);
    const KplRect r{win[k].left, top, win[k].right, top + H - 1};
    uint8_t *block = CropFor(format, buf, bw, bh, bits, r, scratch);
    auto *L = static_cast<int16_t *>(kpl_scratchAlloc(W * H * 2, scratch));
    auto *C = static_cast<int16_t *>(kpl_scratchAlloc(W * H * 2, scratch));
    const int32_t mwid = W - 4, mh = H - 4;
    auto *g = static_cast<int16_t *>(kpl_scratchAlloc(mwid * mh * 8, scratch));
    auto *M = static_cast<int16_t *>(kpl_scratchAlloc(mwid * mh * 2, scratch));
    if (!block || !L || !C || !g || !M) {
      rcode = 4;
      break;
    }
    kpl_smooth3(pool, block, block, W, H, scratch);
    Split(block, W, H, L, C);
    kpl_gradientPairs(L, g, g + mwid * mh, W, H, 2);
    kpl_gradientPairs(C, g + 2 * mwid * mh, g + 3 * mwid * mh, W, H, 2);
    kpl_radialEdgeMap(pool, g, g + mwid * mh, g + 2 * mwid * mh, g + 3 * mwid * mh, M, std::max(0, cx - 2 - win[k].left),
                      std::max(0, q - (top + 2)), mwid, mh, scratch);
    KplPoint &slot = s[12 + k];
    // The default column, a third of the map in from the outer side, stays when no candidate is
    // found or the curve fit returns -1.
    slot.x = k == 0 ? win[k].left + 2 + (W - 4) / 3 : win[k].left + 2 + 2 * (W - 4) / 3;
    int32_t found[10];
    const int32_t nc = kpl_cheekCandidates(M, mwid, W, k, win[k].left, found);
    const std::vector<int32_t> cands(found, found + nc);
    if (cands.size() == 1) {
      slot.x = cands[0];
    } else if (cands.size() >= 2) {
      if (format == 0x501 || format == 0x502 || format == 0x701 || bits != 24) {
        // Nearest the midline; a 16-bit colour buffer takes this rule too (the curve fit reads
        // 24-bit pixels).
        int32_t best = cands[0];
        for (int32_t c : cands)
          if (std::abs(cx - c) < std::abs(cx - best)) best = c;
        slot.x = best;
      } else {
        int32_t fitRc = 0;
        const int32_t best = CurveFit(pool, buf, bw, bh, s[14], rc, cands, k == 1, &fitRc);
        // An error ends the loop after this slot's row is set.
        if (fitRc) rcode = fitRc;
        if (best >= 0) slot.x = best;
      }
    }
    slot.y = rc;
    if (rcode == 0 && progress && progress(P + (3 * k + 7) * (100 - P) / 10, 0, user)) rcode = 6;
  }
  kpl_scratchRelease(&scratch);
  return rcode;
}
