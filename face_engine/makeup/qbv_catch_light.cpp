// Catch light: a small white highlight in both irises. The shape model is turned by the eye roll
// and sized to a fraction of the iris width; its place starts at the brightest iris point near
// the centre, made consistent between the eyes, and moves to where it fits the iris hull best.
// Small bright reflections it touches are smoothed away first. Also the catch-light settings and
// the position exchange.
//
// Every box is clipped to the image before it is read or written, the highlight square is
// cleared before the resize fills it, and a shape that turns into nothing is refused.
#include <algorithm>
#include <cstdlib>

#include "qbv_draw.h"
#include "qbv_iris.h"
#include "qbv_paint.h"

#if QBV_HAS_CATCH_LIGHT

namespace {

// Rounds a 16.16 fixed-point value to the nearest integer, halves going up: 98304 (1.5) gives 2
// and -98304 (-1.5) gives -1.
int32_t Rnd16(int64_t v) { return static_cast<int32_t>((v + 32768) >> 16); }

// A point outside the image reads as 0, so mask points that map off the picture fail the
// brightness tests of the callers instead of reading past a plane.
int32_t Luma(const QBVImage *im, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= im->width || y >= im->height) return 0;
  return qbvImgGetY(im, x, y);
}

// Takes x and y in mask coordinates, not relative to the box, and does no range check: the caller
// has to stay inside k->rect.
const uint8_t *MaskData(const QBVIrisMask *k, int32_t x, int32_t y) {
  return k->data + static_cast<ptrdiff_t>(y - k->rect.top) * qbvIrisMaskPitch(k) + (x - k->rect.left);
}

// Frees pool blocks and masks on every path.
struct Owned {
  MMemMgrHandle pool;
  uint8_t *shape = nullptr;
  // Zeroed at the start because the destructor also runs when CatchLight returns before the masks
  // are created.
  QBVMask rolled{}, square{};
  ~Owned() {
    if (shape) MMemFree(pool, shape);
    qbvMaskRelease(pool, &rolled);
    qbvMaskRelease(pool, &square);
  }
};

}  // namespace

// Counts the samples of at least 81 in a w by h window centred on p, which is in mask coordinates.
// The window is clipped to the box, so one lying wholly outside gives 0. The pitch is worked out
// from the box width, so data must be stored with rows padded to a multiple of 4.
int32_t _GetSizeInMask(const uint8_t *data, const QBVRect *r, QBVPoint p, int32_t w, int32_t h) {
  const int32_t pitch = qbvAlign4(r->right - r->left);
  const int32_t y0 = std::max(p.y - r->top - h / 2, 0), y1 = std::min(r->bottom - r->top, p.y - r->top + (h + 1) / 2);
  const int32_t x0 = std::max(p.x - r->left - w / 2, 0), x1 = std::min(r->right - r->left, p.x - r->left + (w + 1) / 2);
  int32_t n = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) n += data[static_cast<ptrdiff_t>(y) * pitch + x] >= 81;
  return n;
}

// Walks square rings outwards from the centre of the iris box and keeps the brightest image point
// whose mask sample is at least 80. The result is in mask coordinates, and (0, 0) stands for an
// empty box, missing data or no point brighter than 120.
QBVPoint _GetFlashPos(const QBVImage *image, const QBVIrisMask *k, const QBVIrisFrame *f) {
  const QBVRect &r = k->rect;
  const int32_t hw = (r.right - r.left) / 2, hh = (r.bottom - r.top) / 2, M = std::min(hw, hh);
  QBVPoint best{0, 0};
  if (M < 1 || !k->data) return best;
  const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  int32_t bestY = 120;
  // Stopping below the smaller half size keeps each x and y inside the box, which the unchecked
  // MaskData read relies on.
  for (int32_t ring = 0; ring < M; ++ring)
    // The search reaches at most a quarter radius below the centre.
    for (int32_t y = cy - ring; y <= cy + std::min(ring, M / 4); ++y)
      for (int32_t x = cx - ring; x <= cx + ring; ++x) {
        // Only the rim of the ring is new, as its inside was covered by smaller rings. With M = 8,
        // ring 5 spans rows cy - 5 to cy + 2, and below its top row only the columns cx - 5 and cx
        // + 5 are read.
        if (std::abs(x - cx) != ring && std::abs(y - cy) != ring) continue;
        if (*MaskData(k, x, y) < 80) continue;
        const QBVPoint p = Pos_Mask2Img(x, y, f);
        const int32_t Y = Luma(image, p.x, p.y);
        // The strict comparison keeps the first of several equally bright points, so a tie goes to
        // the ring nearer the centre.
        if (Y > bestY) bestY = Y, best = QBVPoint{x, y};
      }
  return best;
}

