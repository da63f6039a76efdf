// Face preparation: the crop geometry by its steps, every source format against a per-pixel
// transcription of its sampling, the quarter turns against their mapping, a real photo turned a
// quarter turn giving the same working image, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fa_internal.h"
#include "fa_test_pool.h"
#include "imageio.h"

namespace {

// A photo as full-resolution Y and chroma that is constant over aligned 2 x 2 blocks, so every
// subsampled layout holds the same colours.
struct PreparePhoto {
  // PrepareFromRgb and the 0x501 layout both work in whole pixel pairs, so the photos built here
  // need an even width, and for the 2 x 2 blocks an even height as well.
  int32_t w = 0, h = 0;
  std::vector<uint8_t> y, u, v;  // w x h each
  uint8_t Y(int32_t x, int32_t r) const { return y[size_t(r) * w + x]; }
  uint8_t U(int32_t x, int32_t r) const { return u[size_t(r) * w + x]; }
  uint8_t V(int32_t x, int32_t r) const { return v[size_t(r) * w + x]; }
};

// Converts to full-range integer YUV in two passes. The first fills luma and keeps unrounded-down
// chroma per pixel, the second replaces the chroma of each 2 x 2 block by its average. The second
// pass writes row r + 1 and column x + 1, so odd dimensions would index past the row or the plane.
PreparePhoto PrepareFromRgb(int32_t w, int32_t h, const std::vector<uint8_t> &rgb) {
  PreparePhoto p{w, h, std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w) * h), std::vector<uint8_t>(size_t(w) * h)};
  std::vector<int> cu(size_t(w) * h), cv(size_t(w) * h);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *px = &rgb[(size_t(r) * w + x) * 3];
      const int R = px[0], G = px[1], B = px[2];
      // The weights add up to 256, so white (255, 255, 255) gives 255 after the shift and no clamp
      // is needed.
      p.y[size_t(r) * w + x] = uint8_t((77 * R + 150 * G + 29 * B) >> 8);
      // These weights add up to 0, so grey lands on 128. The sums can be negative, which is why
      // the values stay int until the block average is taken.
      cu[size_t(r) * w + x] = ((-43 * R - 85 * G + 128 * B) >> 8) + 128;
      cv[size_t(r) * w + x] = ((128 * R - 107 * G - 21 * B) >> 8) + 128;
    }
  for (int32_t r = 0; r < h; r += 2)
    for (int32_t x = 0; x < w; x += 2) {
      int su = 0, sv = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) su += cu[size_t(r + dy) * w + x + dx], sv += cv[size_t(r + dy) * w + x + dx];
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          p.u[size_t(r + dy) * w + x + dx] = uint8_t(std::clamp(su / 4, 0, 255));
          p.v[size_t(r + dy) * w + x + dx] = uint8_t(std::clamp(sv / 4, 0, 255));
        }
    }
  return p;
}

// Decodes the test picture and packs its rows without padding, three bytes a pixel, as
// PrepareFromRgb indexes them. The check is EXPECT because gtest's ASSERT macros cannot be used in
// a function that returns a value.
PreparePhoto Portrait() {
  auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  EXPECT_TRUE(img.ok());
  const int32_t w = int32_t(img.value.width()), h = int32_t(img.value.height());
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int32_t r = 0; r < h; ++r) std::memcpy(&rgb[size_t(r) * w * 3], img.value.row(uint32_t(r)), size_t(w) * 3);
  return PrepareFromRgb(w, h, rgb);
}

// The photo turned a quarter turn to the left (counter-clockwise): new (x, y) = old (W - 1 - y, x).
PreparePhoto TurnLeft(const PreparePhoto &p) {
  // Width and height trade places. With an even width the old pixel pairs land on even rows again,
  // so chroma stays constant over aligned 2 x 2 blocks and Encode can still subsample it without
  // loss.
  PreparePhoto q{p.h, p.w, std::vector<uint8_t>(p.y.size()), std::vector<uint8_t>(p.y.size()), std::vector<uint8_t>(p.y.size())};
  for (int32_t r = 0; r < q.h; ++r)
    for (int32_t x = 0; x < q.w; ++x) {
      // The new column serves as the old row: new (0, 0) takes old (W - 1, 0), the top right
      // corner.
      const size_t from = size_t(x) * p.w + (p.w - 1 - r), to = size_t(r) * q.w + x;
      q.y[to] = p.y[from], q.u[to] = p.u[from], q.v[to] = p.v[from];
    }
  return q;
}

