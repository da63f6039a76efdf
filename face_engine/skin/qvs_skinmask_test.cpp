// Skin-mask detection: real portraits measured against the skin region drawn from their 95
// labelled points, the mask scale, the "nothing to do" face, the stages' own rules, and every
// allocation of a detection failing in turn.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "facedata.h"
#include "qvs_internal.h"
#include "qvs_test_pool.h"

namespace {

namespace fd = lumetta::facedata;

struct Bgr {
  int32_t width = 0, height = 0, pitch = 0;
  std::vector<uint8_t> pixels;
};

Bgr LoadPng(const std::string &path) {
  Bgr out;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
  png.format = PNG_FORMAT_BGR;
  out.width = static_cast<int32_t>(png.width);
  out.height = static_cast<int32_t>(png.height);
  out.pitch = (out.width * 3 + 3) & ~3;
  out.pixels.assign(static_cast<size_t>(out.pitch) * out.height, 0);
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), out.pitch, nullptr)) return Bgr{};
  return out;
}

Bgr LoadJpeg(const std::string &path) {
  Bgr out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int32_t>(cinfo.output_width);
  out.height = static_cast<int32_t>(cinfo.output_height);
  out.pitch = (out.width * 3 + 3) & ~3;
  out.pixels.assign(static_cast<size_t>(out.pitch) * out.height, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t *row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * out.pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
    for (int32_t x = 0; x < out.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return out;
}

using qvs_test::Pool;

// Points first to first + n - 1 of a 95-point block, rounded, on the circle of radius r round
// (cx, cy).
void Ring(std::vector<int32_t> *xy, int first, int n, int cx, int cy, int r) {
  for (int k = 0; k < n; ++k)
    (*xy)[2 * (first + k)] = cx + int(std::lround(r * std::cos(2 * M_PI * k / n))),
                      (*xy)[2 * (first + k) + 1] = cy + int(std::lround(r * std::sin(2 * M_PI * k / n)));
}

// A width x height image of one colour, rows padded to 4 bytes.
Bgr Solid(int32_t width, int32_t height, uint8_t b, uint8_t g, uint8_t r) {
  Bgr out;
  out.width = width, out.height = height, out.pitch = (width * 3 + 3) & ~3;
  out.pixels.assign(static_cast<size_t>(out.pitch) * height, 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t *row = out.pixels.data() + static_cast<size_t>(y) * out.pitch;
    for (int32_t x = 0; x < width; ++x) row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
  }
  return out;
}

QVS_Image BgrRecord(Bgr &img) {
  QVS_Image r{};
  r.width = img.width;
  r.height = img.height;
  r.format = QVS_FMT_BGR;
  r.pitch = img.pitch;
  r.data = img.pixels.data();
  return r;
}

// Even-odd point-in-polygon.
bool Inside(const std::vector<fd::PointF> &poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const fd::PointF &a = poly[i], &b = poly[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

std::vector<fd::PointF> Range(const fd::Points95 &p, int first, int last) {
  return std::vector<fd::PointF>(p.begin() + first, p.begin() + last + 1);
}

// The labelled skin region at mask scale s: inside the contour closed over the forehead by a
// half ellipse from temple to temple up to the label's box top, outside eyes, brows and lips.
std::vector<uint8_t> SkinRegion(const fd::FaceLabel &face, int32_t w, int32_t h, int32_t s) {
  const fd::Points95 &p = face.points;
  std::vector<fd::PointF> outline = Range(p, 0, 18);
  // The forehead reaches one brow-to-eye distance above the brows.
  double brow_top = p[19].y, eye_y = 0;
  for (int i = 19; i <= 38; ++i) brow_top = std::min(brow_top, p[i].y);
  for (int i = 39; i <= 62; ++i) eye_y += p[i].y / 24;
  const fd::PointF l = p[0], r = p[18];
  const double cx = (l.x + r.x) / 2, cy = (l.y + r.y) / 2, rx = (r.x - l.x) / 2;
  const double ry = std::max(cy - (brow_top - (eye_y - brow_top)), 1.0);
  for (int k = 1; k < 16; ++k) {
    const double a = M_PI * k / 16;
    outline.push_back({cx + rx * std::cos(a), cy - ry * std::sin(a)});
  }
  const std::vector<std::vector<fd::PointF>> holes = {Range(p, 19, 28), Range(p, 29, 38), Range(p, 39, 50),
                                                      Range(p, 51, 62), Range(p, 75, 86)};
  std::vector<uint8_t> region(static_cast<size_t>(w) * h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double ix = x * s + (s - 1) / 2.0, iy = y * s + (s - 1) / 2.0;
      if (!Inside(outline, ix, iy)) continue;
      bool hole = false, edge = false;
      for (const auto &poly : holes) hole = hole || Inside(poly, ix, iy);
      // A mask pixel within one mask pixel of a feature is held off it: neither skin nor feature.
      for (int dy = -2; dy <= 2 && !hole; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          for (const auto &poly : holes) edge = edge || Inside(poly, ix + dx * s / 2.0, iy + dy * s / 2.0);
      region[static_cast<size_t>(y) * w + x] = hole ? 2 : edge ? 3 : 1;  // 2: a feature, 3: its edge
    }
  return region;
}

// The largest mask value over the image pixels inside a face's brows, eyes and outer lips: the
// mask pixel (x / s, y / s) holds image pixel (x, y).
int MaxOnFeatures(const QVS_Image &mask, const fd::FaceLabel &face, int32_t s) {
  int top = 0;
  for (const auto &poly : {Range(face.points, 19, 28), Range(face.points, 29, 38), Range(face.points, 39, 50),
                           Range(face.points, 51, 62), Range(face.points, 75, 86)}) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const fd::PointF &p : poly) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    for (int y = int(y0); y <= int(y1) + 1; ++y)
      for (int x = int(x0); x <= int(x1) + 1; ++x)
        if (Inside(poly, x + 0.5, y + 0.5) && x / s < mask.width && y / s < mask.height)
          top = std::max<int>(top, mask.data[(y / s) * mask.pitch + x / s]);
  }
  return top;
}

struct SkinmaskMeasure {
  double cover;  // share of the skin region the mask holds (value >= 128)
  double cover_partial;  // the same counting partial skin (value >= 64)
  double spill;  // share of the mask outside the skin region
  double on_features;  // share of the feature pixels the mask holds
};

SkinmaskMeasure Compare(const QVS_Image &mask, const std::vector<uint8_t> &region) {
  int64_t skin = 0, covered = 0, partial = 0, masked = 0, outside = 0, feature = 0, feature_masked = 0;
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x) {
      const bool on = mask.data[y * mask.pitch + x] >= 128;
      const uint8_t r = region[static_cast<size_t>(y) * mask.width + x];
      skin += r == 1, covered += r == 1 && on, partial += r == 1 && mask.data[y * mask.pitch + x] >= 64;
      feature += r == 2, feature_masked += r == 2 && on;
      masked += on, outside += on && r != 1;
    }
  return {static_cast<double>(covered) / skin, static_cast<double>(partial) / skin, masked ? static_cast<double>(outside) / masked : 1.0,
          static_cast<double>(feature_masked) / feature};
}

struct SkinmaskPortrait {
  const char *label;
  bool jpeg;
};

// The detected mask on the real portraits against their labelled skin regions.
TEST(QvsSkinMask, CoversTheLabelledSkinOfRealPortraits) {
  for (const SkinmaskPortrait pc : {SkinmaskPortrait{"astronaut.json", false}, SkinmaskPortrait{"grace_hopper.json", true},
                            SkinmaskPortrait{"two_faces.json", true}}) {
    SCOPED_TRACE(pc.label);
    fd::PhotoLabel label;
    std::string error;
    ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + pc.label, &label, &error)) << error;
    const std::string path = std::string(LUMETTA_TEST_DATA) + "/" + label.image;
    Bgr photo = pc.jpeg ? LoadJpeg(path) : LoadPng(path);
    ASSERT_EQ(photo.width, label.width);
    const int32_t n = static_cast<int32_t>(label.faces.size());
    std::vector<QVS_Rect> rects;
    std::vector<int32_t> angles;
    std::vector<fd::EnginePoints95> points;
    std::vector<QVS_PointList> lists;
    for (const fd::FaceLabel &f : label.faces) {
      rects.push_back({static_cast<int32_t>(f.box[0]), static_cast<int32_t>(f.box[1]), static_cast<int32_t>(f.box[2]),
                       static_cast<int32_t>(f.box[3])});
      angles.push_back(0);
      points.push_back(fd::ToEnginePoints(f.points));
    }
    for (auto &p : points) lists.push_back({p.data(), 95});

    for (const uint32_t mode : {0u, static_cast<uint32_t>(QVS_MODE_ALLFACES)}) {
    SCOPED_TRACE(mode ? "all faces" : "per face");
    Pool pool(8 << 20);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), mode, &h), 0);
    QVS_Image img = BgrRecord(photo);
    const QVS_Faces faces{rects.data(), angles.data(), lists.data(), n, 0};
    ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    QVS_Image mask{};
    ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), 0);
    ASSERT_NE(mask.data, nullptr);
    EXPECT_EQ(mask.width, photo.width / h->maskScale);
    EXPECT_EQ(mask.height, photo.height / h->maskScale);

    std::vector<uint8_t> region(static_cast<size_t>(mask.width) * mask.height, 0);
    for (const fd::FaceLabel &f : label.faces) {
      const std::vector<uint8_t> one = SkinRegion(f, mask.width, mask.height, h->maskScale);
      for (size_t i = 0; i < region.size(); ++i) region[i] = std::max(region[i], one[i]);
    }
    const SkinmaskMeasure m = Compare(mask, region);
    std::printf("%s, %s: cover %.3f (%.3f with partial skin), spill %.3f, on eyes/brows/lips %.3f (mask %dx%d, scale %d)\n",
                label.image.c_str(), mode ? "all faces" : "per face", m.cover, m.cover_partial, m.spill, m.on_features, mask.width, mask.height,
                h->maskScale);
    // Full skin (>= 128) falls off towards the chin by design and is held low along the eyes;
    // with partial skin the mask holds nearly all of the region.
    EXPECT_GT(m.cover, 0.5);
    EXPECT_GT(m.cover_partial, 0.85);
    // All-faces mode extends the mask to skin colour anywhere (neck, ears, hands): more spill.
    EXPECT_LT(m.spill, mode ? 0.3 : 0.15);
    EXPECT_LT(m.on_features, 0.35);
    // Faces with all 95 points: nothing of their brows, eyes, lips or mouth is skin.
    for (const fd::FaceLabel &f : label.faces) EXPECT_EQ(MaxOnFeatures(mask, f, h->maskScale), 0);

    // A second detection hands out the same buffer without detecting again.
    uint8_t *first = mask.data;
    first[0] = 77;
    QVS_Image again{};
    EXPECT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &again), 0);
    EXPECT_EQ(again.data, first);
    EXPECT_EQ(again.data[0], 77);
    QVS_UnInit(h);
    EXPECT_TRUE(pool.AllFree());
    }
  }
}

