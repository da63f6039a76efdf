// The per-photo face analysis on real portraits: photo states, faces in the photo database, face
// thumbnails, keys, rotated copies, the half-size path, single failing faces, removal during the
// analysis and a second analysis beside another; and the analysis' geometry against slow
// transcriptions of its rules.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <map>
#include <thread>

#include "db_access.h"
#include "detector_test_env.h"
#include "fa_stages.h"
#include "face_analysis.h"
#include "fd_detector.h"
#include "fd_detector_internal.h"
#include "image_file.h"
#include "imageio.h"
#include "mmem.h"
#include "photo_database.h"
#include "pixel_format.h"
#include "sd_engine.h"
#include "vs31_simd.h"

namespace {

using detector_test::DetectorEnv;
namespace fa = face_analysis;

// ---- geometry of the analysis ----

TEST(FaceAnalysisGeometry, RollOfEveryDirectionCode) {
  // code, angle of the code; roll = (360 - angle) mod 360.
  const struct {
    int32_t code, roll;
  } cases[] = {{1, 0},    {2, 270},  {3, 90},   {4, 180},  {5, 330}, {6, 300}, {7, 240},
               {8, 210},  {9, 150},  {10, 120}, {11, 60},  {12, 30}, {0, 0},   {13, 0}, {-1, 0}};
  for (const auto &c : cases) EXPECT_EQ(fa::RollFromDirection(c.code), c.roll) << "code " << c.code;
}

TEST(FaceAnalysisGeometry, SquareKeepsLeftAndTop) {
  const struct {
    fa::FaceRect in, out;
  } cases[] = {
      {{10, 20, 130, 120}, {10, 20, 110, 120}},  // 120 x 100 becomes 100 x 100
      {{10, 20, 110, 140}, {10, 20, 110, 120}},  // 100 x 120 becomes 100 x 100
      {{5, 5, 65, 65}, {5, 5, 65, 65}},          // already square
  };
  for (const auto &c : cases) {
    const fa::FaceRect r = fa::MakeSquare(c.in);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST(FaceAnalysisGeometry, RotatedPathFromSixteenToThreeFortyFour) {
  const struct {
    int32_t roll;
    bool rotated;
  } cases[] = {{0, false}, {15, false}, {16, true}, {30, true}, {90, true}, {344, true}, {345, false}, {359, false}};
  for (const auto &c : cases) EXPECT_EQ(fa::NeedsRotatedPath(c.roll), c.rotated) << c.roll;
}

// The crop rule written out step by step.
ZBRect SlowCrop(int32_t l, int32_t t, int32_t r, int32_t b, int32_t w, int32_t h) {
  int32_t m = (r - l) / 4;
  if (l < m) m = l;
  if (w - r < m) m = w - r;
  if (t < m) m = t;
  if (h - b < m) m = h - b;
  if (m < 0) m = 0;  // a face reaching past the edge gets no margin
  auto even = [](int32_t v) { return v - (v % 2 + 2) % 2; };
  ZBRect c{even(l - m), even(t - m), even(r + m), even(b + m)};
  if (c.right > w) c.right = w;
  if (c.bottom > h) c.bottom = h;
  return c;
}

TEST(FaceAnalysisGeometry, CropAroundARolledFace) {
  // Worked value: a 100-pixel face at (101, 51) in 400 x 300 has a margin of 25: (76, 26)
  // made even (76, 26), (226, 176) made even.
  const ZBRect c = fa::RotatedCropRect({101, 51, 201, 151}, 400, 300);
  EXPECT_EQ(c.left, 76);
  EXPECT_EQ(c.top, 26);
  EXPECT_EQ(c.right, 226);
  EXPECT_EQ(c.bottom, 176);
  const struct {
    fa::FaceRect f;
    int32_t w, h;
  } cases[] = {{{10, 50, 110, 150}, 400, 300},  {{290, 50, 390, 150}, 400, 300}, {{100, 3, 200, 103}, 400, 300},
               {{100, 150, 200, 250}, 400, 257}, {{0, 0, 80, 80}, 80, 80},        {{33, 47, 140, 154}, 181, 203},
               {{300, 50, 420, 170}, 400, 300}, {{20, 230, 110, 320}, 400, 300}};
  for (const auto &c2 : cases) {
    const ZBRect got = fa::RotatedCropRect(c2.f, c2.w, c2.h);
    const ZBRect want = SlowCrop(c2.f.left, c2.f.top, c2.f.right, c2.f.bottom, c2.w, c2.h);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
}

TEST(FaceAnalysisGeometry, PointsTurnBackAboutTheCropCentre) {
  const ZBRect crop{100, 40, 300, 200};  // 200 x 160, centre (200, 120)
  const int32_t w = 640, h = 480;
  for (int32_t roll : {90, 180, 270, 30, 330, 120}) {
    for (int32_t factor : {1, 2}) {
      FeaturePoints95 points;
      for (int i = 0; i < 95; ++i) points.pt[i] = {(i * 7) % 200, (i * 13) % 160};
      FeaturePoints95 want = points;
      const double a = roll * 3.14159265358 / 180.0;
      for (FeaturePoint &p : want.pt) {
        const double qx = p.x - 100, qy = p.y - 80;
        double cs = std::cos(a), sn = std::sin(a);
        if (roll % 90 == 0) cs = std::round(cs), sn = std::round(sn);
        int32_t x = int32_t(std::trunc(200 + qx * cs - qy * sn));
        int32_t y = int32_t(std::trunc(120 + qx * sn + qy * cs));
        if (x <= 0) x = 1;
        if (x >= w - 1) x = w - 2;
        if (y <= 0) y = 1;
        if (y >= h - 1) y = h - 2;
        p = {x * factor, y * factor};
      }
      fa::TurnPointsBack(&points, crop, roll, w, h, factor);
      for (int i = 0; i < 95; ++i) {
        EXPECT_EQ(points.pt[i].x, want.pt[i].x) << "roll " << roll << " point " << i;
        EXPECT_EQ(points.pt[i].y, want.pt[i].y) << "roll " << roll << " point " << i;
      }
    }
  }
  // Worked values of a quarter turn: the crop's right-middle goes below the centre.
  FeaturePoints95 one{};
  one.pt[0] = {150, 80};
  fa::TurnPointsBack(&one, crop, 90, w, h, 1);
  EXPECT_EQ(one.pt[0].x, 200);
  EXPECT_EQ(one.pt[0].y, 170);
}

TEST(FaceAnalysisGeometry, DirectPathChecksNoseWingsAndClamps) {
  const struct {
    int32_t x67, x70;
    bool ok;
  } cases[] = {{50, 70, true}, {-1, 70, false}, {50, -3, false}, {60, 60, false}, {0, 1, true}};
  for (const auto &c : cases) {
    FeaturePoints95 p{};
    for (int i = 0; i < 95; ++i) p.pt[i] = {i - 5, 300 - i * 4};
    p.pt[67].x = c.x67;
    p.pt[70].x = c.x70;
    const FeaturePoints95 before = p;
    EXPECT_EQ(fa::CheckAndClampDirect(&p, 80, 200, 2), c.ok);
    if (!c.ok) continue;
    for (int i = 0; i < 95; ++i) {
      const int32_t x = std::min(std::max(before.pt[i].x, 1), 78), y = std::min(std::max(before.pt[i].y, 1), 198);
      EXPECT_EQ(p.pt[i].x, 2 * x) << i;
      EXPECT_EQ(p.pt[i].y, 2 * y) << i;
    }
  }
}

// ---- real portraits ----

imageio::PixelBuffer ReadRgb(const std::string &path) {
  auto image = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  EXPECT_TRUE(image.ok()) << path;
  return std::move(image.value);
}

// Turned a quarter clockwise as seen: (x, y) goes to (H - 1 - y, x).
imageio::PixelBuffer TurnClockwise(const imageio::PixelBuffer &src) {
  const uint32_t W = src.width(), H = src.height();
  auto out = imageio::PixelBuffer::Create(H, W, imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < W; ++y)
    for (uint32_t x = 0; x < H; ++x) std::memcpy(out.value.row(y) + 3 * x, src.row(H - 1 - x) + 3 * y, 3);
  return std::move(out.value);
}

// Turned by `degrees` clockwise as seen about the centre, onto a canvas that holds the whole
// picture, grey outside; bilinear.
imageio::PixelBuffer Roll(const imageio::PixelBuffer &src, double degrees) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double W = src.width(), H = src.height();
  const uint32_t ow = uint32_t(std::ceil(W * std::fabs(c) + H * std::fabs(s))) & ~1u;
  const uint32_t oh = uint32_t(std::ceil(W * std::fabs(s) + H * std::fabs(c))) & ~1u;
  auto out = imageio::PixelBuffer::Create(ow, oh, imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < oh; ++y) {
    for (uint32_t x = 0; x < ow; ++x) {
      // Inverse: turn the output point counter-clockwise back into the source.
      const double dx = x - ow / 2.0, dy = y - oh / 2.0;
      const double sx = dx * c + dy * s + W / 2, sy = -dx * s + dy * c + H / 2;
      uint8_t *o = out.value.row(y) + 3 * x;
      if (sx < 0 || sy < 0 || sx >= W - 1 || sy >= H - 1) {
        o[0] = o[1] = o[2] = 128;
        continue;
      }
      const int ix = int(sx), iy = int(sy);
      const double fx = sx - ix, fy = sy - iy;
      for (int k = 0; k < 3; ++k) {
        const double v = (1 - fx) * (1 - fy) * src.row(iy)[3 * ix + k] + fx * (1 - fy) * src.row(iy)[3 * ix + 3 + k] +
                         (1 - fx) * fy * src.row(iy + 1)[3 * ix + k] + fx * fy * src.row(iy + 1)[3 * ix + 3 + k];
        o[k] = uint8_t(std::lround(v));
      }
    }
  }
  return std::move(out.value);
}

struct Stored {
  int32_t state = 0;
  std::vector<CFaceFeaturePointsParam> faces;
  std::vector<std::string> keys;
};

class FaceAnalysisTest : public DetectorEnv {
 protected:
  void SetUp() override {
    DetectorEnv::SetUp();
    detector_ = new CFaceDetetor(this);
  }

  Stored Analyse(CFaceDetetor *detector, const std::string &path, HRESULT *result = nullptr) {
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
    const HRESULT rc = detector->DetectPhotoNow(photo);
    if (result) *result = rc;
    Stored s;
    s.state = photo->GetDetectStatus();
    CZBAutoPtr<CFaceInfoSet> faces;
    if (photo->GetFaceInfoSet(&faces)) {
      for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
        CZBAutoPtr<CFaceInfo> face;
        faces->GetFaceAt(i, &face);
        s.faces.push_back(*face->GetDetectedFeaturePoints());
        s.keys.push_back(face->GetFaceKey() ? face->GetFaceKey() : "");
      }
    }
    return s;
  }

  std::string Write(const std::string &name, const imageio::PixelBuffer &image) {
    const std::string path = photos_.file(name);
    EXPECT_TRUE(imageio::WriteImage(path, image, imageio::WriteTypeForPath(path)).ok()) << path;
    return path;
  }

  // A face-free grey picture of the even size of `decoded`, as the loader would hold it.
  CZBAutoPtr<CImageData> GreyLoadedImage(const imageio::PixelBuffer &decoded) {
    CZBAutoPtr<CImageData> grey;
    auto blank = imageio::PixelBuffer::Create(decoded.width() & ~1u, decoded.height() & ~1u, imageio::PixelLayout::RGB);
    EXPECT_TRUE(blank.ok());
    if (!blank.ok()) return grey;
    for (uint32_t y = 0; y < blank.value.height(); ++y) std::fill_n(blank.value.row(y), 3 * blank.value.width(), 128);
    const std::string grey_path = Write("grey.png", blank.value);
    EXPECT_EQ(LoadImageFile(grey_path.c_str(), &grey, 24), S_OK);
    return grey;
  }
};

double Mean(const FeaturePoints95 &p, int from, int n, bool y) {
  double m = 0;
  for (int i = from; i < from + n; ++i) m += y ? p.pt[i].y : p.pt[i].x;
  return m / n;
}
double InterOcular(const FeaturePoints95 &p) {
  return std::hypot(Mean(p, 39, 12, false) - Mean(p, 51, 12, false), Mean(p, 39, 12, true) - Mean(p, 51, 12, true));
}

TEST_F(FaceAnalysisTest, PortraitsUprightTurnedAndRolledEndReadyOrWithoutFaces) {
  const imageio::PixelBuffer grace = ReadRgb(photoset_test::TestData("grace_hopper.jpg"));
  const imageio::PixelBuffer astronaut = ReadRgb(photoset_test::TestData("astronaut.png"));
  std::map<std::string, std::string> paths = {
      {"grace", photoset_test::TestData("grace_hopper.jpg")},
      {"astronaut", photoset_test::TestData("astronaut.png")},
      {"two", photoset_test::TestData("two_faces.jpg")},
      {"grace90", Write("grace90.png", TurnClockwise(grace))},
      {"astronaut90", Write("astronaut90.png", TurnClockwise(astronaut))},
      {"grace30", Write("grace30.png", Roll(grace, 30))},
      {"astronaut30", Write("astronaut30.png", Roll(astronaut, 30))},
  };
  std::map<std::string, Stored> first, second;
  for (const auto &[name, path] : paths) first[name] = Analyse(detector_, path);
  // A second detector (a second run of the program) gives the same faces and keys.
  CZBAutoPtr<CFaceDetetor> again = new CFaceDetetor(this);
  for (const auto &[name, path] : paths) second[name] = Analyse(again, path);

  for (const auto &[name, path] : paths) {
    const Stored &s = first[name];
    SCOPED_TRACE(name);
    EXPECT_TRUE(s.state == kDetectStateFacesReady || s.state == kDetectStateNoFace) << s.state;
    std::printf("%-12s state %d, %zu faces", name.c_str(), s.state, s.faces.size());
    for (const auto &f : s.faces)
      std::printf(" [%d %d %d %d dir %d roll %d smile %d]", f.left, f.top, f.right, f.bottom, f.direction, f.roll,
                  f.smile);
    std::printf("\n");
    ASSERT_EQ(second[name].keys, s.keys);
    ASSERT_EQ(second[name].faces.size(), s.faces.size());
    for (size_t i = 0; i < s.faces.size(); ++i) EXPECT_TRUE(second[name].faces[i].SameAs(s.faces[i]));
    if (s.state != kDetectStateFacesReady) continue;
    // The database holds the faces and a 160 x 160 thumbnail per face under its key.
    DBFileInfo info;
    ASSERT_EQ(DBGetFileInfo(path.c_str(), &info), 0);
    ASSERT_EQ(info.faces.size(), s.faces.size());
    for (size_t i = 0; i < s.faces.size(); ++i) {
      const CFaceFeaturePointsParam &f = s.faces[i];
      EXPECT_EQ(info.faces[i].left, f.left);
      EXPECT_EQ(info.faces[i].right, f.right);
      EXPECT_EQ(info.faces[i].points[30].x, f.featurePoints.pt[30].x);
      EXPECT_EQ(info.faces[i].points[94].y, f.featurePoints.pt[94].y);
      EXPECT_EQ(info.faces[i].faceKey, s.keys[i]);
      DBImageBuffer thumb;
      ASSERT_TRUE(DBReadFaceThumbBuffer(s.keys[i].c_str(), &thumb)) << s.keys[i];
      EXPECT_EQ(thumb.width, 160);
      EXPECT_EQ(thumb.height, 160);
    }
  }
  // The frontal portraits are found upright, one face each, two in the composite.
  EXPECT_EQ(first["grace"].faces.size(), 1u);
  EXPECT_EQ(first["astronaut"].faces.size(), 1u);
  EXPECT_EQ(first["two"].faces.size(), 2u);

  // The quarter-turned copy maps back onto the upright one: (x, y) of the turned copy is
  // (y, H - 1 - x) of the upright photo. (The turned astronaut is found, but its upright
  // re-detection touches the crop's edge and the untrained alignment's first stage fails there:
  // that photo ends without faces.)
  {
    const int32_t H = int32_t(grace.height());
    const Stored &u = first["grace"], &t = first["grace90"];
    ASSERT_EQ(t.faces.size(), 1u) << "the turned copy lost its face";
    const CFaceFeaturePointsParam &fu = u.faces[0], &ft = t.faces[0];
    EXPECT_EQ(ft.direction, 3);
    EXPECT_EQ(ft.roll, 90);
    const int32_t side = fu.right - fu.left;
    // The turned copy's rectangle turned back: centred on the upright one and overlapping it.
    const double bl = ft.top, br = ft.bottom, bt = H - 1 - ft.right, bb = H - 1 - ft.left;
    EXPECT_NEAR((bl + br) / 2, (fu.left + fu.right) / 2.0, 0.2 * side);
    EXPECT_NEAR((bt + bb) / 2, (fu.top + fu.bottom) / 2.0, 0.2 * side);
    const double ix = std::min<double>(br, fu.right) - std::max<double>(bl, fu.left);
    const double iy = std::min<double>(bb, fu.bottom) - std::max<double>(bt, fu.top);
    const double inter = std::max(ix, 0.0) * std::max(iy, 0.0);
    const double iou = inter / ((br - bl) * (bb - bt) + double(side) * (fu.bottom - fu.top) - inter);
    std::printf("grace90: rectangle turned back overlaps the upright one by %.2f (IoU)\n", iou);
    EXPECT_GT(iou, 0.4);
    // Its points, turned back, lie on the upright points.
    const double iod = InterOcular(fu.featurePoints);
    double error = 0;
    for (int i = 0; i < 95; ++i) {
      const double x = ft.featurePoints.pt[i].y, y = H - 1 - ft.featurePoints.pt[i].x;
      error += std::hypot(x - fu.featurePoints.pt[i].x, y - fu.featurePoints.pt[i].y);
    }
    std::printf("grace90: mean point distance to the upright copy %.3f inter-ocular (%.1f px)\n", error / 95 / iod,
                iod);
    EXPECT_LT(error / 95 / iod, 0.35);
  }
}

}  // namespace

namespace {

// Scaled by an integer-free factor with a box filter over the covered source pixels.
imageio::PixelBuffer Scale(const imageio::PixelBuffer &src, double factor) {
  const uint32_t ow = uint32_t(src.width() * factor) & ~1u, oh = uint32_t(src.height() * factor) & ~1u;
  auto out = imageio::PixelBuffer::Create(ow, oh, imageio::PixelLayout::RGB);
  for (uint32_t y = 0; y < oh; ++y)
    for (uint32_t x = 0; x < ow; ++x) {
      const uint32_t x0 = uint32_t(x / factor), y0 = uint32_t(y / factor);
      const uint32_t x1 = std::max(x0 + 1, std::min(src.width(), uint32_t((x + 1) / factor)));
      const uint32_t y1 = std::max(y0 + 1, std::min(src.height(), uint32_t((y + 1) / factor)));
      for (int k = 0; k < 3; ++k) {
        uint32_t sum = 0;
        for (uint32_t sy = y0; sy < y1; ++sy)
          for (uint32_t sx = x0; sx < x1; ++sx) sum += src.row(sy)[3 * sx + k];
        out.value.row(y)[3 * x + k] = uint8_t(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
  return std::move(out.value);
}

TEST_F(FaceAnalysisTest, UsageReportCarriesTheFaceCount) {
  Analyse(detector_, photoset_test::TestData("grace_hopper.jpg"));
  Analyse(detector_, photoset_test::TestData("two_faces.jpg"));
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].action, 2306u);
  EXPECT_EQ(reports[0].values, std::vector<uint8_t>{1});
  EXPECT_EQ(reports[1].values, std::vector<uint8_t>{2});
}

// The detector's faces of a 24-bit image, called as the analysis calls it but with no size limit.
std::vector<FDRect> EngineFaces(const std::vector<uint8_t> &rgb, int32_t w, int32_t h, std::vector<int32_t> *codes,
                                int32_t factor = 36, int32_t workers = fdWorkerCount) {
  std::vector<uint8_t> block(fa::kDetectPoolBytes);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  FDHandle engine = nullptr;
  EXPECT_EQ(fdInitWith(pool, &engine, 2, factor, 20, kFdBuiltinViewTables, kFdBuiltinVerifierTables, workers), FD_OK);
  std::vector<uint8_t> i420(size_t(w) * h * 3 / 2);
  RGB24ToI420(rgb.data(), i420.data(), w, h, Pitch24(w));
  EngineImage img{0x601, w, h, {i420.data(), i420.data() + w * h, i420.data() + w * h * 5 / 4, nullptr},
                  {w, w / 2, w / 2, 0}};
  FDRect rects[20];
  int32_t found_codes[20];
  FaceDetectResult result{rects, 0, found_codes};
  FD_Detect(pool, engine, &img, 0, &result, nullptr, nullptr, 0, 0);
  FD_UnInit(pool, engine);
  MMemMgrDestroy(pool);
  if (codes) codes->assign(found_codes, found_codes + result.count);
  return std::vector<FDRect>(rects, rects + result.count);
}

std::vector<uint8_t> Rows24(const std::string &path, int32_t *w, int32_t *h) {
  auto image = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  EXPECT_TRUE(image.ok()) << path;
  *w = int32_t(image.value.width()) & ~1;
  *h = int32_t(image.value.height()) & ~1;
  std::vector<uint8_t> rgb(size_t(Pitch24(*w)) * size_t(*h));
  for (int32_t y = 0; y < *h; ++y)
    std::memcpy(rgb.data() + size_t(y) * Pitch24(*w), image.value.row(y), size_t(3 * *w));
  return rgb;
}

TEST_F(FaceAnalysisTest, FacesBelowSixtyPixelsAreDroppedWithoutReport) {
  // Grace scaled down until the detector's face is below 60 pixels: a face of exactly 60 stays,
  // a smaller one is dropped and the photo ends without faces and without a usage report.
  const imageio::PixelBuffer grace = ReadRgb(photoset_test::TestData("grace_hopper.jpg"));
  bool dropped_one = false, kept_sixty = false;
  for (double scale : {0.20, 0.22, 0.24, 0.26, 0.28, 0.30}) {
    SCOPED_TRACE(scale);
    const std::string path = Write("small" + std::to_string(int(scale * 100)) + ".png", Scale(grace, scale));
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Rows24(path, &w, &h);
    const std::vector<FDRect> engine = EngineFaces(rgb, w, h, nullptr);
    fa::FaceRect found[20];
    int32_t rolls[20], dirs[20], count = -1;
    ASSERT_EQ(fa::DetectFacesInImage(rgb.data(), w, h, Pitch24(w), found, rolls, &count, 2, 20, dirs), 1);
    int32_t big = 0;
    for (const FDRect &r : engine) big += (r.right - r.left >= 60 && r.bottom - r.top >= 60);
    EXPECT_EQ(count, big);
    if (engine.size() != 1) continue;
    const int32_t side = engine[0].right - engine[0].left;
    reports_.clear();
    HRESULT rc = S_OK;
    const Stored s = Analyse(detector_, path, &rc);
    if (side < 60) {
      dropped_one = true;
      EXPECT_EQ(rc, E_FAIL);
      EXPECT_EQ(s.state, kDetectStateNoFace);
      EXPECT_TRUE(s.faces.empty());
      EXPECT_TRUE(Reports().empty());
    } else if (side == 60) {
      kept_sixty = true;
      EXPECT_EQ(count, 1);
    }
  }
  EXPECT_TRUE(dropped_one) << "no scale gave a single face below 60 pixels";
  std::printf("a face of exactly 60 pixels was %s\n", kept_sixty ? "seen and kept" : "not seen");
}

TEST_F(FaceAnalysisTest, GroupPhotoOfFacesBelowSixtyPixelsStoresNoFace) {
  // The four portrait faces side by side at a fifth of their size (the largest about 38
  // pixels): the engine finds some of them, none of 60 pixels or more, and the photo ends without
  // a face.
  const char *names[] = {"two_faces.jpg", "astronaut.png", "grace_hopper.jpg"};
  std::vector<imageio::PixelBuffer> parts;
  uint32_t width = 0, height = 0;
  for (const char *name : names) {
    parts.push_back(Scale(ReadRgb(photoset_test::TestData(name)), 0.2));
    width += parts.back().width() + 16;
    height = std::max(height, parts.back().height());
  }
  auto group = imageio::PixelBuffer::Create(width, height + 32, imageio::PixelLayout::RGB);
  ASSERT_TRUE(group.ok());
  for (uint32_t y = 0; y < group.value.height(); ++y) std::fill_n(group.value.row(y), 3 * width, uint8_t(120));
  uint32_t left = 8;
  for (const imageio::PixelBuffer &part : parts) {
    for (uint32_t y = 0; y < part.height(); ++y) std::copy_n(part.row(y), 3 * part.width(), group.value.row(y + 16) + 3 * left);
    left += part.width() + 16;
  }
  const std::string path = Write("small_group.png", group.value);
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = Rows24(path, &w, &h);
  const std::vector<FDRect> engine = EngineFaces(rgb, w, h, nullptr);
  EXPECT_FALSE(engine.empty()) << "the engine finds none of the small faces: the driver's limit goes untested";
  for (const FDRect &r : engine) EXPECT_LT(std::max(r.right - r.left, r.bottom - r.top), 60);
  HRESULT rc = S_OK;
  const Stored s = Analyse(detector_, path, &rc);
  EXPECT_EQ(rc, E_FAIL);
  EXPECT_EQ(s.state, kDetectStateNoFace);
  EXPECT_TRUE(s.faces.empty());
}

TEST(FaceAnalysisWorkingSize, FactorKeepsSixtyPixelFacesSearchable) {
  // The least factor f (working side 20 f) at which a 60-pixel face keeps 27 working pixels, from
  // 36 (photos up to 1,600 pixels) to 48.
  struct Case {
    int32_t w, h, factor;
  } cases[] = {{400, 300, 36},   {720, 480, 36},    {1024, 600, 36},   {1600, 1200, 36}, {1601, 900, 37},
               {1920, 1280, 44}, {1280, 1920, 44},  {2126, 1462, 48},  {2134, 1000, 48}, {3200, 3750, 48},
               {6000, 4000, 48}, {0, 0, 36}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(fa::WorkingFactor(c.w, c.h), c.factor);
    const double longer = std::max(c.w, c.h);
    if (c.factor > fa::kBaseFactor && c.factor < fa::kLargestFactor) {
      // 60 photo pixels at the working scale longer / (20 f): at least 27 with f, fewer with f - 1.
      EXPECT_GE(60.0 * 20 * c.factor / longer, 27.0);
      EXPECT_LT(60.0 * 20 * (c.factor - 1) / longer, 27.0);
    }
  }
}

TEST(FaceAnalysisWorkingSize, LargestFactorsEngineFitsTheDetectionPool) {
  // The largest working size with the built-in tables and the most faces sets up in the pool the
  // analysis gives the engine; one factor more does not fit.
  for (const int32_t factor : {fa::kLargestFactor, fa::kLargestFactor + 1}) {
    std::vector<uint8_t> block(fa::kDetectPoolBytes);
    MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
    FDHandle engine = nullptr;
    const int32_t rc = FD_Init(pool, &engine, 2, factor, fa::kMaxFaces);
    EXPECT_EQ(rc == FD_OK, factor == fa::kLargestFactor) << factor << ": " << rc;
    if (engine) FD_UnInit(pool, engine);
    MMemMgrDestroy(pool);
  }
}

TEST_F(FaceAnalysisTest, LargeGroupPhotoFindsTheFacesOfItsParts) {
  // Twelve portraits of faces of 60 to 125 pixels on a 2,400-pixel photo: the analysis stores
  // at least 85 % of the faces that each portrait shows when analysed alone (at its own size,
  // below the working size), and no face below 60 pixels.
  const std::pair<const char *, double> parts[] = {
      {"astronaut.png", 0.7}, {"grace_hopper.jpg", 0.38}, {"two_faces.jpg", 0.55}};
  const uint32_t width = 2400, height = 1500;
  auto group = imageio::PixelBuffer::Create(width, height, imageio::PixelLayout::RGB);
  ASSERT_TRUE(group.ok());
  for (uint32_t y = 0; y < height; ++y) std::fill_n(group.value.row(y), 3 * width, uint8_t(120));
  struct Found {
    int32_t left, top, right, bottom;
  };
  std::vector<Found> expected;
  uint32_t x = 20, y = 20, row = 0;
  for (int k = 0; k < 12; ++k) {
    const imageio::PixelBuffer part =
        Scale(ReadRgb(photoset_test::TestData(parts[k % 3].first)), parts[k % 3].second * (1 + 0.05 * (k / 3)));
    if (x + part.width() > width) x = 20, y += row + 20, row = 0;
    if (y + part.height() > height) break;
    for (uint32_t r = 0; r < part.height(); ++r) std::copy_n(part.row(r), 3 * part.width(), group.value.row(y + r) + 3 * x);
    const std::string alone = Write("part" + std::to_string(k) + ".png", part);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Rows24(alone, &w, &h);
    ASSERT_LE(std::max(w, h), 20 * fa::kBaseFactor);
    fa::FaceRect found[fa::kMaxFaces];
    int32_t rolls[fa::kMaxFaces], dirs[fa::kMaxFaces], count = 0;
    ASSERT_EQ(fa::DetectFacesInImage(rgb.data(), w, h, Pitch24(w), found, rolls, &count, 2, fa::kMaxFaces, dirs), 1);
    for (int32_t i = 0; i < count; ++i)
      expected.push_back({found[i].left + int32_t(x), found[i].top + int32_t(y), found[i].right + int32_t(x),
                          found[i].bottom + int32_t(y)});
    x += part.width() + 20, row = std::max(row, part.height());
  }
  ASSERT_GE(expected.size(), 8u) << "the portraits alone show too few faces to test the group photo";
  const Stored s = Analyse(detector_, Write("large_group.png", group.value));
  EXPECT_EQ(s.state, kDetectStateFacesReady);
  const auto overlap = [](const Found &a, const CFaceFeaturePointsParam &b) {
    const double iw = std::min(a.right, b.right) - std::max(a.left, b.left);
    const double ih = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    if (iw <= 0 || ih <= 0) return 0.0;
    const double area_a = double(a.right - a.left) * (a.bottom - a.top), area_b = double(b.right - b.left) * (b.bottom - b.top);
    return iw * ih / (area_a + area_b - iw * ih);
  };
  size_t matched = 0;
  for (const Found &e : expected) {
    bool hit = false;
    for (const CFaceFeaturePointsParam &f : s.faces) hit = hit || overlap(e, f) >= 0.4;
    matched += hit;
  }
  EXPECT_GE(double(matched), 0.85 * double(expected.size())) << matched << " of " << expected.size();
  for (const CFaceFeaturePointsParam &f : s.faces) {
    EXPECT_GE(f.right - f.left, fa::kMinFaceSide);
    EXPECT_GE(f.bottom - f.top, fa::kMinFaceSide);
  }
}

TEST_F(FaceAnalysisTest, EngineKeptFromALargePhotoGivesAMidSizePhotoItsOwnWorkingSize) {
  // A thread's engine made for a 2,400-pixel photo (factor 48) is not reused unscaled for a
  // 740-pixel photo, which is searched at 720 pixels as on a fresh thread.
  const std::string mid_path = Write("mid.png", Scale(ReadRgb(photoset_test::TestData("two_faces.jpg")), 740.0 / 1024));
  const std::string big_path = Write("big.png", Scale(ReadRgb(photoset_test::TestData("astronaut.png")), 4.7));
  int32_t mw = 0, mh = 0, bw = 0, bh = 0;
  const std::vector<uint8_t> mid = Rows24(mid_path, &mw, &mh), big = Rows24(big_path, &bw, &bh);
  ASSERT_EQ(fa::WorkingFactor(bw, bh), fa::kLargestFactor);
  ASSERT_EQ(fa::WorkingFactor(mw, mh), fa::kBaseFactor);
  ASSERT_GT(std::max(mw, mh), 20 * fa::kBaseFactor);
  const auto rects = [](const std::vector<FDRect> &v) {
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> out;
    for (const FDRect &r : v) out.emplace_back(r.left, r.top, r.right, r.bottom);
    return out;
  };
  // The two working sizes tell apart on this photo, so a reused engine would show.
  ASSERT_NE(rects(EngineFaces(mid, mw, mh, nullptr, 36)), rects(EngineFaces(mid, mw, mh, nullptr, fa::kLargestFactor)));
  const auto detect = [&](const std::vector<uint8_t> &rgb, int32_t w, int32_t h) {
    fa::FaceRect found[fa::kMaxFaces];
    int32_t rolls[fa::kMaxFaces], dirs[fa::kMaxFaces], count = 0;
    EXPECT_EQ(fa::DetectFacesInImage(rgb.data(), w, h, Pitch24(w), found, rolls, &count, 2, fa::kMaxFaces, dirs), 1);
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> out;
    for (int32_t i = 0; i < count; ++i) out.emplace_back(found[i].left, found[i].top, found[i].right, found[i].bottom);
    return out;
  };
  std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> after_big, fresh;
  std::thread a([&] {
    detect(big, bw, bh);
    after_big = detect(mid, mw, mh);
  });
  a.join();
  std::thread b([&] { fresh = detect(mid, mw, mh); });
  b.join();
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(after_big, fresh);
}

TEST_F(FaceAnalysisTest, DetectionMatchesTheEngineCalledDirectly) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = Rows24(photoset_test::TestData("two_faces.jpg"), &w, &h);
  std::vector<int32_t> codes;
  const std::vector<FDRect> rects = EngineFaces(rgb, w, h, &codes);
  fa::FaceRect found[20];
  int32_t rolls[20], dirs[20], count = -1;
  ASSERT_EQ(fa::DetectFacesInImage(rgb.data(), w, h, Pitch24(w), found, rolls, &count, 2, 20, dirs), 1);
  ASSERT_EQ(count, int32_t(rects.size()));
  ASSERT_EQ(count, 2);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(found[i].left, rects[i].left);
    EXPECT_EQ(found[i].top, rects[i].top);
    EXPECT_EQ(found[i].right, rects[i].right);
    EXPECT_EQ(found[i].bottom, rects[i].bottom);
    EXPECT_EQ(dirs[i], codes[i]);
    EXPECT_EQ(rolls[i], fa::RollFromDirection(codes[i]));
  }
  // Bad arguments: nothing set up, no face.
  count = 7;
  EXPECT_EQ(fa::DetectFacesInImage(nullptr, w, h, Pitch24(w), found, rolls, &count, 2, 20, dirs), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(fa::DetectFacesInImage(rgb.data(), 1, h, Pitch24(w), found, rolls, &count, 2, 20, dirs), 0);
}

// The window scan's tasks share out over the workers as they come; what they find does not
// depend on how many there are or which one took what.
TEST_F(FaceAnalysisTest, FacesDoNotDependOnTheDetectorsWorkerCount) {
  size_t faces = 0;
  for (const char *name : {"two_faces.jpg", "mixed_group.jpg", "three_friends.jpg", "older_pair.jpg"}) {
    SCOPED_TRACE(name);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Rows24(photoset_test::TestData(name), &w, &h);
    const int32_t factor = fa::WorkingFactor(w, h);
    std::vector<int32_t> one_codes;
    const std::vector<FDRect> one = EngineFaces(rgb, w, h, &one_codes, factor, 1);
    faces += one.size();
    for (int32_t workers : {2, 3, 3, 3}) {
      std::vector<int32_t> codes;
      const std::vector<FDRect> found = EngineFaces(rgb, w, h, &codes, factor, workers);
      ASSERT_EQ(found.size(), one.size()) << workers << " workers";
      EXPECT_EQ(codes, one_codes) << workers << " workers";
      for (size_t i = 0; i < one.size(); ++i)
        EXPECT_TRUE(found[i].left == one[i].left && found[i].top == one[i].top && found[i].right == one[i].right &&
                    found[i].bottom == one[i].bottom)
            << workers << " workers, face " << i;
    }
  }
  EXPECT_GE(faces, 6u);
}

TEST_F(FaceAnalysisTest, PhotosThatCannotBeAnalysed) {
  const std::string junk = photos_.file("junk.jpg");
  FILE *f = std::fopen(junk.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("not a photo", f);
  std::fclose(f);
  HRESULT rc = S_OK;
  EXPECT_EQ(Analyse(detector_, junk, &rc).state, kDetectStateNoFace);
  EXPECT_EQ(rc, E_FAIL);
  EXPECT_EQ(Analyse(detector_, photos_.file("missing.jpg"), &rc).state, kDetectStateNoFace);
  // A file that cannot be decoded is marked so (the view tells it apart from a photo without a
  // face); the detection state stays the stored one.
  CZBAutoPtr<CMediaInfo> undecodable = ImportedPhoto(junk);
  EXPECT_EQ(detector_->DetectPhotoNow(undecodable), E_FAIL);
  EXPECT_EQ(undecodable->GetDetectStatus(), kDetectStateNoFace);
  EXPECT_EQ(undecodable->GetImageStatus(), kImageStateFailed);

  // Removed before the analysis, or without a path: nothing changes.
  CZBAutoPtr<CMediaInfo> removed = ImportedPhoto(photoset_test::TestData("grace_hopper.jpg"));
  removed->SetRemoved();
  EXPECT_EQ(detector_->DetectPhotoNow(removed), E_FAIL);
  EXPECT_EQ(removed->GetDetectStatus(), kDetectStateNone);
  CZBAutoPtr<CMediaInfo> no_path = new CMediaInfo(kOwnerImported);
  EXPECT_EQ(detector_->DetectPhotoNow(no_path), E_FAIL);
  EXPECT_EQ(no_path->GetDetectStatus(), kDetectStateNone);
  EXPECT_EQ(detector_->DetectPhotoNow(nullptr), E_FAIL);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FaceAnalysisTest, PhotoBeingLoadedIsAnalysedOnTheLoadersDecode) {
  // While the viewer's loader decodes the photo, the analysis waits for that decode rather than
  // making its own: here the "loaded" image is a face-free grey picture of the photo's size, so
  // the analysis finds no face only when it took the loader's image. A loader that gives up
  // (status back to none) leaves the analysis its own decode of the file; a stop ends the wait.
  const std::string path = photoset_test::TestData("grace_hopper.jpg");
  const imageio::PixelBuffer decoded = ReadRgb(path);
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant == 0 ? "loaded" : variant == 1 ? "given up" : "stopped");
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
    photo->SetImageStatus(kImageStateLoading);
    CZBAutoPtr<CImageData> grey = GreyLoadedImage(decoded);
    ASSERT_TRUE(grey);
    std::thread loader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (variant == 0) {
        photo->SetImage(grey);
        photo->SetImageStatus(kImageStateLoaded);
      } else if (variant == 1) {
        photo->SetImageStatus(kImageStateNone);
      } else {
        detector_->SetStopFlag(true);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const HRESULT rc = variant == 2 ? detector_->DetectPhoto(photo) : detector_->DetectPhotoNow(photo);
    const auto waited = std::chrono::steady_clock::now() - start;
    loader.join();
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    if (variant == 0) {
      EXPECT_EQ(rc, E_FAIL);
      EXPECT_EQ(photo->GetDetectStatus(), kDetectStateNoFace);
    } else if (variant == 1) {
      EXPECT_EQ(rc, S_OK);
      EXPECT_EQ(photo->GetFaceCount(), 1);
    } else {
      EXPECT_EQ(rc, E_FAIL);
      EXPECT_LT(waited, std::chrono::seconds(5));
      detector_->SetStopFlag(false);
    }
  }
}

TEST_F(FaceAnalysisTest, CurrentPhotoWhoseLoadIsYetToBeginIsAnalysedOnTheLoadersDecode) {
  // A photo made current queues its analysis and its full image at once; an analysis that begins
  // before the loader has taken the photo waits for the loader's decode instead of decoding the
  // file beside it. The loaded image is a face-free grey picture, so no face is found only when
  // the analysis took it. A photo that is not the current one is decoded by its analysis.
  const std::string path = photoset_test::TestData("grace_hopper.jpg");
  const imageio::PixelBuffer decoded = ReadRgb(path);
  CZBAutoPtr<CImageData> grey = GreyLoadedImage(decoded);
  ASSERT_TRUE(grey);
  for (bool current : {true, false}) {
    SCOPED_TRACE(current ? "current" : "not current");
    CZBAutoPtr<CMediaSetSingleGroup> set = new CMediaSetSingleGroup(kMediaSetImported);
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path), other = ImportedPhoto(photos_.file("other.jpg"));
    set->AddMediaInfo(path.c_str(), photo);
    set->AddMediaInfo(photos_.file("other.jpg").c_str(), other);
    set->SetCurrentIndex(current ? 0 : 1, 0, false);
    set_ = set;
    std::thread loader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      photo->SetImageStatus(kImageStateLoading);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      photo->SetImage(grey);
      photo->SetImageStatus(kImageStateLoaded);
    });
    const auto start = std::chrono::steady_clock::now();
    const HRESULT rc = detector_->DetectPhotoNow(photo);
    const auto waited = std::chrono::steady_clock::now() - start;
    loader.join();
    set_ = nullptr;
    if (current) {
      EXPECT_GE(waited, std::chrono::milliseconds(380));
      EXPECT_EQ(rc, E_FAIL);
      EXPECT_EQ(photo->GetDetectStatus(), kDetectStateNoFace);
    } else {
      EXPECT_EQ(rc, S_OK);
      EXPECT_EQ(photo->GetFaceCount(), 1);
    }
  }
}

