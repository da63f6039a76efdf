// The image-file layer: properties, decoding and encoding of photo files.
//
// Reads JPEG, PNG, TIFF, BMP, GIF (first frame) and camera raw files into 8-bit RGB or RGBA rows,
// tells a file's size, orientation, depth, resolution and capture date without decoding it, and
// writes JPEG, PNG and TIFF files, optionally with the metadata of another file copied in.
//
// Nothing here throws: every call returns a Status (or a Result holding one) with a code and a
// message. Every function may be called from any thread; calls share no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace imageio {

// Result codes. The message of a Status says which file and which step.
enum class Code : int {
  Ok = 0,
  InvalidArgument,  // a bad parameter from the caller
  CannotOpen,       // the file is missing or unreadable
  NotAnImage,       // the content is of no kind this layer knows (empty files included)
  Unsupported,      // a known kind, in a variant this layer does not decode
  Corrupt,          // truncated or damaged data
  TooLarge,         // the image is above the pixel or byte limits
  OutOfMemory,      // an allocation within the limits failed
  WriteFailed,      // the file could not be written or put in place
  MetadataFailed,   // metadata could not be read from the source or written into the file
  Internal,         // a library failed in a way none of the above describes
  Stopped,          // the caller's row source stopped a write
};

// Fixed English name of a code ("ok", "cannot open", ...); never null.
const char *CodeName(Code code);

struct Status {
  Code code = Code::Ok;
  std::string message;
  bool ok() const { return code == Code::Ok; }
};

template <typename T>
struct Result {
  Status status;
  T value{};
  bool ok() const { return status.ok(); }
};

enum class FileType { Unknown, JPEG, PNG, TIFF, BMP, GIF, Raw };

// Fixed lower-case name of a file type ("jpeg", "png", ..., "unknown").
const char *FileTypeName(FileType type);

// The decode budget, in one place: every reader checks the sizes a file declares against it
// before allocating for them. Decoded images never exceed kMaxPixels nor kMaxBufferBytes: larger
// images are refused from their header, before any pixel is decoded. 200 megapixels is beyond
// every camera a photo comes from; at 4 bytes a pixel that is 800 MB, within the byte budget of
// one buffer. Beside its output a decode holds at most kMaxWorkingBytes of working memory as the
// file stores it (a TIFF strip or tile of all its samples, libtiff's own arrays), except the JPEG
// decoder's coefficients of a progressive file, which hold the whole picture: kMaxBufferBytes.
constexpr uint64_t kMaxPixels = 200'000'000;
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxWorkingBytes = uint64_t{256} << 20;

enum class PixelLayout {
  RGB,   // 3 bytes per pixel: red, green, blue
  RGBA,  // 4 bytes per pixel: red, green, blue, alpha (not premultiplied; 255 is opaque)
};

inline int BytesPerPixel(PixelLayout layout) { return layout == PixelLayout::RGBA ? 4 : 3; }

// Rows of 8-bit pixels, top row first, owned by the buffer. Rows start `stride_bytes` apart;
// the stride is the row's byte width rounded up to a multiple of 4 and the padding bytes are
// zero. Moves, never copies (use Clone for a copy).
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelBuffer &&other) noexcept;
  PixelBuffer &operator=(PixelBuffer &&other) noexcept;
  PixelBuffer(const PixelBuffer &) = delete;
  PixelBuffer &operator=(const PixelBuffer &) = delete;
  ~PixelBuffer();

  // A zero-filled buffer. TooLarge above the limits, OutOfMemory when the allocation fails,
  // InvalidArgument for a zero width or height.
  static Result<PixelBuffer> Create(uint32_t width, uint32_t height, PixelLayout layout);

  Result<PixelBuffer> Clone() const;
  // A buffer over rows the caller owns and keeps alive while it is used, `rows` apart by the
  // stride rule above (the writers read no padding). Nothing is freed when it goes.
  // Empty for a zero width or height or null rows.
  static PixelBuffer Borrow(uint8_t *rows, uint32_t width, uint32_t height, PixelLayout layout);

  bool empty() const { return data_ == nullptr; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  int bytes_per_pixel() const { return BytesPerPixel(layout_); }
  size_t stride_bytes() const { return stride_bytes_; }
  size_t size_bytes() const { return stride_bytes_ * height_; }
  uint8_t *data() { return data_; }
  const uint8_t *data() const { return data_; }
  uint8_t *row(uint32_t y) { return data_ + stride_bytes_ * y; }
  const uint8_t *row(uint32_t y) const { return data_ + stride_bytes_ * y; }

 private:
  uint8_t *data_ = nullptr;  // owned: calloc'ed, or mapped when map_bytes_ is not 0
  size_t map_bytes_ = 0;
  bool borrowed_ = false;  // the rows belong to the caller
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  PixelLayout layout_ = PixelLayout::RGB;
  size_t stride_bytes_ = 0;
};

// What a file tells about its first image without decoding the pixels.
struct ImageProperties {
  FileType type = FileType::Unknown;
  uint32_t width = 0;   // stored size, before the orientation is applied
  uint32_t height = 0;
  int orientation = 1;  // EXIF/TIFF orientation 1..8; 1 when absent or out of range
  int channels = 0;     // stored samples per pixel: 1 grey or palette, 2 grey + alpha, 3, 4
  int bits_per_sample = 0;
  int bits_per_pixel = 0;  // channels × bits per sample as stored (a palette image counts its index)
  bool has_alpha = false;
  double dpi_x = 0;  // 0 when the file states none
  double dpi_y = 0;
  std::string date_time_original;  // EXIF DateTimeOriginal as stored ("YYYY:MM:DD HH:MM:SS"), or ""

