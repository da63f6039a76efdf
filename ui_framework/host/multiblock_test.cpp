// Large-image tiling: block grids of bitmaps and photo layers (orientations included), the area
// of blocks kept for a view, texture reuse after a pan, and the orientation helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quindle/Image.h"
#include "quindle/MultiBlock.h"
#include "window_test_util.h"

using namespace PubQuindle;

namespace {

// A layer of `size` (upright) whose pixels are made on each lock; counts locks and unlocks.
class FakeLayer final : public IVILayer {
 public:
  FakeLayer(SIZE upright, uint16_t orientation, uint32_t level) : size_(upright), ori_(orientation), level_(level) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // lives on the test's stack
  uint32_t GetCacheLevel() override { return level_; }
  int64_t GetSize(double) override { return PackSize(size_); }
  long LockRect(LOCKED_RECT *l) override {
    ++locks;
    rects.push_back(l->rect);
    int32_t w = l->rect.right - l->rect.left, h = l->rect.bottom - l->rect.top;
    buffer_.assign(static_cast<size_t>(w) * h * 4, 200);
    l->pixels = buffer_.data();
    l->pitch = w * 4;
    l->bits_per_pixel = 32;
    return 0;
  }
  long UnlockRect(LOCKED_RECT *) override {
    ++unlocks;
    return 0;
  }
  uint16_t GetOrientation() override { return ori_; }
  int locks = 0, unlocks = 0;
  std::vector<RECT> rects;
  uint32_t refs_ = 1;

 private:
  SIZE size_;
  uint16_t ori_;
  uint32_t level_;
  std::vector<uint8_t> buffer_;
};

class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(quindle_test::SharedXServer().ok()); }
};

// A photo block manager over `layer` for a photo of `size`.
PVMultiBlockMgr *PhotoBlocks(IVILayer *layer, SIZE size) {
  auto *mgr = new PVMultiBlockMgr();
  mgr->SetImageSize(size);
  mgr->SetIVILayer(layer);
  return mgr;
}

}  // namespace

TEST(BlockHelpers, OrientationTable) {
  struct Case {
    uint32_t o;
    bool swap;
    int32_t angle;
    bool mx, my;
  } cases[] = {{1, false, 0, false, false}, {2, false, 0, true, false}, {3, false, 180, false, false},
               {4, false, 0, false, true},  {5, true, 0, true, false},  {6, true, 270, false, false},
               {7, true, 0, true, false},   {8, true, 90, false, false}};
  for (const Case &c : cases) {
    int32_t a;
    bool mx, my;
    ParseExifOri(c.o, &a, &mx, &my);
    EXPECT_EQ(SwapExifOriWH(c.o), c.swap) << c.o;
    EXPECT_EQ(a, c.angle) << c.o;
    EXPECT_EQ(mx, c.mx) << c.o;
    EXPECT_EQ(my, c.my) << c.o;
  }
  // Clockwise turns of a 100 x 50 picture.
  RECT r{10, 5, 30, 15};
  RECT t90 = TransformRect(r, 90, SIZE{100, 50}), t180 = TransformRect(r, 180, SIZE{100, 50}),
       t270 = TransformRect(r, 270, SIZE{100, 50}), t360 = TransformRect(r, -360, SIZE{100, 50});
  EXPECT_EQ(std::memcmp(&t90, &(const RECT &)RECT{35, 10, 45, 30}, sizeof(RECT)), 0);
  EXPECT_EQ(std::memcmp(&t180, &(const RECT &)RECT{70, 35, 90, 45}, sizeof(RECT)), 0);
  EXPECT_EQ(std::memcmp(&t270, &(const RECT &)RECT{5, 70, 15, 90}, sizeof(RECT)), 0);
  EXPECT_EQ(std::memcmp(&t360, &r, sizeof(RECT)), 0);
  EXPECT_EQ(CalcRectIndex(SIZE{600, 300}, 300, 260), 3);
  // Each stored point maps to the upright point and back, for all eight orientations.
  DSize up{40, 30};
  for (uint32_t o = 1; o <= 8; ++o) {
    DPOINT stored = StoredToUpright({0, 0}, o, up);  // where the stored origin appears upright
    DRect s = UprightToStored(DRect{stored.x, stored.y, stored.x, stored.y}, o, up);
    EXPECT_DOUBLE_EQ(s.left, 0) << o;
    EXPECT_DOUBLE_EQ(s.top, 0) << o;
  }
  // Orientation 6 (stored picture turned a quarter anticlockwise): the stored top-left corner is
  // the upright top-right one; orientation 2 mirrors.
  EXPECT_DOUBLE_EQ(StoredToUpright({0, 0}, 6, up).x, 40);
  EXPECT_DOUBLE_EQ(StoredToUpright({0, 0}, 2, up).x, 40);
  EXPECT_DOUBLE_EQ(StoredToUpright({0, 0}, 2, up).y, 0);
  EXPECT_DOUBLE_EQ(StoredToUpright({0, 0}, 4, up).y, 30);
}

