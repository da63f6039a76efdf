// The face-data segment and trailer on real photo files written and read back.
#include "face_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "face_info.h"
#include "imageio.h"
#include "media_info.h"
#include "photoset_env.h"

namespace {

namespace fs = std::filesystem;
using photoset_test::TempFolder;
using photoset_test::TestData;

// Exercises the record functions on real JPEG and PNG files in a temporary folder, comparing
// bytes, decoded pixels and the records read back. The helpers build segments and records by hand,
// so damaged or untruthful files can be made that the writers would not produce. Photo-level tests
// go through CMediaInfo, saving or loading faces and then checking the set attached to it. The
// damage tests change bytes from fixed seeds, so a failing round comes back on the next run.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next call opens it.
void WriteAll(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}
// The length field is big-endian and counts itself, not the marker: a 12-byte payload gives 14,
// stored as 00 0E.
std::string Segment(uint8_t marker, const std::string &payload) {
  const size_t l = payload.size() + 2;
  return std::string{char(0xFF), char(marker), char(l >> 8), char(l & 0xFF)} + payload;
}
// Stores all 8256 bytes whatever dwSize says, which lets a test plant a wrong size word.
std::string FaceSegment(const tagFaceDataRecord &record) {
  return Segment(0xEE, std::string("LUMETTA+") + std::string(reinterpret_cast<const char *>(&record), sizeof record));
}

// The segments before the entropy-coded data: (marker, offset) in file order.
std::vector<std::pair<int, size_t>> Segments(const std::string &bytes) {
  std::vector<std::pair<int, size_t>> out;
  size_t at = 2;
  while (at + 4 <= bytes.size() && uint8_t(bytes[at]) == 0xFF) {
    const int marker = uint8_t(bytes[at + 1]);
    out.push_back({marker, at});
    if (marker == 0xDA) break;
    // Marker and counted length together: a segment at 2 with length 16 is followed by one at 20.
    at += 2 + ((size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]));
  }
  return out;
}
int CountFaceSegments(const std::string &bytes) {
  int n = 0;
  for (auto [marker, at] : Segments(bytes))
    if (marker == 0xEE && bytes.compare(at + 4, 8, "LUMETTA+") == 0) ++n;
  return n;
}

// A record of `faces` faces with distinct values everywhere.
tagFaceDataRecord MakeRecord(int faces, int32_t w, int32_t h) {
  tagFaceDataRecord r;
  InitFaceDataRecord(&r);
  r.nFaceCount = faces;
  r.nWidth = w;
  r.nHeight = h;
  // Face i spans x from 10 + 100i to 90 + 100i, so face 2 starts at 210; later tests rely on these
  // numbers and on the roll being -3 - i.
  for (int i = 0; i < faces; ++i) {
    r.rcFace[i][0] = 10 + 100 * i, r.rcFace[i][1] = 20, r.rcFace[i][2] = 90 + 100 * i, r.rcFace[i][3] = 120;
    r.nSmile[i] = i & 1, r.nDirection[i] = 1, r.nRoll[i] = -3 - i;
    for (int k = 0; k < 95; ++k) r.points[i].pt[k] = {12 + 100 * i + k % 70, 25 + k};
  }
  return r;
}

