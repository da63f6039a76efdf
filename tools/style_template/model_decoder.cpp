/*
 * Turns an encoded image held in memory into a plane of pixels allocated from the caller's pool.
 * The bytes are written to a temporary file, read back through the image layer for properties and
 * pixels, and then copied row by row into the plane. The size and depth are handed out only on
 * success.
 */
#include "model_decoder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "imageio.h"

namespace lumetta::style_template {

int32_t DecodeModelImage(MMemMgrHandle pool, const void *data, int32_t size, uint8_t **plane, int32_t *width,
                         int32_t *height, int32_t *bits) {
  if (!data || size <= 0 || !plane || !width || !height || !bits) return QCF_ERR_PARAM;
  *plane = nullptr;
  // The image layer reads files: the bytes go through a private temporary file.
  const char *tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetta-model-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return QCF_ERR_FORMAT;
  const bool written = write(fd, data, static_cast<size_t>(size)) == size;
  close(fd);
  imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  imageio::Result<imageio::PixelBuffer> image = imageio::ReadImage(path);
  unlink(path.c_str());
  // Judged after the unlink, so a failure here leaves no temporary file behind.
  if (!written || !props.ok() || !image.ok()) return QCF_ERR_FORMAT;
  const int32_t w = static_cast<int32_t>(image.value.width()), h = static_cast<int32_t>(image.value.height());
  const bool grey = props.value.channels <= 2;
  // Rows are padded to a multiple of four bytes: a width of 5 takes 16 bytes in colour (15 used)
  // and 8 in grey.
  const int32_t bpp = grey ? 1 : 3, pitch = (w * bpp + 3) & ~3;
  auto *out = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>(pitch) * h));
  if (!out) return QCF_ERR_NO_MEMORY;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = image.value.row(static_cast<uint32_t>(y));
    uint8_t *d = out + static_cast<size_t>(y) * pitch;
    for (int32_t x = 0; x < w; ++x) {
      if (grey) {
        // Source rows hold three bytes per pixel even for grey images, so the first one is enough.
        d[x] = s[3 * x];
      } else {
        d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
      }
    }
    // Pool memory may hold old contents, so the padding is cleared.
    std::memset(d + w * bpp, 0, static_cast<size_t>(pitch - w * bpp));
  }
  *plane = out;
  *width = w;
  *height = h;
  *bits = grey ? 8 : 24;
  return 0;
}

}  // namespace lumetta::style_template
