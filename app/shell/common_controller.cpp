/*
 * Answers path and version queries from the bundle helpers and the build's constant, and fills
 * bitmap headers.
 */
#include "common_controller.h"

#include <cstring>

#include "bundle.h"
#include "quindle/QuiImage.h"

// The object is built at the first call, and later calls return the same one.
CommonController &CommonController::sharedInstance() {
  static CommonController instance;
  return instance;
}

std::string CommonController::GetFolderPathByFolderName(const char *name) {
  if (!name || !*name) return {};
  std::optional<std::string> folder = bundle::ResourceFolderPath(name);
  return folder ? *folder : std::string();
}

std::string CommonController::GetResourcePath() { return bundle::ResourcesDir(); }

std::string CommonController::GetVersion() { return LUMETTA_VERSION; }

int32_t InitBitmapInfoHeader(int32_t width, int32_t height, uint16_t bit_count, PubQuindle::tagBITMAPINFOHEADER *header) {
  if (width == 0 || height == 0 || (bit_count != 8 && bit_count != 24 && bit_count != 32) || !header)
    return static_cast<int32_t>(0x80000008u);
  std::memset(header, 0, sizeof(*header));
  header->biSize = 40;
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = bit_count;
  // Rows are padded to whole 4-byte units: 3 pixels of 24 bits make 72 bits, (72 + 31) / 32 = 3
  // units, so 12 bytes a row. The product is formed in 64 bits so that a large width does not
  // overflow it.
  header->biSizeImage = uint32_t((int64_t(bit_count) * width + 31) / 32 * 4 * height);
  return 0;
}
