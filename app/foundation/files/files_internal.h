// Helpers shared inside app/foundation/files; not part of its interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "draw.h"
#include "imageio.h"

namespace files::internal {

// Writes a file through a new temporary file beside `path` that `write` fills (given its open
// descriptor), flushes it to disk and renames it over `path`. An existing file keeps its
// permission bits; a new one gets 0666 less the umask. False, with `path` untouched and the
// temporary file removed, when any step fails.
bool ReplaceFile(const std::string &path, const std::function<bool(int fd)> &write);
bool WriteAll(int fd, const void *data, size_t size);

// An imageio buffer as a platform image (RGB 24 bits; RGBA premultiplied into 32 bits). The
// buffer is moved into the image, which then owns its rows.
ImageRef ImageFromBuffer(imageio::PixelBuffer &&buffer);

// Pixels of a platform image as an imageio buffer of `layout` (RGBA unpremultiplied).
imageio::Result<imageio::PixelBuffer> BufferFromImage(const Image &image, imageio::PixelLayout layout);

// A zeroed DIB block (from the C allocator, as CImageData frees it) of 40 + pitch × height bytes
// for width × height at bits; null above the 32-bit byte size of a CImageData or when memory runs
// out. `*size` gets the byte size. Large blocks are advised onto huge pages, which makes their
// first touch several times cheaper.
uint8_t *AllocDib(uint32_t width, uint32_t height, uint32_t bits, uint32_t *size);

}  // namespace files::internal
