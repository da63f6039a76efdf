// Photo database: encodings, table operations and accessors over a real copy of the template.
#include "photo_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "base64.h"
#include "db_access.h"
#include "store_test_data.h"
#include "store_test_support.h"

namespace {

using store_test::StoreTest;
using store_test::TempFolder;
using store_test::MakeFace;
using store_test::MakeFileInfo;
using store_test::MakeSpots;

// Each table pair is checked both ways, so an encoder and a decoder that share one mistake still
// fail against the fixed text. The second half pins line breaking: CR LF stands between lines of
// 64 characters and never after the last one.
TEST(StoreBase64, KnownTextsAndLineBreaks) {
  struct Case {
    const char *plain;
    const char *encoded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(store::Base64Encode(c.plain, std::strlen(c.plain)), c.encoded) << c.plain;
    std::vector<uint8_t> back = store::Base64Decode(c.encoded);
    EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
  }
  std::vector<uint8_t> bytes(200);
  // 37 is odd, so the 200 values are distinct modulo 256 and a lost or swapped byte shows up in
  // the decoded result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  // 48 bytes make exactly one line of 64 characters: no line end.
  std::string one = store::Base64Encode(bytes.data(), 48);
  EXPECT_EQ(one.size(), 64u);
  EXPECT_EQ(one.find('\r'), std::string::npos);
  // 49 bytes: a CR LF after the 64th character, none at the end.
  std::string two = store::Base64Encode(bytes.data(), 49);
  // 49 bytes are 16 whole groups plus one byte: 64 characters, the two of the line end, then a
  // padded group of 4, 70 in all.
  ASSERT_EQ(two.size(), 64u + 2 + 4);
  EXPECT_EQ(two.substr(64, 2), "\r\n");
  std::string many = store::Base64Encode(bytes.data(), bytes.size());
  // The step is 66 because each full line takes its 64 characters and the line end. 200 bytes give
  // 268 characters on five lines, so the breaks stand at 64, 130, 196 and 262.
  for (size_t at = 64; at < many.size(); at += 66) EXPECT_EQ(many.substr(at, 2), "\r\n") << at;
  EXPECT_NE(many.substr(many.size() - 2), "\r\n");
  EXPECT_EQ(store::Base64Decode(many), bytes);
  // Characters outside the alphabet are skipped wherever they stand.
  EXPECT_EQ(store::Base64Decode(" Zm\n9v*Y\tg=\r\n="), (std::vector<uint8_t>{'f', 'o', 'o', 'b'}));
  EXPECT_TRUE(store::Base64Decode("Z").empty());  // a lone character carries no whole byte
}

// Lengths 0 to 299 cover all three padding cases on both sides of each line break, up to 400
// characters of text. The fixed seed makes a failing length repeatable.
TEST(StoreBase64, RoundTripsEveryLength) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 300; ++n) {
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(store::Base64Decode(store::Base64Encode(bytes.data(), n)), bytes) << n;
  }
}

TEST(StoreTime, TextAndConversion) {
  // The low half is above INT_MAX, so formatting it as a signed number would print a minus sign
  // and spoil the separator.
  EXPECT_EQ(store::MakeTimeText(0x80000001u, 7), "2147483649-7");
  uint32_t low = 0, high = 0;
  store::ParseTimeText("2147483649-7", &low, &high);
  EXPECT_EQ(low, 0x80000001u);
  EXPECT_EQ(high, 7u);
  // The rules these rows fix: a missing or non-numeric part reads as 0, a part too large for 32
  // bits stops at 4294967295, and with several dashes the last number becomes the high half, so
  // "1-2-3" gives 1 and 3.
  struct Case {
    const char *text;
    uint32_t low, high;
  } cases[] = {{"", 0, 0}, {"12", 12, 0}, {"12-", 12, 0}, {"-5", 0, 5}, {"1-2-3", 1, 3},
               {"99999999999-4294967295", 4294967295u, 4294967295u}, {"x-y", 0, 0}};
  // The two outputs are not reset between rows, so a row that expects zeros also proves that the
  // parser writes both of them even when it finds no digits.
  for (const Case &c : cases) {
    store::ParseTimeText(c.text, &low, &high);
    EXPECT_EQ(low, c.low) << c.text;
    EXPECT_EQ(high, c.high) << c.text;
  }
  // Stored times count microseconds from a fixed offset: 1.5 seconds lies exactly 1500000 above
  // the value for 0. Both numbers are exact because they pin the format of data already on disk.
  EXPECT_EQ(store::UnixSecondsToStoredTime(0), 11644473599590400);
  EXPECT_EQ(store::UnixSecondsToStoredTime(1.5), 11644473601090400);
  int64_t t = store::UnixSecondsToStoredTime(1700000000.25);
  // Stored values near 1.3e16 are beyond 2^53, where a double can no longer hold each whole
  // number, so the way back is compared within a millisecond and not for equality.
  EXPECT_NEAR(store::StoredTimeToUnixSeconds(t), 1700000000.25, 1e-3);
}

