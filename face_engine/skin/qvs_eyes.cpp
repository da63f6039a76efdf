// Eye brightening: per eye, a soft mask of the eye opening at a reduced scale (a hole in the
// skin-similarity fill near the expected centre, refined by a blue-to-red ratio and by distance
// from the box centre), then the eye box's luma is sharpened through a three-level pyramid
// against an edge-stopped recursive smoothing, with gains that follow the level.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kit/vs31_base.h"
#include "kit/vs31_pyramid.h"
#include "kit/vs31_seeds.h"
#include "qvs_retouch.h"

// For each face, a reduced copy is flood-filled from skin-coloured seeds, holes enclosed by skin
// become two eye masks, and the masks steer a pyramid sharpening of the output image.
// VS31EyeShining runs this chain: it fixes the boxes, has both masks made from the source, and
// then tunes the boxes in the destination, which must already hold the picture. The reduction
// ratio r links the stages, since masks live at 1/r of image size and r also picks gains and
// smoothing radii. Working memory comes from the caller's pool and goes back to it on failure
// paths too.
VS31_BEGIN

namespace {

constexpr int32_t kErrNoCentres = -904;
constexpr int32_t kErrCentreOutside = -3;

// Weights for the edge-stopped smoothing, indexed by the absolute difference between the running
// value and the next sample. With d = 51, t is 0.8, so soft gives 163 and sharp 67: the sharp
// table lets go of the running value much sooner at an edge.
struct StopTables {
  uint8_t soft[256], sharp[256];
  StopTables() {
    for (int32_t d = 0; d < 256; ++d) {
      const double t = 1.0 - d / 255.0;
      soft[d] = static_cast<uint8_t>(std::lround(255.0 * t * t));
      sharp[d] = static_cast<uint8_t>(std::lround(255.0 * std::pow(t, 6)));
    }
  }
};
// Filled during static initialisation, so the tables must not be read from another source file's
// static initialiser.
const StopTables kStops;

struct Pt16 {
  int16_t x, y;
};

uint8_t &At(const VS31Mask &m, int32_t x, int32_t y) { return m.data[static_cast<ptrdiff_t>(y) * m.pitch + x]; }

// Clears a band four pixels wide along each side that the mask's content comes near. With w = 40,
// a right bound above 35 clears columns 36 to 39. A mask at most 8 pixels wide that meets both
// sides is emptied.
void TrimMask(VS31Mask *m) {
  const VS31Rect keep = m->rect;
  VS31MaskRange(m);
  const VS31Rect r = m->rect;
  const int32_t w = m->width, h = m->height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if ((r.left < 3 && x < 4) || (r.right > w - 5 && x >= w - 4) || (r.top < 3 && y < 4) ||
          (r.bottom > h - 5 && y >= h - 4))
        At(*m, x, y) = 0;
  // The measured range served the test alone; callers go on with the rectangle they had set.
  m->rect = keep;
}

// Breadth-first blob of 255s from the seed (taken whatever its value); taken pixels become 128
// and are listed. Returns the count; the centroid is rounded.
int32_t ExtractBlob_4Con(const VS31Mask &e, int32_t sx, int32_t sy, Pt16 *list, int32_t capacity, int32_t *cx,
                         int32_t *cy) {
  // The list is queue and result in one: head walks through entries while n appends them, so at
  // the end all n entries are the blob. The first entry is written unchecked, so capacity must be
  // at least 1.
  int32_t head = 0, n = 0;
  int64_t ax = 0, ay = 0;
  list[n++] = Pt16{static_cast<int16_t>(sx), static_cast<int16_t>(sy)};
  At(e, sx, sy) = 128;
  while (head < n) {
    const Pt16 p = list[head++];
    ax += p.x, ay += p.y;
    const int32_t nb[4][2] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
    for (const auto &q : nb) {
      if (q[0] < 0 || q[1] < 0 || q[0] >= e.width || q[1] >= e.height || n >= capacity || At(e, q[0], q[1]) != 255)
        continue;
      // Marking on entry rather than on removal keeps a pixel from being listed twice through two
      // neighbours, so a capacity of w * h is enough.
      At(e, q[0], q[1]) = 128;
      list[n++] = Pt16{static_cast<int16_t>(q[0]), static_cast<int16_t>(q[1])};
    }
  }
  // n is at least 1 because of the seed, so the division is defined. Columns 3 and 4 give (7 + 1)
  // / 2 = 4. A caller that passes cx must pass cy too.
  if (cx) *cx = static_cast<int32_t>((ax + n / 2) / n), *cy = static_cast<int32_t>((ay + n / 2) / n);
  return n;
}

// The mask of one eye from the similarity map S (a view at the eye box) and the reduced image T
// (same view).
int32_t OneEyeMask(MMemMgrHandle pool, const VS31Img &T, const VS31Mask &S, VS31Mask *mask, int32_t r) {
  // Steps: invert the similarity, refine by colour against the local mean, choose blobs by size
  // and position, fade by distance, smooth. Each step rewrites the mask in place, so their order
  // matters.
  const int32_t w = mask->width, h = mask->height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // High similarity means skin, so the inverse marks what is not skin. A similarity of 145
      // gives 110 and stays; 146 gives 109 and becomes 0.
      const int32_t v = 255 - At(S, x, y);
      At(*mask, x, y) = static_cast<uint8_t>(v >= 110 ? v : 0);
    }
  TrimMask(mask);
  const int32_t stride = w + 1;
  auto *integral = static_cast<uint32_t *>(VS31JMemAlloc(pool, sizeof(uint32_t) * static_cast<size_t>(stride) * (h + 1)));
  auto *list = static_cast<Pt16 *>(VS31JMemAlloc(pool, sizeof(Pt16) * static_cast<size_t>(w) * h));
  VS31Mask E{};
  if (!integral || !list || VS31MaskCreate(pool, &E, w, h) != VS31_OK) {
    VS31JMemFree(pool, integral);
    VS31JMemFree(pool, list);
    VS31MaskRelease(pool, &E);
    return VS31_ERR_NO_MEMORY;
  }
  // The sums are taken before the loop below overwrites the mask, so each local mean still sees
  // the unrefined values, including those from 110 to 179 that the loop drops.
  VS31Integral_UINT32(mask->data, mask->pitch, VS31_TYPE_U8, integral, nullptr, stride, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The window is 60 x 60 away from the borders, since x1 and y1 are exclusive in the sums,
      // and shrinks near them. A mask one pixel wide or high has an empty window and keeps its
      // values.
      const int32_t x0 = std::max(x - 30, 0), x1 = std::min(x + 30, w - 1);
      const int32_t y0 = std::max(y - 30, 0), y1 = std::min(y + 30, h - 1);
      if (x1 <= x0 || y1 <= y0) continue;
      uint8_t &m = At(*mask, x, y);
      if (m < 180) {
        m = 0;
        continue;
      }
      const uint8_t *p = T.data + static_cast<ptrdiff_t>(y) * T.pitch + 3 * x;
      const int32_t Y = p[0], U = p[1], V = p[2];
      // Fixed point with 15 fraction bits: R = Y + 1.402 (V - 128), and B = Y + 1.772 (U - 128)
      // below. The subtracted constant holds the 128 offset less one half for rounding. Y = 100
      // and V = 138 give 114.
      const int32_t R = std::clamp((32768 * Y + 45941 * V - 5864064) >> 15, 0, 255);
      const int32_t B = std::clamp((32768 * Y + 58065 * U - 7415936) >> 15, 0, 255);
      // Neutral colours, such as the white of an eye, come near 255 while reddish ones fall: R =
      // 200 and B = 100 give 128. R > B also guarantees a divisor of at least 1.
      const int32_t C = R > B ? (B << 8) / R : 255;
      const uint32_t sum = integral[y1 * stride + x1] - integral[y0 * stride + x1] - integral[y1 * stride + x0] +
                           integral[y0 * stride + x0];
      const int32_t mean = static_cast<int32_t>(sum / static_cast<uint32_t>((x1 - x0) * (y1 - y0)));
      // Subtracting the mean favours a hole surrounded by skin over one in a large non-skin area:
      // a ratio of 200 with a mean of 60 leaves 140, with a mean of 190 it leaves 10, under the
      // threshold of 16 used next.
      m = static_cast<uint8_t>(std::clamp(C - mean, 0, 255));
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) At(E, x, y) = At(*mask, x, y) >= 16 ? 255 : 0;
  E.rect = VS31Rect{0, 0, w, h};
  int32_t rc = VS31MaskDilate(pool, &E, &E, 2);
  const int32_t ox = (w + 1) / 2, oy = (h + 1) / 2;
  // For a box one pixel wide or high the rounded-up centre falls outside, and blob selection is
  // skipped.
  if (rc == VS31_OK && ox < w && oy < h) {
    int32_t cx, cy;
    const int32_t n = ExtractBlob_4Con(E, ox, oy, list, w * h, &cx, &cy);
    // More than about 5 percent of the box counts as the eye itself. In a 40 x 20 box that is over
    // 40 pixels, and over 160 pixels also triggers the erosion. The seed counts even when it is
    // not set, so a lone centre pixel gives n = 1.
    if (n > (w * h * 5 + 50) / 100) {
      // The refined values are discarded here: the central blob becomes a flat 220 and other blobs
      // vanish.
      VS31MaskSet(mask, 0);
      for (int32_t i = 0; i < n; ++i) At(*mask, list[i].x, list[i].y) = 220;
      if (n > (w * h * 20 + 50) / 100) {
        mask->rect = VS31Rect{0, 0, w, h};
        rc = VS31MaskErode(pool, mask, mask, 2);
      }
    } else {
      // Without a large central blob, each blob is weighted by how near its centroid is to the box
      // centre. D is the squared distance at which the weight reaches 0. For 40 x 20, D = 7 * 13 =
      // 91, and a blob 6 pixels off centre gets 255 - 101 = 154.
      const int64_t D = static_cast<int64_t>((h + 1) / 3) * ((w + 1) / 3);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Blobs already taken are marked 128, so each is weighted once. The small blob grown
          // from the centre is skipped as well and keeps its refined values.
          if (At(E, x, y) != 255) continue;
          const int32_t k = ExtractBlob_4Con(E, x, y, list, w * h, &cx, &cy);
          const int64_t d2 = static_cast<int64_t>(cx - ox) * (cx - ox) + static_cast<int64_t>(cy - oy) * (cy - oy);
          const uint8_t v = d2 > D || D == 0 ? 0 : static_cast<uint8_t>(255 - (d2 * 255 + D / 2) / D);
          for (int32_t i = 0; i < k; ++i) At(*mask, list[i].x, list[i].y) = v;
        }
    }
  }
  if (rc == VS31_OK) {
    // Roundness: pixels far from the weighted centre fade.
    double sw = 0, sx = 0, sy = 0, sq = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double m = At(*mask, x, y);
        if (m == 0) continue;
        sw += m, sx += m * x, sy += m * y, sq += m * (static_cast<double>(x) * x + static_cast<double>(y) * y);
      }
    if (sw > 0) {
      const double mx = sx / sw, my = sy / sw;
      // The weighted variance over both axes, that is the mean squared distance from the centroid,
      // with 0.5 added for rounding. It adapts the fade to the size of the eye found.
      const double v = sq / sw - (mx * mx + my * my) + 0.5;
      // An eighth of the shorter side, rounded, is the least radius, so a tiny or very compact
      // mask is not faded right up to its centre. A shorter side of 20 gives 3, hence R2 of at
      // least 9.
      const int64_t floor_r = (std::min(w, h) + 4) >> 3;
      const int64_t R2 = std::max(static_cast<int64_t>(v), floor_r * floor_r);
      const int32_t cx = static_cast<int32_t>(mx + 0.5), cy = static_cast<int32_t>(my + 0.5);
      if (cx > 0 && cy > 0 && R2 >= 1)
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            uint8_t &m = At(*mask, x, y);
            if (!m) continue;
            const int64_t rho = static_cast<int64_t>(x - cx) * (x - cx) + static_cast<int64_t>(y - cy) * (y - cy);
            // An even disc of radius 10 has a variance of about 50, so 2 * R2 = 100 falls on its
            // rim. Pixels beyond that are set to 64, and those from about 8.7 outwards to 128.
            if (rho > 2 * R2) m = 64;
            else if (rho > (3 * R2 + 1) / 2) m = 128;
          }
    }
    mask->rect = VS31Rect{0, 0, w, h};
    // Ratios are powers of two: 1 and 2 use radius 4, 4 uses 6, and 8 or more uses 10.
    rc = VS31SmoothMask(pool, mask, mask, r < 3 ? 4 : (r <= 7 ? 6 : 10));
    // Trimmed again because smoothing can spread values back to the box edge, where the sharpening
    // would end abruptly.
    TrimMask(mask);
  }
  VS31MaskRelease(pool, &E);
  VS31JMemFree(pool, list);
  VS31JMemFree(pool, integral);
  return rc;
}

