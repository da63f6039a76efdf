// Skin-mask detection against a slow, plain reference written here from the detection's rules:
// seed sampling, mean, seed order and selection, growth, feature exclusion, chin fade, caps,
// the all-faces histogram stage and small-island removal, on real portraits (95 and 16 points,
// turned faces) and on random skin-coloured images.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "facedata.h"
#include "kit/vs31_colour.h"
#include "qvs_internal.h"
#include "qvs_test_pool.h"

namespace {

namespace fd = lumetta::facedata;
using qvs_test::Pool;

// Pixels are stored B, G, R with rows padded to pitch. A width of 0 stands for a photo that could
// not be read, so a test can check it before using the pixels.
struct SkinmaskReferencePhoto {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> bgr;
};

// Picks the decoder by the file suffix: ".png" goes to libpng's simplified reader, any other name
// to libjpeg. Both ways end in the same B, G, R layout. A file that cannot be opened comes back
// with width 0.
SkinmaskReferencePhoto ReadPhoto(const std::string &path) {
  SkinmaskReferencePhoto out;
  if (path.size() > 4 && path.substr(path.size() - 4) == ".png") {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
    png.format = PNG_FORMAT_BGR;
    out.width = static_cast<int32_t>(png.width), out.height = static_cast<int32_t>(png.height);
    // Rounds the row size up to a multiple of 4: a width of 161 needs 483 bytes and gets a pitch
    // of 484.
    out.pitch = (out.width * 3 + 3) & ~3;
    out.bgr.assign(static_cast<size_t>(out.pitch) * out.height, 0);
    // A PNG that fails while decoding already has its size set, so a fresh empty photo is
    // returned; handing back `out` would look like a valid image.
    if (!png_image_finish_read(&png, nullptr, out.bgr.data(), out.pitch, nullptr)) return SkinmaskReferencePhoto{};
    return out;
  }
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Asking for RGB fixes three bytes per pixel, which the pitch and the swap of the first and
  // third byte below count on.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int32_t>(cinfo.output_width), out.height = static_cast<int32_t>(cinfo.output_height);
  out.pitch = (out.width * 3 + 3) & ~3;
  out.bgr.assign(static_cast<size_t>(out.pitch) * out.height, 0);
  // jpeg_read_scanlines advances output_scanline, so the row pointer has to be worked out before
  // each call and the loop needs no counter of its own.
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t *row = out.bgr.data() + static_cast<size_t>(cinfo.output_scanline) * out.pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
    // libjpeg delivers red first; swapping the outer bytes of each pixel gives the B, G, R order
    // that YuvOf and QVS_FMT_BGR expect.
    for (int32_t x = 0; x < out.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return out;
}

struct Yuv {
  int32_t y, u, v;
};

// Packs the pixel as red in bits 16-23, green in 8-15 and blue in 0-7, and unpacks y, u and v from
// the same positions. The conversion is the kit's own, so a mismatch in these tests points to a
// detection stage and not to a different colour formula. The caller keeps x and y inside the
// image.
Yuv YuvOf(const SkinmaskReferencePhoto &p, int32_t x, int32_t y) {
  const uint8_t *px = p.bgr.data() + static_cast<size_t>(y) * p.pitch + 3 * x;
  uint32_t yuv = 0;
  VS31RGB2YUV(static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0], &yuv);
  return {static_cast<int32_t>(yuv >> 16 & 255), static_cast<int32_t>(yuv >> 8 & 255), static_cast<int32_t>(yuv & 255)};
}

// All bounds are inclusive. The channels come in as plain integers because RefExtend tests shifted
// u and v, which may leave 0-255. For example (96, 104, 152) is skin, while (20, 108, 159) fails
// on luma alone.
bool Skin(int32_t y, int32_t u, int32_t v) { return u >= 75 && u <= 140 && v >= 128 && v <= 189 && y >= 32 && u <= v; }

// A face in image pixels: the rectangle's right and bottom are exclusive, the angle is in degrees,
// and xy holds count pairs of x and y one after the other (empty when count is 0).
struct Face {
  int32_t l, t, r, b, angle;
  int32_t count;  // 0, 16 or 95
  std::vector<int32_t> xy;
};

// A plain mask: width x height values, no padding.
struct RefMask {
  int32_t w = 0, h = 0;
  std::vector<int32_t> v;
  // Row-major access without a bounds check; callers test the coordinates first. Values are 0 to
  // 255 but held as int32_t, so that caps and differences can be computed without wrapping.
  int32_t &at(int32_t x, int32_t y) { return v[static_cast<size_t>(y) * w + x]; }
};

// 64-bit coordinates, because the exclusion below multiplies squared distances by weights of 256
// and more.
struct P {
  int64_t x, y;
};

// Marks the box from the minimum to one less than the maximum coordinate.
void MarkBox(std::vector<uint8_t> &t, int64_t tw, int64_t th, const P *p) {
  // Takes the bounding box of four points. The last row and column are left out, so four points on
  // one horizontal or vertical line mark nothing.
  int64_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (int i = 1; i < 4; ++i) x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x), y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
  // The box is clipped to the table cell by cell, since the eye points built for 16-point faces
  // can lie outside the bounding box of the given points.
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x)
      if (x >= 0 && y >= 0 && x < tw && y < th) t[y * tw + x] = 1;
}