// Compares field by field with non-fatal checks, so one failing run names each field that differs.
// The points are a plain array and are compared as bytes.
void ExpectSameFace(const DBFaceInfo &a, const DBFaceInfo &b) {
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.bottom, b.bottom);
  EXPECT_EQ(0, std::memcmp(a.points, b.points, sizeof a.points));
  EXPECT_EQ(a.smile, b.smile);
  EXPECT_EQ(a.faceDir, b.faceDir);
  EXPECT_EQ(a.rollDir, b.rollDir);
  EXPECT_EQ(a.faceKey, b.faceKey);
  EXPECT_EQ(a.userSelected, b.userSelected);
  EXPECT_EQ(a.userReserved0, b.userReserved0);
  EXPECT_EQ(a.userReserved1, b.userReserved1);
}

class StoreDatabaseTest : public StoreTest {
 protected:
  // The quotes, the semicolon and the SQL words would break any statement that pasted the path
  // into its text; the multi-byte characters check that the bytes come back unchanged.
  const std::string path_ = "/photos/O'Brien \"x\"; DROP TABLE tblFile;--/caf\xC3\xA9 \xE5\x86\x99.jpg";
};

// Opening the database for the first time has to create the file in the support folder, readable
// and writable by its owner alone, with the template's tables already in it.
TEST_F(StoreDatabaseTest, FirstUseCopiesTheTemplatePrivately) {
  auto db = DataBase::setup();
  ASSERT_TRUE(db);
  std::string file = SupportDir() + "/LumettaDB/LumettaPlus.db";
  EXPECT_EQ(DataBase::databasePath(), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns in the same field, leaving the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int tables = 0;
  sqlite3_stmt *stmt = nullptr;
  // A failed prepare leaves no statement to step, so the test stops here instead of going on with
  // a null one.
  ASSERT_EQ(sqlite3_prepare_v2(db->handle(),
                               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                               "('tblVersion','tblFile','tblFaceInfoSet','tblFeaturePoint','tblFaceThumbID',"
                               "'tblFaceThumb','tblSkinMask','tblSpotParam')",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  // Without a row the count stays 0 and the check below fails, so a step error needs no branch of
  // its own.
  if (sqlite3_step(stmt) == SQLITE_ROW) tables = sqlite3_column_int(stmt, 0);
  // The statement is finalized while the connection is still open; SQLite will not fully close a
  // connection that has unfinished statements.
  sqlite3_finalize(stmt);
  EXPECT_EQ(tables, 8);
}

// Runs the accessors while no database can be created, then restores the application folder and
// expects the same process to work again. A failure must therefore neither be remembered nor leave
// a file that looks like a finished copy.
TEST_F(StoreDatabaseTest, MissingTemplateFailsCleanlyAndRecoversLater) {
  TempFolder empty_app;
  // The resources folder exists but is empty, so what fails is finding the template and not
  // finding the folder.
  ASSERT_TRUE(bundle::MakeDirs(empty_app.path() + "/Contents/Resources"));
  bundle::SetAppDir(empty_app.path());
  EXPECT_FALSE(DataBase::setup());
  DBFileInfo info = MakeFileInfo(path_, 1);
  // The result of the add is not looked at here; the failed read that follows shows that nothing
  // was stored.
  DBAddFileInfo(info);
  DBFileInfo back;
  // A database that cannot be had is a failed read, not "nothing stored".
  EXPECT_EQ(DBGetFileInfo(path_.c_str(), &back), kDBResultFailed);
  EXPECT_EQ(back.faceCount, 0u);
  // The writing calls report 0 in this state, while the read above reports kDBResultFailed.
  EXPECT_EQ(DBSaveFaceInfo(path_.c_str(), 0, nullptr), 0);
  EXPECT_EQ(DBDeleteSkinMask(path_.c_str()), 0);
  // No empty database was left behind, so the template is copied once it is there.
  EXPECT_FALSE(std::filesystem::exists(DataBase::databasePath()));
  bundle::SetAppDir(LUMETTA_APP_DIR);
  // The record has to be added again, since the earlier attempt had no database to go to.
  DBAddFileInfo(info);
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 1u);
}

// Follows one path through its whole life: add, refused second add, fewer faces, no faces,
// replacement, delete. Each step starts from the rows the previous one left, so the order matters.
TEST_F(StoreDatabaseTest, FileInfoRoundTripAndReplacement) {
  DBFileInfo three = MakeFileInfo(path_, 3);
  DBAddFileInfo(three);
  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  EXPECT_EQ(back.path, path_);
  EXPECT_EQ(back.modifyTimeLow, three.modifyTimeLow);
  EXPECT_EQ(back.modifyTimeHigh, three.modifyTimeHigh);
  EXPECT_TRUE(back.hasCaptureTime);
  EXPECT_EQ(back.captureTimeLow, three.captureTimeLow);
  EXPECT_EQ(back.captureTimeHigh, three.captureTimeHigh);
  EXPECT_EQ(back.fileSize, three.fileSize);
  EXPECT_EQ(back.frameWidth, 4000u);
  EXPECT_EQ(back.frameHeight, 3000u);
  ASSERT_EQ(back.faceCount, 3u);
  ASSERT_EQ(back.faces.size(), 3u);
  for (int i = 0; i < 3; ++i) ExpectSameFace(back.faces[i], three.faces[i]);

  // A second add for the same path changes nothing.
  DBFileInfo other = MakeFileInfo(path_, 1);
  // Both the width and the face count differ from the stored record, so overwriting either of them
  // would show.
  other.frameWidth = 1;
  DBAddFileInfo(other);
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  EXPECT_EQ(back.frameWidth, 4000u);
  EXPECT_EQ(back.faceCount, 3u);

  // Two faces over three leave two.
  DBFileInfo two = MakeFileInfo(path_, 2);
  // The first face gets new contents as well, so the update must rewrite the faces that remain and
  // not just cut off the third.
  two.faces[0] = MakeFace(7, "SEVEN");
  EXPECT_EQ(DBSaveFaceInfo(path_.c_str(), 2, two.faces.data()), 1);
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 2u);
  ExpectSameFace(back.faces[0], two.faces[0]);
  ExpectSameFace(back.faces[1], two.faces[1]);

  // Zero faces: the count becomes 0 and no faces are read.
  EXPECT_EQ(DBSaveFaceInfo(path_.c_str(), 0, nullptr), 1);
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 0u);
  EXPECT_TRUE(back.faces.empty());

  // Replace in one step; delete leaves a record of zeros.
  EXPECT_EQ(DBReplaceFileInfo(MakeFileInfo(path_, 1)), 1);
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 1u);
  ExpectSameFace(back.faces[0], MakeFileInfo(path_, 1).faces[0]);
  DBDeleteFileInfo(path_.c_str());
  // Reading a path without a record succeeds and fills in the path with zeros elsewhere. Callers
  // tell "nothing stored" by the zeros, not by the result.
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 0u);
  EXPECT_EQ(back.fileSize, 0);
  EXPECT_EQ(back.modifyTimeLow, 0u);
  EXPECT_EQ(back.path, path_);

  // An empty or null path is a failed call, unlike a valid path that has no record.
  EXPECT_EQ(DBGetFileInfo("", &back), kDBResultFailed);
  EXPECT_EQ(DBGetFileInfo(nullptr, &back), kDBResultFailed);
  EXPECT_EQ(DBSaveFaceInfo(nullptr, 0, nullptr), 0);
}

