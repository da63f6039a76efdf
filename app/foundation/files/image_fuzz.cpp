// Mutated photo files through the program's image reading: LoadImageFile and the thumbnail path
// of each of `count` files, made from small real photos in JPEG, PNG, TIFF, GIF and camera raw
// (DNG) form by flipping, overwriting, inserting and cutting bytes.
//
//   files_image_fuzz <work folder> <count> <seed>
//
// Limits: every file must finish within kSecondsPerFile (SIGALRM ends the program, naming the
// file); memory is limited to 1 GiB by RLIMIT_AS, or, under AddressSanitizer (whose shadow memory
// rules RLIMIT_AS out), by the ASAN_OPTIONS the caller gives (max_allocation_size_mb,
// hard_rss_limit_mb). Exit 0 with a summary line on stdout when every file went through.
#include <signal.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <gif_lib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_ext_service.h"
#include "image_file.h"
#include "imageio.h"

namespace {

constexpr unsigned kSecondsPerFile = 5;
constexpr uint64_t kMemoryLimit = uint64_t{1} << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

char g_current[4096] = "(none)";

void OnAlarm(int) {
  static const char kText[] = "timed out on ";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  ignored = write(STDERR_FILENO, g_current, strlen(g_current));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  _exit(3);
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A GIF of the picture in a 3-3-2 palette, through giflib.
bool WriteGif(const std::string &path, const imageio::PixelBuffer &rgb) {
  int error = 0;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {uint8_t((i >> 5) * 255 / 7), uint8_t(((i >> 2) & 7) * 255 / 7), uint8_t((i & 3) * 255 / 3)};
  ColorMapObject *map = GifMakeMapObject(256, colors);
  bool ok = map && EGifPutScreenDesc(gif, int(rgb.width()), int(rgb.height()), 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, int(rgb.width()), int(rgb.height()), false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(rgb.width());
  for (uint32_t y = 0; ok && y < rgb.height(); ++y) {
    const uint8_t *p = rgb.row(y);
    for (uint32_t x = 0; x < rgb.width(); ++x, p += 3) line[x] = GifPixelType((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6);
    ok = EGifPutLine(gif, line.data(), int(rgb.width())) == GIF_OK;
  }
  if (map) GifFreeMapObject(map);
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// A camera raw file of the picture: a DNG holding a 16-bit RGGB mosaic, through libtiff.
bool WriteDng(const std::string &path, const imageio::PixelBuffer &rgb) {
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const uint32_t w = rgb.width() & ~1u, h = rgb.height() & ~1u;
  static const uint8_t kVersion[4] = {1, 4, 0, 0};
  static const uint16_t kRepeat[2] = {2, 2};
  static const uint8_t kPattern[4] = {0, 1, 1, 2};
  static const float kMatrix[9] = {1.0f, 0, 0, 0, 1.0f, 0, 0, 0, 1.0f};
  static const float kNeutral[3] = {1.0f, 1.0f, 1.0f};
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_MAKE, "Lumetta");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test mosaic");
  TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Lumetta test mosaic");
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kPattern);
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kMatrix);
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
  std::vector<uint16_t> line(w);
  bool ok = true;
  for (uint32_t y = 0; ok && y < h; ++y) {
    const uint8_t *p = rgb.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const int channel = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
      line[x] = uint16_t(p[3 * x + channel] * 257);
    }
    ok = TIFFWriteScanline(tif, line.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// One mutation of `good`: a few bytes flipped or overwritten, a size-like field set to a large
// value, a run of bytes repeated, or the file cut.
std::vector<uint8_t> Mutate(const std::vector<uint8_t> &good, std::mt19937 &rng) {
  std::vector<uint8_t> v = good;
  const int kind = int(rng() % 6);
  const int edits = 1 + int(rng() % 6);
  auto at = [&](size_t room) { return v.size() > room ? rng() % (v.size() - room) : 0; };
  for (int e = 0; e < edits && !v.empty(); ++e) {
    switch (kind) {
      case 0: v[at(0)] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: v[at(0)] = uint8_t(rng()); break;
      case 2: {  // a 16- or 32-bit field near the start, where headers live
        const size_t p = rng() % std::min<size_t>(v.size(), 512);
        const uint8_t value = (rng() & 1) ? 0xFF : 0x00;
        for (size_t i = p; i < std::min(v.size(), p + ((rng() & 1) ? 2 : 4)); ++i) v[i] = value;
        break;
      }
      case 3: {  // a run repeated in place
        const size_t p = at(64), n = 1 + rng() % 64;
        if (p + n <= v.size()) v.insert(v.begin() + long(p), v.begin() + long(p), v.begin() + long(p + n));
        break;
      }
      case 4: {  // cut
        v[at(0)] = uint8_t(rng());
        const size_t cut = rng() % (v.size() / 4 + 1);
        v.erase(v.end() - long(cut), v.end());
        break;
      }
      default: v[rng() % std::min<size_t>(v.size(), 64)] = uint8_t(rng()); break;
    }
  }
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <work folder> <count> <seed>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::atol(argv[2]);
  std::mt19937 rng(static_cast<unsigned>(std::atol(argv[3])));
  if (!kAddressSanitizer) {
    rlimit limit{kMemoryLimit, kMemoryLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      std::perror("setrlimit");
      return 2;
    }
  }
  signal(SIGALRM, OnAlarm);

  // Small real pictures: the test photos at a quarter of their size.
  imageio::DecodeOptions quarter;
  quarter.reduction = 4;
  imageio::Result<imageio::PixelBuffer> photo = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg", quarter);
  imageio::Result<imageio::PixelBuffer> astronaut = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/astronaut.png", quarter);
  if (!photo.ok() || !astronaut.ok()) {
    std::fprintf(stderr, "cannot read the test photos\n");
    return 2;
  }
  const struct Seed {
    const char *name;
    bool (*write)(const std::string &, const imageio::PixelBuffer &);
  } kinds[] = {
      {"seed.jpg", [](const std::string &p, const imageio::PixelBuffer &b) { return imageio::WriteJpeg(p, b).ok(); }},
      {"seed.png", [](const std::string &p, const imageio::PixelBuffer &b) { return imageio::WritePng(p, b).ok(); }},
      {"seed.tif", [](const std::string &p, const imageio::PixelBuffer &b) { return imageio::WriteTiff(p, b).ok(); }},
      {"seed.gif", WriteGif},
      {"seed.dng", WriteDng},
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const Seed &k : kinds) {
    const std::string path = dir + "/" + k.name;
    if (!k.write(path, std::string(k.name) == "seed.png" ? astronaut.value : photo.value)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 2;
    }
    seeds.push_back(ReadBytes(path));
  }

  // The program's own file types; camera raw by the raw list.
  CZBAutoPtr<CFileExtService> service = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(std::strcmp(key, "OpenType") == 0 ? "jpg;jpeg;png;tif;tiff;gif;bmp;dng" : "dng");
  });
  SetFileExtServiceProvider([service] { return service; });

  // Unmutated seeds must decode: otherwise the loop would only try refusals.
  for (const Seed &k : kinds) {
    CZBAutoPtr<CImageData> image;
    if (LoadImageFile((dir + "/" + k.name).c_str(), &image, 24) != S_OK) {
      std::fprintf(stderr, "the unmutated %s does not decode\n", k.name);
      return 4;
    }
  }

  long decoded = 0, thumbs = 0, refused = 0;
  double seconds[5] = {};
  long files[5] = {};
  const size_t n_kinds = sizeof kinds / sizeof kinds[0];
  for (long i = 0; i < count; ++i) {
    // Per ten files: three JPEG, two each of PNG, TIFF and GIF, one raw (whose development is the
    // slowest by far).
    static const size_t kPattern[10] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 4};
    const size_t k = kPattern[size_t(i) % 10];
    // Alternate names: the content decides, not the extension; sometimes a wrong one.
    std::string name = std::string("m") + std::to_string(i) + (rng() % 5 == 0 ? ".jpg" : kinds[k].name + 4);
    const std::string path = dir + "/" + name;
    if (!WriteBytes(path, Mutate(seeds[k], rng))) return 2;
    std::snprintf(g_current, sizeof g_current, "%s (from %s)", path.c_str(), kinds[k].name);
    alarm(kSecondsPerFile);
    const auto start = std::chrono::steady_clock::now();
    CZBAutoPtr<CImageData> image, thumb;
    if (LoadImageFile(path.c_str(), &image, (i & 1) ? 24 : 32) == S_OK) {
      ++decoded;
      const ZBImageRecord *r = image->GetImageRecord();
      if (!r || uint64_t{r->width} * r->height > imageio::kMaxPixels) {
        std::fprintf(stderr, "%s: impossible size\n", g_current);
        return 5;
      }
    } else {
      ++refused;
    }
    if (CreateThumbnailFromFile(path.c_str(), &thumb, 256, 32) == S_OK) {
      ++thumbs;
      const ZBImageRecord *r = thumb->GetImageRecord();
      if (!r || r->width > 256 || r->height > 256) {
        std::fprintf(stderr, "%s: thumbnail above 256 pixels\n", g_current);
        return 5;
      }
    }
    alarm(0);
    ++files[k];
    seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unlink(path.c_str());
  }
  SetFileExtServiceProvider({});
  std::printf("files %ld decoded %ld refused %ld thumbnails %ld;", count, decoded, refused, thumbs);
  for (size_t k = 0; k < n_kinds; ++k) std::printf(" %s %ld in %.2f s", kinds[k].name + 5, files[k], seconds[k]);
  std::printf("\n");
  return 0;
}
