// Pictures: the premultiplication table, the upload's staging image and texture, the texture
// limits, the nine-block and clipped-quad vertices, the stretch sizes, the image element's markup
// and measure, the "@2x" choice, and the shared image cache counted in decodes and textures.
#include <gtest/gtest.h>
// The image layer before the X headers, whose Status macro would hide its type.
#include "imageio.h"
// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
// clang-format on
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quindle/Image.h"
#include "quindle/QuiImage.h"
#include "window_test_util.h"

using namespace PubQuindle;
using quindle_test::Rig;
using quindle_test::Settle;

namespace {

// A w x h RGBA file of one colour at `path`.
void WriteSolidPng(const std::string &path, uint32_t w, uint32_t h, const uint8_t (&rgba)[4]) {
  auto buffer = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGBA);
  ASSERT_TRUE(buffer.ok());
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) std::memcpy(buffer.value.row(y) + x * 4, rgba, 4);
  ASSERT_TRUE(imageio::WritePng(path, buffer.value).ok());
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quindle_image_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace

TEST(ImageTable, PremultiplicationTableIsTheRoundedProduct) {
  const uint8_t *t = GetPreMtTable();
  for (int a = -255; a <= 255; ++a)
    for (int c = 0; c < 256; ++c) {
      // Written out: the signed quotient truncated toward zero, low 8 bits kept.
      long q = (static_cast<long>(a) * c + 127) / 255;
      ASSERT_EQ(t[a * 256 + c], static_cast<uint8_t>(q & 0xFF)) << "a=" << a << " c=" << c;
    }
  EXPECT_EQ(t[128 * 256 + 200], 100);
  EXPECT_EQ(t[128 * 256 + 50], 25);
  EXPECT_EQ(t[255 * 256 + 77], 77);
  EXPECT_EQ(t[0 * 256 + 255], 0);
}