TEST_F(BlockTest, BitmapOfSixHundredByThreeHundredGivesThreeByTwoBlocks) {
  quindle_test::Rig rig(50, 50);
  const int W = 600, H = 300;
  std::vector<uint8_t> data(40 + W * H * 4, 0x80);
  auto *h = reinterpret_cast<tagBITMAPINFOHEADER *>(data.data());
  *h = tagBITMAPINFOHEADER{40, W, H, 1, 32, 0, 0, 0, 0, 0, 0};
  auto *display = new ImageDsp();  // in no window: sources grow into their neighbours
  auto *mgr = new TBMultiBlockMgr();
  mgr->SetData(h, display);
  ASSERT_EQ(mgr->GetShapeCount(), 6);
  const auto &b = mgr->GetBlocks();
  // Columns outer, rows inner.
  EXPECT_EQ(b[4].block.left, 504);
  EXPECT_EQ(b[4].block.right - b[4].block.left, 96);
  EXPECT_EQ(b[1].block.bottom - b[1].block.top, 48);
  EXPECT_EQ(b[0].source.right, 253);
  EXPECT_EQ(b[0].source.bottom, 253);
  EXPECT_EQ(b[0].source.left, 0);
  ASSERT_NE(b[0].shape.texture, nullptr);
  EXPECT_EQ(b[0].shape.texture->width, 255);  // 252 + 1 overlap + 2 border
  EXPECT_EQ(b[3].shape.texture->width, 252 + 2 + 2);  // the middle column overlaps on both sides
  EXPECT_EQ(b[3].shape.texture->height, 48 + 1 + 2);
  // The texture coordinates skip the border and the overlap.
  mgr->UpdateVertex(DRect{0, 0, W, H});
  EXPECT_DOUBLE_EQ(b[0].shape.tex[0].x, 1.0 / 255);
  EXPECT_DOUBLE_EQ(b[0].shape.tex[3].x, 253.0 / 255);
  EXPECT_DOUBLE_EQ(b[3].shape.tex[0].x, 2.0 / 256);
  EXPECT_DOUBLE_EQ(b[3].shape.corner[0].x, 252);
  mgr->Clear(false);
  mgr->Release();
  display->Destroy();
}

TEST_F(BlockTest, PhotoGridsForOrientationsAndCacheLevels) {
  quindle_test::Rig rig(50, 50);
  struct Case {
    SIZE upright;
    uint16_t ori;
    uint32_t level;
    SIZE photo;
    int32_t columns, rows;
    double level_d;
  } cases[] = {
      {{252, 252}, 1, 1, {252, 252}, 1, 1, 1},
      {{4000, 3000}, 6, 1, {4000, 3000}, 12, 16, 1},
      {{2000, 3000}, 6, 0xFFFFFFFFu, {4000, 6000}, 12, 8, 2},
      {{600, 300}, 1, 2, {1200, 600}, 3, 2, 2},
  };
  for (const Case &c : cases) {
    FakeLayer layer(c.upright, c.ori, c.level);
    auto *mgr = PhotoBlocks(&layer, c.photo);
    EXPECT_EQ(layer.refs_, 2u);
    EXPECT_EQ(mgr->GetColumns(), c.columns) << c.upright.cx << " " << c.ori;
    EXPECT_EQ(mgr->GetRows(), c.rows) << c.upright.cx << " " << c.ori;
    EXPECT_DOUBLE_EQ(mgr->GetCacheLevelD(), c.level_d);
    if (c.columns == 1 && c.rows == 1) {
      // One block with no growth: a 254 x 254 texture.
      auto *display = new ImageDsp();
      mgr->TryCreateTexture(RECT{0, 0, 252, 252}, display);
      ASSERT_EQ(mgr->GetShapeCount(), 1);
      EXPECT_EQ(mgr->GetShapeById(0, 0)->texture->width, 254);
      EXPECT_EQ(layer.rects[0].right, 252);
      display->Destroy();
    }
    mgr->Release();
    EXPECT_EQ(layer.refs_, 1u);
  }
}

