// The shared image cache: one ImageData per path, decoded once, one texture per GL context,
// freed with its last user; and the framework's own bitmap source ImagePri.
#include <cmath>
#include <cstdlib>

#include "quindle/Application.h"
#include "quindle/QuiImage.h"

namespace PubQuindle {

namespace {
ShareResManager *g_manager = nullptr;

// The choice is made on each call, so the cache moves to the application's loader as soon as there
// is one.
ImgLoadThread &Loader() {
  static ImgLoadThread fallback;  // before the application exists (tests of the cache alone)
  Application *app = GetAppSingleton();
  return app ? app->GetImgLoadThread() : fallback;
}
}  // namespace

HRESULT ImagePri::QueryInterface(CFUUIDBytes, void **) { return kQuiNotImplemented; }
uint32_t ImagePri::AddRef() { return static_cast<uint32_t>(ref_count_.fetch_add(1) + 1); }

// fetch_sub returns the old count, so exactly one caller sees it reach zero and deletes. The count
// is kept in a local because the object may be gone by the return.
uint32_t ImagePri::Release() {
  int32_t count = ref_count_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<uint32_t>(count);
}

ImagePri::~ImagePri() { delete[] data_; }

// Takes ownership of data, which must come from new[]. Passing the current buffer again keeps it.
void ImagePri::SetData(uint8_t *data) {
  if (data != data_) delete[] data_;
  data_ = data;
}

// Returns the source's bitmap header only if the buffer really holds all the rows it promises,
// otherwise null. A 100x100 bitmap at 32 bits needs 40 + 400 * 100 = 40040 bytes. The pointer is
// borrowed from the source and lasts no longer than its data.
const tagBITMAPINFOHEADER *ThumbBitmap(ImageThumb *source) {
  if (!source) return nullptr;
  uint32_t type = source->GetDataType();
  const void *data = source->GetData();
  if (type != 1 || !data) return nullptr;
  long size = source->GetDataSize();
  if (size < static_cast<long>(sizeof(tagBITMAPINFOHEADER))) return nullptr;
  auto *h = static_cast<const tagBITMAPINFOHEADER *>(data);
  uint64_t row = BitmapRowBytes(h->biWidth, h->biBitCount);
  uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(h->biHeight)));
  // Dividing the limit instead of multiplying keeps row * rows from overflowing in the next test.
  // The subtraction there can't wrap, as the size is already known to cover the header.
  if (!row || !rows || rows > (uint64_t{1} << 40) / row) return nullptr;
  if (static_cast<uint64_t>(size) - sizeof(tagBITMAPINFOHEADER) < row * rows) return nullptr;
  return h;
}

ShareResManager *ShareResManager::GetSingleton() {
  if (!g_manager) g_manager = new ShareResManager();
  return g_manager;
}

ShareResManager *GetShareImageManager() { return ShareResManager::GetSingleton(); }

void UnInitShareManager() {
  delete g_manager;
  g_manager = nullptr;
}

// The caller owes one Release for each call. A known entry gets another reference, and a new one
// is returned on its creation reference. The map itself holds none, so it doesn't keep an image
// alive.
ImageData *ShareResManager::RetainDataByKey(const std::string &key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second->AddRef();
    return it->second;
  }
  auto *data = new ImageData(key);
  entries_[key] = data;
  return data;
}

void ShareResManager::RemoveDataByKey(const std::string &key) { entries_.erase(key); }

ImageData::ImageData(std::string key) : key_(std::move(key)) {}

// Deletes the records whatever their use count, so a user must Detach before releasing its
// reference. The last step removes the map's pointer to this object.
ImageData::~ImageData() {
  for (auto &[context, record] : records_) {
    if (record->texture) record->texture->Release();
    delete record;
  }
  records_.clear();
  FreePixels();
  GetShareImageManager()->RemoveDataByKey(key_);
}

void ImageData::FreePixels() {
  ImgLoadThread::ReleaseImageData(pixels_);
  pixels_ = nullptr;
}