int32_t DoubleEyeMask(MMemMgrHandle pool, const VS31Img *src, const VS31Rect &face, int32_t r, const VS31Rect boxes[2],
                      VS31Mask masks[2]) {
  // The similarity map covers the whole face although two small boxes are wanted, because the
  // seeds and the enclosure test need the skin around the eyes. The caller owns the masks and
  // releases them even after an error; an eye without a mask keeps null data.
  VS31Img face_img = *src;
  int32_t rc = VS31ImgOffset(&face_img, face.left, face.top);
  if (rc != VS31_OK) return rc;
  face_img.width = face.right - face.left, face_img.height = face.bottom - face.top;
  const int32_t tw = face_img.width / r, th = face_img.height / r;
  if (tw < 1 || th < 1) return VS31_OK;
  VS31Img T{};
  VS31Mask S{};
  uint8_t *visited = nullptr;
  Pt16 *stack = nullptr;
  // Single way out once allocation begins. It works on partly built state because everything
  // starts null or zeroed.
  auto done = [&](int32_t result) {
    VS31JMemFree(pool, stack);
    VS31JMemFree(pool, visited);
    VS31MaskRelease(pool, &S);
    VS31ImgRelease(pool, &T);
    return result;
  };
  const int32_t area = tw * th;
  if (VS31ImgCreate(pool, &T, VS31_FMT_YUV, tw, th) != VS31_OK || VS31MaskCreate(pool, &S, tw, th) != VS31_OK)
    return done(VS31_ERR_NO_MEMORY);
  visited = static_cast<uint8_t *>(VS31JMemAlloc(pool, static_cast<size_t>(area)));
  stack = static_cast<Pt16 *>(VS31JMemAlloc(pool, sizeof(Pt16) * static_cast<size_t>(area)));
  if (!visited || !stack) return done(VS31_ERR_NO_MEMORY);
  VS31ReduceImage(&face_img, &T, r, r);
  VS31MaskSet(&S, 0);
  int16_t positions[2 * VS31_SEED_CAPACITY];
  uint32_t colours[VS31_SEED_CAPACITY];
  VS31Seeds seeds{positions, colours, 0};
  rc = VS31GenerateSeeds(&T, VS31Rect{0, 0, tw, th}, &seeds, 2);
  if (rc != VS31_OK) return done(rc);
  if (seeds.count < 1) return done(VS31_ERR_NO_SEED);
  // Seeds are filtered against the median colour, so the count must be tested again: the filter
  // may leave none.
  const uint32_t mid = VS31MidColor(pool, colours, seeds.count);
  if ((rc = VS31FilterSeeds(pool, mid, &seeds, 0)) != VS31_OK) return done(rc);
  if (seeds.count < 1) return done(VS31_ERR_NO_SEED);
  // Starting above 1 forces a clear on the first seed, since the pool memory is not assumed to be
  // zero. Later, a seed that marked at most one pixel saves clearing the array for the next.
  int32_t accepted = 2;
  const int32_t capacity = area - 4;
  for (int32_t i = 0; i < seeds.count; ++i) {
    // Visited marks belong to one seed, while S carries over and keeps the best similarity of the
    // seeds so far.
    if (accepted > 1) std::memset(visited, 0, static_cast<size_t>(area));
    accepted = 0;
    const int32_t Ys = (colours[i] >> 16) & 0xFF, Us = (colours[i] >> 8) & 0xFF, Vs = colours[i] & 0xFF;
    int32_t n = 0;
    if (capacity < 1) break;
    stack[n++] = Pt16{positions[2 * i], positions[2 * i + 1]};
    while (n > 0) {
      const Pt16 p = stack[--n];
      if (p.x < 0 || p.y < 0 || p.x >= tw || p.y >= th) continue;
      uint8_t &vis = visited[p.y * tw + p.x];
      if (vis) continue;
      uint8_t &m = At(S, p.x, p.y);
      // An earlier seed already explains this pixel well, so the fill stops here instead of
      // crossing the same region again.
      if (m >= 220) {
        vis = 1, ++accepted;
        continue;
      }
      const uint8_t *c = T.data + static_cast<ptrdiff_t>(p.y) * T.pitch + 3 * p.x;
      const int32_t Y = c[0], U = c[1], V = c[2];
      // A fixed skin-colour gate comes before the similarity, so a seed cannot spread into other
      // colours however gradual the change. Rejected pixels stay unmarked and may be tested again
      // from another neighbour.
      if (!(U >= 75 && U <= 140 && U <= V && V >= 128 && V <= 189 && Y >= 32)) continue;
      // Luma differences weigh far less than chroma, which tolerates shading. Differences of 40 in
      // Y, 5 in U and 5 in V cost 50 + 25 + 50 and leave 130. Values of 63 or less are refused, so
      // nonzero entries of S are at least 64.
      const int32_t s = 255 - (((Y - Ys) * (Y - Ys)) >> 5) - (U - Us) * (U - Us) - 2 * (V - Vs) * (V - Vs);
      if (s <= m || s <= 63) continue;
      m = static_cast<uint8_t>(s), vis = 1, ++accepted;
      const int32_t nb[4][2] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
      for (const auto &q : nb)
        if (q[0] >= 0 && q[1] >= 0 && q[0] < tw && q[1] < th && !visited[q[1] * tw + q[0]] && n < capacity)
          stack[n++] = Pt16{static_cast<int16_t>(q[0]), static_cast<int16_t>(q[1])};
    }
  }
  // Enclosure: non-skin pixels with skin on fewer than three sides count as skin.
  uint8_t *K = visited;
  // The fills are finished, so their visited array is reused as the counter. Non-skin pixels start
  // at 0 and gain one for each direction in which skin lies before them.
  for (int32_t y = 0; y < th; ++y) std::memcpy(K + y * tw, S.data + static_cast<ptrdiff_t>(y) * S.pitch, static_cast<size_t>(tw));
  // Walks lines in one direction; flag remembers that skin has been met. In a row 200, 0, 0, 180
  // both zeros gain one from the left and one from the right. Counts are read from S and written
  // to K, so the passes do not affect each other.
  auto pass = [&](int32_t lines, int32_t len, auto index) {
    for (int32_t l = 0; l < lines; ++l) {
      bool flag = false;
      for (int32_t i = 1; i < len; ++i) {
        // The index functions give positions in the packed array K; S has its own pitch, so they
        // are split back into row and column.
        const int32_t pi = index(l, i - 1), qi = index(l, i);
        const uint8_t p = S.data[(pi / tw) * S.pitch + pi % tw], q = S.data[(qi / tw) * S.pitch + qi % tw];
        if (p != 0) {
          K[qi] = static_cast<uint8_t>(K[qi] + 1), flag = true;
        } else if (q == 0) {
          if (flag) K[qi] = static_cast<uint8_t>(K[qi] + 1);
        } else {
          flag = false;
        }
      }
    }
  };
  pass(th, tw, [&](int32_t l, int32_t i) { return l * tw + i; });
  pass(th, tw, [&](int32_t l, int32_t i) { return l * tw + (tw - 1 - i); });
  pass(tw, th, [&](int32_t l, int32_t i) { return i * tw + l; });
  pass(tw, th, [&](int32_t l, int32_t i) { return (th - 1 - i) * tw + l; });
  // Open background turns into full similarity, which OneEyeMask inverts to 0. What stays low is a
  // hole closed on three or four sides, such as an eye.
  for (int32_t y = 0; y < th; ++y)
    for (int32_t x = 0; x < tw; ++x)
      if (K[y * tw + x] < 3) At(S, x, y) = 255;

  for (int32_t e = 0; e < 2 && rc == VS31_OK; ++e) {
    const int32_t mw = (boxes[e].right - boxes[e].left) / r, mh = (boxes[e].bottom - boxes[e].top) / r;
    const int32_t px = (boxes[e].left - face.left) / r, py = (boxes[e].top - face.top) / r;
    // A box that vanishes at this scale or sticks out of the reduced face is no error: its mask
    // stays null and the caller passes over that eye.
    if (mw < 1 || mh < 1 || px < 0 || py < 0 || px + mw > tw || py + mh > th) continue;
    if ((rc = VS31MaskCreate(pool, &masks[e], mw, mh)) != VS31_OK) break;
    VS31MaskSet(&masks[e], 0);
    masks[e].rect = VS31Rect{0, 0, mw, mh};
    // The views share the pixels of S and T and must not be released themselves.
    VS31Mask sview = S;
    sview.data = S.data + static_cast<ptrdiff_t>(py) * S.pitch + px;
    sview.width = mw, sview.height = mh;
    VS31Img tview = T;
    tview.data = T.data + static_cast<ptrdiff_t>(py) * T.pitch + 3 * px;
    tview.width = mw, tview.height = mh;
    rc = OneEyeMask(pool, tview, sview, &masks[e], r);
  }
  return done(rc);
}

