// The face-data record of a photo file: up to ten faces with their rectangles, smile, direction,
// roll and 95 feature points. A JPEG file carries it in a 0xFF 0xEE segment right after the start
// of image (or after an APP0 segment) behind the text "LUMETTA+"; a GIF or PNG file carries it at
// its very end behind the magic "QFTMOLO". Writers replace the file through a private temporary
// file beside it and a rename, so a failure leaves the photo as it was.
//
// Readers copy exactly the number of bytes the caller put in the record's size word, which must
// lie between 8 and the record's size. Stateless; any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine_records.h"

class CMediaInfo;

inline constexpr int kFaceDataMaxFaces = 10;
inline constexpr int32_t kFaceDataRecordSize = 8256;
inline constexpr char kFaceDataSegmentMarker[] = "LUMETTA+";
inline constexpr char kFaceDataTrailerMagic[] = "QFTMOLO";

// All integers little-endian, as the file holds them.
struct tagFaceDataRecord {
  int32_t dwSize;      // 8256
  int32_t nFaceCount;  // 0 to 10
  int32_t nWidth;      // the photo's frame size in pixels
  int32_t nHeight;
  int32_t rcFace[kFaceDataMaxFaces][4];  // left, top, right, bottom
  int32_t nSmile[kFaceDataMaxFaces];
  int32_t nDirection[kFaceDataMaxFaces];
  int32_t nRoll[kFaceDataMaxFaces];  // degrees
  FeaturePoints95 points[kFaceDataMaxFaces];
  char16_t szMarker[10];  // "Lumetta+", NUL-terminated, UTF-16LE
  uint8_t reserved[340];
};
static_assert(sizeof(tagFaceDataRecord) == 8256, "the record is stored byte-wise");
static_assert(offsetof(tagFaceDataRecord, rcFace) == 16 && offsetof(tagFaceDataRecord, nSmile) == 176 &&
              offsetof(tagFaceDataRecord, nDirection) == 216 && offsetof(tagFaceDataRecord, nRoll) == 256 &&
              offsetof(tagFaceDataRecord, points) == 296 && offsetof(tagFaceDataRecord, szMarker) == 7896);
static_assert(std::endian::native == std::endian::little, "the record is read and written in place");

// A zeroed record with its size word and the product marker.
void InitFaceDataRecord(tagFaceDataRecord *record);

// Photo records: 1 when the photo's faces were written (JPEG "jpg", GIF and PNG), 0 when it has
// none, its kind has no face-data form, or the write failed.
int32_t SaveFaceDataToPhoto(CMediaInfo *photo);
// 1 when faces were read from the file (record marker, frame size and at least one face with
// area), stored in the photo with detection state 16; else 0 and the photo is unchanged.
// Rectangles are clipped to the frame and points clamped into it.
int32_t LoadFaceDataFromPhoto(CMediaInfo *photo);

bool ReadFaceDataSegment(const char *path, tagFaceDataRecord *record);
bool ReadFaceDataTrailer(const char *path, tagFaceDataRecord *record);
// Puts the record into a JPEG file, replacing the earlier face-data segment wherever it stands.
bool WriteFaceDataSegment(const char *path, const tagFaceDataRecord *record);
// Appends the record to a GIF or PNG file, replacing an earlier trailer of the same size.
bool WriteFaceDataTrailer(const char *path, const tagFaceDataRecord *record);
// The total length (length field + 2) of the face-data segment when the file's first 0xFF 0xEE
// segment carries the marker, else 0.
int32_t FindFaceDataSegment(const char *path, tagFaceDataRecord *record);

// Reads the face-data record of a JPEG file (when it has one) and writes the file embedded in the
// 0xFF 0xEF segments that follow it (or follow the start of image) to `destination`, through a
// private temporary file beside it and a rename. False, the destination untouched, when there is
// no such segment or the file is damaged.
bool ExtractEmbeddedFile(const char *source, const char *destination, tagFaceDataRecord *record);

// The stored size of the file's first image (no orientation, no rounding); false when it cannot
// be read, the outs then untouched.
bool GetImageSizeByPath(const char *path, int32_t *width, int32_t *height);
