// Pictures in framework windows: the image file loader (ImgLoadThread), the bitmap records the
// program hands over (ImageThumb, LOCKED_RECT), the one texture upload routine with its
// premultiplication table, the nine-block and clipped-quad vertex builders, the texture limits
// (CCalcCL), and the shared image cache (ShareResManager of ImageData: one decode and one
// texture per path, freed with its last user).
//
// Public header. Main thread only. Textures live in the render device's shared GL context.
#ifndef QUINDLE_QUIIMAGE_H
#define QUINDLE_QUIIMAGE_H

#include <map>
#include <string>

#include "quindle/Object.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiMatrix.h"

namespace PubQuindle {

// A decoded image: width × 4-byte RGBA rows (premultiplied), top row first. Allocated with the
// C allocator; freed by ImgLoadThread::ReleaseImageData. The upload record has the same form.
struct tagImgLoadData {
  uint64_t width;
  uint64_t height;
  uint64_t pitch;  // bytes per row
  uint32_t bits_per_pixel;
  uint8_t *pixels;
};

// The 40-byte bitmap information header that precedes the rows of a program bitmap.
#pragma pack(push, 1)
struct tagBITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // taken as a positive row count; rows are always top row first
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(tagBITMAPINFOHEADER) == 40);

// Bytes of one row of a bitmap: padded to a multiple of 4 (0 for a bad width or bit count).
QUINDLE_API uint64_t BitmapRowBytes(int64_t width, uint32_t bits);

// A locked pixel area of a tile provider or of a bitmap.
struct LOCKED_RECT {
  uint64_t size;  // 48 when the framework fills it; not tested
  RECT rect;
  uint8_t *pixels;  // the rectangle's top-left pixel; each further row at + pitch
  int64_t pitch;
  uint16_t bits_per_pixel;  // 8, 24 or 32
  uint8_t reserved[6];
};

// The bitmap source the program implements.
class ImageThumb : public IUnknown {
 public:
  // 1: GetData is a tagBITMAPINFOHEADER and its rows; other values: nothing to show now.
  virtual uint32_t GetDataType() = 0;
  virtual const void *GetData() = 0;
  // Bytes behind GetData; a bitmap whose header and rows do not fit in it is refused.
  virtual long GetDataSize() = 0;
  // The picture's size in display units.
  virtual SIZE GetThumbSize() = 0;

 protected:
  ~ImageThumb() = default;
};

// The framework's own bitmap source. Owns its data (freed with delete[]).
class QUINDLE_API ImagePri final : public ImageThumb {
 public:
  ImagePri() = default;
  ImagePri(const ImagePri &) = delete;
  ImagePri &operator=(const ImagePri &) = delete;
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  uint32_t GetDataType() override { return type_; }
  const void *GetData() override { return data_; }
  long GetDataSize() override { return data_size_; }
  SIZE GetThumbSize() override { return thumb_size_; }
  void SetDataType(uint32_t type) { type_ = type; }
  // Takes ownership of an array made with new[] (the previous one is freed).
  void SetData(uint8_t *data);
  // The names pair by type: SetDataSize stores the SIZE that GetThumbSize returns, SetThumbSize
  // the byte count that GetDataSize returns.
  void SetDataSize(SIZE size) { thumb_size_ = size; }
  void SetThumbSize(long bytes) { data_size_ = bytes; }

 private:
  ~ImagePri();
  uint32_t type_ = 1;
  uint8_t *data_ = nullptr;
  SIZE thumb_size_{0, 0};
  long data_size_ = 0;
  std::atomic<int32_t> ref_count_{1};
};

// The bitmap header of a source when it can be shown: type 1, data present, a positive width,
// 8, 24 or 32 bits, and header plus rows within GetDataSize. Else null (calls GetData once).
QUINDLE_API const tagBITMAPINFOHEADER *ThumbBitmap(ImageThumb *source);

// Decodes image files synchronously into premultiplied RGBA and reads sizes from headers.
class QUINDLE_API ImgLoadThread : public Object {
 public:
  // Files above these are refused from their header, before decoding, with a log line.
  static constexpr uint32_t kMaxSide = 16384;
  static constexpr uint64_t kMaxPixels = 64ull << 20;

  signed char InitInThread() { return 1; }
  void UninitInThread() {}
  // The first image's pixel size; false (out untouched) when the file's properties cannot be read.
  signed char GetImageSize(const char *path, SIZE *out);
  // A new record, or null. With `high_resolution` and a main screen scale above 1 the "@2x"
  // variant is tried first.
  tagImgLoadData *LoadImage(const char *path, signed char high_resolution);
  static void ReleaseImageData(tagImgLoadData *data);
  static void ReleaseImage(tagImgLoadData *data) { ReleaseImageData(data); }
  // "a/b.png" gives "a/b@2x.png"; a path without "." gets "@2x" appended.
  static std::string HighResolutionPath(const std::string &path);
  // The main screen's backing scale: GDK's scale of the primary monitor, unless set (tests).
  static double GetMainScreenScale();
  static void SetMainScreenScale(double scale);
  // Files decoded by this process (for tests).
  static uint64_t GetDecodeCount();
};

// The premultiplication table: the byte at offset a × 256 + c from the pointer is
// (a × c + 127) / 255 for a in -255..255, c in 0..255 (truncated toward zero).
QUINDLE_API const uint8_t *GetPreMtTable();