TEST(ImageUpload, StagingBorderPremultiplyAndRowOrder) {
  const uint32_t w = 100, h = 50;
  std::vector<uint8_t> pixels(w * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = &pixels[(y * w + x) * 4];
      p[0] = 200, p[1] = 100, p[2] = 50, p[3] = 128;
      if (y == 0) p[0] = 10;  // marks the first row
    }
  tagImgLoadData record{w, h, w * 4, 32, pixels.data()};
  struct Case {
    uint32_t flags;
    int32_t tw, th, b;
    uint8_t px[4];
    bool first_row_on_top;
  } cases[] = {
      {0, 102, 52, 1, {100, 50, 25, 128}, true},
      {kTexPremultiplied, 102, 52, 1, {200, 100, 50, 128}, true},
      {kTexNoBorder, 100, 50, 0, {100, 50, 25, 128}, true},
      {kTexNoBorder | kTexPremultiplied | kTexBottomUp, 100, 50, 0, {200, 100, 50, 128}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    uint8_t *staging = nullptr;
    int32_t tw = 0, th = 0, bpp = 0;
    ASSERT_TRUE(BuildTextureStaging(record, c.flags, &staging, &tw, &th, &bpp));
    EXPECT_EQ(tw, c.tw);
    EXPECT_EQ(th, c.th);
    EXPECT_EQ(bpp, 4);
    auto at = [&](int x, int y) { return staging + (static_cast<size_t>(y) * tw + x) * 4; };
    // The outer ring is fully transparent with a border.
    if (c.b) {
      for (int x = 0; x < tw; ++x)
        for (int y : {0, th - 1}) EXPECT_EQ(std::memcmp(at(x, y), "\0\0\0\0", 4), 0) << x << "," << y;
      for (int y = 0; y < th; ++y)
        for (int x : {0, tw - 1}) EXPECT_EQ(std::memcmp(at(x, y), "\0\0\0\0", 4), 0) << x << "," << y;
    }
    EXPECT_EQ(std::memcmp(at(c.b + 5, c.b + 7), c.px, 4), 0);
    const uint8_t *top = at(c.b, c.b), *bottom = at(c.b, th - 1 - c.b);
    bool premul = !(c.flags & kTexPremultiplied);
    uint8_t marked = premul ? 5 : 10;  // (10 * 128 + 127) / 255 = 5
    EXPECT_EQ(c.first_row_on_top ? top[0] : bottom[0], marked);
    std::free(staging);
  }
  // Refused before anything happens.
  uint8_t *staging = nullptr;
  int32_t tw, th, bpp;
  tagImgLoadData bad = record;
  bad.bits_per_pixel = 16;
  EXPECT_FALSE(BuildTextureStaging(bad, 0, &staging, &tw, &th, &bpp));
  bad = record, bad.width = 0;
  EXPECT_FALSE(BuildTextureStaging(bad, 0, &staging, &tw, &th, &bpp));
  bad = record, bad.pixels = nullptr;
  EXPECT_FALSE(BuildTextureStaging(bad, 0, &staging, &tw, &th, &bpp));
  // 24 and 8 bits are copied as they are.
  uint8_t rgb[3 * 2] = {1, 2, 3, 4, 5, 6};
  tagImgLoadData r24{2, 1, 6, 24, rgb};
  ASSERT_TRUE(BuildTextureStaging(r24, 0, &staging, &tw, &th, &bpp));
  EXPECT_EQ(bpp, 3);
  EXPECT_EQ(std::memcmp(staging + (tw + 1) * 3, rgb, 6), 0);
  std::free(staging);
}

TEST(ImageUpload, ReductionFactorAndRowBytes) {
  EXPECT_EQ(CCalcCL::sCalcCL(SIZE{10000, 3000}, 4096, 4096), 4);
  EXPECT_EQ(CCalcCL::sCalcCL(SIZE{4096, 4096}, 4096, 4096), 1);
  EXPECT_EQ(CCalcCL::sCalcCL(SIZE{4097, 10}, 4096, 4096), 2);
  EXPECT_EQ(BitmapRowBytes(3, 24), 12u);  // 9 bytes padded to 12
  EXPECT_EQ(BitmapRowBytes(3, 8), 4u);
  EXPECT_EQ(BitmapRowBytes(3, 32), 12u);
  EXPECT_EQ(BitmapRowBytes(3, 16), 0u);
  EXPECT_EQ(BitmapRowBytes(0, 32), 0u);
}

// Nine-block columns and rows worked out from what the mesh must look like: corners and middle
// at natural size, the surplus shared by the two stretch columns at the cuts, the whole quad
// spanning the display plus one border texel; a display smaller than the image shrinks it.
TEST(ImageNineBlock, ColumnsAndRowsForThreeTargetSizes) {
  const SIZE ts{40, 30};
  const VisCoreExt ext{1, 0, 0, 10, 10, 8, 8};  // left, right, top, bottom margins
  // Top and bottom margins that overlap (the middle row shrinks to nothing), and a 2x scale.
  const VisCoreExt overlap{1, 0, 0, 10, 10, 20, 20};
  struct Case {
    double W, H;
    const VisCoreExt *ext;
    double scale;
  } cases[] = {{100, 80, &ext, 1}, {40, 30, &ext, 1}, {20, 15, &ext, 1}, {60, 50, &overlap, 1}, {100, 80, &ext, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << " x " << c.H << " scale " << c.scale);
    CUSTOMVERTEX v[56];
    DSize scale{c.scale, c.scale};
    ASSERT_EQ(D3DHelper::Build9BlockVertices(ts, *c.ext, c.W, c.H, &scale, v), 56);
    double w = 40 / c.scale, h = 30 / c.scale;
    double L = c.ext->left / c.scale, R = w - c.ext->right / c.scale, T = c.ext->top / c.scale,
           B = std::max(T, h - c.ext->bottom / c.scale);
    if (c.W < w) L *= c.W / w, R *= c.W / w, w = c.W;
    if (c.H < h) T *= c.H / h, B *= c.H / h, h = c.H;
    double bx = w / 40, by = h / 30;
    // Display-unit positions from the left and from the top.
    double u[6] = {-bx, L, L + (c.W - w) / 2, L + (c.W - w) / 2 + (R - L), c.W - (w - R), c.W + bx};
    double iu[6] = {-bx, L, L, R, R, w + bx};
    double d[6] = {c.H + by, c.H - (h - B), c.H - (h - B) - (c.H - h) / 2, T + (c.H - h) / 2, T, -by};
    double id[6] = {h + by, B, B, T, T, -by};  // image positions from the top, bottom row first
    auto ndc_x = [&](double x) { return 2 * (x + bx) / (c.W + 2 * bx) - 1; };
    auto ndc_y = [&](double y) { return 1 - 2 * (y + by) / (c.H + 2 * by); };
    auto s = [&](double x) { return (x + bx) / (w + 2 * bx); };
    auto t = [&](double y) { return (y + by) / (h + 2 * by); };
    // Band 1: columns left to right, each lower (row 0) then upper (row 1).
    for (int col = 0; col < 6; ++col)
      for (int k = 0; k < 2; ++k) {
        const CUSTOMVERTEX &p = v[col * 2 + k];
        EXPECT_NEAR(p.x, ndc_x(u[col]), 1e-5) << col;
        EXPECT_NEAR(p.y, ndc_y(d[k]), 1e-5) << col;
        EXPECT_NEAR(p.u, s(iu[col]), 1e-5) << col;
        EXPECT_NEAR(p.v, t(id[k]), 1e-5) << col;
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(p.diffuse, 0xFFFFFFFFu);
      }
    // Every vertex lies on one of the six rows with that row's texture row, on one of the six
    // columns with that column's texture column, and every row is used.
    int on_row[6] = {0, 0, 0, 0, 0, 0};
    for (const CUSTOMVERTEX &p : v) {
      int row = -1, col = -1;
      for (int r = 0; r < 6; ++r)
        if (std::fabs(p.y - ndc_y(d[r])) < 1e-5 && std::fabs(p.v - t(id[r])) < 1e-5) row = r, ++on_row[r];
      for (int k = 0; k < 6; ++k)
        if (std::fabs(p.x - ndc_x(u[k])) < 1e-5 && std::fabs(p.u - s(iu[k])) < 1e-5) col = k;
      EXPECT_GE(row, 0) << p.y;
      EXPECT_GE(col, 0) << p.x;
    }
    for (int r = 0; r < 6; ++r) EXPECT_GT(on_row[r], 0) << r;
    // Band 2 runs back from the turn vertex 11 to column 0 on rows 1 and 2.
    EXPECT_NEAR(v[12].x, ndc_x(u[5]), 1e-5);
    EXPECT_NEAR(v[12].y, ndc_y(d[2]), 1e-5);
    EXPECT_NEAR(v[22].x, ndc_x(u[0]), 1e-5);
    // The last vertex is the top right corner.
    EXPECT_NEAR(v[55].x, 1, 1e-6);
    EXPECT_NEAR(v[55].y, 1, 1e-6);
    EXPECT_NEAR(v[55].u, 1, 1e-6);
    EXPECT_NEAR(v[55].v, 0, 1e-6);
  }
  // The worked example: w = 40, margins 10, shown 100 wide: stretch columns of 30 units each.
  CUSTOMVERTEX v[56];
  ASSERT_EQ(D3DHelper::Build9BlockVertices(SIZE{40, 40}, VisCoreExt{1, 0, 0, 10, 10, 0, 0}, 100, 40, nullptr, v), 56);
  double unit = (100 + 2) / 2.0;  // display units per NDC unit
  EXPECT_NEAR((v[4].x - v[2].x) * unit, 30, 1e-4);
  EXPECT_NEAR((v[6].x - v[4].x) * unit, 20, 1e-4);
  EXPECT_NEAR((v[8].x - v[6].x) * unit, 30, 1e-4);
  // Refusals.
  EXPECT_EQ(D3DHelper::Build9BlockVertices(SIZE{0, 30}, ext, 10, 10, nullptr, v), 0);
  EXPECT_EQ(D3DHelper::Build9BlockVertices(ts, ext, 0, 10, nullptr, v), 0);
  EXPECT_EQ(D3DHelper::Build9BlockVertices(ts, VisCoreExt{2, 0, 0, 0, 0, 0, 0}, 10, 10, nullptr, v), 0);
}

TEST(ImageClipQuad, ClipPartOfABorderedTexture) {
  CUSTOMVERTEX v[4];
  DRect frame{10, 20, 110, 70}, clip{30, 20, 110, 60};
  D3DHelper::BuildClipRectVertices(102, 52, nullptr, clip, frame, v);
  EXPECT_FLOAT_EQ(v[0].x, 30);
  EXPECT_FLOAT_EQ(v[0].y, 20);
  EXPECT_FLOAT_EQ(v[3].x, 110);
  EXPECT_FLOAT_EQ(v[3].y, 60);
  EXPECT_FLOAT_EQ(v[0].u, (20 * 1.0 + 1) / 102);  // 20 units in at one texel per unit
  EXPECT_FLOAT_EQ(v[1].u, 1 - 1.0f / 102);
  EXPECT_FLOAT_EQ(v[0].v, 1.0f / 52);
  EXPECT_FLOAT_EQ(v[2].v, 1 - (10 * 1.0f + 1) / 52);
  D3DHelper::BuildClipRectVertices(102, 52, nullptr, DRect{5, 5, 5, 9}, frame, v);
  for (const CUSTOMVERTEX &p : v) EXPECT_EQ(p.x + p.y + p.u + p.v, 0);
  // A frame off the whole pixel is snapped by its top-left corner.
  D3DHelper::BuildClipRectVertices(102, 52, nullptr, DRect{10.4, 20.4, 50, 60}, DRect{10.4, 20.4, 110.4, 70.4}, v);
  EXPECT_FLOAT_EQ(v[0].x, 10);
  EXPECT_FLOAT_EQ(v[0].y, 20);
}

TEST(ImageStretch, SizeTable) {
  struct Case {
    DSize a, i;
    DSize in, out;
  } cases[] = {
      {{100, 100}, {200, 100}, {100, 50}, {200, 100}},
      {{10, 10}, {3, 2}, {10, 6}, {15, 10}},  // 6.67 truncated; fit-out keeps fractions
      {{100, 100}, {100, 300}, {33, 100}, {100, 300}},
      {{0, 100}, {200, 100}, {0, 0}, {0, 0}},
      {{100, 100}, {0, 100}, {0, 0}, {0, 0}},
  };
  for (const Case &c : cases) {
    DSize in = Image::GetFitInSize(c.a, c.i), out = Image::GetFitOutSize(c.a, c.i);
    EXPECT_EQ(in.width, c.in.width);
    EXPECT_EQ(in.height, c.in.height);
    EXPECT_EQ(out.width, c.out.width);
    EXPECT_EQ(out.height, c.out.height);
  }
}

class ImageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(quindle_test::SharedXServer().ok()); }
  void TearDown() override { ImgLoadThread::SetMainScreenScale(0); }
  TempDir dir;
};