TEST_F(FaceAnalysisTest, FacesFoundAheadInTheLoadedImageAreTakenOnceByItsAnalysis) {
  // The faces found ahead in a photo's image, while the program starts, are taken by the
  // analysis whose working image is that image: the image is made grey once they are found, so
  // the faces stored can only be those found ahead, and they are the ones an analysis of its own
  // stores. Taken once: the next analysis of the same grey image finds none. Another image is
  // analysed as ever.
  const std::string path = photoset_test::TestData("grace_hopper.jpg");
  const Stored reference = Analyse(detector_, path);
  ASSERT_EQ(reference.state, kDetectStateFacesReady);
  ASSERT_EQ(reference.faces.size(), 1u);

  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK);
  std::thread ahead([&] { CFaceDetetor::AnalyseAhead(image); });
  struct Joiner {
    std::thread &thread;
    ~Joiner() {
      if (!thread.joinable()) return;
      CFaceDetetor::EndAnalysisAhead();  // a failed check left the faces untaken
      thread.join();
    }
  } joiner{ahead};
  for (int i = 0; i < 3000 && !CFaceDetetor::FacesAheadDoneForTesting(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(CFaceDetetor::FacesAheadDoneForTesting());
  std::memset(image->GetData() + kDibHeaderSize, 128, image->GetDataSize() - kDibHeaderSize);

  CZBAutoPtr<CMediaInfo> other = ImportedPhoto(path);
  CZBAutoPtr<CImageData> copy;
  ASSERT_EQ(LoadImageFile(path.c_str(), &copy, 24), S_OK);
  other->SetImage(copy);
  other->SetImageStatus(kImageStateLoaded);
  EXPECT_EQ(detector_->DetectPhotoNow(other), S_OK);  // not the image analysed ahead: its own faces
  EXPECT_TRUE(CFaceDetetor::FacesAheadDoneForTesting());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
    photo->SetImage(image);
    photo->SetImageStatus(kImageStateLoaded);
    const HRESULT rc = detector_->DetectPhotoNow(photo);
    if (round == 0) {
      ASSERT_EQ(rc, S_OK);
      CZBAutoPtr<CFaceInfoSet> faces;
      ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
      ASSERT_EQ(faces->GetFaceCount(), 1);
      CZBAutoPtr<CFaceInfo> face;
      faces->GetFaceAt(0, &face);
      EXPECT_TRUE(face->GetDetectedFeaturePoints()->SameAs(reference.faces[0]));
      EXPECT_EQ(face->GetFaceKey() ? std::string(face->GetFaceKey()) : "", reference.keys[0]);
      ahead.join();  // its wait ends with the take
      EXPECT_FALSE(CFaceDetetor::FacesAheadDoneForTesting());
    } else {
      EXPECT_EQ(rc, E_FAIL);
      EXPECT_EQ(photo->GetDetectStatus(), kDetectStateNoFace);
    }
  }
}