// Uses EXPECT because ASSERT needs a function returning void; a failed decode is reported and the
// test goes on.
imageio::PixelBuffer Decode(const std::string &path) {
  imageio::Result<imageio::PixelBuffer> r = imageio::ReadImage(path);
  EXPECT_TRUE(r.ok()) << r.status.message;
  return std::move(r.value);
}
bool SamePixels(const imageio::PixelBuffer &a, const imageio::PixelBuffer &b) {
  return a.width() == b.width() && a.height() == b.height() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// With LUMETTA_KEEP_FACE_DATA_FILES naming a folder, the written files are copied there, for
// decoding them with other programs.
void KeepCopy(const std::string &path) {
  const char *folder = std::getenv("LUMETTA_KEEP_FACE_DATA_FILES");
  if (folder && *folder)
    fs::copy_file(path, fs::path(folder) / fs::path(path).filename(), fs::copy_options::overwrite_existing);
}

class FaceData : public ::testing::Test {
 protected:
  TempFolder dir_;
};

// Three JPEG layouts: APP0 first, EXIF first, and an old segment behind the EXIF segment.
TEST_F(FaceData, JpegWriteTwiceReadBack) {
  const std::string grace = ReadAll(TestData("grace_hopper.jpg"));
  ASSERT_EQ(Segments(grace)[0].first, 0xE0);
  // The first segment after APP0; copying from here on gives the photo without its APP0, to which
  // other first segments can be joined.
  const size_t after_app0 = Segments(grace)[1].second;
  // The explicit length of 20 keeps the embedded NULs; without it the string would end after
  // "Exif".
  const std::string exif = Segment(0xE1, std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20));
  const tagFaceDataRecord old = MakeRecord(1, 512, 600);
  struct Case {
    const char *name;
    std::string bytes;
    int first_marker_after;  // the marker that stands before our segment once written (0: SOI)
  } cases[] = {
      {"app0.jpg", grace, 0xE0},
      {"exif.jpg", grace.substr(0, 2) + exif + grace.substr(after_app0), 0},
      {"old_after_exif.jpg", grace.substr(0, 2) + exif + FaceSegment(old) + grace.substr(after_app0), 0},
  };
  const imageio::PixelBuffer original = Decode(TestData("grace_hopper.jpg"));
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(c.name);
    WriteAll(path, c.bytes);
    const tagFaceDataRecord record = MakeRecord(2, 512, 600);
    ASSERT_TRUE(WriteFaceDataSegment(path.c_str(), &record));
    // The second write has to replace the segment of the first; a plain insertion would leave two
    // and fail the count below.
    ASSERT_TRUE(WriteFaceDataSegment(path.c_str(), &record));
    const std::string now = ReadAll(path);
    EXPECT_EQ(CountFaceSegments(now), 1);
    const auto segments = Segments(now);
    // Behind APP0 the segment is number 1, otherwise it comes directly after the start of image as
    // number 0.
    const size_t ours = c.first_marker_after ? 1 : 0;
    EXPECT_EQ(segments[ours].first, 0xEE);
    if (c.first_marker_after) EXPECT_EQ(segments[0].first, c.first_marker_after);
    // Everything else of the file is there, in order.
    std::string rest = now;
    // 4 bytes of marker and length, 8 of text and 8256 of record: 8268 bytes, the same total
    // FindFaceDataSegment must report below.
    rest.erase(segments[ours].second, 4 + 8 + sizeof record);
    std::string expected = c.bytes;
    // Only the third layout held a segment before; its 4 header bytes stand in front of the text
    // that is searched for.
    if (c.bytes.find("LUMETTA+") != std::string::npos) expected.erase(expected.find("LUMETTA+") - 4, 4 + 8 + sizeof old);
    EXPECT_EQ(rest, expected);
    tagFaceDataRecord back;
    // Filled with a pattern so that the comparison can succeed only if the reader wrote the
    // fields; the size word must be set after it.
    std::memset(&back, 0x5A, sizeof back);
    back.dwSize = kFaceDataRecordSize;
    ASSERT_TRUE(ReadFaceDataSegment(path.c_str(), &back));
    EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
    EXPECT_EQ(FindFaceDataSegment(path.c_str(), nullptr), int32_t(4 + 8 + sizeof record));
    EXPECT_TRUE(SamePixels(Decode(path), original));
    EXPECT_TRUE(ReadFaceDataTrailer(path.c_str(), &back) == false);
    KeepCopy(path);
  }
}

TEST_F(FaceData, PngTrailerWriteTwiceReadBack) {
  const std::string path = dir_.file("a.png");
  fs::copy_file(TestData("astronaut.png"), path);
  const uintmax_t size = fs::file_size(path);
  tagFaceDataRecord record = MakeRecord(1, 512, 512);
  ASSERT_TRUE(WriteFaceDataTrailer(path.c_str(), &record));
  record.nSmile[0] = 1;  // a changed record replaces the first
  ASSERT_TRUE(WriteFaceDataTrailer(path.c_str(), &record));
  // One trailer of 7 + 8256 = 8263 bytes after two writes, so the second took the place of the
  // first.
  EXPECT_EQ(fs::file_size(path), size + 7 + sizeof record);
  tagFaceDataRecord back;
  back.dwSize = kFaceDataRecordSize;
  ASSERT_TRUE(ReadFaceDataTrailer(path.c_str(), &back));
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
  EXPECT_TRUE(SamePixels(Decode(path), Decode(TestData("astronaut.png"))));
  EXPECT_EQ(ReadAll(path).substr(0, size), ReadAll(TestData("astronaut.png")));
  KeepCopy(path);
}