// One row of a level: the backward edge-stopped smoothing b, then the forward pass that lifts
// the samples above the mean of both.
template <typename T>
void TuneRow(T *a, int32_t W, const uint8_t *mrow, const int32_t *mcols, int32_t g, const uint8_t *table,
             bool gaussian, int32_t *b) {
  // Laplacian samples are signed bytes and Gaussian samples unsigned, hence the two ranges.
  const int32_t lo = gaussian ? 0 : -128, hi = gaussian ? 255 : 127;
  int32_t s = a[W - 1];
  // The backward pass has to finish first, because the forward pass overwrites the row it reads.
  for (int32_t x = W - 1; x >= 0; --x) {
    const int32_t k = table[std::min(std::abs(s - a[x]), 255)];
    // A small difference gives a large k and holds the running value; an edge lets the sample in.
    // From s = 100 to a sample of 151 the soft table gives 118 and the sharp one 137.
    s = (s * k + (255 - k) * a[x] + 128) >> 8;
    b[x] = std::clamp(s, lo, hi);
  }
  int32_t sp = a[0];
  for (int32_t x = 0; x < W; ++x) {
    const int32_t m = mrow[mcols[x]];
    const int32_t v = a[x];
    // On the Gaussian level the running value stands still outside the mask; on Laplacian levels
    // it keeps following the samples there.
    if (gaussian && m == 0) continue;
    const int32_t k = table[std::min(std::abs(sp - v), 255)];
    sp = (sp * k + (255 - k) * v + 128) >> 8;
    if (m == 0) continue;
    // Averaging the two directions cancels the lag each one has on its own side of an edge.
    const int32_t t = v - ((b[x] + sp) >> 1);
    // Samples well below their smoothed surroundings are left, so darker detail is not deepened
    // much. The added amount is m * g * t / 2048: for v = 150, m = 220, g = 16 and t = 10 the
    // sample becomes 167.
    if (t > (gaussian ? -3 : 0)) a[x] = static_cast<T>(std::clamp(((v << 8) + ((m * g * t + 4) >> 3)) >> 8, lo, hi));
  }
}

}  // namespace