// Turned to the right (clockwise): new (x, y) = old (y, H - 1 - x).
PreparePhoto TurnRight(const PreparePhoto &p) {
  PreparePhoto q{p.h, p.w, std::vector<uint8_t>(p.y.size()), std::vector<uint8_t>(p.y.size()), std::vector<uint8_t>(p.y.size())};
  for (int32_t r = 0; r < q.h; ++r)
    for (int32_t x = 0; x < q.w; ++x) {
      // New (0, 0) takes old (0, H - 1), the bottom left corner.
      const size_t from = size_t(p.h - 1 - x) * p.w + r, to = size_t(r) * q.w + x;
      q.y[to] = p.y[from], q.u[to] = p.u[from], q.v[to] = p.v[from];
    }
  return q;
}

// The photo in one of the six layouts, owning its planes.
struct Source {
  // The plane pointers in `image` point into these vectors, so a Source must outlive every
  // EngineImage copied from it. Moving one keeps the pointers good because a moved vector hands
  // over its buffer, but a copy would still point at the original's planes.
  std::vector<uint8_t> p0, p1, p2;
  EngineImage image{};
};

// Lays the photo out in tightly packed rows. Taking the chroma of the even pixel, and of every
// second row for 0x601 and 0x801, loses nothing because the chroma is constant over each 2 x 2
// block. That lets Expected look up every format in the same full-resolution planes.
Source Encode(const PreparePhoto &p, int32_t format) {
  Source s;
  const int32_t W = p.w, H = p.h;
  s.image.format = format;
  s.image.width = W;
  s.image.height = H;
  switch (format) {
    case 0x501:
    case 0x506:
      s.p0.resize(size_t(2 * W) * H);
      for (int32_t r = 0; r < H; ++r)
        for (int32_t k = 0; k < W / 2; ++k) {
          uint8_t *q = &s.p0[size_t(r) * 2 * W + 4 * k];
          const uint8_t y0 = p.Y(2 * k, r), y1 = p.Y(2 * k + 1, r), u = p.U(2 * k, r), v = p.V(2 * k, r);
          // The second layout is the first with its four bytes reversed in pairs: byte 0 holds the
          // luma of the odd pixel, which is what Expected has to undo for 0x506.
          if (format == 0x501) q[0] = y0, q[1] = u, q[2] = y1, q[3] = v;
          else q[0] = y1, q[1] = v, q[2] = y0, q[3] = u;
        }
      // FA_PrepareFace reads a pitch only for 0x506, where it finds the crop's first row; the
      // other formats derive their row lengths from the width.
      s.image.pitches[0] = 2 * W;
      break;
    case 0x601:
    case 0x603: {
      const int32_t ch = format == 0x601 ? H / 2 : H, step = format == 0x601 ? 2 : 1;
      s.p0 = p.y;
      s.p1.resize(size_t(W / 2) * ch);
      s.p2.resize(size_t(W / 2) * ch);
      for (int32_t r = 0; r < ch; ++r)
        for (int32_t k = 0; k < W / 2; ++k) {
          s.p1[size_t(r) * (W / 2) + k] = p.U(2 * k, r * step);
          s.p2[size_t(r) * (W / 2) + k] = p.V(2 * k, r * step);
        }
      s.image.pitches[0] = W, s.image.pitches[1] = s.image.pitches[2] = W / 2;
      break;
    }
    default: {  // 0x801, 0x803
      const int32_t ch = format == 0x801 ? H / 2 : H, step = format == 0x801 ? 2 : 1;
      s.p0 = p.y;
      s.p1.resize(size_t(W) * ch);
      for (int32_t r = 0; r < ch; ++r)
        for (int32_t k = 0; k < W / 2; ++k) {
          s.p1[size_t(r) * W + 2 * k] = p.U(2 * k, r * step);
          s.p1[size_t(r) * W + 2 * k + 1] = p.V(2 * k, r * step);
        }
      s.image.pitches[0] = W, s.image.pitches[1] = W;
      break;
    }
  }
  // Set last, since the resizing above may move the buffers. A layout without a second or third
  // plane gets null there, the value FA_PrepareFace tests for.
  s.image.planes[0] = s.p0.data();
  s.image.planes[1] = s.p1.empty() ? nullptr : s.p1.data();
  s.image.planes[2] = s.p2.empty() ? nullptr : s.p2.data();
  return s;
}