// Compares each eye's point as an offset from its own box centre and lets the eye with the smaller
// offset lead. An eye without a bright point arrives as (0, 0) and is judged by its distance like
// any other.
void _UpdataFlashPos(const QBVIrisMask *k, QBVPoint *P) {
  QBVPoint c[2], d[2];
  int64_t q[2];
  for (int i = 0; i < 2; ++i) {
    c[i] = QBVPoint{(k[i].rect.left + k[i].rect.right) / 2, (k[i].rect.top + k[i].rect.bottom) / 2};
    d[i] = QBVPoint{P[i].x - c[i].x, P[i].y - c[i].y};
    q[i] = int64_t{d[i].x} * d[i].x + int64_t{d[i].y} * d[i].y;
  }
  const int n = q[1] < q[0] ? 1 : 0, fa = 1 - n;
  const int64_t D = std::max(qbvIrisMaskWidth(&k[0]), qbvIrisMaskWidth(&k[1]));
  // The near offset may be up to about 0.35 of D. With D = 40 its squared length must be at most
  // 200, and the far one at most 800 to keep a point of its own. That point then still takes over
  // y when the offsets differ by more than 2.5, or x when they differ by more than 20. If even the
  // near eye is too far out, both eyes get a fixed place 6/16 across and halfway down their box.
  if (64 * q[n] <= 8 * D * D) {
    if (2 * q[fa] <= D * D) {
      // The far eye takes the near eye's offset along an axis where they differ much.
      if (128 * int64_t{std::abs(d[0].y - d[1].y)} > 8 * D) P[fa].y = c[fa].y + d[n].y;
      if (16 * int64_t{std::abs(d[0].x - d[1].x)} > 8 * D) P[fa].x = c[fa].x + d[n].x;
    } else {
      P[fa] = QBVPoint{c[fa].x + d[n].x, c[fa].y + d[n].y};
    }
  } else {
    for (int i = 0; i < 2; ++i)
      P[i] = QBVPoint{k[i].rect.left + (qbvIrisMaskWidth(&k[i]) * 6) / 16,
                      k[i].rect.top + (qbvIrisMaskHeight(&k[i]) * 8) / 16};
  }
}

// Builds the mask that covers in->rect after the turn. Mode 0 turns the content as well; any other
// mode copies it upright into the middle of the new box, for content that has already been turned,
// such as the output of qbvTurnShape.
int32_t _CreateRolledMask(MMemMgrHandle pool, QBVAreaMask *out, const QBVAreaMask *in, int32_t sin, int32_t cos,
                          int32_t mode) {
  // Both scale factors are 65536, which is 1.0 in 16.16, so the frame helpers only rotate here.
  const QBVIrisFrame turn{sin, cos, 65536, 65536};
  QBVRect r;
  Rect_Mask2Img(&r, &in->rect, &turn);
  // A box that holds no whole pixel pair starting at an even position is widened to even edges:
  // 3..5 becomes 2..6, while 3..6 already contains 4..6 and stays as it is.
  if (((r.left + 1) & ~1) >= (r.right & ~1)) r.left &= ~1, r.right = (r.right + 1) & ~1;
  if (((r.top + 1) & ~1) >= (r.bottom & ~1)) r.top &= ~1, r.bottom = (r.bottom + 1) & ~1;
  *out = QBVAreaMask{};
  const int32_t rc = qbvAreaMaskCreate(pool, out, &r);
  if (rc != QBV_OK) return rc;
  qbvAreaMaskSet(out, 0);
  const int32_t nw = in->rect.right - in->rect.left, nh = in->rect.bottom - in->rect.top;
  // Goes over the target and looks up the source sample for each pixel, so the turn leaves no
  // holes. Targets that map outside the source keep the 0 set above.
  if (mode == 0) {
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const QBVPoint m = Pos_Img2Mask(x, y, &turn);
        if (m.x < in->rect.left || m.x >= in->rect.right || m.y < in->rect.top || m.y >= in->rect.bottom) continue;
        out->data[static_cast<ptrdiff_t>(y - r.top) * out->pitch + (x - r.left)] =
            in->data[static_cast<ptrdiff_t>(m.y - in->rect.top) * in->pitch + (m.x - in->rect.left)];
      }
    return QBV_OK;
  }
  const QBVRect box{(r.left + r.right) / 2 - nw / 2, (r.top + r.bottom) / 2 - nh / 2, 0, 0};
  const QBVRect placed{box.left, box.top, box.left + nw, box.top + nh};
  // The upright copy can be wider or taller than the turned box, so only the overlap is copied,
  // with both start addresses moved to match.
  const QBVRect I = qbvRectIntersect(&placed, &r);
  if (I.right > I.left && I.bottom > I.top)
    qbvJImgMemCpy(out->data + static_cast<ptrdiff_t>(I.top - r.top) * out->pitch + (I.left - r.left), out->pitch,
                  in->data + static_cast<ptrdiff_t>(I.top - placed.top) * in->pitch + (I.left - placed.left), in->pitch,
                  I.right - I.left, I.bottom - I.top);
  return QBV_OK;
}

