// The translation of the retouch engines' image record into the kit's.
#include "retouch_engine.h"

namespace {

// Indexed by the small format code; the 0 at code 11 marks a code without a kit format.
constexpr uint32_t kKitFormats[16] = {
    0x10000011, 0x24000013, 0x20000013, 0x51000013, 0x52800013, 0x50000013, 0x30000013, 0x23000013,
    0x21000013, 0x35000013, 0x10000013, 0,          0x13,       0x22000013, 0x500013,   0x400013};

}  // namespace

bool RetouchToKit(const RetouchImage &image, uint32_t codes, VS31Img *out) {
  *out = VS31Img{};
  out->width = image.width, out->height = image.height;
  const int32_t code = image.format;
  // The range test comes first because the shift and the table index both rely on it. A refused
  // code is left untranslated in out->format, with the size set and the planes empty.
  if (code < 0 || code > 15 || !(codes >> code & 1) || kKitFormats[code] == 0) {
    out->format = static_cast<uint32_t>(code);
    return false;
  }
  out->format = kKitFormats[code];
  if (VS31FmtPlanar(out->format) && image.plane[1]) {
    for (int i = 0; i < 4; ++i) out->planes[i] = image.plane[i], out->pitches[i] = image.pitch[i];
    return true;
  }
  out->pitch = image.pitch[0];
  out->data = image.plane[0];
  return true;
}