const uint8_t (&g_EyeSoftStop)[256] = kStops.soft;
const uint8_t (&g_EyeSharpStop)[256] = kStops.sharp;

// Doubles the ratio until the reduced area fits: 512 x 300 with a limit of 65536 gives 2, as 256 x
// 150 = 38400. The limit must not be negative, or the loop has no end.
int32_t VS31_GetReduceRatio(const VS31Rect &rect, int32_t limit) {
  const int64_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  int64_t r = 1;
  while ((w / r) * (h / r) > limit) r *= 2;
  return static_cast<int32_t>(r);
}

// Writes x and y of the first eye, then of the second. For other counts it returns false and
// leaves c unwritten, so the result must be checked before c is used.
bool VS31EyeCentres(const int32_t *p, int32_t count, int32_t c[4]) {
  if (count == 95) {
    for (int32_t k = 0; k < 2; ++k) {
      c[k] = (p[2 * 39 + k] + p[2 * 42 + k] + p[2 * 45 + k] + p[2 * 48 + k] + 2) / 4;
      c[2 + k] = (p[2 * 51 + k] + p[2 * 54 + k] + p[2 * 57 + k] + p[2 * 60 + k] + 2) / 4;
    }
    return true;
  }
  if (count == 16) {
    for (int32_t k = 0; k < 2; ++k) {
      c[k] = (p[2 * 0 + k] + p[2 * 3 + k] + 1) >> 1;
      c[2 + k] = (p[2 * 4 + k] + p[2 * 7 + k] + 1) >> 1;
    }
    return true;
  }
  return false;
}

