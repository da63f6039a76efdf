// Helpers of the image-file layer's tests: a temporary folder, synthetic images, comparisons
// and small files written byte by byte.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "imageio.h"

namespace imageio::testing {

// LUMETTA_TEST_DATA has to be defined where this header is included; the name is joined to it with
// a slash.
inline std::string TestData(const char *name) { return std::string(LUMETTA_TEST_DATA) + "/" + name; }

// A folder under TMPDIR, removed with its files at the end of the test.
class TempDir {
 public:
  // When no folder can be made, path_ stays empty and the destructor has nothing to remove.
  TempDir() {
    // An empty TMPDIR counts as unset.
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/imageio_test.XXXXXX";
    // mkdtemp writes the folder's real name over the six X's, so it needs a writable,
    // NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() { Remove(path_); }
  // A copy would remove the folder while the other object still uses it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }
  // Lists folders and hidden files too, so a leftover temporary file shows up. The order is
  // readdir's, so tests expecting several names compare them as sets.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(path_.c_str())) {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

 private:
  // Works depth first, because rmdir takes only an empty folder. lstat does not follow links, so a
  // symbolic link is unlinked itself and its target is left alone.
  static void Remove(const std::string &path) {
    if (path.empty()) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
          if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) Remove(path + "/" + e->d_name);
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  std::string path_;
};

// A file that cannot be opened gives the same empty vector as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
  }
  return bytes;
}

inline bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector's data() may be null, so fwrite is skipped for it.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. It
  // also reports errors in flushing the buffered bytes.
  return fclose(f) == 0 && ok;
}

// Smooth gradients with sharp-edged colour patches; RGBA gets an alpha ramp with fully
// transparent and fully opaque corners.
inline PixelBuffer Synthetic(uint32_t w, uint32_t h, PixelLayout layout) {
  PixelBuffer img = std::move(PixelBuffer::Create(w, h, layout).value);
  const int bpp = img.bytes_per_pixel();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t *p = img.row(y);
    for (uint32_t x = 0; x < w; ++x, p += bpp) {
      // Runs from 0 in the first column to 255 in the last: with w = 8, x = 1 gives 36 and x = 7
      // gives 255. A single column divides by 1 and gets 0.
      p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
      // x + y stays below w + h, so the value lies between 64 and 191.
      p[2] = uint8_t((x + y) * 128 / (w + h) + 64);
      // The patches are 16-pixel squares whose column and row numbers add up to a multiple of 5.
      // The first square is one of them, so an 8 × 8 image is red all over.
      if ((x / 16 + y / 16) % 5 == 0) p[0] = 230, p[1] = 40, p[2] = 40;  // red patches
      // The first and last eighth of the columns are transparent and opaque over the full height;
      // the ramp between them wraps at 256. With w = 64, columns 0 to 7 get 0, columns 56 to 63
      // get 255, and column 8 of row 0 gets 56. Below 8 columns there are no such bands.
      if (bpp == 4) p[3] = uint8_t(x < w / 8 ? 0 : x >= w - w / 8 ? 255 : (x * 7 + y * 3) & 255);
    }
  }
  return img;
}

// Exact comparison of the pixels (padding ignored).
inline bool SamePixels(const PixelBuffer &a, const PixelBuffer &b) {
  if (a.width() != b.width() || a.height() != b.height() || a.layout() != b.layout()) return false;
  for (uint32_t y = 0; y < a.height(); ++y)
    if (memcmp(a.row(y), b.row(y), size_t{a.width()} * a.bytes_per_pixel()) != 0) return false;
  return true;
}