// The face mask of one face grown into `mask` (reference of the seed path). Returns false when
// the face holds no skin-coloured sample.
bool RefGrowFace(const SkinmaskReferencePhoto &img, const Face &f, int32_t s, RefMask &mask) {
  const int32_t w = f.r - f.l, h = f.b - f.t;
  // The margins react to exactly 90 and 270 degrees, while the growth ellipse further down uses
  // the ranges 46-135 and 226-315. A face at 100 degrees therefore has upright margins and a
  // turned ellipse.
  const bool side = f.angle == 90 || f.angle == 270;
  // The long margin, 10/32 of the side, lies along the face's height: above and below an upright
  // face, left and right of one lying on its side. An upright 320 x 320 rectangle is widened by 40
  // on each side and by 100 above and below.
  const int32_t mx = side ? 10 * w / 32 : 4 * w / 32, my = side ? 4 * h / 32 : 10 * h / 32;
  auto up = [&](int32_t v) { return (v + s - 1) / s * s; };
  // The near edges round up and the far edges round down to multiples of s. With s = 4 a left edge
  // of 10 becomes 12 and a right edge of 101 becomes 100, giving 22 columns. So each sample lies
  // inside the image, and X0 / s and Y0 / s are exact mask coordinates.
  const int32_t X0 = up(std::max(f.l - mx, 0)), X1 = std::min(f.r + mx, img.width) / s * s;
  const int32_t Y0 = up(std::max(f.t - my, 0)), Y1 = std::min(f.b + my, img.height) / s * s;
  const int32_t cw = (X1 - X0) / s, ch = (Y1 - Y0) / s;
  if (cw < 1 || ch < 1) return false;
  // The reduced image takes the top left pixel of each s x s square, without averaging. From here
  // on coordinates count cells of this crop.
  std::vector<Yuv> red(static_cast<size_t>(cw) * ch);
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = 0; x < cw; ++x) red[y * cw + x] = YuvOf(img, X0 + x * s, Y0 + y * s);
  const int32_t l = (f.l - X0) / s, t = (f.t - Y0) / s, r = (f.r - X0) / s, b = (f.b - Y0) / s;
  // Seeds are sampled on a grid of about 16 steps per side, rounded up, with two steps left out at
  // the left and right. For r - l = 40 the step is 55 / 16 = 3 and x runs from l + 6 to l + 33,
  // ten columns.
  const int32_t step = (r - l + 15) / 16, cx = (l + r) / 2, cy = (t + b) / 2, xend = r - 2 * step;
  const int32_t rx = xend - cx, ry = b - cy, rstep = (b - t + 15) / 16;
  // A rectangle too small for a sampling ellipse adds nothing to the mask but does not fail the
  // detection, unlike a face without skin samples. The test also keeps rx and ry from being zero
  // in the divisions below.
  if (rx <= 0 || ry <= 0 || r - l <= 0 || b - t <= 0) return true;
  struct Seed {
    int32_t x, y;
    Yuv c;
    int64_t d;
  };
  std::vector<Seed> seeds;
  // The ellipse test is done in 30-bit fixed point. The quotients round down, so points on the
  // border stay in: for rx = 10 the factor is 10737418, and dx = 10 gives 1073741800, just under
  // 1073741824.
  const int64_t one = int64_t{1} << 30;
  for (int32_t y = t; y < b; y += rstep)
    for (int32_t x = l + 2 * step; x < xend; x += step) {
      // The face rectangle may reach past the image and so past the crop; such grid points are
      // skipped.
      if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
      const int64_t dx = x - cx, dy = y - cy;
      if (dx * dx * (one / (int64_t{rx} * rx)) + dy * dy * (one / (int64_t{ry} * ry)) > one) continue;
      const Yuv c = red[y * cw + x];
      if (Skin(c.y, c.u, c.v)) seeds.push_back({x, y, c, 0});
    }
  // No skin-coloured sample at all: RefDetect turns this into the code -1001 for the whole
  // detection.
  if (seeds.empty()) return false;
  int64_t sy = 0, su = 0, sv = 0, n = 0;
  // Samples brighter than luma 219 are left out of the mean so that highlights do not pull it. If
  // all samples are that bright, the second loop uses them all, which also keeps n from being 0 in
  // the division.
  for (const Seed &e : seeds)
    if (e.c.y <= 219) sy += e.c.y, su += e.c.u, sv += e.c.v, ++n;
  if (n == 0)
    for (const Seed &e : seeds) sy += e.c.y, su += e.c.u, sv += e.c.v, ++n;
  // The mean is fixed here, before the feature exclusion, so seeds on eyes or mouth that are
  // dropped below still count in it.
  const Yuv mean{static_cast<int32_t>(sy / n), static_cast<int32_t>(su / n), static_cast<int32_t>(sv / n)};

  if (f.count == 16 || f.count == 95) {
    std::vector<P> p(static_cast<size_t>(f.count));
    // Each point is divided by s before the crop origin is taken off. Integer division truncates
    // towards zero, so the order matters for points left of the crop: with s = 4, X0 = 12 and x =
    // 10 this gives 2 - 3 = -1, while (10 - 12) / 4 would give 0.
    for (int32_t i = 0; i < f.count; ++i) p[i] = {f.xy[2 * i] / s - X0 / s, f.xy[2 * i + 1] / s - Y0 / s};
    P e1[4], e2[4], mo[4], A, B, C;
    if (f.count == 95) {
      // Every third point of each 12-point outline gives the four points whose box is marked. C,
      // between slots 67 and 70, becomes the centre of the ellipse below.
      for (int i = 0; i < 4; ++i) e1[i] = p[39 + 3 * i], e2[i] = p[51 + 3 * i], mo[i] = p[75 + 3 * i];
      A = p[3], B = p[15], C = {(p[67].x + p[70].x) / 2, (p[67].y + p[70].y) / 2};
    } else {
      // With 16 points an eye has just two corners. The other two points are set a quarter of the
      // corner distance to either side of the midpoint, at right angles: corners (0, 10) and (20,
      // 10) add (10, 5) and (10, 15).
      auto eye = [](P a, P q, P *o) {
        const P c{(a.x + q.x) / 2, (a.y + q.y) / 2};
        const int64_t ox = (q.y - a.y) / 4, oy = (a.x - q.x) / 4;
        o[0] = a, o[1] = q, o[2] = {c.x + ox, c.y + oy}, o[3] = {c.x - ox, c.y - oy};
      };
      eye(p[0], p[3], e1), eye(p[4], p[7], e2);
      for (int i = 0; i < 4; ++i) mo[i] = p[8 + i];
      A = p[12], B = p[13], C = p[15];
    }
    // The table covers the bounding box of all the face's points, with the maximum included, hence
    // the + 1. Seeds outside this box are not tested at all and stay.
    int64_t bx0 = p[0].x, bx1 = p[0].x, by0 = p[0].y, by1 = p[0].y;
    for (const P &q : p) bx0 = std::min(bx0, q.x), bx1 = std::max(bx1, q.x), by0 = std::min(by0, q.y), by1 = std::max(by1, q.y);
    const int64_t tw = bx1 - bx0 + 1, th = by1 - by0 + 1;
    std::vector<uint8_t> marked(static_cast<size_t>(tw * th), 0);
    for (P *set : {e1, e2, mo}) {
      P q[4];
      for (int i = 0; i < 4; ++i) q[i] = {set[i].x - bx0, set[i].y - by0};
      MarkBox(marked, tw, th, q);
    }
    // The squared distance from C to the nearer of A and B sets the size of the ellipse.
    const int64_t m = std::min((A.x - C.x) * (A.x - C.x) + (A.y - C.y) * (A.y - C.y),
                               (B.x - C.x) * (B.x - C.x) + (B.y - C.y) * (B.y - C.y));
    // With C on top of A or B there is no ellipse, and m = 0 would divide by zero below.
    if (m >= 1) {
      // Marks everything outside an ellipse with half axes sqrt(m) across and sqrt(1.5 m) down, in
      // 8-bit fixed point. For m = 100: big = 150, wx = 384 and the limit is 38400, so ex = 10
      // (38400) stays and ex = 11 (46464) is marked; downwards 12 stays and 13 is marked.
      const int64_t big = (3 * m) >> 1;
      const int64_t wx = m < big ? 256 * big / m : 256, wy = m < big ? 256 : 256 * m / big, T = m < big ? big : m;
      for (int64_t y = 0; y < th; ++y)
        for (int64_t x = 0; x < tw; ++x) {
          const int64_t ex = x + bx0 - C.x, ey = y + by0 - C.y;
          if (ey * ey * wy + ex * ex * wx > 256 * T) marked[y * tw + x] = 1;
        }
    }
    // Filtering keeps the order of the seeds, which still matters for ties in the sort below.
    std::vector<Seed> kept;
    for (const Seed &e : seeds) {
      const int64_t x = e.x - bx0, y = e.y - by0;
      if (!(x >= 0 && y >= 0 && x < tw && y < th && marked[y * tw + x])) kept.push_back(e);
    }
    seeds = kept;
    // Skin was found but all of it lay on excluded places: the face leaves the mask as it is and
    // the detection goes on.
    if (seeds.empty()) return true;
  }
  // Distance to the mean colour: luma counts 1/32, u twice and v four times its square.
  // Differences of 16, 2 and 3 in y, u and v give 8 + 8 + 36 = 52. The growth below uses the same
  // weights against the seed's own colour.
  for (Seed &e : seeds) {
    const int64_t dy = e.c.y - mean.y, du = e.c.u - mean.u, dv = e.c.v - mean.v;
    e.d = ((dy * dy) >> 5) + 4 * dv * dv + 2 * du * du;
  }
  // A plain selection sort on purpose of the rule: on equal distances the first one found wins,
  // and the swaps move other seeds about. std::sort or std::stable_sort could order ties
  // differently and so select other seeds.
  for (size_t i = 0; i < seeds.size(); ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < seeds.size(); ++j)
      if (seeds[j].d < seeds[best].d) best = j;
    std::swap(seeds[i], seeds[best]);
  }
  // The farthest tenth of the seeds is not looked at. Ten seeds give k = 9; a single seed gives k
  // = 0, and then both loops are skipped and that one seed is used.
  const int32_t k = static_cast<int32_t>(9 * seeds.size() / 10);
  int32_t j = -1;
  for (int32_t i = 0; i < k; ++i)
    if (seeds[i].d <= 512) j = i;
  // Starts at the last seed within a distance of 512, or at 0 if there is none, and moves very
  // bright seeds in from there. With k = 9 and j = 4, five seeds are used; a seed of luma 241 or
  // more at index 7 is swapped into place 4 and six are used.
  int32_t wpos = std::max(j, 0);
  for (int32_t i = wpos; i < k; ++i)
    if (seeds[i].c.y >= 241) std::swap(seeds[wpos++], seeds[i]);
  // wpos is at most k, and k is less than the number of seeds, so `used` stays within the vector.
  const int32_t used = wpos + 1;

  const bool turned = (f.angle >= 46 && f.angle <= 135) || (f.angle >= 226 && f.angle <= 315);
  const int64_t hx = r - cx, hy = b - cy;
  // The growth ellipse has the face's half side on one axis and sqrt(2) times the half side on the
  // other: vertically for upright faces, horizontally for turned ones.
  const int64_t rx2 = turned ? 2 * hx * hx : hx * hx, ry2 = turned ? hy * hy : 2 * hy * hy;
  if (rx2 < 1 || ry2 < 1) return true;
  const int64_t big = std::max(rx2, ry2);
  // Weights in 6-bit fixed point. Half sides of 10 on an upright face give rx2 = 100, ry2 = 200,
  // gwx = 128, gwy = 64 and a limit of 12800, so ex = 10 is already outside while ey = 14 (12544)
  // is inside.
  const int64_t gwx = rx2 == big ? 64 : 64 * big / rx2, gwy = ry2 == big ? 64 : 64 * big / ry2;
  const int32_t area = cw * ch;
  std::vector<uint8_t> visited(area, 0);
  // Counts the cells the previous seed visited. A seed refused on its own cell leaves `last` at 1,
  // and the next seed then starts without clearing the marks.
  int32_t last = 2;
  for (int32_t si = 0; si < used; ++si) {
    if (last > 1) std::fill(visited.begin(), visited.end(), 0);
    last = 0;
    const Yuv sc = seeds[si].c;
    // Grows by an explicit stack. A cell can be pushed by several neighbours before it is popped,
    // so `visited` is tested on popping as well as on pushing.
    std::vector<std::pair<int32_t, int32_t>> stack{{seeds[si].x, seeds[si].y}};
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      if (visited[y * cw + x]) continue;
      visited[y * cw + x] = 1;
      ++last;
      const int32_t mxp = x + X0 / s, myp = y + Y0 / s;
      if (mxp >= mask.w || myp >= mask.h) continue;
      // The mask is shared by all seeds and all faces, so `old` can come from an earlier one.
      const int32_t old = mask.at(mxp, myp);
      const int64_t ex = x - cx, ey = y - cy;
      // Growth halts at cells that are already strong skin (over 219) and at the ellipse's border.
      // Such a cell passes nothing on, so a seed standing on one grows nothing.
      if (old > 219 || ex * ex * gwx + ey * ey * gwy >= 64 * big) continue;
      const Yuv c = red[y * cw + x];
      // The mask value falls from 255 with the colour distance to this seed. A luma difference of
      // 32 costs 32 and a v difference of 5 costs 100, leaving 123; a v difference of 7 costs 196
      // and leaves 59, below the minimum of 64.
      const int32_t d = 255 - (((c.y - sc.y) * (c.y - sc.y)) >> 5) - 2 * (c.u - sc.u) * (c.u - sc.u) -
                        4 * (c.v - sc.v) * (c.v - sc.v);
      // A weaker match than the stored one ends the path here, so values only rise during growth;
      // an equal one is written again and passed through.
      if (d < 64 || d < old) continue;
      mask.at(mxp, myp) = d;
      // Bounds the stack: once it holds nearly as many entries as the crop has cells, the cell
      // keeps its value but its neighbours are not pushed. In a crop of four cells or fewer a seed
      // therefore fills just its own cell.
      if (area - static_cast<int32_t>(stack.size()) <= 4) continue;
      // The visiting order affects the result through the stack limit above, so the order of the
      // neighbours is part of the rule.
      const int32_t nb[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
      for (const auto &q : nb)
        if (q[0] >= 0 && q[1] >= 0 && q[0] < cw && q[1] < ch && !visited[q[1] * cw + q[0]]) stack.push_back({q[0], q[1]});
    }
  }
  return true;
}

