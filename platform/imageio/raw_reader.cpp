// Camera raw through libraw (reentrant build): size and orientation, development at full or half
// size into 8-bit sRGB, and the embedded preview for fast thumbnails.
//
// Pixels come out as the sensor stores them (libraw's own rotation is switched off); the caller
// turns them upright with the orientation reported here, as for every other kind.
#include <bit>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include <libraw/libraw.h>

#include "imageio_internal.h"

namespace imageio::internal {
namespace {

// libraw's default callbacks print to stderr; these keep quiet (the return codes tell).
void OnRawDataError(void *, const char *, const int) {}
void OnRawMemoryError(void *, const char *, const char *) {}

struct RawHandle {
  libraw_data_t *lr = nullptr;
  ~RawHandle() {
    if (lr) libraw_close(lr);
  }
};

Status RawFailure(int rc, const std::string &path, const char *step) {
  Code code = Code::Corrupt;
  switch (rc) {
    case LIBRAW_FILE_UNSUPPORTED: code = Code::NotAnImage; break;
    case LIBRAW_UNSUFFICIENT_MEMORY: code = Code::OutOfMemory; break;
    case LIBRAW_TOO_BIG: code = Code::TooLarge; break;
    case LIBRAW_IO_ERROR:
    case LIBRAW_DATA_ERROR: code = Code::Corrupt; break;
    case LIBRAW_NOT_IMPLEMENTED: code = Code::Unsupported; break;
    default: break;
  }
  return Fail(code, path, std::string(step) + ": " + libraw_strerror(rc));
}

// libraw's flip (0 none, 3 half turn, 5 quarter turn left, 6 quarter turn right) as EXIF.
int FlipToOrientation(int flip) {
  switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
  }
}

constexpr uint64_t kMaxPixelsPerFileByte = 8;

Status Open(const std::string &path, uint64_t max_pixels, RawHandle *h) {
  h->lr = libraw_init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  if (!h->lr) return Fail(Code::OutOfMemory, path, "cannot create a raw decoder");
  libraw_set_dataerror_handler(h->lr, OnRawDataError, nullptr);
  libraw_set_memerror_handler(h->lr, OnRawMemoryError, nullptr);
  const int rc = libraw_open_file(h->lr, path.c_str());
  if (rc != LIBRAW_SUCCESS) return RawFailure(rc, path, "open");
  // The sensor data is bounded like any decoded image.
  Status st = CheckSize(h->lr->sizes.raw_width, h->lr->sizes.raw_height, 4, max_pixels, path);
  if (!st.ok()) return st;
  // No raw format stores less than a bit per sensor pixel: a header claiming more pixels than
  // that would have libraw develop a picture of mostly missing data, slowly.
  struct stat file {};
  const uint64_t pixels = uint64_t{h->lr->sizes.raw_width} * h->lr->sizes.raw_height;
  if (stat(path.c_str(), &file) == 0 && pixels > uint64_t(file.st_size) * kMaxPixelsPerFileByte)
    return Fail(Code::Corrupt, path, "the file is too small for the sensor size it states");
  return {};
}

// Copies libraw's packed 8-bit rows (3 colours or grey) into a new buffer.
Status CopyProcessed(const libraw_processed_image_t *img, const std::string &path, PixelLayout layout,
                     uint64_t max_pixels, PixelBuffer *out) {
  if (img->bits != 8 || (img->colors != 3 && img->colors != 1))
    return Fail(Code::Unsupported, path, "raw output of an unexpected depth");
  Status st = CheckSize(img->width, img->height, BytesPerPixel(layout), max_pixels, path);
  if (!st.ok()) return st;
  const size_t src_stride = size_t{img->width} * img->colors;
  if (img->data_size < src_stride * img->height) return Fail(Code::Corrupt, path, "short raw output");
  Result<PixelBuffer> buffer = PixelBuffer::Create(img->width, img->height, layout);
  if (!buffer.ok()) return Fail(buffer.status.code, path, buffer.status.message);
  const int bpp = BytesPerPixel(layout);
  for (uint32_t y = 0; y < img->height; ++y) {
    const uint8_t *s = img->data + src_stride * y;
    uint8_t *d = buffer.value.row(y);
    if (img->colors == 1) {
      GreyRowTo(s, d, img->width, layout);
      continue;
    }
    for (uint32_t x = 0; x < img->width; ++x, s += 3, d += bpp) {
      memcpy(d, s, 3);
      if (bpp == 4) d[3] = 255;
    }
  }
  *out = std::move(buffer.value);
  return {};
}

struct ProcessedImage {
  libraw_processed_image_t *img = nullptr;
  ~ProcessedImage() {
    if (img) libraw_dcraw_clear_mem(img);
  }
};

// The embedded preview, or false when the file has none that can be decoded.
bool DecodePreview(RawHandle *h, const std::string &path, PixelLayout layout, int reduction, uint64_t max_pixels,
                   PixelBuffer *out, Status *failure) {
  if (libraw_unpack_thumb(h->lr) != LIBRAW_SUCCESS) return false;
  int err = 0;
  ProcessedImage thumb;
  thumb.img = libraw_dcraw_make_mem_thumb(h->lr, &err);
  if (!thumb.img) return false;
  PixelBuffer preview;
  Status st;
  if (thumb.img->type == LIBRAW_IMAGE_JPEG) {
    st = DecodeJpeg({nullptr, thumb.img->data, thumb.img->data_size}, path, layout, reduction, max_pixels, &preview);
    reduction = 1;
  } else if (thumb.img->type == LIBRAW_IMAGE_BITMAP) {
    st = CopyProcessed(thumb.img, path, layout, max_pixels, &preview);
  } else {
    return false;
  }
  if (!st.ok()) return false;
  if (reduction > 1) {
    Result<PixelBuffer> reduced = Reduce(preview, reduction);
    if (!reduced.ok()) {
      *failure = reduced.status;
      return true;
    }
    preview = std::move(reduced.value);
  }
  *out = std::move(preview);
  return true;
}

}  // namespace

