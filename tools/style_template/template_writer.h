// Writes style templates: the tagged record stream that QCF_LoadParamFromConfig reads. Used by
// the style_template tool and by the reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumetta::style_template {

// One model section: colour entries (8 bytes each) and one of the kinds.
struct Model {
  enum Kind { kNone = 0, kRaw = 1, kEncoded = 2, kData = 3 };
  Kind kind = kNone;
  std::vector<uint8_t> colour_entries;  // a multiple of 8 bytes
  // kRaw: format 0x33 (one 24-bit plane) or 0x11..0x14 (1 to 4 grey planes), each plane
  // pitch x height bytes.
  int32_t format = 0, width = 0, height = 0;
  std::vector<int32_t> pitches;
  std::vector<std::vector<uint8_t>> planes;
  // kEncoded: encoded image files, each stored scrambled ("Ova") when asked.
  std::vector<std::vector<uint8_t>> images;
  std::vector<bool> scrambled;
  // kData
  std::vector<uint8_t> data;
};

// True for the tags whose body carries a model section (8, 10, 12 to 20, 23) and for those
// whose colour count is read (7, 10, 12, 15, 17, 19, 20, 21).
bool HasModel(int32_t tag);
bool HasColours(int32_t tag);

class Writer {
 public:
  // A feature record (tags 1 to 28). `model` is written for tags with a model section (none when
  // null), then the colours; tags with a model always end with a name block (empty name allowed).
  void Feature(int32_t tag, int32_t status, int32_t level, const std::vector<uint32_t> &colours = {},
               const Model *model = nullptr, const std::string &model_name = "");
  // The style name (tag 29), at most 255 bytes.
  void StyleName(const std::string &name);
  // Any other tag: one word.
  void Word(uint32_t value);
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  void Put(uint32_t v);
  void PutRun(const uint8_t *data, size_t n);  // padded to 4 bytes
  std::vector<uint8_t> bytes_;
};

// "Ova" followed by the image's bytes scrambled: the form the engine unscrambles.
std::vector<uint8_t> Scramble(const std::vector<uint8_t> &image);

}  // namespace lumetta::style_template
