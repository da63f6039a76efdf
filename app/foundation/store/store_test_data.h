// Deterministic records shared by the store's tests and their child processes, so a process can
// check what another one stored.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_access.h"
#include "photo_database.h"

namespace store_test {

// A face whose every field derives from `seed`.
inline DBFaceInfo MakeFace(int seed, const std::string &key) {
  DBFaceInfo f;
  // Boxes inside every frame the tests store (4000 × 3000, and 512 × 600 for seeds up to 9).
  f.left = seed % 1000 * 3 + 1;
  f.top = seed % 1000 * 2 + 1;
  f.right = f.left + 200 + seed % 7;
  f.bottom = f.top + 210;
  // Points inside the box, so they lie on every frame the tests store (reads keep points on it).
  for (int i = 0; i < kDBFacePointCount; ++i) f.points[i] = {f.left + 2 * i, f.top + i};
  f.smile = seed + 1;
  f.faceDir = seed + 2;
  f.rollDir = -seed;
  f.faceKey = key;
  f.userSelected = static_cast<uint32_t>(seed % 2);
  f.userReserved0 = 0xFFFFFFFFu;
  f.userReserved1 = static_cast<uint32_t>(seed);
  return f;
}

// File information with `faces` faces seeded from `seed`.
inline DBFileInfo MakeFileInfo(const std::string &path, int faces, int seed = 1) {
  DBFileInfo info;
  info.path = path;
  info.modifyTimeLow = 0x89ABCDEFu;  // top bit set
  info.modifyTimeHigh = 0x01D9F00Du;
  info.hasCaptureTime = true;
  info.captureTimeLow = 0xFFFFFFFFu;
  info.captureTimeHigh = 3;
  info.fileSize = 5'000'000'123;
  info.frameWidth = 4000;
  info.frameHeight = 3000;
  info.faceCount = static_cast<uint32_t>(faces);
  for (int i = 0; i < faces; ++i)
    info.faces.push_back(MakeFace(seed * 100 + i + 1, "KEY" + std::to_string(seed) + "-" + std::to_string(i)));
  return info;
}

inline SpotParams MakeSpots(int count) {
  SpotParams s;
  std::memset(&s, 0, sizeof s);
  for (int i = 0; i < count; ++i) s.spots[i] = {100 + i, 200 + 2 * i, 5 + i % 20};
  s.count = count;
  return s;
}

// A whole 8-bit pixel buffer (40-byte header, rows padded to 4 bytes) of `width` × `height`.
inline std::vector<uint8_t> MakeMaskBuffer(int width, int height) {
  int pitch = (width + 3) / 4 * 4;
  std::vector<uint8_t> b(40 + static_cast<size_t>(pitch) * height, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  b[12] = 1;
  b[14] = 8;
  put32(20, static_cast<uint32_t>(pitch * height));
  for (size_t i = 40; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 7));
  return b;
}

// The other program: one connection holding the database's write lock until Release.
class DatabaseLocker {
 public:
  DatabaseLocker() {
    sqlite3_open(DataBase::databasePath().c_str(), &db_);
    held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~DatabaseLocker() {
    Release();
    sqlite3_close(db_);
  }
  DatabaseLocker(const DatabaseLocker &) = delete;
  DatabaseLocker &operator=(const DatabaseLocker &) = delete;
  bool held() const { return held_; }
  void Release() {
    if (held_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3 *db_ = nullptr;
  bool held_ = false;
};

}  // namespace store_test

#include "face_info.h"
#include "image_data.h"
#include "media_info.h"

namespace store_test {

// A face record whose base and working points come from MakeFace(seed).
inline CFaceInfo *MakeFaceRecord(int seed, const char *key = nullptr) {
  DBFaceInfo f = MakeFace(seed, "");
  CFaceFeaturePointsParam p;
  p.left = f.left;
  p.top = f.top;
  p.right = f.right;
  p.bottom = f.bottom;
  for (int i = 0; i < kDBFacePointCount; ++i) p.featurePoints.pt[i] = {f.points[i].x, f.points[i].y};
  p.smile = f.smile;
  p.direction = f.faceDir;
  p.roll = f.rollDir;
  auto *face = new CFaceInfo(key);
  face->SetAllFeaturePoints(&p);
  face->m_bSelected = static_cast<uint8_t>(seed % 2);
  return face;
}

// A face set of `count` faces seeded `seed`, `seed` + 1, ...
inline CFaceInfoSet *MakeFaceSet(const std::string &path, int count, int seed) {
  auto *set = new CFaceInfoSet(path.c_str(), 0);
  for (int i = 0; i < count; ++i) set->AddFace(MakeFaceRecord(seed + i));
  return set;
}

// An 8-bit image holding MakeMaskBuffer's pixels.
inline CImageData *MakeMaskImage(int width, int height) {
  std::vector<uint8_t> b = MakeMaskBuffer(width, height);
  auto *image = new CImageData;
  image->SetImage(kPixelFormatDib, b.data(), static_cast<uint32_t>(b.size()), static_cast<uint32_t>(width),
                  static_cast<uint32_t>(height), 8);
  return image;
}

// An imported photo of a 4000 x 3000 frame with two faces stored as detected.
inline CZBAutoPtr<CMediaInfo> StoredPhotoWithTwoFaces(const std::string &path) {
  CZBAutoPtr<CMediaInfo> m = new CMediaInfo(path.c_str(), 61306, 77, kOwnerImported);
  MediaPhotoInfo info{false, 0, 4000, 3000};
  m->SetPhotoInfo(&info);
  m->SetInfoParsed(true);
  CZBAutoPtr<CFaceInfoSet> faces = MakeFaceSet(path, 2, 3);
  m->SetFaceInfoSet(faces);
  m->SaveToDatabase();
  return m;
}

// The database holds the photo's two faces with the first one's points as edited now.
inline bool TwoFacesStoredAsEdited(CMediaInfo *photo) {
  CZBAutoPtr<CFaceInfoSet> faces;
  CZBAutoPtr<CFaceInfo> face;
  if (!photo->GetFaceInfoSet(&faces) || !faces->GetFaceAt(0, &face)) return false;
  CFaceFeaturePointsParam edited;
  face->CopyFeaturePoints(&edited);
  DBFileInfo back;
  return DBGetFileInfo(photo->GetPath()->c_str(), &back) == 0 && back.faceCount == 2 &&
         std::memcmp(back.faces[0].points, edited.featurePoints.pt, sizeof back.faces[0].points) == 0;
}

}  // namespace store_test
