// The photo record: its fields and locks, styles, spots, faces and its photo-database writes.
#include "media_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "store_test_data.h"
#include "store_test_support.h"

// The style class comes with the edit pipeline; this stand-in counts its live objects.
class CStyleResource : public Vistrama3::CZBUnknown {
 public:
  // Paired with the destructor, so `live` returns to 0 once the last reference to each object is
  // gone. The counter is a plain int, so objects must be made and destroyed on one thread.
  CStyleResource() { ++live; }
  ~CStyleResource() override { --live; }
  static inline int live = 0;
};

namespace {

using store_test::MakeFaceRecord;
using store_test::MakeFaceSet;
using store_test::StoreTest;

// A space, an apostrophe and two-byte UTF-8 characters, so the tests that use it as a database key
// also cover quoting and encoding. The letter after each escape is not a hexadecimal digit, which
// is what ends the escape.
const char *const kPath = "/photos/Ann O'Neil \xC3\xA9t\xC3\xA9.jpg";

TEST(StoreMediaInfo, FaceKeyIsTheMd5OfSizeTimeRectangleAndPath) {
  // Digests worked out apart from the code, by md5sum of the texts in the comments.
  CMediaInfo a("/p/a.jpg", 1000, 0, kOwnerImported);
  EXPECT_EQ(a.MakeFaceKey(10, 20, 110, 120), "9CDC70B650F90B999B198D881BBBE46D");  // 1000|0|10|20|110|120|/p/a.jpg
  // Negative coordinates are legal and keep their minus sign in the text.
  EXPECT_EQ(a.MakeFaceKey(-5, -20, 11, 120), "1FB28F63DC38B64C472E64C23BA8DE50");  // 1000|0|-5|-20|11|120|/p/a.jpg
  CMediaInfo b("/p/a.jpg", 1001, 0, kOwnerImported);
  // One byte more in the file size is enough to change the key.
  EXPECT_EQ(b.MakeFaceKey(10, 20, 110, 120), "BD8BFAC601F663863AA0CA394D6603D7");  // 1001|0|10|20|110|120|/p/a.jpg
  // Rectangles whose numbers run together into the same digits get different keys.
  EXPECT_EQ(a.MakeFaceKey(102, 0, 110, 120), "9C07FB6786A054209C3BC0F6EAAFB22A");  // 1000|0|102|0|110|120|/p/a.jpg
  // Without the bars, 10 and 20 would read "1020", and so would 102 and 0.
  EXPECT_NE(a.MakeFaceKey(102, 0, 110, 120), a.MakeFaceKey(10, 20, 110, 120));
  // A file changed in place (same size, new time) gets new keys.
  CMediaInfo touched("/p/a.jpg", 1000, 99, kOwnerSample);
  EXPECT_EQ(touched.MakeFaceKey(10, 20, 110, 120), "33BE7B0588C20EC8D1571368A506A390");  // 1000|99|10|20|110|120|/p/a.jpg
  // Path bytes never reach into the numbers: a path ending in digits and one size more.
  CMediaInfo p1("/p/1", 23, 0, kOwnerImported), p2("/p/12", 3, 0, kOwnerImported);
  EXPECT_NE(p1.MakeFaceKey(1, 2, 3, 4), p2.MakeFaceKey(1, 2, 3, 4));
}

TEST(StoreMediaInfo, TimesAndFrameBeforeAndAfterParsing) {
  // The time uses all 64 bits, so a value cut to 32 bits on the way would show.
  CMediaInfo m(kPath, 1234, 0x0123456789ABCDEFull, kOwnerImported);
  EXPECT_EQ(m.GetFileSize(), 1234u);
  uint64_t t = 0;
  EXPECT_EQ(m.GetModifyTime(&t), S_OK);
  EXPECT_EQ(t, 0x0123456789ABCDEFull);
  EXPECT_EQ(m.GetModifyTime(nullptr), E_FAIL);
  // Starts true so that the check after the failed call proves it was cleared.
  bool has = true;
  // An arbitrary start value that shows later whether the call wrote to it.
  uint64_t capture = 77;
  EXPECT_EQ(m.GetCaptureTime(&capture, &has), E_FAIL);  // not parsed
  EXPECT_FALSE(has);
  int32_t w = 0, h = 0;
  EXPECT_EQ(m.GetFrameSize(&w, &h), E_FAIL);
  // Parsed but without a capture time: the call must succeed and yet report none.
  MediaPhotoInfo none{false, 0, 640, 480};
  m.SetPhotoInfo(&none);
  m.SetInfoParsed(true);
  has = true;
  EXPECT_EQ(m.GetCaptureTime(&capture, &has), S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(capture, 77u);  // untouched without a capture time
  MediaPhotoInfo info{true, 5555, 640, 480};
  m.SetPhotoInfo(&info);
  EXPECT_EQ(m.GetCaptureTime(&capture, &has), S_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(capture, 5555u);
  // The flag pointer is optional, unlike the time pointer.
  EXPECT_EQ(m.GetCaptureTime(&capture, nullptr), S_OK);
  EXPECT_EQ(m.GetFrameSize(&w, &h), S_OK);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(m.GetFrameSize(nullptr, &h), E_FAIL);
  // This constructor passes a null path on, which must leave the path unset and not an empty
  // string.
  CMediaInfo no_path(kOwnerExportResult);
  EXPECT_FALSE(no_path.GetPath());
  EXPECT_EQ(no_path.GetOwner(), kOwnerExportResult);
  EXPECT_EQ(m.GetPath().value_or(""), kPath);
}

TEST(StoreMediaInfo, ImagesAreHandedOutWithAReference) {
  CZBAutoPtr<CMediaInfo> m = new CMediaInfo(kPath, kOwnerImported);
  CZBAutoPtr<CImageData> image = store_test::MakeMaskImage(8, 8);
  // The reference counts below start from this one, held by the local pointer.
  EXPECT_EQ(image->RefCountForTesting(), 1);
  CImageData *raw = nullptr;
  EXPECT_FALSE(m->GetImage(&raw));
  // A null out pointer is refused without a crash.
  EXPECT_FALSE(m->GetImage(nullptr));
  m->SetImage(image);
  EXPECT_EQ(image->RefCountForTesting(), 2);
  {
    // The inner scope makes `out` release its reference before the next counts.
    CZBAutoPtr<CImageData> out;
    EXPECT_TRUE(m->GetImage(&out));
    EXPECT_EQ(out.get(), image.get());
    EXPECT_EQ(image->RefCountForTesting(), 3);
  }
  // The refused null must leave nothing behind that would upset the count of 6 below.
  EXPECT_FALSE(m->SetThumbImage(nullptr));
  EXPECT_TRUE(m->SetThumbImage(image));
  EXPECT_FALSE(m->SetDeSpotImage(nullptr));
  EXPECT_TRUE(m->SetDeSpotImage(image));
  EXPECT_TRUE(m->SetSkinMask(image));
  m->SetResultImage(image);
  // One local reference plus the image, thumbnail, spot-removal image, skin mask and result image.
  EXPECT_EQ(image->RefCountForTesting(), 6);
  m->ResetEditImages();  // unedited and result images go
  // Two of the six are gone; the thumbnail, spot-removal image, skin mask and local reference
  // remain.
  EXPECT_EQ(image->RefCountForTesting(), 4);
  m->ClearThumbImage();
  EXPECT_TRUE(m->ClearDeSpotImage());
  EXPECT_TRUE(m->ClearSkinMask());
  // Back to the local reference, so the record leaked none.
  EXPECT_EQ(image->RefCountForTesting(), 1);
  EXPECT_TRUE(m->GetSkinMaskFlag());  // automatic at construction

  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  CleanupParams params;
  // Zeroed first because the whole structure is compared with memcmp below, any padding included.
  std::memset(&params, 0, sizeof params);
  params.EnableCleanup = 1;
  params.ManualFaceCleanup = {1, 40};
  std::strcpy(params.StyleName, "mine");
  m->SetYUVImage(yuv, &params);
  CleanupParams back;
  // A fill pattern that differs from the stored record, so the comparison passes only if the
  // getter copied it.
  std::memset(&back, 0xAB, sizeof back);
  CZBAutoPtr<CYUVImageData> yuv_out;
  EXPECT_TRUE(m->GetYUVImage(&yuv_out, &back));
  EXPECT_EQ(0, std::memcmp(&back, &params, sizeof back));
  EXPECT_TRUE(m->ClearYUVImage());
  // Filled again so that a getter that wrote anything after the image was cleared would be seen.
  std::memset(&back, 0xAB, sizeof back);
  EXPECT_FALSE(m->GetYUVImage(&yuv_out, &back));
  EXPECT_EQ(back.Reserved, 0xAB);  // nothing copied
}

// The source YUV lives with the image it was made from: stored only for the photo's own image,
// dropped when another image (or none) takes its place, kept when the same one is set again.
TEST(StoreMediaInfo, SourceYUVGoesWithItsImage) {
  CZBAutoPtr<CMediaInfo> m = new CMediaInfo(kPath, kOwnerImported);
  CZBAutoPtr<CImageData> image = store_test::MakeMaskImage(8, 8), other = store_test::MakeMaskImage(8, 8);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  CZBAutoPtr<CYUVImageData> out;
  // The record's image is still null here, so a source that does not match it is refused.
  m->SetSourceYUV(image, yuv);  // no image yet
  EXPECT_FALSE(m->GetSourceYUV(&out));
  m->SetImage(image);
  m->SetSourceYUV(other, yuv);  // not the photo's image
  EXPECT_FALSE(m->GetSourceYUV(&out));
  m->SetSourceYUV(image, yuv);
  ASSERT_TRUE(m->GetSourceYUV(&out));
  EXPECT_EQ(out.get(), yuv.get());
  // The local pointer, the record and `out`.
  EXPECT_EQ(yuv->RefCountForTesting(), 3);
  // Releases this reference so that the count of 1 further down speaks for the record alone.
  out = nullptr;
  // The same pointer again: the YUV must survive.
  m->SetImage(image);
  EXPECT_TRUE(m->GetSourceYUV(&out));
  out = nullptr;
  m->SetImage(other);
  EXPECT_FALSE(m->GetSourceYUV(&out));
  // The record gave up its reference when `other` came in, instead of keeping the YUV unseen.
  EXPECT_EQ(yuv->RefCountForTesting(), 1);
  // Sets up the second way to lose the YUV, through ResetEditImages, which sets a null image.
  m->SetImage(image);
  m->SetSourceYUV(image, yuv);
  m->ResetEditImages();
  EXPECT_FALSE(m->GetSourceYUV(&out));
  EXPECT_EQ(yuv->RefCountForTesting(), 1);
}

TEST(StoreMediaInfo, StyleIds) {
  CMediaInfo m(kPath, kOwnerImported);
  EXPECT_TRUE(m.AddStyleId("Style-A"));
  // Refused as a duplicate, and the list read below keeps the first spelling.
  EXPECT_FALSE(m.AddStyleId("style-a"));
  EXPECT_FALSE(m.AddStyleId(nullptr));
  EXPECT_TRUE(m.AddStyleId("B"));
  std::vector<std::string> ids;
  ASSERT_TRUE(m.GetStyleIdList(&ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"Style-A", "B"}));
  EXPECT_TRUE(m.RemoveStyleId("STYLE-a"));
  // A second removal finds nothing, which shows that the first one took the entry out.
  EXPECT_FALSE(m.RemoveStyleId("STYLE-a"));
  // From here adding and removing are both refused, although "B" is in the list.
  m.SetDetectStatus(kDetectStateNoFace);
  EXPECT_FALSE(m.AddStyleId("C"));
  EXPECT_FALSE(m.RemoveStyleId("B"));
  ASSERT_TRUE(m.GetStyleIdList(&ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"B"}));
  // Replacing the whole list does not look at the detection state, so it works here.
  EXPECT_TRUE(m.SetStyleIdList({"x", "y"}));
  ASSERT_TRUE(m.GetStyleIdList(&ids));
  EXPECT_EQ(ids.size(), 2u);
}

TEST(StoreMediaInfo, DIYStyleListsItsIdOnceAndKeepsTheLatestStyle) {
  {
    // The record lives in this inner scope so that its destructor has run before the live count is
    // checked.
    CMediaInfo m(kPath, kOwnerImported);
    CZBAutoPtr<CStyleResource> first = new CStyleResource;
    CZBAutoPtr<CStyleResource> second = new CStyleResource;
    m.SetDIYStyle(first.get());
    // The id is already listed, so the second call changes the style object alone.
    m.SetDIYStyle(second.get());
    std::vector<std::string> ids;
    m.GetStyleIdList(&ids);
    EXPECT_EQ(ids, (std::vector<std::string>{kDIYStyleId}));
    // The record dropped the first style when the second arrived, leaving the local reference.
    EXPECT_EQ(first->RefCountForTesting(), 1);
    CZBAutoPtr<CStyleResource> out;
    ASSERT_TRUE(m.GetStyleResource(&out));
    EXPECT_EQ(out.get(), second.get());
    // The local pointer, the record and `out`.
    EXPECT_EQ(second->RefCountForTesting(), 3);
    EXPECT_FALSE(m.GetStyleResource(nullptr));
  }
  EXPECT_EQ(CStyleResource::live, 0);  // the record released its style
}

TEST(StoreMediaInfo, SpotList) {
  CMediaInfo m(kPath, kOwnerImported);
  SpotParams spots = store_test::MakeSpots(4);
  SpotParams out;
  EXPECT_FALSE(m.GetSpotParams(&out));
  EXPECT_TRUE(m.SetSpotParams(&spots));
  spots.count = 1;  // the record keeps its own copy
  ASSERT_TRUE(m.GetSpotParams(&out));
  EXPECT_EQ(out.count, 4);
  // False is the documented answer to null, and the list is gone afterwards.
  EXPECT_FALSE(m.SetSpotParams(nullptr));
  EXPECT_FALSE(m.GetSpotParams(&out));
}

TEST(StoreMediaInfo, FacesAndSelection) {
  CMediaInfo m(kPath, kOwnerImported);
  EXPECT_EQ(m.GetFaceCount(), 0);
  EXPECT_FALSE(m.IsFaceSelected(0));
  EXPECT_FALSE(m.SetFaceSelected(0, true));
  int32_t previous = 9;
  // Forcing does not help when there is no face set.
  EXPECT_FALSE(m.SelectFace(0, &previous, true));
  CZBAutoPtr<CFaceInfoSet> set = MakeFaceSet(kPath, 3, 1);  // selected: 1, 0, 1
  m.SetFaceInfoSet(set);
  EXPECT_EQ(m.GetFaceCount(), 3);
  EXPECT_EQ(m.GetSelectedFaceCount(), 2);
  EXPECT_TRUE(m.IsFaceSelected(0));
  EXPECT_FALSE(m.IsFaceSelected(1));
  // One past the last of three faces.
  EXPECT_FALSE(m.IsFaceSelected(3));
  // True reports that face 0 is the current one, not the new flag value, which is false.
  EXPECT_TRUE(m.SetFaceSelected(0, false));  // face 0 is current
  // False because face 2 is not current; the count on the next line shows that its flag was
  // cleared all the same.
  EXPECT_FALSE(m.SetFaceSelected(2, false));
  EXPECT_EQ(m.GetSelectedFaceCount(), 0);
  EXPECT_FALSE(m.SelectFace(0, &previous, false));  // already current
  EXPECT_EQ(previous, 0);
  // The face does not change, but `force` makes the answer true.
  EXPECT_TRUE(m.SelectFace(0, &previous, true));
  EXPECT_TRUE(m.SelectFace(2, &previous, false));
  // The index that was current before the move to face 2.
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(m.SelectFace(3, &previous, false));
  EXPECT_FALSE(m.SelectFace(-1, &previous, false));
  m.SetFaceInfoSet(nullptr);
  EXPECT_EQ(m.GetFaceCount(), 0);
}

TEST(StoreMediaInfo, FlagsAndStates) {
  CMediaInfo m(kPath, kOwnerImported);
  EXPECT_FALSE(m.IsRemoved());
  m.SetRemoved();
  EXPECT_TRUE(m.IsRemoved());
  EXPECT_TRUE(m.SetFaceEditFlag(true));
  // Setting the value it already has reports no change.
  EXPECT_FALSE(m.SetFaceEditFlag(true));
  EXPECT_TRUE(m.SetFaceEditFlag(false));
  m.SetImageStatus(kImageStateFailed);
  m.SetThumbStatus(kImageStateLoading);
  m.SetDeSpotStatus(16);
  m.SetSkinMaskState(16);
  m.SetYUVImageStatus(16);
  m.SetResultImageStatus(16);
  EXPECT_EQ(m.GetImageStatus(), kImageStateFailed);
  EXPECT_EQ(m.GetThumbStatus(), kImageStateLoading);
  // Four states of 16 make 64, so a setter that missed its own field would change the sum.
  EXPECT_EQ(m.GetDeSpotStatus() + m.GetSkinMaskState() + m.GetYUVImageStatus() + m.GetResultImageStatus(), 64);
  m.ResetEditImages();
  // The three states that ResetEditImages covers.
  EXPECT_EQ(m.GetImageStatus() + m.GetResultImageStatus() + m.GetYUVImageStatus(), 0);
}

TEST(StoreMediaInfo, FieldsAreSafeAcrossThreads) {
  // Loaders set images and faces on their threads while the main thread reads them.
  CZBAutoPtr<CMediaInfo> m = new CMediaInfo(kPath, kOwnerImported);
  // Atomic because the main thread polls it while the writer sets it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      CZBAutoPtr<CImageData> image = store_test::MakeMaskImage(4, 4);
      m->SetImage(image);
      // Sets of 1 to 3 faces, which gives the reader its upper bound; 0 is possible before the
      // first one is stored.
      CZBAutoPtr<CFaceInfoSet> set = MakeFaceSet(kPath, 1 + i % 3, i);
      m->SetFaceInfoSet(set);
      m->SetStyleIdList({"a", std::to_string(i)});
      // Counts run from 0 to 9, so a reader that finds 10 or more has seen a torn copy.
      SpotParams spots = store_test::MakeSpots(i % 10);
      m->SetSpotParams(&spots);
    }
    stop = true;
  });
  int reads = 0;
  while (!stop) {
    CZBAutoPtr<CImageData> image;
    if (m->GetImage(&image)) {
      // The reference taken by GetImage must keep the pixels alive while the writer is already
      // replacing the image.
      EXPECT_NE(image->GetData(), nullptr);
    }
    int32_t count = m->GetFaceCount();
    EXPECT_TRUE(count >= 0 && count <= 3);
    std::vector<std::string> ids;
    m->GetStyleIdList(&ids);
    SpotParams spots;
    if (m->GetSpotParams(&spots)) {
      EXPECT_LT(spots.count, 10);
    }
    ++reads;
  }
  // The writer uses locals of this function by reference, so it has to end before they go.
  writer.join();
  EXPECT_GT(reads, 0);
}

