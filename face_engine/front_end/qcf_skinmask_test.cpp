// Skin mask exchange on the two-face composite: the merged all-faces mask is the pixel maximum
// of the face masks; an all-faces mask handed back gives each face only its own region; the
// argument checks that keep the engine inside the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "qcf_internal.h"
#include "qcf_test_photo.h"

namespace {

using qcf_test::LogCapture;
using qcf_test::Photo;
using qcf_test::Pool;

// Copies a mask out of the engine's buffer into tightly packed rows, dropping the pitch padding.
// The copy is needed because a later all-faces call frees the merged buffer that the record points
// to.
struct Mask {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> v;
  explicit Mask(const QCF_SkinMask &m) : w(m.right), h(m.bottom) {
    for (int32_t y = 0; y < h; ++y) v.insert(v.end(), m.data + y * m.pitch, m.data + y * m.pitch + w);
  }
  uint8_t at(int32_t x, int32_t y) const { return v[static_cast<size_t>(y) * w + x]; }
  // Skin pixels inside a face rectangle given in image pixels.
  int CountIn(const int32_t rect[4], int32_t scale) const {
    int n = 0;
    // The rectangle is scaled down with integer division and clamped to the mask, so a face box
    // that reaches past the image edge adds no reads outside it. With scale 4, an edge at 103
    // lands on mask column 25.
    for (int32_t y = std::max(0, rect[1] / scale); y < std::min(h, rect[3] / scale); ++y)
      for (int32_t x = std::max(0, rect[0] / scale); x < std::min(w, rect[2] / scale); ++x) n += at(x, y) != 0;
    return n;
  }
  // The record borrows v, so this Mask must outlive each use of it. The pitch equals the width
  // because the rows are packed.
  QCF_SkinMask Record() { return {v.data(), w, 0, 0, w, h}; }
};

// One engine set up on the two-face photo. The flags choose between one engine per face (0) and a
// single all-faces engine.
struct SkinmaskSession {
  Pool pool{32u << 20};
  QCF_Handle h = nullptr;
  Photo photo;
  EngineImage img{};
  explicit SkinmaskSession(uint32_t flags) {
    EXPECT_EQ(QCF_Create(pool.pool, nullptr, &h), QCF_OK);
    EXPECT_TRUE(qcf_test::LoadPhoto("two_faces.jpg", &photo));
    img = photo.Image();
    QCF_FeaturePoints fp = photo.Points();
    EXPECT_EQ(QCF_ResetFaceInImage(h, &img, &photo.faces, &fp, nullptr, nullptr, flags), QCF_OK);
  }
  ~SkinmaskSession() {
    // The engine has to give back its blocks first; checking the balance before the release would
    // count live ones as leaks.
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced());
  }
};

TEST(QcfSkinMask, AllFacesMaskIsTheMaximumAndSplitsBackPerFace) {
  SkinmaskSession s(0);
  LogCapture log;
  QCF_SkinMask all{}, one{}, two{};
  ASSERT_EQ(QCF_GetSkinMask(s.h, -1, &all), QCF_OK);
  const Mask merged(all);
  ASSERT_EQ(QCF_GetSkinMask(s.h, 0, &one), QCF_OK);
  ASSERT_EQ(QCF_GetSkinMask(s.h, 1, &two), QCF_OK);
  const Mask m0(one), m1(two);
  ASSERT_EQ(m0.w, merged.w);
  ASSERT_EQ(m1.h, merged.h);
  // Face rectangles are in image pixels while the mask may be smaller, so the width ratio converts
  // between them.
  const int32_t scale = s.photo.width / merged.w;
  ASSERT_GE(scale, 1);
  for (int32_t y = 0; y < merged.h; ++y)
    for (int32_t x = 0; x < merged.w; ++x) ASSERT_EQ(merged.at(x, y), std::max(m0.at(x, y), m1.at(x, y))) << x << "," << y;
  // Each face has its own region.
  const int32_t *r0 = s.photo.faces.rects[0], *r1 = s.photo.faces.rects[1];
  EXPECT_GT(m0.CountIn(r0, scale), 50);
  EXPECT_EQ(m0.CountIn(r1, scale), 0);
  EXPECT_GT(m1.CountIn(r1, scale), 50);
  EXPECT_EQ(m1.CountIn(r0, scale), 0);
  EXPECT_TRUE(LogCapture::Has("QVS_SkinMaskDetect face 1 OK!\n"));

  // A second all-faces call replaces the merged buffer: the pool holds the same blocks.
  MMemStats before, after;
  // Merge frees the previous merged buffer before it allocates the new one, so an unchanged chunk
  // count shows that repeated calls do not pile up buffers.
  MMemGetStats(s.pool.pool, &before);
  ASSERT_EQ(QCF_GetSkinMask(s.h, -1, &all), QCF_OK);
  MMemGetStats(s.pool.pool, &after);
  EXPECT_EQ(before.used_chunks, after.used_chunks);

  // Hand back the merged mask with a stroke of skin painted between the faces' boxes (not
  // connected to either) and face 1's region erased: face 0 gets its region only, face 1
  // nothing.
  Mask edited = merged;
  for (int32_t x = (r0[2] / scale) + 8; x < (r1[0] / scale) - 8; ++x) edited.v[static_cast<size_t>(5) * edited.w + x] = 200;
  // The erasing comes after the painting, so whatever part of the stroke reaches the right half is
  // removed as well.
  for (int32_t y = 0; y < edited.h; ++y)
    for (int32_t x = edited.w / 2; x < edited.w; ++x) edited.v[static_cast<size_t>(y) * edited.w + x] = 0;
  QCF_SkinMask rec = edited.Record();
  ASSERT_EQ(QCF_SetSkinMask(s.h, -1, &rec), QCF_OK);
  ASSERT_EQ(QCF_GetSkinMask(s.h, 0, &one), QCF_OK);
  const Mask n0(one);
  ASSERT_EQ(n0.w, merged.w);
  for (int32_t y = 0; y < n0.h; ++y)
    for (int32_t x = 0; x < n0.w; ++x) {
      // The flood fill copies mask values unchanged, so a pixel is either left out (0) or
      // identical to the edited one.
      ASSERT_TRUE(n0.at(x, y) == 0 || n0.at(x, y) == edited.at(x, y)) << x << "," << y;
      if (y == 5 && x > r0[2] / scale) ASSERT_EQ(n0.at(x, y), 0) << "the stroke is not connected to face 0";
    }
  // Nine tenths is enough because small islands that are not 4-connected to the seed's region are
  // dropped: of 1000 skin pixels in the box, at least 900 must remain.
  EXPECT_GE(n0.CountIn(r0, scale) * 10, edited.CountIn(r0, scale) * 9) << "face 0 keeps its region";
  ASSERT_EQ(QCF_GetSkinMask(s.h, 1, &two), QCF_OK);
  const Mask n1(two);
  // A face without a seed is still handed an all-zero mask, which replaces its former one instead
  // of leaving it in place.
  EXPECT_TRUE(std::all_of(n1.v.begin(), n1.v.end(), [](uint8_t v) { return v == 0; }));

  // One face's own buffer handed back to it.
  ASSERT_EQ(QCF_GetSkinMask(s.h, 0, &one), QCF_OK);
  EXPECT_EQ(QCF_SetSkinMask(s.h, 0, &one), QCF_OK);
  QCF_CallStatus status;
  ASSERT_EQ(QCF_GetCallStatus(s.h, &status), QCF_OK);
  // An engine error while setting a mask is recorded but does not change the QCF_OK result, so the
  // failure count has to be looked at separately.
  EXPECT_EQ(status.failures, 0);
}