// The expected crop in source pixels and the working size. `step` is the source distance between
// neighbouring working pixels in 1/1024 pixel, so 1024 samples one to one and 2048 takes every
// second pixel.
struct Geometry {
  int32_t left, top, cropWidth, cropHeight, workWidth, workHeight, step;
};

// The crop steps as written, in plain integers.
Geometry CropOf(int32_t W, int32_t H, int32_t x, int32_t y, int32_t w) {
  Geometry g{};
  // The square runs from half a face before the rectangle's corner and is four halves long. For x
  // 300, y 200 and w 400 in a 1000 x 800 photo, half is 200 and side 800: columns 100 to 900, and
  // rows 0 to 799 after the cut at the photo's edge.
  const int32_t half = w >> 1, side = 4 * half;
  const int32_t rs = y - half;
  g.top = std::max(rs, 0);
  // The end is measured from the unclamped start, so a start above the photo shortens the crop
  // instead of shifting it. With y 10 and w 100, rs is -40 and side 200: top is 0, the end 160 and
  // the height 160.
  g.cropHeight = std::min(rs + side, H - 1) - g.top;
  int32_t cs = x - half;
  if (cs % 2 != 0) cs -= 1;  // lowest bit cleared: -3 becomes -4, 5 becomes 4
  g.left = std::max(cs, 0);
  g.cropWidth = std::min(cs + side, W - 1) - g.left;
  g.workWidth = w <= 400 ? 400 : 800;
  // Both axes share the width's scale, so the face keeps its proportions, and a crop cut at an
  // edge gives a working image that is not square. The division needs a crop with positive width,
  // so refused rectangles must not be passed here.
  g.workHeight = g.cropHeight * g.workWidth / g.cropWidth;
  g.step = g.cropWidth * 1024 / g.workWidth;
  return g;
}

// One call's outputs together with the buffer they were written to. FA_PrepareFace is told no
// buffer size, so the buffer must hold the tallest result: a crop cut more in width than in height
// comes out taller than wide, for example 270 x 280 becomes 400 x 414. The 0xCC fill shows whether
// anything was written.
struct Prepared {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(size_t(800) * 1600 * 2, 0xCC);
  FaWorkImage work{};
  FaFaceBox box{};
  FaOrientation orientation{};
  FaCrop crop{};
  int32_t rc = -1;
  uint8_t Y(int32_t c, int32_t r) const { return buffer[size_t(r) * work.pitch + 2 * c]; }
  // `k` counts pixel pairs, not pixels: each pair takes four bytes, Y U Y V, so pixel c has its
  // chroma at k = c / 2.
  uint8_t U(int32_t k, int32_t r) const { return buffer[size_t(r) * work.pitch + 4 * k + 1]; }
  uint8_t V(int32_t k, int32_t r) const { return buffer[size_t(r) * work.pitch + 4 * k + 3]; }
};

Prepared Prepare(MMemMgrHandle pool, const EngineImage &src, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h) {
  Prepared p;
  p.work.data = p.buffer.data();
  // Sevens occur in no real orientation matrix, so a refusal that leaves the orientation alone can
  // be told from one that writes it.
  p.orientation = {7, 7, 7, 7, 7, 7};
  p.rc = FA_PrepareFace(pool, &src, &p.work, mode, x, y, w, h, &p.box, &p.orientation, &p.crop);
  return p;
}

