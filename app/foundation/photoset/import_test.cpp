// The imported set and its photo-information worker over a folder of real photo files and a
// real photo database.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "db_access.h"
#include "media_file_set.h"
#include "photoset_env.h"
#include "photoset_test_support.h"

namespace {

namespace fs = std::filesystem;
using photoset_test::Event;
using photoset_test::PhotoSetEnv;
using photoset_test::Recorder;
using photoset_test::TestData;

// A whole, valid PNG of w × h black RGB pixels, written row by row through zlib.
bool WriteBlackPng(const std::string &path, uint32_t w, uint32_t h) {
  std::ofstream out(path, std::ios::binary);
  // PNG numbers have the high byte first: 8000 is 0x1F40 and becomes 00 00 1F 40.
  auto be32 = [](uint32_t v, unsigned char *p) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
  };
  auto chunk = [&](const char *type, const std::vector<unsigned char> &data) {
    unsigned char head[8];
    // The length counts the data alone, without type or checksum: 13 for IHDR, 0 for IEND.
    be32(uint32_t(data.size()), head);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, data.data(), uInt(data.size()));
    unsigned char tail[4];
    be32(uint32_t(crc), tail);
    out.write(reinterpret_cast<char *>(head), 8);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
    out.write(reinterpret_cast<char *>(tail), 4);
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  // The last three bytes stay 0, which in PNG means deflate compression, the standard filter set
  // and no interlacing.
  std::vector<unsigned char> ihdr(13, 0);
  be32(w, ihdr.data());
  be32(h, ihdr.data() + 4);
  ihdr[8] = 8;  // bits
  ihdr[9] = 2;  // RGB
  chunk("IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  // A row is one filter byte and three bytes per pixel, 24001 bytes for a width of 8000. All zeros
  // mean no filter and black, so the same buffer serves for the whole picture.
  std::vector<unsigned char> row(size_t(w) * 3 + 1, 0), idat, buffer(1 << 16);
  // One pass more than there are rows: at y == h there is no input, and Z_FINISH makes zlib write
  // out what it still holds.
  for (uint32_t y = 0; y <= h; ++y) {
    z.next_in = row.data();
    z.avail_in = y < h ? uInt(row.size()) : 0;
    const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room. Stopping after one call could lose compressed data.
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      deflate(&z, flush);
      idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", {});
  return bool(out);
}

struct Notice {
  uint32_t event, index, added, small, large, unsupported, set_index;
  std::string name;  // file name of szPath ("" when the notice carries none)
};

// Run goes through imported_, so a test calls MakeImported before it. The helpers put their files
// in the fixture's photos_ folder.
class Import : public PhotoSetEnv {
 protected:
  // copy_file throws when the target exists, so a name can be used once per test.
  std::string Copy(const std::string &from, const std::string &name) {
    fs::copy_file(from, photos_.file(name));
    return photos_.file(name);
  }
  // The recorder must be listening for kMediaEventImportEnded, or the wait below cannot succeed.
  // AddFiles makes the photo objects and StartParsing hands them to the worker.
  std::vector<CZBAutoPtr<CMediaInfo>> Run(const std::vector<std::string> &paths, Recorder *r) {
    std::vector<CZBAutoPtr<CMediaInfo>> photos;
    EXPECT_EQ(imported_->AddFiles(paths, &photos), 1);
    // Counted before the start, so that an end notice left from an earlier run with the same
    // recorder does not end this wait.
    const size_t before = r->Of(kMediaEventImportEnded).size();
    imported_->StartParsing(photos, 1, paths.empty() ? nullptr : paths[0].c_str());
    EXPECT_TRUE(RunUntil([&] { return r->Of(kMediaEventImportEnded).size() > before; }));
    return photos;
  }
  // Keeps the import events in order of arrival and cuts paths down to file names, so the expected
  // lists need not know the folder.
  static std::vector<Notice> Notices(const Recorder &r) {
    std::vector<Notice> out;
    for (const Event &e : r.events) {
      if (e.event < kMediaEventImportFirst || e.event > kMediaEventImportEnded) continue;
      const tagMEDIASET_NOTIFY_INFO &i = e.info;
      out.push_back({e.event, i.dwIndex, i.dwAdded, i.dwTooSmall, i.dwTooLarge, i.dwUnsupported, i.dwSetIndex,
                     fs::path(i.szPath).filename().string()});
    }
    return out;
  }
};

// The size check returns early, which keeps the loop inside both lists. The set index is compared
// for two events alone; in the other rows of a table its value has no effect.
void ExpectNotices(const std::vector<Notice> &got, const std::vector<Notice> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].event, want[k].event) << k;
    EXPECT_EQ(got[k].index, want[k].index) << k;
    EXPECT_EQ(got[k].added, want[k].added) << k;
    EXPECT_EQ(got[k].small, want[k].small) << k;
    EXPECT_EQ(got[k].large, want[k].large) << k;
    EXPECT_EQ(got[k].unsupported, want[k].unsupported) << k;
    if (want[k].event == kMediaEventAccepted || want[k].event == kMediaEventImportFirst)
      EXPECT_EQ(got[k].set_index, want[k].set_index) << k;
    EXPECT_EQ(got[k].name, want[k].name) << k;
  }
}

