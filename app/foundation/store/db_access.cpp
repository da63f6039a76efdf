// Accessors between the photo record's forms and the photo database's rows.
#include "db_access.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base64.h"
#include "image_data.h"
#include "photo_database.h"

namespace {

// Translates between the plain structs callers use and the row models of LumettaDataBaseManager,
// which does the storage work. Thumbnails, skin masks and spot lists are stored as Base64 text. On
// the way back, faces, pixel buffers and spots are checked against their frame or header before a
// caller gets them. Both image kinds are read through DecodeImageBuffer, and HandOutImage wraps
// the result when a CImageData is wanted.
constexpr size_t kDibHeaderBytes = 40;
// Positions without a known frame are still bounded: no photo we open is this large.
constexpr int64_t kMaxUnknownSide = 65535;

bool IsNull(const char *text) { return text == nullptr; }

// Signed values are stored as their unsigned bit patterns, and DBGetFileInfo casts them back: a
// left of -5 is stored as 4294967291 and read as -5 again.
OneFaceInfo ToOneFaceInfo(const DBFaceInfo &face) {
  OneFaceInfo f;
  f.dwLeft = static_cast<uint32_t>(face.left);
  f.dwTop = static_cast<uint32_t>(face.top);
  f.dwRight = static_cast<uint32_t>(face.right);
  f.dwBottom = static_cast<uint32_t>(face.bottom);
  f.dwFaceSmile = static_cast<uint32_t>(face.smile);
  f.dwFaceDir = static_cast<uint32_t>(face.faceDir);
  f.dwFaceRollDir = static_cast<uint32_t>(face.rollDir);
  f.dwUserSelected = face.userSelected;
  f.dwUserReserved0 = face.userReserved0;
  f.dwUserReserved1 = face.userReserved1;
  f.featurePointsArray.reserve(kDBFacePointCount);
  for (const DBFacePoint &p : face.points)
    f.featurePointsArray.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
  // Added even when the key is empty, so that each face brings exactly one key. DBGetFileInfo
  // pairs keys with faces by position and ignores all of them when the numbers differ.
  f.faceThumbIDArray.push_back(face.faceKey);
  return f;
}

// `faces` must point to at least `count` records; with a count of 0 it is not read.
std::vector<OneFaceInfo> ToOneFaceInfos(const DBFaceInfo *faces, size_t count) {
  std::vector<OneFaceInfo> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(ToOneFaceInfo(faces[i]));
  return out;
}

FileModel ToFileModel(const DBFileInfo &info) {
  FileModel model;
  model.filePath = info.path;
  model.fileSize = info.fileSize;
  model.frameWidth = info.frameWidth;
  model.frameHeight = info.frameHeight;
  model.modifyTime = store::MakeTimeText(info.modifyTimeLow, info.modifyTimeHigh);
  model.existShootingTime = info.hasCaptureTime;
  // Written even without a capture time; existShootingTime is what tells DBGetFileInfo whether to
  // parse this text.
  model.shootingTime = store::MakeTimeText(info.captureTimeLow, info.captureTimeHigh);
  model.faceDetectStatus = info.faceCount;
  return model;
}

// The faces of `info` to store: at most faceCount of them.
std::vector<OneFaceInfo> FacesToStore(const DBFileInfo &info) {
  // A faceCount of 3 with 2 records stores 2 faces, while ToFileModel still writes the 3;
  // DBGetFileInfo settles the difference when reading.
  size_t count = std::min<size_t>(info.faceCount, info.faces.size());
  return ToOneFaceInfos(info.faces.data(), count);
}

// A stored coordinate a face point may have: a number at most one frame side off the frame.
bool NearFrame(float v, int64_t side) {
  // For a side of 100 this accepts -100 up to, but not including, 200. The finite test refuses NaN
  // and the infinities.
  const double d = static_cast<double>(v);
  return std::isfinite(d) && d >= -static_cast<double>(side) && d < 2.0 * static_cast<double>(side);
}

// Truncates toward zero into the 32-bit range; NaN gives 0.
int32_t PointCoordinate(float v) {
  // NaN is the only value unequal to itself. DBGetFileInfo converts a point even when NearFrame
  // has just refused it, so every float must be accepted here.
  if (!(v == v)) return 0;
  double t = std::trunc(static_cast<double>(v));
  // The limits are tested before the cast because converting an out-of-range floating value to an
  // integer is undefined. A double holds both limits exactly.
  if (t > INT32_MAX) return INT32_MAX;
  if (t < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// Built byte by byte, so neither the alignment of `p` nor the host's byte order matters. Each byte
// is widened to unsigned first, since a shift by 24 could otherwise reach the sign bit of an int.
int32_t ReadLE32(const uint8_t *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}
uint16_t ReadLE16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Decodes `text` to `data_size` bytes and checks them as a whole pixel buffer: a 40-byte bitmap
// header of a known depth, then exactly its rows.
bool DecodeImageBuffer(const std::string &text, int64_t data_size, DBImageBuffer *out) {
  // Besides refusing a buffer without rows, this guarantees that the header reads below stay
  // inside `bytes`.
  if (data_size <= static_cast<int64_t>(kDibHeaderBytes)) return false;
  std::vector<uint8_t> bytes = store::Base64Decode(text);
  // Too few bytes are refused, while extra ones are cut off, so the stored size decides where the
  // buffer ends.
  if (static_cast<int64_t>(bytes.size()) < data_size) return false;
  bytes.resize(static_cast<size_t>(data_size));
  const uint8_t *h = bytes.data();
  int32_t header_size = ReadLE32(h);
  int32_t width = ReadLE32(h + 4);
  int32_t height = ReadLE32(h + 8);
  uint16_t bits = ReadLE16(h + 14);
  // INT32_MIN is refused because it has no positive 32-bit counterpart, so the height handed out
  // can be negated by whoever needs a row count.
  if (header_size != static_cast<int32_t>(kDibHeaderBytes) || width <= 0 || height == 0 ||
      height == INT32_MIN)
    return false;
  if (bits != 8 && bits != 24 && bits != 32) return false;  // the depths of our image buffers
  // Rows are padded to a multiple of 4 bytes. Width 3 at 24 bits is 72 bits, (72 + 31) / 32 * 4 =
  // 12 bytes; with a height of -2 the whole buffer must be 40 + 24 = 64 bytes. That leaves no room
  // for a colour table, even at 8 bits.
  int64_t pitch = (static_cast<int64_t>(width) * bits + 31) / 32 * 4;
  int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (static_cast<int64_t>(kDibHeaderBytes) + pitch * rows != data_size) return false;
  // `*out` is written only after the last check, so a refused buffer leaves the caller's struct as
  // it was.
  out->width = width;
  out->height = height;
  out->bitsPerPixel = bits;
  out->bytes = std::move(bytes);
  return true;
}

int32_t OneOrZero(bool ok) { return ok ? 1 : 0; }

}  // namespace

// Rebuilds each face from three parallel arrays: its box from faceInfoArray[i], its 95 points from
// index i * 95 on, and its key from index i. The index follows the stored rows and not the
// accepted faces, so a refused face does not shift the data of those after it.
int32_t DBGetFileInfo(const char *path, DBFileInfo *info) {
  if (IsNull(path) || path[0] == '\0' || !info) return kDBResultFailed;
  auto model = LumettaDataBaseManager::getFileModelWithFilePath(path);
  if (!model) return kDBResultFailed;
  *info = DBFileInfo();
  info->path = path;
  info->fileSize = model->fileSize;
  info->frameWidth = model->frameWidth;
  info->frameHeight = model->frameHeight;
  store::ParseTimeText(model->modifyTime, &info->modifyTimeLow, &info->modifyTimeHigh);
  info->hasCaptureTime = model->existShootingTime;
  if (info->hasCaptureTime)
    store::ParseTimeText(model->shootingTime, &info->captureTimeLow, &info->captureTimeHigh);
  info->faceCount = 0;
  // A count beyond the stored face rows is damage; never make more records than there are rows.
  const size_t rows = model->faceInfoArray.size();
  // The smaller number wins both ways: a status of 2 with 3 rows reads 2 faces, yet the pairing
  // checks below still expect points and keys for all 3 rows.
  uint32_t count = static_cast<uint32_t>(std::min<size_t>(model->faceDetectStatus, rows));
  if (count == 0) return 0;
  // Stored boxes and points are outside data: boxes are clipped to the photo's frame and points
  // kept on it; a face whose rows cannot be trusted is refused whole.
  const int64_t frame_w = info->frameWidth ? info->frameWidth : kMaxUnknownSide;
  const int64_t frame_h = info->frameHeight ? info->frameHeight : kMaxUnknownSide;
  // std::clamp needs lo <= hi. The fallback above makes each side at least 1, so even the upper
  // limit of side - 1 used for points is valid.
  auto clip = [](int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); };
  const auto &points = model->faceInfoSet.featurePointsArray;
  const auto &keys = model->faceInfoSet.faceThumbIDArray;
  // Points and keys belong to faces by row order only: with rows missing or extra the pairing is
  // lost, and any face would get another's points.
  const bool points_whole = points.size() == rows * kDBFacePointCount;
  const bool keys_whole = keys.size() == rows;
  info->faces.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const OneFaceInfo &row = model->faceInfoArray[i];
    DBFaceInfo face;
    // The cast to signed comes first so that a stored -5 is clipped to 0; taken as unsigned it
    // would land on the far edge.
    face.left = clip(static_cast<int32_t>(row.dwLeft), 0, frame_w);
    face.top = clip(static_cast<int32_t>(row.dwTop), 0, frame_h);
    face.right = clip(static_cast<int32_t>(row.dwRight), 0, frame_w);
    face.bottom = clip(static_cast<int32_t>(row.dwBottom), 0, frame_h);
    // Tested after clipping, so a box wholly off the frame is caught too: left -50 and right -10
    // both become 0 and leave no width.
    bool ok = points_whole && face.right > face.left && face.bottom > face.top;
    const size_t first = static_cast<size_t>(i) * kDBFacePointCount;
    // `ok` in the condition also guards the indexing: when the point rows are not whole, `points`
    // is never read.
    for (size_t k = 0; ok && k < static_cast<size_t>(kDBFacePointCount); ++k) {
      const DBPointF &p = points[first + k];
      ok = NearFrame(p.x, frame_w) && NearFrame(p.y, frame_h);
      // Points stop at the last pixel, whereas box edges may equal the frame side. On a frame 100
      // wide, a point at 150 passes NearFrame and becomes 99.
      face.points[k].x = clip(PointCoordinate(p.x), 0, frame_w - 1);
      face.points[k].y = clip(PointCoordinate(p.y), 0, frame_h - 1);
    }
    if (!ok) {
      ++info->refusedFaces;
      continue;
    }
    face.smile = static_cast<int32_t>(row.dwFaceSmile);
    face.faceDir = static_cast<int32_t>(row.dwFaceDir);
    face.rollDir = static_cast<int32_t>(row.dwFaceRollDir);
    face.userSelected = row.dwUserSelected;
    face.userReserved0 = row.dwUserReserved0;
    face.userReserved1 = row.dwUserReserved1;
    // Lost key pairing costs only the key: the face is kept with an empty one, as a new face has.
    if (keys_whole) face.faceKey = keys[i];
    info->faces.push_back(std::move(face));
  }
  // May be lower than the stored count; faceCount plus refusedFaces equals the number of rows
  // examined.
  info->faceCount = static_cast<uint32_t>(info->faces.size());
  return 0;
}

