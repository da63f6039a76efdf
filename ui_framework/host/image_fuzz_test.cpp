// Damaged and hostile image files through the loader and the upload: 1,000 mutated PNG, JPEG and
// TIFF files and files declaring huge sizes. Each must be refused or shown, never crash; under
// AddressSanitizer no single allocation may pass 320 MB (the loader's cap is 256 MiB of pixels).
#include <gtest/gtest.h>
// The image layer before the X headers, whose Status macro would hide its type.
#include "imageio.h"
// clang-format off
#include <GL/gl.h>
// clang-format on
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quindle/ElementFactory.h"
#include "quindle/QuiImage.h"
#include "window_test_util.h"

extern "C" const char *__asan_default_options() { return "max_allocation_size_mb=320"; }

using namespace PubQuindle;

namespace {

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 40 x 30 picture with a gradient and varying alpha.
imageio::PixelBuffer Sample(imageio::PixelLayout layout) {
  auto b = imageio::PixelBuffer::Create(40, 30, layout);
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      uint8_t *p = b.value.row(y) + x * b.value.bytes_per_pixel();
      p[0] = static_cast<uint8_t>(x * 6), p[1] = static_cast<uint8_t>(y * 8), p[2] = 90;
      if (layout == imageio::PixelLayout::RGBA) p[3] = static_cast<uint8_t>(255 - x * 3);
    }
  return std::move(b.value);
}

struct Lcg {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

void Put32be(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The PNG with its header declaring w x h (and a valid CRC, so only the size is wrong).
std::vector<uint8_t> PngDeclaring(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
  // Signature (8), length (4), "IHDR" (4), then width and height; the CRC follows the 13 bytes.
  Put32be(png, 16, w);
  Put32be(png, 20, h);
  uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
  Put32be(png, 29, crc);
  return png;
}

// The JPEG with its first frame header declaring w x h.
std::vector<uint8_t> JpegDeclaring(std::vector<uint8_t> jpg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) {
      jpg[i + 5] = h >> 8, jpg[i + 6] = h & 0xFF, jpg[i + 7] = w >> 8, jpg[i + 8] = w & 0xFF;
      break;
    }
  return jpg;
}

// The little-endian TIFF with its ImageWidth and ImageLength entries declaring w x h.
std::vector<uint8_t> TiffDeclaring(std::vector<uint8_t> tif, uint32_t w, uint32_t h) {
  if (tif.size() < 8 || tif[0] != 'I') return tif;
  uint32_t ifd = tif[4] | tif[5] << 8 | tif[6] << 16 | uint32_t{tif[7]} << 24;
  if (ifd + 2 > tif.size()) return tif;
  uint16_t n = static_cast<uint16_t>(tif[ifd] | tif[ifd + 1] << 8);
  for (uint16_t k = 0; k < n && ifd + 2 + 12 * (k + 1) <= tif.size(); ++k) {
    uint8_t *e = &tif[ifd + 2 + 12 * k];
    uint16_t tag = static_cast<uint16_t>(e[0] | e[1] << 8);
    if (tag != 256 && tag != 257) continue;
    uint32_t v = tag == 256 ? w : h;
    e[2] = 4, e[3] = 0;  // LONG
    e[4] = 1, e[5] = e[6] = e[7] = 0;
    for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return tif;
}

std::vector<std::string> g_lines;
void Sink(const char *line) { g_lines.push_back(line); }

}  // namespace

TEST(ImageFuzz, MutatedAndHugeFilesAreRefusedOrShown) {
  ASSERT_TRUE(quindle_test::SharedXServer().ok());
  quindle_test::Rig rig(40, 40);
  char tmpl[] = "/tmp/quindle_fuzz_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(imageio::WritePng(dir + "/base.png", Sample(imageio::PixelLayout::RGBA)).ok());
  ASSERT_TRUE(imageio::WriteJpeg(dir + "/base.jpg", Sample(imageio::PixelLayout::RGB)).ok());
  ASSERT_TRUE(imageio::WriteTiff(dir + "/base.tif", Sample(imageio::PixelLayout::RGBA)).ok());
  const char *exts[] = {"png", "jpg", "tif"};
  std::vector<uint8_t> bases[3];
  for (int k = 0; k < 3; ++k) bases[k] = ReadAll(dir + "/base." + exts[k]);
  SetQuindleLogSink(Sink);
  ImgLoadThread &loader = rig.app->GetImgLoadThread();
  int shown = 0, refused = 0;
  auto run = [&](const std::string &path) {
    tagImgLoadData *d = loader.LoadImage(path.c_str(), 0);
    if (!d) {
      ++refused;
      return;
    }
    EXPECT_EQ(d->pitch, d->width * 4);
    EXPECT_LE(d->width * d->height, ImgLoadThread::kMaxPixels);
    QuiOpenglTexObj *tex = nullptr;
    OPENGLHelper::AssignTexture(d, kTexPremultiplied, nullptr, tex);
    if (tex) {
      ++shown;
      tex->Release();
    } else {
      ++refused;  // above the texture limit: refused with a log line
    }
    ImgLoadThread::ReleaseImageData(d);
  };
  Lcg rng{12345};
  for (int i = 0; i < 1000; ++i) {
    int kind = i % 3;
    std::vector<uint8_t> bytes = bases[kind];
    int edits = 1 + static_cast<int>(rng.Next() % 8);
    for (int e = 0; e < edits; ++e) bytes[rng.Next() % bytes.size()] = static_cast<uint8_t>(rng.Next());
    if (rng.Next() % 8 == 0) bytes.resize(rng.Next() % bytes.size());  // cut short
    std::string path = dir + "/m" + std::to_string(i) + "." + exts[kind];
    WriteAll(path, bytes);
    run(path);
    std::remove(path.c_str());
  }
  std::printf("fuzz: %d shown, %d refused of 1000\n", shown, refused);
  EXPECT_EQ(shown + refused, 1000);
  EXPECT_GT(shown, 0);
  EXPECT_GT(refused, 0);
  // Huge declared sizes are refused from the header, with a clear line.
  struct Huge {
    std::vector<uint8_t> bytes;
    const char *ext;
  } huge[] = {
      {PngDeclaring(bases[0], 100000, 100000), "png"}, {PngDeclaring(bases[0], 20000, 10), "png"},
      {PngDeclaring(bases[0], 9000, 9000), "png"},     {JpegDeclaring(bases[1], 65000, 65000), "jpg"},
      {JpegDeclaring(bases[1], 17000, 2), "jpg"},      {TiffDeclaring(bases[2], 1000000, 1000000), "tif"},
      {TiffDeclaring(bases[2], 30000, 30000), "tif"},
  };
  for (const Huge &h : huge) {
    std::string path = dir + "/huge." + h.ext;
    WriteAll(path, h.bytes);
    g_lines.clear();
    refused = shown = 0;
    run(path);
    EXPECT_EQ(refused, 1) << h.ext;
    bool logged = false;
    for (const std::string &line : g_lines) logged = logged || line.find("above the limit") != std::string::npos;
    EXPECT_TRUE(logged) << h.ext << " " << (g_lines.empty() ? "" : g_lines[0]);
  }
  SetQuindleLogSink(nullptr);
  std::filesystem::remove_all(dir);
}