// Mean absolute difference over the colour channels of same-sized images (alpha ignored).
inline double MeanAbsDiff(const PixelBuffer &a, const PixelBuffer &b) {
  // A size mismatch returns far more than the largest possible mean, 255, so an upper-limit check
  // fails.
  if (a.width() != b.width() || a.height() != b.height()) return 1e9;
  double sum = 0;
  for (uint32_t y = 0; y < a.height(); ++y) {
    const uint8_t *p = a.row(y), *q = b.row(y);
    // Each pointer advances by its own image's pixel size, so RGB can be compared with RGBA.
    for (uint32_t x = 0; x < a.width(); ++x, p += a.bytes_per_pixel(), q += b.bytes_per_pixel())
      for (int c = 0; c < 3; ++c) sum += std::abs(int(p[c]) - int(q[c]));
  }
  return sum / (3.0 * a.width() * a.height());
}

// Peak signal-to-noise ratio in dB over the colour channels.
inline double Psnr(const PixelBuffer &a, const PixelBuffer &b) {
  // Sizes are not compared here: b must be at least as wide and high as a.
  double se = 0;
  for (uint32_t y = 0; y < a.height(); ++y) {
    const uint8_t *p = a.row(y), *q = b.row(y);
    for (uint32_t x = 0; x < a.width(); ++x, p += a.bytes_per_pixel(), q += b.bytes_per_pixel())
      for (int c = 0; c < 3; ++c) se += double(int(p[c]) - int(q[c])) * (int(p[c]) - int(q[c]));
  }
  const double mse = se / (3.0 * a.width() * a.height());
  // Equal images would divide by zero, so they get a finite 99 dB. For scale, an error of one
  // level in every channel gives an mse of 1 and about 48.1 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Low byte first, as GIF stores its numbers: 0x0201 becomes 01 02. Bits above the 16th are
// dropped.
inline void Put16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// Low half first, so 0x04030201 becomes 01 02 03 04.
inline void Put32(std::vector<uint8_t> &v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// The test photo with its frame header claiming w × h.
inline std::vector<uint8_t> JpegClaiming(uint16_t w, uint16_t h) {
  // The search starts after the two-byte start marker and patches the first baseline (C0) or
  // progressive (C2) frame header. The loop bound keeps the writes up to i + 8 inside the vector.
  // Without a match the bytes come back unchanged.
  std::vector<uint8_t> v = ReadBytes(TestData("grace_hopper.jpg"));
  for (size_t i = 2; i + 9 < v.size(); ++i)
    if (v[i] == 0xFF && (v[i + 1] == 0xC0 || v[i + 1] == 0xC2)) {
      // After the marker come two length bytes and one precision byte, then the height before the
      // width, high byte first: 600 is written as 02 58.
      v[i + 5] = uint8_t(h >> 8), v[i + 6] = uint8_t(h);
      v[i + 7] = uint8_t(w >> 8), v[i + 8] = uint8_t(w);
      break;
    }
  return v;
}

// A GIF of one (or two) frames, coded with a clear code before the code width would grow, so
// every code is 9 bits: a plain, independent encoder for tests.
struct GifFrame {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  // A negative value leaves out the graphic control extension, so the frame has no transparent
  // index.
  int transparent = -1;
  std::vector<uint8_t> indices;  // width × height, rows top first
};

// Each frame needs at least width × height indices; they are read without a bounds check.
inline std::vector<uint8_t> MakeGif(uint16_t screen_w, uint16_t screen_h, const std::vector<uint8_t> &palette_rgb,
                                    const std::vector<GifFrame> &frames) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(g, screen_w);
  Put16(g, screen_h);
  g.push_back(0xF7);  // global colour table of 256 entries
  g.push_back(0);
  g.push_back(0);
  // The flags promise 256 entries, so a shorter palette is filled up with black and a longer one
  // is cut.
  for (size_t i = 0; i < 256 * 3; ++i) g.push_back(i < palette_rgb.size() ? palette_rgb[i] : 0);
  for (const GifFrame &f : frames) {
    if (f.transparent >= 0) {
      // The 0x01 flag turns the transparent index on; the two zeros after it are the delay.
      const uint8_t gce[] = {0x21, 0xF9, 4, 0x01, 0, 0, uint8_t(f.transparent), 0};
      g.insert(g.end(), gce, gce + sizeof gce);
    }
    g.push_back(0x2C);
    Put16(g, f.left);
    Put16(g, f.top);
    Put16(g, f.width);
    Put16(g, f.height);
    // No local colour table is flagged, so the frame uses the global one.
    g.push_back(f.interlaced ? 0x40 : 0);
    g.push_back(8);  // minimum code size
    // Holds the order in which rows are stored; the indices themselves stay top first.
    std::vector<uint32_t> rows;
    if (f.interlaced) {
      // Four interlace passes: a height of 10 gives rows 0 8, 4, 2 6, then 1 3 5 7 9.
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (uint32_t y = start[p]; y < f.height; y += step[p]) rows.push_back(y);
    } else {
      for (uint32_t y = 0; y < f.height; ++y) rows.push_back(y);
    }
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int nbits = 0;
    // Packs codes from the lowest bit up. Code 256 gives the byte 00 and leaves one bit set; a
    // following 5 lands above it and gives 0B, leaving two bits. At most 7 bits wait between
    // calls, so acc cannot overflow.
    auto code = [&](uint32_t c) {
      acc |= c << nbits;
      nbits += 9;
      while (nbits >= 8) {
        data.push_back(uint8_t(acc));
        acc >>= 8;
        nbits -= 8;
      }
    };
    int since_clear = 0;
    code(256);
    for (uint32_t y : rows)
      for (uint32_t x = 0; x < f.width; ++x) {
        // A decoder adds one table entry for each code after the first since a clear, from 258 on.
        // After 250 codes it has reached 506, still short of 512, where codes would become 10 bits
        // wide.
        if (since_clear == 250) {
          code(256);
          since_clear = 0;
        }
        code(f.indices[size_t{y} * f.width + x]);
        ++since_clear;
      }
    // 257 is the end code; the last partial byte is then padded with zero bits.
    code(257);
    if (nbits > 0) data.push_back(uint8_t(acc));
    // A block's length is one byte, so 600 bytes are split into 255, 255 and 90. The zero after
    // the loop ends the chain.
    for (size_t i = 0; i < data.size(); i += 255) {
      const size_t n = std::min<size_t>(255, data.size() - i);
      g.push_back(uint8_t(n));
      g.insert(g.end(), data.begin() + i, data.begin() + i + n);
    }
    g.push_back(0);
  }
  g.push_back(0x3B);
  return g;
}

// A copy of the test photo carrying EXIF (with a thumbnail), IPTC and XMP, stored with
// orientation 6.
inline std::string MakeTaggedSource(const TempDir &dir) {
  const std::string path = dir.File("source.jpg");
  EXPECT_TRUE(testing::WriteBytes(path, testing::ReadBytes(TestData("grace_hopper.jpg"))));
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
  // Reading first keeps the metadata the photo already has, since writeMetadata stores what the
  // object holds.
  image->readMetadata();
  Exiv2::ExifData &exif = image->exifData();
  exif["Exif.Image.Make"] = "Lumetta Test Camera";
  // The cast picks the EXIF type, an unsigned 16-bit value here.
  exif["Exif.Image.Orientation"] = uint16_t(6);
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 10:11:12";
  // The size as stored; orientation 6 swaps the sides, so the photo is shown as 600 × 512.
  exif["Exif.Photo.PixelXDimension"] = uint32_t(512);
  exif["Exif.Photo.PixelYDimension"] = uint32_t(600);
  exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
  exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
  // Unit 2 is the inch, which makes the resolution 300 dpi.
  exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  // The whole photo serves as the thumbnail, giving the write tests one that must not be carried
  // over.
  Exiv2::ExifThumb(exif).setJpegThumbnail(TestData("grace_hopper.jpg"));
  image->iptcData()["Iptc.Application2.Caption"] = "Rear Admiral";
  image->xmpData()["Xmp.xmp.Label"] = "Portrait";
  image->writeMetadata();
  return path;
}

}  // namespace imageio::testing