// Direction from the first eye to the second: 1 right, 2 up, 3 down, 4 left or coinciding.
// Diagonals count as horizontal: (50, 50) gives 1 and (-60, 60) gives 4.
int32_t VS31EyeAxisCode(const int32_t c[4]) {
  const int32_t dx = c[2] - c[0], dy = c[3] - c[1];
  if (dx >= 1 && std::abs(dx) >= std::abs(dy)) return 1;
  if (dy <= -1 && std::abs(dy) > std::abs(dx)) return 2;
  if (dy >= 1 && std::abs(dy) > std::abs(dx)) return 3;
  return 4;
}

int32_t VS31EyeTuningByMask(MMemMgrHandle pool, const VS31Img *eye, int32_t level, const VS31Mask *mask, int32_t r) {
  const int32_t mw = mask->width, mh = mask->height;
  if (mw * r < 1 || mh * r < 1) return VS31_OK;
  VS31ImgPyramid ip{};
  const VS31Border a{16, 16, 16, 16}, b{8, 8, 8, 8};
  // The tuned area is the mask size times r, so up to r - 1 pixels at the right and bottom of the
  // box stay outside it.
  const VS31Size valid{mw * r, mh * r};
  int32_t rc = VS31IPB_Create(pool, &ip, eye->format & ~0xF000u, eye->width, eye->height, &valid, &a, &b, 3, 0, 1);
  int32_t *row_b = nullptr, *cols = nullptr;
  if (rc == VS31_OK) VS31IPB_SetPosEx(&ip, 0, 0, valid.width, valid.height, eye->width, eye->height);
  if (rc == VS31_OK) rc = VS31IPB_UpdateBlock(&ip, eye, 1);
  VS31Pyramid &p = ip.pyramids[0];
  if (rc == VS31_OK) rc = VS31PB_Analysis(pool, &p, nullptr);
  if (rc == VS31_OK) {
    row_b = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(valid.width)));
    cols = static_cast<int32_t *>(VS31JMemAlloc(pool, sizeof(int32_t) * static_cast<size_t>(valid.width)));
    if (!row_b || !cols) rc = VS31_ERR_NO_MEMORY;
  }
  if (rc == VS31_OK) {
    // Gains follow the level with rounding: level 50 gives g1 = 12, and g2 = 7 at ratio 2 or 8
    // otherwise.
    const int32_t g1 = (level * 24 + 50) / 100, g2 = r == 2 ? (level * 14 + 50) / 100 : (level * 16 + 50) / 100;
    struct LevelJob {
      VS31BorderBlock *block;
      int32_t gain;
      bool gaussian;
    };
    LevelJob jobs[3] = {{&p.gaussian[p.levels - 1], g2, true}, {&p.laplacian[1], g1, false}, {&p.laplacian[0], 4, false}};
    // The finest detail is tuned at full scale alone, with a fixed gain of 4 that does not depend
    // on the level.
    const int32_t njobs = r == 1 ? 3 : 2;
    for (int32_t j = 0; j < njobs && p.levels == 3; ++j) {
      VS31BorderBlock &blk = *jobs[j].block;
      const int32_t W = VS31ValidWidth(blk), H = VS31ValidHeight(blk);
      if (W < 1 || H < 1) continue;
      // Q16 steps map level samples to mask samples: 80 columns over a 40-wide mask step by 32768,
      // so column 79 reads mask column 39.
      const int64_t stepX = (static_cast<int64_t>(mw) << 16) / W, stepY = (static_cast<int64_t>(mh) << 16) / H;
      for (int32_t x = 0; x < W; ++x) cols[x] = std::min(static_cast<int32_t>((x * stepX) >> 16), mw - 1);
      // Detail levels at least twice as wide as the mask use the sharp table; the coarsest level
      // uses the soft one whatever its width.
      const uint8_t *table = jobs[j].gaussian || W / mw <= 1 ? g_EyeSoftStop : g_EyeSharpStop;
      for (int32_t y = 0; y < H; ++y) {
        const int32_t my = std::min(static_cast<int32_t>((y * stepY) >> 16), mh - 1);
        const uint8_t *mrow = mask->data + static_cast<ptrdiff_t>(my) * mask->pitch;
        uint8_t *row = blk.data + static_cast<ptrdiff_t>(blk.border.top + y) * blk.pitch + blk.border.left;
        if (jobs[j].gaussian)
          TuneRow(row, W, mrow, cols, jobs[j].gain, table, true, row_b);
        else
          TuneRow(reinterpret_cast<int8_t *>(row), W, mrow, cols, jobs[j].gain, table, false, row_b);
      }
    }
    // Rebuilds from coarse to fine, because each step reads the Gaussian level made by the one
    // before. The image is written back after all levels succeed, so a failure leaves the eye as
    // it was.
    for (int32_t lv = p.levels - 2; lv >= 0 && rc == VS31_OK; --lv)
      rc = VS31CB_Synthesis(pool, &p.gaussian[lv], &p.laplacian[lv], &p.gaussian[lv + 1]);
    if (rc == VS31_OK) rc = VS31IPB_UpdateBlock(&ip, eye, 0);
  }
  VS31JMemFree(pool, cols);
  VS31JMemFree(pool, row_b);
  VS31IPB_Release(pool, &ip);
  return rc;
}