// An open photo holds the decode of LoadImageFile, so its analysis is the file's: also for a
// photo of odd width and height, which both paths cut to the even size.
TEST_F(FaceAnalysisTest, LoadedImageGivesTheFacesOfTheFile) {
  const struct {
    const char *name;
    bool odd;
  } cases[] = {{"grace_hopper.jpg", false}, {"mixed_group.jpg", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = photoset_test::TestData(c.name);
    const imageio::PixelBuffer decoded = ReadRgb(path);
    ASSERT_EQ(decoded.width() % 2 == 1 && decoded.height() % 2 == 1, c.odd);
    const Stored from_file = Analyse(detector_, path);
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
    CZBAutoPtr<CImageData> image;
    ASSERT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK);
    photo->SetImage(image);
    photo->SetImageStatus(kImageStateLoaded);
    ASSERT_EQ(detector_->DetectPhotoNow(photo), S_OK);
    CZBAutoPtr<CFaceInfoSet> faces;
    ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
    ASSERT_GE(faces->GetFaceCount(), 1);
    ASSERT_EQ(from_file.faces.size(), size_t(faces->GetFaceCount()));
    for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
      CZBAutoPtr<CFaceInfo> face;
      faces->GetFaceAt(i, &face);
      EXPECT_TRUE(face->GetDetectedFeaturePoints()->SameAs(from_file.faces[size_t(i)])) << "face " << i;
    }
  }
}

