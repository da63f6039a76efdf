// Image-file reading over the image-file layer and the drawing layer.
#include "image_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "file_ext_service.h"
#include "files_internal.h"
#include "large_alloc.h"

namespace {

using files::Image;
using files::internal::AllocDib;
using files::ImageRef;
using files::PixelFormat;


bool Adopt(uint8_t *block, uint32_t size, uint32_t width, uint32_t height, int bits, int32_t scale, CImageData **out) {
  FillDibHeader(block, int32_t(width), int32_t(height), bits);
  CZBAutoPtr<CImageData> image = new (std::nothrow) CImageData;
  if (!image || image->AttachImage(kPixelFormatDib, block, size, width, height, uint32_t(bits), &scale) != S_OK) {
    free(block);
    return false;
  }
  image->AddRef();  // the caller's reference
  *out = image.get();
  return true;
}

// The image scaled to exactly w × h (the same image when it has that size already).
ImageRef ScaleTo(const ImageRef &image, uint32_t w, uint32_t h) {
  if (!image || (image->width() == w && image->height() == h)) return image;
  // Opaque sources keep their layout; only alpha needs the premultiplied 32-bit one.
  const PixelFormat format = image->format() == PixelFormat::kRGBX32 ? PixelFormat::kRGBA32 : image->format();
  std::shared_ptr<Image> out = Image::Create(w, h, format);
  if (!out) return nullptr;
  files::Surface surface(out->mutable_row(0), w, h, out->pitch(), format);
  if (!surface.DrawImage(image.get(), 0, 0, w, h)) return nullptr;
  return out;
}

// The image's top-left w × h, sharing its rows (the same image when it has that size already);
// null when it is smaller.
ImageRef CropTo(const ImageRef &image, uint32_t w, uint32_t h) {
  if (!image || (image->width() == w && image->height() == h)) return image;
  if (image->width() < w || image->height() < h) return nullptr;
  return Image::Wrap(image->row(0), w, h, image->pitch(), image->format(), image);
}

imageio::PixelLayout LayoutFor(int bits) { return bits == 24 ? imageio::PixelLayout::RGB : imageio::PixelLayout::RGBA; }

// A whole-image block lent to the JPEG decoder: the decoded rows land where the image's rows go,
// so the decode is not copied into an image buffer of its own.
class DibRows {
 public:
  explicit DibRows(int bits) : m_bits(bits) {}
  ~DibRows() { bigmem::LargeFree(m_block); }
  DibRows(const DibRows &) = delete;
  DibRows &operator=(const DibRows &) = delete;

  std::function<imageio::PixelBuffer(uint32_t, uint32_t)> Lender() {
    return [this](uint32_t width, uint32_t height) {
      bigmem::LargeFree(m_block);
      m_block = nullptr;
      // The decoder's rows are those of a DIB of the decoded width.
      const uint64_t size = uint64_t(kDibHeaderSize) + uint64_t(DibPitch(width, m_bits)) * height;
      if (width == 0 || height == 0 || size > UINT32_MAX) return imageio::PixelBuffer();
      m_block = static_cast<uint8_t *>(bigmem::LargeAlloc(size_t(size)));
      if (!m_block) return imageio::PixelBuffer();
      return imageio::PixelBuffer::Borrow(m_block + kDibHeaderSize, width, height, LayoutFor(m_bits));
    };
  }

