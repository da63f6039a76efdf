// Face crops to grey: grey values of every format code against the table, the shrink rule at its
// boundary, the extents and their cuts, and a real photo turned by 90, 180 and 270 degrees
// giving the same upright crop as the photo itself.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageio.h"
#include "kpl_crop.h"

namespace {

struct CropPool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit CropPool(size_t bytes = 8u << 20) : block(bytes), handle(MMemMgrCreate(block.data(), bytes)) {}
  size_t InUse() const {
    MMemStats s{};
    MMemGetStats(handle, &s);
    return s.bytes_in_use;
  }
};

// An image the test owns, in one format, over `bpp` bytes a pixel (planar codes: the luma plane).
struct Coded {
  int32_t w = 0, h = 0, bpp = 1, pitch = 0;
  std::vector<uint8_t> bytes;
  KplImage header{};
  void Make(int32_t width, int32_t height, int32_t bytesPerPixel, int32_t pitchBytes) {
    w = width, h = height, bpp = bytesPerPixel, pitch = pitchBytes;
    bytes.assign(size_t(pitch) * h + 64, 0);
    header = KplImage{kKplImageMarker, w, h, kKplDepth8U, bpp, pitch, bytes.data()};
  }
};

// The grey value of source pixel (x, y) as the format table reads it.
int32_t GreyRef(const Coded &img, int32_t format, int32_t x, int32_t y) {
  const uint8_t *row = img.bytes.data() + size_t(y) * img.pitch;
  auto mix = [](int32_t b, int32_t g, int32_t r) { return (74 * b + 732 * g + 218 * r + 512) / 1024; };
  switch (format) {
    case 0x101: {
      const int32_t p = row[x * img.bpp] + 256 * row[x * img.bpp + 1];
      return mix((p / 256) & 0xF8, (p / 8) & 0xFC, (p % 32) * 8);
    }
    case 0x105: {
      const int32_t p = row[x * img.bpp] + 256 * row[x * img.bpp + 1];
      return mix((p % 32) * 8, (p / 8) & 0xFC, (p / 256) & 0xF8);
    }
    case 0x201:
      return mix(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    case 0x204:
      return mix(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case 0x501:
      return row[2 * x];
    case 0x502:
      return x % 2 == 0 ? row[2 * x + 2] : row[2 * x - 2];
    case 0xC01:
      return img.bytes[size_t((y / 16) * (img.w / 16) + x / 16) * 512 + (y % 16) * 16 + x % 16];
    case 0x601:
    case 0x602:
    case 0x603:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803:
      return row[x];
    default:
      return 0;
  }
}

int32_t BytesPerPixel(int32_t format) {
  switch (format) {
    case 0x101:
    case 0x105:
    case 0x501:
    case 0x502:
      return 2;
    case 0x201:
    case 0x204:
      return 3;
    default:
      return 1;
  }
}

uint8_t Out(const KplImage *g, int32_t c, int32_t r) { return g->data[size_t(r) * g->pitch + c]; }

TEST(KplCrop, GreyOfEveryFormatCode) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> u(0, 255);
  CropPool pool;
  const int32_t formats[] = {0x101, 0x105, 0x201, 0x204, 0x501, 0x502, 0x601, 0x602,
                             0x603, 0x701, 0x801, 0x802, 0x803, 0xC01, 0x301, 0x504};
  // Rectangles with even and odd left edges, widths of one to five pixels beyond groups of four.
  const KplFaceRect rects[] = {{4, 2, 37, 40}, {5, 3, 26, 30}, {3, 1, 4, 20}, {7, 0, 10, 8}, {16, 16, 48, 40}};
  for (int32_t format : formats) {
    Coded img;
    const int32_t bpp = BytesPerPixel(format);
    // The tiled layout holds 512 bytes for every 16 x 16 pixels (the pitch is not used).
    img.Make(64, 64, bpp, format == 0xC01 ? 128 : 64 * bpp + 4);
    for (auto &b : img.bytes) b = uint8_t(u(rng));
    for (const KplFaceRect &r : rects) {
      int32_t ext = -1;
      float scale = -1;
      KplImage *g = kpl_cropToGrey(pool.handle, &img.header, r, format, &ext, &scale);
      ASSERT_NE(g, nullptr);
      const int32_t w = r.right - r.left, h = (r.bottom - r.top) * 12 / 10;
      ASSERT_EQ(g->width, w);
      ASSERT_EQ(g->height, h);
      EXPECT_EQ(ext, h - w);
      EXPECT_EQ(scale, 1.0f);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(Out(g, x, y), GreyRef(img, format, r.left + x, r.top + y))
              << std::hex << format << std::dec << " at " << x << "," << y;
      kpl_imageRelease(&g, pool.handle);
    }
  }
  EXPECT_EQ(pool.InUse(), 0u);
  // Pure colours through the weights.
  Coded red;
  red.Make(4, 4, 3, 12);
  for (int i = 0; i < 16; ++i) red.bytes[size_t(3 * i)] = 0, red.bytes[size_t(3 * i + 1)] = 0, red.bytes[size_t(3 * i + 2)] = 255;
  KplImage *g = kpl_cropToGrey(pool.handle, &red.header, {0, 0, 4, 3}, 0x201, nullptr, nullptr);
  EXPECT_EQ(Out(g, 1, 1), (218 * 255 + 512) >> 10);  // 54
  kpl_imageRelease(&g, pool.handle);
}

TEST(KplCrop, ShrinkBoundaryAndSizes) {
  Coded img;
  img.Make(1200, 1200, 1, 1200);
  for (int32_t y = 0; y < 1200; ++y)
    for (int32_t x = 0; x < 1200; ++x) img.bytes[size_t(y) * 1200 + x] = uint8_t(x * 7 + y * 3);
  CropPool pool;
  struct Case {
    int32_t w, d;          // rectangle width and height
    int32_t ow, oh, step;  // output and step (0: not shrunk)
    float scale;
  } cases[] = {
      {401, 333, 401, 399, 0, 1.0f},      // 159,999 pixels: copied
      {400, 334, 400, 400, 1024, 1.0f},   // 160,000: the shrink path at s = 1
      {500, 500, 333, 400, 1536, 1.5f},   // 500 x 600 extended
      {400, 400, 333, 399, 1228, 1.2f},   // 400 x 480: the float quotient falls below 400
      {300, 300, 300, 360, 0, 1.0f},      // extension 60
  };
  for (const Case &c : cases) {
    const KplFaceRect r{100, 50, 100 + c.w, 50 + c.d};
    int32_t ext = 0;
    float scale = 0;
    KplImage *g = kpl_cropToGrey(pool.handle, &img.header, r, 0x701, &ext, &scale);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->width, c.ow) << c.w;
    EXPECT_EQ(g->height, c.oh) << c.w;
    EXPECT_FLOAT_EQ(scale, c.scale) << c.w;
    EXPECT_EQ(ext, c.oh - c.ow) << c.w;
    const int32_t step = c.step ? c.step : 1024;
    for (int32_t y = 0; y < g->height; y += 7)
      for (int32_t x = 0; x < g->width; x += 5) {
        const int32_t sx = c.step ? (x * step + 512) >> 10 : x, sy = c.step ? (y * step + 512) >> 10 : y;
        ASSERT_EQ(Out(g, x, y), img.bytes[size_t(50 + sy) * 1200 + 100 + sx]) << c.w << " at " << x << "," << y;
      }
    kpl_imageRelease(&g, pool.handle);
  }
}

