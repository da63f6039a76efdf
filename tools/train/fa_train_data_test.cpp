// The alignment trainer's faces cut as the program's analysis cuts them: the photo unpadded, turned
// into YUYV by RGB24ToYUYV, prepared in mode 1 in the given box, the labels mapped into working pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

}  // namespace