TEST_F(BlockTest, CacheRectExampleAndScaleChange) {
  quindle_test::Rig rig(50, 50);
  FakeLayer layer(SIZE{2000, 2000}, 1, 4);
  auto *mgr = PhotoBlocks(&layer, SIZE{8000, 8000});
  RECT out{};
  mgr->CalcCacheRect(RECT{1000, 1000, 2000, 1500}, &out, 0.25);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.top, 0);
  EXPECT_EQ(out.right, 2016);
  EXPECT_EQ(out.bottom, 2016);
  // Orientation 3 turns the area with the picture.
  FakeLayer turned(SIZE{2000, 2000}, 3, 4);
  mgr->SetIVILayer(&turned);
  mgr->CalcCacheRect(RECT{1000, 1000, 2000, 1500}, &out, 0.25);
  // Upright (1000, 1000)-(2000, 1500) is stored (6000, 6500)-(7000, 7000): cached blocks
  // (1260, 1512)-(1764, 1764), that is (5040, 6048)-(7056, 7056), turned back.
  EXPECT_EQ(out.left, 944);
  EXPECT_EQ(out.top, 944);
  EXPECT_EQ(out.right, 2960);
  EXPECT_EQ(out.bottom, 1952);
  mgr->SetSZScale(DSize{1, 1});
  EXPECT_FALSE(mgr->UpdateR2LScale(DSize{1 + 1e-7, 1}));
  EXPECT_TRUE(mgr->UpdateR2LScale(DSize{1 + 1e-5, 1}));
  mgr->Release();
}

TEST_F(BlockTest, HalfBlockPanReusesTheTexturesThatStay) {
  quindle_test::Rig rig(50, 50);
  FakeLayer layer(SIZE{1000, 750}, 1, 1);
  auto *mgr = PhotoBlocks(&layer, SIZE{1000, 750});
  auto *display = new ImageDsp();
  mgr->TryCreateTexture(RECT{0, 0, 504, 504}, display);
  EXPECT_EQ(layer.locks, 4);
  EXPECT_EQ(layer.unlocks, 4);
  std::map<int32_t, QuiOpenglTexObj *> before;
  for (const auto &[index, shape] : mgr->GetTextured()) before[index] = shape.texture;
  int32_t textures0 = QuiOpenglTexObj::GetLiveCount();
  // Half a block to the right: the blocks of column 2 are new, the four others stay.
  mgr->TryCreateTexture(RECT{126, 0, 630, 504}, display);
  EXPECT_EQ(layer.locks, 6);
  EXPECT_EQ(mgr->GetShapeCount(), 6);
  for (const auto &[index, tex] : before) EXPECT_EQ(mgr->GetTextured().at(index).texture, tex) << index;
  EXPECT_EQ(QuiOpenglTexObj::GetLiveCount() - textures0, 2);
  // The same area again uploads nothing; an area further on drops the blocks left behind.
  mgr->TryCreateTexture(RECT{126, 0, 630, 504}, display);
  EXPECT_EQ(layer.locks, 6);
  mgr->TryCreateTexture(RECT{504, 0, 1000, 504}, display);
  EXPECT_EQ(mgr->GetShapeCount(), 4);
  EXPECT_EQ(layer.locks, 8);
  // Every lock asked for a rectangle inside the stored bitmap.
  for (const RECT &r : layer.rects) {
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, 1000);
    EXPECT_LE(r.bottom, 750);
  }
  mgr->Release();
  display->Destroy();
}

TEST_F(BlockTest, BadLocksLeaveTheBlockWithoutTexture) {
  quindle_test::Rig rig(50, 50);
  struct BadLayer final : public IVILayer {
    HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    uint32_t GetCacheLevel() override { return 1; }
    int64_t GetSize(double) override { return PackSize(SIZE{300, 300}); }
    long LockRect(LOCKED_RECT *l) override {
      static uint8_t px[4];
      // In turn: no pixels, a negative pitch, a short pitch, 16 bits.
      int k = n++ % 4;
      l->pixels = k == 0 ? nullptr : px;
      l->pitch = k == 1 ? -4 : k == 2 ? 4 : 2000;
      l->bits_per_pixel = k == 3 ? 16 : 32;
      return 0;
    }
    long UnlockRect(LOCKED_RECT *) override {
      ++unlocks;
      return 0;
    }
    uint16_t GetOrientation() override { return 1; }
    int n = 0, unlocks = 0;
  } layer;
  auto *mgr = PhotoBlocks(&layer, SIZE{300, 300});
  auto *display = new ImageDsp();
  mgr->TryCreateTexture(RECT{0, 0, 300, 300}, display);
  EXPECT_EQ(mgr->GetShapeCount(), 4);
  EXPECT_EQ(layer.unlocks, 4);
  for (const auto &[index, shape] : mgr->GetTextured()) EXPECT_EQ(shape.texture, nullptr) << index;
  display->SetImageExt(mgr, 0);
  EXPECT_FALSE(display->MBTextureIsOK());
  mgr->Release();
  display->Destroy();
}