// The feature caps act on 95-point faces as on 16-point ones: along the eye corners and the
// mouth the mask is held low.
TEST(QvsSkinMask, PointsCapTheEyesAndMouth) {
  fd::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(fd::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/astronaut.json", &label, &error)) << error;
  Bgr photo = LoadPng(std::string(LUMETTA_TEST_DATA) + "/astronaut.png");
  const fd::FaceLabel &f = label.faces[0];
  const QVS_Rect rect{static_cast<int32_t>(f.box[0]), static_cast<int32_t>(f.box[1]), static_cast<int32_t>(f.box[2]),
                      static_cast<int32_t>(f.box[3])};
  fd::EnginePoints95 pts = fd::ToEnginePoints(f.points);
  const QVS_PointList list{pts.data(), 95};
  QVS_Image img = BgrRecord(photo);
  auto line_mean = [&](const QVS_Image &m, int a, int b) {
    double sum = 0;
    for (int k = 0; k <= 8; ++k) {
      const int32_t x = (pts[2 * a] + (pts[2 * b] - pts[2 * a]) * k / 8) / 2, y = (pts[2 * a + 1] + (pts[2 * b + 1] - pts[2 * a + 1]) * k / 8) / 2;
      sum += m.data[y * m.pitch + x];
    }
    return sum / 9;
  };
  // The same face in the 16-point layout (input index -> 95-point slot; the nose from 67 and 70).
  constexpr int kSlot[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  std::vector<int32_t> p16(32);
  for (int i = 0; i < 15; ++i) p16[2 * i] = pts[2 * kSlot[i]], p16[2 * i + 1] = pts[2 * kSlot[i] + 1];
  p16[30] = (pts[2 * 67] + pts[2 * 70]) / 2, p16[31] = (pts[2 * 67 + 1] + pts[2 * 70 + 1]) / 2;
  const QVS_PointList list16{p16.data(), 16};
  double with[2], without[2], with16[2];
  for (int layout : {95, 0, 16}) {
    const bool points = layout != 0;
    Pool pool(8 << 20);
    QVS_Handle h = nullptr;
    ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
    const QVS_Faces faces{&rect, nullptr, points ? (layout == 16 ? &list16 : &list) : nullptr, 1, 0};
    ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
    QVS_Image mask{};
    ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), 0);
    ASSERT_EQ(h->maskScale, 2);
    double *out = layout == 95 ? with : layout == 16 ? with16 : without;
    out[0] = line_mean(mask, 75, 81);  // mouth corners
    out[1] = line_mean(mask, 51, 57);  // second eye's corners
    QVS_UnInit(h);
  }
  std::printf("mouth line %.0f with 95 points, %.0f with 16, %.0f without; eye line %.0f, %.0f, %.0f\n", with[0],
              with16[0], without[0], with[1], with16[1], without[1]);
  // The caps hold a five-pixel band at 64; the final 8 x 8 smoothing mixes in its surroundings.
  EXPECT_LT(with[0], 100);
  EXPECT_LT(with[0], without[0] - 50);
  EXPECT_LT(with[1], without[1] - 50);
  EXPECT_LT(with16[0], without[0] - 50);
  EXPECT_LT(with16[1], without[1] - 50);
}

