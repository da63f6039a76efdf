// Plain accessors of the photo database for the photo record and the photo-information worker:
// a photo's file information with its faces, face thumbnails, the skin mask and the spot list.
// Results: 0 on success, kDBResultFailed on failure, unless a function says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spot_params.h"

class CImageData;

constexpr int32_t kDBResultFailed = static_cast<int32_t>(0x80000008u);
constexpr int kDBFacePointCount = 95;

struct DBFacePoint {
  int32_t x = 0;
  int32_t y = 0;
};

// One face.
struct DBFaceInfo {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  DBFacePoint points[kDBFacePointCount] = {};
  int32_t smile = 0;
  int32_t faceDir = 0;
  int32_t rollDir = 0;
  std::string faceKey;  // empty when new
  uint32_t userSelected = 1;
  uint32_t userReserved0 = 0;
  uint32_t userReserved1 = 0;
};

// One photo's file information.
struct DBFileInfo {
  std::string path;
  uint32_t modifyTimeLow = 0, modifyTimeHigh = 0;
  bool hasCaptureTime = false;
  uint32_t captureTimeLow = 0, captureTimeHigh = 0;
  int64_t fileSize = 0;
  uint32_t frameWidth = 0, frameHeight = 0;
  uint32_t faceCount = 0;
  std::vector<DBFaceInfo> faces;  // faceCount records when read; the faces to store when written
  uint32_t refusedFaces = 0;      // when read: stored faces left out because their rows are damaged
};

// A thumbnail to store: the whole pixel buffer (40-byte bitmap header, then rows), borrowed.
struct DBThumbData {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t byteSize = 0;
  const uint8_t *pixels = nullptr;
};

// Empty or null path, a database that cannot be read, or a read that fails part-way →
// kDBResultFailed with `*info` untouched: never a part of the faces. Otherwise fills `*info` (a
// photo without a row gives a record of zeros and no faces) and returns 0. The face count is that
// of the stored face rows when the stored count claims more. Stored boxes are clipped to the
// stored frame (65535 × 65535 when it is 0) and points within a frame's width or height of it
// clamped onto it. A face is refused (left out and counted in refusedFaces, never handed out with
// zeros or another face's points) when its box has no area on the frame, a coordinate is no
// number or lies farther out, or the photo's point rows are not 95 per face row (the rows carry no
// face number, so no face's points can be told then). Keys are kept only when there is one per
// face row.
int32_t DBGetFileInfo(const char *path, DBFileInfo *info);

// Stores the file information with its faces (nothing when the photo already has a row: callers
// delete first, or use DBReplaceFileInfo).
void DBAddFileInfo(const DBFileInfo &info);
void DBDeleteFileInfo(const char *path);

// Deletes the photo's file information and stores `info` in one transaction: a reader, or a
// process that opens the database after this one died, finds the old information or the new.
// 1 when stored, 0 when not (nothing changed then).
int32_t DBReplaceFileInfo(const DBFileInfo &info);

// A face thumbnail with its face's key; the pixels are not owned.
struct DBFaceThumb {
  std::string key;
  DBThumbData thumb;
};

// DBReplaceFileInfo with the faces' thumbnails stored in the same transaction, one commit for a
// photo's analysis (a key that has a thumbnail keeps it; a thumbnail DBAddFaceThumb would refuse
// is left out). When that transaction fails, the information alone is stored as DBReplaceFileInfo
// stores it: a thumbnail never costs the faces. 1 when the information was stored, else 0.
int32_t DBReplaceFileInfoWithThumbs(const DBFileInfo &info, const std::vector<DBFaceThumb> &thumbs);

// Count 0 or no faces → sets the stored face count only; otherwise replaces the stored faces.
// 1 when stored; 0 when not, which includes a photo without stored file information.
int32_t DBSaveFaceInfo(const char *path, uint32_t count, const DBFaceInfo *faces);

// Null key or data → kDBResultFailed; otherwise stores the thumbnail and returns 0 whatever the
// database answers.
int32_t DBAddFaceThumb(const char *key, const DBThumbData *thumb);
// Null → kDBResultFailed; else 1 or 0.
int32_t DBDeleteFaceThumb(const char *key);
int32_t DBDeleteSkinMask(const char *path);

// The decoded pixel buffer of a stored face thumbnail or skin mask, checked against its bitmap
// header. False when there is none or it does not decode to a whole, consistent buffer.
struct DBImageBuffer {
  int32_t width = 0;
  int32_t height = 0;  // as the bitmap header gives it (negative: rows top first)
  int32_t bitsPerPixel = 0;
  std::vector<uint8_t> bytes;  // 40-byte header, then the rows
};
bool DBReadFaceThumbBuffer(const char *key, DBImageBuffer *out);
bool DBReadSkinMaskBuffer(const char *path, DBImageBuffer *out);
// Stores a skin mask's whole pixel buffer; 1 or 0, kDBResultFailed for null arguments.
int32_t DBAddSkinMaskBuffer(const char *path, int32_t width, int32_t height, const uint8_t *bytes,
                            uint32_t byte_size);

// A new image (one reference for the caller) holding the stored face thumbnail or skin mask,
// with the size and depth its stored bitmap header gives. kDBResultFailed for null arguments,
// no row, a size of 0, or a stored text that does not decode to a whole, consistent buffer.
int32_t DBGetFaceThumb(const char *key, CImageData **out);
int32_t DBGetSkinMask(const char *path, CImageData **out);
// Stores the image's byte size, width, height and its whole pixel buffer (refused when the path
// has a row); 1 or 0, kDBResultFailed for null arguments or an image without pixels.
int32_t DBAddSkinMask(const char *path, CImageData *image);
// Replaces the stored skin mask (or spot list) of the path in one transaction; 1 or 0,
// kDBResultFailed for null arguments.
int32_t DBReplaceSkinMask(const char *path, CImageData *image);
int32_t DBReplaceSpotParams(const char *path, int32_t flag, const SpotParams *spots);

// Null path or buffer → nothing. `*flag` gets the stored flag; when it is set, `*spots` gets the
// stored list with its count bounded to 0..500 and spots of impossible position or radius
// dropped. A stored text that does not decode to 6004 bytes leaves `*spots` as it was and the
// flag 0.
void DBGetSpotParams(const char *path, int32_t *flag, SpotParams *spots);
// Null path or buffer → kDBResultFailed; else 1 or 0.
int32_t DBAddSpotParams(const char *path, int32_t flag, const SpotParams *spots);
int32_t DBDeleteSpotParams(const char *path);

// Keeps the first `count` spots that lie on a frame of `width` × `height` (unknown when 0) with a
// radius of at least 1 and at most the longer side, in order, and bounds the count to 0..500.
// Spots after the count are left as they are unless spots were dropped.
void SanitizeSpotParams(SpotParams *spots, uint32_t width, uint32_t height);