// The working pixel (c, r) of `format` by the table: luma and the chroma of pair c / 2.
void Expected(const PreparePhoto &p, int32_t format, const Geometry &g, int32_t c, int32_t r, uint8_t out[3]) {
  // Adding 512, half of 1024, rounds to the nearest source pixel. At step 691, working columns 0
  // to 3 read source offsets 0, 1, 1 and 2.
  const int32_t sx = g.left + ((512 + c * g.step) >> 10), sy = g.top + ((r * g.step + 512) >> 10);
  out[0] = p.Y(sx, sy);
  if (format == 0x506) {
    // Luma read at byte 2i of the Y1 V Y0 U layout, the group's samples stored 1, 0, 3, 2: exact
    // only when the step is one source pixel.
    const int32_t sc = g.left + ((512 + (c ^ 1) * g.step) >> 10);
    // `c ^ 1` undoes the swapped storing and `sc ^ 1` the swapped bytes in the source; the latter
    // relies on `left` being even. At step 1024 the two cancel. At step 2048, working pixel 0
    // takes the sample at offset 2 and so the luma of source pixel left + 3.
    out[0] = p.Y(sc ^ 1, sy);
  }
  // For the half-height formats each chroma row serves two working rows, and an odd height has one
  // row too many: with 5 rows `have` is 2, and row 4 falls back from chroma row 2 to 1.
  const int32_t k = c / 2, have = g.workHeight / 2, hr = std::min(r / 2, have - 1);
  int32_t cx = 0, cy = 0;  // full-resolution position whose 2 x 2 block holds the chroma
  switch (format) {
    case 0x501:
    case 0x506:
      // The shift by 11 counts pairs of source pixels, and the factor 2 turns the pair back into a
      // pixel column.
      cx = g.left + 2 * ((512 + 2 * k * g.step) >> 11), cy = sy;
      break;
    case 0x601:
      // Working and source chroma planes are both half as wide as their luma, so the luma step
      // applies unchanged. The rounding differs from the pair formats, though: at step 1536 and k
      // = 1 this gives sample 2, while (512 + 3072) >> 11 gives pair 1. The chroma therefore has
      // to be worked out per format, even where the luma agrees.
      cx = 2 * ((g.left >> 1) + ((512 + k * g.step) >> 10)), cy = 2 * ((g.top >> 1) + ((hr * g.step + 512) >> 10));
      break;
    case 0x603:
      cx = 2 * ((g.left >> 1) + ((512 + k * g.step) >> 10)), cy = g.top + ((r * g.step + 512) >> 10);
      break;
    case 0x801:
      cx = (g.left & ~1) + 2 * ((512 + k * 2 * g.step) >> 11), cy = 2 * ((g.top >> 1) + ((hr * 2 * g.step + 512) >> 11));
      break;
    case 0x803:
      // The row also uses the doubled step with 512, which is a quarter of a unit here rather than
      // a half. At step 1536, row 1 takes its chroma from source row 1 but its luma from row 2.
      cx = (g.left & ~1) + 2 * ((512 + k * 2 * g.step) >> 11), cy = g.top + ((r * 2 * g.step + 512) >> 11);
      break;
  }
  out[1] = p.U(cx, cy);
  out[2] = p.V(cx, cy);
}

