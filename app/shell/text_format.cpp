/*
 * Collects a text's placeholders in order of appearance, each as written, and gives up on the
 * whole text at the first malformed one.
 */
#include "text_format.h"

#include <cctype>

std::optional<std::vector<std::string>> FormatPlaceholders(const std::string &text) {
  std::vector<std::string> specs;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    // An escaped percent is no placeholder: "100%% of %2$s" yields only "%2$s".
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    std::string spec = "%";
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) spec += text[j++];
    if (spec.size() > 1) {
      if (j >= text.size() || text[j] != '$') return std::nullopt;  // widths are not allowed
      spec += text[j++];
    }
    if (j >= text.size() || (text[j] != 's' && text[j] != 'd' && text[j] != 'u')) return std::nullopt;
    spec += text[j];
    specs.push_back(spec);
    i = j;
  }
  return specs;
}