// The database file's change counter: one more per committed write transaction.
uint32_t Commits() {
  // Reads the four bytes at offset 24 of the SQLite header straight from the file, so no
  // connection is opened for it. The count holds for rollback journalling; in WAL mode SQLite need
  // not raise this counter for each commit.
  std::FILE *f = std::fopen(DataBase::databasePath().c_str(), "rb");
  uint8_t b[4] = {};
  const bool read = f && std::fseek(f, 24, SEEK_SET) == 0 && std::fread(b, 1, 4, f) == 4;
  if (f) std::fclose(f);
  // A fatal assertion cannot be used in a function that returns a value, so a failed read is
  // recorded here and the function still returns.
  EXPECT_TRUE(read);
  // The bytes are big-endian. Widening to uint32_t before the shift keeps a first byte of 0x80 or
  // more from overflowing a signed int.
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Storing a photo with its thumbnails has to be one transaction: file row, faces, new thumbnails
// and the removal of stale ones. The change counter proves that, and the three pixel fills tell
// which image a key ended up with.
TEST_F(StoreDatabaseTest, FileInfoWithItsThumbsInOneCommit) {
  // 4 x 1 pixels of 24 bits, every pixel byte `fill`.
  const auto dib = [](uint8_t fill) {
    // Four pixels of 3 bytes make a row of 12, already a multiple of four, so no padding is needed
    // and the image is 52 bytes.
    std::vector<uint8_t> b(40 + 12, fill);
    std::fill(b.begin(), b.begin() + 40, 0);
    // The header fields are little-endian and each value is below 256, so setting the lowest byte
    // of each is enough.
    b[0] = 40, b[4] = 4, b[8] = 1, b[12] = 1, b[14] = 24;
    return b;
  };
  const std::vector<uint8_t> kept = dib(1), fresh = dib(2), stale = dib(3);
  const DBThumbData kept_thumb{4, 1, uint32_t(kept.size()), kept.data()};
  const DBThumbData fresh_thumb{4, 1, uint32_t(fresh.size()), fresh.data()};
  // Stored before with three faces: the third face's thumbnail goes with it.
  ASSERT_EQ(DBReplaceFileInfo(MakeFileInfo(path_, 3)), 1);
  ASSERT_EQ(DBAddFaceThumb("KEY1-0", &kept_thumb), 0);
  const DBThumbData stale_thumb{4, 1, uint32_t(stale.size()), stale.data()};
  ASSERT_EQ(DBAddFaceThumb("KEY1-2", &stale_thumb), 0);
  // Taken after the preparing writes, so the difference below counts the tested call alone.
  const uint32_t before = Commits();
  const DBFileInfo info = MakeFileInfo(path_, 2);
  const std::vector<DBFaceThumb> thumbs = {
      {"KEY1-0", fresh_thumb},                          // has one: kept
      {"KEY1-1", fresh_thumb},                          // new
      {"", fresh_thumb},                                // no key: left out
      {"NO-PIXELS", DBThumbData{4, 1, 52, nullptr}},   // no pixels: left out
  };
  EXPECT_EQ(DBReplaceFileInfoWithThumbs(info, thumbs), 1);
  // A separate commit for each thumbnail, or one for the faces and one for the images, would raise
  // the counter by more than one.
  EXPECT_EQ(Commits(), before + 1);
  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  ASSERT_EQ(back.faceCount, 2u);
  ExpectSameFace(back.faces[1], info.faces[1]);
  DBImageBuffer out;
  ASSERT_TRUE(DBReadFaceThumbBuffer("KEY1-0", &out));
  // The fill of 1 shows that the image stored earlier won over the fresh one passed for the same
  // key.
  EXPECT_EQ(out.bytes, kept);
  ASSERT_TRUE(DBReadFaceThumbBuffer("KEY1-1", &out));
  EXPECT_EQ(out.bytes, fresh);
  // Reads the row itself, since the width, height and size columns are stored beside the encoded
  // image and have to agree with it.
  const auto row = LumettaDataBaseManager::getFaceThumbWithFaceKey("KEY1-1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->imageWidth, 4);
  EXPECT_EQ(row->imageHeight, 1);
  EXPECT_EQ(row->dataSize, int32_t(fresh.size()));
  // The third face is not in the new record, so its thumbnail was removed in the same commit.
  EXPECT_FALSE(DBReadFaceThumbBuffer("KEY1-2", &out));
  EXPECT_FALSE(DBReadFaceThumbBuffer("NO-PIXELS", &out));
  // The manager refuses a thumbnail without a key, no model or no faces, and changes nothing.
  FileModel model;
  // The model is otherwise usable, so each refusal below comes from the one argument that is
  // missing.
  model.filePath = "/p/other.jpg";
  FaceThumbInfo no_key;
  EXPECT_FALSE(LumettaDataBaseManager::replaceFileInfoWithThumbs(&model, {OneFaceInfo{}}, {no_key}));
  EXPECT_FALSE(LumettaDataBaseManager::replaceFileInfoWithThumbs(nullptr, {OneFaceInfo{}}, {}));
  EXPECT_FALSE(LumettaDataBaseManager::replaceFileInfoWithThumbs(&model, {}, {}));
  // The counter has not moved, so the refused calls committed no write at all.
  EXPECT_EQ(Commits(), before + 1);
  ASSERT_EQ(DBGetFileInfo("/p/other.jpg", &back), 0);
  EXPECT_EQ(back.faceCount, 0u);
}

TEST_F(StoreDatabaseTest, PathsAreStoredAsTheirBytes) {
  // Linux paths need not be UTF-8; neighbours that differ in one byte or in case stay apart.
  const std::string paths[] = {"/p/\xFF\xFEraw.jpg", "/p/A.jpg", "/p/a.jpg", "/p/a.jpg ", "/p/a%.jpg", "/p/a_.jpg"};
  // The face count cycles through 1, 2 and 3 and the index varies the face data, so two paths that
  // fell together would return the wrong count or the wrong face. As a LIKE pattern, the path with
  // the percent sign would also match "/p/a.jpg".
  for (size_t i = 0; i < std::size(paths); ++i) DBAddFileInfo(MakeFileInfo(paths[i], 1 + static_cast<int>(i) % 3, static_cast<int>(i)));
  for (size_t i = 0; i < std::size(paths); ++i) {
    // A fresh record for each path keeps values of the previous read from hiding a failed one.
    DBFileInfo back;
    ASSERT_EQ(DBGetFileInfo(paths[i].c_str(), &back), 0);
    ASSERT_EQ(back.faceCount, 1 + i % 3) << i;
    ExpectSameFace(back.faces[0], MakeFileInfo(paths[i], 1, static_cast<int>(i)).faces[0]);
  }
}

TEST_F(StoreDatabaseTest, StoredFaceCountBeyondItsRowsIsBounded) {
  DBAddFileInfo(MakeFileInfo(path_, 2));
  // This form of the update changes the stored count without touching the face rows, so the record
  // now claims 4000000000 faces but has two. The read must go by the rows and not allocate by the
  // count.
  ASSERT_EQ(LumettaDataBaseManager::updateFaceDetectStatus(4000000000u, path_), true);
  DBFileInfo back;
  ASSERT_EQ(DBGetFileInfo(path_.c_str(), &back), 0);
  EXPECT_EQ(back.faceCount, 2u);
  EXPECT_EQ(back.faces.size(), 2u);
}

// Covers a thumbnail from add to delete. Adding returns 0 both for a new key and for one that
// exists, so only reading back tells whether the image was stored.
TEST_F(StoreDatabaseTest, FaceThumbs) {
  std::vector<uint8_t> dib(40 + 12 * 3, 0);
  dib[0] = 40;
  dib[4] = 4;  // width 4
  dib[8] = 3;  // height 3
  dib[12] = 1;
  dib[14] = 24;
  // Each pixel byte equals its own offset, so a shifted or cut image cannot compare equal.
  for (size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(i);
  DBThumbData thumb{4, 3, static_cast<uint32_t>(dib.size()), dib.data()};
  EXPECT_EQ(DBAddFaceThumb("ABC'1", &thumb), 0);
  DBImageBuffer out;
  ASSERT_TRUE(DBReadFaceThumbBuffer("ABC'1", &out));
  EXPECT_EQ(out.bytes, dib);
  EXPECT_EQ(out.bitsPerPixel, 24);
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 3);
  // An existing key is not overwritten.
  std::vector<uint8_t> other = dib;
  // Offset 50 lies past the 40-byte header, so the second image is just as valid and differs in
  // one pixel byte.
  other[50] = 0xEE;
  DBThumbData thumb2{4, 3, static_cast<uint32_t>(other.size()), other.data()};
  EXPECT_EQ(DBAddFaceThumb("ABC'1", &thumb2), 0);
  ASSERT_TRUE(DBReadFaceThumbBuffer("ABC'1", &out));
  EXPECT_EQ(out.bytes, dib);
  // One space is no key.
  EXPECT_FALSE(LumettaDataBaseManager::getFaceThumbWithFaceKey(" "));
  EXPECT_FALSE(LumettaDataBaseManager::deleteFaceThumbWithFaceKey(" "));
  EXPECT_FALSE(DBReadFaceThumbBuffer("missing", &out));
  EXPECT_EQ(DBAddFaceThumb(nullptr, &thumb), kDBResultFailed);
  EXPECT_EQ(DBAddFaceThumb("k", nullptr), kDBResultFailed);
  // Deleting returns 1 on success, while a null key gives kDBResultFailed.
  EXPECT_EQ(DBDeleteFaceThumb("ABC'1"), 1);
  EXPECT_FALSE(DBReadFaceThumbBuffer("ABC'1", &out));
  EXPECT_EQ(DBDeleteFaceThumb(nullptr), kDBResultFailed);
}

TEST_F(StoreDatabaseTest, StoredImagesMustMatchTheirHeader) {
  // A well-formed 8-bit mask: 40-byte header, rows of 4 bytes (3 pixels padded).
  std::vector<uint8_t> dib(40 + 4 * 2, 7);
  std::memset(dib.data(), 0, 40);
  dib[0] = 40;
  dib[4] = 3;
  // These four bytes are the little-endian two's complement of -2, so readers must take the
  // absolute value to count the rows.
  dib[8] = 0xFE, dib[9] = 0xFF, dib[10] = 0xFF, dib[11] = 0xFF;  // height -2: rows top first
  dib[14] = 8;
  // The stated size is kept apart from the bytes because each may be wrong on its own: the row
  // column can disagree with the decoded text, and the text with its own header.
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    uint32_t stated_size;
    bool readable;
  };
  // Returns a changed copy, so each case differs from the good image in a single header byte.
  auto with = [&](size_t at, uint8_t v) {
    auto b = dib;
    b[at] = v;
    return b;
  };
  // The good image is 48 bytes. A stated 52 exceeds what the text decodes to, and 47 is one short
  // of header plus rows. A width of 9 needs rows of 12 bytes, so 64 in all.
  Case cases[] = {
      {"good", dib, static_cast<uint32_t>(dib.size()), true},
      {"size beyond the text", dib, static_cast<uint32_t>(dib.size() + 4), false},
      {"size short of the rows", dib, static_cast<uint32_t>(dib.size() - 1), false},
      {"wider than its rows", with(4, 9), static_cast<uint32_t>(dib.size()), false},
      {"odd depth", with(14, 12), static_cast<uint32_t>(dib.size()), false},
      {"bad header size", with(0, 12), static_cast<uint32_t>(dib.size()), false},
      {"header only", std::vector<uint8_t>(dib.begin(), dib.begin() + 40), 40, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A path holds one mask row and a second add is refused, so the row of the previous case must
    // go first. In the first round there is none, and the result is ignored.
    DBDeleteSkinMask(path_.c_str());
    // Stored through the table layer, so the stated size may disagree with the text.
    SkinMaskInfo row{path_, 3, 2, c.stated_size, store::Base64Encode(c.bytes.data(), c.bytes.size())};
    ASSERT_TRUE(LumettaDataBaseManager::addSkinMaskInfoWithSkinMask(&row));
    DBImageBuffer out;
    EXPECT_EQ(DBReadSkinMaskBuffer(path_.c_str(), &out), c.readable);
    if (c.readable) {
      EXPECT_EQ(out.bytes, c.bytes);
      // The sign survives the read, so the caller can still tell that the rows run from the top.
      EXPECT_EQ(out.height, -2);
      EXPECT_EQ(out.bitsPerPixel, 8);
    }
  }
  // A row for the path exists: a second add is refused.
  EXPECT_EQ(DBAddSkinMaskBuffer(path_.c_str(), 3, 2, dib.data(), static_cast<uint32_t>(dib.size())), 0);
  EXPECT_EQ(DBAddSkinMaskBuffer(nullptr, 3, 2, dib.data(), 1), kDBResultFailed);
  // The row still present is the header-only one from the last case: an image that cannot be read
  // can still be deleted.
  EXPECT_EQ(DBDeleteSkinMask(path_.c_str()), 1);
}

// Checks an exact round trip first, then lists that a damaged database could hold. The limits for
// x and y come from the frame size in the file record, so that record is stored before anything
// else.
TEST_F(StoreDatabaseTest, SpotListRoundTripAndChecks) {
  DBAddFileInfo(MakeFileInfo(path_, 1));  // frame 4000 × 3000
  SpotParams spots = MakeSpots(37);
  EXPECT_EQ(DBAddSpotParams(path_.c_str(), spots.count, &spots), 1);
  EXPECT_EQ(DBAddSpotParams(path_.c_str(), spots.count, &spots), 0);  // exists
  // The buffer starts with a different list and the flag with -1, so values left untouched would
  // be noticed.
  SpotParams back = MakeSpots(3);
  int32_t flag = -1;
  DBGetSpotParams(path_.c_str(), &flag, &back);
  EXPECT_EQ(flag, 37);
  // Compares the whole structure, so the entries behind the 37 in use have to come back as well.
  EXPECT_EQ(0, std::memcmp(&back, &spots, sizeof spots));

  // Damaged lists: the count is bounded to 500, impossible spots are dropped.
  struct Case {
    const char *name;
    int32_t count;
    int bad_index;
    SpotParams::Spot bad;
    int32_t kept;
  } cases[] = {
      {"count above 500", 100000, -1, {}, 500},
      {"negative count", -4, -1, {}, 0},
      {"negative x", 10, 3, {-1, 5, 5}, 9},
      {"y below the frame", 10, 0, {5, 3001, 5}, 9},
      {"y on the frame's edge", 10, 0, {5, 3000, 5}, 10},
      {"x on the brush's edge", 10, 9, {4012, 5, 5}, 10},
      {"x past the frame", 10, 9, {4013, 5, 5}, 9},
      {"zero radius", 10, 4, {5, 5, 0}, 9},
      {"huge radius", 10, 5, {5, 5, 4001}, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All 500 places hold valid spots, so a count of 100000 is cut to 500 without meeting an
    // invalid entry.
    SpotParams stored = MakeSpots(kMaxSpotCount);
    stored.count = c.count;
    if (c.bad_index >= 0) stored.spots[c.bad_index] = c.bad;
    // An existing list would make the add return 0, so the previous case is removed first.
    DBDeleteSpotParams(path_.c_str());
    ASSERT_EQ(DBAddSpotParams(path_.c_str(), c.count, &stored), 1);
    SpotParams got;
    DBGetSpotParams(path_.c_str(), &flag, &got);
    // The flag is held just to its range; the exact number after dropping is in got.count, for
    // example 9 when one of ten spots is bad.
    EXPECT_GE(flag, 0);
    EXPECT_LE(flag, kMaxSpotCount);
    EXPECT_EQ(got.count, c.kept);
    for (int i = 0; i < got.count; ++i) {
      EXPECT_GE(got.spots[i].radius, 1);
      EXPECT_GE(got.spots[i].x, 0);
    }
  }

  // A text that does not decode to a whole list leaves the buffer as it was.
  DBDeleteSpotParams(path_.c_str());
  // Three bytes are far too few for a list, although the row claims 5 spots, so the read must
  // check the decoded length before copying.
  SpotParam shortText{path_, 5, store::Base64Encode("abc", 3)};
  ASSERT_TRUE(LumettaDataBaseManager::addSpotParamInfoWithSkinMask(&shortText));
  SpotParams keep = MakeSpots(2);
  DBGetSpotParams(path_.c_str(), &flag, &keep);
  // The flag reports 0 spots while the caller's two remain in the buffer, so callers have to look
  // at the flag first.
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(keep.count, 2);
  EXPECT_EQ(DBAddSpotParams(nullptr, 1, &spots), kDBResultFailed);
  EXPECT_EQ(DBAddSpotParams(path_.c_str(), 1, nullptr), kDBResultFailed);
  EXPECT_EQ(DBDeleteSpotParams(path_.c_str()), 1);
}

// Collects the calls the table layer turns down, and separates two answers of its getters: null
// for a key that is not usable, and an object with empty values for a usable key without a row.
TEST_F(StoreDatabaseTest, ManagerRefusals) {
  FileModel model;
  model.filePath = path_;
  EXPECT_FALSE(LumettaDataBaseManager::addFileInfoWithFileModel(nullptr, {OneFaceInfo{}}));
  EXPECT_FALSE(LumettaDataBaseManager::addFileInfoWithFileModel(&model, {}));
  EXPECT_FALSE(LumettaDataBaseManager::getFileModelWithFilePath(""));
  EXPECT_FALSE(LumettaDataBaseManager::deleteFileInfoWithFilePath(""));
  EXPECT_FALSE(LumettaDataBaseManager::updateFaceDetectStatus(1, ""));
  // An empty face list is refused here; a count without faces goes through the form that takes no
  // list.
  EXPECT_FALSE(LumettaDataBaseManager::updateFaceDetectStatus(1, {}, path_));
  EXPECT_FALSE(LumettaDataBaseManager::addFaceThumbModel(nullptr));
  FaceThumbInfo no_key;
  EXPECT_FALSE(LumettaDataBaseManager::addFaceThumbModel(&no_key));
  EXPECT_FALSE(LumettaDataBaseManager::getSkinMaskInfoWithFilePath(""));
  EXPECT_FALSE(LumettaDataBaseManager::getSpotParamInfoWithFilePath(""));
  // A face update for a photo without a file row sets no face rows, and says so.
  EXPECT_FALSE(LumettaDataBaseManager::updateFaceDetectStatus(1, {OneFaceInfo{}}, "/none.jpg"));
  EXPECT_FALSE(LumettaDataBaseManager::updateFaceDetectStatus(0, "/none.jpg"));
  // The path is valid, so a model comes back even though there is no row; callers must test its
  // contents and not just the pointer.
  auto model_back = LumettaDataBaseManager::getFileModelWithFilePath("/none.jpg");
  ASSERT_TRUE(model_back);
  EXPECT_TRUE(model_back->faceInfoArray.empty());
  // A photo without a thumbnail row reads as zeros.
  auto thumb = LumettaDataBaseManager::getFaceThumbWithFaceKey("nothing");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->dataSize, 0);
}

TEST_F(StoreDatabaseTest, ConnectionsOnSeveralThreadsWaitForEachOther) {
  // Each call opens its own connection; the busy time-out lets writers and readers take turns.
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  // The threads share this counter, so it is atomic. They count failures, and the main thread
  // makes the check once they are done.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The thread number is captured by value, since the loop changes its variable while earlier
  // threads are running.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      // Each thread writes its own path and reads its neighbour's, so reads and writes of the same
      // record overlap while no two threads write the same one.
      std::string mine = "/t/" + std::to_string(t) + ".jpg";
      std::string other = "/t/" + std::to_string((t + 1) % kThreads) + ".jpg";
      for (int r = 0; r < kRounds; ++r) {
        if (DBReplaceFileInfo(MakeFileInfo(mine, 1 + r % 3, t)) != 1) ++failures;
        DBFileInfo back;
        // The neighbour may not have written yet; that reads as success with no faces, so any
        // failure here is a real one.
        if (DBGetFileInfo(other.c_str(), &back) != 0) ++failures;
        if (back.faceCount > 3) ++failures;
      }
    });
  // The final reads must wait for all writers, as they expect the record of the last round.
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    DBFileInfo back;
    ASSERT_EQ(DBGetFileInfo(("/t/" + std::to_string(t) + ".jpg").c_str(), &back), 0);
    // The last round is 5, so the record has 1 + 5 % 3 = 3 faces.
    EXPECT_EQ(back.faceCount, static_cast<uint32_t>(1 + (kRounds - 1) % 3));
  }
}

}  // namespace