Status ReadRawProperties(const std::string &path, ImageProperties *props) {
  RawHandle h;
  Status st = Open(path, kMaxPixels, &h);
  if (!st.ok()) return st;
  const int orientation = FlipToOrientation(h.lr->sizes.flip);
  h.lr->params.user_flip = 0;  // sizes as stored
  const int rc = libraw_adjust_sizes_info_only(h.lr);
  if (rc != LIBRAW_SUCCESS) return RawFailure(rc, path, "size");
  props->width = h.lr->sizes.iwidth;
  props->height = h.lr->sizes.iheight;
  props->orientation = orientation;
  props->channels = h.lr->idata.colors > 0 ? h.lr->idata.colors : 3;
  props->bits_per_sample = h.lr->color.maximum > 0 ? int(std::bit_width(h.lr->color.maximum)) : 16;
  props->bits_per_pixel = props->channels * props->bits_per_sample;
  props->has_alpha = false;
  if (h.lr->other.timestamp > 0) {
    // libraw's capture time; the EXIF text read afterwards takes precedence.
    const time_t t = h.lr->other.timestamp;
    struct tm tm;
    char text[32];
    if (localtime_r(&t, &tm) && strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm))
      props->date_time_original = text;
  }
  return {};
}

Status DecodeRaw(const std::string &path, PixelLayout layout, int reduction, bool embedded_preview,
                 uint64_t max_pixels, PixelBuffer *out, int *orientation) {
  RawHandle h;
  Status st = Open(path, max_pixels, &h);
  if (!st.ok()) return st;
  *orientation = FlipToOrientation(h.lr->sizes.flip);
  if (embedded_preview) {
    Status failure;
    if (DecodePreview(&h, path, layout, reduction, max_pixels, out, &failure)) return failure;
  }
  libraw_output_params_t &params = h.lr->params;
  params.user_flip = 0;
  params.output_bps = 8;
  params.use_camera_wb = 1;
  params.half_size = reduction >= 2 ? 1 : 0;
  int rc = libraw_unpack(h.lr);
  if (rc != LIBRAW_SUCCESS) return RawFailure(rc, path, "unpack");
  rc = libraw_dcraw_process(h.lr);
  if (rc != LIBRAW_SUCCESS) return RawFailure(rc, path, "develop");
  int err = 0;
  ProcessedImage img;
  img.img = libraw_dcraw_make_mem_image(h.lr, &err);
  if (!img.img) return RawFailure(err, path, "output");
  PixelBuffer developed;
  st = CopyProcessed(img.img, path, layout, max_pixels, &developed);
  if (!st.ok()) return st;
  const int remaining = reduction >= 2 ? reduction / 2 : 1;
  if (remaining > 1) {
    Result<PixelBuffer> reduced = Reduce(developed, remaining);
    if (!reduced.ok()) return reduced.status;
    developed = std::move(reduced.value);
  }
  *out = std::move(developed);
  return {};
}

}  // namespace imageio::internal