TEST_F(FaceData, ReadersRefuse) {
  const std::string grace = ReadAll(TestData("grace_hopper.jpg"));
  const tagFaceDataRecord record = MakeRecord(1, 512, 600);
  // Another program's 0xFF 0xEE segment first: ours behind it is not looked at.
  const std::string foreign = dir_.file("foreign.jpg");
  // SeekFirstEE ends at the first 0xFF 0xEE segment whatever its text, so the valid one behind it
  // stays unseen.
  WriteAll(foreign, grace.substr(0, 2) + Segment(0xEE, "OTHERAPP data") + FaceSegment(record) + grace.substr(2));
  tagFaceDataRecord back;
  back.dwSize = kFaceDataRecordSize;
  EXPECT_FALSE(ReadFaceDataSegment(foreign.c_str(), &back));
  EXPECT_EQ(FindFaceDataSegment(foreign.c_str(), nullptr), 0);
  // Record sizes the caller's record cannot hold, or too small to mean anything.
  const std::string good = dir_.file("good.jpg");
  WriteAll(good, grace.substr(0, 2) + FaceSegment(record) + grace.substr(2));
  // 8 is the smallest size accepted and 8256 the largest; -8 checks that the sign is looked at
  // before the cast to size_t.
  for (int32_t size : {0, 4, kFaceDataRecordSize + 1, -8}) {
    back.dwSize = size;
    EXPECT_FALSE(ReadFaceDataSegment(good.c_str(), &back)) << size;
    EXPECT_FALSE(WriteFaceDataSegment(good.c_str(), &back)) << size;
  }
  // A smaller caller record gets exactly its size.
  std::memset(&back, 0x5A, sizeof back);
  // 16 bytes cover dwSize, nFaceCount, nWidth and nHeight; rcFace begins at offset 16 and must
  // still show the fill pattern.
  back.dwSize = 16;
  ASSERT_TRUE(ReadFaceDataSegment(good.c_str(), &back));
  EXPECT_EQ(back.nWidth, 512);
  EXPECT_EQ(back.rcFace[0][0], 0x5A5A5A5A);
  // Not JPEG, empty, missing, a folder.
  back.dwSize = kFaceDataRecordSize;
  WriteAll(dir_.file("empty.jpg"), "");
  // The PNG fails on its first two bytes, the empty and missing files and the folder already on
  // the size check.
  for (const std::string &p : {TestData("astronaut.png"), dir_.file("empty.jpg"), dir_.file("none.jpg"), dir_.path()}) {
    EXPECT_FALSE(ReadFaceDataSegment(p.c_str(), &back)) << p;
    EXPECT_FALSE(WriteFaceDataSegment(p.c_str(), &record)) << p;
  }
  EXPECT_FALSE(ReadFaceDataTrailer(dir_.file("empty.jpg").c_str(), &back));
  EXPECT_FALSE(ReadFaceDataSegment(nullptr, &back));
  EXPECT_FALSE(ReadFaceDataTrailer(nullptr, &back));
  const std::string png = dir_.file("t.png");
  fs::copy_file(TestData("astronaut.png"), png);
  ASSERT_TRUE(WriteFaceDataTrailer(png.c_str(), &record));
  for (int32_t size : {0, 4, kFaceDataRecordSize + 1}) {
    back.dwSize = size;
    EXPECT_FALSE(ReadFaceDataTrailer(png.c_str(), &back)) << size;
    EXPECT_FALSE(WriteFaceDataTrailer(png.c_str(), &back)) << size;
  }
  EXPECT_EQ(LoadFaceDataFromPhoto(nullptr), 0);
  EXPECT_EQ(SaveFaceDataToPhoto(nullptr), 0);
  EXPECT_FALSE(WriteFaceDataTrailer(dir_.file("none.png").c_str(), &record));
}

