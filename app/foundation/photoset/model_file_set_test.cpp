// The sample-photo set over the application folder's sample photos, with its worker thread.
#include "model_file_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "face_data.h"
#include "facedata.h"
#include "photoset_env.h"
#include "photoset_test_support.h"

namespace {

namespace fs = std::filesystem;
using photoset_test::PhotoSetEnv;
using photoset_test::Recorder;
using photoset_test::TestData;

// The key-point table written out: each key point's feature point, or the two it is the mean of.
const int kKeyTable[24][2] = {{3, -1},  {15, -1}, {19, -1}, {21, 26}, {24, -1}, {29, -1}, {32, 37}, {34, -1},
                              {39, -1}, {42, -1}, {45, -1}, {48, -1}, {51, -1}, {54, -1}, {57, -1}, {60, -1},
                              {67, -1}, {70, -1}, {75, -1}, {78, -1}, {81, -1}, {84, -1}, {89, -1}, {93, -1}};

FeaturePoint KeyByTable(const FeaturePoints95 &p, int k) {
  const FeaturePoint a = p.pt[kKeyTable[k][0]];
  if (kKeyTable[k][1] < 0) return a;
  const FeaturePoint b = p.pt[kKeyTable[k][1]];
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};  // C++ division truncates toward zero
}

TEST(SampleKeyPoints, FollowTheTable) {
  FeaturePoints95 points;
  for (int i = 0; i < 95; ++i) points.pt[i] = {i * 7 - 300, 1000 - i * 13};  // negatives too
  points.pt[21] = {-5, 3};
  points.pt[26] = {-2, 4};  // the mean's sum -7 halves to -3
  FeaturePoint keys[kKeyPointCount];
  KeyPointsFromFeaturePoints(points, keys);
  for (int k = 0; k < 24; ++k) {
    EXPECT_EQ(keys[k].x, KeyByTable(points, k).x) << k;
    EXPECT_EQ(keys[k].y, KeyByTable(points, k).y) << k;
  }
  EXPECT_EQ(keys[3].x, -3);
}

class SamplePhotos : public PhotoSetEnv {
 protected:
  void SetUp() override {
    PhotoSetEnv::SetUp();
    const fs::path resources = fs::path(LUMETTA_APP_DIR) / "Contents/Resources";
    folders_["Flash"] = (resources / "Flash").string();
    // The application's sample photos and a file that is no photo.
    for (const auto &entry : fs::directory_iterator(resources / "SampleFolder"))
      fs::copy_file(entry.path(), photos_.file(entry.path().filename().string()));
    std::ofstream(photos_.file("junk.txt")) << "no photo here\n";
    fs::create_directory(photos_.file("sub"));  // a folder is not listed
    ASSERT_EQ(::mkfifo(photos_.file("pipe.jpg").c_str(), 0600), 0);  // nor a pipe, which would block
    samples_ = set_ = new CModelFileSetMgr(1, this);
    set_->Init();
    sample_events_ = [this](uint32_t id, Vistrama3::IZBEventParam *payload) { set_->OnThreadEvent(id, 0, 0, payload); };
    recorder_ = new Recorder;
    recorder_->Listen(set_, {kMediaEventThumbReady, kMediaEventImageReady});
  }
  void TearDown() override {
    set_->Uninit();
    sample_events_ = nullptr;
    samples_ = nullptr;
    PhotoSetEnv::TearDown();
  }
  CZBAutoPtr<CMediaInfo> Photo(const std::string &name) {
    CZBAutoPtr<CMediaInfo> photo;
    set_->FindByPath(photos_.file(name).c_str(), &photo, nullptr);
    return photo;
  }

  CZBAutoPtr<CModelFileSetMgr> set_;
  CZBAutoPtr<Recorder> recorder_;
};