TEST_F(FaceAnalysisTest, LargePhotosAreAnalysedAtHalfSize) {
  // The JPEG path decodes at half size; the other files are decoded whole and halved.
  const imageio::PixelBuffer astronaut = ReadRgb(photoset_test::TestData("astronaut.png"));
  const std::string doubled = Write("astronaut2x.png", Scale(astronaut, 2.0));
  const std::string grace = photoset_test::TestData("grace_hopper.jpg");
  const Stored full_grace = Analyse(detector_, grace);
  const Stored full_astronaut = Analyse(detector_, photoset_test::TestData("astronaut.png"));

  CZBAutoPtr<CFaceDetetor> half = new CFaceDetetor(this);
  half->SetLargePhotoSideForTesting(300);
  for (const auto &[path, full, scale] : {std::tuple{grace, full_grace, 1.0}, std::tuple{doubled, full_astronaut, 2.0}}) {
    SCOPED_TRACE(path);
    const Stored s = Analyse(half, path);
    ASSERT_EQ(s.state, kDetectStateFacesReady);
    ASSERT_EQ(s.faces.size(), 1u);
    ASSERT_EQ(full.faces.size(), 1u);
    const CFaceFeaturePointsParam &a = s.faces[0], &b = full.faces[0];
    // Rectangles and points are stored in full-image pixels: doubled, so even.
    for (int32_t v : {a.left, a.top, a.right, a.bottom}) EXPECT_EQ(v % 2, 0);
    for (const FeaturePoint &p : a.featurePoints.pt) {
      EXPECT_EQ(p.x % 2, 0);
      EXPECT_EQ(p.y % 2, 0);
    }
    const double side = (b.right - b.left) * scale;
    EXPECT_NEAR((a.left + a.right) / 2.0, (b.left + b.right) / 2.0 * scale, 0.15 * side);
    EXPECT_NEAR((a.top + a.bottom) / 2.0, (b.top + b.bottom) / 2.0 * scale, 0.15 * side);
    EXPECT_NEAR(a.right - a.left, side, 0.45 * side);
    // The thumbnail comes from the photo at full size.
    DBImageBuffer thumb;
    EXPECT_TRUE(DBReadFaceThumbBuffer(s.keys[0].c_str(), &thumb));
  }
}