void DBAddFileInfo(const DBFileInfo &info) {
  FileModel model = ToFileModel(info);
  LumettaDataBaseManager::addFileInfoWithFileModel(&model, FacesToStore(info));
}

void DBDeleteFileInfo(const char *path) {
  if (IsNull(path)) return;
  LumettaDataBaseManager::deleteFileInfoWithFilePath(path);
}

int32_t DBReplaceFileInfo(const DBFileInfo &info) {
  FileModel model = ToFileModel(info);
  return OneOrZero(LumettaDataBaseManager::replaceFileInfoWithFileModel(&model, FacesToStore(info)));
}

int32_t DBSaveFaceInfo(const char *path, uint32_t count, const DBFaceInfo *faces) {
  if (IsNull(path)) return 0;
  // A count set this way can exceed the stored face rows; DBGetFileInfo lowers it again when
  // reading.
  if (count == 0 || !faces) return OneOrZero(LumettaDataBaseManager::updateFaceDetectStatus(count, path));
  return OneOrZero(
      LumettaDataBaseManager::updateFaceDetectStatus(count, ToOneFaceInfos(faces, count), path));
}

namespace {

// Null pixels pass only with a size of 0, where Base64Encode reads nothing. Such a row holds empty
// text, and DBReadFaceThumbBuffer reports it as having no thumbnail.
bool ThumbUsable(const char *key, const DBThumbData *thumb) {
  return !IsNull(key) && thumb && (thumb->pixels || thumb->byteSize == 0);
}

FaceThumbInfo ToThumbInfo(const char *key, const DBThumbData &thumb) {
  FaceThumbInfo info;
  info.faceKey = key;
  info.imageWidth = thumb.width;
  info.imageHeight = thumb.height;
  // The size before encoding, not the length of the text; DecodeImageBuffer needs it to check the
  // decoded bytes.
  info.dataSize = static_cast<int32_t>(thumb.byteSize);
  info.imageData = store::Base64Encode(thumb.pixels, thumb.byteSize);
  return info;
}

}  // namespace

