// The placeholders of texts used as formats.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The conversion specifications of a format text in order ("%s", "%d", "%%" left out); nullopt
// when it holds one other than %s, %d and %u (with an optional position "%1$s").
std::optional<std::vector<std::string>> FormatPlaceholders(const std::string &text);