// Replaces a run of pixels with a straight blend between the pixels just outside it. For x0 = 10
// and x1 = 13 the anchors are 9 and 14; with 100 and 200 there, pixel 10 becomes (4 * 100 + 200) /
// 5 = 120. At the image border the edge pixel itself becomes the anchor and is left unchanged.
void _FillOneRow(QBVImage *im, int32_t y, int32_t x0, int32_t x1) {
  if (y < 0 || y >= im->height) return;
  const int32_t a = std::max(x0 - 1, 0), b = std::min(x1 + 1, im->width - 1);
  // Also keeps the division by b - a below away from zero.
  if (b <= a || a >= im->width) return;
  const uint32_t A = qbvImgGetPixel(im, a, y), B = qbvImgGetPixel(im, b, y);
  for (int32_t x = a + 1; x < b; ++x) {
    uint32_t word = 0;
    for (int s = 0; s <= 16; s += 8)
      word |= static_cast<uint32_t>(((b - x) * int32_t((A >> s) & 0xFF) + (x - a) * int32_t((B >> s) & 0xFF)) / (b - a))
              << s;
    qbvImgSetPixel(im, x, y, word);
  }
}

// The vertical partner of _FillOneRow, but it averages its blend with the pixel already there. It
// has to run after the row pass, so that the result is half horizontal and half vertical: a row
// value of 120 and a column value of 140 give 130.
void _FillOneCol(QBVImage *im, int32_t x, int32_t y0, int32_t y1) {
  if (x < 0 || x >= im->width) return;
  const int32_t a = std::max(y0 - 1, 0), b = std::min(y1 + 1, im->height - 1);
  if (b <= a || a >= im->height) return;
  const uint32_t A = qbvImgGetPixel(im, x, a), B = qbvImgGetPixel(im, x, b);
  for (int32_t y = a + 1; y < b; ++y) {
    const uint32_t cur = qbvImgGetPixel(im, x, y);
    uint32_t word = 0;
    for (int s = 0; s <= 16; s += 8) {
      const int32_t v = ((b - y) * int32_t((A >> s) & 0xFF) + (y - a) * int32_t((B >> s) & 0xFF)) / (b - a);
      word |= static_cast<uint32_t>((int32_t((cur >> s) & 0xFF) + v + 1) >> 1) << s;
    }
    qbvImgSetPixel(im, x, y, word);
  }
}