int32_t DBReplaceFileInfoWithThumbs(const DBFileInfo &info, const std::vector<DBFaceThumb> &thumbs) {
  FileModel model = ToFileModel(info);
  const std::vector<OneFaceInfo> faces = FacesToStore(info);
  std::vector<FaceThumbInfo> rows;
  // Empty keys are skipped here because ThumbUsable lets them through, and an empty key marks a
  // new face without identifying it.
  for (const DBFaceThumb &t : thumbs)
    if (!t.key.empty() && ThumbUsable(t.key.c_str(), &t.thumb)) rows.push_back(ToThumbInfo(t.key.c_str(), t.thumb));
  // A result of 1 does not tell whether the thumbnails were stored, since the second attempt below
  // returns it too.
  if (LumettaDataBaseManager::replaceFileInfoWithThumbs(&model, faces, rows)) return 1;
  return OneOrZero(LumettaDataBaseManager::replaceFileInfoWithFileModel(&model, faces));
}

int32_t DBAddFaceThumb(const char *key, const DBThumbData *thumb) {
  if (!ThumbUsable(key, thumb)) return kDBResultFailed;
  const FaceThumbInfo info = ToThumbInfo(key, *thumb);
  LumettaDataBaseManager::addFaceThumbModel(&info);
  return 0;
}