namespace {
// Fixed quads, as a subclass would leave them after UpdateVertex.
class FixedShapes final : public MultiBlockMgr {
 public:
  BlockShape *GetShapeById(int32_t i, uint32_t) override {
    return i >= 0 && i < static_cast<int32_t>(shapes.size()) ? &shapes[i] : nullptr;
  }
  int32_t GetShapeCount() override { return static_cast<int32_t>(shapes.size()); }
  void DeviceLost(void *) override {}
  void Reset(void *) override {}
  void UpdateVertex(const DRect &) override { shapes = source; }
  std::vector<BlockShape> source, shapes;
};

BlockShape Quad(DPOINT c0, DPOINT c1, DPOINT c2, DPOINT c3) {
  BlockShape s;
  s.corner[0] = c0, s.corner[1] = c1, s.corner[2] = c2, s.corner[3] = c3;
  s.tex[0] = {0, 0}, s.tex[1] = {0, 1}, s.tex[2] = {1, 0}, s.tex[3] = {1, 1};
  return s;
}
}  // namespace

// Clipped corners keep the texture point that lies under them: for a skewed quad whose texture
// runs along its edges, corner 0 + u × edge(0→2) + v × edge(0→1) is the clipped position again.
// Snapping moves every vertex by the first one's rounding; quads outside the clip are left out.
TEST_F(BlockTest, ClippedVerticesKeepTheirTexturePointAndSnapMovesAllAlike) {
  quindle_test::Rig rig(50, 50);
  auto *mgr = new FixedShapes();
  const DPOINT c0{0, 0}, c1{20, 100}, c2{200, 10}, c3{220, 110};
  mgr->source.push_back(Quad(c0, c1, c2, c3));
  BlockShape turned = Quad({300, 0}, {300, 100}, {400, 0}, {400, 100});
  turned.tex[0] = {1, 0}, turned.tex[1] = {0, 0}, turned.tex[2] = {1, 1}, turned.tex[3] = {0, 1};  // a quarter turn
  mgr->source.push_back(turned);
  mgr->source.push_back(Quad({1000, 0}, {1000, 10}, {1010, 0}, {1010, 10}));  // outside the clip
  DRect clip{30, 20, 350, 90};
  tagRectFloat bounds{};
  ASSERT_TRUE(mgr->CreateVertex(nullptr, nullptr, DRect{0, 0, 400, 110}, &clip, &bounds, false));
  const std::vector<CUSTOMVERTEX> &v = mgr->GetBuiltVertices();
  ASSERT_EQ(v.size(), 12u);
  for (int k = 0; k < 4; ++k) {
    const CUSTOMVERTEX &p = v[k];
    double x = c0.x + p.u * (c2.x - c0.x) + p.v * (c1.x - c0.x), y = c0.y + p.u * (c2.y - c0.y) + p.v * (c1.y - c0.y);
    EXPECT_NEAR(p.x, x, 1e-3) << k;
    EXPECT_NEAR(p.y, y, 1e-3) << k;
    EXPECT_GE(p.x, 30.0f);
    EXPECT_LE(p.y, 90.0f);
  }
  // The turned quad clipped to x ≤ 350, 20 ≤ y ≤ 90: texture u runs back along y, v follows x.
  EXPECT_NEAR(v[4].x, 300, 1e-4);
  EXPECT_NEAR(v[4].y, 20, 1e-4);
  EXPECT_NEAR(v[4].u, 0.8, 1e-6);
  EXPECT_NEAR(v[4].v, 0, 1e-6);
  EXPECT_NEAR(v[7].x, 350, 1e-4);
  EXPECT_NEAR(v[7].u, 0.1, 1e-6);
  EXPECT_NEAR(v[7].v, 0.5, 1e-6);
  for (int k = 8; k < 12; ++k) EXPECT_EQ(v[k].x + v[k].y + v[k].u + v[k].v, 0.0f);  // left out
  EXPECT_FLOAT_EQ(bounds.left, 0);  // the left-out quad's zero vertices count too
  EXPECT_FLOAT_EQ(bounds.right, 350);
  // Snap: all vertices move by the first one's rounding (0.3 → 0), the size stays.
  mgr->source = {Quad({0.3, 0.3}, {0.3, 100.6}, {200.6, 0.3}, {200.6, 100.6})};
  ASSERT_TRUE(mgr->CreateVertex(nullptr, nullptr, DRect{0, 0, 200, 100}, nullptr, nullptr, true));
  EXPECT_FLOAT_EQ(mgr->GetBuiltVertices()[0].x, 0);
  EXPECT_NEAR(mgr->GetBuiltVertices()[3].x, 200.3, 1e-4);
  EXPECT_NEAR(mgr->GetBuiltVertices()[3].y, 100.3, 1e-4);
  EXPECT_NE(mgr->GetVertexBuffer(), nullptr);
  mgr->Release();
}