// One run meets five outcomes: accepted, already there, unsupported, too small and too large.
TEST_F(Import, FolderOfPhotosAndOtherFiles) {
  MakeImported();
  EXPECT_EQ(imported_->GetMaxImageSize(), 8000);
  EXPECT_EQ(imported_->GetMinImageSize(), 480);
  const std::vector<std::string> paths = {
      Copy(TestData("grace_hopper.jpg"), "a.jpg"),
      photos_.file("notes.txt"),
      Copy(TestData("astronaut.png"), "b.png"),
      photos_.file("c.tif"),
      photos_.file("small.jpg"),
      Copy(TestData("grace_hopper.jpg"), "A.JPG"),  // the first path in other letters
      photos_.file("huge.png"),
  };
  std::ofstream(paths[1]) << "not a photo\n";
  ASSERT_TRUE(photoset_test::WritePattern(paths[3], 640, 480));
  ASSERT_TRUE(photoset_test::WritePattern(paths[4], 400, 300));
  // 8000 x 8000 is exactly the maximum of 8000 read above, and it is expected among the files that
  // are too large: the limit itself is already refused.
  ASSERT_TRUE(WriteBlackPng(paths[6], 8000, 8000));

  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {1, 8, 9, 10, 11, 12});
  Run(paths, r);
  // Gives the main loop a little more time, so that a stray notice after the end would show up in
  // the comparison.
  lumetta::platform::RunMainLoopFor(0.1);
  // The columns follow Notice: event, index, added, small, large, unsupported, set index, name.
  // The row 11, 3, 2, 0, 0, 1, 1 says that the third path was accepted as the second one, after
  // one unsupported file, and stands at position 1 in the set.
  ExpectNotices(Notices(*r), {
                                 {9, 1, 0, 0, 0, 0, 0, "a.jpg"},
                                 {11, 1, 1, 0, 0, 0, 0, "a.jpg"},
                                 {8, 1, 1, 0, 0, 0, 0, "a.jpg"},
                                 {9, 2, 1, 0, 0, 0, 0, "notes.txt"},
                                 {9, 3, 1, 0, 0, 0, 0, "b.png"},
                                 {11, 3, 2, 0, 0, 1, 1, "b.png"},
                                 {9, 4, 2, 0, 0, 1, 1, "c.tif"},
                                 {11, 4, 3, 0, 0, 1, 2, "c.tif"},
                                 {9, 5, 3, 0, 0, 1, 2, "small.jpg"},
                                 // The refusal counts of a progress notice are those of the last acceptance.
                                 {9, 6, 3, 0, 0, 1, 2, "A.JPG"},
                                 {11, 6, 4, 1, 0, 1, 2, "A.JPG"},  // already there: counted, not added
                                 {9, 7, 4, 1, 0, 1, 2, "huge.png"},
                                 {12, 7, 4, 1, 1, 1, 2, "huge.png"},
                             });
  for (const Event &e : r->events)
    if (e.event >= 8) EXPECT_EQ(e.info.dwTotal, 7u);
  // The first accepted photo became current.
  ASSERT_EQ(r->Of(1).size(), 1u);
  EXPECT_EQ(r->Of(1)[0].a, 0);
  EXPECT_EQ(imported_->GetCurrentIndex(), 0);

  // The notices count 4 as added but the set holds 3, because A.JPG is a.jpg in other letters.
  ASSERT_EQ(imported_->GetCount(), 3);
  const int32_t sizes[3][2] = {{512, 600}, {512, 512}, {640, 480}};
  for (int i = 0; i < 3; ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    imported_->GetMediaInfoAt(i, &photo);
    EXPECT_TRUE(photo->IsInfoParsed());
    int32_t w = 0, h = 0;
    EXPECT_EQ(photo->GetFrameSize(&w, &h), S_OK);
    EXPECT_EQ(w, sizes[i][0]);
    EXPECT_EQ(h, sizes[i][1]);
    EXPECT_EQ(photo->GetFileSize(), fs::file_size(*photo->GetPath()));
    // Both start with values the call has to replace; has must turn from true to false.
    uint64_t time = 1;
    bool has = true;
    EXPECT_EQ(photo->GetCaptureTime(&time, &has), S_OK);
    EXPECT_FALSE(has);
  }
  std::vector<std::string> list;
  imported_->GetRejectedFiles(kRejectTooSmall, &list);
  EXPECT_EQ(list, std::vector<std::string>{paths[4]});
  imported_->GetRejectedFiles(kRejectTooLarge, &list);
  EXPECT_EQ(list, std::vector<std::string>{paths[6]});
  imported_->GetRejectedFiles(kRejectUnsupported, &list);
  EXPECT_EQ(list, std::vector<std::string>{paths[1]});
  imported_->GetRejectedFiles(kRejectUnreadable, &list);
  EXPECT_TRUE(list.empty());
  // The list is filled with known content first, so that the next call, with a number that has no
  // list, can be seen to leave it alone.
  imported_->GetRejectedFiles(kRejectUnsupported, &list);
  imported_->GetRejectedFiles(4, &list);  // no such list: untouched
  EXPECT_EQ(list, std::vector<std::string>{paths[1]});

  // Importing the same paths again (in other letters too) adds nothing.
  std::vector<CZBAutoPtr<CMediaInfo>> again;
  // The test writes no file named B.PNG: the match with b.png is made on the path, ignoring case.
  imported_->AddFiles({paths[0], photos_.file("B.PNG")}, &again);
  EXPECT_TRUE(again.empty());
  // RemoveAll: marks the set's photos, clears the lists, no current photo.
  CZBAutoPtr<CMediaInfo> first;
  // This reference keeps the photo alive after RemoveAll, so its removed mark can still be read.
  imported_->GetMediaInfoAt(0, &first);
  EXPECT_EQ(imported_->RemoveAll(), 0);
  EXPECT_TRUE(first->IsRemoved());
  EXPECT_EQ(imported_->GetCount(), 0);
  EXPECT_EQ(imported_->GetCurrentIndex(), -1);
  EXPECT_EQ(r->Of(1).back().a, -1);
  EXPECT_EQ(r->Of(1).back().b, -1);
  imported_->GetRejectedFiles(kRejectUnsupported, &list);
  EXPECT_TRUE(list.empty());
}