// Smooths away small bright reflections of iris k that the placed highlight A touches.
int32_t _RemoveOldHighlight(MMemMgrHandle pool, QBVImage *im, const QBVIrisMask *k, const QBVAreaMask *A,
                            const QBVIrisFrame *f) {
  // Works in mask coordinates: bright regions are grown in the map G from pixels under the box of
  // A, and may spread beyond that box. The image is only read until the total area T is known, and
  // is changed only if that area is small.
  const QBVRect &kr = k->rect;
  const int32_t W = kr.right - kr.left, H = kr.bottom - kr.top, gp = qbvAlign4(W);
  const int32_t kp = qbvIrisMaskPitch(k);
  uint8_t *G = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(gp) * H));
  if (!G) return QBV_ERR_NO_MEMORY;
  // The flood fill reads G before it writes it, so it has to start at 0; 255 marks a pixel that
  // has been counted.
  MMemSet(G, 0, static_cast<size_t>(gp) * H);
  auto g = [&](QBVPoint m) -> uint8_t & { return G[static_cast<ptrdiff_t>(m.y - kr.top) * gp + (m.x - kr.left)]; };
  auto kv = [&](QBVPoint m) { return k->data[static_cast<ptrdiff_t>(m.y - kr.top) * kp + (m.x - kr.left)]; };
  auto inside = [&](QBVPoint m) { return m.x >= kr.left && m.x < kr.right && m.y >= kr.top && m.y < kr.bottom; };
  int64_t T = 0;
  const size_t cap = static_cast<size_t>(W) * H;
  PoolStack<QBVPoint> stack(pool);
  // If the stack cannot be reserved, the scan is skipped, T stays 0 and the function returns
  // QBV_OK, so the new highlight is still drawn over the old reflection.
  const bool have_stack = stack.Reserve(cap);
  for (int32_t y = std::max(A->rect.top, 0); y < std::min(A->rect.bottom, im->height) && have_stack; ++y)
    for (int32_t x = std::max(A->rect.left, 0); x < std::min(A->rect.right, im->width); ++x) {
      const QBVPoint m = Pos_Img2Mask(x, y, f);
      if (!inside(m) || kv(m) == 0 || g(m) != 0 || Luma(im, x, y) < 121) continue;
      stack.Push(m);
      while (!stack.Empty()) {
        const QBVPoint u = stack.Pop();
        // Several neighbours can push the same pixel before it is popped. Without this test it
        // would be counted more than once in T.
        if (g(u) == 255) continue;
        g(u) = 255;
        ++T;
        const QBVPoint pi = Pos_Mask2Img(u.x, u.y, f);
        const int32_t Yc = Luma(im, pi.x, pi.y);
        // Leaves room for four more pushes within the reserved capacity. A pixel met when the
        // stack is nearly full is counted but not spread from.
        if (stack.Size() + 4 >= cap) continue;
        const QBVPoint nb[4] = {{u.x - 1, u.y}, {u.x + 1, u.y}, {u.x, u.y - 1}, {u.x, u.y + 1}};
        for (const QBVPoint &q : nb) {
          if (!inside(q) || g(q) == 255 || kv(q) == 0) continue;
          const QBVPoint qi = Pos_Mask2Img(q.x, q.y, f);
          const int32_t Yn = Luma(im, qi.x, qi.y);
          // The region follows gentle slopes and stops at sharp edges: from 200 it goes on to 191
          // but not to 190. A brighter neighbour is accepted at any difference.
          if (Yc - Yn <= 9 && Yn >= 121) stack.Push(q);
        }
      }
    }
  int32_t rc = QBV_OK;
  // Only a small bright area (at most 1/32 of the iris box) is an old highlight.
  if (32 * T <= int64_t{W} * H && T > 0) {
    // Growing the marks makes the fills below take their end pixels from beyond the bright area.
    // For a 64 by 64 box at most 128 pixels may be marked, and they are grown by 4.
    rc = qbvDilate_Gray(pool, G, gp, W, H, std::max(W, H) / 16);
    QBVAreaMask Gr{};
    if (rc == QBV_OK) {
      const QBVAreaMask in{G, gp, kr};
      rc = _CreateRolledMask(pool, &Gr, &in, f->sinRoll, f->cosRoll, 0);
    }
    if (rc == QBV_OK) {
      const int32_t gw = Gr.rect.right - Gr.rect.left, gh = Gr.rect.bottom - Gr.rect.top;
      // Gr is turned but still at mask scale. Its edges are brought to image pixels with invZoom,
      // and the loops go back to Gr samples with zoom: with invZoom 0.5 and zoom 2.0, a left edge
      // of 40 becomes 20, and the fourth pixel (j = 3) reads column 6.
      const int32_t gl = Rnd16(int64_t{Gr.rect.left} * f->invZoom), gt = Rnd16(int64_t{Gr.rect.top} * f->invZoom);
      const int32_t gr = Rnd16(int64_t{Gr.rect.right} * f->invZoom), gb = Rnd16(int64_t{Gr.rect.bottom} * f->invZoom);
      auto at = [&](int32_t gx, int32_t gy) { return Gr.data[static_cast<ptrdiff_t>(gy) * Gr.pitch + gx]; };
      for (int32_t y = gt; y < gb && gl < gr; ++y) {
        const int32_t gy = Rnd16(int64_t{y - gt} * f->zoom);
        if (gy < 0 || gy >= gh) continue;
        int32_t start = -1;
        for (int32_t j = 0; j <= gr - 1 - gl; ++j) {
          const int32_t gx = Rnd16(int64_t{j} * f->zoom), x = gl + j;
          // Rounding can land one past the last column, so the index is tested before Gr is read.
          if (gx < 0 || gx >= gw) continue;
          if (at(gx, gy)) {
            if (start < 0) start = x;
          } else if (start >= 0) {
            _FillOneRow(im, y, start, x);
            start = -1;
          }
        }
        if (start >= 0) _FillOneRow(im, y, start, gr - 1);
      }
      // The column pass comes second because _FillOneCol blends with what the row pass wrote; in
      // the other order the rows would overwrite the column result.
      for (int32_t x = gl; x < gr && gt < gb; ++x) {
        const int32_t gx = Rnd16(int64_t{x - gl} * f->zoom);
        if (gx < 0 || gx >= gw) continue;
        int32_t start = -1;
        for (int32_t j = 0; j <= gb - 1 - gt; ++j) {
          const int32_t gy = Rnd16(int64_t{j} * f->zoom), y = gt + j;
          if (gy < 0 || gy >= gh) continue;
          if (at(gx, gy)) {
            if (start < 0) start = y;
          } else if (start >= 0) {
            _FillOneCol(im, x, start, y);
            start = -1;
          }
        }
        if (start >= 0) _FillOneCol(im, x, start, gb - 1);
      }
    }
    // Outside the success branch, so it also runs when the growing or turning failed; Gr starts
    // zeroed for that case.
    qbvAreaMaskRelease(pool, &Gr);
  }
  MMemFree(pool, G);
  return rc;
}