  // The image of the decoded rows' top-left w × h (an odd last column or row dropped) when they
  // are the rows lent; false, nothing made, for rows of the decoder's own.
  bool Take(const imageio::PixelBuffer &decoded, uint32_t w, uint32_t h, CImageData **out) {
    if (!m_block || decoded.data() != m_block + kDibHeaderSize || decoded.layout() != LayoutFor(m_bits) ||
        decoded.width() < w || decoded.height() < h || w == 0 || h == 0)
      return false;
    const size_t from = decoded.stride_bytes(), pitch = size_t(DibPitch(w, m_bits));
    const size_t row_bytes = size_t(w) * size_t(m_bits / 8);
    // Each row moves up to the pitch of the kept width, in order: it lands at or before its place
    // and after the row above. The padding becomes zero.
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t *row = m_block + kDibHeaderSize + pitch * y;
      if (pitch != from) std::memmove(row, m_block + kDibHeaderSize + from * y, row_bytes);
      std::memset(row + row_bytes, 0, pitch - row_bytes);
    }
    uint8_t *block = m_block;
    m_block = nullptr;
    return Adopt(block, uint32_t(kDibHeaderSize + pitch * h), w, h, m_bits, 1, out);
  }

 private:
  int m_bits;
  uint8_t *m_block = nullptr;
};

// The upright thumbnail: longer side at most n (or exactly `exact`, when given and not larger
// than the picture), decoded at the largest reduction that still gives at least the thumbnail's
// size.
// `preview_only`: made from a JPEG's EXIF thumbnail, and only when that is at least as large as the
// thumbnail asked for and of the photo's shape; nothing otherwise.
ImageRef MakeThumbnail(const char *path, uint32_t n, int bits, const ZBImageSize *exact = nullptr,
                       bool preview_only = false) {
  if (n == 0) return nullptr;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok()) return nullptr;
  const uint32_t uw = props.value.upright_width(), uh = props.value.upright_height();
  const uint32_t longer = std::max(uw, uh);
  if (longer == 0) return nullptr;
  uint32_t tw = uw, th = uh;
  if (longer > n) {
    const uint64_t shorter = std::min(uw, uh);
    const uint32_t scaled = uint32_t(std::max<uint64_t>(1, (shorter * n + longer / 2) / longer));
    tw = uw >= uh ? n : scaled;
    th = uw >= uh ? scaled : n;
  }
  if (exact && exact->width <= uw && exact->height <= uh) tw = exact->width, th = exact->height;
  if (preview_only) {
    if (exact || longer <= n) return nullptr;
    imageio::Result<imageio::PixelBuffer> preview =
        imageio::ReadEmbeddedPreview(path, props.value, std::max(tw, th), LayoutFor(bits));
    if (!preview.ok()) return nullptr;
    return ScaleTo(files::internal::ImageFromBuffer(std::move(preview.value)), tw, th);
  }
  imageio::DecodeOptions options;
  options.layout = LayoutFor(bits);
  for (int r : {8, 4, 2}) {
    if ((longer + r - 1) / r >= std::max(tw, th)) {
      options.reduction = r;
      break;
    }
  }
  imageio::Result<imageio::PixelBuffer> decoded = imageio::ReadImage(path, options);
  if (!decoded.ok()) return nullptr;
  return ScaleTo(files::internal::ImageFromBuffer(std::move(decoded.value)), tw, th);
}