int32_t VS31EyeShining(MMemMgrHandle pool, const VS31Img *src, const VS31Rect &face_in, int32_t axis,
                       const int32_t c[4], int32_t level, const VS31Img *dst) {
  const int32_t r = VS31_GetReduceRatio(face_in, 65536);
  // The gains are defined up to scale 32 (faces of about 67 million pixels): larger faces are left.
  if (r > 32) return VS31_OK;
  // Rounds inwards to multiples of 4: left 101 becomes 104 and right 399 becomes 396. The clamps
  // below keep that alignment.
  VS31Rect face{(face_in.left + 3) & ~3, (face_in.top + 3) & ~3, face_in.right & ~3, face_in.bottom & ~3};
  face.left = std::max(face.left, 0), face.top = std::max(face.top, 0);
  face.right = std::min(face.right, src->width & ~3), face.bottom = std::min(face.bottom, src->height & ~3);
  if (face.right <= face.left || face.bottom <= face.top) return VS31_OK;
  const int32_t w = face.right - face.left, h = face.bottom - face.top;
  if (static_cast<int64_t>(w) * h < 10000) return VS31_OK;
  const bool level_axis = axis == 1 || axis == 4;
  // Half sizes of an eye box. Eyes side by side in a 300 x 300 face get 50 by 30; eyes one above
  // the other get 30 by 38, as the face lies on its side.
  const int32_t hw = level_axis ? (w + 3) / 6 : (w + 5) / 10, hh = level_axis ? (h + 5) / 10 : (h + 4) / 8;
  VS31Rect boxes[2];
  for (int32_t e = 0; e < 2; ++e) {
    const int32_t cx = c[2 * e], cy = c[2 * e + 1];
    // Both centres are tested before any mask is made or pixel changed.
    if (cx < face.left || cx >= face.right || cy < face.top || cy >= face.bottom) return kErrCentreOutside;
    VS31Rect &b = boxes[e];
    // The left edge rounds up and the size rounds down, so the box stays within its limits: cx =
    // 153 and hw = 50 give 104 to 200.
    b.left = (std::max(cx - hw, face.left) + 3) & ~3;
    b.right = b.left + ((std::min(cx + hw, face.right) - b.left) & ~3);
    b.top = (std::max(cy - hh, face.top) + 3) & ~3;
    b.bottom = b.top + ((std::min(cy + hh, face.bottom) - b.top) & ~3);
  }
  VS31Mask masks[2]{};
  // Both masks are finished before either eye is tuned, so working in place does not let the first
  // eye's changes affect the second mask.
  int32_t rc = DoubleEyeMask(pool, src, face, r, boxes, masks);
  for (int32_t e = 0; e < 2 && rc == VS31_OK; ++e) {
    if (!masks[e].data) continue;
    VS31Img eye = *dst;
    if ((rc = VS31ImgOffset(&eye, boxes[e].left, boxes[e].top)) != VS31_OK) break;
    eye.width = boxes[e].right - boxes[e].left, eye.height = boxes[e].bottom - boxes[e].top;
    rc = VS31EyeTuningByMask(pool, &eye, level, &masks[e], r);
  }
  VS31MaskRelease(pool, &masks[0]);
  VS31MaskRelease(pool, &masks[1]);
  return rc;
}