// Truncated and mutated files: every reader refuses or reads within the file (ASan checks the
// bounds), and never writes past the caller's record.
TEST_F(FaceData, TruncatedAndMutatedFilesAreRefusedSafely) {
  const std::string grace = ReadAll(TestData("grace_hopper.jpg"));
  const tagFaceDataRecord record = MakeRecord(3, 512, 600);
  const std::string whole = grace.substr(0, 2) + FaceSegment(record) + grace.substr(2);
  const std::string path = dir_.file("fuzz.jpg");
  // 2 for the start of image, 4 for marker and length, 8 for the text and 8256 for the record:
  // 8270.
  const size_t segment_end = 2 + 4 + 8 + sizeof record;
  for (size_t len = 0; len < segment_end + 8; len += 37) {
    WriteAll(path, whole.substr(0, len));
    tagFaceDataRecord back;
    back.dwSize = kFaceDataRecordSize;
    EXPECT_EQ(ReadFaceDataSegment(path.c_str(), &back), len >= segment_end) << len;
    FindFaceDataSegment(path.c_str(), nullptr);
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = whole.substr(0, segment_end + 200);
    const int flips = 1 + int(rng() % 4);
    // In these 24 bytes the start of image takes 0 to 1, the segment head 2 to 5, the text 6 to 13
    // and the record the rest, beginning with its size word.
    for (int k = 0; k < flips; ++k) bytes[rng() % 24] = char(rng());  // markers, lengths, marker text
    if (rng() % 3 == 0) bytes.resize(rng() % bytes.size());
    WriteAll(path, bytes);
    // The guard lies directly behind the record, so a copy longer than the record shows up as a
    // changed 0xA5.
    struct {
      tagFaceDataRecord record;
      uint8_t guard[64];
    } back;
    std::memset(back.guard, 0xA5, sizeof back.guard);
    back.record.dwSize = kFaceDataRecordSize;
    ReadFaceDataSegment(path.c_str(), &back.record);
    FindFaceDataSegment(path.c_str(), nullptr);
    for (uint8_t g : back.guard) ASSERT_EQ(g, 0xA5);
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 1);
    MediaPhotoInfo info;
    // With a width set, FrameSize does not open the damaged file, and the values match the record
    // so that loading can go past the frame check.
    info.frameWidth = 512, info.frameHeight = 600;
    photo->SetPhotoInfo(&info);
    LoadFaceDataFromPhoto(photo);
  }
}

// The same for the PNG trailer: cut and changed tails are refused or read within the file.
TEST_F(FaceData, TruncatedAndMutatedTrailersAreRefusedSafely) {
  const std::string png = ReadAll(TestData("turned_smile.png"));  // 184 x 240
  const tagFaceDataRecord record = MakeRecord(2, 184, 240);
  const std::string tail = std::string("QFTMOLO") + std::string(reinterpret_cast<const char *>(&record), sizeof record);
  const std::string whole = png + tail;
  const std::string path = dir_.file("fuzz.png");
  for (size_t cut = 0; cut < tail.size() + 8; cut += 41) {
    // Bytes missing from the end, or from the record's start (the magic no longer in place).
    WriteAll(path, whole.substr(0, whole.size() - std::min(cut, whole.size())));
    tagFaceDataRecord back;
    back.dwSize = kFaceDataRecordSize;
    // The magic is looked for at exactly 8263 bytes before the end, so any cut moves it out of
    // place.
    EXPECT_EQ(ReadFaceDataTrailer(path.c_str(), &back), cut == 0) << cut;
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = whole;
    const int flips = 1 + int(rng() % 6);
    const size_t start = png.size();
    // The magic, the size word, the count and the rectangles, the marker text.
    for (int k = 0; k < flips; ++k) {
      // About half the changes fall into the first 200 bytes: the magic, then 193 bytes of record,
      // past the rectangles, which end at record offset 176. The others hit szMarker at offset
      // 7896, 20 bytes, and 4 bytes behind it.
      const size_t at = rng() % 2 ? start + rng() % 200 : start + 7 + 7896 + rng() % 24;
      bytes[at] = char(rng());
    }
    if (rng() % 4 == 0) bytes.resize(bytes.size() - rng() % 300);
    WriteAll(path, bytes);
    struct {
      tagFaceDataRecord record;
      uint8_t guard[64];
    } back;
    std::memset(back.guard, 0xA5, sizeof back.guard);
    back.record.dwSize = kFaceDataRecordSize;
    ReadFaceDataTrailer(path.c_str(), &back.record);
    for (uint8_t g : back.guard) ASSERT_EQ(g, 0xA5);
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 1);
    MediaPhotoInfo info;
    info.frameWidth = 184, info.frameHeight = 240;
    photo->SetPhotoInfo(&info);
    if (LoadFaceDataFromPhoto(photo)) {
      // Whatever was accepted lies inside the frame.
      CZBAutoPtr<CFaceInfoSet> faces;
      ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
      // A successful load implies at least one face with area and no more than the ten slots,
      // whatever the damaged count says.
      ASSERT_GE(faces->GetFaceCount(), 1);
      ASSERT_LE(faces->GetFaceCount(), kFaceDataMaxFaces);
      for (int i = 0; i < faces->GetFaceCount(); ++i) {
        CZBAutoPtr<CFaceInfo> face;
        faces->GetFaceAt(i, &face);
        CFaceFeaturePointsParam points;
        face->CopyFeaturePoints(&points);
        ASSERT_TRUE(points.left >= 0 && points.left < points.right && points.right <= 184);
        ASSERT_TRUE(points.top >= 0 && points.top < points.bottom && points.bottom <= 240);
        for (int k = 0; k < 95; ++k)
          ASSERT_TRUE(points.featurePoints.pt[k].x >= 0 && points.featurePoints.pt[k].x < 184 &&
                      points.featurePoints.pt[k].y >= 0 && points.featurePoints.pt[k].y < 240);
      }
    }
  }
}