// The size and modification time that tell whether a file is the one decoded ahead.
struct FileStamp {
  bool ok = false;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileStamp &o) const {
    return ok && o.ok && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp StampOf(const std::string &path) {
  FileStamp stamp;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.ok = true;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  return stamp;
}

// The one photo decoded ahead: its decode on a thread of its own, held until taken or dropped.
struct Ahead {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  std::string path;
  FileStamp stamp;
  bool active = false;  // a decode runs or its image is held
  bool done = false;
  bool ending = false;
  CZBAutoPtr<CImageData> image;

  // Waits for the thread to end; the lock is not held.
  void Join() {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
};

Ahead &TheAhead() {
  static Ahead *ahead = new Ahead;  // never destroyed: EndDecodeAhead ends its thread
  return *ahead;
}

// The decode ahead of `path`, when there is one of that unchanged file: waited for when still
// running; it is handed out once.
bool TakeAhead(const char *path, CImageData **out) {
  Ahead &a = TheAhead();
  std::unique_lock<std::mutex> lock(a.mutex);
  if (!a.active || a.path != path) return false;
  a.changed.wait(lock, [&] { return a.done; });
  const bool same = a.stamp == StampOf(a.path);
  CZBAutoPtr<CImageData> image = std::move(a.image);
  a.active = false;
  a.changed.notify_all();
  lock.unlock();
  if (!same || !image) return false;
  image->AddRef();  // the caller's reference
  *out = image.get();
  return true;
}

}  // namespace

void DecodeAhead(const char *path, std::function<void(CImageData *)> then) {
  if (!path) return;
  std::string extension = GetPathExtension(path);
  for (char &c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "jpg" && extension != "jpeg") return;
  Ahead &a = TheAhead();
  {
    std::unique_lock<std::mutex> lock(a.mutex);
    if (a.active || a.ending) return;
    if (a.thread.joinable()) {  // the last one, taken or dropped, is ending
      lock.unlock();
      a.Join();
      lock.lock();
      if (a.active || a.ending) return;
    }
    a.path = path;
    a.stamp = StampOf(a.path);
    if (!a.stamp.ok) return;
    a.active = true;
    a.done = false;
  }
  a.thread = std::thread([&a, then = std::move(then)] {
    CZBAutoPtr<CImageData> image;
    if (!LoadImageFromURL(a.path.c_str(), &image, 24, true)) image = nullptr;
    std::unique_lock<std::mutex> lock(a.mutex);
    a.image = image;
    a.done = true;
    a.changed.notify_all();
    if (image && then) {
      lock.unlock();
      then(image);
      lock.lock();
    }
    image = nullptr;
    // Held until taken, for at most kDecodeAheadKeep.
    a.changed.wait_for(lock, kDecodeAheadKeep, [&] { return !a.active || a.ending; });
    a.active = false;
    image = std::move(a.image);
    lock.unlock();
    image = nullptr;
  });
}

bool DecodeAheadDoneForTesting() {
  Ahead &a = TheAhead();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.active && a.done;
}

void EndDecodeAhead() {
  Ahead &a = TheAhead();
  {
    std::lock_guard<std::mutex> lock(a.mutex);
    a.ending = true;
    a.changed.notify_all();
  }
  a.Join();
}

std::string GetPathExtension(const char *path) {
  if (!path) return "";
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  const size_t dot = p.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return p.substr(dot + 1);
}

int GetImageOrientation(const imageio::Metadata *metadata) { return metadata ? metadata->orientation() : 1; }

uint8_t *ConvertDib32To24(const uint8_t *dib32, uint32_t width, uint32_t height) {
  if (!dib32) return nullptr;
  uint32_t size = 0;
  uint8_t *dib24 = AllocDib(width, height, 24, &size);
  if (!dib24) return nullptr;
  const size_t pitch32 = size_t(DibPitch(width, 32)), pitch24 = size_t(DibPitch(width, 24));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *src = dib32 + kDibHeaderSize + pitch32 * y;
    uint8_t *dst = dib24 + kDibHeaderSize + pitch24 * y;
    for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
  }
  return dib24;
}

HRESULT CGImageToDib32(const Image *image, CImageData **out, int bits, int32_t scale) {
  if (!image || !out) return E_FAIL;
  const int dib_bits = bits == 24 ? 24 : 32;
  const uint32_t w = image->width(), h = image->height();
  const size_t pitch = size_t(DibPitch(w, dib_bits));
  uint32_t size = 0;
  uint8_t *block = nullptr;
  if (image->format() == (dib_bits == 24 ? PixelFormat::kRGB24 : PixelFormat::kRGBA32)) {
    // Every byte is written here (the header by Adopt, each row's padding zeroed), so the block
    // may be a whole-image buffer released earlier, its pages already in place.
    const uint64_t bytes = uint64_t(kDibHeaderSize) + uint64_t(pitch) * h;
    if (w == 0 || h == 0 || bytes > UINT32_MAX) return E_FAIL;
    block = static_cast<uint8_t *>(bigmem::LargeAlloc(size_t(bytes)));
    if (!block) return E_FAIL;
    size = uint32_t(bytes);
    const size_t row_bytes = size_t(w) * dib_bits / 8;
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t *row = block + kDibHeaderSize + pitch * y;
      memcpy(row, image->row(y), row_bytes);
      memset(row + row_bytes, 0, pitch - row_bytes);
    }
  } else {
    block = AllocDib(w, h, dib_bits, &size);
    if (!block) return E_FAIL;
    // Drawn over a cleared surface: the same pixels in the DIB's layout.
    files::Surface surface(block + kDibHeaderSize, w, h, pitch, dib_bits == 24 ? PixelFormat::kRGB24 : PixelFormat::kRGBA32);
    surface.DrawImage(image, 0, 0, w, h);
  }
  return Adopt(block, size, w, h, dib_bits, scale, out) ? S_OK : E_FAIL;
}