// A face rectangle of plain blue holds no skin sample: nothing to do, and the mask made so far
// counts as detected.
TEST(QvsSkinMask, BlueFaceHasNothingToDo) {
  Bgr blue = Solid(200, 160, 230, 120, 40);
  Pool pool(1 << 20);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), 0, &h), 0);
  QVS_Image img = BgrRecord(blue);
  const QVS_Rect rect{50, 40, 150, 140};
  const QVS_Faces faces{&rect, nullptr, nullptr, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  QVS_Image mask{};
  EXPECT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), QVS_ERR_NO_SKIN);
  ASSERT_NE(mask.data, nullptr);
  EXPECT_EQ(mask.width, 100);
  QVS_Image again{};
  EXPECT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &again), 0);
  EXPECT_EQ(again.data, mask.data);

  // Without faces and without the all-faces mode there is nothing to detect on.
  const QVS_Faces none{};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &none), 0);
  again = QVS_Image{};
  again.width = 5;
  EXPECT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &again), QVS_ERR_NO_FACE);
  EXPECT_EQ(again.width, 5);  // not filled
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsSkinMask, AllFacesWithoutFacesStartsFlat) {
  Bgr grey = Solid(64, 48, 128, 128, 128);
  Pool pool(1 << 20);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h), 0);
  QVS_Image img = BgrRecord(grey);
  const QVS_Faces none{};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &none), 0);
  QVS_Image mask{};
  ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), 0);
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x) ASSERT_EQ(mask.data[y * mask.pitch + x], 128);
  ASSERT_NE(h->skinColorHisto, nullptr);
  // The next set-up starts from 0 and, with nothing learnt, stays there.
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &none), 0);
  ASSERT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), 0);
  EXPECT_EQ(mask.data[10 * mask.pitch + 10], 0);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsSkinMask, RegionMaskOfAPlainImageRunsTheExtractor) {
  Bgr grey = Solid(64, 48, 128, 128, 128);
  Pool pool(1 << 20);
  QVS_Handle h = nullptr;
  ASSERT_EQ(QVS_Init(pool.get(), QVS_MODE_REGION_MASK, &h), 0);
  QVS_Image img = BgrRecord(grey);
  const QVS_Rect rect{10, 10, 50, 40};
  const QVS_Faces faces{&rect, nullptr, nullptr, 1, 0};
  ASSERT_EQ(QVS_ResetFacesInImage(h, &img, &faces), 0);
  QVS_Image mask{};
  EXPECT_EQ(QVS_SkinMaskDetect(h, nullptr, nullptr, &mask), 0);
  EXPECT_EQ(mask.width, 32);
  QVS_UnInit(h);
  EXPECT_TRUE(pool.AllFree());
}