// Makes the alignment of chosen faces fail, or acts during it; the faces aligned in turn, so
// that the calls come in detection order.
class ScriptedAlignment : public CFaceDetetor {
 public:
  explicit ScriptedAlignment(IFaceDetectorOwner *owner) : CFaceDetetor(owner) { SetAlignOnOneThreadForTesting(true); }
  int32_t AlignFace(int32_t width, int32_t height, const uint8_t *yuyv, const int32_t rect[4], FeaturePoints95 *points,
                    int32_t *smile) override {
    ++calls;
    if (during) during(calls);
    if (calls == fail_call || fail_call == 0) return 4;
    const int32_t rc = CFaceDetetor::AlignFace(width, height, yuyv, rect, points, smile);
    if (rc == 0 && calls == same_nose_call) points->pt[70].x = points->pt[67].x;
    return rc;
  }
  int fail_call = -1;  // 0: every call
  int same_nose_call = -1;
  int calls = 0;
  std::function<void(int)> during;
};

TEST_F(FaceAnalysisTest, OneFailingFaceKeepsTheOtherFaces) {
  // The composite's faces in detection order: Grace on the right, then the astronaut on the left
  // (x < 512), whose alignment is made to fail.
  const std::string path = photoset_test::TestData("two_faces.jpg");
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "alignment fails" : "nose wings coincide");
    CZBAutoPtr<ScriptedAlignment> d = new ScriptedAlignment(this);
    (variant == 0 ? d->fail_call : d->same_nose_call) = 2;
    const Stored s = Analyse(d, path);
    EXPECT_EQ(d->calls, 2);
    EXPECT_EQ(s.state, kDetectStateFacesReady);
    ASSERT_EQ(s.faces.size(), 1u);
    EXPECT_GE(s.faces[0].left, 512);
    DBFileInfo info;
    ASSERT_EQ(DBGetFileInfo(path.c_str(), &info), 0);
    EXPECT_EQ(info.faces.size(), 1u);
  }
  // Both reports carry both faces found.
  for (const auto &r : Reports()) EXPECT_EQ(r.values, std::vector<uint8_t>{2});
  // Every face failing: no face set.
  CZBAutoPtr<ScriptedAlignment> all = new ScriptedAlignment(this);
  all->fail_call = 0;
  const Stored none = Analyse(all, path);
  EXPECT_EQ(none.state, kDetectStateNoFace);
  EXPECT_TRUE(none.faces.empty());
}