TEST_F(ImageWindowTest, HighResolutionVariantAtScaleTwoOnly) {
  Rig rig(50, 50);
  std::string plain = dir / "pic.png", hi = dir / "pic@2x.png", lone = dir / "lone.png";
  const uint8_t red[4] = {255, 0, 0, 255};
  WriteSolidPng(plain, 10, 6, red);
  WriteSolidPng(hi, 20, 12, red);
  WriteSolidPng(lone, 7, 3, red);
  EXPECT_EQ(ImgLoadThread::HighResolutionPath("a/b.c/pic.png"), "a/b.c/pic@2x.png");
  EXPECT_EQ(ImgLoadThread::HighResolutionPath("noext"), "noext@2x");
  struct Case {
    double scale;
    const std::string *path;
    signed char hi;
    uint64_t width;
  } cases[] = {{2, &plain, 1, 20}, {1, &plain, 1, 10}, {2, &plain, 0, 10}, {2, &lone, 1, 7}};
  ImgLoadThread &loader = rig.app->GetImgLoadThread();
  for (const Case &c : cases) {
    ImgLoadThread::SetMainScreenScale(c.scale);
    tagImgLoadData *d = loader.LoadImage(c.path->c_str(), c.hi);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, c.width) << c.scale << " " << *c.path;
    EXPECT_EQ(d->pitch, d->width * 4);
    EXPECT_EQ(d->bits_per_pixel, 32u);
    ImgLoadThread::ReleaseImageData(d);
  }
  SIZE size{-7, -7};
  EXPECT_FALSE(loader.GetImageSize((dir / "missing.png").c_str(), &size));
  EXPECT_EQ(size.cx, -7);
  ImgLoadThread::SetMainScreenScale(2);
  ASSERT_TRUE(loader.GetImageSize(plain.c_str(), &size));  // never the variant
  EXPECT_EQ(size.cx, 10);
  EXPECT_EQ(size.cy, 6);
}