bool LoadImageFromURL(const char *path, CImageData **out, int bits, bool even) {
  if (!path || !out || (bits != 24 && bits != 32)) return false;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok()) return false;
  uint32_t w = props.value.width, h = props.value.height;
  if (even) w &= ~1u, h &= ~1u;
  if (w == 0 || h == 0) return false;
  const bool swap = props.value.orientation > 4;
  if (props.value.bits_per_pixel == 8)
    return CreateThumbnailFromURL(path, {swap ? h : w, swap ? w : h}, 1, nullptr, out, bits);

  imageio::DecodeOptions options;
  options.layout = LayoutFor(bits);
  DibRows target(bits);
  options.rows = target.Lender();
  imageio::Result<imageio::PixelBuffer> decoded = imageio::ReadImage(path, options);
  if (!decoded.ok()) return false;
  // Made even by dropping the last column or row: every kept pixel stays as it was, where a
  // scale to the even size would soften the whole photo.
  if (target.Take(decoded.value, swap ? h : w, swap ? w : h, out)) return true;
  ImageRef upright = files::internal::ImageFromBuffer(std::move(decoded.value));
  upright = CropTo(upright, swap ? h : w, swap ? w : h);
  return upright && CGImageToDib32(upright.get(), out, bits, 1) == S_OK;
}

bool CreateThumbnailFromURL(const char *path, ZBImageSize size, int factor, const ZBImageSize *maximum,
                            CImageData **out, int bits) {
  if (!path || !out || size.width == 0 || size.height == 0) return false;
  ImageRef thumbnail;
  if (maximum) {
    thumbnail = MakeThumbnail(path, std::max(maximum->width, maximum->height), bits);
  } else {
    // The size divided by the factor, sides rounded up: exactly that size, not only bounded by it.
    const uint32_t f = (factor == 1 || factor == 2 || factor == 4 || factor == 8) ? uint32_t(factor) : 1;
    const ZBImageSize target{(size.width + f - 1) / f, (size.height + f - 1) / f};
    thumbnail = MakeThumbnail(path, std::max(target.width, target.height), bits, &target);
  }
  return thumbnail && CGImageToDib32(thumbnail.get(), out, bits, factor) == S_OK;
}

HRESULT LoadImageFile(const char *path, CImageData **out, int bits, int /*flags*/) {
  if (!path || !out || (bits != 24 && bits != 32)) return E_FAIL;
  CZBAutoPtr<CFileExtService> service = GetAppFileExtService();
  if (!service) return E_FAIL;
  if (service->IsRawType(GetPathExtension(path).c_str())) return LoadRawImageFile(path, 1, nullptr, out, bits);
  if (bits == 24 && TakeAhead(path, out)) return S_OK;
  return LoadImageFromURL(path, out, bits, true) ? S_OK : E_FAIL;
}

HRESULT LoadRawImageFile(const char *path, int factor, const ZBImageSize *maximum, CImageData **out, int bits) {
  if (!path || !out || (bits != 24 && bits != 32)) return E_FAIL;
  int32_t w = 0, h = 0;
  GetDisplayImageSize(path, &w, &h);
  return CreateThumbnailFromURL(path, {uint32_t(w), uint32_t(h)}, factor, maximum, out, bits) ? S_OK : E_FAIL;
}

