// The face-data segment of JPEG files and the trailer of GIF and PNG files.
#include "face_data.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "face_info.h"
#include "image_file.h"
#include "imageio.h"
#include "media_info.h"
#include "safefile.h"

namespace {

// Stores a fixed-size face record inside photo files and reads it back, as a marked JPEG segment
// or as a trailer at the end of the file. The two photo-level functions at the bottom choose the
// form by file extension, convert between a CFaceInfoSet and the record, and pass the record to
// the path-level readers and writers. The JPEG functions share one segment walk that ends at the
// first 0xFF 0xEE segment. Files are written through ReplaceFile, which renames a finished
// temporary file over the target. No state is kept between calls.
constexpr size_t kMarkerLength = sizeof(kFaceDataSegmentMarker) - 1;  // 8
constexpr size_t kMagicLength = sizeof(kFaceDataTrailerMagic) - 1;     // 7
constexpr size_t kMaxSegmentPayload = 65533;                           // a 16-bit length less itself
constexpr int64_t kMinJpegBytes = 4;  // start of image and one marker

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

File Open(const char *path, const char *mode) { return File(path ? fopen(path, mode) : nullptr); }

int64_t RegularFileSize(const char *path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

// The caller's record size: between the size word and count fields and the whole record.
bool RecordSizeOk(const tagFaceDataRecord *record) {
  // dwSize becomes a copy length, so both bounds are tested while it is still signed; -8 would
  // turn into a huge size_t.
  return record && record->dwSize >= 8 && record->dwSize <= kFaceDataRecordSize;
}

bool ReadBytes(FILE *f, void *out, size_t n) { return fread(out, 1, n, f) == n; }

// A face-data segment found by walking the segments after the start of image.
struct Segment {
  bool found = false;    // the first 0xFF 0xEE segment carries the marker
  int64_t offset = 0;    // of its 0xFF
  uint32_t length = 0;   // its length field
};

// Walks from after 0xFF 0xD8 to the first 0xFF 0xEE segment; false on any malformed step or
// when there is none. On true the file stands at that segment's payload, `length` is its length
// field and `offset` the position of its marker.
bool SeekFirstEE(FILE *f, int64_t *offset, uint32_t *length) {
  for (;;) {
    const int64_t at = ftello(f);
    uint8_t marker[2], len[2];
    // A start-of-image marker has no length field, so a second one would make the bytes behind it
    // pass for a length.
    if (!ReadBytes(f, marker, 2) || marker[0] != 0xFF || (marker[1] == 0xD8)) return false;
    if (!ReadBytes(f, len, 2)) return false;
    // Big-endian, and counting its own two bytes but not the marker: 0x00 0x10 is 16, with 14
    // bytes of payload.
    const uint32_t l = (uint32_t(len[0]) << 8) | len[1];
    if (marker[1] == 0xEE) {
      *offset = at;
      *length = l;
      return true;
    }
    // Below 2 the unsigned subtraction would wrap. Seeking past the end succeeds, so a cut file is
    // noticed at the next read.
    if (l < 2 || fseeko(f, off_t(l - 2), SEEK_CUR) != 0) return false;
  }
}

bool OpenJpeg(const char *path, File *out) {
  if (RegularFileSize(path) < kMinJpegBytes) return false;
  File f = Open(path, "rb");
  uint8_t soi[2];
  if (!f || !ReadBytes(f.get(), soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
  *out = std::move(f);
  return true;
}

Segment FindSegment(const char *path) {
  Segment segment;
  File f;
  if (!OpenJpeg(path, &f)) return segment;
  int64_t offset = 0;
  uint32_t length = 0;
  // SeekFirstEE does not check the length it reports for the 0xFF 0xEE segment, so 0 and 1 are
  // refused before the unsigned subtraction.
  if (!SeekFirstEE(f.get(), &offset, &length) || length <= 1 || length - 2 < kMarkerLength) return segment;
  char marker[kMarkerLength];
  if (!ReadBytes(f.get(), marker, kMarkerLength) || std::memcmp(marker, kFaceDataSegmentMarker, kMarkerLength) != 0)
    return segment;
  segment.found = true;
  segment.offset = offset;
  segment.length = length;
  return segment;
}

// Copies `count` bytes (all the rest when negative) from `in` to `out`.
bool CopyBytes(FILE *in, FILE *out, int64_t count) {
  std::vector<char> buffer(65536);
  while (count != 0) {
    const size_t want = count < 0 ? buffer.size() : size_t(std::min<int64_t>(count, int64_t(buffer.size())));
    const size_t got = fread(buffer.data(), 1, want, in);
    // An early end is a failure when a fixed count was asked for; with a negative count it is the
    // normal end unless a read error is set.
    if (got == 0) return count < 0 && !ferror(in);
    if (fwrite(buffer.data(), 1, got, out) != got) return false;
    if (count > 0) count -= int64_t(got);
  }
  return true;
}

// Writes a new file beside `path` through `fill`, then renames it over `path`; the old file
// stays whole on any failure. The new file keeps the old one's permission bits (0666 less the
// umask for a new file when `may_create`).
template <class Fill>
bool ReplaceFile(const char *path, Fill fill, bool may_create = false) {
  struct stat st;
  unsigned mode = 0666;
  if (::stat(path, &st) == 0) mode = unsigned(st.st_mode & 0777);
  else if (!may_create) return false;
  std::string temp;
  int fd = -1;
  if (safefile::CreateTempBeside(path, mode, &temp, &fd) != 0) return false;
  FILE *out = fdopen(fd, "wb");
  if (!out) {
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  bool ok = fill(out);
  // Each call stands before `&& ok` so that it runs even after a failure and fclose releases the
  // descriptor. fsync precedes the rename, so the data is on disk before the name points to it.
  ok = fflush(out) == 0 && ok;
  ok = ::fsync(fileno(out)) == 0 && ok;
  ok = fclose(out) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::string LowerExtension(const char *path) {
  std::string ext = GetPathExtension(path);
  for (char &c : ext) c = char(tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Ignores case and insists on the terminator: indexes 0 to 7 must match and index 8 must be 0. The
// ASCII test keeps the argument of tolower in its range.
bool MarkerIsProduct(const tagFaceDataRecord &record) {
  static const char kProduct[] = "lumetta+";
  for (size_t i = 0; i < 10; ++i) {
    const char16_t c = record.szMarker[i];
    if (i == sizeof(kProduct) - 1) return c == 0;
    if (c > 127 || tolower(int(c)) != kProduct[i]) return false;
  }
  return false;
}

bool FrameSize(CMediaInfo *photo, const std::string &path, int32_t *w, int32_t *h) {
  MediaPhotoInfo info;
  photo->GetPhotoInfo(&info);
  *w = info.frameWidth;
  *h = info.frameHeight;
  if (*w == 0) return GetImageSizeByPath(path.c_str(), w, h);
  return true;
}

}  // namespace

void InitFaceDataRecord(tagFaceDataRecord *record) {
  std::memset(record, 0, sizeof *record);
  record->dwSize = kFaceDataRecordSize;
  for (size_t i = 0; i < sizeof("Lumetta+") - 1; ++i) record->szMarker[i] = char16_t("Lumetta+"[i]);
}

bool GetImageSizeByPath(const char *path, int32_t *width, int32_t *height) {
  if (!path || !width || !height) return false;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok() || props.value.width > INT32_MAX || props.value.height > INT32_MAX) return false;
  *width = int32_t(props.value.width);
  *height = int32_t(props.value.height);
  return true;
}

int32_t FindFaceDataSegment(const char *path, tagFaceDataRecord *) {
  const Segment segment = FindSegment(path);
  // A full record has 8 + 8256 + 2 = 8266 in the length field, which leaves out the 2 marker
  // bytes, so the result is 8268.
  return segment.found ? int32_t((segment.length + 2) & 0xFFFF) : 0;
}

// The caller sets dwSize to the number of bytes wanted; a longer payload is accepted, a shorter
// one refused. The copy covers the size word too, so afterwards dwSize is the file's value.
bool ReadFaceDataSegment(const char *path, tagFaceDataRecord *record) {
  if (!path || !RecordSizeOk(record)) return false;
  File f;
  if (!OpenJpeg(path, &f)) return false;
  int64_t offset = 0;
  uint32_t length = 0;
  if (!SeekFirstEE(f.get(), &offset, &length) || length <= 1) return false;
  const size_t payload = length - 2, size = size_t(record->dwSize);
  if (kMarkerLength + size > payload) return false;
  std::vector<char> bytes(payload);
  if (!ReadBytes(f.get(), bytes.data(), payload)) return false;
  if (std::memcmp(bytes.data(), kFaceDataSegmentMarker, kMarkerLength) != 0) return false;
  std::memcpy(record, bytes.data() + kMarkerLength, size);
  return true;
}

// Counts back from the end by the caller's dwSize: with 8256 the magic must start 8263 bytes
// before the end. A trailer of another size is not looked for.
bool ReadFaceDataTrailer(const char *path, tagFaceDataRecord *record) {
  if (!path || !RecordSizeOk(record)) return false;
  const size_t size = size_t(record->dwSize);
  const int64_t file_size = RegularFileSize(path);
  if (file_size < int64_t(kMagicLength + size)) return false;
  File f = Open(path, "rb");
  if (!f || fseeko(f.get(), off_t(file_size - int64_t(kMagicLength + size)), SEEK_SET) != 0) return false;
  std::vector<char> bytes(kMagicLength + size);
  if (!ReadBytes(f.get(), bytes.data(), bytes.size())) return false;
  if (std::memcmp(bytes.data(), kFaceDataTrailerMagic, kMagicLength) != 0) return false;
  std::memcpy(record, bytes.data() + kMagicLength, size);
  return true;
}

bool WriteFaceDataSegment(const char *path, const tagFaceDataRecord *record) {
  if (!path || !RecordSizeOk(record)) return false;
  const size_t size = size_t(record->dwSize);
  if (size + kMarkerLength > kMaxSegmentPayload) return false;
  // Looked up before writing, because the new segment goes to the front while the old one may
  // stand behind others, such as EXIF.
  const Segment old = FindSegment(path);
  File in;
  if (!OpenJpeg(path, &in)) return false;
  return ReplaceFile(path, [&](FILE *out) {
    static const uint8_t kSoi[2] = {0xFF, 0xD8};
    if (fwrite(kSoi, 1, 2, out) != 2) return false;
    uint8_t next[4];
    const bool have_next = ReadBytes(in.get(), next, 2);
    // JFIF wants its APP0 segment directly behind the start of image, so that one is copied first.
    // Otherwise the seek below puts back the two bytes just read.
    if (have_next && next[0] == 0xFF && next[1] == 0xE0) {
      if (!ReadBytes(in.get(), next + 2, 2)) return false;
      const uint32_t l = (uint32_t(next[2]) << 8) | next[3];
      if (l < 2 || fwrite(next, 1, 4, out) != 4 || !CopyBytes(in.get(), out, int64_t(l) - 2)) return false;
    } else if (fseeko(in.get(), 2, SEEK_SET) != 0) {
      return false;
    }
    // For a full record 8266, or 0x204A, so the head is FF EE 20 4A.
    const uint32_t length = uint32_t(size + kMarkerLength + 2);
    const uint8_t head[4] = {0xFF, 0xEE, uint8_t(length >> 8), uint8_t(length)};
    if (fwrite(head, 1, 4, out) != 4 || fwrite(kFaceDataSegmentMarker, 1, kMarkerLength, out) != kMarkerLength ||
        fwrite(record, 1, size, out) != size)
      return false;
    // The rest of the photo, without the earlier segment where it stands.
    if (old.found) {
      const int64_t here = ftello(in.get());
      if (old.offset < here) return false;  // cannot happen: it was found after what was copied
      // On a second write behind a 16-byte APP0 both positions are 20, so nothing is copied here
      // and reading resumes at 20 + 2 + 8266 = 8288.
      if (!CopyBytes(in.get(), out, old.offset - here)) return false;
      if (fseeko(in.get(), off_t(old.offset + 2 + old.length), SEEK_SET) != 0) return false;
    }
    return CopyBytes(in.get(), out, -1);
  });
}

bool WriteFaceDataTrailer(const char *path, const tagFaceDataRecord *record) {
  if (!path || !RecordSizeOk(record)) return false;
  const int64_t file_size = RegularFileSize(path);
  if (file_size < 0) return false;
  const size_t size = size_t(record->dwSize);
  tagFaceDataRecord scratch;
  // The reader needs the size to know where to look; using the new record's size finds a trailer
  // that stands exactly where this one would.
  scratch.dwSize = record->dwSize;
  int64_t keep = file_size;
  if (ReadFaceDataTrailer(path, &scratch)) {
    keep = file_size - int64_t(kMagicLength + size);
    if (keep <= 0) return false;
  }
  File in = Open(path, "rb");
  if (!in) return false;
  // One replacement holds the photo without its old trailer and the new one.
  return ReplaceFile(path, [&](FILE *out) {
    return CopyBytes(in.get(), out, keep) && fwrite(kFaceDataTrailerMagic, 1, kMagicLength, out) == kMagicLength &&
           fwrite(record, 1, size, out) == size;
  });
}

bool ExtractEmbeddedFile(const char *source, const char *destination, tagFaceDataRecord *record) {
  if (!source || !destination) return false;
  File f;
  if (!OpenJpeg(source, &f)) return false;
  // After the face-data segment when there is one, else right after the start of image.
  int64_t offset = 0;
  uint32_t length = 0;
  // Any first 0xFF 0xEE segment is passed over, but its record is copied only with the right
  // marker and a fitting size. A null record is allowed and just receives nothing.
  if (SeekFirstEE(f.get(), &offset, &length) && length > 1) {
    const size_t payload = length - 2;
    std::vector<char> bytes(payload);
    if (!ReadBytes(f.get(), bytes.data(), payload)) return false;
    if (RecordSizeOk(record) && kMarkerLength + size_t(record->dwSize) <= payload &&
        std::memcmp(bytes.data(), kFaceDataSegmentMarker, kMarkerLength) == 0)
      std::memcpy(record, bytes.data() + kMarkerLength, size_t(record->dwSize));
  } else if (fseeko(f.get(), 2, SEEK_SET) != 0) {
    return false;
  }
  uint8_t marker[2];
  if (!ReadBytes(f.get(), marker, 2) || marker[0] != 0xFF || marker[1] != 0xEF) return false;
  return ReplaceFile(
      destination,
      [&](FILE *out) {
        std::vector<char> piece(kMaxSegmentPayload);
        for (;;) {
          uint8_t len[2];
          if (!ReadBytes(f.get(), len, 2)) return false;
          const uint32_t l = (uint32_t(len[0]) << 8) | len[1];
          if (l < 2) return false;
          const size_t p = l - 2;
          // Longer payloads are read whole even with a foreign marker, so the stream stands at the
          // next marker; 8 bytes or fewer hold no data behind the marker and are skipped.
          if (p > kMarkerLength) {
            if (!ReadBytes(f.get(), piece.data(), p)) return false;
            if (std::memcmp(piece.data(), kFaceDataSegmentMarker, kMarkerLength) == 0 &&
                fwrite(piece.data() + kMarkerLength, 1, p - kMarkerLength, out) != p - kMarkerLength)
              return false;
          } else if (fseeko(f.get(), off_t(p), SEEK_CUR) != 0) {
            return false;
          }
          // The pieces end at the end of the file or at the first other marker.
          if (!ReadBytes(f.get(), marker, 2) || marker[0] != 0xFF || marker[1] != 0xEF) return !ferror(f.get());
        }
      },
      true);
}

// Takes the first ten faces. A missing face or one without area leaves its slot zeroed though
// nFaceCount counts it; the loader drops that slot again because its rectangle is empty.
int32_t SaveFaceDataToPhoto(CMediaInfo *photo) {
  if (!photo) return 0;
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces) || faces->GetFaceCount() < 1) return 0;
  const std::string path = photo->GetPath().value_or("");
  tagFaceDataRecord record;
  InitFaceDataRecord(&record);
  const int32_t n = std::min(faces->GetFaceCount(), kFaceDataMaxFaces);
  record.nFaceCount = n;
  if (!FrameSize(photo, path, &record.nWidth, &record.nHeight)) return 0;
  for (int32_t i = 0; i < n; ++i) {
    CZBAutoPtr<CFaceInfo> face;
    if (!faces->GetFaceAt(i, &face)) continue;
    CFaceFeaturePointsParam points;
    face->CopyFeaturePoints(&points);
    if (points.right == points.left || points.bottom == points.top) continue;
    record.rcFace[i][0] = points.left;
    record.rcFace[i][1] = points.top;
    record.rcFace[i][2] = points.right;
    record.rcFace[i][3] = points.bottom;
    record.nSmile[i] = points.smile;
    record.nDirection[i] = points.direction;
    record.nRoll[i] = points.roll;
    record.points[i] = points.featurePoints;
  }
  // The extension alone decides the form; "jpeg" matches neither branch, so such a file is left as
  // it is and the result is 0.
  const std::string ext = LowerExtension(path.c_str());
  bool written = false;
  if (ext == "gif" || ext == "png") written = WriteFaceDataTrailer(path.c_str(), &record);
  else if (ext == "jpg") written = WriteFaceDataSegment(path.c_str(), &record);
  return written ? 1 : 0;
}

int32_t LoadFaceDataFromPhoto(CMediaInfo *photo) {
  if (!photo) return 0;
  const std::string path = photo->GetPath().value_or("");
  const std::string ext = LowerExtension(path.c_str());
  if (path.empty() || ext.empty()) return 0;
  tagFaceDataRecord record;
  std::memset(&record, 0, sizeof record);
  record.dwSize = kFaceDataRecordSize;
  bool read = false;
  if (ext == "gif" || ext == "png") read = ReadFaceDataTrailer(path.c_str(), &record);
  else if (ext == "jpg") read = ReadFaceDataSegment(path.c_str(), &record);
  // The reader has replaced dwSize with the stored value, so it is tested again here.
  if (!read || record.dwSize != kFaceDataRecordSize || !MarkerIsProduct(record)) return 0;
  int32_t w = 0, h = 0;
  // Rectangles are in pixels of the frame they were saved for, so another size makes them
  // meaningless. Positive sizes also keep the upper bounds of the clamps below from falling under
  // 0.
  if (!FrameSize(photo, path, &w, &h) || w <= 0 || h <= 0 || record.nWidth != w || record.nHeight != h) return 0;

  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet(path.c_str(), 0);
  // The count comes from the file: 50 becomes 10, and a negative count runs the loop zero times.
  const int32_t n = std::min(record.nFaceCount, kFaceDataMaxFaces);
  for (int32_t i = 0; i < n; ++i) {
    // Clipped to the frame; faces left without area are dropped.
    const int32_t left = std::clamp(record.rcFace[i][0], 0, w), top = std::clamp(record.rcFace[i][1], 0, h);
    const int32_t right = std::clamp(record.rcFace[i][2], 0, w), bottom = std::clamp(record.rcFace[i][3], 0, h);
    if (right - left <= 0 || bottom - top <= 0) continue;
    // The stored count decides, not the number of faces kept: three stored with one dropped give
    // two faces with keys. The key uses the clipped rectangle.
    const std::string key = record.nFaceCount >= 2 ? photo->MakeFaceKey(left, top, right, bottom) : std::string();
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo(key.empty() ? nullptr : key.c_str());
    CFaceFeaturePointsParam points;
    points.left = left, points.top = top, points.right = right, points.bottom = bottom;
    points.flag = 0;
    for (int k = 0; k < 95; ++k) {
      // Points name pixels and end at w - 1 and h - 1, while right and bottom may equal w and h.
      points.featurePoints.pt[k].x = std::clamp(record.points[i].pt[k].x, 0, w - 1);
      points.featurePoints.pt[k].y = std::clamp(record.points[i].pt[k].y, 0, h - 1);
    }
    points.DeriveKeyPoints();
    points.smile = record.nSmile[i];
    points.direction = record.nDirection[i];
    points.roll = record.nRoll[i];
    face->SetAllFeaturePoints(&points);
    faces->AddFace(face);
  }
  if (faces->GetFaceCount() == 0) return 0;
  photo->SetFaceInfoSet(faces);
  photo->SetDetectStatus(kDetectStateFacesReady);
  return 1;
}