// From photo records: which kinds are written and read, face slots, keys, lying records.
TEST_F(FaceData, PhotoRecords) {
  const std::string jpg = dir_.file("p.jpg");
  fs::copy_file(TestData("grace_hopper.jpg"), jpg);
  auto photo_of = [](const std::string &path) {
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 1);
    return photo;
  };
  // Three faces whose second has no area: two faces back, each with a key.
  tagFaceDataRecord record = MakeRecord(3, 512, 600);
  // Right equal to left gives face 1 no width, so the loader drops it and face 2 moves to index 1.
  record.rcFace[1][2] = record.rcFace[1][0];
  record.nSmile[2] = 1;
  ASSERT_TRUE(WriteFaceDataSegment(jpg.c_str(), &record));
  CZBAutoPtr<CMediaInfo> photo = photo_of(jpg);
  ASSERT_EQ(LoadFaceDataFromPhoto(photo), 1);
  EXPECT_EQ(photo->GetDetectStatus(), kDetectStateFacesReady);
  CZBAutoPtr<CFaceInfoSet> faces;
  ASSERT_TRUE(photo->GetFaceInfoSet(&faces));
  ASSERT_EQ(faces->GetFaceCount(), 2);
  CZBAutoPtr<CFaceInfo> face;
  faces->GetFaceAt(1, &face);
  CFaceFeaturePointsParam points;
  face->CopyFeaturePoints(&points);
  // Face 2 of the record: left 10 + 200 = 210 and roll -3 - 2 = -5.
  EXPECT_EQ(points.left, 210);
  EXPECT_EQ(points.roll, -5);
  EXPECT_EQ(points.smile, 1);
  EXPECT_EQ(points.direction, 1);
  EXPECT_EQ(points.flag, 0);
  EXPECT_EQ(points.featurePoints.pt[94].y, 25 + 94);
  // The key points are not in the record; the loader derives them from the feature points.
  EXPECT_EQ(points.keyPoints[0].x, points.featurePoints.pt[kKeyPointSources[0].feature[0]].x);
  // Keys are given because the stored count is 3, and are made from the rectangle 210, 20, 290,
  // 120.
  EXPECT_STREQ(face->GetFaceKey(), photo->MakeFaceKey(210, 20, 290, 120).c_str());

  // One face: no key. A capitalised marker is the same product. Points are clamped, rectangles
  // clipped to the frame.
  record = MakeRecord(1, 512, 600);
  const char16_t upper[] = u"LUMETTA+";
  std::memcpy(record.szMarker, upper, sizeof upper);
  record.rcFace[0][2] = 9000;
  record.points[0].pt[3] = {-50, 700};
  ASSERT_TRUE(WriteFaceDataSegment(jpg.c_str(), &record));
  photo = photo_of(jpg);
  ASSERT_EQ(LoadFaceDataFromPhoto(photo), 1);
  photo->GetFaceInfoSet(&faces);
  faces->GetFaceAt(0, &face);
  EXPECT_EQ(face->GetFaceKey(), nullptr);
  face->CopyFeaturePoints(&points);
  EXPECT_EQ(points.right, 512);
  EXPECT_EQ(points.featurePoints.pt[3].x, 0);
  // 700 in a 600-pixel frame ends at 599, the last row, whereas the right edge above may reach the
  // full 512.
  EXPECT_EQ(points.featurePoints.pt[3].y, 599);

  // Lying records are refused and leave the photo as it was.
  struct Lie {
    // Each entry spoils one property of a record that would otherwise load, so a refusal can be
    // put down to that property.
    const char *what;
    void (*apply)(tagFaceDataRecord *);
  } lies[] = {
      {"frame size", [](tagFaceDataRecord *r) { r->nWidth = 513; }},
      {"other product", [](tagFaceDataRecord *r) { r->szMarker[0] = u'X'; }},
      {"marker without end", [](tagFaceDataRecord *r) { r->szMarker[8] = u'!'; }},
      {"negative count", [](tagFaceDataRecord *r) { r->nFaceCount = -2; }},
      {"size word", [](tagFaceDataRecord *r) { r->dwSize = 8000; }},
      {"inverted face", [](tagFaceDataRecord *r) { std::swap(r->rcFace[0][0], r->rcFace[0][2]); }},
  };
  for (const Lie &lie : lies) {
    tagFaceDataRecord bad = MakeRecord(1, 512, 600);
    lie.apply(&bad);
    const std::string path = dir_.file(std::string("lie") + std::to_string(&lie - lies) + ".jpg");
    fs::copy_file(TestData("grace_hopper.jpg"), path);
    const std::string grace = ReadAll(path);
    // Built by hand because WriteFaceDataSegment copies only dwSize bytes, and the size word is
    // one of the lies.
    WriteAll(path, grace.substr(0, 2) + FaceSegment(bad) + grace.substr(2));
    CZBAutoPtr<CMediaInfo> p = photo_of(path);
    EXPECT_EQ(LoadFaceDataFromPhoto(p), 0) << lie.what;
    EXPECT_EQ(p->GetFaceCount(), 0) << lie.what;
    EXPECT_EQ(p->GetDetectStatus(), kDetectStateNone) << lie.what;
  }
  // A count above ten reads ten slots.
  record = MakeRecord(10, 512, 600);
  record.nFaceCount = 50;
  ASSERT_TRUE(WriteFaceDataSegment(jpg.c_str(), &record));
  photo = photo_of(jpg);
  EXPECT_EQ(LoadFaceDataFromPhoto(photo), 1);
  // Face 5 runs from 510 to 590 and is clipped to 510 to 512; face 6 starts at 610, so both its
  // edges become 512 and it has no width.
  EXPECT_EQ(photo->GetFaceCount(), 6);  // faces 0 to 5 keep area inside the 512-pixel frame
}