// The size filter at its edges: the worker's size is the displayed size rounded down to even.
TEST_F(Import, SizeFilterEdges) {
  MakeImported();
  struct Case {
    uint32_t w, h;
    bool accepted;
  } cases[] = {{482, 480, true}, {480, 482, true}, {480, 480, false}, {481, 480, false}};
  std::vector<std::string> paths;
  for (const Case &c : cases) {
    paths.push_back(photos_.file(std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg"));
    ASSERT_TRUE(photoset_test::WritePattern(paths.back(), c.w, c.h));
  }
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {11, 12});
  Run(paths, r);
  for (size_t k = 0; k < paths.size(); ++k)
    EXPECT_EQ(imported_->ContainsPathLocked(paths[k].c_str()), cases[k].accepted) << paths[k];
  EXPECT_EQ(r->Of(12).back().info.dwTooSmall, 2u);
  EXPECT_EQ(r->Of(12).back().info.dwAdded, 2u);
}

// Files of a photo type whose size cannot be read (random bytes, text, a photo's first bytes only)
// are refused as unreadable, apart from a real photo that is too small.
TEST_F(Import, UnreadableFilesHaveTheirOwnReason) {
  MakeImported();
  const std::vector<std::string> paths = {photos_.file("noise.jpg"), photos_.file("letter.png"),
                                          photos_.file("head.jpg"), photos_.file("small.jpg"),
                                          Copy(TestData("grace_hopper.jpg"), "a.jpg")};
  {
    std::ofstream noise(paths[0], std::ios::binary);
    uint32_t x = 12345;
    // The fixed seed gives the same bytes in each run. The unsigned product wraps around by
    // design, and the top byte of the state is written.
    for (int i = 0; i < 20000; ++i) noise.put(char((x = x * 1103515245u + 12345u) >> 24));
  }
  std::ofstream(paths[1]) << "Dear reader,\nthis is not a photo.\n";
  {
    std::ifstream whole(TestData("grace_hopper.jpg"), std::ios::binary);
    // Twelve bytes keep the JPEG's opening marker, so the file looks like a photo, but do not
    // reach its width and height.
    std::vector<char> head(12);
    whole.read(head.data(), std::streamsize(head.size()));
    std::ofstream(paths[2], std::ios::binary).write(head.data(), std::streamsize(head.size()));
  }
  ASSERT_TRUE(photoset_test::WritePattern(paths[3], 400, 300));
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {11, 12});
  Run(paths, r);
  const tagMEDIASET_NOTIFY_INFO end = r->Of(12).back().info;
  // 1 added, 3 unreadable and 1 too small make up the 5 paths, so no file is counted under two
  // reasons.
  EXPECT_EQ(end.dwAdded, 1u);
  EXPECT_EQ(end.dwUnreadable, 3u);
  EXPECT_EQ(end.dwTooSmall, 1u);
  std::vector<std::string> list;
  imported_->GetRejectedFiles(kRejectUnreadable, &list);
  EXPECT_EQ(list, (std::vector<std::string>{paths[0], paths[1], paths[2]}));
  imported_->GetRejectedFiles(kRejectTooSmall, &list);
  EXPECT_EQ(list, std::vector<std::string>{paths[3]});
}