VS31_END

// The program's own builds carry the core alone.
#if VS31_APP_BUILD == 0
extern "C" QVS_API int32_t QVS_Eye_Brightening(QVS_Handle h, const QVS_Image *src, QVS_Image *dst) {
  if (!h) return QVS_ERR_PARAM;
  VS31Img s, d;
  int32_t rc = QvsStepImages(src, dst, &s, &d);
  // The image step comes before the level test, so a level of 0 or less still runs it and returns
  // its result.
  if (rc != VS31_OK || h->eyeBrightLevel <= 0) return rc;
  if (!h->facePoints) return QVS_OK;
  for (int32_t i = 0; i < h->faceCount && rc == VS31_OK; ++i) {
    int32_t c[4];
    // Layouts without an eye-centre rule (4 points, none) are skipped.
    if (!VS31EyeCentres(h->facePoints[i].points, h->facePoints[i].count, c)) continue;
    rc = VS31EyeShining(h->pool, &s, h->faceRects[i], VS31EyeAxisCode(c), c, h->eyeBrightLevel, &d);
  }
  // These two results mean that a face offered nothing to work on, so the caller sees success;
  // other errors pass through. Any nonzero result has already ended the loop.
  return rc == QVS_ERR_NO_SKIN || rc == kErrNoCentres ? QVS_OK : rc;
}
#endif