TEST(KplCrop, ExtentsAndCutsPerOrientation) {
  Coded img;
  img.Make(640, 480, 1, 640);
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x) img.bytes[size_t(y) * 640 + x] = uint8_t(x * 5 + y * 11);
  auto src = [&](int32_t x, int32_t y) { return img.bytes[size_t(y) * 640 + x]; };
  CropPool pool;
  struct Case {
    const char *name;
    int32_t orientation;
    KplFaceRect r;
    int32_t w, h;              // output size
    int32_t x00, y00;          // source of output (0, 0)
    int32_t xLast, yLast;      // source of the last output pixel
  } cases[] = {
      {"upright", 1, {100, 50, 400, 350}, 300, 360, 100, 50, 399, 409},
      {"upright cut at the bottom", 1, {100, 300, 200, 460}, 100, 179, 100, 300, 199, 478},
      {"top left", 2, {100, 50, 400, 350}, 300, 360, 100, 350, 459, 51},
      {"top left cut at the right", 2, {480, 50, 620, 250}, 200, 159, 480, 250, 638, 51},
      {"top right", 3, {200, 50, 500, 350}, 300, 360, 500, 50, 141, 349},
      {"top right cut at column 0", 3, {0, 100, 100, 200}, 100, 100, 100, 100, 1, 199},
      {"top right down to the last row", 3, {200, 380, 300, 480}, 100, 120, 300, 380, 181, 479},
      {"upside down", 4, {100, 380, 400, 470}, 300, 108, 400, 470, 101, 363},
      {"upside down cut at row 0", 4, {100, 50, 400, 350}, 300, 350, 400, 350, 101, 1},
  };
  for (const Case &c : cases) {
    int32_t ext = 0;
    float scale = 0;
    KplImage *g = kpl_cropToGreyOriented(pool.handle, &img.header, c.r, 0x701, c.orientation, &ext, &scale);
    ASSERT_NE(g, nullptr) << c.name;
    EXPECT_EQ(g->width, c.w) << c.name;
    EXPECT_EQ(g->height, c.h) << c.name;
    EXPECT_EQ(ext, c.h - c.w) << c.name;
    EXPECT_EQ(Out(g, 0, 0), src(c.x00, c.y00)) << c.name;
    EXPECT_EQ(Out(g, c.w - 1, c.h - 1), src(c.xLast, c.yLast)) << c.name;
    kpl_imageRelease(&g, pool.handle);
  }
  // An unknown code gives a zero-filled image of the computed size; a small pool gives none.
  int32_t ext = 77;
  KplImage *g = kpl_cropToGrey(pool.handle, &img.header, {10, 10, 50, 50}, 0x999, &ext, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->height, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(Out(g, x, y), 0);
  kpl_imageRelease(&g, pool.handle);
  EXPECT_EQ(kpl_cropToGreyOriented(pool.handle, &img.header, {10, 10, 50, 50}, 0x701, 5, nullptr, nullptr), nullptr);
  std::vector<uint8_t> tiny(1024);
  MMemMgrHandle small = MMemMgrCreate(tiny.data(), tiny.size());
  ext = 77;
  float scale = 5;
  EXPECT_EQ(kpl_cropToGrey(small, &img.header, {10, 10, 50, 50}, 0x701, &ext, &scale), nullptr);
  EXPECT_EQ(ext, 77);
  EXPECT_EQ(scale, 5.0f);
  EXPECT_EQ(pool.InUse(), 0u);
}