TEST_F(FaceAnalysisTest, PointsAreThoseOfTheWholePhotoAndEngineReuseKeepsResults) {
  // The analysis converts only the part of the photo that the alignment reads; aligning on the
  // whole photo's YUYV with the stored square gives the same points. Analysing A, B, A on one
  // thread (one detector engine kept) gives A's faces both times.
  for (const char *name : {"grace_hopper.jpg", "two_faces.jpg", "astronaut.png"}) {
    SCOPED_TRACE(name);
    const std::string path = photoset_test::TestData(name);
    const Stored s = Analyse(detector_, path);
    ASSERT_EQ(s.state, kDetectStateFacesReady);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Rows24(path, &w, &h);
    std::vector<uint8_t> yuyv(size_t(2) * w * h);
    RGB24ToYUYV(rgb.data(), w, h, Pitch24(w), yuyv.data());
    for (const CFaceFeaturePointsParam &f : s.faces) {
      const int32_t rect[4] = {f.left, f.top, f.right, f.bottom};
      FeaturePoints95 points{};
      int32_t smile = -1;
      ASSERT_EQ(detector_->AlignFace(w, h, yuyv.data(), rect, &points, &smile), 0);
      ASSERT_TRUE(fa::CheckAndClampDirect(&points, w, h, 1));
      EXPECT_EQ(std::memcmp(&points, &f.featurePoints, sizeof points), 0);
      EXPECT_EQ(smile, f.smile);
      // The region holds the preparation's crop.
      const ZBRect region = fa::AlignmentRegion({f.left, f.top, f.right, f.bottom}, w, h);
      const int32_t half = (f.right - f.left) / 2;
      EXPECT_LE(region.left, std::max(((f.left - half) & ~1), 0));
      EXPECT_LE(region.top, std::max(f.top - half, 0));
      EXPECT_GE(region.right, std::min(((f.left - half) & ~1) + 4 * half + 1, w));
      EXPECT_GE(region.bottom, std::min(f.top - half + 4 * half + 1, h));
      EXPECT_EQ(region.left % 2, 0);
    }
    Analyse(detector_, photoset_test::TestData("two_faces.jpg"));
    const Stored again = Analyse(detector_, path);
    ASSERT_EQ(again.faces.size(), s.faces.size());
    for (size_t i = 0; i < s.faces.size(); ++i) EXPECT_TRUE(again.faces[i].SameAs(s.faces[i]));
  }
}

// The smile classifier called directly (mode 1, upright faces, its own pool): the values it
// gives for the faces of a YUYV image.
std::vector<int32_t> EngineSmiles(const std::vector<uint8_t> &yuyv, int32_t w, int32_t h,
                                  const std::vector<SDRect> &faces) {
  std::vector<uint8_t> block(fa::kSmilePoolBytes);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  const SmileParam param{12, 1, 0};
  SDHandle engine = nullptr;
  EXPECT_EQ(SD_Init(pool, &engine, &param), SD_OK);
  const std::vector<int32_t> upright(faces.size(), 1);
  const SmileFaceList list{faces.data(), upright.data(), int32_t(faces.size())};
  EngineImage img{0x501, w, h, {const_cast<uint8_t *>(yuyv.data()), nullptr, nullptr, nullptr}, {2 * w, 0, 0, 0}};
  SmileResult result{};
  EXPECT_EQ(SD_Process(engine, &img, &list, &result, nullptr, nullptr), SD_OK);
  std::vector<int32_t> values(result.values, result.values + result.count);
  SD_UnInit(engine);
  MMemMgrDestroy(pool);
  return values;
}

TEST_F(FaceAnalysisTest, SmileValuesAreTheClassifiersDecisions) {
  // The analysis' smile values, one face or all faces at a time and in the stored face records,
  // are the classifier's own values for the detector's squares; the astronaut smiles.
  int smiling = 0;
  for (const char *name : {"grace_hopper.jpg", "two_faces.jpg", "astronaut.png", "turned_smile.png"}) {
    SCOPED_TRACE(name);
    const std::string path = photoset_test::TestData(name);
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = Rows24(path, &w, &h);
    std::vector<uint8_t> yuyv(size_t(2) * w * h);
    RGB24ToYUYV(rgb.data(), w, h, Pitch24(w), yuyv.data());
    fa::FaceRect found[20];
    int32_t rolls[20], dirs[20], count = 0;
    ASSERT_EQ(fa::DetectFacesInImage(rgb.data(), w, h, Pitch24(w), found, rolls, &count, 2, 20, dirs), 1);
    std::vector<fa::FaceRect> squares;
    std::vector<SDRect> boxes;
    for (int32_t i = 0; i < count; ++i) {
      if (fa::NeedsRotatedPath(rolls[i])) continue;
      const fa::FaceRect r = fa::MakeSquare(found[i]);
      squares.push_back(r);
      boxes.push_back({r.left, r.top, r.right, r.bottom});
    }
    if (squares.empty()) continue;
    const std::vector<int32_t> want = EngineSmiles(yuyv, w, h, boxes);
    ASSERT_EQ(want.size(), squares.size());
    std::vector<int32_t> all(squares.size(), -1);
    ASSERT_EQ(fa::ClassifySmile(yuyv.data(), w, h, 2 * w, squares.data(), int32_t(squares.size()), all.data(), 1), 1);
    EXPECT_EQ(all, want);
    for (size_t i = 0; i < squares.size(); ++i) {
      int32_t one = -1;
      ASSERT_EQ(fa::ClassifySmile(yuyv.data(), w, h, 2 * w, &squares[i], 1, &one, 1), 1);
      EXPECT_EQ(one, want[i]) << "face " << i;
      smiling += want[i];
    }
    if (std::string(name) == "astronaut.png") {
      ASSERT_EQ(want.size(), 1u);
      EXPECT_EQ(want[0], 1);
      const Stored s = Analyse(detector_, path);
      ASSERT_EQ(s.faces.size(), 1u);
      EXPECT_EQ(s.faces[0].smile, 1);
    }
  }
  EXPECT_GE(smiling, 1);
  int32_t value = 7;
  const fa::FaceRect face{10, 10, 60, 60};
  EXPECT_EQ(fa::ClassifySmile(nullptr, 64, 64, 128, &face, 1, &value, 1), 0);
  EXPECT_EQ(value, 7);
}

