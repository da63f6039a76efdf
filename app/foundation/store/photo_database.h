// The photo database: one SQLite file "LumettaPlus.db" in the "LumettaDB" folder of the support
// folder, copied on first use from the template resource "LumettaPlus.db". It remembers per photo
// file its size, frame size and times, its faces with their 95 feature points and keys, a
// thumbnail per face key, the skin mask and the spot list. The application never creates or
// alters tables.
//
// Every value reaches SQL through a bound parameter. Every operation opens its own connection,
// runs in one transaction (so a writer that dies leaves the old state or the new one), and closes
// the connection before it returns. A connection waits for another one's lock 250 ms on the main
// thread and 5 s on any other, then the operation fails.
//
// A file that is damaged (empty, truncated, not a database, a folder, tables missing, pages that
// a statement finds corrupt, or a first open's quick check failing) is rebuilt: every row of the
// template's tables that still reads is copied, with its row id, into a fresh copy of the
// template (rows behind an unreadable page are found by seeking past it, wherever it lies, and a
// file cut short is read as far as it goes), the damaged file is moved aside to
// "LumettaPlus.db.damaged-<UTC time>" (the last three such files are kept), the fresh file takes
// its place, and the listener hears of it once.
// The operation that found pages corrupt fails; later ones work on the fresh file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Time text: the low and high 32-bit words of a 64-bit time, each in unsigned decimal, low first,
// joined by "-".
std::string MakeTimeText(uint32_t low, uint32_t high);
// Splits at "-": the first part is the low word, the last part the high word, each the unsigned
// decimal number it begins with (saturating at 2^32 - 1); a missing part gives 0.
void ParseTimeText(std::string_view text, uint32_t *low, uint32_t *high);

// The rows of one table carried from a damaged file into its fresh copy.
struct TableRows {
  std::string table;
  int64_t rows = 0;
};

// A damaged database file that was set aside after its readable rows were carried over.
struct DatabaseEvent {
  std::string path;             // the database file
  std::string set_aside_as;     // where the damaged file now lies
  std::string reason;           // what was wrong, in English
  std::vector<TableRows> kept;  // per table of the template, the rows the fresh file took over
  bool empty = false;           // the damaged file was an empty file: nothing was lost
};
using DatabaseEventListener = std::function<void(const DatabaseEvent &)>;
// Called on the thread that found the damage, after the file was moved. By default
// LogDatabaseEvent; an empty listener hears nothing.
void SetDatabaseEventListener(DatabaseEventListener listener);
// Writes the event, with the rows kept per table, as one line to the standard error.
void LogDatabaseEvent(const DatabaseEvent &event);

// Microseconds since 1601-01-01 00:00 UTC from seconds since 1970: seconds × 1 000 000 +
// 11644473599590400 in double precision, truncated toward zero. The offset is the one the stored
// files use (not the exact 11644473600000000); the reverse uses the same one.
int64_t UnixSecondsToStoredTime(double seconds);
double StoredTimeToUnixSeconds(int64_t stored);

}  // namespace store

// One single-precision feature point as the database rows hold it; a coordinate read from a row
// that holds no number (NULL, text) is NaN.
struct DBPointF {
  float x = 0;
  float y = 0;
};

// One face row. For writing, `featurePointsArray` holds the face's 95 points and
// `faceThumbIDArray` its key. A FileModel that was read holds all points of all faces (flat, in
// row order) and all keys in the OneFaceInfo of its `faceInfoSet`; the faces of `faceInfoArray`
// then carry the ten numbers only.
struct OneFaceInfo {
  uint32_t dwLeft = 0, dwTop = 0, dwRight = 0, dwBottom = 0;
  uint32_t dwFaceSmile = 0, dwFaceDir = 0, dwFaceRollDir = 0;
  uint32_t dwUserSelected = 0, dwUserReserved0 = 0, dwUserReserved1 = 0;
  std::vector<DBPointF> featurePointsArray;
  std::vector<std::string> faceThumbIDArray;
};

struct FileModel {
  std::string filePath;
  int64_t fileSize = 0;
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  std::string modifyTime;  // time text
  bool existShootingTime = false;
  std::string shootingTime;  // time text
  uint32_t faceDetectStatus = 0;  // number of stored faces
  OneFaceInfo faceInfoSet;
  std::vector<OneFaceInfo> faceInfoArray;
};

struct FaceThumbInfo {
  std::string faceKey;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  int32_t dataSize = 0;
  std::string imageData;  // Base64 of the whole pixel buffer
};

struct SkinMaskInfo {
  std::string filePath;
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  uint32_t dataSize = 0;
  std::string imageData;  // Base64 of the whole pixel buffer
};