// A file carried in 0xFF 0xEF segments behind the face-data segment (or the start of image).
TEST_F(FaceData, EmbeddedFileComesOutWhole) {
  const std::string grace = ReadAll(TestData("grace_hopper.jpg"));
  const std::string carried = ReadAll(TestData("turned_smile.png"));
  std::string pieces;
  // Cut into pieces of up to 20000 bytes, each behind its own marker text, so the extraction has
  // to join them in order.
  for (size_t at = 0; at < carried.size(); at += 20000)
    pieces += Segment(0xEF, "LUMETTA+" + carried.substr(at, 20000));
  // FOREIGN! is 8 characters long like the marker text, so this piece is refused by comparison and
  // not by length.
  pieces += Segment(0xEF, "FOREIGN!piece that is not ours");  // not written out
  pieces += Segment(0xEF, "short");                            // too short to carry anything
  const tagFaceDataRecord record = MakeRecord(2, 512, 600);
  const std::string with_faces = dir_.file("with_faces.jpg"), plain = dir_.file("plain.jpg");
  WriteAll(with_faces, grace.substr(0, 2) + FaceSegment(record) + pieces + grace.substr(2));
  WriteAll(plain, grace.substr(0, 2) + pieces + grace.substr(2));
  for (const std::string &source : {with_faces, plain}) {
    SCOPED_TRACE(source);
    const std::string out = dir_.file("out.png");
    // Removed so that the second source cannot pass on the first one's output.
    fs::remove(out);
    tagFaceDataRecord back;
    std::memset(&back, 0, sizeof back);
    back.dwSize = kFaceDataRecordSize;
    ASSERT_TRUE(ExtractEmbeddedFile(source.c_str(), out.c_str(), &back));
    EXPECT_EQ(ReadAll(out), carried);
    // Without a face segment the zeroed record stays as it was.
    EXPECT_EQ(back.nFaceCount, source == with_faces ? 2 : 0);
    EXPECT_TRUE(SamePixels(Decode(out), Decode(TestData("turned_smile.png"))));
  }
  // No pieces, a piece cut short, a missing source: nothing is written.
  const std::string out = dir_.file("none.png");
  tagFaceDataRecord back;
  back.dwSize = kFaceDataRecordSize;
  const std::string cut = dir_.file("cut.jpg");
  // A full first piece ends at byte 2 + 4 + 8 + 20000 = 20014, so with a long enough carried file
  // the cut at 30000 falls inside the second.
  WriteAll(cut, (grace.substr(0, 2) + pieces).substr(0, 30000));
  for (const std::string &source : {TestData("grace_hopper.jpg"), cut, dir_.file("missing.jpg")}) {
    EXPECT_FALSE(ExtractEmbeddedFile(source.c_str(), out.c_str(), &back)) << source;
    EXPECT_FALSE(fs::exists(out)) << source;
  }
  // Failed and successful runs alike must leave no temporary file; rfind at position 0 tests the
  // start of the name.
  for (const auto &entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".lumetta-tmp", 0), std::string::npos) << entry.path();
  EXPECT_FALSE(ExtractEmbeddedFile(nullptr, out.c_str(), &back));
}