  // Size as displayed: width and height swap for orientations 5 to 8.
  uint32_t upright_width() const { return orientation > 4 ? height : width; }
  uint32_t upright_height() const { return orientation > 4 ? width : height; }
};

// The kind of a file from its first bytes; camera raw when the extension names a raw format and
// the content is TIFF-like or of no other known kind. Unknown for unreadable or empty files.
FileType DetectFileType(const std::string &path);

// True when the path's extension (any case) names a camera raw format.
bool IsRawExtension(const std::string &path);

// The lower-cased text after the last dot of the last path component ("" when none).
std::string LowerExtension(const std::string &path);

Result<ImageProperties> ReadProperties(const std::string &path);

struct DecodeOptions {
  PixelLayout layout = PixelLayout::RGB;
  // 1, 2, 4 or 8: the image comes out ceil(width / reduction) × ceil(height / reduction). JPEG
  // uses scaled DCT decoding, camera raw the half-size development, PNG and TIFF average the rows
  // down as they are decoded (an interlaced PNG after its full decode); GIF and BMP are averaged
  // down from the full decode.
  int reduction = 1;
  // Turn the pixels upright by the file's orientation; otherwise the stored pixels come out.
  bool apply_orientation = true;
  // Camera raw: decode the preview embedded in the file instead of developing the sensor data
  // (fast, for thumbnails); the reduction then applies to the preview's own size. A file without
  // a preview that can be decoded falls back to development.
  bool raw_embedded_preview = false;
  uint64_t max_pixels = kMaxPixels;  // a lower limit for this call; never above kMaxPixels
  // JPEG: where the decoded rows go, asked with the decoded size: rows the caller lends
  // (PixelBuffer::Borrow, in `layout`). A result of another size or layout, an empty one, and
  // other file types get a buffer of this layer's own; so does an orientation to apply.
  std::function<PixelBuffer(uint32_t width, uint32_t height)> rows;
};

// Decodes the first image of a file. An RGB result of an image with alpha shows it over black
// (each colour times alpha / 255, rounded).
Result<PixelBuffer> ReadImage(const std::string &path, const DecodeOptions &options);
Result<PixelBuffer> ReadImage(const std::string &path, PixelLayout layout = PixelLayout::RGB);

// The JPEG thumbnail that a JPEG file's EXIF data carries, as a fast stand-in for a reduced
// decode: turned upright by the file's orientation (`props` as ReadProperties gave them) and
// decoded at the largest DCT reduction that keeps its longer side at `min_longer_side` or more.
// NotAnImage when the file carries none; Unsupported when the thumbnail's longer side is below
// `min_longer_side` or its shape is not the main image's (a letterboxed or cropped thumbnail).
Result<PixelBuffer> ReadEmbeddedPreview(const std::string &path, const ImageProperties &props,
                                        uint32_t min_longer_side, PixelLayout layout = PixelLayout::RGB);

// Orientation transforms: stored pixels to upright (ApplyOrientation) and back (UndoOrientation).
// Orientation 1 and values outside 1..8 give a plain copy.
Result<PixelBuffer> ApplyOrientation(const PixelBuffer &stored, int orientation);
Result<PixelBuffer> UndoOrientation(const PixelBuffer &upright, int orientation);

// The EXIF, IPTC and XMP metadata of a file, to be copied into files this layer writes.
class Metadata {
 public:
  Metadata();
  Metadata(Metadata &&other) noexcept;
  Metadata &operator=(Metadata &&other) noexcept;
  Metadata(const Metadata &) = delete;
  Metadata &operator=(const Metadata &) = delete;
  ~Metadata();

  bool empty() const;
  int orientation() const;  // 1..8; 1 when absent or out of range
  void set_orientation(int orientation);  // 1..8; other values are ignored
  std::string date_time_original() const;

  struct Impl;  // the layer's own: Exiv2's records
  Impl *impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads a file's metadata. A file without any gives an empty Metadata and Ok.
Result<Metadata> ReadMetadata(const std::string &path);

struct WriteOptions {
  int quality = 90;                    // JPEG quality 0..100; ignored by PNG and TIFF
  const Metadata *metadata = nullptr;  // copied into the file when set, its orientation tag included
  bool no_replace = false;             // fail (WriteFailed, EEXIST) rather than replace an existing file
};

// The file type that writing chooses for a path's extension (any case): "jpg", "jpeg" JPEG,
// "png" PNG, "tif", "tiff" TIFF; Unknown for anything else.
FileType WriteTypeForPath(const std::string &path);

// Writes the pixels as they are (no orientation is applied) to a temporary file beside the
// target, adds the metadata, and renames it over the target; on any failure the target is left
// as it was and the temporary file is removed. JPEG drops alpha; PNG and TIFF keep it.
Status WriteImage(const std::string &path, const PixelBuffer &image, FileType type,
                  const WriteOptions &options = {});
Status WriteJpeg(const std::string &path, const PixelBuffer &image, const WriteOptions &options = {});
// The rows of a write handed out as the encoder reaches them, top row first: row(y) gives row y's
// pixels (3 bytes each, red, green, blue) and may wait until they are final; null stops the write.
using RowSource = std::function<const uint8_t *(uint32_t y)>;
// WriteJpeg of a width x height RGB image whose rows come from `row`: the same file as WriteJpeg
// of a buffer holding those rows. Stopped when `row` gave null (the target is left as it was).
Status WriteJpegRows(const std::string &path, uint32_t width, uint32_t height, const RowSource &row,
                     const WriteOptions &options = {});
Status WritePng(const std::string &path, const PixelBuffer &image, const WriteOptions &options = {});
Status WriteTiff(const std::string &path, const PixelBuffer &image, const WriteOptions &options = {});

}  // namespace imageio