// Turns the shape by a 16.16 sine and cosine into a new mask just large enough for the turned
// rectangle, with bilinear sampling. S must have a stride of exactly W.
int32_t qbvTurnShape(MMemMgrHandle pool, const uint8_t *S, int32_t W, int32_t H, int32_t sin, int32_t cos,
                     QBVMask *out) {
  auto s_at = [&](int32_t x, int32_t y) { return int32_t{S[static_cast<ptrdiff_t>(y) * W + x]}; };
  const int64_t sn = sin, cs = cos;
  // The size is the larger extent of the two turned diagonals, and x0, y0 is the lowest turned
  // corner. A quarter turn (sin 65536, cos 0) of a 40 by 20 shape gives Wr = 20, Hr = 40, x0 = -20
  // and y0 = 0.
  const int32_t Hr = std::max(std::abs(Rnd16(W * sn + H * cs)), std::abs(Rnd16(W * sn) - Rnd16(H * cs)));
  const int32_t Wr = std::max(std::abs(Rnd16(W * cs - H * sn)), std::abs(Rnd16(W * cs) - Rnd16(-H * sn)));
  const int32_t x0 = std::min({0, Rnd16(W * cs), Rnd16(-H * sn), Rnd16(W * cs - H * sn)});
  const int32_t y0 = std::min({0, Rnd16(W * sn), Rnd16(H * cs), Rnd16(W * sn + H * cs)});
  if (Wr < 1 || Hr < 1) return QBV_ERR_SHAPE_SIZE;
  const int32_t rc = qbvMaskCreate(pool, out, Wr, Hr);
  if (rc != QBV_OK) return rc;
  qbvMaskSet(out, 0);
  for (int32_t r = 0; r < Hr; ++r)
    for (int32_t c = 0; c < Wr; ++c) {
      const int64_t X = c + x0, Y = r + y0;
      // The inverse rotation, from output pixel to shape position in 16.16.
      const int64_t sx = cs * X + sn * Y, sy = cs * Y - sn * X;
      const int64_t ix = sx >> 16, iy = sy >> 16;
      // Keeps the right and lower neighbours inside the shape. A shape less than 3 samples wide or
      // high never passes, so its turned mask stays all 0 and CatchLight refuses it.
      if (ix < 0 || ix >= W - 2 || iy < 0 || iy >= H - 2) continue;
      // The fraction in 1/256 steps: 163840 (2.5) gives ix = 2 and fx = 640 - 512 = 128. The four
      // weights add up to 65536, so the shift by 16 brings the sum back to 0..255.
      const int32_t fx = static_cast<int32_t>((sx >> 8) - 256 * ix), fy = static_cast<int32_t>((sy >> 8) - 256 * iy);
      const int32_t X0 = static_cast<int32_t>(ix), Y0 = static_cast<int32_t>(iy);
      out->data[static_cast<ptrdiff_t>(r) * out->pitch + c] =
          static_cast<uint8_t>(((s_at(X0 + 1, Y0 + 1) * fx + s_at(X0, Y0 + 1) * (256 - fx)) * fy +
                                (256 - fy) * (s_at(X0 + 1, Y0) * fx + s_at(X0, Y0) * (256 - fx))) >>
                               16);
    }
  return QBV_OK;
}

// k and f describe both eyes, so k must point to two masks and P to room for two points. The
// points are in mask coordinates, not image pixels.
int32_t CatchLightPos(MMemMgrHandle pool, const QBVImage *image, const QBVIrisMask *k, const QBVIrisFrame *f,
                      QBVPoint *P) {
  (void)pool;
  if (!k) return QBV_ERR_PARAM;
  P[0] = _GetFlashPos(image, &k[0], f);
  P[1] = _GetFlashPos(image, &k[1], f);
  _UpdataFlashPos(k, P);
  return QBV_OK;
}