// The shared image answers alpha questions in the plain image's units also when the "@2x"
// variant (twice the pixels) was decoded.
TEST_F(ImageWindowTest, SharedImageAlphaUsesThePlainSizeOverTheVariant) {
  Rig rig(50, 50);
  std::string plain = dir / "half.png", hi = dir / "half@2x.png";
  const uint8_t opaque[4] = {0, 0, 255, 255};
  WriteSolidPng(plain, 10, 6, opaque);
  auto buffer = imageio::PixelBuffer::Create(20, 12, imageio::PixelLayout::RGBA);
  ASSERT_TRUE(buffer.ok());
  for (uint32_t y = 0; y < 12; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const uint8_t px[4] = {0, 0, 255, static_cast<uint8_t>(x < 10 || y < 6 ? 0 : 255)};  // lower right opaque
      std::memcpy(buffer.value.row(y) + x * 4, px, 4);
    }
  ASSERT_TRUE(imageio::WritePng(hi, buffer.value).ok());
  ImgLoadThread::SetMainScreenScale(2);
  auto *shared = new ImageData(plain);
  SIZE size{0, 0};
  ASSERT_TRUE(shared->GetSize(&size));
  EXPECT_EQ(size.cx, 10);
  ASSERT_TRUE(shared->LoadImage());
  EXPECT_EQ(shared->GetDib()->width, 20u);
  EXPECT_EQ(shared->QueryTexelAlphaByLPt(POINT{6, 5}), 255);  // variant pixel (12, 10)
  EXPECT_EQ(shared->QueryTexelAlphaByLPt(POINT{6, 4}), 255);  // variant pixel (12, 8)
  EXPECT_EQ(shared->QueryTexelAlphaByLPt(POINT{6, 2}), 0);    // variant pixel (12, 4)
  EXPECT_EQ(shared->QueryTexelAlphaByLPt(POINT{4, 5}), 0);    // variant pixel (8, 10)
  EXPECT_EQ(shared->QueryTexelAlphaByLPt(POINT{10, 1}), 0);   // outside
  shared->Release();
}

