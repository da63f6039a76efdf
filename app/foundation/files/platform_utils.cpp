// Platform utilities.
#include "platform_utils.h"

#include <dlfcn.h>
#include <glib.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bundle.h"
#include "files_internal.h"
#include "large_alloc.h"
#include "imageio.h"
#include "netreach.h"
#include "pixel_format.h"

// Returns a block that the caller owns, or null with *out_size at 0. An empty file gives the same
// result as a failure. The size is taken once from fstat, so a file that shrinks before the read
// ends in a short fread and null, never a partly filled block.
uint8_t *ReadWholeFile(const char *path, size_t *out_size) {
  if (out_size) *out_size = 0;
  if (!path || !out_size) return nullptr;
  FILE *file = fopen(path, "rbe");
  if (!file) return nullptr;
  uint8_t *data = nullptr;
  struct stat st;
  // Only a regular file has an st_size that tells how many bytes can be read; a directory or pipe
  // ends here with null.
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const size_t size = size_t(st.st_size);
    data = static_cast<uint8_t *>(bigmem::LargeAlloc(size));
    if (data && fread(data, 1, size, file) == size) {
      *out_size = size;
    } else {
      free(data);
      data = nullptr;
    }
  }
  fclose(file);
  return data;
}

// A null buffer is accepted only with size 0. The lambda writes to the descriptor ReplaceFile
// hands it, and its result tells ReplaceFile whether the bytes went out.
bool WriteWholeFile(const char *path, const void *buffer, size_t size) {
  if (!path || (!buffer && size > 0)) return false;
  return files::internal::ReplaceFile(path, [&](int fd) { return files::internal::WriteAll(fd, buffer, size); });
}

// Writes the rows as they lie in memory, with no header, so the size must be known to read them
// back. The buffer must hold padded rows: width 5 has 15 bytes of pixels but a pitch of 16, so 3
// rows write 48 bytes.
int WriteRawRows(const uint8_t *buffer, uint32_t width, uint32_t height, const char *path) {
  constexpr int kCannotWrite = 1001;
  if (!buffer || !path) return kCannotWrite;
  // Whole 24-bit rows at their pitch.
  const size_t bytes = ((size_t(width) * 24 + 31) / 32) * 4 * height;
  return WriteWholeFile(path, buffer, bytes) ? 0 : kCannotWrite;
}

std::string GetAppSupportFolder() { return bundle::EnsureSupportDir().value_or(""); }

// Returns "" for a refused name. A name that ResolveResource doesn't find still gives the plain
// joined path, so a non-empty result doesn't prove the file exists.
std::string GetResourceFilePath(const char *sub_folder, const char *file_name) {
  const std::string resources = bundle::ResourcesDir();
  if (resources.empty() || !sub_folder || !file_name) return "";
  std::string relative = sub_folder;
  if (!relative.empty() && relative.back() != '/') relative += '/';
  relative += file_name;
  if (relative.empty() || relative[0] == '/') return "";
  // Compares whole parts between slashes: "a/../b" is refused, while "a/..b" passes. The <= lets a
  // last, empty part be looked at; end + 1 then passes the size and ends the loop.
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) return "";
    start = end + 1;
  }
  if (std::optional<std::string> found = bundle::ResolveResource(relative)) return *found;
  return resources + "/" + relative;
}

// On any failure the outputs stay untouched, so the caller must set them beforehand to tell. On
// success the caller owns a calloc block of top-down rows, 8-bit grey or 24-bit BGR; a 32-bit file
// comes out as 24-bit without alpha.
void LoadImageFileToBuffer(const char *path, uint8_t **out_pixels, int *out_width, int *out_height, int *out_bits) {
  if (!path || !out_pixels || !out_width || !out_height || !out_bits) return;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok()) return;
  const int bpp = props.value.bits_per_pixel;
  if (bpp != 8 && bpp != 24 && bpp != 32) return;
  imageio::Result<imageio::PixelBuffer> decoded = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!decoded.ok()) return;
  const imageio::PixelBuffer &image = decoded.value;
  const int bits = bpp == 8 ? 8 : 24;
  // Rows are padded to 4 bytes: width 5 takes 8 bytes at 8 bits and 16 at 24 bits. calloc leaves
  // the padding zero.
  const size_t pitch = ((size_t(image.width()) * bits + 31) / 32) * 4;
  uint8_t *block = static_cast<uint8_t *>(calloc(pitch * image.height(), 1));
  if (!block) return;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t *src = image.row(y);
    uint8_t *dst = block + pitch * y;
    for (uint32_t x = 0; x < image.width(); ++x, src += 3) {
      // The weights add up to 1000, so equal channels keep their exact value; the 500 rounds to
      // nearest. Pure red 255 gives 76745 / 1000 = 76.
      if (bits == 8) {
        // Grey files decode with equal channels; palette images are drawn in grey.
        dst[x] = uint8_t((299 * src[0] + 587 * src[1] + 114 * src[2] + 500) / 1000);
      } else {
        dst[3 * x] = src[2];
        dst[3 * x + 1] = src[1];
        dst[3 * x + 2] = src[0];
      }
    }
  }
  *out_pixels = block;
  *out_width = int(image.width());
  *out_height = int(image.height());
  *out_bits = bits;
}