// Without a settings store the limits are 6100 and 480.
TEST_F(Import, LimitsWithoutSettings) {
  // Set before MakeImported, so that the set is built without a profile.
  no_profile_ = true;
  MakeImported();
  EXPECT_EQ(imported_->GetMaxImageSize(), 6100);
  EXPECT_EQ(imported_->GetMinImageSize(), 480);
  // A manager straight from its constructor already has the fallback limit, without the setup that
  // MakeImported does.
  CZBAutoPtr<CMediaFileSetMgr> before = new CMediaFileSetMgr(0, this);
  EXPECT_EQ(before->GetMaxImageSize(), 6100);
  before->Uninit();
}

// The synchronous import of the start page: the stored size without rounding, its events, and
// a photo already in the set.
TEST_F(Import, ParseMediaInfoOnTheCallersThread) {
  MakeImported();
  const std::string odd = photos_.file("odd.jpg"), small = photos_.file("small.jpg");
  ASSERT_TRUE(photoset_test::WritePattern(odd, 481, 480));  // 230880 pixels pass Min 480 unrounded
  // 480 x 480 is 230400 pixels, exactly the minimum, and is refused. The 481 x 480 photo passes
  // here although the worker, which rounds, refuses that size in SizeFilterEdges.
  ASSERT_TRUE(photoset_test::WritePattern(small, 480, 480));
  const std::string grace = Copy(TestData("grace_hopper.jpg"), "g.jpg");
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {1, 8, 11, 12});
  // The refused photo stands first on purpose: the first accepted one is then second in the list,
  // yet it must get index 0 in the set.
  std::vector<CZBAutoPtr<CMediaInfo>> photos = {new CMediaInfo(small.c_str(), 0), new CMediaInfo(odd.c_str(), 0),
                                                new CMediaInfo(grace.c_str(), 0)};
  std::vector<CZBAutoPtr<CMediaInfo>> added;
  imported_->ParseMediaInfo(photos, &added, 0);
  ASSERT_EQ(added.size(), 2u);
  int32_t w = 0, h = 0;
  added[0]->GetFrameSize(&w, &h);
  EXPECT_EQ(w, 481);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(added[0]->GetFileSize(), fs::file_size(odd));
  uint64_t mtime = 0;
  added[0]->GetModifyTime(&mtime);
  EXPECT_GT(mtime, 11644473600000000u);  // after 1970 in microseconds since 1601
  std::vector<std::pair<uint32_t, std::string>> got;
  // Event 12 carries its file in szFirstPath and the others in path; event 1 has none and gives an
  // empty name.
  for (const Event &e : r->events) got.push_back({e.event, fs::path(e.event == 12 ? e.info.szFirstPath : e.path).filename()});
  // small.jpg leaves no event at all. Events 8 and 1 follow the first acceptance and do not come
  // again for g.jpg, and the end event names the first photo added.
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {11, "odd.jpg"}, {8, "odd.jpg"}, {1, ""}, {11, "g.jpg"}, {12, "odd.jpg"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(imported_->GetCurrentIndex(), 0);
  for (const Event &e : r->events)
    if (e.event != 1) EXPECT_EQ(e.info.bShowProgress, 0);

  // A photo already in the set first: only event 8 for it, nothing made current, and event 12
  // only when another photo was added.
  r->events.clear();
  imported_->SetCurrentIndex(1, 0, false);
  // Changing the current photo raises events of its own, so the record is emptied again before the
  // call under test.
  r->events.clear();
  std::vector<CZBAutoPtr<CMediaInfo>> again = {new CMediaInfo(grace.c_str(), 0)};
  // Emptied by hand, so that the check below sees what this call adds and not the two photos from
  // before.
  added.clear();
  imported_->ParseMediaInfo(again, &added, 0);
  EXPECT_TRUE(added.empty());
  ASSERT_EQ(r->events.size(), 1u);
  EXPECT_EQ(r->events[0].event, 8u);
  EXPECT_EQ(imported_->GetCurrentIndex(), 1);
}