HRESULT CreateThumbnailFromFile(const char *path, CImageData **out, int max_pixel_size, int bits) {
  if (!path || !out || max_pixel_size <= 0) return E_FAIL;
  ImageRef thumbnail = MakeThumbnail(path, uint32_t(max_pixel_size), bits);
  return thumbnail ? CGImageToDib32(thumbnail.get(), out, bits, -1) : E_FAIL;
}

HRESULT CreateThumbnailFromPreview(const char *path, CImageData **out, int max_pixel_size, int bits) {
  if (!path || !out || max_pixel_size <= 0) return E_FAIL;
  ImageRef thumbnail = MakeThumbnail(path, uint32_t(max_pixel_size), bits, nullptr, true);
  return thumbnail ? CGImageToDib32(thumbnail.get(), out, bits, -1) : E_FAIL;
}

bool GetDisplayImageSize(const char *path, int32_t *width, int32_t *height) {
  if (!path || !width || !height) return true;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok()) return true;
  const uint32_t w = props.value.upright_width(), h = props.value.upright_height();
  if ((w == 0 && h == 0) || w > INT32_MAX || h > INT32_MAX) return true;
  *width = int32_t(w & ~1u);
  *height = int32_t(h & ~1u);
  return true;
}

HRESULT LoadGrayImageFile(const char *path, CImageData **out) {
  if (!path || !out) return E_FAIL;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok() || props.value.bits_per_pixel != 8) return E_FAIL;
  imageio::Result<imageio::PixelBuffer> decoded = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!decoded.ok()) return E_FAIL;
  ImageRef grey = files::ConvertImage(files::internal::ImageFromBuffer(std::move(decoded.value)), PixelFormat::kGrey8);
  if (!grey) return E_FAIL;
  uint32_t size = 0;
  uint8_t *block = AllocDib(grey->width(), grey->height(), 8, &size);
  if (!block) return E_FAIL;
  const size_t pitch = size_t(DibPitch(grey->width(), 8));
  for (uint32_t y = 0; y < grey->height(); ++y) memcpy(block + kDibHeaderSize + pitch * y, grey->row(y), grey->width());
  return Adopt(block, size, grey->width(), grey->height(), 8, 1, out) ? S_OK : E_FAIL;
}

files::ImageRef CreateCGImageFromImageData(CImageData *image) {
  const ZBImageRecord *record = image ? image->GetImageRecord() : nullptr;
  if (!record || !record->data || record->format != kPixelFormatDib) return nullptr;
  PixelFormat format;
  switch (record->bits_per_pixel) {
    case 8: format = PixelFormat::kGrey8; break;
    case 24: format = PixelFormat::kRGB24; break;
    case 32: format = PixelFormat::kRGBX32; break;  // no alpha, as the platform image is made
    default: return nullptr;
  }
  const uint64_t pitch = uint64_t(DibPitch(record->width, record->bits_per_pixel));
  if (uint64_t(kDibHeaderSize) + pitch * record->height > record->size) return nullptr;
  CZBAutoPtr<CImageData> keep = image;
  auto keeper = std::shared_ptr<const void>(image, [keep](const void *) {});
  return Image::Wrap(record->data + kDibHeaderSize, record->width, record->height, size_t(pitch), format, keeper);
}

files::ImageRef CreateGrayCGImageFromDib(const uint8_t *dib) {
  if (!dib) return nullptr;
  int32_t w, h;
  uint16_t bits;
  memcpy(&w, dib + 4, 4);
  memcpy(&h, dib + 8, 4);
  memcpy(&bits, dib + 14, 2);
  if (w <= 0 || h <= 0 || bits != 8) return nullptr;
  return Image::Wrap(dib + kDibHeaderSize, uint32_t(w), uint32_t(h), size_t(DibPitch(w, 8)), PixelFormat::kGrey8);
}