TEST(QvsSkinMask, MaskScaleKeepsTheMaskWithin65536Pixels) {
  struct Case {
    uint32_t w, h;
    int32_t s;
  };
  for (const Case c : {Case{512, 512, 2}, Case{513, 512, 2}, Case{514, 512, 4}, Case{4000, 3000, 16},
                       Case{1, 1, 2}, Case{1024, 1024, 4}, Case{1025, 1024, 4}, Case{1027, 1024, 4}, Case{1028, 1024, 8}}) {
    EXPECT_EQ(QvsMaskScale(c.w, c.h), c.s) << c.w << "x" << c.h;
    EXPECT_LE((c.w / c.s) * (c.h / c.s), 65536u);
  }
}

TEST(QvsSkinMask, StageRules) {
  Pool pool(1 << 20);
  // Small components: a sum of 2,039 goes, 2,040 stays.
  VS31Mask m{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &m, 40, 20), 0);
  VS31MaskSet(&m, 0);
  m.rect = VS31Rect{0, 0, 40, 20};
  for (int x = 0; x < 7; ++x) m.data[2 * m.pitch + 2 + x] = 255, m.data[12 * m.pitch + 2 + x] = 255;
  m.data[2 * m.pitch + 9] = 254;   // 7 x 255 + 254 = 2,039
  m.data[12 * m.pitch + 9] = 255;  // 2,040
  ASSERT_EQ(VS31RemoveSmallAreaMask(pool.get(), &m), 0);
  EXPECT_EQ(m.data[2 * m.pitch + 2], 0);
  EXPECT_EQ(m.data[2 * m.pitch + 9], 0);
  EXPECT_EQ(m.data[12 * m.pitch + 2], 255);

  // Caps along a line, five pixels across.
  VS31MaskSet(&m, 200);
  _ReduceMaskByLine(&m, 10 * 2, 10 * 2, 30 * 2, 10 * 2, 2, 64);
  EXPECT_EQ(m.data[10 * m.pitch + 20], 64);
  EXPECT_EQ(m.data[8 * m.pitch + 20], 64);
  EXPECT_EQ(m.data[12 * m.pitch + 20], 64);
  EXPECT_EQ(m.data[13 * m.pitch + 20], 200);
  EXPECT_EQ(m.data[10 * m.pitch + 9], 200);
  VS31MaskRelease(pool.get(), &m);

  // The histogram weights of one colour add up to the weight where all eight bins count.
  std::vector<int32_t> hist(1024, 0);
  const int32_t peak = _TrilinearHisto(0x70707A, hist.data(), 256);
  int32_t total = 0;
  for (int32_t v : hist) total += v;
  EXPECT_NEAR(total, 256, 8);  // each of the eight shares is truncated
  EXPECT_GT(peak, 0);
  // A colour at a bin centre lands in that bin alone.
  std::fill(hist.begin(), hist.end(), 0);
  EXPECT_EQ(_TrilinearHisto(0x606868, hist.data(), 100), 100);
  EXPECT_EQ(hist[(0x60 >> 6) * 256 + (0x68 >> 4) * 16 + (0x68 >> 4)], 100);

  // Chin fade of an upright face: from the mouth corners' row down to the end of the region.
  VS31Mask c{};
  ASSERT_EQ(VS31MaskCreate(pool.get(), &c, 40, 40), 0);
  VS31MaskSet(&c, 0);
  for (int y = 5; y < 36; ++y)
    for (int x = 5; x < 36; ++x) c.data[y * c.pitch + x] = 200;
  c.data[38 * c.pitch + 20] = 255;  // not part of the region: left alone
  VS31PointBlock mouth{};
  mouth.xy[2 * 75] = 10, mouth.xy[2 * 75 + 1] = 15, mouth.xy[2 * 81] = 30, mouth.xy[2 * 81 + 1] = 15;
  mouth.count = 95;
  ASSERT_EQ(QvsChinFade(pool.get(), mouth, &c, 1), 0);
  // Rows 15 ... 35 hold the region, row 36 none: n = 21, ceiling 256 - 256 k / 21.
  EXPECT_EQ(c.data[10 * c.pitch + 20], 200);
  EXPECT_EQ(c.data[15 * c.pitch + 20], 200);
  EXPECT_EQ(c.data[20 * c.pitch + 6], 256 - 5 * 256 / 21);
  EXPECT_EQ(c.data[35 * c.pitch + 34], 256 - 20 * 256 / 21);
  EXPECT_EQ(c.data[38 * c.pitch + 20], 255);
  VS31MaskRelease(pool.get(), &c);

  // Feature outlines of a 95-point face, 12-gons round (30, 50) and (70, 50) of radius 5 (eye
  // distance 40): reach 0.75 + 0.8, ramp 1 + 0.8. An outline with a point at (0, 0) (the lips) or
  // wider than 60 (a brow pulled out) is left alone.
  {
    VS31Mask f{};
    ASSERT_EQ(VS31MaskCreate(pool.get(), &f, 100, 100), 0);
    VS31MaskSet(&f, 200);
    std::vector<int32_t> xy(2 * 95, 0);
    auto ring = [&](int first, int n, int cx, int cy, int r) { Ring(&xy, first, n, cx, cy, r); };
    ring(19, 10, 30, 30, 4), ring(29, 10, 70, 30, 4), ring(39, 12, 30, 50, 5), ring(51, 12, 70, 50, 5);
    ring(75, 12, 50, 75, 6);
    xy[2 * 80] = xy[2 * 80 + 1] = 0;
    xy[2 * 19] = 95;  // the first brow now spans 91 - 26 = 69 > 60
    QvsClearFeatures(xy.data(), &f, 1);
    EXPECT_EQ(f.data[50 * f.pitch + 30], 0);
    EXPECT_EQ(f.data[50 * f.pitch + 36], 0);   // 1 from the corner (35, 50): within reach
    EXPECT_EQ(f.data[50 * f.pitch + 37], 63);  // 2 from it: 255 x (2 - 1.55) / 1.8
    EXPECT_EQ(f.data[50 * f.pitch + 39], 200); // 4 from it: beyond the ramp
    EXPECT_EQ(f.data[54 * f.pitch + 30], 0);   // near the eye's bottom
    EXPECT_EQ(f.data[30 * f.pitch + 70], 0);   // the second brow
    EXPECT_EQ(f.data[30 * f.pitch + 30], 200); // the pulled-out brow
    EXPECT_EQ(f.data[75 * f.pitch + 50], 200); // the lips with an unset point
    EXPECT_EQ(f.data[10 * f.pitch + 50], 200);
    // A face near the corner: its lips with a point at (0, 0) are small enough to pass the size
    // rule, and are still left alone.
    VS31MaskSet(&f, 200);
    ring(39, 12, 10, 10, 5), ring(51, 12, 50, 10, 5), ring(19, 10, 10, 3, 2), ring(29, 10, 50, 3, 2);
    ring(75, 12, 30, 30, 6);
    xy[2 * 80] = xy[2 * 80 + 1] = 0;
    QvsClearFeatures(xy.data(), &f, 1);
    EXPECT_EQ(f.data[10 * f.pitch + 10], 0);
    EXPECT_EQ(f.data[30 * f.pitch + 30], 200);
    // An outline exactly 1.5 eye distances wide still counts (the second brow spans 48 to 108).
    VS31MaskSet(&f, 200);
    ring(75, 12, 30, 30, 6);
    xy[2 * 29] = 108;
    QvsClearFeatures(xy.data(), &f, 1);
    EXPECT_EQ(f.data[3 * f.pitch + 50], 0);
    EXPECT_EQ(f.data[0 * f.pitch + 50], 0);  // the mask's first row, 1 from the brow
    // And the first column, 1 from the lips.
    ring(75, 12, 4, 40, 3);
    QvsClearFeatures(xy.data(), &f, 1);
    EXPECT_EQ(f.data[40 * f.pitch + 0], 0);
    // A feature at the mask's last row and column is cleared there too.
    ring(39, 12, 96, 96, 5), ring(51, 12, 56, 96, 5);
    QvsClearFeatures(xy.data(), &f, 1);
    EXPECT_EQ(f.data[99 * f.pitch + 96], 0);
    EXPECT_EQ(f.data[96 * f.pitch + 99], 0);
    // Nothing to work on: the mask stays.
    VS31MaskSet(&f, 200);
    QvsClearFeatures(nullptr, &f, 1);
    QvsClearFeatures(xy.data(), nullptr, 1);
    QvsClearFeatures(xy.data(), &f, 0);
    VS31Mask empty{};
    QvsClearFeatures(xy.data(), &empty, 1);
    EXPECT_EQ(f.data[30 * f.pitch + 30], 200);
    EXPECT_EQ(f.data[99 * f.pitch + 96], 200);
    VS31MaskRelease(pool.get(), &f);
  }

  // The face outline of 95 points: the contour a lower half circle round (50, 40) of radius 30
  // from (20, 40) through the chin (50, 70) to (80, 40), brows round y = 30 (top 28), eyes round
  // y = 40 (eye distance 30): the forehead reaches 12 + 2 x 12 = 36 above the temple line, to
  // y = 4. At scale 1 the cap is 0 up to 0.75 inside and rises over 1 + 0.6 from there.
  {
    std::vector<int32_t> xy(2 * 95, 50);
    for (int i = 0; i <= 18; ++i)
      xy[2 * i] = 50 - int(std::lround(30 * std::cos(M_PI * i / 18))),
             xy[2 * i + 1] = 40 + int(std::lround(30 * std::sin(M_PI * i / 18)));
    auto ring = [&](int first, int n, int cx, int cy, int r) { Ring(&xy, first, n, cx, cy, r); };
    ring(19, 10, 35, 30, 2), ring(29, 10, 65, 30, 2), ring(39, 12, 35, 40, 2), ring(51, 12, 65, 40, 2);
    double poly[2 * kQvsOutlinePoints];
    ASSERT_TRUE(QvsFaceOutline(xy.data(), poly));
    EXPECT_EQ(poly[2 * 9], 50);
    EXPECT_EQ(poly[2 * 9 + 1], 70);
    EXPECT_NEAR(poly[2 * 26], 50, 1e-9);  // k = 8: straight above the temple line's middle
    EXPECT_NEAR(poly[2 * 26 + 1], 4, 1e-9);
    EXPECT_NEAR(poly[2 * 19], 50 + 30 * std::cos(M_PI / 16), 1e-9);  // k = 1, next to point 18
    EXPECT_NEAR(poly[2 * 19 + 1], 40 - 36 * std::sin(M_PI / 16), 1e-9);

    VS31Mask o{};
    ASSERT_EQ(VS31MaskCreate(pool.get(), &o, 200, 100), 0);
    // A second face, the first moved right by 100.
    std::vector<int32_t> xy2 = xy;
    for (int i = 0; i < 95; ++i) xy2[2 * i] += 100;
    const QVS_FacePoints both[2] = {{xy.data(), 95}, {xy2.data(), 95}};
    VS31MaskSet(&o, 255);
    o.data[40 * o.pitch + 40] = 0;
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), both, 2, &o, 1), 0);
    // 1 above the chin (50, 70): 255 x 0.25 / 1.6 = 39; 2 above, 199. Under the forehead's top
    // (50, 5) is 0.99 inside, the top's edges sloping to (55.85, 4.69): 38.
    struct Case {
      int32_t x, y, value;
    };
    for (const Case &c : {Case{50, 40, 255}, {40, 40, 0}, {50, 3, 0}, {50, 70, 0}, {50, 69, 39}, {50, 68, 199},
                          {50, 67, 255}, {5, 40, 0}, {150, 69, 39}, {150, 68, 199}, {150, 40, 255}, {100, 40, 0},
                          {50, 5, 38}, {50, 6, 197}, {50, 7, 255}, {50, 0, 0}, {199, 99, 0}})
      EXPECT_EQ(o.data[c.y * o.pitch + c.x], c.value) << c.x << "," << c.y;

    // A face upside down: the forehead lies below the temple line.
    std::vector<int32_t> flipped = xy;
    for (int i = 0; i < 95; ++i) flipped[2 * i] = 100 - xy[2 * i], flipped[2 * i + 1] = 80 - xy[2 * i + 1];
    const QVS_FacePoints one[1] = {{flipped.data(), 95}};
    VS31MaskSet(&o, 255);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), one, 1, &o, 1), 0);
    for (const Case &c : {Case{50, 40, 255}, {50, 11, 39}, {50, 12, 199}, {50, 77, 0}, {50, 75, 38}, {50, 74, 197}, {50, 9, 0}})
      EXPECT_EQ(o.data[c.y * o.pitch + c.x], c.value) << "flipped " << c.x << "," << c.y;

    // A face mirrored top to bottom, its eyes 2 above the temple line: the normal turns to the
    // brows' side, and the forehead reaches 12 + 2 x (12 - 2) = 32 below it, to y = 72.
    std::vector<int32_t> mirrored = xy;
    for (int i = 39; i <= 62; ++i) mirrored[2 * i + 1] -= 2;
    for (int i = 0; i < 95; ++i) mirrored[2 * i + 1] = 80 - mirrored[2 * i + 1];
    const QVS_FacePoints mirror[1] = {{mirrored.data(), 95}};
    VS31MaskSet(&o, 255);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), mirror, 1, &o, 1), 0);
    for (const Case &c : {Case{50, 40, 255}, {50, 12, 199}, {50, 73, 0}, {50, 72, 0}, {50, 71, 38}, {50, 70, 197}})
      EXPECT_EQ(o.data[c.y * o.pitch + c.x], c.value) << "mirrored " << c.x << "," << c.y;

    // Left alone: a face with a point at (0, 0), a face without points, nothing to hold to.
    std::vector<int32_t> unset = xy2;
    unset[2 * 70] = unset[2 * 70 + 1] = 0;
    EXPECT_FALSE(QvsFaceOutline(unset.data(), poly));
    std::vector<int32_t> one_temple = xy;
    one_temple[2 * 18] = one_temple[0], one_temple[2 * 18 + 1] = one_temple[1];
    EXPECT_FALSE(QvsFaceOutline(one_temple.data(), poly));
    const QVS_FacePoints with_unset[2] = {{xy.data(), 95}, {unset.data(), 95}},
                         with_null[2] = {{xy.data(), 95}, {nullptr, 95}}, with_16[2] = {{xy.data(), 95}, {xy2.data(), 16}};
    for (const QVS_FacePoints *faces : {with_unset, with_null, with_16}) {
      VS31MaskSet(&o, 200);
      EXPECT_EQ(QvsHoldToOutlines(pool.get(), faces, 2, &o, 1), 0);
      EXPECT_EQ(o.data[5 * o.pitch + 5], 200);
    }
    VS31MaskSet(&o, 200);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), nullptr, 1, &o, 1), 0);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), both, 0, &o, 1), 0);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), both, 2, nullptr, 1), 0);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), both, 2, &o, 0), 0);
    EXPECT_EQ(o.data[5 * o.pitch + 5], 200);
    // At scale 2 (reach 1.5, ramp 2.6) the mask pixel (25, 34) has its centre at (50.5, 68.5),
    // 1.5 inside: 0; (25, 33) at 66.5 is 3.5 inside: 255 x 2 / 2.6 = 196.
    VS31MaskSet(&o, 255);
    EXPECT_EQ(QvsHoldToOutlines(pool.get(), both, 2, &o, 2), 0);
    EXPECT_EQ(o.data[35 * o.pitch + 25], 0);
    EXPECT_EQ(o.data[34 * o.pitch + 25], 0);
    EXPECT_EQ(o.data[33 * o.pitch + 25], 196);
    EXPECT_EQ(o.data[32 * o.pitch + 25], 255);
    VS31MaskRelease(pool.get(), &o);
  }

  // All-faces mode keeps the mask near the faces, inside their growth ellipses: the rectangle
  // (20, 20)-(40, 40) at scale 2 (mask pixel centres at 2 x + 0.5) keeps dx^2 / 100 + dy^2 / 200
  // <= 1 about (30, 30) upright, and dx^2 / 200 + dy^2 / 100 <= 1 turned on its side.
  {
    VS31Mask k{};
    ASSERT_EQ(VS31MaskCreate(pool.get(), &k, 40, 40), 0);
    const VS31Rect face{20, 20, 40, 40};
    VS31MaskSet(&k, 200);
    QvsKeepNearFaces(nullptr, nullptr, 1, &k, 2);
    QvsKeepNearFaces(&face, nullptr, 1, nullptr, 2);
    QvsKeepNearFaces(&face, nullptr, 1, &k, 0);
    EXPECT_EQ(k.data[0], 200);
    // At scale 1 the mask pixel (x, y) stands for the image pixel (x, y).
    QvsKeepNearFaces(&face, nullptr, 1, &k, 1);
    EXPECT_EQ(k.data[30 * k.pitch + 30], 200);
    EXPECT_EQ(k.data[30 * k.pitch + 19], 0);
    EXPECT_EQ(k.data[16 * k.pitch + 30], 200);
    EXPECT_EQ(k.data[15 * k.pitch + 30], 0);
    struct Case {
      int32_t x, y;
      bool upright, turned;
    };
    const Case cases[] = {{15, 15, true, true},   {10, 15, true, true}, {9, 15, false, true},   {19, 15, true, true},
                          {20, 15, false, true},  {15, 8, true, false},      {15, 7, false, false},  {15, 21, true, false},
                          {15, 22, false, false}, {10, 8, false, false},     {8, 15, false, true},   {6, 15, false, false},
                          {21, 15, false, true},  {22, 15, false, false},    {15, 10, true, true},   {15, 9, true, false}};
    for (const int32_t angle : {0, 45, 46, 100, 135, 136, 180, 226, 315, 316}) {
      const bool turned = (angle >= 46 && angle <= 135) || (angle >= 226 && angle <= 315);
      VS31MaskSet(&k, 200);
      QvsKeepNearFaces(&face, angle ? &angle : nullptr, 1, &k, 2);
      for (const Case &c : cases)
        EXPECT_EQ(k.data[c.y * k.pitch + c.x], (turned ? c.turned : c.upright) ? 200 : 0)
            << "angle " << angle << " at " << c.x << "," << c.y;
    }
    VS31MaskRelease(pool.get(), &k);
  }

  // Point blocks: 16 points are mapped, 95 kept, others cleared.
  VS31PointBlock b{};
  for (int i = 0; i < 16; ++i) b.xy[2 * i] = 100 + i, b.xy[2 * i + 1] = 200 + i;
  b.count = 16;
  QvsRemapPointBlock(&b);
  EXPECT_EQ(b.count, 95);
  EXPECT_EQ(b.xy[2 * 39], 100);
  EXPECT_EQ(b.xy[2 * 9], 114);
  EXPECT_EQ(b.xy[2 * 67], 115 - (107 - 100) / 8);
  EXPECT_EQ(b.xy[2 * 70 + 1], 215 + (207 - 200) / 8);
  EXPECT_EQ(b.xy[0], 0);
  VS31PointBlock k{};
  for (int i = 0; i < 95; ++i) k.xy[2 * i] = i;
  k.count = 95;
  QvsRemapPointBlock(&k);
  EXPECT_EQ(k.xy[2 * 81], 81);
  k.count = 4;
  QvsRemapPointBlock(&k);
  EXPECT_EQ(k.xy[2 * 81], 0);
}