// Sizes the turned shape, chooses a centre for each eye, slides the centres to the best cover of
// the iris hull, then clears old reflections and paints. Points in given are mask coordinates and
// replace only the search; they are still moved by the fit.
int32_t CatchLight(MMemMgrHandle pool, QBVImage *image, const QBVIrisMask *k, const QBVIrisFrame *f,
                   const QBVPoint *given, const QBVModel *S, int32_t v) {
  if (v == 0) return QBV_OK;
  if (!k) return QBV_ERR_PARAM;
  // Measured before the image is changed, so both eyes are painted with the same strength.
  const int32_t Lw = ComputeLumWhiteBoth(image, k, f);
  if (!S || S->image.format == 0 || !S->image.plane[0]) return QBV_ERR_NO_MODEL;
  if (S->image.format != QBV_IMG_GRAY) return QBV_ERR_MODEL_NOT_GRAY;
  const int32_t W = S->image.width, H = S->image.height;
  if (W < 1 || H < 1) return QBV_ERR_SHAPE_SIZE;
  Owned o{pool};
  // The shape's rows at a stride of exactly its width, whatever its pitch.
  o.shape = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(W) * H));
  if (!o.shape) return QBV_ERR_NO_MEMORY;
  // A stored pitch smaller than the width is replaced by the width.
  qbvJImgMemCpy(o.shape, W, S->image.plane[0], std::max(S->image.pitch[0], W), W, H);

  // The shape turned by the eye roll.
  int32_t rc = qbvTurnShape(pool, o.shape, W, H, f->sinRoll, f->cosRoll, &o.rolled);
  if (rc != QBV_OK) return rc;
  // The mean of the measured value and v, rescaled from 100 to 256: Lw = 60 and v = 100 give 80 *
  // 256 / 100 = 204.
  const int32_t I = ((Lw + v) / 2) * 256 / 100;
  // Cuts off the blank margin left by the turn, so the size rule below works on the visible part
  // of the shape.
  const QBVRect valid = qbvMaskValid(&o.rolled, 0);
  const int32_t vw = valid.right - valid.left, vh = valid.bottom - valid.top;
  // A shape whose turned samples are all 0 has no size.
  if (vw < 1 || vh < 1) return QBV_ERR_SHAPE_SIZE;
  const int32_t wI = std::max(Rnd16(int64_t{qbvIrisMaskWidth(&k[0])} * f->invZoom),
                              Rnd16(int64_t{qbvIrisMaskWidth(&k[1])} * f->invZoom));
  // Caps the size at 7/32 of the wider iris and never enlarges the shape. For wI = 100 the cap is
  // 21: a shape 64 wide shrinks to 21, one 15 wide stays at 15.
  const int32_t s = 32 * vw > 7 * wI ? (7 * wI) / 32 : vw;
  if (s < 1) return QBV_OK;  // irises too small for a highlight
  // The fit runs on the masks, so the size is needed in mask pixels too. Ar is the count for a
  // window that is fully covered.
  const int32_t sM = Rnd16(int64_t{s} * f->zoom);
  const int64_t Ar = int64_t{sM} * sM;

  QBVPoint P[2];
  if (given) {
    P[0] = given[0], P[1] = given[1];
  } else {
    CatchLightPos(pool, image, k, f, P);
  }

  // Hull masks and the horizontal fit of each eye.
  QBVMask E[2] = {};
  QBVPoint F[2], C[2];
  int64_t best[2] = {0, 0};
  for (int i = 0; i < 2 && rc == QBV_OK; ++i) {
    const QBVRect &kr = k[i].rect;
    const int32_t Wi = kr.right - kr.left, Hi = kr.bottom - kr.top;
    if ((rc = qbvMaskCreate(pool, &E[i], Wi, Hi)) != QBV_OK) break;
    // A copy is used because the hull and the filling below change the samples, while k is still
    // needed unchanged by _RemoveOldHighlight.
    qbvJImgMemCpy(E[i].data, E[i].pitch, k[i].data, qbvIrisMaskPitch(&k[i]), Wi, Hi);
    qbvMaskConvex(&E[i], qbvfunIsMore, 80, nullptr, 255);
    for (int32_t y = 0; y < Hi; ++y) {
      uint8_t *row = E[i].data + static_cast<ptrdiff_t>(y) * E[i].pitch;
      // Each row is made solid between its first and last strong sample, so that a gap cannot
      // lower the counts of the fit.
      int32_t first = -1, last = -1;
      for (int32_t x = 0; x < Wi; ++x)
        if (row[x] > 80) last = x, first = first < 0 ? x : first;
      for (int32_t x = first; first >= 0 && x <= last; ++x) row[x] = 255;
    }
    F[i] = P[i];
    // Slides right, then left from the start point until the window is full or has left the hull.
    // Only a higher count replaces the best, so a tie stays with the place found first.
    for (int dir = 1; dir >= -1; dir -= 2)
      for (int32_t x = P[i].x; dir > 0 ? x - kr.left < Wi : x >= kr.left; x += dir) {
        const int32_t n = _GetSizeInMask(E[i].data, &kr, QBVPoint{x, P[i].y}, sM, sM);
        if (n == 0) break;
        if (n > best[i]) best[i] = n, F[i] = QBVPoint{x, P[i].y};
        if (n >= Ar) break;
      }
  }
  if (rc == QBV_OK) {
    // Joint vertical fit.
    int64_t total = best[0] + best[1];
    C[0] = F[0], C[1] = F[1];
    bool full = false;
    // Both eyes move by the same number of rows, down first and then up, so the fit keeps their
    // height difference. A direction ends as soon as either window loses all cover.
    for (int dir = 1; dir >= -1 && !full; dir -= 2)
      for (int32_t kk = 0;; ++kk) {
        const QBVPoint Q[2] = {{F[0].x, F[0].y + dir * kk}, {F[1].x, F[1].y + dir * kk}};
        if (dir > 0 &&
            (Q[0].y - k[0].rect.top >= qbvIrisMaskHeight(&k[0]) || Q[1].y - k[1].rect.top >= qbvIrisMaskHeight(&k[1])))
          break;
        if (dir < 0 && (Q[0].y < k[0].rect.top || Q[1].y < k[1].rect.top)) break;
        const int32_t c0 = _GetSizeInMask(E[0].data, &k[0].rect, Q[0], sM, sM);
        if (c0 == 0) break;
        const int32_t c1 = _GetSizeInMask(E[1].data, &k[1].rect, Q[1], sM, sM);
        if (c1 == 0) break;
        if (c0 + c1 > total) total = c0 + c1, C[0] = Q[0], C[1] = Q[1];
        // Going down, the walk ends early only when both windows are full. Going up, it goes on
        // only while the joint count is below Ar, half of full cover: for sM = 10 the limits are
        // 200 and 100.
        if (c0 + c1 >= (dir > 0 ? 2 * Ar : Ar)) {
          full = true;
          break;
        }
      }
    // If either eye has no cover at its chosen centre, both are moved to the middle of their hull,
    // so that the pair stays consistent.
    if (!full && (_GetSizeInMask(E[0].data, &k[0].rect, C[0], sM, sM) == 0 ||
                  _GetSizeInMask(E[1].data, &k[1].rect, C[1], sM, sM) == 0))
      for (int i = 0; i < 2; ++i) {
        qbvMaskFill(&E[i], nullptr, qbvfunIsLess, 80, nullptr, 0);
        const QBVRect vr = qbvMaskValid(&E[i], 0);
        C[i] = QBVPoint{(vr.left + vr.right) / 2 + k[i].rect.left, (vr.top + vr.bottom) / 2 + k[i].rect.top};
      }
  }
  // These masks are not held by Owned, which is why the loops above leave with break instead of
  // returning on an error.
  qbvMaskRelease(pool, &E[0]);
  qbvMaskRelease(pool, &E[1]);
  if (rc != QBV_OK) return rc;

  // The highlight square, cleared: the max-and-centre resize writes nothing when it would grow.
  if ((rc = qbvMaskCreate(pool, &o.square, s, s)) != QBV_OK) return rc;
  qbvMaskSet(&o.square, 0);
  qbvGrayResize(o.rolled.data + static_cast<ptrdiff_t>(valid.top) * o.rolled.pitch + valid.left, o.rolled.pitch, vw, vh,
                o.square.data, o.square.pitch, s, s, 1);
  for (int i = 0; i < 2; ++i) {
    // The centre is scaled to image size but not yet turned; _CreateRolledMask applies the roll to
    // the box. With C.x = 80, invZoom 0.5 and s = 21 the square runs from 30 to 51.
    const int32_t x1 = Rnd16(int64_t{C[i].x} * f->invZoom) - s / 2, y1 = Rnd16(int64_t{C[i].y} * f->invZoom) - s / 2;
    const QBVAreaMask placed{o.square.data, o.square.pitch, QBVRect{x1, y1, x1 + s, y1 + s}};
    QBVAreaMask A{};
    // Mode 1, because the shape in the square was already turned by qbvTurnShape; mode 0 would
    // turn it twice.
    if ((rc = _CreateRolledMask(pool, &A, &placed, f->sinRoll, f->cosRoll, 1)) != QBV_OK) return rc;
    // Must come before the painting, or the new highlight would itself be found as a bright area
    // and smoothed. An error on the second eye leaves the first one already painted.
    rc = _RemoveOldHighlight(pool, image, &k[i], &A, f);
    if (rc == QBV_OK) qbvImgColorByMask(image, &A, 0xFFFFFF, I, 0);
    qbvAreaMaskRelease(pool, &A);
    if (rc != QBV_OK) return rc;
  }
  return QBV_OK;
}