class StoreMediaInfoDatabaseTest : public StoreTest {};

TEST_F(StoreMediaInfoDatabaseTest, OnlyImportedPhotosWriteTheDatabase) {
  for (uint32_t owner : {kOwnerSample, kOwnerExportResult}) {
    CMediaInfo m(kPath, 5, 6, owner);
    CZBAutoPtr<CFaceInfoSet> set = MakeFaceSet(kPath, 3, 1);
    m.SetFaceInfoSet(set);
    // Raised on purpose, so that the owner is the reason the save below is refused.
    m.SetFaceInfoChanged(true);
    CZBAutoPtr<CImageData> mask = store_test::MakeMaskImage(5, 5);
    m.SetSkinMask(mask);
    SpotParams spots = store_test::MakeSpots(2);
    m.SetSpotParams(&spots);
    m.SaveToDatabase();
    EXPECT_EQ(m.SaveChangedFaces(), E_FAIL);
    // Success is reported although nothing is written; the database is read after the loop to make
    // sure.
    EXPECT_EQ(m.SaveSkinMask(), S_OK);
    EXPECT_FALSE(m.SaveSpotParams());
    EXPECT_EQ(m.ClearFacesForRedetection(), E_FAIL);
    EXPECT_EQ(m.GetFaceCount(), 0);  // emptied all the same
  }
  DBFileInfo info;
  // The lookup returns 0 for a photo that was not stored too, so the face count carries the proof.
  ASSERT_EQ(DBGetFileInfo(kPath, &info), 0);
  EXPECT_EQ(info.faceCount, 0u);
  CZBAutoPtr<CImageData> mask;
  EXPECT_EQ(DBGetSkinMask(kPath, &mask), kDBResultFailed);
  int32_t flag = 0;
  SpotParams spots;
  DBGetSpotParams(kPath, &flag, &spots);
  EXPECT_EQ(flag, 0);
}