struct SpotParam {
  std::string filePath;
  int32_t existSpotParam = 0;
  std::string spotParam;  // Base64 of the 6004-byte spot list
};

// One open connection to the photo database.
class DataBase {
 public:
  // The database file's path, "<support>/LumettaDB/LumettaPlus.db", creating the folders; empty
  // when there is no support folder.
  static std::string databasePath();

  // Builds the path, copies the template when the file is missing, sets a damaged file aside for
  // a fresh copy, and opens the file with the busy time-out set. Null when the file cannot be had
  // or opened: a missing file is never made empty, so a later call can still copy the template.
  static std::unique_ptr<DataBase> setup();

  ~DataBase();
  DataBase(const DataBase &) = delete;
  DataBase &operator=(const DataBase &) = delete;

  sqlite3 *handle() const { return db_; }

 private:
  DataBase(sqlite3 *db, std::string path, uint64_t inode) : db_(db), path_(std::move(path)), inode_(inode) {}
  sqlite3 *db_;
  std::string path_;
  uint64_t inode_;  // the file opened, so damage found later rebuilds that file only
};

// The operations on the tables. Results: true on success; std::nullopt for "none".
class LumettaDataBaseManager {
 public:
  // Null model or empty face list → false. A path that already has a tblFile row → false with
  // nothing written. Else the file row and, per face in order, its face row, its 95 point rows
  // and its key row.
  static bool addFileInfoWithFileModel(const FileModel *model, const std::vector<OneFaceInfo> &faces);

  // Deletes the path's file information (with the thumbnails of stored keys that `faces` do not
  // carry) and adds `model` with `faces` in one transaction, so the photo holds the old
  // information or the new one, never neither. Empty path or empty face list
  // → false, nothing changed.
  static bool replaceFileInfoWithFileModel(const FileModel *model, const std::vector<OneFaceInfo> &faces);
  // The same with the faces' thumbnails inserted first in the same transaction, so that a
  // photo's analysis is one commit: a key that has a thumbnail keeps it. A thumbnail without a
  // key or failing to insert → false, nothing changed.
  static bool replaceFileInfoWithThumbs(const FileModel *model, const std::vector<OneFaceInfo> &faces,
                                        const std::vector<FaceThumbInfo> &thumbs);

  // Empty path, a database that cannot be opened, or any statement failing → none (never a part
  // of the rows). Else the last tblFile row of the path (zeros when none) with all face, point
  // and key rows of the path in row order.
  static std::optional<FileModel> getFileModelWithFilePath(std::string_view path);

  // Empty path → false. Deletes the path's rows of tblFile, tblFaceInfoSet, tblFeaturePoint and
  // tblFaceThumbID, and the face thumbnails of its stored keys.
  static bool deleteFileInfoWithFilePath(std::string_view path);

  // Empty path, or no tblFile row for the path → false. Sets FaceDetectStatus of the row.
  static bool updateFaceDetectStatus(uint32_t count, std::string_view path);

  // Empty faces or path, or no tblFile row for the path → false with nothing written. Else sets
  // FaceDetectStatus and replaces the path's face, point and key rows by `faces`.
  static bool updateFaceDetectStatus(uint32_t count, const std::vector<OneFaceInfo> &faces,
                                     std::string_view path);

  // Null, empty key or an existing key → false; else inserts.
  static bool addFaceThumbModel(const FaceThumbInfo *info);
  // Empty key or a key of one space, or a failed read → none; else the last row of the key,
  // zeros when none. The path-keyed reads below do the same.
  static std::optional<FaceThumbInfo> getFaceThumbWithFaceKey(std::string_view key);
  // Empty key or one space → false; deletes the key's rows.
  static bool deleteFaceThumbWithFaceKey(std::string_view key);

  // Null, empty path or an existing row for the path → false; else inserts.
  static bool addSkinMaskInfoWithSkinMask(const SkinMaskInfo *info);
  static std::optional<SkinMaskInfo> getSkinMaskInfoWithFilePath(std::string_view path);
  static bool deleteSkinMaskInfoWithFilePath(std::string_view path);

  // Deletes the path's row and inserts `info` in one transaction.
  static bool replaceSkinMaskInfoWithSkinMask(const SkinMaskInfo *info);

  static bool addSpotParamInfoWithSkinMask(const SpotParam *info);
  static bool replaceSpotParamInfoWithSkinMask(const SpotParam *info);
  static std::optional<SpotParam> getSpotParamInfoWithFilePath(std::string_view path);
  static bool deleteSpotParamInfoWithFilePath(std::string_view path);

  // The frame size of the path's last tblFile row; false when there is none.
  static bool getFrameSizeWithFilePath(std::string_view path, uint32_t *width, uint32_t *height);
};