// Dark hair over the forehead, by hand. An upright face on a 200 x 300 image at mask scale 2:
// eyes round (70, 220) and (130, 220) (eye distance 60, so 1.6 of it across is 96 and 2.5 above
// the eyes 150), brows round (70, 190) and (130, 190) (30 above the eyes), the mouth round
// (100, 270) (50 below). The skin luma is taken from x 70-130, y 227.5-260 (mask 128 or more):
// luma 200 there; the darker part with a mask of 127 is left out (at 128 the median is 120).
// Cap: 0 up to 0.45 x 200 = 90, 255 from 110. The same face upside down or on its side gives
// the same caps.
TEST(QvsSkinMask, DarkHairOverTheForeheadIsClearedByHand) {
  Pool pool(4 << 20);
  auto luma_at = [](int32_t x, int32_t y) -> uint32_t {
    if (y >= 20 && y < 200) return x < 90 ? 80 : x < 110 ? 100 : 120;  // the hair and the forehead
    if (y >= 225 && y < 265 && x >= 70 && x < 110) return 120;          // a shadow on one cheek
    return 200;
  };
  std::vector<int32_t> xy(2 * 95, 0);
  auto ring = [&](int first, int n, int cx, int cy, int r) { Ring(&xy, first, n, cx, cy, r); };
  ring(39, 12, 70, 220, 10), ring(51, 12, 130, 220, 10), ring(19, 10, 70, 190, 6), ring(29, 10, 130, 190, 6);
  ring(75, 12, 100, 270, 12);
  for (int i = 0; i < 19; ++i) xy[2 * i] = 20 + 8 * i, xy[2 * i + 1] = 240;  // a contour, unused here
  for (const int turn : {0, 1, 2}) {  // upright, upside down, on its side
    SCOPED_TRACE(turn);
    const int32_t W = turn == 2 ? 300 : 200, H = turn == 2 ? 200 : 300;
    // Scene pixel (x, y) of the upright face to the image's, and a scene mask pixel to the mask's.
    auto image_xy = [&](int32_t x, int32_t y) { return turn == 0 ? std::pair{x, y} : turn == 1 ? std::pair{x, 299 - y} : std::pair{y, x}; };
    auto mask_xy = [&](int32_t x, int32_t y) { return turn == 0 ? std::pair{x, y} : turn == 1 ? std::pair{x, 149 - y} : std::pair{y, x}; };
    VS31Img img{};
    ASSERT_EQ(VS31ImgCreate(pool.get(), &img, VS31_FMT_YUV, W, H), 0);
    for (int32_t y = 0; y < 300; ++y)
      for (int32_t x = 0; x < 200; ++x) {
        const auto [ix, iy] = image_xy(x, y);
        VS31ImgSetPixel(&img, ix, iy, luma_at(x, y) << 16 | 110u << 8 | 150u);
      }
    std::vector<int32_t> pts = xy;
    for (int i = 0; i < 95; ++i) {
      const auto [ix, iy] = image_xy(xy[2 * i], xy[2 * i + 1]);
      pts[2 * i] = ix, pts[2 * i + 1] = iy;
    }
    VS31Mask m{};
    ASSERT_EQ(VS31MaskCreate(pool.get(), &m, W / 2, H / 2), 0);
    auto cell = [&](int32_t x, int32_t y) -> uint8_t & {
      const auto [mx, my] = mask_xy(x, y);
      return m.data[my * m.pitch + mx];
    };
    auto fill = [&](uint8_t shadow) {
      VS31MaskSet(&m, 200);
      for (int32_t y = 112; y < 133; ++y)
        for (int32_t x = 35; x < 55; ++x) cell(x, y) = shadow;
    };
    auto at = [&](int32_t x, int32_t y) { return int(cell(x, y)); };
    QVS_FacePoints face{pts.data(), 95};
    fill(127);
    QvsClearHairFringe(&img, &face, 1, &m, 2);
    EXPECT_EQ(at(30, 60), 0);     // centre (60.5, 120.5), luma 80: hair
    EXPECT_EQ(at(50, 60), 127);   // luma 100: 255 x 10 / 20
    EXPECT_EQ(at(60, 60), 200);   // luma 120: skin
    EXPECT_EQ(at(50, 40), 127);   // 139.5 above the eyes
    EXPECT_EQ(at(30, 30), 200);   // 159.5 above: beyond 2.5 eye distances
    EXPECT_EQ(at(30, 94), 0);     // 31.5 above the eyes: over the brows
    EXPECT_EQ(at(30, 95), 200);   // 29.5 above: under them, dark as it is
    EXPECT_EQ(at(2, 60), 0);      // 95.5 across
    EXPECT_EQ(at(0, 60), 200);    // 99.5 across: beyond 1.6 eye distances
    EXPECT_EQ(at(40, 120), 127);  // the cheek's own mask stays
    // The shadow at 128 counts: median 120, cap 0 up to 54 and 255 from 66.
    fill(128);
    QvsClearHairFringe(&img, &face, 1, &m, 2);
    EXPECT_EQ(at(30, 60), 200);
    // A face without its 95 points, with its brows below the eyes (the mouth is then on their
    // side) or its mouth above the eyes is left alone.
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(variant);
      fill(127);
      std::vector<int32_t> other = xy;
      if (variant == 1)
        for (int k = 0; k < 20; ++k) other[2 * (19 + k) + 1] = 230;
      if (variant == 2)
        for (int k = 0; k < 12; ++k) other[2 * (75 + k) + 1] = 200;
      for (int i = 0; i < 95; ++i) {
        const auto [ix, iy] = image_xy(other[2 * i], other[2 * i + 1]);
        other[2 * i] = ix, other[2 * i + 1] = iy;
      }
      QVS_FacePoints f{other.data(), variant == 0 ? 16 : 95};
      QvsClearHairFringe(&img, &f, 1, &m, 2);
      EXPECT_EQ(at(30, 60), 200);
    }
    QvsClearHairFringe(nullptr, &face, 1, &m, 2);
    QvsClearHairFringe(&img, nullptr, 1, &m, 2);
    VS31Mask empty{};
    QvsClearHairFringe(&img, &face, 1, &empty, 2);
    EXPECT_EQ(at(30, 60), 200);
    VS31MaskRelease(pool.get(), &m);
    VS31ImgRelease(pool.get(), &img);
  }
  EXPECT_TRUE(pool.AllFree());
}