TEST_F(StoreMediaInfoDatabaseTest, FacesThumbnailsAndRedetection) {
  CZBAutoPtr<CMediaInfo> m = new CMediaInfo(kPath, 61306, 0x01D9F00D89ABCDEFull, kOwnerImported);
  // The low half of the capture time is 1 and the high half differs, so swapped halves would be
  // noticed.
  MediaPhotoInfo photo{true, 0x01D0000000000001ull, 512, 600};
  m->SetPhotoInfo(&photo);
  m->SetInfoParsed(true);
  EXPECT_EQ(m->SaveChangedFaces(), E_FAIL);  // no faces
  m->SaveToDatabase();                       // no faces: nothing
  DBFileInfo info;
  ASSERT_EQ(DBGetFileInfo(kPath, &info), 0);
  EXPECT_EQ(info.faceCount, 0u);

  CZBAutoPtr<CFaceInfoSet> set = MakeFaceSet(kPath, 3, 1);
  m->SetFaceInfoSet(set);
  m->SaveToDatabase();
  ASSERT_EQ(DBGetFileInfo(kPath, &info), 0);
  ASSERT_EQ(info.faceCount, 3u);
  EXPECT_EQ(info.fileSize, 61306);
  EXPECT_EQ(info.frameWidth, 512u);
  EXPECT_EQ(info.modifyTimeLow, 0x89ABCDEFu);
  EXPECT_EQ(info.modifyTimeHigh, 0x01D9F00Du);
  EXPECT_TRUE(info.hasCaptureTime);
  EXPECT_EQ(info.captureTimeLow, 1u);
  for (int i = 0; i < 3; ++i) {
    // Face i of the set is built from the number 1 + i, so the same call gives the values to
    // expect.
    DBFaceInfo expected = store_test::MakeFace(1 + i, "");
    EXPECT_EQ(info.faces[i].left, expected.left);
    EXPECT_EQ(0, std::memcmp(info.faces[i].points, expected.points, sizeof expected.points));
    // The stored key must be the one computed from the stored rectangle, since thumbnails are
    // looked up by it.
    EXPECT_EQ(info.faces[i].faceKey, m->MakeFaceKey(expected.left, expected.top, expected.right, expected.bottom));
    // Odd numbers are selected: 1, 0, 1 for the three faces.
    EXPECT_EQ(info.faces[i].userSelected, static_cast<uint32_t>((1 + i) % 2));
  }
  // Saving again replaces: still three faces.
  m->SaveToDatabase();
  ASSERT_EQ(DBGetFileInfo(kPath, &info), 0);
  EXPECT_EQ(info.faceCount, 3u);

  // A changed working point is stored by SaveChangedFaces, once.
  CZBAutoPtr<CFaceInfo> face;
  // `set` is the same object the record holds, so an edit through this face reaches the record.
  ASSERT_TRUE(set->GetFaceAt(1, &face));
  face->SetKeyPoint(0, 432, 123);
  m->SetFaceInfoChanged(true);
  EXPECT_EQ(m->SaveChangedFaces(), 1);
  // The successful save cleared the changed flag, so there is nothing left to write.
  EXPECT_EQ(m->SaveChangedFaces(), E_FAIL);
  ASSERT_EQ(DBGetFileInfo(kPath, &info), 0);
  CFaceFeaturePointsParam working;
  face->CopyFeaturePoints(&working);
  // The stored points are now the working ones, including the point moved above.
  EXPECT_EQ(0, std::memcmp(info.faces[1].points, working.featurePoints.pt, sizeof info.faces[1].points));

  // Face thumbnails: stored under the face key, read back through the face's key.
  std::vector<uint8_t> dib = store_test::MakeMaskBuffer(6, 4);
  // Points into `dib`, which must outlive the calls that use `thumb`.
  DBThumbData thumb{6, 4, static_cast<uint32_t>(dib.size()), dib.data()};
  EXPECT_EQ(m->SaveFaceThumb(nullptr, 0, 0, 1, 1), E_FAIL);
  const DBFaceInfo f0 = store_test::MakeFace(1, "");
  EXPECT_EQ(m->SaveFaceThumb(&thumb, f0.left, f0.top, f0.right, f0.bottom), 0);
  std::string key0 = m->MakeFaceKey(f0.left, f0.top, f0.right, f0.bottom);
  // A fresh set whose faces hold no loaded thumbnail, so GetFaceThumb has to go to the database
  // with the key each face carries.
  CZBAutoPtr<CFaceInfoSet> keyed = new CFaceInfoSet(kPath, 0);
  keyed->AddFace(MakeFaceRecord(1, key0.c_str()));
  keyed->AddFace(MakeFaceRecord(2, "NO-SUCH-KEY"));
  m->SetFaceInfoSet(keyed);
  CZBAutoPtr<CImageData> got;
  ASSERT_TRUE(m->GetFaceThumb(&got, 0));
  ASSERT_EQ(got->GetDataSize(), dib.size());
  EXPECT_EQ(0, std::memcmp(got->GetData(), dib.data(), dib.size()));
  EXPECT_EQ(got->GetImageRecord()->bits_per_pixel, 8u);  // the stored depth, not a forced 24
  // This face's key has no stored thumbnail, and the next index is past the end of the set.
  EXPECT_FALSE(m->GetFaceThumb(&got, 1));
  EXPECT_FALSE(m->GetFaceThumb(&got, 2));

  // Clearing for a new analysis drops the thumbnails and the stored faces.
  EXPECT_EQ(m->ClearFacesForRedetection(), 1);
  EXPECT_EQ(m->GetDetectStatus(), kDetectStateCleared);
  EXPECT_EQ(m->GetFaceCount(), 0);
  EXPECT_EQ(DBGetFaceThumb(key0.c_str(), &got), kDBResultFailed);
  ASSERT_EQ(DBGetFileInfo(kPath, &info), 0);
  EXPECT_EQ(info.faceCount, 0u);
}