TEST_F(FaceData, SaveFromPhotoByKind) {
  // A photo with one face, saved into each kind of file.
  auto with_face = [](const std::string &path) {
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), 1);
    CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet(path.c_str(), 0);
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
    CFaceFeaturePointsParam points;
    points.left = 100, points.top = 110, points.right = 300, points.bottom = 330;
    for (int k = 0; k < 95; ++k) points.featurePoints.pt[k] = {120 + k, 130 + k};
    points.smile = 1, points.direction = 1, points.roll = 7;
    face->SetAllFeaturePoints(&points);
    faces->AddFace(face);
    photo->SetFaceInfoSet(faces);
    return photo;
  };
  struct Case {
    const char *source, *name;
    int32_t saved;
  } cases[] = {{"grace_hopper.jpg", "a.jpg", 1}, {"grace_hopper.jpg", "b.JPG", 1}, {"astronaut.png", "c.png", 1},
               {"grace_hopper.jpg", "d.jpeg", 0}};
  for (const Case &c : cases) {
    const std::string path = dir_.file(c.name);
    fs::copy_file(TestData(c.source), path);
    const std::string before = ReadAll(path);
    // The extension decides, in any letter case: JPG is written, while jpeg is not although the
    // content is the same JPEG.
    EXPECT_EQ(SaveFaceDataToPhoto(with_face(path)), c.saved) << c.name;
    // A new photo object, so the faces can come only from the file.
    CZBAutoPtr<CMediaInfo> back = new CMediaInfo(path.c_str(), 1);
    EXPECT_EQ(LoadFaceDataFromPhoto(back), c.saved) << c.name;
    if (!c.saved) {
      // A refused kind must leave the file byte for byte the same.
      EXPECT_EQ(ReadAll(path), before);
      continue;
    }
    CZBAutoPtr<CFaceInfoSet> faces;
    ASSERT_TRUE(back->GetFaceInfoSet(&faces));
    CZBAutoPtr<CFaceInfo> face;
    faces->GetFaceAt(0, &face);
    CFaceFeaturePointsParam points;
    face->CopyFeaturePoints(&points);
    EXPECT_EQ(points.bottom, 330);
    EXPECT_EQ(points.roll, 7);
    EXPECT_EQ(points.featurePoints.pt[50].x, 170);
  }
  // a.jpg carries a record by now, but saving looks at the photo object, which has had no faces
  // set.
  CZBAutoPtr<CMediaInfo> none = new CMediaInfo(dir_.file("a.jpg").c_str(), 1);
  EXPECT_EQ(SaveFaceDataToPhoto(none), 0);
}

}  // namespace