// The 95-slot block of a face: 95 points stay, 16 are laid out, others are cleared.
std::vector<int32_t> RefSlots(const Face &f) {
  std::vector<int32_t> xy(190, 0);
  if (f.count == 95) return f.xy;
  if (f.count != 16) return xy;
  // Slot numbers for the first 15 of the 16 points; together they include both ends of each line
  // RefCaps draws and the two mouth slots the chin fade reads.
  const int slot[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int i = 0; i < 15; ++i) xy[2 * slot[i]] = f.xy[2 * i], xy[2 * slot[i] + 1] = f.xy[2 * i + 1];
  // The last point becomes slots 67 and 70, moved an eighth of the vector from point 0 to point 7
  // to either side.
  const int32_t dx = (f.xy[14] - f.xy[0]) / 8, dy = (f.xy[15] - f.xy[1]) / 8;
  xy[134] = f.xy[30] - dx, xy[135] = f.xy[31] - dy, xy[140] = f.xy[30] + dx, xy[141] = f.xy[31] + dy;
  return xy;
}

// Fades the mask from the mouth to the chin. It finds the mask region nearest the mouth's middle,
// walks from the mouth line to the first empty line, and lowers the region linearly along that
// walk. The mouth's direction tells which way the chin lies.
void RefChinFade(const std::vector<int32_t> &xy, int32_t s, RefMask &m) {
  const int32_t px = xy[150] / s, py = xy[151] / s, qx = xy[162] / s, qy = xy[163] / s;
  const int32_t mx = (px + qx) / 2, my = (py + qy) / 2, dx = qx - px, dy = qy - py;
  int32_t sx = -1, sy = -1;
  // Searches outwards from the mouth's middle. At distance d it looks at the rows d above and d
  // below, over columns mx - d to mx + d, the upper row first at each column, and gives up at half
  // the mask's width. The first hit decides which region is faded.
  for (int32_t d = 0; d < m.w / 2 && sx < 0; ++d)
    for (int32_t x = std::max(mx - d, 0); x <= std::min(mx + d + 1, m.w) - 1 && sx < 0; ++x) {
      if (my - d >= 0 && my - d < m.h && m.at(x, my - d)) sx = x, sy = my - d;
      else if (my + d >= 0 && my + d < m.h && m.at(x, my + d)) sx = x, sy = my + d;
    }
  if (sx < 0) return;
  // Flood fill over the four direct neighbours. x1 and y1 are kept one past the last pixel, and
  // the extent later limits which columns or rows are examined.
  std::vector<uint8_t> region(m.v.size(), 0);
  int32_t x0 = sx, x1 = sx + 1, y0 = sy, y1 = sy + 1;
  std::vector<std::pair<int32_t, int32_t>> st{{sx, sy}};
  region[sy * m.w + sx] = 1;
  while (!st.empty()) {
    const auto [x, y] = st.back();
    st.pop_back();
    x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
    const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto &q : nb)
      if (q[0] >= 0 && q[1] >= 0 && q[0] < m.w && q[1] < m.h && !region[q[1] * m.w + q[0]] && m.at(q[0], q[1]))
        region[q[1] * m.w + q[0]] = 1, st.push_back({q[0], q[1]});
  }
  // A mouth more level than upright fades row by row, otherwise column by column. From slot 75 to
  // 81 pointing right means the chin is below, left means above, down means to the left and up
  // means to the right.
  const bool rows = std::abs(dx) >= std::abs(dy);
  const int32_t start = rows ? py : px, dir = rows ? (dx > 0 ? 1 : -1) : (dy > 0 ? -1 : 1);
  const int32_t lines = rows ? m.h : m.w, a0 = rows ? x0 : y0, a1 = rows ? x1 : y1;
  // Lets the walk and the emptiness test treat rows and columns alike: `line` counts along the
  // fade, i across it.
  auto px_at = [&](int32_t line, int32_t i) -> int32_t & { return rows ? m.at(i, line) : m.at(line, i); };
  // Looks at the whole mask within the region's extent, not just at the region, so another patch
  // in the same columns or rows lengthens the walk. A line outside the mask counts as empty, which
  // ends the walk at the far edge.
  auto any = [&](int32_t line) {
    if (line < 0 || line >= lines) return false;
    for (int32_t i = a0; i < a1; ++i)
      if (px_at(line, i)) return true;
    return false;
  };
  int32_t line = start, stop;
  for (;;) {
    if (!any(line)) {
      stop = line;
      break;
    }
    line += dir;
    if (line == 0) {
      stop = 0;
      break;
    }
  }
  const int32_t n = std::abs(stop - start);
  // An empty mouth line stops the walk at once; n is then 0 and there is nothing to fade.
  if (n <= 0) return;
  line = start;
  for (int32_t k = 0;; ++k) {
    // The ceiling falls from 256, which lowers nothing at the mouth line, to 0 at the stop line.
    // For n = 8 it goes 256, 224, 192 and so on to 0 at k = 8, and k = 9 gives -32 and ends the
    // loop.
    const int32_t ceiling = 256 - k * 256 / n;
    if (ceiling < 0) break;
    if (line >= 0 && line < lines)
      for (int32_t i = a0; i < a1; ++i) {
        const int32_t x = rows ? i : line, y = rows ? line : i;
        // Just the region found above is lowered, even where another patch made the walk longer.
        if (region[y * m.w + x] && m.at(x, y) > ceiling) m.at(x, y) = ceiling;
      }
    line += dir;
    if (line == 0) break;
  }
}