int32_t DBDeleteFaceThumb(const char *key) {
  if (IsNull(key)) return kDBResultFailed;
  return OneOrZero(LumettaDataBaseManager::deleteFaceThumbWithFaceKey(key));
}

bool DBReadFaceThumbBuffer(const char *key, DBImageBuffer *out) {
  if (IsNull(key) || !out) return false;
  auto info = LumettaDataBaseManager::getFaceThumbWithFaceKey(key);
  if (!info || info->dataSize <= 0) return false;
  return DecodeImageBuffer(info->imageData, info->dataSize, out);
}

bool DBReadSkinMaskBuffer(const char *path, DBImageBuffer *out) {
  if (IsNull(path) || !out) return false;
  auto info = LumettaDataBaseManager::getSkinMaskInfoWithFilePath(path);
  if (!info || info->dataSize == 0) return false;
  return DecodeImageBuffer(info->imageData, info->dataSize, out);
}

// Width and height are stored as given. DBReadSkinMaskBuffer takes its dimensions from the header
// inside `bytes`, so the two should agree.
int32_t DBAddSkinMaskBuffer(const char *path, int32_t width, int32_t height, const uint8_t *bytes,
                            uint32_t byte_size) {
  if (IsNull(path) || !bytes) return kDBResultFailed;
  SkinMaskInfo info;
  info.filePath = path;
  info.imageWidth = width;
  info.imageHeight = height;
  info.dataSize = byte_size;
  info.imageData = store::Base64Encode(bytes, byte_size);
  return OneOrZero(LumettaDataBaseManager::addSkinMaskInfoWithSkinMask(&info));
}