// Compares the crop, working size, box and orientation with CropOf for rectangles inside the photo
// and over its edges. The photo is one flat value because no pixel is looked at.
TEST(FaPrepare, CropGeometryByItsSteps) {
  PreparePhoto flat;
  flat.w = 1000, flat.h = 800;
  flat.y.assign(size_t(flat.w) * flat.h, 100), flat.u = flat.v = flat.y;
  const Source src = Encode(flat, 0x501);
  FaTestPool pool(8 << 20);
  struct Case {
    const char *name;
    int32_t x, y, w, h;
  } cases[] = {
      {"400 wide works at 400", 300, 200, 400, 380},  {"401 wide works at 800", 300, 200, 401, 380},
      {"odd width: side 2w - 2", 400, 300, 201, 201}, {"odd start rounds left", 403, 300, 200, 200},
      {"start -1 becomes -2, then 0", 99, 300, 200, 200}, {"top-left corner", 10, 10, 100, 120},
      {"right and bottom edges", 900, 700, 150, 150}, {"small face", 500, 400, 21, 21},
      {"crop ending at the photo's width", 775, 300, 150, 150}, {"crop ending at the photo's height", 300, 575, 150, 150},
      {"crop ending one short of the width", 773, 300, 150, 150},
  };
  for (const Case &c : cases) {
    const Geometry g = CropOf(flat.w, flat.h, c.x, c.y, c.w);
    const Prepared p = Prepare(pool.handle, src.image, 1, c.x, c.y, c.w, c.h);
    ASSERT_EQ(p.rc, 0) << c.name;
    EXPECT_EQ(p.crop.left, g.left) << c.name;
    EXPECT_EQ(p.crop.top, g.top) << c.name;
    EXPECT_EQ(p.crop.cropWidth, g.cropWidth) << c.name;
    EXPECT_EQ(p.crop.workWidth, g.workWidth) << c.name;
    EXPECT_EQ(p.work.width, g.workWidth) << c.name;
    EXPECT_EQ(p.work.height, g.workHeight) << c.name;
    EXPECT_EQ(p.work.pitch, 2 * g.workWidth) << c.name;
    EXPECT_EQ(p.work.format, 0x501u) << c.name;
    // The box is the face rectangle relative to the crop, at the crop's scale. For the first case
    // left is 100 and the scale 400 / 800, so x becomes (300 - 100) / 2 = 100 and the width 200.
    EXPECT_EQ(p.box.x, (c.x - g.left) * g.workWidth / g.cropWidth) << c.name;
    EXPECT_EQ(p.box.y, (c.y - g.top) * g.workWidth / g.cropWidth) << c.name;
    EXPECT_EQ(p.box.width, c.w * g.workWidth / g.cropWidth) << c.name;
    EXPECT_EQ(p.box.height, c.h * g.workWidth / g.cropWidth) << c.name;
    const FaOrientation want{1, 0, p.box.x + p.box.width / 2, 0, 1, p.box.y + p.box.height / 2};
    EXPECT_EQ(std::memcmp(&p.orientation, &want, sizeof want), 0) << c.name;
    EXPECT_EQ(pool.InUse(), 0u) << c.name;
  }
  // The quoted values: 400 vs 401 wide, 2w - 2, an odd start, -1 to 0.
  EXPECT_EQ(CropOf(1000, 800, 300, 200, 400).workWidth, 400);
  // 400 and 401 both halve to 200 and cut the same 800-pixel square; only the working width, and
  // with it the step, changes from 2048 to 1024.
  EXPECT_EQ(CropOf(1000, 800, 300, 200, 401).workWidth, 800);
  EXPECT_EQ(CropOf(1000, 800, 400, 300, 201).cropWidth, 400);
  EXPECT_EQ(CropOf(1000, 800, 403, 300, 200).left, 302);
  EXPECT_EQ(CropOf(1000, 800, 99, 300, 200).left, 0);
  // A face well inside gives a square working image.
  EXPECT_EQ(Prepare(pool.handle, src.image, 1, 300, 250, 300, 300).work.height, 400);
}