TEST_F(FaceAnalysisTest, AlignmentResultCodes) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = Rows24(photoset_test::TestData("grace_hopper.jpg"), &w, &h);
  std::vector<uint8_t> yuyv(size_t(2) * w * h);
  RGB24ToYUYV(rgb.data(), w, h, Pitch24(w), yuyv.data());
  size_t bytes = 0;
  const uint8_t *config = detector_->GetAlignmentConfig(&bytes);
  ASSERT_TRUE(config);
  FeaturePoints95 points{};
  const FeaturePoints95 untouched = points;
  int32_t smile = 0;
  const fa::FaceRect face{175, 134, 353, 312};
  EXPECT_EQ(fa::AlignFace(w, h, yuyv.data(), nullptr, config, bytes, &points, &smile), 1);
  EXPECT_EQ(fa::AlignFace(w, h, yuyv.data(), &face, config, bytes, nullptr, &smile), 1);
  EXPECT_EQ(fa::AlignFace(w, h, nullptr, &face, config, bytes, &points, &smile), 1);
  EXPECT_EQ(fa::AlignFace(w, h, yuyv.data(), &face, nullptr, 0, &points, &smile), 1);
  // A face whose preparation crop is empty: a failed alignment, the points untouched.
  const fa::FaceRect outside{w + 400, h + 400, w + 500, h + 500};
  EXPECT_EQ(fa::AlignFace(w, h, yuyv.data(), &outside, config, bytes, &points, &smile), 4);
  EXPECT_EQ(std::memcmp(&points, &untouched, sizeof points), 0);
  EXPECT_EQ(fa::AlignFace(w, h, yuyv.data(), &face, config, bytes, &points, nullptr), 0);
  EXPECT_NE(std::memcmp(&points, &untouched, sizeof points), 0);
}

// A shape that does not fit its face never reaches the effects: Grace in her found box keeps
// her points; in boxes 0.6 and 0.4 times as large, centred on the same face, the 95 points shrink
// around her nose and eyes' inner corners, and in a box moved off her face onto the flag and her
// cap they lie on neither, so these fail (4, points untouched), as a failed stage does.
TEST_F(FaceAnalysisTest, ShapeThatDoesNotFitItsFaceIsRefused) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = Rows24(photoset_test::TestData("grace_hopper.jpg"), &w, &h);
  std::vector<uint8_t> yuyv(size_t(2) * w * h);
  RGB24ToYUYV(rgb.data(), w, h, Pitch24(w), yuyv.data());
  size_t bytes = 0;
  const uint8_t *config = detector_->GetAlignmentConfig(&bytes);
  ASSERT_TRUE(config);
  const struct {
    fa::FaceRect face;
    int32_t result;
  } cases[] = {{{175, 134, 353, 312}, 0},
               {{211, 170, 318, 277}, 4},
               {{228, 187, 300, 259}, 4},
               {{100, 100, 278, 278}, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.face.left) + ", " + std::to_string(c.face.top));
    FeaturePoints95 points{};
    const FeaturePoints95 untouched = points;
    int32_t smile = 0;
    EXPECT_EQ(fa::AlignFace(w, h, yuyv.data(), &c.face, config, bytes, &points, &smile), c.result);
    EXPECT_EQ(std::memcmp(&points, &untouched, sizeof points) == 0, c.result != 0);
  }
  // The check's bounds: both evidences at their bound pass, one below fails; level 0 is not read.
  const struct {
    int32_t level1, level2;
    bool fits;
  } bounds[] = {{5000, 13500, true}, {4999, 13500, false}, {5000, 13499, false}, {90000, 90000, true},
                {-5, 90000, false}, {90000, -5, false}};
  for (const auto &b : bounds) {
    FaFitEvidence e{};
    e.level1 = b.level1, e.level2 = b.level2;
    e.all = e.nose = e.eyes = -100000;
    EXPECT_EQ(fa::ShapeFitsFace(e), b.fits) << b.level1 << " " << b.level2;
  }
}

// The alignment never samples a picture's last column and row and refuses a box that reaches
// them. A face whose box the detector clipped to that edge (or whose turned crop it fills) still
// gets its points: Grace's box moved so that it ends on the picture's last column, last row or
// both, the whole face inside; and the same box in a picture one pixel larger, as it was.
TEST_F(FaceAnalysisTest, FaceReachingTheLastColumnOrRowGetsItsPoints) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> rgb = Rows24(photoset_test::TestData("grace_hopper.jpg"), &w, &h);
  size_t bytes = 0;
  const uint8_t *config = detector_->GetAlignmentConfig(&bytes);
  ASSERT_TRUE(config);
  const struct {
    int32_t w, h;
    fa::FaceRect face;
  } cases[] = {{372, h, {193, 134, 371, 312}},
               {w, 330, {175, 151, 353, 329}},
               {372, 330, {193, 151, 371, 329}},
               {374, 332, {193, 151, 371, 329}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    std::vector<uint8_t> yuyv(size_t(2) * c.w * c.h);
    RGB24ToYUYV(rgb.data(), c.w, c.h, Pitch24(w), yuyv.data());
    FeaturePoints95 points{};
    int32_t smile = 0;
    ASSERT_EQ(fa::AlignFace(c.w, c.h, yuyv.data(), &c.face, config, bytes, &points, &smile), 0);
    // Eyes (39-62) above the mouth (76-94), both inside the box.
    const double eyes = Mean(points, 39, 24, true), mouth = Mean(points, 76, 19, true);
    EXPECT_LT(eyes, mouth);
    EXPECT_GT(eyes, c.face.top);
    EXPECT_LT(mouth, c.face.bottom);
  }
  // At the right edge the refusal needs a box whose working edges land exactly on the working
  // width: Grace doubled, 360 pixels wide from column 15 of a picture 376 wide (crop 375 columns,
  // worked at 400: 16 + 384).
  const int32_t W = 376, H = 2 * h;
  std::vector<uint8_t> big(size_t(Pitch24(W)) * size_t(H));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      std::memcpy(&big[size_t(y) * Pitch24(W) + 3 * size_t(x)], &rgb[size_t(y / 2) * Pitch24(w) + 3 * size_t((x + 335) / 2)], 3);
  std::vector<uint8_t> yuyv(size_t(2) * W * H);
  RGB24ToYUYV(big.data(), W, H, Pitch24(W), yuyv.data());
  const fa::FaceRect wide{15, 268, 375, 628};
  FeaturePoints95 points{};
  int32_t smile = 0;
  ASSERT_EQ(fa::AlignFace(W, H, yuyv.data(), &wide, config, bytes, &points, &smile), 0);
  EXPECT_LT(Mean(points, 39, 24, true), Mean(points, 76, 19, true));
}

TEST_F(FaceAnalysisTest, FaceThumbnails) {
  const std::string path = photoset_test::TestData("grace_hopper.jpg");
  CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile(path.c_str(), &image, 24), S_OK);
  const ZBRect rect{100, 120, 300, 320};
  // From the full-size working image, and from a new decode when it is not full size.
  for (bool full : {true, false}) {
    EXPECT_TRUE(detector_->MakeFaceThumb(photo, image, rect, full));
    DBImageBuffer thumb;
    ASSERT_TRUE(DBReadFaceThumbBuffer(photo->MakeFaceKey(100, 120, 300, 320).c_str(), &thumb));
    EXPECT_EQ(thumb.width, 160);
    EXPECT_EQ(thumb.height, 160);
  }
  // The thumbnail is the rectangle scaled: its centre pixel is near the photo's centre pixel there.
  CZBAutoPtr<CImageData> stored;
  ASSERT_TRUE(DBGetFaceThumb(photo->MakeFaceKey(100, 120, 300, 320).c_str(), &stored) >= 0);
  const uint8_t *t = stored->GetData() + kDibHeaderSize + 80 * DibPitch(160, 24) + 3 * 80;
  const uint8_t *p = image->GetData() + kDibHeaderSize + 220 * DibPitch(512, 24) + 3 * 200;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], p[k], 24) << k;
  // Nothing for a rectangle outside the photo, a removed photo, or nothing at all.
  EXPECT_FALSE(detector_->MakeFaceThumb(photo, image, ZBRect{400, 500, 700, 800}, true));
  EXPECT_FALSE(detector_->MakeFaceThumb(nullptr, image, rect, true));
  EXPECT_FALSE(detector_->MakeFaceThumb(photo, nullptr, rect, true));
  photo->SetRemoved();
  EXPECT_FALSE(detector_->MakeFaceThumb(photo, image, rect, true));
}

// The database file's change counter (bytes 24 to 27 of its header, big-endian): one more per
// committed write transaction.
uint32_t DatabaseCommits() {
  std::FILE *f = std::fopen(DataBase::databasePath().c_str(), "rb");
  uint8_t b[4] = {};
  const bool read = f && std::fseek(f, 24, SEEK_SET) == 0 && std::fread(b, 1, 4, f) == 4;
  if (f) std::fclose(f);
  EXPECT_TRUE(read) << DataBase::databasePath();
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

TEST_F(FaceAnalysisTest, FacesAndTheirThumbnailsAreStoredInOneCommit) {
  ASSERT_TRUE(DataBase::setup());
  const uint32_t before = DatabaseCommits();
  const Stored s = Analyse(detector_, photoset_test::TestData("two_faces.jpg"));
  ASSERT_EQ(s.faces.size(), 2u);
  // One commit, not one per thumbnail and one for the faces.
  EXPECT_EQ(DatabaseCommits(), before + 1);
  // Each face's thumbnail (cut beside the alignments) is the one cut from its rectangle alone.
  CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(photoset_test::TestData("two_faces.jpg"));
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile(photoset_test::TestData("two_faces.jpg").c_str(), &image, 24), S_OK);
  for (size_t i = 0; i < s.keys.size(); ++i) {
    DBImageBuffer thumb;
    ASSERT_TRUE(DBReadFaceThumbBuffer(s.keys[i].c_str(), &thumb)) << s.keys[i];
    EXPECT_EQ(thumb.width, 160);
    const CFaceFeaturePointsParam &r = s.faces[i];
    CFaceDetetor::FaceThumb alone;
    ASSERT_TRUE(detector_->CropFaceThumb(photo, image, ZBRect{r.left, r.top, r.right, r.bottom}, true, &alone));
    EXPECT_EQ(thumb.bytes, alone.bytes) << "face " << i;
  }
  // Analysed again: the same keys keep their thumbnails, again in one commit.
  const Stored again = Analyse(detector_, photoset_test::TestData("two_faces.jpg"));
  EXPECT_EQ(again.keys, s.keys);
  EXPECT_EQ(DatabaseCommits(), before + 2);
}

