// The image file loader: synchronous decoding through the image layer into premultiplied RGBA,
// sizes from file headers, and the "@2x" variant on screens with a backing scale above 1.
#include <gdk/gdk.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "imageio.h"
#include "quindle/ElementFactory.h"
#include "quindle/QuiImage.h"

namespace PubQuindle {

namespace {
double g_screen_scale = 0;  // 0: ask GDK
// Counts the images whose pixels LoadImage got as far as converting. Refused, undecodable or
// unallocated images are not counted.
std::atomic<uint64_t> g_decodes{0};

void Log(const std::string &line) { QuindleLog(line.c_str()); }
}  // namespace

// A positive override wins. Otherwise the primary monitor is asked, then monitor 0 if the display
// names no primary, and the answer is 1.0 when there is no display or monitor.
double ImgLoadThread::GetMainScreenScale() {
  if (g_screen_scale > 0) return g_screen_scale;
  GdkDisplay *display = gdk_display_get_default();
  GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
}

// Passing zero or a negative value drops the override, and GetMainScreenScale asks GDK again.
void ImgLoadThread::SetMainScreenScale(double scale) { g_screen_scale = scale; }
uint64_t ImgLoadThread::GetDecodeCount() { return g_decodes.load(); }

std::string ImgLoadThread::HighResolutionPath(const std::string &path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path + "@2x";
  return path.substr(0, dot) + "@2x" + path.substr(dot);
}

// Writes to out only on success. The upper limit keeps both sides within the int32_t fields they
// are cast to.
signed char ImgLoadThread::GetImageSize(const char *path, SIZE *out) {
  if (!path || !out) return 0;
  auto props = imageio::ReadProperties(path);
  if (!props.ok() || props.value.width == 0 || props.value.height == 0 || props.value.width > 0x7FFFFFFF ||
      props.value.height > 0x7FFFFFFF)
    return 0;
  out->cx = static_cast<int32_t>(props.value.width);
  out->cy = static_cast<int32_t>(props.value.height);
  return 1;
}

tagImgLoadData *ImgLoadThread::LoadImage(const char *path, signed char high_resolution) {
  if (!path) return nullptr;
  if (high_resolution && GetMainScreenScale() > 1.0)
    if (tagImgLoadData *variant = LoadImage(HighResolutionPath(path).c_str(), 0)) return variant;
  auto props = imageio::ReadProperties(path);
  if (!props.ok()) return nullptr;
  uint64_t w = props.value.width, h = props.value.height;
  if (w == 0 || h == 0) return nullptr;
  // Both sides are tested before the product, so w * h is formed only from bounded values, and an
  // oversized image is turned away before decoding.
  if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    Log("image: " + std::string(path) + " is " + std::to_string(w) + "x" + std::to_string(h) +
        ", above the limit of " + std::to_string(kMaxSide) + " per side and " + std::to_string(kMaxPixels) +
        " pixels; not loaded");
    return nullptr;
  }
  imageio::DecodeOptions options;
  options.layout = imageio::PixelLayout::RGBA;
  options.apply_orientation = false;  // the stored pixels, as the size above
  options.max_pixels = kMaxPixels;
  auto decoded = imageio::ReadImage(path, options);
  if (!decoded.ok()) {
    Log("image: " + std::string(path) + " not decoded: " + decoded.status.message);
    return nullptr;
  }
  const imageio::PixelBuffer &buffer = decoded.value;
  // From here on the decoded buffer's size counts, not the header's, because the allocation and
  // the row loop must match the buffer.
  w = buffer.width(), h = buffer.height();
  auto *data = static_cast<tagImgLoadData *>(std::calloc(1, sizeof(tagImgLoadData)));
  auto *pixels = static_cast<uint8_t *>(std::malloc(w * h * 4));
  if (!data || !pixels) {
    std::free(data);
    std::free(pixels);
    return nullptr;
  }
  ++g_decodes;
  const uint8_t *table = GetPreMtTable();
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t *src = buffer.row(static_cast<uint32_t>(y));
    uint8_t *dst = pixels + y * w * 4;
    for (uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
      // The table holds 256 entries per alpha value: alpha 128 selects the row starting at entry
      // 32768, which is then indexed by each colour byte.
      const uint8_t *row = table + src[3] * 256;
      dst[0] = row[src[0]], dst[1] = row[src[1]], dst[2] = row[src[2]], dst[3] = src[3];
    }
  }
  *data = tagImgLoadData{w, h, w * 4, 32, pixels};
  return data;
}

// Frees both blocks that LoadImage allocated with calloc and malloc, so data must come from there
// and must not be used afterwards.
void ImgLoadThread::ReleaseImageData(tagImgLoadData *data) {
  if (!data) return;
  std::free(data->pixels);
  std::free(data);
}

}  // namespace PubQuindle