// Lowers a band five pixels wide along a line to at most `cap`. The ends come in image pixels and
// are clamped two cells inside the mask.
void RefCapLine(RefMask &m, int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t s, int32_t cap) {
  int32_t x0 = std::clamp(ax / s, 2, m.w - 3), y0 = std::clamp(ay / s, 2, m.h - 3);
  int32_t x1 = std::clamp(bx / s, 2, m.w - 3), y1 = std::clamp(by / s, 2, m.h - 3);
  // Ends that fall on the same cell draw nothing; this also rules out a zero divisor in the slope.
  if (x0 == x1 && y0 == y1) return;
  // Steps along the longer axis, with the ends swapped so that it rises, and spreads the band
  // along the other axis.
  const bool across = std::abs(x1 - x0) > std::abs(y1 - y0);
  if (across ? x0 > x1 : y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
  const int64_t slope = across ? int64_t{y1 - y0} * 32768 / (x1 - x0) : int64_t{x1 - x0} * 32768 / (y1 - y0);
  const int32_t steps = across ? x1 - x0 : y1 - y0;
  for (int32_t k = 0; k <= steps; ++k) {
    // The centre is taken one slope step ahead, hence k + 1. From (5, 10) to (15, 15) the slope is
    // 16384, half a cell per step, and the centres run 10, 11, 11 and so on to 15.
    const int32_t centre = static_cast<int32_t>(((across ? int64_t{y0} : int64_t{x0}) * 32768 + (k + 1) * slope) >> 15);
    for (int32_t d = centre - 2; d <= centre + 2; ++d) {
      const int32_t x = across ? x0 + k : d, y = across ? d : y0 + k;
      // Still needed after the clamping: in a 32 x 32 mask a diagonal from (2, 2) to (29, 29) ends
      // with its centre at 30, and the band would reach 32.
      if (x >= 0 && y >= 0 && x < m.w && y < m.h) m.at(x, y) = std::min(m.at(x, y), cap);
    }
  }
}

// Caps the brow lines at 128 and the eye and mouth lines at 64. It can only lower values, so
// running it twice is harmless, and RefDetect does so in the all-faces stage.
void RefCaps(const std::vector<std::vector<int32_t>> &slots, int32_t s, RefMask &m) {
  const int lines[5][3] = {{19, 24, 128}, {29, 34, 128}, {39, 45, 64}, {51, 57, 64}, {75, 81, 64}};
  for (const auto &xy : slots)
    for (const auto &l : lines) RefCapLine(m, xy[2 * l[0]], xy[2 * l[0] + 1], xy[2 * l[1]], xy[2 * l[1] + 1], s, l[2]);
}

// 4 luma by 16 u by 16 v classes, 1024 bins in all: (96, 104, 152) falls into 256 + 96 + 9 = 361.
int32_t Bin(const Yuv &c) { return (c.y >> 6) * 256 + (c.u >> 4) * 16 + (c.v >> 4); }

// Spreads one sample over the eight bins whose centres surround its colour, and returns the
// largest of the bins it touched. Centres lie at 32, 96, 160 and 224 in luma and at 8, 24, 40 and
// so on in u and v.
int32_t RefTrilinear(const Yuv &c, std::vector<int64_t> &hist, int32_t weight) {
  const int32_t vlo = ((c.v + 8) & 0x1F0) - 8, ulo = ((c.u + 8) & 0x1F0) - 8, yb = (c.y + 32) & 0x1C0;
  int64_t peak = 0;
  for (int a = 0; a < 2; ++a)
    for (int bb = 0; bb < 2; ++bb)
      for (int cc = 0; cc < 2; ++cc) {
        const int32_t yc = a ? yb + 32 : yb - 32, uc = bb ? ulo + 16 : ulo, vc = cc ? vlo + 16 : vlo;
        // Shares for centres outside 0-255 are dropped, not moved to the edge bin.
        if (yc < 0 || yc > 255 || uc < 0 || uc > 255 || vc < 0 || vc > 255) continue;
        const int64_t wy = a ? c.y - (yb - 32) : yb + 32 - c.y, wu = bb ? c.u - ulo : ulo + 16 - c.u,
                      wv = cc ? c.v - vlo : vlo + 16 - c.v;
        int64_t &bin = hist[(yc >> 6) * 256 + (uc >> 4) * 16 + (vc >> 4)];
        // The three distances multiply to at most 64 * 16 * 16 = 16384, so >> 14 gives a colour on
        // a bin centre its full weight. Each share rounds down: halfway between centres on all
        // axes, weight 4 gives 8192 >> 14 = 0 in each bin and weight 8 gives 1.
        bin += (wy * wu * wv * weight) >> 14;
        peak = std::max(peak, bin);
      }
  return static_cast<int32_t>(peak);
}

// Learns the skin colours of this image from the mask so far and extends the mask to all pixels of
// those colours: weighted mean chroma first, then a weighted histogram, then a lookup for each
// mask pixel.
void RefExtend(const SkinmaskReferencePhoto &img, int32_t s, RefMask &m) {
  int64_t su = 0, sv = 0, wsum = 0;
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x)
      if (m.at(x, y) > 0) {
        const Yuv c = YuvOf(img, x * s, y * s);
        su += m.at(x, y) * c.u, sv += m.at(x, y) * c.v, wsum += m.at(x, y);
      }
  // An empty mask has no mean and leaves nothing to learn from.
  if (wsum < 1) return;
  // Shifts the mean chroma to u 108 and v 159 for the skin test alone; the histogram itself is
  // filled with the unshifted colours. With a mean u of 100, du is 8 and a pixel with u = 70 is
  // tested as 78 and passes the lower bound.
  const int32_t du = 108 - static_cast<int32_t>(su / wsum), dv = 159 - static_cast<int32_t>(sv / wsum);
  std::vector<int64_t> hist(1024, 0);
  int64_t peak = 0;
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x)
      if (m.at(x, y) > 0) {
        const Yuv c = YuvOf(img, x * s, y * s);
        // Bins only grow, so the maximum of the returned values ends as the largest bin of the
        // whole histogram.
        if (Skin(c.y, c.u + du, c.v + dv)) peak = std::max<int64_t>(peak, RefTrilinear(c, hist, m.at(x, y)));
      }
  // Either no pixel passed the skin test or all shares rounded to 0. The mask stays as it was, and
  // the division below is avoided.
  if (peak <= 0) return;
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x) {
      // The fullest bin maps to 255 and the others in proportion, looked up without interpolation.
      // A bin with a quarter of the peak gives 63, which is not above 64 and changes nothing.
      // Values are raised here and not lowered.
      const int64_t v = std::min<int64_t>(hist[Bin(YuvOf(img, x * s, y * s))] * 255 / peak, 255);
      if (v > 64 && v > m.at(x, y)) m.at(x, y) = static_cast<int32_t>(v);
    }
}

// Clears connected islands whose values add up to less than 2040. Eight pixels of 255 make exactly
// 2040 and stay; seven are cleared.
void RefRemoveSmall(RefMask &m) {
  std::vector<uint8_t> examined(m.v.size(), 0), in(m.v.size(), 0);
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x) {
      // Skips pixels inside the bounding box of an island already handled, so the scan order, row
      // by row from the top left, is part of the rule.
      if (!m.at(x, y) || examined[y * m.w + x]) continue;
      std::vector<std::pair<int32_t, int32_t>> st{{x, y}}, comp;
      std::fill(in.begin(), in.end(), 0);
      in[y * m.w + x] = 1;
      int64_t sum = 0;
      int32_t x0 = x, x1 = x, y0 = y, y1 = y;
      while (!st.empty()) {
        const auto [cx, cy] = st.back();
        st.pop_back();
        comp.push_back({cx, cy});
        sum += m.at(cx, cy);
        x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
        const int32_t nb[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
        for (const auto &q : nb)
          if (q[0] >= 0 && q[1] >= 0 && q[0] < m.w && q[1] < m.h && !in[q[1] * m.w + q[0]] && m.at(q[0], q[1]))
            in[q[1] * m.w + q[0]] = 1, st.push_back({q[0], q[1]});
      }
      if (sum < 2040)
        for (const auto &q : comp) m.at(q.first, q.second) = 0;
      // The whole bounding box is marked as examined, not just the island. A smaller island met
      // later inside that box, such as a dot within a ring, is left alone.
      for (int32_t by = y0; by <= y1; ++by)
        for (int32_t bx = x0; bx <= x1; ++bx) examined[by * m.w + bx] = 1;
    }
}

// Dark hair over the forehead of faces with all 95 points. With E the midpoint of the two eyes'
// 12-point means, x the unit vector from the first eye to the second and y the unit normal to it
// on the side of the brows' 20-point mean B: the skin luma is the median luma (the mean of the
// four samples at s/4 and 3s/4 of the mask pixel's square, rounded) of the mask pixels of 128 or
// more whose centre lies within half the eye distance across and, upwards, between 0.8 of the
// mouth's 12-point mean height and -0.25 of B's height; then each non-zero mask pixel whose centre
// lies higher than B, no higher than 2.5 eye distances and within 1.6 across is capped by its
// luma: 0 up to 0.45 of the skin luma, 255 from 0.55, linear between.
void RefHairFringe(const SkinmaskReferencePhoto &img, const std::vector<Face> &faces, int32_t s, RefMask &m) {
  for (const Face &f : faces) {
    if (f.count != 95) continue;
    auto avg = [&](int first, int n, int c) {
      double t = 0;
      for (int i = 0; i < n; ++i) t += f.xy[2 * (first + i) + c];
      return t / n;
    };
    const double l[2] = {avg(39, 12, 0), avg(39, 12, 1)}, r[2] = {avg(51, 12, 0), avg(51, 12, 1)};
    const double b[2] = {avg(19, 20, 0), avg(19, 20, 1)}, mo[2] = {avg(75, 12, 0), avg(75, 12, 1)};
    const double d = std::sqrt((r[0] - l[0]) * (r[0] - l[0]) + (r[1] - l[1]) * (r[1] - l[1]));
    // Eye means less than a pixel apart give no usable direction, and d divides below.
    if (d < 1) continue;
    const double ex = (l[0] + r[0]) / 2, ey = (l[1] + r[1]) / 2, xx = (r[0] - l[0]) / d, xy = (r[1] - l[1]) / d;
    // One of the two normals to the eye line is taken and turned round if the brows lie on its
    // other side, so `up` points to the forehead for upright, turned and mirrored faces alike.
    double yx = xy, yy = -xx;
    if ((b[0] - ex) * yx + (b[1] - ey) * yy < 0) yx = -yx, yy = -yy;
    const double hb = (b[0] - ex) * yx + (b[1] - ey) * yy, hm = (mo[0] - ex) * yx + (mo[1] - ey) * yy;
    // Brows have to lie above the eye line and the mouth below it; otherwise the points are not a
    // usable face and it is passed over.
    if (hb <= 0 || hm >= 0) continue;
    auto luma = [&](int32_t x, int32_t y) {
      int32_t t = 0;
      // For s = 2 the offsets are 0 and 1, the whole square; for s = 4 they are 1 and 3. The + 2
      // rounds the mean to the nearest whole value.
      for (int32_t oy : {s / 4, 3 * s / 4})
        for (int32_t ox : {s / 4, 3 * s / 4}) t += YuvOf(img, std::min(x * s + ox, img.width - 1), std::min(y * s + oy, img.height - 1)).y;
      return (t + 2) / 4;
    };
    std::vector<int32_t> sample;
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) {
        // The centre of a mask pixel in image coordinates: with s = 4 pixel 0 covers 0 to 3 and
        // its centre is 1.5.
        const double cx = x * s + (s - 1) / 2.0 - ex, cy = y * s + (s - 1) / 2.0 - ey;
        const double across = cx * xx + cy * xy, up = cx * yx + cy * yy;
        if (m.at(x, y) >= 128 && std::fabs(across) <= 0.5 * d && up <= -0.25 * hb && up >= 0.8 * hm) sample.push_back(luma(x, y));
      }
    if (sample.empty()) continue;
    std::sort(sample.begin(), sample.end());
    // For an even number of samples this is the lower of the two middle values: index 1 of 4.
    const double median = sample[(sample.size() - 1) / 2];
    for (int32_t y = 0; y < m.h; ++y)
      for (int32_t x = 0; x < m.w; ++x) {
        const double cx = x * s + (s - 1) / 2.0 - ex, cy = y * s + (s - 1) / 2.0 - ey;
        const double across = cx * xx + cy * xy, up = cx * yx + cy * yy;
        if (m.at(x, y) == 0 || up <= hb || up > 2.5 * d || std::fabs(across) > 1.6 * d) continue;
        const double dark = 0.45 * median, light = 0.55 * median, v = luma(x, y);
        // With a median of 160 the ramp runs from luma 72 to 88, so luma 80 caps the pixel at 127
        // after truncation.
        const double cap = v <= dark ? 0 : v >= light ? 255 : 255 * (v - dark) / (light - dark);
        m.at(x, y) = std::min(m.at(x, y), static_cast<int32_t>(cap));
      }
  }
}

