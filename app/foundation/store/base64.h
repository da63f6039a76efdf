// Base64 with the standard alphabet, as the photo database stores binary values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Encodes with "=" padding and a CR LF after every 64 output characters (48 input bytes); no
// line end follows the last line.
std::string Base64Encode(const void *data, size_t size);

// Decodes, skipping every character outside the alphabet (padding and line ends included):
// 3 bytes per 4 alphabet characters, 2 or 1 for a final group of 3 or 2, none for a lone one.
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace store