TEST_F(Import, WholeSetStyleQueries) {
  MakeImported();
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  for (int i = 0; i < 3; ++i) {
    // No such files are created. AddMediaInfo puts the photos in directly, so these queries run
    // without a parsing worker.
    const std::string path = "/styles/" + std::to_string(i) + ".jpg";
    photos.emplace_back(new CMediaInfo(path.c_str(), 0));
    imported_->AddMediaInfo(path.c_str(), photos.back());
  }
  photos[1]->SetDetectStatus(kDetectStateNoFace);  // refuses styles
  EXPECT_FALSE(imported_->HasStyledPhotos());
  EXPECT_FALSE(imported_->HasPhotoWithFaces());
  EXPECT_FALSE(imported_->SetStyleIdForAll(nullptr));
  // One photo of the three refuses the style, and the call still returns true because the others
  // took it.
  EXPECT_TRUE(imported_->SetStyleIdForAll("S-1"));
  std::vector<CZBAutoPtr<CMediaInfo>> styled;
  EXPECT_TRUE(imported_->CollectStyledPhotos(&styled));
  ASSERT_EQ(styled.size(), 2u);
  EXPECT_EQ(styled[0].get(), photos[0].get());
  EXPECT_EQ(styled[1].get(), photos[2].get());
  EXPECT_TRUE(imported_->HasStyledPhotos());
  EXPECT_FALSE(imported_->RemoveStyleIdFromAll(nullptr));
  EXPECT_TRUE(imported_->RemoveStyleIdFromAll("s-1"));  // ignoring case
  EXPECT_FALSE(imported_->HasStyledPhotos());
  // One face without any points is enough to make the photo count as having faces.
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet("/styles/2.jpg", 0);
  CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
  faces->AddFace(face);
  photos[2]->SetFaceInfoSet(faces);
  EXPECT_TRUE(imported_->HasPhotoWithFaces());
}