// The whole detection before the final box smoothing. Returns the detection's code.
int32_t RefDetect(const SkinmaskReferencePhoto &img, const std::vector<Face> &faces, bool all_faces, RefMask &m, int32_t *scale,
                  bool remove_small = true) {
  // Doubles the scale until the mask has at most 65536 pixels. A 1000 x 800 image gives 500 * 400
  // = 200000 at 2 and 250 * 200 = 50000 at 4, so s is 4.
  int32_t s = 2;
  while (static_cast<int64_t>(img.width / s) * (img.height / s) > 65536) s *= 2;
  *scale = s;
  // Image columns and rows that do not fill a whole s x s square at the right and bottom have no
  // mask pixel.
  m.w = img.width / s, m.h = img.height / s;
  m.v.assign(static_cast<size_t>(m.w) * m.h, 0);
  // One face without skin ends the whole detection, even if earlier faces have already grown.
  for (const Face &f : faces)
    if (!RefGrowFace(img, f, s, m)) return -1001;
  // Fading and capping wait until all faces have grown. Growth compares with the stored values, so
  // a lowered pixel could be grown over again by the next face.
  std::vector<std::vector<int32_t>> slots;
  for (const Face &f : faces) slots.push_back(RefSlots(f));
  for (const auto &xy : slots) RefChinFade(xy, s, m);
  RefCaps(slots, s, m);
  // The colour stage can raise pixels on brows, eyes and mouth again, which is why the caps run a
  // second time after it. The islands are removed before the mask is cut to the ellipses.
  if (all_faces) {
    RefExtend(img, s, m);
    if (remove_small) RefRemoveSmall(m);
    // Only near the faces: a mask pixel stays when the centre of its s x s square lies in some
    // face's growth ellipse, (dx / hw)^2 + (dy / hh)^2 / 2 <= 1 about the rectangle's centre
    // (hw, hh its half sides; the 2 on dx instead for faces turned by 46-135 or 226-315 degrees).
    if (!faces.empty())
      for (int32_t y = 0; y < m.h; ++y)
        for (int32_t x = 0; x < m.w; ++x) {
          bool keep = false;
          for (const Face &f : faces) {
            const double hw = (f.r - f.l) / 2.0, hh = (f.b - f.t) / 2.0;
            const double dx = x * s + (s - 1) / 2.0 - (f.l + hw), dy = y * s + (s - 1) / 2.0 - (f.t + hh);
            const bool side = (f.angle >= 46 && f.angle <= 135) || (f.angle >= 226 && f.angle <= 315);
            const double q = side ? dx * dx / (2 * hw * hw) + dy * dy / (hh * hh) : dx * dx / (hw * hw) + dy * dy / (2 * hh * hh);
            // A rectangle without width or height divides by zero in q, but in floating point this
            // gives no trap, and the side test rejects the result.
            keep = keep || (hw > 0 && hh > 0 && q <= 1);
          }
          if (!keep) m.v[static_cast<size_t>(y) * m.w + x] = 0;
        }
    RefCaps(slots, s, m);
  }
  RefHairFringe(img, faces, s, m);
  return 0;
}

// Runs the real detection once in its constructor and keeps what it returned. The destructor
// closes the handle while the pool, a member, still exists.
struct Engine {
  Pool pool{16 << 20};
  QVS_Handle h = nullptr;
  std::vector<QVS_Rect> rects;
  std::vector<int32_t> angles;
  std::vector<std::vector<int32_t>> pts;
  // Holds pointers into the vectors of pts, which are therefore filled first and not changed
  // afterwards.
  std::vector<QVS_PointList> lists;
  QVS_Image mask{};
  int32_t code = 0;

  Engine(SkinmaskReferencePhoto &img, const std::vector<Face> &faces, uint32_t mode) {
    EXPECT_EQ(QVS_Init(pool.get(), mode, &h), 0);
    for (const Face &f : faces) {
      rects.push_back({f.l, f.t, f.r, f.b});
      angles.push_back(f.angle);
      pts.push_back(f.xy);
    }
    for (size_t i = 0; i < faces.size(); ++i) lists.push_back({pts[i].data(), faces[i].count});
    QVS_Image rec{};
    rec.width = img.width, rec.height = img.height, rec.format = QVS_FMT_BGR, rec.pitch = img.pitch, rec.data = img.bgr.data();
    const QVS_Faces qf{rects.data(), angles.data(), lists.data(), static_cast<int32_t>(faces.size()), 0};
    EXPECT_EQ(QVS_ResetFacesInImage(h, &rec, &qf), 0);
    // The code is stored and not checked here, because a detection that finds no skin is a valid
    // expected result.
    code = QVS_SkinMaskDetect(h, nullptr, nullptr, &mask);
  }
  ~Engine() { QVS_UnInit(h); }
};

// Smooths the reference with the kit's 8 x 8 block mean over the grown rectangle.
std::vector<uint8_t> Smoothed(const RefMask &m, int32_t pitch, MMemMgrHandle pool) {
  // Uses the pitch of the detection's own mask, so that both can be compared with the same index.
  // The smoothing itself is the kit's function; the stages before it are what the reference checks
  // independently.
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * m.h, 0);
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x) out[y * pitch + x] = static_cast<uint8_t>(m.v[y * m.w + x]);
  EXPECT_EQ(VS31SmoothBlock(pool, out.data(), pitch, VS31_TYPE_U8, out.data(), pitch, VS31_TYPE_U8, m.w, m.h, 8), 0);
  return out;
}