TEST_F(FaceAnalysisTest, RemovalOrStopDuringTheFaceLoop) {
  const std::string path = photoset_test::TestData("two_faces.jpg");
  {
    // Removed while the first face is aligned: the loop ends, nothing is stored.
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
    CZBAutoPtr<ScriptedAlignment> d = new ScriptedAlignment(this);
    d->during = [&](int) { photo->SetRemoved(); };
    EXPECT_EQ(d->DetectPhotoNow(photo), E_FAIL);
    EXPECT_EQ(d->calls, 1);
    EXPECT_EQ(photo->GetDetectStatus(), kDetectStateNoFace);
    CZBAutoPtr<CFaceInfoSet> faces;
    EXPECT_FALSE(photo->GetFaceInfoSet(&faces));
    DBFileInfo info;
    DBGetFileInfo(path.c_str(), &info);
    EXPECT_TRUE(info.faces.empty());
  }
  {
    // The stop flag set while the first face is aligned: that face is kept and stored.
    CZBAutoPtr<CMediaInfo> photo = ImportedPhoto(path);
    CZBAutoPtr<ScriptedAlignment> d = new ScriptedAlignment(this);
    d->during = [&](int) { d->SetStopFlag(true); };
    EXPECT_EQ(d->DetectPhotoNow(photo), S_OK);
    EXPECT_EQ(d->calls, 1);
    EXPECT_EQ(photo->GetDetectStatus(), kDetectStateFacesReady);
    EXPECT_EQ(photo->GetFaceCount(), 1);
  }
}

// Notes the thread of every alignment; the first call waits (at most 5 s) for a second one to
// begin, so a second thread that is there is seen however loaded the machine is.
class ThreadNotingAlignment : public CFaceDetetor {
 public:
  using CFaceDetetor::CFaceDetetor;
  int32_t AlignFace(int32_t width, int32_t height, const uint8_t *yuyv, const int32_t rect[4], FeaturePoints95 *points,
                    int32_t *smile) override {
    {
      std::unique_lock<std::mutex> hold(mutex);
      threads.insert(std::this_thread::get_id());
      ++calls;
      began.notify_all();
      if (calls == 1) began.wait_for(hold, std::chrono::seconds(5), [this] { return calls > 1; });
    }
    return CFaceDetetor::AlignFace(width, height, yuyv, rect, points, smile);
  }
  std::mutex mutex;
  std::condition_variable began;
  std::set<std::thread::id> threads;
  int calls = 0;
};

TEST_F(FaceAnalysisTest, FacesAlignedOnTwoThreadsAreThoseOfOneThread) {
  // Group photos, and one whose upright face lies beside a rolled one (the rolled face takes the
  // rotated path): the faces, their order, points, smiles, keys and thumbnails are those of the
  // faces aligned one after another, and the upright faces were aligned on two threads.
  const imageio::PixelBuffer grace = ReadRgb(photoset_test::TestData("grace_hopper.jpg"));
  const imageio::PixelBuffer astronaut = ReadRgb(photoset_test::TestData("astronaut.png"));
  const imageio::PixelBuffer rolled = Roll(grace, 30);
  auto mixed = imageio::PixelBuffer::Create(rolled.width() + astronaut.width(),
                                            std::max(rolled.height(), astronaut.height()), imageio::PixelLayout::RGB);
  ASSERT_TRUE(mixed.ok());
  for (uint32_t y = 0; y < mixed.value.height(); ++y) std::fill_n(mixed.value.row(y), 3 * mixed.value.width(), 120);
  for (uint32_t y = 0; y < rolled.height(); ++y) std::copy_n(rolled.row(y), 3 * rolled.width(), mixed.value.row(y));
  for (uint32_t y = 0; y < astronaut.height(); ++y)
    std::copy_n(astronaut.row(y), 3 * astronaut.width(), mixed.value.row(y) + 3 * rolled.width());
  const std::string paths[] = {photoset_test::TestData("two_faces.jpg"), photoset_test::TestData("three_friends.jpg"),
                               photoset_test::TestData("mixed_group.jpg"), Write("rolled_and_upright.png", mixed.value)};
  bool saw_rotated = false;
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    CZBAutoPtr<CFaceDetetor> alone = new CFaceDetetor(this);
    alone->SetAlignOnOneThreadForTesting(true);
    const Stored one = Analyse(alone, path);
    std::vector<DBImageBuffer> one_thumbs(one.keys.size());
    for (size_t i = 0; i < one.keys.size(); ++i) ASSERT_TRUE(DBReadFaceThumbBuffer(one.keys[i].c_str(), &one_thumbs[i]));
    CZBAutoPtr<ThreadNotingAlignment> two = new ThreadNotingAlignment(this);
    const Stored s = Analyse(two, path);
    ASSERT_EQ(s.state, one.state);
    ASSERT_EQ(s.keys, one.keys);
    ASSERT_EQ(s.faces.size(), one.faces.size());
    size_t upright = 0;
    for (size_t i = 0; i < s.faces.size(); ++i) {
      const CFaceFeaturePointsParam &a = s.faces[i], &b = one.faces[i];
      EXPECT_EQ(std::tie(a.left, a.top, a.right, a.bottom, a.smile, a.direction, a.roll),
                std::tie(b.left, b.top, b.right, b.bottom, b.smile, b.direction, b.roll))
          << i;
      EXPECT_EQ(std::memcmp(&a.featurePoints, &b.featurePoints, sizeof a.featurePoints), 0) << i;
      DBImageBuffer thumb;
      ASSERT_TRUE(DBReadFaceThumbBuffer(s.keys[i].c_str(), &thumb));
      EXPECT_EQ(thumb.bytes, one_thumbs[i].bytes) << i;
      if (fa::NeedsRotatedPath(a.roll))
        saw_rotated = true;
      else
        ++upright;
    }
    if (upright >= 2 && vs31simd::FastPathsAllowed()) EXPECT_EQ(two->threads.size(), 2u);
  }
  EXPECT_TRUE(saw_rotated) << "no face took the rotated path";
}

TEST_F(FaceAnalysisTest, AnalysesOnTwoThreadsGiveTheFacesOfOneThread) {
  // Each analysis makes its own detector engine with its own pool and lock, so two run side by
  // side (the worker and a direct analysis) without sharing either.
  const std::vector<std::string> paths = {photoset_test::TestData("grace_hopper.jpg"),
                                          photoset_test::TestData("two_faces.jpg"),
                                          photoset_test::TestData("astronaut.png")};
  std::vector<Stored> alone;
  for (const std::string &p : paths) alone.push_back(Analyse(detector_, p));
  std::vector<Stored> side_by_side(paths.size());
  for (int round = 0; round < 2; ++round) {
    std::thread a([&] {
      side_by_side[0] = Analyse(detector_, paths[0]);
      side_by_side[2] = Analyse(detector_, paths[2]);
    });
    std::thread b([&] { side_by_side[1] = Analyse(detector_, paths[1]); });
    a.join();
    b.join();
    for (size_t i = 0; i < paths.size(); ++i) {
      ASSERT_EQ(side_by_side[i].faces.size(), alone[i].faces.size()) << paths[i];
      EXPECT_EQ(side_by_side[i].keys, alone[i].keys);
      for (size_t k = 0; k < alone[i].faces.size(); ++k) EXPECT_TRUE(side_by_side[i].faces[k].SameAs(alone[i].faces[k]));
    }
  }
}

// A thread that set up its detector and alignment configuration first analyses as one that did not.
TEST_F(FaceAnalysisTest, PreparedThreadGivesTheFacesOfAFreshOne) {
  const struct {
    int32_t max_faces;
    bool ready;
  } counts[] = {{-3, false}, {0, false}, {1, true}, {face_analysis::kMaxFaces, true}};
  for (const auto &c : counts) EXPECT_EQ(face_analysis::PrepareDetector(2, c.max_faces), c.ready) << c.max_faces;
  const std::vector<std::string> paths = {photoset_test::TestData("grace_hopper.jpg"),
                                          photoset_test::TestData("two_faces.jpg")};
  std::vector<Stored> fresh(paths.size()), prepared(paths.size());
  std::thread a([&] {
    for (size_t i = 0; i < paths.size(); ++i) fresh[i] = Analyse(detector_, paths[i]);
  });
  a.join();
  std::thread b([&] {
    EXPECT_TRUE(face_analysis::PrepareDetector(2, face_analysis::kMaxFaces + 5));
    detector_->PrepareThisThread();
    for (size_t i = 0; i < paths.size(); ++i) prepared[i] = Analyse(detector_, paths[i]);
  });
  b.join();
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_FALSE(fresh[i].faces.empty()) << paths[i];
    ASSERT_EQ(prepared[i].faces.size(), fresh[i].faces.size()) << paths[i];
    EXPECT_EQ(prepared[i].keys, fresh[i].keys);
    for (size_t k = 0; k < fresh[i].faces.size(); ++k) EXPECT_TRUE(prepared[i].faces[k].SameAs(fresh[i].faces[k]));
  }
}

}  // namespace