TEST_F(ImageWindowTest, DecodedPngIsPremultipliedByTheTable) {
  Rig rig(50, 50);
  auto buffer = imageio::PixelBuffer::Create(4, 1, imageio::PixelLayout::RGBA);
  ASSERT_TRUE(buffer.ok());
  const uint8_t px[4][4] = {{200, 100, 50, 128}, {255, 255, 255, 0}, {10, 20, 30, 255}, {255, 128, 1, 1}};
  std::memcpy(buffer.value.row(0), px, sizeof px);
  std::string path = dir / "alpha.png";
  ASSERT_TRUE(imageio::WritePng(path, buffer.value).ok());
  tagImgLoadData *d = rig.app->GetImgLoadThread().LoadImage(path.c_str(), 0);
  ASSERT_NE(d, nullptr);
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) {
      int a = px[x][3], want = c == 3 ? a : (px[x][c] * a + 127) / 255;
      EXPECT_EQ(d->pixels[x * 4 + c], want) << x << "," << c;
    }
  ImgLoadThread::ReleaseImageData(d);
}

TEST_F(ImageWindowTest, TextureOfAHundredByFiftyHasATransparentBorder) {
  Rig rig(50, 50);
  std::vector<uint8_t> pixels(100 * 50 * 4, 0xFF);
  tagImgLoadData record{100, 50, 400, 32, pixels.data()};
  QuiOpenglTexObj *tex = nullptr;
  OPENGLHelper::AssignTexture(&record, 0, nullptr, tex);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, 102);
  EXPECT_EQ(tex->height, 52);
  EXPECT_EQ(tex->GetMarginRect().left, 1);
  EXPECT_EQ(tex->GetMarginRect().bottom, 1);
  {
    QuiUseGlobalglContext shared;
    std::vector<uint8_t> back(102 * 52 * 4, 7);
    glBindTexture(GL_TEXTURE_2D, tex->GetName());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back[0] + back[1] + back[2] + back[3], 0);
    EXPECT_EQ(back[(51 * 102 + 101) * 4 + 3], 0);
    EXPECT_EQ(back[(1 * 102 + 1) * 4 + 3], 255);
  }
  // A refused record keeps what the pointer held.
  QuiOpenglTexObj *before = tex;
  tagImgLoadData bad{100, 50, 400, 16, pixels.data()};
  OPENGLHelper::AssignTexture(&bad, 0, nullptr, tex);
  EXPECT_EQ(tex, before);
  OPENGLHelper::AssignTexture(&record, kTexNoBorder, nullptr, tex);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, 100);
  EXPECT_EQ(tex->GetMarginRect().left, 0);
  // Exactly at the limit with the border is uploaded; one texel above it, nothing is (no black texture).
  CCalcCL::SetTextureLimitForTest(102);
  OPENGLHelper::AssignTexture(&record, 0, nullptr, tex);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, 102);
  CCalcCL::SetTextureLimitForTest(101);
  OPENGLHelper::AssignTexture(&record, 0, nullptr, tex);
  EXPECT_EQ(tex, nullptr);
  CCalcCL::SetTextureLimitForTest(64);
  OPENGLHelper::AssignTexture(&record, 0, nullptr, tex);
  EXPECT_EQ(tex, nullptr);
  CCalcCL::SetTextureLimitForTest(0);
  EXPECT_GE(CCalcCL::GetTextureHW().max_tex_w, 1024);
}

// An Image of `path` placed at the root's corner, w x h.
Image *AddImage(Element *root, const std::string &path, double w, double h, const char *stretch = nullptr) {
  auto *img = new Image();
  img->SetCanvasLeft(0);
  img->SetCanvasTop(0);
  img->SetWidth(w);
  img->SetHeight(h);
  if (stretch) {
    QuiValue *v = nullptr;
    EXPECT_TRUE(img->ParseValue("Stretch", stretch, &v));
    uint32_t s = 0;
    v->GetDword(&s);
    img->SetStretch(s);
    v->Release();
  }
  img->SetImage(path.c_str());
  root->InsertChild(static_cast<int>(root->GetChildCount()), img);
  img->Release();
  return img;
}

TEST_F(ImageWindowTest, StretchModesMeasureTheDisplayChild) {
  std::string path = dir / "wide.png";
  const uint8_t blue[4] = {0, 0, 255, 255};
  WriteSolidPng(path, 200, 100, blue);
  struct Case {
    const char *stretch;
    double w, h;
  } cases[] = {{"Uniform", 100, 50}, {"UniformToFill", 200, 100}, {"Fill", 100, 100}, {"none", 200, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stretch);
    Rig rig(300, 300);
    Image *img = AddImage(rig.root, path, 100, 100, c.stretch);
    Settle(rig.app);
    ImageDsp *child = img->GetContent();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetWidth(), c.w);
    EXPECT_EQ(child->GetHeight(), c.h);
    if (std::string(c.stretch) == "none") {
      // Centred by default: the element is 100 wide and the child starts 50 to the left.
      EXPECT_EQ(img->GetActualWidth(), 100);
      EXPECT_EQ(child->GetActualX(), img->GetActualX() - 50);
      EXPECT_EQ(child->GetActualWidth(), 200);
    }
  }
}