// Checks every working pixel of each format against Expected, and then the luma of the formats
// against each other.
TEST(FaPrepare, EveryFormatSamplesAsItsTableSays) {
  const PreparePhoto photo = Portrait();
  FaTestPool pool(16 << 20);
  const int32_t formats[] = {0x501, 0x506, 0x601, 0x603, 0x801, 0x803};
  // The widths give different steps where the photo holds the whole crop: 200 gives 1024, 61 cuts
  // 120 pixels and repeats source pixels at step 307, and 219 cuts 436 and skips some at step
  // 1116. The rectangle with negative corners is cut at the left and top.
  struct Face {
    int32_t x, y, w, h;
  } faces[] = {{150, 180, 200, 200}, {170, 200, 180, 190}, {171, 161, 219, 230}, {-30, -20, 200, 180}, {300, 420, 301, 300}, {40, 60, 61, 61}};
  std::vector<uint8_t> lumaOf0x501;
  for (const Face &f : faces) {
    const Geometry g = CropOf(photo.w, photo.h, f.x, f.y, f.w);
    for (int32_t format : formats) {
      const Source src = Encode(photo, format);
      const Prepared p = Prepare(pool.handle, src.image, 1, f.x, f.y, f.w, f.h);
      ASSERT_EQ(p.rc, 0) << std::hex << format;
      ASSERT_EQ(p.work.height, g.workHeight);
      for (int32_t r = 0; r < g.workHeight; ++r)
        for (int32_t c = 0; c < g.workWidth; ++c) {
          uint8_t want[3];
          Expected(photo, format, g, c, r, want);
          ASSERT_EQ(p.Y(c, r), want[0]) << std::hex << format << std::dec << " at " << c << "," << r;
          if (c % 2 == 0) {
            ASSERT_EQ(p.U(c / 2, r), want[1]) << std::hex << format << std::dec << " at " << c << "," << r;
            ASSERT_EQ(p.V(c / 2, r), want[2]) << std::hex << format << std::dec << " at " << c << "," << r;
          }
        }
      // The same working luma from every layout.
      std::vector<uint8_t> luma;
      for (int32_t r = 0; r < g.workHeight; ++r)
        for (int32_t c = 0; c < g.workWidth; ++c) luma.push_back(p.Y(c, r));
      // 0x501 must stay first in `formats`, since its luma is the reference for the others. 0x506
      // is compared only at step 1024, where its swapped group order has no effect.
      if (format == 0x501) lumaOf0x501 = luma;
      else if (format != 0x506 || g.step == 1024) EXPECT_EQ(luma, lumaOf0x501) << std::hex << format;
      EXPECT_EQ(pool.InUse(), 0u);
    }
  }
}

// Uses the upright result as the reference and applies the turn to it pixel by pixel, so sampling
// plays no part in the comparison.
TEST(FaPrepare, QuarterTurnsMapAboutTheFaceCentre) {
  const PreparePhoto photo = Portrait();
  const Source src = Encode(photo, 0x501);
  FaTestPool pool(16 << 20);
  const Prepared upright = Prepare(pool.handle, src.image, 1, 150, 180, 210, 220);
  ASSERT_EQ(upright.rc, 0);
  const int32_t w = upright.work.width, h = upright.work.height;
  const int32_t cx = upright.box.x + upright.box.width / 2, cy = upright.box.y + upright.box.height / 2;
  for (int32_t mode : {2, 3}) {
    const Prepared turned = Prepare(pool.handle, src.image, mode, 150, 180, 210, 220);
    ASSERT_EQ(turned.rc, 0);
    // Read as two rows of three, the numbers take an offset from the face centre in the turned
    // image to a position in the upright one. In mode 2, sx = cx + (r - cy) and sy = cy - (c -
    // cx), which gives the rows 0, 1, cx and -1, 0, cy.
    const FaOrientation want = mode == 2 ? FaOrientation{0, 1, cx, -1, 0, cy} : FaOrientation{0, -1, cx, 1, 0, cy};
    EXPECT_EQ(std::memcmp(&turned.orientation, &want, sizeof want), 0);
    // The box is reported in upright coordinates in every mode; the turn is carried by the
    // orientation alone.
    EXPECT_EQ(std::memcmp(&turned.box, &upright.box, sizeof upright.box), 0);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        const int32_t sx = mode == 2 ? cx - cy + r : cx + cy - r, sy = mode == 2 ? cx + cy - c : cy - cx + c;
        // Source row 0 and column 0 count as outside. The test also guards the lookups below,
        // which would otherwise index with negative positions.
        const bool inside = sx >= 1 && sx <= w - 1 && sy >= 1 && sy <= h - 1;
        ASSERT_EQ(turned.Y(c, r), inside ? upright.Y(sx, sy) : 0) << mode << " at " << c << "," << r;
        if (c % 2 == 0) {
          ASSERT_EQ(turned.U(c / 2, r), inside ? upright.U(sx / 2, sy) : 0);
          ASSERT_EQ(turned.V(c / 2, r), inside ? upright.V(sx / 2, sy) : 0);
        }
      }
  }
}