// A whole detection with every allocation failing in turn: each run ends in success or a
// clean code, and the pool comes back whole after release.
TEST(QvsSkinMask, EveryAllocationOfADetectionFailingInTurn) {
  Bgr photo = Solid(96, 80, 0, 0, 0);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 96; ++x) {
      uint8_t *p = &photo.pixels[y * 288 + 3 * x];
      p[0] = 120, p[1] = 150, p[2] = static_cast<uint8_t>(200 + (x + y) % 20);  // skin-like B, G, R
    }
  std::vector<int32_t> pts(190);
  for (int i = 0; i < 95; ++i) pts[2 * i] = 30 + (i * 7) % 36, pts[2 * i + 1] = 20 + (i * 11) % 40;
  const QVS_PointList list{pts.data(), 95};
  const QVS_Rect rect{24, 16, 72, 64};
  const QVS_Faces faces{&rect, nullptr, &list, 1, 0};
  QVS_Image img = BgrRecord(photo);
  bool succeeded = false;
  for (size_t bytes = 64; bytes < (1u << 18) && !succeeded; bytes += 16) {
    Pool pool(bytes);
    QVS_Handle h = nullptr;
    if (QVS_Init(pool.get(), QVS_MODE_ALLFACES, &h) == 0 && QVS_ResetFacesInImage(h, &img, &faces) == 0) {
      QVS_Image mask{};
      const int32_t rc = QVS_SkinMaskDetect(h, nullptr, nullptr, &mask);
      ASSERT_TRUE(rc == 0 || rc == -201) << rc << " at " << bytes;
      succeeded = rc == 0;
      if (succeeded) {
        EXPECT_NE(mask.data, nullptr);
      }
    }
    QVS_UnInit(h);
    ASSERT_TRUE(pool.AllFree()) << bytes << " bytes";
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