// The properties are read before decoding because they choose the pixel layout. An 8-bit file,
// palette images included, is turned to grey after decoding. *out_properties is filled only when
// an image is returned.
files::ImageRef CreateImageFromURL(const char *path, imageio::ImageProperties *out_properties) {
  if (!path) return nullptr;
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  if (!props.ok()) return nullptr;
  const bool alpha = props.value.has_alpha;
  imageio::Result<imageio::PixelBuffer> decoded =
      imageio::ReadImage(path, alpha ? imageio::PixelLayout::RGBA : imageio::PixelLayout::RGB);
  if (!decoded.ok()) return nullptr;
  files::ImageRef image = files::internal::ImageFromBuffer(std::move(decoded.value));
  if (image && props.value.bits_per_pixel == 8) image = files::ConvertImage(image, files::PixelFormat::kGrey8);
  if (image && out_properties) *out_properties = props.value;
  return image;
}

// Splits at the last dot, so "a.b.png" is looked up as "a.b" with extension "png"; a name without
// a dot gets an empty extension.
files::ImageRef CreateImageFromResource(const char *name_with_extension) {
  if (!name_with_extension) return nullptr;
  const std::string name = name_with_extension;
  const size_t dot = name.find_last_of('.');
  const std::optional<std::string> path = dot == std::string::npos
                                              ? bundle::ResourcePath(name, "")
                                              : bundle::ResourcePath(name.substr(0, dot), name.substr(dot + 1));
  return path ? CreateImageFromURL(path->c_str()) : nullptr;
}

// Zero degrees returns the same shared image, not a copy. A quarter turn swaps the sides, 300 ×
// 200 becoming 200 × 300. Grey stays grey and other formats become RGBA32.
files::ImageRef RotateImage(const files::ImageRef &image, int degrees) {
  if (!image || degrees == 0) return image;
  const bool swap = degrees == 90 || degrees == -90;
  const uint32_t w = swap ? image->height() : image->width();
  const uint32_t h = swap ? image->width() : image->height();
  const files::PixelFormat format =
      image->format() == files::PixelFormat::kGrey8 ? files::PixelFormat::kGrey8 : files::PixelFormat::kRGBA32;
  std::shared_ptr<files::Image> out = files::Image::Create(w, h, format);
  if (!out) return nullptr;
  files::Surface surface(out->mutable_row(0), w, h, out->pitch(), format);
  // The origin moves to the centre of the output before the turn, and the image is then drawn
  // centred on it with its unrotated size. In another order it would turn about a corner and leave
  // the canvas.
  surface.Translate(w / 2.0, h / 2.0);
  surface.Rotate(degrees * M_PI / 180.0);
  const double iw = image->width(), ih = image->height();
  surface.DrawImage(image.get(), -iw / 2, -ih / 2, iw, ih);
  return out;
}