extern "C" {

// Stores the level as given; QBV_CatchLight treats 0 and below as off and caps it at 100.
QBV_Result QBV_SetLightIntensity(QBVHandle *h, int32_t level) {
  if (!h) return QBV_ERR_PARAM;
  h->lightIntensity = level;
  return QBV_OK;
}

// The format is not tested here, so a model that is not grey is accepted now and refused later by
// CatchLight.
QBV_Result QBV_SetLightShape(QBVHandle *h, const QBVModel *model) {
  if (!h || !model) return QBV_ERR_PARAM;
  h->lightShapeModel = *model;
  h->lightShapeModel.image = QBV_TransToInteriorImgFmt(&model->image);
  return QBV_OK;
}

QBV_Result QBV_CatchLight(QBVHandle *h, const QBVImage *image, int32_t reserved1, int32_t reserved2) {
  (void)reserved1, (void)reserved2;
  if (!h || !image) return QBV_ERR_PARAM;
  if (h->lightIntensity <= 0) return QBV_OK;
  // Has to come first, as the masks and the frame passed to CatchLight are read from the handle.
  int32_t rc = QBV_IrisMaskDetect(h, nullptr, nullptr);
  if (rc != QBV_OK) return rc;
  QBVImage dst = QBV_TransToInteriorImgFmt(image);
  QBVModel shape{};
  // Without a stored model the shape stays zeroed, and its format of 0 makes CatchLight return
  // QBV_ERR_NO_MODEL.
  if (h->lightShapeModel.image.format != 0) shape = h->lightShapeModel;
  // With catchLightPos null, CatchLight searches for the positions itself; once either position
  // call has allocated it, the stored points are used instead. The level 1..100 is passed as
  // 2..200.
  return CatchLight(h->pool, &dst, h->irisMasks, &h->irisFrame, h->catchLightPos, &shape,
                    2 * std::min(h->lightIntensity, 100));
}

namespace {

// Allocates the two points on first use and keeps existing ones. The pointer being set is what
// switches QBV_CatchLight to stored positions.
int32_t EnsurePositions(QBVHandle *h) {
  if (h->catchLightPos) return QBV_OK;
  h->catchLightPos = static_cast<QBVPoint *>(MMemAlloc(h->pool, 2 * sizeof(QBVPoint)));
  if (!h->catchLightPos) return QBV_ERR_NO_MEMORY;
  MMemSet(h->catchLightPos, 0, 2 * sizeof(QBVPoint));
  return QBV_OK;
}

}  // namespace

// Searches again on each call and stores the result, so it replaces points set through
// QBV_SetCatchLightPos and also decides where the next QBV_CatchLight starts its fit. Either
// output may be null.
QBV_Result QBV_GetCatchLightPos(QBVHandle *h, QBVPoint *first, QBVPoint *second) {
  if (!h) return QBV_ERR_PARAM;
  int32_t rc = QBV_IrisMaskDetect(h, nullptr, nullptr);
  if (rc != QBV_OK) return rc;
  if ((rc = EnsurePositions(h)) != QBV_OK) return rc;
  if ((rc = CatchLightPos(h->pool, h->image, h->irisMasks, &h->irisFrame, h->catchLightPos)) != QBV_OK) return rc;
  if (first) *first = h->catchLightPos[0];
  if (second) *second = h->catchLightPos[1];
  return QBV_OK;
}

// The points use the same mask coordinates that QBV_GetCatchLightPos returns. They are stored
// without a range check, and no iris detection is needed first.
QBV_Result QBV_SetCatchLightPos(QBVHandle *h, QBVPoint first, QBVPoint second) {
  if (!h) return QBV_ERR_PARAM;
  const int32_t rc = EnsurePositions(h);
  if (rc != QBV_OK) return rc;
  h->catchLightPos[0] = first;
  h->catchLightPos[1] = second;
  return QBV_OK;
}

}  // extern "C"

#endif  // QBV_HAS_CATCH_LIGHT
