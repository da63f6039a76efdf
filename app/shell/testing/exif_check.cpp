// The save test's photo tool, on Exiv2 and the program's image reader.
//   exif_check tag IN OUT   copies IN to OUT with a known camera make, model and date
//   exif_check read FILE    prints the type, the decoded size and those three tags
// Exits 1 when a file cannot be read.
#include <exiv2/exiv2.hpp>

#include <cstdio>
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

}  // namespace

int main(int argc, char **argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "tag") == 0) return Tag(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(argv[2]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "exif_check: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: exif_check tag IN OUT | read FILE\n");
  return 2;
}
