// Test and benchmark support: JPEG bytes with an EXIF segment that carries a JPEG thumbnail,
// written byte by byte (TIFF header, a first directory with the orientation when given, a second
// directory naming the thumbnail's compression, offset and length, then the thumbnail).
#pragma once

#include <cstdint>
#include <string>

namespace imageio_test {

// `jpeg` with the segment put right after its start of image; empty when the thumbnail does not
// fit one segment or `jpeg` does not start with 0xFF 0xD8.
inline std::string WithExifThumbnail(const std::string &jpeg, const std::string &thumbnail, int orientation = 0) {
  if (jpeg.size() < 2 || uint8_t(jpeg[0]) != 0xFF || uint8_t(jpeg[1]) != 0xD8) return "";
  auto u16 = [](std::string *s, uint32_t v) { s->push_back(char(v & 0xFF)), s->push_back(char(v >> 8)); };
  auto u32 = [&](std::string *s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  auto entry = [&](std::string *s, uint16_t tag, uint16_t type, uint32_t value) {
    u16(s, tag), u16(s, type), u32(s, 1);
    if (type == 3) u16(s, value), u16(s, 0);  // a SHORT sits in the first two value bytes
    else u32(s, value);
  };
  std::string tiff = "II";
  u16(&tiff, 42);
  u32(&tiff, 8);
  const uint32_t first_entries = orientation > 0 ? 1 : 0;
  const uint32_t second = 8 + 2 + 12 * first_entries + 4;
  u16(&tiff, first_entries);
  if (first_entries) entry(&tiff, 0x0112, 3, uint32_t(orientation));
  u32(&tiff, second);
  const uint32_t data = second + 2 + 3 * 12 + 4;
  u16(&tiff, 3);
  entry(&tiff, 0x0103, 3, 6);  // JPEG compression
  entry(&tiff, 0x0201, 4, data);
  entry(&tiff, 0x0202, 4, uint32_t(thumbnail.size()));
  u32(&tiff, 0);
  tiff += thumbnail;
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  if (payload.size() + 2 > 0xFFFF) return "";
  const size_t length = payload.size() + 2;
  return jpeg.substr(0, 2) + std::string{char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF)} + payload +
         jpeg.substr(2);
}

}  // namespace imageio_test