namespace {

// A new image holding `buffer`, handed out with one reference.
int32_t HandOutImage(DBImageBuffer &buffer, CImageData **out) {
  CZBAutoPtr<CImageData> image = new CImageData;
  // A negative height only marks rows stored top first, so its magnitude is the row count. The
  // header within the bytes keeps the sign.
  uint32_t rows = static_cast<uint32_t>(buffer.height < 0 ? -static_cast<int64_t>(buffer.height) : buffer.height);
  if (image->SetImage(kPixelFormatDib, buffer.bytes.data(), static_cast<uint32_t>(buffer.bytes.size()),
                      static_cast<uint32_t>(buffer.width), rows, static_cast<uint32_t>(buffer.bitsPerPixel)) != S_OK)
    return kDBResultFailed;
  // This reference belongs to the caller, who must release it. It is taken only after SetImage
  // succeeded, so a failure leaves `*out` untouched.
  image->AddRef();
  *out = image.get();
  return 0;
}

// record->data must begin with the 40-byte header: reading back takes size and depth from there,
// not from the width and height stored beside it.
bool SkinMaskRow(const char *path, CImageData *image, SkinMaskInfo *info) {
  const ZBImageRecord *record = image->GetImageRecord();
  if (!record || !record->data) return false;
  info->filePath = path;
  info->imageWidth = static_cast<int32_t>(record->width);
  info->imageHeight = static_cast<int32_t>(record->height);
  info->dataSize = record->size;
  info->imageData = store::Base64Encode(record->data, record->size);
  return true;
}

}  // namespace

int32_t DBGetFaceThumb(const char *key, CImageData **out) {
  if (IsNull(key) || !out) return kDBResultFailed;
  DBImageBuffer buffer;
  if (!DBReadFaceThumbBuffer(key, &buffer)) return kDBResultFailed;
  return HandOutImage(buffer, out);
}

int32_t DBGetSkinMask(const char *path, CImageData **out) {
  if (IsNull(path) || !out) return kDBResultFailed;
  DBImageBuffer buffer;
  if (!DBReadSkinMaskBuffer(path, &buffer)) return kDBResultFailed;
  return HandOutImage(buffer, out);
}

int32_t DBAddSkinMask(const char *path, CImageData *image) {
  if (IsNull(path) || !image) return kDBResultFailed;
  SkinMaskInfo info;
  if (!SkinMaskRow(path, image, &info)) return kDBResultFailed;
  return OneOrZero(LumettaDataBaseManager::addSkinMaskInfoWithSkinMask(&info));
}

int32_t DBReplaceSkinMask(const char *path, CImageData *image) {
  if (IsNull(path) || !image) return kDBResultFailed;
  SkinMaskInfo info;
  if (!SkinMaskRow(path, image, &info)) return kDBResultFailed;
  return OneOrZero(LumettaDataBaseManager::replaceSkinMaskInfoWithSkinMask(&info));
}

int32_t DBDeleteSkinMask(const char *path) {
  if (IsNull(path)) return kDBResultFailed;
  return OneOrZero(LumettaDataBaseManager::deleteSkinMaskInfoWithFilePath(path));
}