TEST_F(ImageWindowTest, MarkupNamesAndUnknownTexts) {
  Rig rig(100, 100);
  std::string layout = dir / "layout.xml";
  std::ofstream(layout) << "<Panel id=\"root\">\n"
                           "  <Image id=\"a\" File=\"x.png\" Stretch=\"Bogus\" Kind=\"Weird\" NBLeft=\"4\"/>\n"
                           "  <Image id=\"b\" Stretch=\"uniformtofill\" Kind=\"TILE\" TileOffsetX=\"3\"/>\n"
                           "</Panel>\n";
  Element *tree = nullptr;
  ASSERT_TRUE(rig.app->LoadUIByAbsolutePath(layout.c_str(), &tree, nullptr));
  Element *a = nullptr, *b = nullptr;
  ASSERT_TRUE(tree->FindElement("a", &a));
  ASSERT_TRUE(tree->FindElement("b", &b));
  auto *ia = dynamic_cast<Image *>(a), *ib = dynamic_cast<Image *>(b);
  ASSERT_TRUE(ia && ib);
  EXPECT_EQ(ia->GetStretch(), kStretchUniform);
  EXPECT_EQ(ia->GetKind(), kImageNormal);
  EXPECT_EQ(ia->GetFile(), dir / "x.png");
  EXPECT_EQ(ib->GetStretch(), kStretchUniformToFill);
  EXPECT_EQ(ib->GetKind(), kImageTile);
  EXPECT_EQ(ib->Property2Index("TileOffsetX"), kPropImageTileOffsetX);
  EXPECT_EQ(ib->Property2Index("Width"), kPropWidth);
  QuiValue *v = nullptr;
  EXPECT_FALSE(ib->ParseValue("Kind", "Bogus", &v));
  EXPECT_EQ(ib->GetClassId(), 16u);
  if (a) a->Release();
  if (b) b->Release();
  tree->Destroy();
}

TEST_F(ImageWindowTest, SharedImageOneDecodeOneTextureFreedWithTheLastUser) {
  std::string path = dir / "shared.png";
  const uint8_t green[4] = {0, 200, 0, 255};
  WriteSolidPng(path, 16, 8, green);
  Rig rig(200, 200);
  int32_t textures0 = QuiOpenglTexObj::GetLiveCount();
  uint64_t decodes0 = ImgLoadThread::GetDecodeCount();
  Image *one = AddImage(rig.root, path, 50, 50);
  Image *two = AddImage(rig.root, path, 80, 40);
  Settle(rig.app);
  ASSERT_TRUE(one->GetContent() && two->GetContent());
  EXPECT_EQ(ImgLoadThread::GetDecodeCount() - decodes0, 1u);
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount() - textures0, 1);
  EXPECT_TRUE(GetShareImageManager()->Contains(path));
  ImageData *shared = one->GetContent()->GetSharedImage();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared, two->GetContent()->GetSharedImage());
  EXPECT_EQ(one->GetContent()->GetDrawnTexture(), two->GetContent()->GetDrawnTexture());
  EXPECT_NE(one->GetContent()->GetDrawnTexture(), nullptr);

  // The file changes on disk: UpdateImage on one element shows it in both.
  const uint8_t purple[4] = {120, 0, 200, 255};
  WriteSolidPng(path, 16, 8, purple);
  one->UpdateImage();
  Settle(rig.app);
  for (Image *img : {one, two}) {
    QuiOpenglTexObj *tex = img->GetContent()->GetDrawnTexture();
    ASSERT_NE(tex, nullptr);
    QuiUseGlobalglContext use;
    std::vector<uint8_t> back(static_cast<size_t>(tex->width) * tex->height * 4);
    glBindTexture(GL_TEXTURE_2D, tex->GetName());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const uint8_t *p = &back[(static_cast<size_t>(tex->width) * 2 + 3) * 4];
    EXPECT_EQ(p[0], 120);
    EXPECT_EQ(p[2], 200);
  }
  EXPECT_EQ(ImgLoadThread::GetDecodeCount() - decodes0, 2u);
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount() - textures0, 1);

  // The last user takes the entry and its texture along.
  auto remove = [&](Image *img) {
    img->AddRef();
    rig.root->RemoveChild(img);
    img->Destroy();
  };
  remove(one);
  EXPECT_TRUE(GetShareImageManager()->Contains(path));
  remove(two);
  EXPECT_FALSE(GetShareImageManager()->Contains(path));
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount(), textures0);
  // A third element decodes the file again.
  AddImage(rig.root, path, 10, 10);
  Settle(rig.app);
  EXPECT_EQ(ImgLoadThread::GetDecodeCount() - decodes0, 3u);
  // The same file through another path string is another entry.
  AddImage(rig.root, dir / "/shared.png", 10, 10);
  Settle(rig.app);
  EXPECT_EQ(ImgLoadThread::GetDecodeCount() - decodes0, 4u);
}

