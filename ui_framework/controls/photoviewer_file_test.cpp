// The photo viewer over a layer backed by a file (decoded once at the layer's level, stored
// pixels with the file's orientation): at fit the frame matches a box downscale of the photo,
// and a photo written with each EXIF orientation 1 to 8 shows upright and unmirrored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "imageio.h"
#include "quindle/PhotoViewer.h"
#include "photo_layer_util.h"
#include "window_test_util.h"

using namespace PubQuindle;

namespace {

// The file's stored pixels at 1 / level, locked by copying; RGBA with alpha 255.
class FileLayer final : public IVILayer {
 public:
  FileLayer(const std::string &path, int level) : level_(level) {
    auto props = imageio::ReadProperties(path);
    if (!props.ok()) return;
    orientation_ = static_cast<uint16_t>(props.value.orientation);
    imageio::DecodeOptions o;
    o.layout = imageio::PixelLayout::RGBA;
    o.reduction = level;
    o.apply_orientation = false;
    auto decoded = imageio::ReadImage(path, o);
    if (decoded.ok()) stored_ = std::move(decoded.value);
  }
  bool ok() const { return !stored_.empty(); }
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t GetCacheLevel() override { return static_cast<uint32_t>(level_); }
  int64_t GetSize(double) override {
    SIZE s{static_cast<int32_t>(stored_.width()), static_cast<int32_t>(stored_.height())};
    if (orientation_ > 4) std::swap(s.cx, s.cy);
    return PackSize(s);
  }
  long LockRect(LOCKED_RECT *l) override {
    int32_t w = l->rect.right - l->rect.left, h = l->rect.bottom - l->rect.top;
    block_.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        int64_t sx = l->rect.left + x, sy = l->rect.top + y;
        if (sx < 0 || sy < 0 || sx >= stored_.width() || sy >= stored_.height()) continue;
        std::memcpy(&block_[(static_cast<size_t>(y) * w + x) * 4], stored_.row(static_cast<uint32_t>(sy)) + sx * 4, 4);
      }
    l->pixels = block_.data();
    l->pitch = w * 4;
    l->bits_per_pixel = 32;
    return 0;
  }
  long UnlockRect(LOCKED_RECT *) override { return 0; }
  uint16_t GetOrientation() override { return orientation_; }
  uint32_t refs = 1;

 private:
  int level_;
  uint16_t orientation_ = 1;
  imageio::PixelBuffer stored_;
  std::vector<uint8_t> block_;
};

class FileProvider final : public IVIProvider {
 public:
  FileProvider(SIZE upright, IVILayer *layer) : size_(upright), layer_(layer) {}
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int64_t GetImageSize() override { return PackSize(size_); }
  IVILayer *RetainLayer(IVIViewer *) override {
    layer_->AddRef();
    return layer_;
  }

 private:
  SIZE size_;
  IVILayer *layer_;
};

SIZE UprightSize(const std::string &path) {
  auto p = imageio::ReadProperties(path);
  if (!p.ok()) return SIZE{0, 0};
  return SIZE{static_cast<int32_t>(p.value.upright_width()), static_cast<int32_t>(p.value.upright_height())};
}

// Shows the provider's photo at fit in a 1000 x 500 off-screen window and returns the frame.
std::vector<uint8_t> FitFrame(FileProvider &provider, PhotoViewer **out_viewer, std::unique_ptr<quindle_test::Rig> &rig) {
  rig = std::make_unique<quindle_test::Rig>(1000, 500);
  *out_viewer = quindle_test::AddViewer(rig->root, &provider, 1000, 500);
  return rig->Draw();
}

double Psnr(double sum_sq, double count) { return count > 0 && sum_sq > 0 ? 10 * std::log10(255.0 * 255 * count / sum_sq) : 99; }

// PSNR of the frame's shown photo rectangle (two pixels in from its edges) against a box
// downscale of `ref`, the upright photo at 1 / ref_level.
double BoxPsnr(const std::vector<uint8_t> &frame, PhotoViewer *viewer, const imageio::PixelBuffer &ref, int ref_level,
               SIZE size, double *channels) {
  double s = viewer->GetScale();
  DPOINT tl{0, 0}, br{double(size.cx), double(size.cy)};
  viewer->PP2MPFloat(&tl, 1);
  viewer->PP2MPFloat(&br, 1);
  double sum = 0, n = 0;
  double k = 1 / (s * ref_level);  // reference pixels per view pixel
  for (int y = static_cast<int>(tl.y) + 2; y < static_cast<int>(br.y) - 2; ++y)
    for (int x = static_cast<int>(tl.x) + 2; x < static_cast<int>(br.x) - 2; ++x) {
      DPOINT p{x + 0.5, y + 0.5};
      viewer->MP2PPFloat(&p, 1);
      double cx = p.x / ref_level, cy = p.y / ref_level;
      int x0 = static_cast<int>(std::floor(cx - k / 2)), x1 = static_cast<int>(std::ceil(cx + k / 2));
      int y0 = static_cast<int>(std::floor(cy - k / 2)), y1 = static_cast<int>(std::ceil(cy + k / 2));
      double acc[3] = {0, 0, 0}, m = 0;
      for (int yy = std::max(0, y0); yy < std::min<int>(ref.height(), y1); ++yy)
        for (int xx = std::max(0, x0); xx < std::min<int>(ref.width(), x1); ++xx) {
          const uint8_t *q = ref.row(yy) + xx * ref.bytes_per_pixel();
          for (int c = 0; c < 3; ++c) acc[c] += q[c];
          ++m;
        }
      if (m == 0) continue;
      const uint8_t *f = &frame[(static_cast<size_t>(y) * 1000 + x) * 4];
      for (int c = 0; c < 3; ++c) {
        double d = f[c] - acc[c] / m;
        sum += d * d;
        ++n;
      }
    }
  *channels = n;
  return Psnr(sum, n);
}

class FileViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(quindle_test::SharedXServer().ok()); }
};

}  // namespace

// The 24-megapixel benchmark photo at fit: the frame against a box downscale of the photo
// (decoded at half size) over the shown rectangle, two pixels in from its edges.
TEST_F(FileViewerTest, FitFrameMatchesADownscaleOfThe24MegapixelPhoto) {
  const std::string path = std::string(LUMETTA_BUILD_DIR) + "/bench/data/photo_24mp.jpg";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) GTEST_SKIP() << "build bench_photo_24mp first (benchmarks off?): " << path;
  SIZE size = UprightSize(path);
  ASSERT_GT(size.cx, 4000);
  FileLayer layer(path, 8);
  ASSERT_TRUE(layer.ok());
  FileProvider provider(size, &layer);
  std::unique_ptr<quindle_test::Rig> rig;
  PhotoViewer *viewer = nullptr;
  std::vector<uint8_t> frame = FitFrame(provider, &viewer, rig);
  imageio::DecodeOptions o;
  o.layout = imageio::PixelLayout::RGBA;
  o.reduction = 2;
  auto half = imageio::ReadImage(path, o);
  ASSERT_TRUE(half.ok());
  const imageio::PixelBuffer &ref = half.value;
  double n = 0;
  double psnr = BoxPsnr(frame, viewer, ref, 2, size, &n);
  double s = viewer->GetScale();
  std::printf("fit frame against a box downscale: %.2f dB over %.0f channels (scale %.5f)\n", psnr, n, s);
  EXPECT_GT(n, 400.0 * 400 * 3);
  EXPECT_GT(psnr, 30.0);
}

// A photo written with each orientation (its stored pixels turned back, the tag set): every
// frame matches a box downscale of the upright photo, and not the photo mirrored or upside down.
TEST_F(FileViewerTest, EveryOrientationWrittenToAFileShowsUprightAndUnmirrored) {
  const std::string source = std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg";
  imageio::DecodeOptions o;
  o.layout = imageio::PixelLayout::RGB;
  auto upright = imageio::ReadImage(source, o);
  ASSERT_TRUE(upright.ok());
  char tmpl[] = "/tmp/quindle_orient_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  for (int ori = 1; ori <= 8; ++ori) {
    SCOPED_TRACE(ori);
    auto stored = imageio::UndoOrientation(upright.value, ori);
    ASSERT_TRUE(stored.ok());
    imageio::Metadata meta;
    meta.set_orientation(ori);
    imageio::WriteOptions w;
    w.quality = 95;
    w.metadata = &meta;
    std::string path = std::string(tmpl) + "/o" + std::to_string(ori) + ".jpg";
    ASSERT_TRUE(imageio::WriteJpeg(path, stored.value, w).ok());
    auto props = imageio::ReadProperties(path);
    ASSERT_TRUE(props.ok());
    EXPECT_EQ(props.value.orientation, ori);
    SIZE size = UprightSize(path);
    EXPECT_EQ(size.cx, static_cast<int32_t>(upright.value.width()));
    FileLayer layer(path, 1);
    ASSERT_TRUE(layer.ok());
    FileProvider provider(size, &layer);
    std::unique_ptr<quindle_test::Rig> rig;
    PhotoViewer *viewer = nullptr;
    std::vector<uint8_t> frame = FitFrame(provider, &viewer, rig);
    double channels = 0, psnr = BoxPsnr(frame, viewer, upright.value, 1, size, &channels);
    std::printf("orientation %d against the upright source: %.2f dB\n", ori, psnr);
    EXPECT_GT(channels, 300.0 * 300 * 3);
    EXPECT_GT(psnr, 28.0);
    if (ori == 1) {
      // The measure tells pictures apart: against the source turned upside down or mirrored it
      // falls far below.
      for (int wrong : {2, 4}) {
        auto turned = imageio::UndoOrientation(upright.value, wrong);
        ASSERT_TRUE(turned.ok());
        double bad = BoxPsnr(frame, viewer, turned.value, 1, size, &channels);
        std::printf("orientation 1 against the source as orientation %d stores it: %.2f dB\n", wrong, bad);
        EXPECT_LT(bad, 20.0);
      }
    }
    rig.reset();
    unlink(path.c_str());
  }
  rmdir(tmpl);
}