// Never returns null, but the record's texture may be null after a failed load. The use is counted
// even then, so the caller has to Detach in both cases. Each call tries again to make a missing
// texture.
ImageData_discard *ImageData::Attach(void *context) {
  ImageData_discard *&record = records_[context];
  if (!record) record = new ImageData_discard{context, nullptr, 0};
  if (!record->texture) CreateDefaultTexture(context, record);
  ++record->use_count;
  return record;
}

// Sets the caller's pointer to null in each case. The texture goes with the record's last use: at
// two users the first Detach just lowers the count to 1.
void ImageData::Detach(ImageData_discard *&record) {
  if (!record) return;
  auto it = records_.find(record->context);
  if (it != records_.end() && it->second == record && --record->use_count <= 0) {
    if (record->texture) record->texture->Release();
    delete record;
    records_.erase(it);
  }
  record = nullptr;
}

bool ImageData::CreateDefaultTexture(void *context, ImageData_discard *record) {
  if (!record || !LoadImage()) return false;
  OPENGLHelper::AssignTexture(pixels_, flags_ | kTexPremultiplied, context, record->texture);
  return record->texture != nullptr;
}

// Decodes at most once while pixels_ is held. The size is checked first, so a file without a
// usable size isn't decoded.
bool ImageData::LoadImage() {
  if (pixels_) return true;
  SIZE size;
  if (key_.empty() || !GetSize(&size) || size.cx < 1 || size.cy < 1) return false;
  pixels_ = Loader().LoadImage(key_.c_str(), 1);
  return pixels_ != nullptr;
}

// A negative size means not yet known. Once read it is kept until Reload resets it.
bool ImageData::GetSize(SIZE *out) {
  if (size_.cx < 0 || size_.cy < 0) {
    if (key_.empty() || !Loader().GetImageSize(key_.c_str(), &size_)) return false;
  }
  if (out) *out = size_;
  return true;
}

// The point is in units of the file's size, which may differ from the decoded size. With a file
// 4000 wide and pixels 2000 wide, x = 1000 reads column 500. Points outside give 0, and pixels
// without 32 bits give 255.
int32_t ImageData::QueryTexelAlphaByLPt(POINT p) {
  if (!LoadImage()) return 0;
  if (pixels_->bits_per_pixel != 32) return 255;
  int64_t x = p.x, y = p.y;
  if (size_.cx > 0 && size_.cy > 0 && (static_cast<uint64_t>(size_.cx) != pixels_->width ||
                                       static_cast<uint64_t>(size_.cy) != pixels_->height)) {
    x = static_cast<int64_t>(static_cast<float>(x) * pixels_->width / size_.cx);
    y = static_cast<int64_t>(static_cast<float>(y) * pixels_->height / size_.cy);
  }
  if (x < 0 || y < 0 || static_cast<uint64_t>(x) >= pixels_->width || static_cast<uint64_t>(y) >= pixels_->height)
    return 0;
  return pixels_->pixels[y * pixels_->pitch + x * 4 + 3];
}

// Decodes the file again and uploads it to the texture of each context. The records stay the same
// objects, so pointers held by elements remain valid. It stops at the first texture that can't be
// made.
bool ImageData::Reload() {
  FreePixels();
  size_ = SIZE{-1, -1};  // the file may have a new size
  if (!LoadImage()) return false;
  for (auto &[context, record] : records_) {
    OPENGLHelper::AssignTexture(pixels_, flags_ | kTexPremultiplied, context, record->texture);
    if (!record->texture) return false;
  }
  return true;
}

void ImageData::ChangeCreateTexFlag(uint32_t flags) {
  if (flags == flags_) return;
  flags_ = flags;
  // Only existing textures are remade. A record without one gets the new flags at its next Attach.
  for (auto &[context, record] : records_)
    if (record->texture) {
      record->texture->Release();
      record->texture = nullptr;
      CreateDefaultTexture(context, record);
    }
}

}  // namespace PubQuindle