TEST_F(ImageWindowTest, ImageThumbIsRefusedWhenItsDataIsShort) {
  Rig rig(50, 50);
  auto *thumb = new ImagePri();
  const int w = 3, h = 2;
  size_t row = BitmapRowBytes(w, 24);
  auto *data = new uint8_t[40 + row * h]();
  auto *hdr = reinterpret_cast<tagBITMAPINFOHEADER *>(data);
  hdr->biSize = 40, hdr->biWidth = w, hdr->biHeight = h, hdr->biBitCount = 24, hdr->biPlanes = 1;
  thumb->SetData(data);
  thumb->SetDataSize(SIZE{w, h});
  thumb->SetThumbSize(static_cast<long>(40 + row * h));
  EXPECT_EQ(ThumbBitmap(thumb), hdr);
  thumb->SetThumbSize(static_cast<long>(40 + row * h - 1));
  EXPECT_EQ(ThumbBitmap(thumb), nullptr);
  thumb->SetThumbSize(static_cast<long>(40 + row * h));
  thumb->SetDataType(0);
  EXPECT_EQ(ThumbBitmap(thumb), nullptr);
  EXPECT_EQ(thumb->QueryInterface(CFUUIDBytes{}, nullptr), kQuiNotImplemented);
  thumb->Release();
}

namespace {
// A w x h file whose alpha is 6 × x (colour white).
std::string AlphaRamp(const TempDir &dir, uint32_t w, uint32_t h) {
  auto b = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGBA);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = b.value.row(y) + x * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(6 * x);
    }
  std::string path = dir / "ramp.png";
  EXPECT_TRUE(imageio::WritePng(path, b.value).ok());
  return path;
}
}  // namespace

TEST_F(ImageWindowTest, NineBlockHitPointMapsThroughTheMarginsToTheFilePixel) {
  std::string path = AlphaRamp(dir, 40, 20);
  Rig rig(200, 200);
  Image *img = AddImage(rig.root, path, 20, 10);
  img->SetKind(kImageNineBlock);
  img->SetExtWidth(20);
  img->SetExtHeight(10);
  img->SetNBLeft(5), img->SetNBRight(5), img->SetNBTop(5), img->SetNBBottom(5);
  Settle(rig.app);
  ASSERT_EQ(img->GetContent(), nullptr);  // nine-block kinds have no display child
  ASSERT_NE(img->GetMesh(), nullptr);
  struct Case {
    double x, y;
    int alpha;
  } cases[] = {
      {7, 3, 14 * 6},   // display units 7 → picture unit 7 → file pixel 14
      {2, 1, 4 * 6},    // inside the left margin
      {19, 9, 38 * 6},  // inside the right margin: 19 → 38
  };
  for (const Case &c : cases)
    EXPECT_EQ(img->QueryTexelAlphaByLPt(DPOINT{img->GetActualX() + c.x, img->GetActualY() + c.y}), c.alpha)
        << c.x << "," << c.y;
  // Outside the picture: the background's alpha.
  EXPECT_EQ(img->QueryTexelAlphaByLPt(DPOINT{img->GetActualX() + 40, img->GetActualY() + 40}), 0);
  // Shown 60 wide: the 40 units of surplus go half before and half after the middle column
  // (picture units 5 to 15, shown from 25 to 35); the right margin starts at 55.
  img->SetWidth(60);
  Settle(rig.app);
  ASSERT_EQ(img->GetActualWidth(), 60);
  const Case wide[] = {
      {3, 3, 6 * 6},     // left margin: 3 → file 6
      {15, 3, 10 * 6},   // first surplus: held at the cut, picture 5
      {30, 3, 20 * 6},   // middle: 5 + (30 − 25) = 10 → file 20
      {45, 3, 30 * 6},   // second surplus: held at 15
      {58, 3, 36 * 6},   // right margin: 15 + 3 = 18
  };
  for (const Case &c : wide)
    EXPECT_EQ(img->QueryTexelAlphaByLPt(DPOINT{img->GetActualX() + c.x, img->GetActualY() + c.y}), c.alpha)
        << c.x << "," << c.y;
}

TEST_F(ImageWindowTest, ElementRulesWithoutPicturesAndOnKindChanges) {
  Rig rig(200, 200);
  auto *empty = new Image();
  EXPECT_EQ(empty->GetClassId(), 16u);
  DSize d = empty->MeasureCore(DSize{50, 50});
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.height, 0);
  empty->Destroy();

  std::string path = dir / "k.png";
  const uint8_t c[4] = {1, 2, 3, 255};
  WriteSolidPng(path, 8, 8, c);
  Image *img = AddImage(rig.root, path, 30, 30);
  Settle(rig.app);
  ASSERT_NE(img->GetContent(), nullptr);
  // NBLeft does nothing visible on the normal kind and asks for no layout.
  img->SetNBLeft(4);
  EXPECT_EQ(rig.app->GetLayout().GetQueueLength(QuiLayout::kMeasure), 0u);
  EXPECT_EQ(rig.app->GetLayout().GetQueueLength(QuiLayout::kVisCoreExt), 0u);
  // Switching to the tile kind destroys the display child; back to normal makes it again.
  img->SetKind(kImageTile);
  Settle(rig.app);
  EXPECT_EQ(img->GetChildCount(), 0u);
  img->SetKind(kImageNormal);
  Settle(rig.app);
  EXPECT_EQ(img->GetChildCount(), 1u);
}