// After the smoothing, faces with all 95 points are cleared over their brows, eyes and lips: a
// mask pixel whose centre (image pixels) lies inside a feature outline or within
// 0.75 s + 0.02 d of it (d the distance of the 12-point eye means) becomes 0; over the next
// s + 0.02 d the cap rises linearly to 255. Outlines with a point at (0, 0) or wider or taller
// than 1.5 d are skipped.
void ClearFeaturesRef(const std::vector<Face> &faces, int32_t s, int32_t w, int32_t h, int32_t pitch,
                      std::vector<uint8_t> *mask) {
  for (const Face &f : faces) {
    if (f.count != 95) continue;
    auto px = [&](int i) { return double(f.xy[2 * i]); };
    auto py = [&](int i) { return double(f.xy[2 * i + 1]); };
    double lx = 0, ly = 0, rx = 0, ry = 0;
    for (int i = 0; i < 12; ++i) lx += px(39 + i), ly += py(39 + i), rx += px(51 + i), ry += py(51 + i);
    // The sums are divided by 12 once, after the root, which equals the distance between the two
    // means.
    const double d = std::sqrt((lx - rx) * (lx - rx) + (ly - ry) * (ly - ry)) / 12;
    if (d < 1) continue;
    // For s = 4 and d = 100 the reach is 5 pixels and the ramp 6: up to 5 pixels from the outline
    // the mask is 0, at 8 pixels it is capped at 127, from 11 on it is untouched.
    const double reach = 0.75 * s + 0.02 * d, ramp = s + 0.02 * d;
    // Slot ranges of the two brows, the two eyes and the lips; each is a closed outline whose last
    // point joins its first.
    for (const auto [first, last] : {std::pair{19, 28}, {29, 38}, {39, 50}, {51, 62}, {75, 86}}) {
      bool skip = false;
      double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
      for (int i = first; i <= last; ++i) {
        skip = skip || (px(i) == 0 && py(i) == 0);
        minx = std::min(minx, px(i)), maxx = std::max(maxx, px(i)), miny = std::min(miny, py(i)), maxy = std::max(maxy, py(i));
      }
      if (skip || maxx - minx > 1.5 * d || maxy - miny > 1.5 * d) continue;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const double cx = x * s + (s - 1) / 2.0, cy = y * s + (s - 1) / 2.0;
          // Crossings of a ray to the right decide inside; the nearest edge point the distance.
          int crossings = 0;
          double dist = 1e30;
          for (int i = first; i <= last; ++i) {
            const int j = i == last ? first : i + 1;
            const double ax = px(i), ay = py(i), bx = px(j), by = py(j);
            // An edge counts when just one of its ends lies below the ray. This counts a shared
            // corner once and skips level edges, which would divide by zero.
            if ((ay > cy) != (by > cy) && cx < ax + (bx - ax) * (cy - ay) / (by - ay)) ++crossings;
            const double ex = bx - ax, ey = by - ay, len = ex * ex + ey * ey;
            // The nearest point of the edge, as a fraction of its length held to 0-1. An edge of
            // no length is treated as its single point.
            double t = len > 0 ? ((cx - ax) * ex + (cy - ay) * ey) / len : 0;
            t = std::min(std::max(t, 0.0), 1.0);
            dist = std::min(dist, std::hypot(cx - ax - t * ex, cy - ay - t * ey));
          }
          // Negative inside the outline, so the whole inside falls under the reach and is cleared.
          const double sd = crossings % 2 ? -dist : dist;
          if (sd >= reach + ramp) continue;
          const double cap = sd <= reach ? 0 : 255 * (sd - reach) / ramp;
          uint8_t &m = (*mask)[y * pitch + x];
          if (m > cap) m = static_cast<uint8_t>(cap);
        }
    }
  }
}

int32_t CountDiff(const QVS_Image &got, const std::vector<uint8_t> &want, int32_t *first_x, int32_t *first_y) {
  int32_t diff = 0;
  // Scans backwards, so the last difference written is the first one in reading order. The index
  // uses got.pitch for both, so `want` must have been built with the same pitch.
  for (int32_t y = got.height - 1; y >= 0; --y)
    for (int32_t x = got.width - 1; x >= 0; --x)
      if (got.data[y * got.pitch + x] != want[y * got.pitch + x]) ++diff, *first_x = x, *first_y = y;
  return diff;
}

// Runs the engine and the reference on the same input and compares code, scale, size and then each
// mask pixel. The reference is smoothed first and cleared over the features after that, since
// clearing before would let the smoothing spread skin back over them.
void ExpectDetectionMatches(SkinmaskReferencePhoto &img, const std::vector<Face> &faces, uint32_t mode, bool expect_skin = true) {
  Engine e(img, faces, mode);
  RefMask ref;
  int32_t s = 0;
  // Video detections keep the small islands (and start from an empty colour histogram).
  const int32_t want = RefDetect(img, faces, (mode & QVS_MODE_ALLFACES) != 0, ref, &s, !(mode & QVS_MODE_VIDEO));
  ASSERT_EQ(e.code, want);
  // Both sides agreed on a failure, so there is no mask to compare.
  if (want != 0) return;
  ASSERT_EQ(e.h->maskScale, s);
  ASSERT_EQ(e.mask.width, ref.w);
  ASSERT_EQ(e.mask.height, ref.h);
  int64_t sum = 0;
  for (int32_t v : ref.v) sum += v;
  // Guards against two empty masks passing as a match. Tests with faces too small to grow switch
  // it off.
  if (expect_skin) EXPECT_GT(sum, 0);
  Pool spare(1 << 20);
  std::vector<uint8_t> smooth = Smoothed(ref, e.mask.pitch, spare.get());
  ClearFeaturesRef(faces, s, ref.w, ref.h, e.mask.pitch, &smooth);
  // Stays -1 when the masks are equal; the message below, which indexes with it, is evaluated just
  // on a failure.
  int32_t fx = -1, fy = -1;
  EXPECT_EQ(CountDiff(e.mask, smooth, &fx, &fy), 0) << "first at " << fx << "," << fy << ": got "
                                                    << int(e.mask.data[fy * e.mask.pitch + fx]) << " want "
                                                    << int(smooth[fy * e.mask.pitch + fx]);
}

// Turns the labelled faces into test faces at angle 0 with 95, 16 or no points, the box cut to
// whole pixels.
std::vector<Face> LabelledFaces(const fd::PhotoLabel &label, int points) {
  std::vector<Face> out;
  for (const fd::FaceLabel &f : label.faces) {
    Face face{static_cast<int32_t>(f.box[0]), static_cast<int32_t>(f.box[1]), static_cast<int32_t>(f.box[2]),
              static_cast<int32_t>(f.box[3]), 0, points, {}};
    const fd::EnginePoints95 p = fd::ToEnginePoints(f.points);
    if (points == 95) face.xy.assign(p.begin(), p.end());
    if (points == 16) {
      const int slot[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
      for (int i = 0; i < 15; ++i) face.xy.push_back(p[2 * slot[i]]), face.xy.push_back(p[2 * slot[i] + 1]);
      // The sixteenth point is the middle of slots 67 and 70, which RefSlots later spreads apart
      // again.
      face.xy.push_back((p[134] + p[140]) / 2), face.xy.push_back((p[135] + p[141]) / 2);
    }
    out.push_back(face);
  }
  return out;
}

// The real portraits, with 95 points, with 16, and without points, in both modes.
TEST(QvsSkinMaskReference, RealPortraitsMatchTheReference) {
  for (const char *name : {"astronaut.json", "grace_hopper.json", "two_faces.json"}) {
    fd::PhotoLabel label;
    std::string error;
    ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + name, &label, &error)) << error;
    SkinmaskReferencePhoto img = ReadPhoto(std::string(LUMETTA_TEST_DATA) + "/" + label.image);
    ASSERT_GT(img.width, 0);
    // Each number of points takes another way through the stages: 95 adds the hair fringe and the
    // final clearing, 16 builds its slots, and 0 skips feature exclusion, fade and caps.
    for (const int points : {95, 16, 0})
      for (const uint32_t mode : {0u, static_cast<uint32_t>(QVS_MODE_ALLFACES)}) {
        SCOPED_TRACE(std::string(name) + " points " + std::to_string(points) + (mode ? " all faces" : " per face"));
        ExpectDetectionMatches(img, LabelledFaces(label, points), mode);
      }
  }
}

// Faces turned on their side take the side margins and the wider growth ellipse.
TEST(QvsSkinMaskReference, TurnedFacesMatchTheReference) {
  fd::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/two_faces.json", &label, &error)) << error;
  SkinmaskReferencePhoto img = ReadPhoto(std::string(LUMETTA_TEST_DATA) + "/" + label.image);
  // 90 and 270 change both the margins and the growth ellipse, 100 and 300 the ellipse alone, and
  // 180 neither.
  for (const int32_t angle : {90, 100, 180, 270, 300}) {
    SCOPED_TRACE(angle);
    std::vector<Face> faces = LabelledFaces(label, 0);
    // Just the first face is turned, so the two ellipse shapes meet in one mask.
    faces[0].angle = angle;
    ExpectDetectionMatches(img, faces, 0);
  }
}

