// The alignment trainer's faces cut as the program's analysis cuts them: the photo unpadded, turned
// into YUYV by RGB24ToYUYV, prepared in mode 1 in the given box, the labels mapped into working pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "fa_train_data.h"
#include "mmem.h"
#include "pixel_format.h"

namespace {

namespace fd = lumetta::facedata;

struct Portrait {
  fatrain::Rgb photo;
  fd::PhotoLabel label;
};

Portrait GraceHopper() {
  Portrait p;
  const std::string dir = LUMETTA_TEST_DATA;
  std::string error;
  EXPECT_TRUE(fatrain::ReadRgb(dir + "/grace_hopper.jpg", &p.photo));
  EXPECT_TRUE(fd::ReadPhotoLabel(dir + "/grace_hopper.json", &p.label, &error)) << error;
  return p;
}

TEST(FaTrainData, ProgramPathCutsTheUnpaddedPhotoThroughTheProgramsYuyv) {
  const Portrait p = GraceHopper();
  ASSERT_FALSE(p.label.faces.empty());
  const fd::Points95 &points = p.label.faces[0].points;
  std::vector<uint8_t> block(FA_PROTOCOL_POOL_BYTES);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  // A box as a detector gives it: whole pixels, somewhat larger than the canonical one.
  const fd::SquareBox canonical = fd::CanonicalBox(points);
  const fd::SquareBox box{std::floor(canonical.left - 0.05 * canonical.side),
                          std::floor(canonical.top - 0.05 * canonical.side), std::floor(1.1 * canonical.side)};
  fatrain::PreparedFace face;
  ASSERT_TRUE(fatrain::Prepare(pool, p.photo, box, points, true, &face, true));
  EXPECT_EQ(face.pad, 0);

  // The same cut made independently: the whole photo (even width) by RGB24ToYUYV, FA_PrepareFace.
  const int W = p.photo.w & ~1, H = p.photo.h;
  std::vector<uint8_t> yuyv(size_t(W) * H * 2);
  RGB24ToYUYV(p.photo.px.data(), W, H, 3 * p.photo.w, yuyv.data());
  EngineImage src{};
  src.format = 0x501, src.width = W, src.height = H;
  src.planes[0] = yuyv.data(), src.pitches[0] = 2 * W;
  std::vector<uint8_t> work(size_t(800) * 800 * 2);
  FaWorkImage wi{};
  wi.data = work.data();
  FaFaceBox fb{};
  FaOrientation orientation{};
  FaCrop crop{};
  ASSERT_EQ(FA_PrepareFace(pool, &src, &wi, 1, int32_t(box.left), int32_t(box.top), int32_t(box.side),
                           int32_t(box.side), &fb, &orientation, &crop),
            0);
  EXPECT_EQ(face.workWidth, wi.width);
  EXPECT_EQ(face.workHeight, wi.height);
  EXPECT_EQ(face.box.x, fb.x);
  EXPECT_EQ(face.box.width, fb.width);
  EXPECT_EQ(face.crop.left, crop.left);
  EXPECT_EQ(face.crop.cropWidth, crop.cropWidth);
  ASSERT_EQ(face.work.size(), size_t(wi.height) * size_t(wi.pitch));
  EXPECT_EQ(std::memcmp(face.work.data(), work.data(), face.work.size()), 0);

  // The grey copy is the engine's of that working image.
  std::vector<uint8_t> greyBlock(fa_byteImageBytes(wi.width, wi.height));
  FaByteImage *grey = fa_byteImageInit(greyBlock.data(), wi.width, wi.height);
  fa_greyFromWork(wi.data, wi.format, wi.width, wi.height, wi.pitch, grey);
  ASSERT_EQ(face.grey->width, grey->width);
  for (int y = 0; y < grey->height; y += 37)
    EXPECT_EQ(std::memcmp(face.grey->rows[y], grey->rows[y], size_t(grey->width)), 0) << y;

  // Labels in working pixels: (photo - crop corner) x workWidth / cropWidth; back to the photo exactly.
  const double k = double(crop.workWidth) / double(crop.cropWidth);
  for (int i : {0, 9, 39, 57, 75, 94}) {
    EXPECT_NEAR(face.truth[size_t(i)].x, (points[size_t(i)].x - crop.left) * k, 1e-3) << i;
    EXPECT_NEAR(face.truth[size_t(i)].y, (points[size_t(i)].y - crop.top) * k, 1e-3) << i;
    const fd::PointF back = fatrain::ToPhoto(face, face.truth[size_t(i)].x, face.truth[size_t(i)].y);
    EXPECT_NEAR(back.x, points[size_t(i)].x, 1e-2) << i;
    EXPECT_NEAR(back.y, points[size_t(i)].y, 1e-2) << i;
  }
  // The outer-eye-corner distance in working pixels.
  EXPECT_NEAR(face.iod, std::hypot((points[57].x - points[39].x) * k, (points[57].y - points[39].y) * k), 1e-3);
  MMemMgrDestroy(pool);
}

TEST(FaTrainData, ProgramPathCutsTheCropShortAtThePhotosEdgeAndThePaddedPathDoesNot) {
  // The photo cut 0.3 sides left of the face: the crop (0.5 sides left of the box) runs over the edge.
  const Portrait p = GraceHopper();
  fd::Points95 points = p.label.faces[0].points;
  fd::SquareBox box = fd::CanonicalBox(points);
  const int cut = int(box.left - 0.3 * box.side);
  ASSERT_GT(cut, 0);
  fatrain::Rgb photo;
  photo.w = p.photo.w - cut, photo.h = p.photo.h;
  for (int y = 0; y < photo.h; ++y)
    photo.px.insert(photo.px.end(), p.photo.px.begin() + (size_t(y) * p.photo.w + cut) * 3,
                    p.photo.px.begin() + (size_t(y) * p.photo.w + p.photo.w) * 3);
  for (auto &q : points) q.x -= cut;
  box.left -= cut;
  std::vector<uint8_t> block(FA_PROTOCOL_POOL_BYTES);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  fatrain::PreparedFace padded, program;
  ASSERT_TRUE(fatrain::Prepare(pool, photo, box, points, false, &padded, false));
  ASSERT_TRUE(fatrain::Prepare(pool, photo, box, points, false, &program, true));
  const int side = 4 * (int(box.side) >> 1);
  EXPECT_EQ(padded.crop.cropWidth, side);
  EXPECT_EQ(program.crop.left, 0);
  EXPECT_LT(program.crop.cropWidth, side);
  // Both map the labels back onto the photo they were given.
  for (const fatrain::PreparedFace *f : {&padded, &program}) {
    const fd::PointF back = fatrain::ToPhoto(*f, f->truth[9].x, f->truth[9].y);
    EXPECT_NEAR(back.x, points[9].x, 1e-2);
    EXPECT_NEAR(back.y, points[9].y, 1e-2);
  }
  MMemMgrDestroy(pool);
}

TEST(FaTrainData, ProgramPathHoldsAWorkingImageTallerThanWide) {
  // A 500-pixel box at the photo's left side: the crop is cut short across but not down, so the
  // working image is 800 pixels wide and taller than 800.
  fatrain::Rgb photo;
  photo.w = 520, photo.h = 1400;
  photo.px.resize(size_t(photo.w) * photo.h * 3);
  for (size_t i = 0; i < photo.px.size(); ++i) photo.px[i] = uint8_t((i * 7) % 251);
  fd::Points95 points{};
  for (int i = 0; i < 95; ++i) points[size_t(i)] = {100.0 + 3 * i, 400.0 + 2 * i};
  std::vector<uint8_t> block(FA_PROTOCOL_POOL_BYTES);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  fatrain::PreparedFace f;
  fatrain::Prepare(pool, photo, {10, 300, 500}, points, true, &f, true);
  EXPECT_EQ(f.workWidth, 800);
  EXPECT_EQ(f.workHeight, 1000 * 800 / 519);
  MMemMgrDestroy(pool);
}

TEST(FaTrainData, JawVisibleNeedsEveryContourPointInsideTheMargin) {
  fd::Points95 base{};
  for (int i = 0; i < 95; ++i) base[size_t(i)] = {50, 50};
  struct Case {
    int point;
    double x, y;
    bool visible;
  };
  const Case cases[] = {
      {-1, 0, 0, true},     // every point in the middle
      {0, 10, 50, true},    // on the margin's line
      {0, 9.9, 50, false},  // left of it
      {18, 90.1, 50, false},
      {9, 50, 90.1, false},  // the chin below it
      {9, 50, 90, true},
      {4, 50, 9, false},
      {19, 0, 0, true},  // a brow point outside counts not
      {94, 200, 200, true},
  };
  for (const Case &c : cases) {
    fd::Points95 p = base;
    if (c.point >= 0) p[size_t(c.point)] = {c.x, c.y};
    EXPECT_EQ(fatrain::JawVisible(p, 0, 0, 100, 100, 10), c.visible) << c.point << " " << c.x << " " << c.y;
  }
  // The region need not start at 0: an enlarged crop's own pixels.
  EXPECT_FALSE(fatrain::JawVisible(base, 45, 0, 100, 100, 10));
  EXPECT_TRUE(fatrain::JawVisible(base, 40, 40, 60, 60, 10));
}

TEST(FaTrainData, MouthOpenComparesTheLowerLipsDropWithTheWidth) {
  struct Case {
    double lowerLip;
    bool open;
  };
  // Corners at y 100 and 104 (mean 102), 50 apart: open when 84 lies more than 20 below 102.
  for (const Case &c : {Case{110, false}, Case{122, false}, Case{122.5, true}, Case{140, true}, Case{90, false}}) {
    std::array<FaPoint, 95> p{};
    p[75] = {100, 100}, p[81] = {150, 104}, p[84] = {125, float(c.lowerLip)};
    p[92] = {125, 0};  // the inner lip plays no part
    EXPECT_EQ(fatrain::MouthOpen(p), c.open) << c.lowerLip;
  }
}

TEST(FaTrainData, FoundBoxesReadTheRollAndTheRolledPoints) {
  const std::string path = (std::filesystem::temp_directory_path() / "fa_found_boxes_test.tsv").string();
  {
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "a.jpg\t0\tpic/a.png\t2.0\t3.5\t-1\t1\t10\t20\t110\t120\t330\n");
    std::fprintf(f, "a.jpg\t1\ta.jpg\t1.0\t0\t0\t0\t0\t0\t0\t0\t0\n");
    std::fprintf(f, "b.jpg\t0\tturned.png\t1\t0\t0\t1\t5\t6\t55\t56\t28");
    for (int i = 0; i < 190; ++i) std::fprintf(f, "\t%d", i);
    std::fprintf(f, "\nc.jpg\t2\tc.jpg\t1\t0\t0\t1\t1\t2\t31\t32\n");  // no roll column
    std::fprintf(f, "short\tline\n");
    std::fclose(f);
  }
  const auto boxes = fatrain::ReadFoundBoxes(path);
  std::filesystem::remove(path);
  ASSERT_EQ(boxes.size(), 4u);
  const fatrain::FoundBox &c = boxes.find({"c.jpg", 2})->second;
  EXPECT_DOUBLE_EQ(c.box.side, 30);
  EXPECT_DOUBLE_EQ(c.roll, 0);
  const fatrain::FoundBox &a = boxes.find({"a.jpg", 0})->second;
  EXPECT_EQ(a.picture, "pic/a.png");
  EXPECT_DOUBLE_EQ(a.scale, 2.0);
  EXPECT_DOUBLE_EQ(a.dx, 3.5);
  EXPECT_DOUBLE_EQ(a.dy, -1);
  EXPECT_TRUE(a.found);
  EXPECT_DOUBLE_EQ(a.box.left, 10);
  EXPECT_DOUBLE_EQ(a.box.top, 20);
  EXPECT_DOUBLE_EQ(a.box.side, 100);
  EXPECT_DOUBLE_EQ(a.roll, 330);
  EXPECT_TRUE(a.points.empty());
  EXPECT_FALSE(boxes.find({"a.jpg", 1})->second.found);
  const fatrain::FoundBox &b = boxes.find({"b.jpg", 0})->second;
  ASSERT_EQ(b.points.size(), 190u);
  EXPECT_DOUBLE_EQ(b.points[189], 189);
  EXPECT_DOUBLE_EQ(b.roll, 28);
}

}  // namespace