// The test portrait as RGB, and turned: 2 top to the left, 3 top to the right, 4 upside down.
struct CropRgb {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t *at(int32_t x, int32_t y) const { return &px[(size_t(y) * w + x) * 3]; }
};

CropRgb Portrait() {
  auto img = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg");
  EXPECT_TRUE(img.ok());
  CropRgb p{int32_t(img.value.width()), int32_t(img.value.height()), {}};
  p.px.resize(size_t(p.w) * p.h * 3);
  for (int32_t y = 0; y < p.h; ++y) std::memcpy(&p.px[size_t(y) * p.w * 3], img.value.row(uint32_t(y)), size_t(p.w) * 3);
  return p;
}

CropRgb CropTurn(const CropRgb &p, int32_t orientation) {
  CropRgb q;
  q.w = orientation == 4 ? p.w : p.h;
  q.h = orientation == 4 ? p.h : p.w;
  q.px.resize(p.px.size());
  for (int32_t y = 0; y < q.h; ++y)
    for (int32_t x = 0; x < q.w; ++x) {
      int32_t sx, sy;
      if (orientation == 2) sx = p.w - 1 - y, sy = x;       // the top now points left
      else if (orientation == 3) sx = y, sy = p.h - 1 - x;  // the top points right
      else sx = p.w - 1 - x, sy = p.h - 1 - y;
      std::memcpy(&q.px[(size_t(y) * q.w + x) * 3], p.at(sx, sy), 3);
    }
  return q;
}