TEST(QcfSkinMask, ArgumentChecksAndAllFacesEngines) {
  SkinmaskSession s(0);
  LogCapture log;
  QCF_SkinMask got{};
  ASSERT_EQ(QCF_GetSkinMask(s.h, 0, &got), QCF_OK);
  Mask m(got);
  EXPECT_EQ(QCF_GetSkinMask(nullptr, 0, &got), QCF_ERR_PARAM);
  // Two faces are set up, so index 2 is the first one out of range.
  EXPECT_EQ(QCF_GetSkinMask(s.h, 2, &got), QCF_ERR_PARAM);
  EXPECT_EQ(QCF_GetSkinMask(s.h, 0, nullptr), QCF_ERR_PARAM);
  struct Case {
    const char *name;
    int32_t face;
    QCF_SkinMask mask;
  };
  const QCF_SkinMask ok = m.Record();
  // Each case starts from a copy of the accepted record and breaks it in one respect, so a
  // rejection can be traced to that change.
  auto with = [&](auto change) {
    QCF_SkinMask r = ok;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"face not set up", 2, ok},
      {"null data", 0, with([](QCF_SkinMask &r) { r.data = nullptr; })},
      {"right = left", 0, with([](QCF_SkinMask &r) { r.right = r.left; })},
      {"bottom < top", 0, with([](QCF_SkinMask &r) { r.bottom = -1; })},
      {"left not 0", 0, with([](QCF_SkinMask &r) { r.left = 1; })},
      {"top not 0", -1, with([](QCF_SkinMask &r) { r.top = 2; })},
      {"pitch below the width", -1, with([](QCF_SkinMask &r) { r.pitch = r.right - 1; })},
      {"wider than the image", 0, with([&](QCF_SkinMask &r) { r.right = s.photo.width + 1; r.pitch = r.right; })},
  };
  for (const Case &c : cases) EXPECT_EQ(QCF_SetSkinMask(s.h, c.face, &c.mask), QCF_ERR_PARAM) << c.name;
  EXPECT_EQ(QCF_SetSkinMask(s.h, 0, nullptr), QCF_ERR_PARAM);
  // A mask is not tied to the face it was read from: face 0's record is accepted for face 1.
  EXPECT_EQ(QCF_SetSkinMask(s.h, 1, &ok), QCF_OK);

  SkinmaskSession all(QCF_RESET_ALL_FACES);
  EXPECT_EQ(QCF_GetSkinMask(all.h, 0, &got), QCF_ERR_ALL_FACES);
  // The record itself passes the argument checks here, as this session uses the same photo; the
  // refusal comes from naming a single face on an all-faces engine.
  EXPECT_EQ(QCF_SetSkinMask(all.h, 0, &ok), QCF_ERR_ALL_FACES);
  ASSERT_EQ(QCF_GetSkinMask(all.h, -1, &got), QCF_OK);
  EXPECT_TRUE(LogCapture::Has("QVS_SkinMaskDetect all face OK!\n"));
  const Mask whole(got);
  // The single mask has to show skin in both face boxes.
  EXPECT_GT(whole.CountIn(all.photo.faces.rects[0], all.photo.width / whole.w), 50);
  EXPECT_GT(whole.CountIn(all.photo.faces.rects[1], all.photo.width / whole.w), 50);
  Mask copy(got);
  // Record is not const, so it needs a second, writable copy beside the const one.
  QCF_SkinMask back = copy.Record();
  EXPECT_EQ(QCF_SetSkinMask(all.h, -1, &back), QCF_OK);
  // The all-faces engine sits in slot 0, hence Face=0 in the log. The earlier accepted call in
  // this test was for face 1, so this line can only come from the call above.
  EXPECT_TRUE(LogCapture::Has("QVS_SkinMaskSet Face=0 OK\n"));
}

}  // namespace
