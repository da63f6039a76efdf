// The save test's photo tool, on Exiv2 and the program's image reader.
//   exif_check tag IN OUT   copies IN to OUT with a known camera make, model and date
//   exif_check read FILE    prints the type, the decoded size and those three tags
//   exif_check diff A B TOL prints how many pixels differ by more than TOL in a colour channel,
//                           the largest difference and the box around those pixels
// Exits 1 when a file cannot be read (or, for diff, the sizes differ).
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "imageio.h"

namespace {

const char *const kTags[] = {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal"};

int Tag(const char *in, const char *out) {
  std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing);
  auto image = Exiv2::ImageFactory::open(out);
  image->readMetadata();
  Exiv2::ExifData &exif = image->exifData();
  exif["Exif.Image.Make"] = "Lumetta Test Camera";
  exif["Exif.Image.Model"] = "Model 92";
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
  image->writeMetadata();
  return 0;
}

int Read(const char *path) {
  imageio::Result<imageio::PixelBuffer> pixels = imageio::ReadImage(path);
  if (!pixels.ok()) {
    std::printf("unreadable\n");
    return 1;
  }
  auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  std::printf("type %s\nsize %ux%u\n", image->mimeType().c_str(), pixels.value.width(), pixels.value.height());
  const Exiv2::ExifData &exif = image->exifData();
  for (const char *key : kTags) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    std::printf("%s %s\n", key, it == exif.end() ? "(none)" : it->toString().c_str());
  }
  return 0;
}

int Diff(const char *a_path, const char *b_path, int tolerance) {
  imageio::Result<imageio::PixelBuffer> a = imageio::ReadImage(a_path), b = imageio::ReadImage(b_path);
  if (!a.ok() || !b.ok()) {
    std::printf("unreadable\n");
    return 1;
  }
  const imageio::PixelBuffer &pa = a.value, &pb = b.value;
  if (pa.width() != pb.width() || pa.height() != pb.height()) {
    std::printf("sizes %ux%u %ux%u\n", pa.width(), pa.height(), pb.width(), pb.height());
    return 1;
  }
  long over = 0;
  int largest = 0;
  uint32_t x0 = pa.width(), y0 = pa.height(), x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < pa.height(); ++y) {
    const uint8_t *ra = pa.row(y), *rb = pb.row(y);
    for (uint32_t x = 0; x < pa.width(); ++x) {
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        int d = std::abs(int(ra[x * pa.bytes_per_pixel() + c]) - int(rb[x * pb.bytes_per_pixel() + c]));
        worst = std::max(worst, d);
      }
      largest = std::max(largest, worst);
      if (worst <= tolerance) continue;
      ++over;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  std::printf("over %ld\nlargest %d\n", over, largest);
  if (over) std::printf("box %u %u %u %u\n", x0, y0, x1, y1);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "tag") == 0) return Tag(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "diff") == 0) return Diff(argv[2], argv[3], std::atoi(argv[4]));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "exif_check: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: exif_check tag IN OUT | read FILE | diff A B TOL\n");
  return 2;
}