Coded Encode(const CropRgb &p, int32_t format) {
  Coded c;
  const int32_t bpp = BytesPerPixel(format);
  c.Make(p.w, p.h, bpp, ((p.w * bpp + 3) / 4) * 4);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x) {
      const uint8_t *s = p.at(x, y);
      uint8_t *d = &c.bytes[size_t(y) * c.pitch + x * bpp];
      const uint8_t luma = uint8_t((77 * s[0] + 150 * s[1] + 29 * s[2]) >> 8);
      switch (format) {
        case 0x201:
          d[0] = s[2], d[1] = s[1], d[2] = s[0];
          break;
        case 0x101: {
          const uint16_t v = uint16_t((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | (s[0] >> 3));
          d[0] = uint8_t(v & 0xFF), d[1] = uint8_t(v >> 8);
          break;
        }
        case 0x501:
          d[0] = luma, d[1] = s[x % 2 ? 2 : 0];
          break;
        case 0x502:
          // Pairs Y1 U Y0 V: the even pixel's luma two bytes on, the odd pixel's two bytes back.
          c.bytes[size_t(y) * c.pitch + 2 * (x ^ 1)] = luma;
          c.bytes[size_t(y) * c.pitch + 2 * x + 1] = s[1];
          break;
        default:
          d[0] = luma;
      }
    }
  return c;
}

TEST(KplCrop, TurnedPhotosGiveTheUprightCrop) {
  const CropRgb up = Portrait();
  const int32_t W = up.w, H = up.h;
  CropPool pool(16u << 20);
  // A face copied directly and one large enough to be shrunk.
  const KplFaceRect faces[] = {{150, 170, 370, 400}, {60, 60, 440, 420}};
  for (int32_t format : {0x201, 0x101, 0x501, 0x502, 0x701}) {
    const Coded upright = Encode(up, format);
    const Coded turned[3] = {Encode(CropTurn(up, 2), format), Encode(CropTurn(up, 3), format), Encode(CropTurn(up, 4), format)};
    for (const KplFaceRect &f : faces) {
      int32_t ext0 = 0;
      float s0 = 0;
      KplImage *want = kpl_cropToGrey(pool.handle, &upright.header, f, format, &ext0, &s0);
      ASSERT_NE(want, nullptr);
      // The turned rectangles. The turned reads start on the rectangle's exclusive edge, so each
      // is the turned upright rectangle moved one pixel toward the origin across the face.
      const KplFaceRect rects[3] = {{f.top, W - 1 - f.right, f.bottom, W - 1 - f.left},
                                    {H - 1 - f.bottom, f.left, H - 1 - f.top, f.right},
                                    {W - 1 - f.right, H - 1 - f.bottom, W - 1 - f.left, H - 1 - f.top}};
      for (int32_t o = 2; o <= 4; ++o) {
        int32_t ext = 0;
        float s = 0;
        KplImage *got = kpl_cropToGreyOriented(pool.handle, &turned[o - 2].header, rects[o - 2], format, o, &ext, &s);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->width, want->width) << std::hex << format << std::dec << " orientation " << o;
        ASSERT_EQ(got->height, want->height);
        EXPECT_EQ(ext, ext0);
        EXPECT_EQ(s, s0);
        for (int32_t y = 0; y < want->height; ++y)
          ASSERT_EQ(std::memcmp(got->data + size_t(y) * got->pitch, want->data + size_t(y) * want->pitch,
                                size_t(want->width)),
                    0)
              << std::hex << format << std::dec << " orientation " << o << " row " << y;
        kpl_imageRelease(&got, pool.handle);
      }
      kpl_imageRelease(&want, pool.handle);
    }
  }
  EXPECT_EQ(pool.InUse(), 0u);
}

}  // namespace