// Random skin-coloured images: dark, mid and very bright seeds (the brightness rules of the
// mean and of the seed selection), with random faces and 16 random points.
TEST(QvsSkinMaskReference, RandomSkinImagesMatchTheReference) {
  // std::mt19937 with a fixed seed yields the same numbers everywhere, and they are used through
  // plain remainders and not through library distributions, whose results may differ. A failing
  // round can therefore be repeated.
  std::mt19937 rng(1907);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    SkinmaskReferencePhoto img;
    img.width = 160 + static_cast<int32_t>(rng() % 200), img.height = 160 + static_cast<int32_t>(rng() % 200);
    img.pitch = (img.width * 3 + 3) & ~3;
    img.bgr.assign(static_cast<size_t>(img.pitch) * img.height, 0);
    // A few skin tones from dark to near white, in blocks, with noise.
    const int tones[5][3] = {{70, 90, 140}, {120, 150, 200}, {170, 200, 240}, {225, 235, 255}, {236, 244, 255}};
    const int block = 4 + static_cast<int>(rng() % 12);
    const int noise = 1 + static_cast<int>(rng() % 24);
    for (int32_t y = 0; y < img.height; ++y)
      for (int32_t x = 0; x < img.width; ++x) {
        // Picks one tone for each block from its position and the round, so neighbouring blocks
        // differ and growth meets sharp colour borders. The noise then adds -noise to +noise to
        // each channel.
        const uint32_t h = static_cast<uint32_t>((x / block) * 7919 + (y / block) * 104729 + round * 31);
        const int *tone = tones[(h ^ (h >> 5)) % 5];
        uint8_t *p = img.bgr.data() + static_cast<size_t>(y) * img.pitch + 3 * x;
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<uint8_t>(std::clamp(tone[c] + static_cast<int>(rng() % (2 * noise + 1)) - noise, 0, 255));
      }
    Face f{};
    // Each of the offset, the base size and the extra size is at most a third of the image, so the
    // rectangle stays inside it.
    f.l = static_cast<int32_t>(rng() % (img.width / 3)), f.t = static_cast<int32_t>(rng() % (img.height / 3));
    f.r = f.l + img.width / 3 + static_cast<int32_t>(rng() % (img.width / 3));
    f.b = f.t + img.height / 3 + static_cast<int32_t>(rng() % (img.height / 3));
    f.angle = static_cast<int32_t>(rng() % 4) * 90;
    f.count = round % 2 ? 16 : 0;
    if (f.count) {
      const int32_t w = f.r - f.l, h = f.b - f.t;
      // Eyes, brows, mouth, contour and nose in their usual places, jittered.
      const int fx[16] = {25, 20, 40, 42, 58, 60, 80, 75, 35, 50, 65, 50, 10, 90, 50, 50};
      const int fy[16] = {40, 30, 28, 40, 40, 28, 30, 40, 75, 70, 75, 82, 50, 50, 98, 60};
      for (int i = 0; i < 16; ++i) {
        // Percentages of the rectangle plus a jitter of -2 to 2 pixels.
        f.xy.push_back(f.l + w * fx[i] / 100 + static_cast<int32_t>(rng() % 5) - 2);
        f.xy.push_back(f.t + h * fy[i] / 100 + static_cast<int32_t>(rng() % 5) - 2);
      }
    }
    // Odd rounds carry points and every third round is all-faces, so both modes run with and
    // without points.
    ExpectDetectionMatches(img, {f}, round % 3 == 2 ? static_cast<uint32_t>(QVS_MODE_ALLFACES) : 0u);
  }
}

// Faces only a few mask pixels wide: sampling ellipses of no width hold no seed.
TEST(QvsSkinMaskReference, TinyFacesMatchTheReference) {
  fd::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/astronaut.json", &label, &error)) << error;
  SkinmaskReferencePhoto img = ReadPhoto(std::string(LUMETTA_TEST_DATA) + "/" + label.image);
  const Face big = LabelledFaces(label, 0)[0];
  const int32_t cx = (big.l + big.r) / 2, cy = (big.t + big.b) / 2;
  for (int32_t w : {2, 4, 6, 8, 12})
    for (int32_t h : {4, 40}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      // Skin is not required here: these faces may leave an empty mask and still return 0.
      ExpectDetectionMatches(img, {Face{cx - w, cy - h, cx + w, cy + h, 0, 0, {}}}, 0, false);
    }
}

// The chin fade on random blobs, mouths in every orientation, against the reference.
TEST(QvsSkinMaskReference, ChinFadeOnRandomMasksMatchesTheReference) {
  Pool pool(1 << 20);
  std::mt19937 rng(2110);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int32_t w = 12 + static_cast<int32_t>(rng() % 40), h = 12 + static_cast<int32_t>(rng() % 40);
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.get(), &m, w, h), 0);
    VS31MaskSet(&m, 0);
    RefMask ref;
    ref.w = w, ref.h = h;
    ref.v.assign(static_cast<size_t>(w) * h, 0);
    // A few rectangles of random values: one or more components.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
      const int32_t x0 = static_cast<int32_t>(rng() % w), y0 = static_cast<int32_t>(rng() % h);
      const int32_t x1 = std::min(w, x0 + 2 + static_cast<int32_t>(rng() % 20)), y1 = std::min(h, y0 + 2 + static_cast<int32_t>(rng() % 20));
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
          // Values start at 1, so a rectangle has no holes and the regions follow from its shape
          // alone.
          const int32_t v = 1 + static_cast<int32_t>(rng() % 255);
          m.data[y * m.pitch + x] = static_cast<uint8_t>(v), ref.at(x, y) = v;
        }
    }
    const int32_t s = 1 << (rng() % 3);
    VS31PointBlock b{};
    b.count = 95;
    const int32_t px = static_cast<int32_t>(rng() % (w * s)), py = static_cast<int32_t>(rng() % (h * s));
    // The mouth spans 4 s up to just under 12 s pixels in one of four directions, with a drift of
    // 0 to 2 pixels on the other axis.
    const int32_t len = 4 * s + static_cast<int32_t>(rng() % (8 * s));
    const int dir = static_cast<int>(rng() % 4);
    const int32_t qx = px + (dir == 0 ? len : dir == 1 ? -len : static_cast<int32_t>(rng() % 3)),
                  qy = py + (dir == 2 ? len : dir == 3 ? -len : static_cast<int32_t>(rng() % 3));
    // Slots 75 and 81, the two the fade reads. Coordinates are held at 0 or above, which can
    // shorten a mouth close to the edge.
    b.xy[150] = px, b.xy[151] = py, b.xy[162] = std::max(qx, 0), b.xy[163] = std::max(qy, 0);
    ASSERT_EQ(QvsChinFade(pool.get(), b, &m, s), 0);
    std::vector<int32_t> xy(b.xy, b.xy + 190);
    RefChinFade(xy, s, ref);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(m.data[y * m.pitch + x], ref.at(x, y)) << x << "," << y;
    VS31MaskRelease(pool.get(), &m);
  }
}

// Stage rules the photos do not reach: parameters, a face mask of weight 1, an image too dark
// for any skin colour, the nose slots of a 16-point face.
TEST(QvsSkinMaskReference, StageEdges) {
  Pool pool(1 << 20);
  VS31Img img{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &img, VS31_FMT_YUV, 32, 32), 0);
  auto fill = [&](uint32_t yuv) {
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) VS31ImgSetPixel(&img, x, y, yuv);
  };
  VS31Mask face{}, out{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &face, 16, 16), 0);
  ASSERT_EQ(VS31MaskCreate(pool.get(), &out, 16, 16), 0);
  EXPECT_EQ(VS31SkinMaskFromFaceMask(pool.get(), nullptr, &face, nullptr, &out, 2, 2), -2);
  EXPECT_EQ(VS31SkinMaskFromFaceMask(pool.get(), &img, &face, nullptr, nullptr, 2, 2), -2);

  // One pixel of weight 1 on a colour at bin centres: its bin is the peak, so every pixel of
  // that colour becomes full skin.
  fill(96u << 16 | 104u << 8 | 152u);
  VS31MaskSet(&face, 0);
  face.rect = VS31Rect{0, 0, 16, 16};
  // The smallest weight that can still be learnt: 64 * 16 * 16 * 1 >> 14 is 1, all of it in one
  // bin, which then maps to 255.
  face.data[5 * face.pitch + 5] = 1;
  ASSERT_EQ(VS31SkinMaskFromFaceMask(pool.get(), &img, &face, nullptr, &out, 2, 2), 0);
  EXPECT_EQ(out.data[0], 255);
  // The far corner shows that the whole mask is filled and not just the surroundings of the one
  // pixel.
  EXPECT_EQ(out.data[15 * out.pitch + 15], 255);

  // Too dark for skin: nothing is learnt, the mask stays the face mask.
  fill(20u << 16 | 108u << 8 | 159u);
  VS31MaskSet(&face, 200);
  ASSERT_EQ(VS31SkinMaskFromFaceMask(pool.get(), &img, &face, nullptr, &out, 2, 2), 0);
  EXPECT_EQ(out.data[0], 200);
  VS31MaskRelease(pool.get(), &face);
  VS31MaskRelease(pool.get(), &out);
  VS31ImgRelease(pool.get(), &img);

  VS31PointBlock b{};
  for (int i = 0; i < 16; ++i) b.xy[2 * i] = 100 + 3 * i, b.xy[2 * i + 1] = 200 + 5 * i;
  b.count = 16;
  QvsRemapPointBlock(&b);
  // Point 0 is (100, 200), point 7 (121, 235) and point 15 (145, 275). The offsets are 21 / 8 = 2
  // and 35 / 8 = 4, so slot 67 is (143, 271) and slot 70 is (147, 279).
  const int32_t dx = (121 - 100) / 8, dy = (235 - 200) / 8;
  EXPECT_EQ(b.xy[2 * 67], 145 - dx);
  EXPECT_EQ(b.xy[2 * 67 + 1], 275 - dy);
  EXPECT_EQ(b.xy[2 * 70], 145 + dx);
  EXPECT_EQ(b.xy[2 * 70 + 1], 275 + dy);
}