// A second run takes the stored faces, spot list and skin mask from the database without
// decoding the photo; a changed file loses them.
TEST_F(Import, StoredFacesComeBackUntilTheFileChanges) {
  MakeImported();
  const std::string path = Copy(TestData("grace_hopper.jpg"), "a.jpg");
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {12});
  std::vector<CZBAutoPtr<CMediaInfo>> photos = Run({path}, r);
  ASSERT_EQ(imported_->GetCount(), 1);
  // A plain pointer kept alive by photos. It must be fetched again whenever photos is assigned
  // anew, as happens twice below.
  CMediaInfo *photo = photos[0];

  // Faces as the detector would leave them, a spot list and a skin mask, stored.
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet(path.c_str(), 0);
  CFaceFeaturePointsParam points;
  points.left = 140, points.top = 120, points.right = 380, points.bottom = 400;
  // The 95 points run along a diagonal from (150, 130) to (338, 318), inside the face box, and no
  // two are alike, so a mixed-up order would be noticed.
  for (int i = 0; i < 95; ++i) points.featurePoints.pt[i] = {150 + 2 * i, 130 + 2 * i};
  // Called once the points are filled in, since it works from them. The result is compared byte
  // for byte after the reload.
  points.DeriveKeyPoints();
  points.smile = 1, points.direction = 1, points.roll = -4;
  // The key is made from the same box as the points. The same call gives the key again after the
  // reload and for the check that the stored thumbnail is gone.
  CZBAutoPtr<CFaceInfo> face = new CFaceInfo(photo->MakeFaceKey(140, 120, 380, 400).c_str());
  face->SetAllFeaturePoints(&points);
  faces->AddFace(face);
  photo->SetFaceInfoSet(faces);
  photo->SetDetectStatus(kDetectStateFacesReady);
  MediaPhotoInfo taken;
  // Read, changed and written back, so that the other photo information stays as the import left
  // it.
  photo->GetPhotoInfo(&taken);
  taken.hasCaptureTime = true;
  taken.captureTime = 0x0123456789ABCDEFull;  // both words matter
  photo->SetPhotoInfo(&taken);
  // Called after the faces, status and capture time are set, because it stores them as they are
  // now. Spots and skin mask have their own save calls below.
  photo->SaveToDatabase();
  SpotParams spots;
  std::memset(&spots, 0, sizeof spots);
  spots.count = 2;
  spots.spots[0] = {100, 110, 6};
  spots.spots[1] = {200, 210, 9};
  photo->SetSpotParams(&spots);
  ASSERT_TRUE(photo->SaveSpotParams());
  CZBAutoPtr<CImageData> mask = photoset_test::SolidImage(512, 600);
  photo->SetSkinMask(mask);
  ASSERT_EQ(photo->SaveSkinMask(), 0);

  // The file's bytes become unreadable, its size and time stay: only the database can accept it.
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    // Opening for reading and writing does not cut the file, and the junk has exactly its old
    // length, so the size stays the same.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string junk(size_t(before.st_size), 'x');
    f.write(junk.data(), std::streamsize(junk.size()));
  }
  // Put back after the stream has closed, since its last write would set a new modification time.
  // utimensat keeps the nanoseconds that stat returned.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  // A new set is built, so nothing found below can come from the memory of the old one.
  imported_->Uninit();
  MakeImported();
  r = new Recorder;
  r->Listen(imported_, {12});
  photos = Run({path}, r);
  ASSERT_EQ(imported_->GetCount(), 1);
  photo = photos[0];
  EXPECT_EQ(photo->GetDetectStatus(), kDetectStateFacesReady);
  int32_t w = 0, h = 0;
  photo->GetFrameSize(&w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 600);
  uint64_t capture = 0;
  bool has_capture = false;
  photo->GetCaptureTime(&capture, &has_capture);
  EXPECT_TRUE(has_capture);
  EXPECT_EQ(capture, 0x0123456789ABCDEFull);
  CZBAutoPtr<CFaceInfoSet> back;
  ASSERT_TRUE(photo->GetFaceInfoSet(&back));
  ASSERT_EQ(back->GetFaceCount(), 1);
  CZBAutoPtr<CFaceInfo> f0;
  back->GetFaceAt(0, &f0);
  CFaceFeaturePointsParam got;
  f0->CopyFeaturePoints(&got);
  EXPECT_EQ(got.left, 140);
  EXPECT_EQ(got.bottom, 400);
  EXPECT_EQ(got.flag, 1);
  EXPECT_EQ(got.roll, -4);
  EXPECT_EQ(got.smile, 1);
  for (int i = 0; i < 95; ++i) ASSERT_EQ(got.featurePoints.pt[i].x, 150 + 2 * i) << i;
  EXPECT_EQ(std::memcmp(got.keyPoints, points.keyPoints, sizeof points.keyPoints), 0);
  EXPECT_STREQ(f0->GetFaceKey(), photo->MakeFaceKey(140, 120, 380, 400).c_str());
  SpotParams spots_back;
  ASSERT_TRUE(photo->GetSpotParams(&spots_back));
  EXPECT_EQ(spots_back.count, 2);
  EXPECT_EQ(spots_back.spots[1].radius, 9);
  CZBAutoPtr<CImageData> mask_back;
  ASSERT_TRUE(photo->GetSkinMask(&mask_back));
  EXPECT_EQ(mask_back->GetDataSize(), mask->GetDataSize());
  EXPECT_FALSE(photo->GetSkinMaskFlag());
  EXPECT_TRUE(photo->IsSkinMaskSaved());
  EXPECT_EQ(photo->GetSkinMaskState(), kImageStateLoaded);

  // Now the file changes: the stored rows go and the file itself is read.
  fs::copy_file(TestData("two_faces.jpg"), path, fs::copy_options::overwrite_existing);
  imported_->Uninit();
  MakeImported();
  r = new Recorder;
  r->Listen(imported_, {12});
  photos = Run({path}, r);
  ASSERT_EQ(imported_->GetCount(), 1);
  photo = photos[0];
  EXPECT_EQ(photo->GetDetectStatus(), kDetectStateNone);
  EXPECT_EQ(photo->GetFaceCount(), 0);
  photo->GetFrameSize(&w, &h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 600);
  // The path still has a row in the database, but it holds no faces and a file size of 0.
  DBFileInfo stored;
  ASSERT_EQ(DBGetFileInfo(path.c_str(), &stored), 0);
  EXPECT_EQ(stored.faceCount, 0u);
  EXPECT_EQ(stored.fileSize, 0);
  // Starts at 7, so that a 0 afterwards shows that the call wrote it.
  int32_t flag = 7;
  DBGetSpotParams(path.c_str(), &flag, &spots_back);
  EXPECT_EQ(flag, 0);
  CZBAutoPtr<CImageData> none;
  EXPECT_LT(DBGetSkinMask(path.c_str(), &none), 0);
  // Asks for the thumbnail under the key of the old face, which must have gone with the other
  // stored data.
  EXPECT_FALSE(DBReadFaceThumbBuffer(photo->MakeFaceKey(140, 120, 380, 400).c_str(), nullptr));
}