// Upload flags.
enum : uint32_t {
  kTexPremultiplied = 1,  // 32-bit pixels are premultiplied already
  kTexBottomUp = 2,       // rows are stored bottom row first
  kTexNoBorder = 4,       // no one-texel transparent border
};

// The staging image of an upload (tests and the upload share it): false when refused (null
// record or pixels, zero size, bits not 8/24/32) or when it cannot be allocated.
QUINDLE_API bool BuildTextureStaging(const tagImgLoadData &record, uint32_t flags, uint8_t **out, int32_t *tex_w,
                                     int32_t *tex_h, int32_t *bytes_per_pixel);

// Texture limits: main display size and the largest texture side, read once.
class QUINDLE_API CCalcCL {
 public:
  int32_t screen_w = 0, screen_h = 0, max_tex_w = 0, max_tex_h = 0;
  static const CCalcCL &GetTextureHW();
  // The smallest power of two n with width / n and height / n within the limits.
  static int32_t sCalcCL(SIZE size, int32_t max_w, int32_t max_h);
  static int32_t sCalcCL(SIZE size);
  // Whether a bitmap fits one bordered texture.
  static bool FitsOneTexture(int64_t width, int64_t height);
  // Tests set the limits (0 reads them again from GL on the next call).
  static void SetTextureLimitForTest(int32_t max_side);
};

struct CUSTOMVERTEX {
  float x, y, z;
  uint32_t diffuse;
  float u, v;
};

struct tagRectFloat {
  float left, top, right, bottom;
};

// The nine-block description: kind 1; image size and margins in display units.
struct VisCoreExt {
  uint32_t kind;
  double width, height, left, right, top, bottom;
};

namespace OPENGLHelper {
// Uploads the record into a new texture stored in `texture` (what it held is released first).
// A refused record leaves `texture` as it was; a failed allocation leaves it null. Returns 0.
QUINDLE_API int32_t AssignTexture(const tagImgLoadData *record, uint32_t flags, void *context,
                                  QuiOpenglTexObj *&texture);
}  // namespace OPENGLHelper

namespace D3DHelper {
// Header and rows (4-byte aligned, top row first) into the routine above; nothing without both.
QUINDLE_API int32_t AssignTexture(const tagBITMAPINFOHEADER *header, const void *pixels, uint32_t flags,
                                  void *context, QuiOpenglTexObj *&texture);
// The 56 strip vertices of a nine-block; 56, or 0 when the arguments are refused.
QUINDLE_API int32_t Build9BlockVertices(const SIZE &texture_size, const VisCoreExt &ext, double width,
                                        double height, const DSize *scale, CUSTOMVERTEX (&out)[56]);
// The same compiled into a one-list buffer with its bounds; 56, or 0.
QUINDLE_API int32_t Create9BlockVtxBuffer(void *context, const SIZE *texture_size, const VisCoreExt *ext,
                                          double width, double height, QuiOpenglVtxBufObj *&buffer,
                                          tagRectFloat *bounds, const DSize *scale);
// The four strip vertices showing the clip part of a bordered tw × th texture in `frame`.
QUINDLE_API void BuildClipRectVertices(int32_t tw, int32_t th, const QuiMatrix *world, const DRect &clip,
                                       const DRect &frame, CUSTOMVERTEX (&out)[4]);
QUINDLE_API void CreateVtxTexBufferByClipRect(void *context, QuiOpenglTexObj *texture, const QuiMatrix *world,
                                              const DRect &clip, const DRect &frame, QuiOpenglVtxBufObj *&buffer,
                                              tagRectFloat *bounds);
QUINDLE_API void Qui_CalcVetxBounds(const CUSTOMVERTEX *vertices, int count, tagRectFloat *bounds);
}  // namespace D3DHelper

class ImageData;

// One context's texture of a shared image.
struct ImageData_discard {
  void *context;
  QuiOpenglTexObj *texture;  // one reference or null
  int32_t use_count;
};

// One decoded image file, shared by every display of its path.
class QUINDLE_API ImageData : public Object {
 public:
  explicit ImageData(std::string key);
  ~ImageData() override;
  const std::string &GetKey() const { return key_; }
  ImageData_discard *Attach(void *context);
  void Detach(ImageData_discard *&record);
  bool CreateDefaultTexture(void *context, ImageData_discard *record);
  bool LoadImage();
  bool GetSize(SIZE *out);
  const tagImgLoadData *GetDib() const { return pixels_; }
  int32_t QueryTexelAlphaByLPt(POINT point);
  bool Reload();
  void ChangeCreateTexFlag(uint32_t flags);
  size_t GetRecordCount() const { return records_.size(); }

 private:
  void FreePixels();
  uint32_t flags_ = 0;
  tagImgLoadData *pixels_ = nullptr;
  SIZE size_{-1, -1};
  std::string key_;
  std::map<void *, ImageData_discard *> records_;
};

// The process-wide cache: path (exact bytes) to ImageData. Holds no reference.
class QUINDLE_API ShareResManager {
 public:
  static ShareResManager *GetSingleton();
  // The entry with a reference for the caller; made when missing.
  ImageData *RetainDataByKey(const std::string &key);
  void RemoveDataByKey(const std::string &key);
  size_t GetCount() const { return entries_.size(); }
  bool Contains(const std::string &key) const { return entries_.count(key) != 0; }

 private:
  std::map<std::string, ImageData *> entries_;
};

QUINDLE_API ShareResManager *GetShareImageManager();
QUINDLE_API void UnInitShareManager();

}  // namespace PubQuindle

#endif