TEST_F(ImageWindowTest, CopyOfAnImageShowsTheSameThumb) {
  Rig rig(100, 100);
  auto *thumb = new ImagePri();
  auto *data = new uint8_t[40 + 4 * 4]();
  auto *hdr = reinterpret_cast<tagBITMAPINFOHEADER *>(data);
  hdr->biSize = 40, hdr->biWidth = 2, hdr->biHeight = 2, hdr->biBitCount = 32;
  thumb->SetData(data);
  thumb->SetDataSize(SIZE{2, 2});
  thumb->SetThumbSize(56);
  auto *img = new Image();
  img->SetImage(thumb);
  auto *copy = static_cast<Image *>(img->Copy());
  EXPECT_EQ(copy->GetImageThumb(), thumb);
  EXPECT_EQ(copy->GetChildCount(), 0u);
  EXPECT_EQ(thumb->AddRef(), 4u);  // the caller's, the original's, the copy's, and this one
  thumb->Release();
  copy->Destroy();
  img->Destroy();
  thumb->Release();
}

TEST_F(ImageWindowTest, LostTexturesAreMadeAgainOnTheNextFrames) {
  std::string path = dir / "lost.png";
  const uint8_t c[4] = {9, 99, 199, 255};
  WriteSolidPng(path, 12, 12, c);
  Rig rig(100, 100);
  int32_t textures0 = QuiOpenglTexObj::GetLiveCount();
  Image *img = AddImage(rig.root, path, 40, 40);
  rig.Draw();
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount() - textures0, 1);
  rig.app->DestroyAllExistedTexture();
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount(), textures0);
  EXPECT_EQ(img->GetContent()->GetDrawnTexture(), nullptr);
  for (int i = 0; i < 3; ++i) {
    rig.window->InvalidRect(DPOINT{0, 0}, DSize{100, 100});
    rig.Draw();
  }
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount() - textures0, 1);
  EXPECT_NE(img->GetContent()->GetDrawnTexture(), nullptr);
}

// Drawn off-screen: the tile kind repeats the picture at its natural size from the corner; the
// normal kind with Fill stretches it over the element.
TEST_F(ImageWindowTest, TileRepeatsAndFillStretchesOnTheFrame) {
  auto b = imageio::PixelBuffer::Create(4, 4, imageio::PixelLayout::RGBA);
  ASSERT_TRUE(b.ok());
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
      std::memcpy(b.value.row(y) + x * 4, x < 2 ? red : blue, 4);  // left half red
    }
  std::string path = dir / "halves.png";
  ASSERT_TRUE(imageio::WritePng(path, b.value).ok());
  Rig rig(100, 40);
  Image *tile = AddImage(rig.root, path, 30, 20);
  tile->SetKind(kImageTile);
  Image *fill = AddImage(rig.root, path, 40, 20, "Fill");
  fill->SetCanvasLeft(50);
  std::vector<uint8_t> rows = rig.Draw();
  auto at = [&](int x, int y) { return &rows[(static_cast<size_t>(y) * 100 + x) * 4]; };
  for (int x : {0, 1, 4, 5, 8, 9, 24, 25}) EXPECT_EQ(at(x, 10)[0], 255) << x;  // red columns
  for (int x : {2, 3, 6, 7, 10, 11, 26, 27}) EXPECT_EQ(at(x, 10)[2], 255) << x;  // blue columns
  for (int y : {1, 5, 18}) EXPECT_EQ(at(4, y)[0], 255) << y;
  EXPECT_EQ(at(35, 10)[3], 0);  // past the tiled element
  // Fill: each texel 10 wide, centres at 55, 65 (red), 75, 85 (blue), filtered between them; the
  // transparent border texels, centred at 45 and 95, fade the edges out past the element.
  for (int x : {56, 63}) EXPECT_EQ(at(x, 10)[0], 255) << x;
  for (int x : {76, 83}) EXPECT_EQ(at(x, 10)[2], 255) << x;
  EXPECT_NEAR(at(69, 10)[0], 140, 3);  // pixel centre 69.5: 0.45 of the way from red to blue
  EXPECT_NEAR(at(70, 10)[2], 140, 3);
  EXPECT_NEAR(at(50, 10)[3], 140, 3);  // the element's edge: half-way into the border's fade
  EXPECT_NEAR(at(89, 10)[3], 140, 3);
  EXPECT_EQ(at(98, 10)[3], 0);
}