TEST(FaPrepare, TurnedPhotoGivesTheUprightWorkingImage) {
  // A 200-pixel face is cut as a 400-pixel square and sampled one to one, so the photo turned a
  // quarter turn and prepared in mode 2 (turned left) or 3 (turned right) gives the upright
  // working image, apart from the one-pixel frame the turn about a pixel centre leaves.
  const PreparePhoto photo = Portrait();
  const int32_t x = 160, y = 180, side = 200;
  FaTestPool pool(16 << 20);
  const Source up = Encode(photo, 0x501);
  const Prepared upright = Prepare(pool.handle, up.image, 1, x, y, side, side);
  ASSERT_EQ(upright.rc, 0);
  ASSERT_EQ(upright.crop.cropWidth, 400);
  struct Case {
    int32_t mode;
    PreparePhoto turned;
    // Turning left sends old (X, Y) to (Y, W - 1 - X), so the face's last column, x + side - 1,
    // becomes its first row, W - x - side. Turning right does the same with the rows and H.
    int32_t tx, ty;  // the face rectangle in the turned photo
    // The centre is (200, 200), so mode 2 reads row 400 - c of the turned crop. That crop's row 0
    // is upright column 399, hence upright column c - 1. Mode 3 reads column 400 - r and loses one
    // row in the same way.
    int32_t dx, dy;  // upright pixel (c + dx, r + dy) for working pixel (c, r)
  } cases[] = {{2, TurnLeft(photo), y, photo.w - x - side, -1, 0}, {3, TurnRight(photo), photo.h - y - side, x, 0, -1}};
  for (const Case &c : cases) {
    const Source src = Encode(c.turned, 0x501);
    const Prepared p = Prepare(pool.handle, src.image, c.mode, c.tx, c.ty, side, side);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.work.width, 400);
    ASSERT_EQ(p.work.height, 400);
    int32_t compared = 0;
    // Starts past the blank row and column, and keeps the shifted position inside the upright
    // image.
    for (int32_t r = 1; r < 399; ++r)
      for (int32_t col = 2; col < 398; ++col) {
        ASSERT_EQ(p.Y(col, r), upright.Y(col + c.dx, r + c.dy)) << c.mode << " at " << col << "," << r;
        if (col % 2 == 0) {
          // The chroma of the pair that holds the upright source pixel.
          ASSERT_EQ(p.U(col / 2, r), upright.U((col + c.dx) / 2, r + c.dy)) << c.mode << " at " << col << "," << r;
          ASSERT_EQ(p.V(col / 2, r), upright.V((col + c.dx) / 2, r + c.dy)) << c.mode << " at " << col << "," << r;
        }
        ++compared;
      }
    EXPECT_EQ(compared, 398 * 396);
    // Writes pictures only when the variable names a directory; the checks do not depend on it.
    if (const char *dir = std::getenv("FA_PREPARE_PNG")) {
      // The working image's luma beside the upright one, for the eye.
      auto out = imageio::PixelBuffer::Create(800, 400, imageio::PixelLayout::RGB);
      ASSERT_TRUE(out.ok());
      for (int32_t r = 0; r < 400; ++r)
        for (int32_t col = 0; col < 800; ++col) {
          const uint8_t v = col < 400 ? upright.Y(col, r) : p.Y(col - 400, r);
          uint8_t *px = out.value.row(uint32_t(r)) + 3 * col;
          px[0] = px[1] = px[2] = v;
        }
      EXPECT_TRUE(imageio::WritePng(std::string(dir) + "/turned_mode" + std::to_string(c.mode) + ".png", out.value).ok());
    }
    // The frame stays 0.
    EXPECT_EQ(p.Y(c.mode == 2 ? 0 : 200, c.mode == 2 ? 200 : 0), 0);
  }
}