// Outputs are set only once every allocation has succeeded; the caller then frees each block.
void NSImageToYUV(const files::ImageRef &image, uint8_t **out_yuyv, uint8_t **out_i420) {
  if (!image || !out_yuyv) return;
  const uint32_t w = image->width(), h = image->height();
  // Keeps the int32_t casts below in range: the widest image, 536870911 pixels, has a pitch of
  // 2147483644.
  if (w > INT32_MAX / 4 || h > INT32_MAX) return;
  const size_t pitch = ((size_t(w) * 32 + 31) / 32) * 4;
  std::vector<uint8_t> rgba;
  try {
    rgba.assign(pitch * h, 0);
  } catch (const std::bad_alloc &) {
    return;
  }
  files::Surface surface(rgba.data(), w, h, pitch, files::PixelFormat::kRGBA32);
  surface.DrawImage(image.get(), 0, 0, w, h);
  // YUYV takes 2 bytes a pixel, half of RGBA: 4 × 2 pixels need 16 bytes. The I420 block takes
  // half of the 24-bit size, 12 bytes here.
  uint8_t *yuyv = static_cast<uint8_t *>(calloc(pitch * h / 2, 1));
  if (!yuyv) return;
  uint8_t *i420 = nullptr;
  if (out_i420) {
    i420 = static_cast<uint8_t *>(calloc((((size_t(w) * 24 + 31) / 32) * 4 * h) / 2, 1));
    if (!i420) {
      free(yuyv);
      return;
    }
  }
  RGBA32ToYUYV(rgba.data(), int32_t(w), int32_t(h), int32_t(pitch), yuyv);
  if (i420) RGBA32ToI420(rgba.data(), i420, int32_t(w), int32_t(h), int32_t(pitch));
  *out_yuyv = yuyv;
  if (out_i420) *out_i420 = i420;
}

// Alpha is dropped, as the rows are taken as RGB.
bool SaveImageAsJPEG(const files::ImageRef &image, const char *path) {
  if (!image || !path) return false;
  imageio::Result<imageio::PixelBuffer> rows = files::internal::BufferFromImage(*image, imageio::PixelLayout::RGB);
  if (!rows.ok()) return false;
  imageio::WriteOptions options;
  options.quality = 100;
  return imageio::WriteJpeg(path, rows.value, options).ok();
}

// Owns one dlopen handle from LoadBundle until ReleaseBundle.
struct LumettaBundle {
  void *handle;
};

LumettaBundle *LoadBundle(const char *relative_path) {
  if (!relative_path || !*relative_path) return nullptr;
  const std::string contents = bundle::ContentsDir();
  if (contents.empty()) return nullptr;
  // Resolved under Contents/ (never above it) to an absolute path with the names as on disk,
  // so the loader never searches.
  const std::optional<std::string> path = bundle::ResolveCaseInsensitive(contents, relative_path);
  if (!path || path->empty() || (*path)[0] != '/') return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
  // bundle's symbols from resolving those of libraries loaded later.
  void *handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  LumettaBundle *loaded = new (std::nothrow) LumettaBundle{handle};
  if (!loaded) dlclose(handle);
  return loaded;
}

// The pointer must not be used after ReleaseBundle, which may unload the code behind it.
void *GetBundleFunction(LumettaBundle *bundle, const char *name) {
  if (!bundle || !name) return nullptr;
  return dlsym(bundle->handle, name);
}

int ReleaseBundle(LumettaBundle *bundle) {
  if (bundle) {
    dlclose(bundle->handle);
    delete bundle;
  }
  return 1;
}

// A connection still to be made counts as reachable only if it can come up by itself, on traffic
// or on demand, without intervention.
bool IsReachableByFlags(uint32_t flags) {
  if (!(flags & netreach::kReachable)) return false;
  if (!(flags & netreach::kConnectionRequired)) return true;
  return (flags & (netreach::kConnectionOnTraffic | netreach::kConnectionOnDemand)) &&
         !(flags & netreach::kInterventionRequired);
}

// Flags that can't be queried count as unreachable.
bool IsNetworkReachable() {
  const std::optional<uint32_t> flags = netreach::QueryInternetFlags();
  return flags && IsReachableByFlags(*flags);
}

std::string GetPreferredLanguage() {
  const char *const *names = g_get_language_names();
  const std::string first = names && names[0] ? names[0] : "C";
  // "en_US.UTF-8@euro" → "en-US".
  std::string tag = first.substr(0, first.find_first_of(".@"));
  // Tested after the cut, so "C.UTF-8" also gives "en".
  if (tag.empty() || tag == "C" || tag == "POSIX") return "en";
  for (char &c : tag)
    if (c == '_') c = '-';
  return tag;
}

// Writes exactly 36 units and no terminator; the caller must provide the room and add a terminator
// if it needs one.
void CreateUUIDChars(char16_t *out) {
  if (!out) return;
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  for (int i = 0; i < 36; ++i) out[i] = char16_t(text[i]);
}

// Counts UTF-16 units, so a surrogate pair counts as 2; null gives 0.
size_t WStrLen(const char16_t *text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// The destination needs WStrLen(source) + 1 units, since the terminator is copied before it is
// tested. A null source leaves the destination as it was.
char16_t *WStrCopy(char16_t *destination, const char16_t *source) {
  if (!destination || !source) return destination;
  size_t i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++]);
  return destination;
}