TEST_F(StoreMediaInfoDatabaseTest, SkinMaskAndSpotsSavedAgainReplaceTheStoredOnes) {
  CMediaInfo m(kPath, 10, 20, kOwnerImported);
  EXPECT_EQ(m.SaveSkinMask(), S_OK);  // none
  // The S_OK above came without a write, so the saved flag must still be false.
  EXPECT_FALSE(m.IsSkinMaskSaved());
  EXPECT_FALSE(m.SaveSpotParams());
  // The rounds differ in mask width (11, then 21) and in spot count (3, then 6), so a second save
  // that kept the first data would fail.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    CZBAutoPtr<CImageData> mask = store_test::MakeMaskImage(10 * round + 1, 7);
    m.SetSkinMask(mask);
    EXPECT_EQ(m.SaveSkinMask(), S_OK);
    EXPECT_TRUE(m.IsSkinMaskSaved());
    SpotParams spots = store_test::MakeSpots(round * 3);
    m.SetSpotParams(&spots);
    EXPECT_TRUE(m.SaveSpotParams());

    CZBAutoPtr<CImageData> back;
    ASSERT_EQ(DBGetSkinMask(kPath, &back), 0);
    ASSERT_EQ(back->GetDataSize(), mask->GetDataSize());
    // The saved flag is already true in round two, so the bytes read back are what prove the
    // replacement.
    EXPECT_EQ(0, std::memcmp(back->GetData(), mask->GetData(), mask->GetDataSize()));
    ZBImageSize size{};
    ASSERT_EQ(back->GetSize(&size), S_OK);
    EXPECT_EQ(size.width, static_cast<uint32_t>(10 * round + 1));
    SpotParams stored;
    int32_t flag = 0;
    DBGetSpotParams(kPath, &flag, &stored);
    // The flag stored beside the list is its count.
    EXPECT_EQ(flag, round * 3);
    // Compares the whole structure, not just the entries in use.
    EXPECT_EQ(0, std::memcmp(&stored, &spots, sizeof spots));
  }
}

}  // namespace