TEST(FaPrepare, RefusalsAndPoolExhaustion) {
  const PreparePhoto photo = Portrait();
  const Source src = Encode(photo, 0x501);
  FaTestPool pool(16 << 20);
  // A width of 1 or 0 halves to 0 and cuts an empty square wherever it lies, and a negative one
  // gives a negative side. For the single working row, y 698 starts the crop at row 598; in a
  // photo of 600 rows that leaves 1 row by 400 columns, below the minimum of 2 working rows.
  struct Case {
    const char *name;
    int32_t x, y, w, h, mode, rc;
  } cases[] = {
      {"mode 0", 150, 180, 200, 200, 0, 5},       {"mode 4", 150, 180, 200, 200, 4, 5},
      {"right of the photo", 900, 180, 200, 200, 1, 5}, {"below the photo", 150, 1900, 200, 200, 1, 5},
      {"at the last column", 511, 180, 1, 1, 1, 5},     {"zero width", 150, 180, 0, 200, 1, 5},
      {"negative width", 150, 180, -50, 200, 1, 5},     {"one working row", 150, 698, 200, 200, 1, 5},
  };
  for (const Case &c : cases) {
    Prepared p = Prepare(pool.handle, src.image, c.mode, c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.rc, c.rc) << c.name;
    EXPECT_EQ(pool.InUse(), 0u) << c.name;
    // An unknown mode is refused only at the end, after the image has been copied unturned and the
    // box and crop filled in. The geometry refusals return before the first write.
    if (c.mode != 1) {
      // Everything but the orientation is written.
      EXPECT_EQ(p.work.width, 400) << c.name;
      EXPECT_EQ(p.orientation.a, 7) << c.name;
    } else {
      EXPECT_EQ(p.buffer[0], 0xCC) << c.name;  // nothing written
    }
  }
  // Unknown format codes and missing records.
  for (int32_t format : {0x604, 0x701, 0x201, 0}) {
    // Codes between the accepted ones must be refused too, so the format check cannot be a range
    // test. The copy shares the planes of `src`.
    EngineImage other = src.image;
    other.format = format;
    EXPECT_EQ(Prepare(pool.handle, other, 1, 150, 180, 200, 200).rc, 4) << format;
  }
  EngineImage noPlane = src.image;
  noPlane.planes[0] = nullptr;
  EXPECT_EQ(Prepare(pool.handle, noPlane, 1, 150, 180, 200, 200).rc, 3);
  const Source planar = Encode(photo, 0x601);
  EngineImage noChroma = planar.image;
  noChroma.planes[2] = nullptr;
  EXPECT_EQ(Prepare(pool.handle, noChroma, 1, 150, 180, 200, 200).rc, 3);
  FaWorkImage work{};
  FaFaceBox box;
  FaOrientation o;
  FaCrop crop;
  // `work` has a null data pointer, which is refused before any output is touched.
  EXPECT_EQ(FA_PrepareFace(pool.handle, &src.image, &work, 1, 150, 180, 200, 200, &box, &o, &crop), 3);
  // Pools too small for the YUYV buffer and the planes: 2, with nothing kept.
  std::vector<uint8_t> block(2 << 20);
  // One face needs 640,064 bytes in five blocks (64, 320,000, 160,000 and twice 80,000) plus the
  // pool's own bookkeeping, so the growing pools fail at different requests.
  for (size_t bytes = 256; bytes < block.size(); bytes += 37 * 1024) {
    MMemMgrHandle small = MMemMgrCreate(block.data(), bytes);
    Prepared p = Prepare(small, src.image, 1, 150, 180, 200, 200);
    EXPECT_TRUE(p.rc == 0 || p.rc == 2) << bytes;
    // Below 320,000 bytes not even the YUYV buffer fits, so success is impossible. Above that the
    // pool's bookkeeping decides, and either result is accepted.
    if (bytes < 400 * 400 * 2) EXPECT_EQ(p.rc, 2) << bytes;
    MMemStats st{};
    MMemGetStats(small, &st);
    // Blocks taken before the failing request must be given back as well, which the destructor of
    // PoolBlocks does on every return.
    EXPECT_EQ(st.bytes_in_use, 0u) << bytes;
  }
}

}  // namespace