// RemoveAll in the middle of a run: the photo in hand is finished and the end notice follows.
TEST_F(Import, RemoveAllDuringARunStillEndsIt) {
  MakeImported();
  std::vector<std::string> paths;
  // Forty photos make the run long enough for RemoveAll to fall into the middle of it.
  for (int i = 0; i < 40; ++i) paths.push_back(Copy(TestData("grace_hopper.jpg"), "p" + std::to_string(i) + ".jpg"));
  CZBAutoPtr<Recorder> r = new Recorder;
  r->Listen(imported_, {9, 12});
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  imported_->AddFiles(paths, &photos);
  imported_->StartParsing(photos, 1, paths[0].c_str());
  // A progress notice comes before the work on its photo, so two of them mean that the first photo
  // is done and the worker has reached the second.
  ASSERT_TRUE(RunUntil([&] { return r->Of(9).size() >= 2; }));
  imported_->RemoveAll();
  ASSERT_TRUE(RunUntil([&] { return !r->Of(12).empty(); }));
  // The worker may be ahead of the notices seen here, so the exact number is open; it must just
  // stay below the full 40.
  EXPECT_LT(r->Of(12)[0].info.dwAdded, 40u);
  EXPECT_LT(imported_->GetCount(), 40);
  EXPECT_TRUE(imported_->IsStopped());
}

// The capture date is read as local time and stored in the microseconds of the photo database.
TEST(ImportCaptureTime, ParsesLocalTime) {
  const char *old_tz = getenv("TZ");
  // Copied at once, because the setenv calls below may overwrite the text that getenv points to.
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  uint64_t got = 0;
  ASSERT_TRUE(ParseCaptureTime("2021:03:04 05:06:07", &got));
  // 2021-03-04 05:06:07 UTC is 1614834367 s after 1970.
  const double stored = 1614834367.0 * 1000000.0 + 11644473599590400.0;
  EXPECT_EQ(got, uint64_t(double(int64_t(stored))));
  // The date must be separated by colons; the same moment written with dashes is refused.
  EXPECT_FALSE(ParseCaptureTime("2021-03-04 05:06:07", &got));
  // Summer time where the date has it: 12:00 in Berlin in July is 10:00 UTC.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  ASSERT_TRUE(ParseCaptureTime("2021:07:01 12:00:00", &got));
  // 1625133600 is 10:00 UTC on that day. Taking winter time would give 11:00 UTC, 3600 seconds
  // more.
  EXPECT_EQ(got, uint64_t(double(int64_t(1625133600.0 * 1000000.0 + 11644473599590400.0))));
  EXPECT_FALSE(ParseCaptureTime("2021:03:04 05:06:07 junk", &got));
  // An empty TZ and a missing one mean different zones to the C library, so a variable that was
  // not set is removed, not set to an empty text.
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