// Compacts the list in place. `kept` never passes `i`, so no unread spot is overwritten. With a
// bad second spot out of three, the third moves to index 1, index 2 is zeroed and the count
// becomes 2.
void SanitizeSpotParams(SpotParams *spots, uint32_t width, uint32_t height) {
  int32_t count = std::clamp<int32_t>(spots->count, 0, kMaxSpotCount);
  int64_t w = width ? width : kMaxUnknownSide;
  int64_t h = height ? height : kMaxUnknownSide;
  int64_t max_radius = std::max(w, h);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const SpotParams::Spot s = spots->spots[i];
    // Both edges are inclusive, and x alone may pass the frame by kSpotColumnOffset. The radius
    // test also drops an all-zero slot that the count includes.
    bool ok = s.radius >= 1 && s.radius <= max_radius && s.x >= 0 && s.x <= w + kSpotColumnOffset &&
              s.y >= 0 && s.y <= h;
    if (ok) spots->spots[kept++] = s;
  }
  // Slots freed by dropped spots become empty again, as a new list's unused slots are.
  for (int32_t i = kept; i < count; ++i) spots->spots[i] = {0, 0, 0};
  spots->count = kept;
}

void DBGetSpotParams(const char *path, int32_t *flag, SpotParams *spots) {
  if (IsNull(path) || !spots) return;
  auto info = LumettaDataBaseManager::getSpotParamInfoWithFilePath(path);
  int32_t stored_flag = info ? info->existSpotParam : 0;
  if (flag) *flag = stored_flag;
  if (!info || stored_flag == 0) return;
  std::vector<uint8_t> bytes = store::Base64Decode(info->spotParam);
  // Longer data is accepted and only its first sizeof(SpotParams) bytes are used. Shorter data
  // takes back the flag already handed out, so the caller does not rely on a list it never got.
  if (bytes.size() < sizeof(SpotParams)) {
    if (flag) *flag = 0;
    return;
  }
  // Decoded into a local so that `*spots` changes only once the list has been bounded.
  SpotParams decoded;
  std::memcpy(&decoded, bytes.data(), sizeof decoded);
  // Starting from 0 matters: SanitizeSpotParams takes 0 as an unknown side and applies its general
  // limit.
  uint32_t width = 0, height = 0;
  LumettaDataBaseManager::getFrameSizeWithFilePath(path, &width, &height);
  SanitizeSpotParams(&decoded, width, height);
  *spots = decoded;
  // The flag is bounded separately from the list, so it can stay set although every spot was
  // dropped.
  if (flag) *flag = std::clamp<int32_t>(stored_flag, 0, kMaxSpotCount);
}

// Stores the struct's raw bytes, which makes the layout of SpotParams the storage format: changing
// it affects lists already stored. Spots are written unchecked, and DBGetSpotParams bounds them on
// reading.
int32_t DBAddSpotParams(const char *path, int32_t flag, const SpotParams *spots) {
  if (IsNull(path) || !spots) return kDBResultFailed;
  SpotParam info;
  info.filePath = path;
  info.existSpotParam = flag;
  info.spotParam = store::Base64Encode(spots, sizeof(SpotParams));
  return OneOrZero(LumettaDataBaseManager::addSpotParamInfoWithSkinMask(&info));
}

int32_t DBReplaceSpotParams(const char *path, int32_t flag, const SpotParams *spots) {
  if (IsNull(path) || !spots) return kDBResultFailed;
  SpotParam info;
  info.filePath = path;
  info.existSpotParam = flag;
  info.spotParam = store::Base64Encode(spots, sizeof(SpotParams));
  return OneOrZero(LumettaDataBaseManager::replaceSpotParamInfoWithSkinMask(&info));
}

int32_t DBDeleteSpotParams(const char *path) {
  if (IsNull(path)) return kDBResultFailed;
  return OneOrZero(LumettaDataBaseManager::deleteSpotParamInfoWithFilePath(path));
}