TEST_F(SamplePhotos, FolderLoadsStoredFaces) {
  EXPECT_EQ(set_->StartLoading(photos_.path().c_str()), S_OK);
  ASSERT_EQ(set_->GetCount(), 5);
  ASSERT_TRUE(RunUntil([&] { return recorder_->Of(kMediaEventImageReady).size() == 5; }));
  EXPECT_EQ(recorder_->Of(kMediaEventThumbReady).size(), 5u);
  EXPECT_EQ(recorder_->events.front().set_id, 1u);
  for (const auto &e : recorder_->events) EXPECT_EQ(e.info.bShowProgress, 1);

  // Each labelled photo has its labelled faces, detection state 16, and styles can be applied.
  for (const char *label_name : {"grace_hopper", "astronaut", "turned_smile", "two_faces"}) {
    SCOPED_TRACE(label_name);
    lumetta::facedata::PhotoLabel label;
    std::string error;
    ASSERT_TRUE(lumetta::facedata::ReadPhotoLabel(TestData(std::string(label_name) + ".json"), &label, &error));
    CZBAutoPtr<CMediaInfo> photo = Photo(label.image);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->GetOwner(), kOwnerSample);
    EXPECT_EQ(photo->GetDetectStatus(), kDetectStateFacesReady);
    EXPECT_EQ(photo->GetImageStatus(), kImageStateLoaded);
    EXPECT_EQ(photo->GetThumbStatus(), kImageStateLoaded);
    EXPECT_TRUE(photo->AddStyleId("STYLE-1"));
    CZBAutoPtr<CFaceInfoSet> faces;
    ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
    ASSERT_EQ(size_t(faces->GetFaceCount()), label.faces.size());
    for (int i = 0; i < faces->GetFaceCount(); ++i) {
      CZBAutoPtr<CFaceInfo> face;
      faces->GetFaceAt(i, &face);
      CFaceFeaturePointsParam points;
      face->CopyFeaturePoints(&points);
      EXPECT_EQ(points.left, std::lround(label.faces[size_t(i)].box[0]));
      EXPECT_EQ(points.bottom, std::lround(label.faces[size_t(i)].box[3]));
      const lumetta::facedata::EnginePoints95 want = lumetta::facedata::ToEnginePoints(label.faces[size_t(i)].points);
      for (int k = 0; k < 95; ++k) ASSERT_EQ(points.featurePoints.pt[k].x, want[size_t(2 * k)]) << k;
      // Face thumbnails only for photos of two or more faces.
      CZBAutoPtr<CImageData> thumb;
      const bool many = faces->GetFaceCount() >= 2;
      EXPECT_EQ(face->GetFaceThumb(&thumb), many);
      if (many) {
        EXPECT_EQ(face->GetThumbState(), kImageStateLoaded);
        EXPECT_EQ(thumb->GetImageRecord()->width, 160u);
        EXPECT_EQ(thumb->GetImageRecord()->height, 160u);
      }
    }
  }
  // The junk file is listed, fails, and was still reported both ways.
  CZBAutoPtr<CMediaInfo> junk = Photo("junk.txt");
  ASSERT_TRUE(junk);
  EXPECT_EQ(junk->GetThumbStatus(), kImageStateNone);
  EXPECT_EQ(junk->GetImageStatus(), kImageStateNone);
  EXPECT_EQ(junk->GetFaceCount(), 0);
  int reported = 0;
  for (const auto &e : recorder_->events) reported += e.path == photos_.file("junk.txt");
  EXPECT_EQ(reported, 2);

  // The model face, loaded last: its image and the key points of the first stored face.
  CZBAutoPtr<CImageData> model;
  ASSERT_TRUE(RunUntil([&] { return set_->GetModelImage(&model); }));
  EXPECT_EQ(model->GetImageRecord()->width, 512u);
  EXPECT_EQ(model->GetImageRecord()->height, 600u);
  lumetta::facedata::PhotoLabel grace;
  std::string error;
  ASSERT_TRUE(lumetta::facedata::ReadPhotoLabel(TestData("grace_hopper.json"), &grace, &error));
  const lumetta::facedata::EnginePoints95 p = lumetta::facedata::ToEnginePoints(grace.faces[0].points);
  FeaturePoints95 fp;
  for (int k = 0; k < 95; ++k) fp.pt[k] = {p[size_t(2 * k)], p[size_t(2 * k + 1)]};
  FeaturePoint keys[kKeyPointCount];
  set_->GetModelKeyPoints(keys);
  for (int k = 0; k < 24; ++k) {
    EXPECT_EQ(keys[k].x, KeyByTable(fp, k).x) << k;
    EXPECT_EQ(keys[k].y, KeyByTable(fp, k).y) << k;
  }

  // A second start with the same folder adds nothing and only retries what is missing.
  recorder_->events.clear();
  EXPECT_EQ(set_->StartLoading(photos_.path().c_str()), S_OK);
  EXPECT_EQ(set_->GetCount(), 5);
  ASSERT_TRUE(RunUntil([&] { return recorder_->Of(kMediaEventImageReady).size() == 1; }));
  lumetta::platform::RunMainLoopFor(0.2);
  ASSERT_EQ(recorder_->events.size(), 2u);
  EXPECT_EQ(recorder_->events[0].path, photos_.file("junk.txt"));

  // Importing a sample photo's path brings the sample set's own record.
  MakeImported();
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  imported_->AddFiles({photos_.file("TWO_FACES.JPG")}, &photos);
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].get(), Photo("two_faces.jpg").get());

  EXPECT_FALSE(set_->GetModelImage(nullptr));
  set_->Uninit();
  EXPECT_FALSE(set_->GetModelImage(&model));
  EXPECT_EQ(set_->GetCount(), 0);
}

TEST_F(SamplePhotos, MissingFoldersLeaveTheModelEmpty) {
  folders_.clear();
  EXPECT_EQ(set_->StartLoading(photos_.file("none").c_str()), E_FAIL);
  EXPECT_EQ(set_->GetCount(), 0);
  lumetta::platform::RunMainLoopFor(0.2);
  CZBAutoPtr<CImageData> model;
  EXPECT_FALSE(set_->GetModelImage(&model));
  FeaturePoint keys[kKeyPointCount];
  set_->GetModelKeyPoints(keys);
  for (const FeaturePoint &k : keys) EXPECT_EQ(k.x | k.y, 0);
}

}  // namespace