// All-faces detections with every allocation failing in turn: a success always comes with the
// learnt histogram; a failed histogram is reported, never passed over.
TEST(QvsSkinMaskReference, AllFacesSuccessHasItsHistogram) {
  // A small face: its growth needs less work memory than the histogram, so the histogram can be
  // the one allocation that fails.
  SkinmaskReferencePhoto img;
  img.width = 48, img.height = 40, img.pitch = 144;
  img.bgr.assign(144 * 40, 0);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 48; ++x) {
      uint8_t *p = &img.bgr[y * 144 + 3 * x];
      p[0] = 120, p[1] = 150, p[2] = static_cast<uint8_t>(200 + (x + y) % 20);
    }
  QVS_Rect rect{14, 10, 34, 30};
  QVS_Image rec{};
  rec.width = 48, rec.height = 40, rec.format = QVS_FMT_BGR, rec.pitch = 144, rec.data = img.bgr.data();
  const QVS_Faces faces{&rect, nullptr, nullptr, 1, 0};
  int failures = 0;
  bool succeeded = false;
  // Tries pools 16 bytes larger each time until one detection succeeds, so the point where memory
  // runs out moves through the allocations.
  for (size_t bytes = 64; bytes < (1u << 18) && !succeeded; bytes += 16) {
    Pool pool(bytes);
    QVS_Handle h = nullptr;
    if (QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h) == 0 && QVS_ResetFacesInImage(h, &rec, &faces) == 0) {
      const int32_t rc = QVS_SkinMaskDetect(h, nullptr, nullptr, nullptr);
      if (rc == 0) {
        succeeded = true;
        EXPECT_NE(h->skinColorHisto, nullptr) << bytes;
      } else {
        EXPECT_EQ(rc, -201) << bytes;
        // Counts the runs in which the face mask was there but the histogram was not, the case
        // this test is about.
        failures += h->skinMask.data != nullptr && !h->skinColorHisto;
      }
    }
    QVS_UnInit(h);
  }
  EXPECT_TRUE(succeeded);
  // Without such a run the sweep would have shown nothing about a failed histogram.
  EXPECT_GT(failures, 0);
}

// A video handle's first all-faces detection learns its colours from an empty histogram: the
// same mask as the reference without the small-island removal.
TEST(QvsSkinMaskReference, FirstVideoDetectionLearnsFromAnEmptyHistogram) {
  fd::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/astronaut.json", &label, &error)) << error;
  SkinmaskReferencePhoto img = ReadPhoto(std::string(LUMETTA_TEST_DATA) + "/" + label.image);
  ExpectDetectionMatches(img, LabelledFaces(label, 95), QVS_MODE_ALLFACES | QVS_MODE_VIDEO);
}

// The mask stages on small masks, at the cases the photos do not reach.
TEST(QvsSkinMaskReference, MaskStagesAtTheirEdges) {
  Pool pool(1 << 20);
  VS31Img img{};
  ASSERT_EQ(VS31ImgCreate(pool.get(), &img, VS31_FMT_YUV, 32, 32), 0);
  VS31Mask face{}, out{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &face, 16, 16), 0);
  ASSERT_EQ(VS31MaskCreate(pool.get(), &out, 16, 16), 0);
  auto fill = [&](uint32_t yuv) {
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) VS31ImgSetPixel(&img, x, y, yuv);
  };

  // A faint face mask (weight 4) on a colour between bin centres: every trilinear share rounds
  // to 0, nothing is learnt, and the mask stays the face mask with its rectangle.
  fill(128u << 16 | 112u << 8 | 160u);
  VS31MaskSet(&face, 0);
  // Each share is 32 * 8 * 8 * 4 >> 14 = 0, so the peak stays 0.
  for (int32_t y = 4; y < 12; ++y)
    for (int32_t x = 4; x < 12; ++x) face.data[y * face.pitch + x] = 4;
  face.rect = VS31Rect{4, 4, 12, 12};
  ASSERT_EQ(VS31SkinMaskFromFaceMask(pool.get(), &img, &face, nullptr, &out, 2, 2), 0);
  EXPECT_EQ(out.rect.left, 4);
  EXPECT_EQ(out.rect.top, 4);
  EXPECT_EQ(out.rect.right, 12);
  EXPECT_EQ(out.rect.bottom, 12);
  EXPECT_EQ(out.data[0], 0);
  EXPECT_EQ(out.data[5 * out.pitch + 5], 4);

  // The face mask's first column counts: there alone it holds the learnt colour, which then
  // covers the image.
  fill(96u << 16 | 104u << 8 | 152u);
  VS31MaskSet(&face, 0);
  for (int32_t y = 0; y < 16; ++y) face.data[y * face.pitch] = 200;
  face.rect = VS31Rect{0, 0, 1, 16};
  ASSERT_EQ(VS31SkinMaskFromFaceMask(pool.get(), &img, &face, nullptr, &out, 2, 2), 0);
  EXPECT_EQ(out.data[8 * out.pitch + 8], 255);
  EXPECT_EQ(out.rect.right, 16);

  // Small-island removal over a rectangle one column wide, then one row high: the island (sum
  // 300) is cleared.
  VS31MaskSet(&out, 0);
  for (int32_t y = 3; y < 6; ++y) out.data[y * out.pitch + 5] = 100;
  out.rect = VS31Rect{5, 0, 6, 16};
  ASSERT_EQ(VS31RemoveSmallAreaMask(pool.get(), &out), 0);
  for (int32_t y = 3; y < 6; ++y) EXPECT_EQ(out.data[y * out.pitch + 5], 0) << y;
  for (int32_t x = 3; x < 6; ++x) out.data[7 * out.pitch + x] = 100;
  out.rect = VS31Rect{0, 7, 16, 8};
  ASSERT_EQ(VS31RemoveSmallAreaMask(pool.get(), &out), 0);
  for (int32_t x = 3; x < 6; ++x) EXPECT_EQ(out.data[7 * out.pitch + x], 0) << x;

  // Smoothing covers the rectangle grown by n / 2 and nothing below it.
  VS31Mask big{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &big, 32, 32), 0);
  VS31MaskSet(&big, 0);
  for (int32_t y = 8; y < 16; ++y)
    for (int32_t x = 8; x < 16; ++x) big.data[y * big.pitch + x] = 200;
  // A mark outside both the rectangle and its grown version; it must come through the smoothing
  // unchanged.
  big.data[26 * big.pitch + 12] = 90;
  big.rect = VS31Rect{8, 8, 16, 16};
  ASSERT_EQ(VS31SmoothMask(pool.get(), &big, &big, 8), 0);
  // The rectangle 8 to 16 grows by 4 on each side to 4 to 20, so row 19 receives some of the block
  // and row 21 none.
  EXPECT_EQ(big.rect.top, 4);
  EXPECT_EQ(big.rect.bottom, 20);
  EXPECT_EQ(big.data[26 * big.pitch + 12], 90);
  for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(big.data[21 * big.pitch + x], 0) << x;
  EXPECT_GT(big.data[19 * big.pitch + 12], 0);

  // Caps along lines, steep and shallow, from every corner, against the plain transcription.
  std::mt19937 rng(4711);
  const int32_t lines[][4] = {{10, 4, 14, 60}, {50, 6, 30, 58}, {4, 50, 60, 40}, {60, 10, 8, 14},
                              {20, 20, 20, 44}, {36, 8, 37, 56}, {2, 2, 62, 62}, {62, 2, 2, 62}};
  for (const auto &l : lines) {
    SCOPED_TRACE(testing::Message() << l[0] << "," << l[1] << " - " << l[2] << "," << l[3]);
    RefMask ref;
    ref.w = ref.h = 32;
    ref.v.resize(32 * 32);
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) big.data[y * big.pitch + x] = static_cast<uint8_t>(ref.at(x, y) = rng() % 256);
    _ReduceMaskByLine(&big, l[0], l[1], l[2], l[3], 2, 64);
    RefCapLine(ref, l[0], l[1], l[2], l[3], 2, 64);
    int32_t diff = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) diff += big.data[y * big.pitch + x] != ref.at(x, y);
    EXPECT_EQ(diff, 0);
  }

  // A point block without points caps nothing, whatever its slots hold.
  VS31PointBlock blocks[2]{};
  // Fills all slots with scattered positions inside the mask, so that block 0 would cap something
  // if its count of 0 were ignored.
  for (auto &b : blocks)
    for (int32_t i = 0; i < kQvsPointSlots; ++i) b.xy[2 * i] = 8 + (i * 7) % 48, b.xy[2 * i + 1] = 8 + (i * 13) % 48;
  blocks[1].count = 95;
  RefMask ref;
  ref.w = ref.h = 32;
  ref.v.assign(32 * 32, 255);
  VS31MaskSet(&big, 255);
  _RemoveAllFeatures(blocks, 1, &big, 2);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(big.data[y * big.pitch + x], 255) << x << "," << y;
  _RemoveAllFeatures(blocks + 1, 1, &big, 2);
  RefCaps({std::vector<int32_t>(blocks[1].xy, blocks[1].xy + 2 * kQvsPointSlots)}, 2, ref);
  int32_t diff = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) diff += big.data[y * big.pitch + x] != ref.at(x, y);
  EXPECT_EQ(diff, 0);
  // Makes sure the second block did lower some pixels, so that the equality above is not between
  // two untouched masks.
  EXPECT_LT(*std::min_element(big.data, big.data + 32 * big.pitch), 255);

  VS31MaskRelease(pool.get(), &big);
  VS31MaskRelease(pool.get(), &face);
  VS31MaskRelease(pool.get(), &out);
  VS31ImgRelease(pool.get(), &img);
}

}  // namespace
