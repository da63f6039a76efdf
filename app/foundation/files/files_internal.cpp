// Shared helpers of the image readers and writers: atomic file replacement and conversions
// between imageio buffers and platform images.
#include "files_internal.h"

#include "safefile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace files::internal {

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. Size 0
// succeeds without a call; after false, part of the data may already be in the file.
bool WriteAll(int fd, const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, since retrying without progress could loop for ever.
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReplaceFile(const std::string &path, const std::function<bool(int fd)> &write) {
  if (path.empty()) return false;
  const size_t slash = path.find_last_of('/');
  // The slash stays in `dir`, so "/a.jpg" gives "/" and not an empty name; a path without a slash
  // leaves it empty, and "." is opened below.
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return false;
  struct stat old_st;
  const bool existed = stat(path.c_str(), &old_st) == 0;
  // Only a regular file may be replaced; a directory or device at `path` is refused before a
  // temporary file is made.
  if (existed && !S_ISREG(old_st.st_mode)) return false;

  std::string temp;
  int fd = -1;
  if (safefile::CreateTempBeside(path, 0666, &temp, &fd) != 0) return false;
  bool ok = write(fd);
  // Set before the rename, so the new file never appears under `path` with other permission bits
  // than the old one had.
  if (ok && existed) ok = fchmod(fd, old_st.st_mode & 07777) == 0;
  // The data must reach the disk before the rename, or a crash could leave `path` naming an
  // incomplete file.
  if (ok) ok = fsync(fd) == 0;
  // Closed even after a failure, and its own error counts, as a write error may only be reported
  // here.
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The file is already replaced by now, so a
  // failure here does not change the result.
  const int dir_fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}

ImageRef ImageFromBuffer(imageio::PixelBuffer &&buffer) {
  if (buffer.empty()) return nullptr;
  const bool rgba = buffer.layout() == imageio::PixelLayout::RGBA;
  if (rgba) {
    for (uint32_t y = 0; y < buffer.height(); ++y) {
      uint8_t *p = buffer.row(y);
      for (uint32_t x = 0; x < buffer.width(); ++x, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Rounded to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
        p[0] = uint8_t((p[0] * a + 127) / 255);
        p[1] = uint8_t((p[1] * a + 127) / 255);
        p[2] = uint8_t((p[2] * a + 127) / 255);
      }
    }
  }
  // The image gets this shared owner along with the row pointer, which keeps the rows alive as
  // long as the image needs them.
  auto owner = std::make_shared<imageio::PixelBuffer>(std::move(buffer));
  return Image::Wrap(owner->data(), owner->width(), owner->height(), owner->stride_bytes(),
                     rgba ? PixelFormat::kRGBA32 : PixelFormat::kRGB24, owner);
}

imageio::Result<imageio::PixelBuffer> BufferFromImage(const Image &image, imageio::PixelLayout layout) {
  imageio::Result<imageio::PixelBuffer> result = imageio::PixelBuffer::Create(image.width(), image.height(), layout);
  if (!result.ok()) return result;
  const int ch = BitsPerPixel(image.format()) / 8;
  const int dch = imageio::BytesPerPixel(layout);
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t *src = image.row(y);
    uint8_t *dst = result.value.row(y);
    for (uint32_t x = 0; x < image.width(); ++x, src += ch, dst += dch) {
      uint8_t r, g, b, a = 255;
      if (image.format() == PixelFormat::kGrey8) {
        r = g = b = src[0];
      } else {
        r = src[0], g = src[1], b = src[2];
        if (image.format() == PixelFormat::kRGBA32) a = src[3];
      }
      // Alpha 0 would divide by zero, and 255 needs no change. For an RGB target the colours stay
      // premultiplied.
      if (dch == 4 && a != 0 && a != 255) {
        // Back from premultiplied colours.
        r = uint8_t(std::min(255u, (r * 255u + a / 2) / a));
        // The cap matters when a colour exceeds its alpha: 130 at alpha 128 would give 259, which
        // does not fit a byte.
        g = uint8_t(std::min(255u, (g * 255u + a / 2) / a));
        b = uint8_t(std::min(255u, (b * 255u + a / 2) / a));
      }
      dst[0] = r, dst[1] = g, dst[2] = b;
      if (dch == 4) dst[3] = a;
    }
  }
  return result;
}

uint8_t *AllocDib(uint32_t width, uint32_t height, uint32_t bits, uint32_t *size) {
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, so the pitch is 16 bytes.
  const uint64_t pitch = ((uint64_t(width) * bits + 31) / 32) * 4;
  const uint64_t bytes = 40 + pitch * height;
  if (width == 0 || height == 0 || bytes > UINT32_MAX) return nullptr;
  uint8_t *block = static_cast<uint8_t *>(calloc(size_t(bytes), 1));
  if (!block) return nullptr;
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes >= 4 * kHugePage) {
    // Blocks this large are fresh mappings of the allocator, not yet touched: advice only.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    // The start is rounded up and the end down, so only whole huge pages inside the block are
    // advised, never memory beside it.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  }
  *size = uint32_t(bytes);
  return block;
}

}  // namespace files::internal
