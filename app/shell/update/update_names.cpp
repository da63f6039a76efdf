#include "update_names.h"

#include <cctype>
#include <cstdio>

namespace update {

std::string SafeComponent(const std::string &text) {
  const size_t slash = text.rfind('/');
  const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  std::string out;
  for (const char c : last) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  if (out == "." || out == "..") return {};
  return out;
}

std::string DownloadFileName(const std::string &suggested) {
  std::string name = SafeComponent(suggested);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.resize(name.size() - 4);
  return SafeComponent(name);
}

std::optional<std::string> ChooseDownloadFolder(const std::string &support, const std::string &name,
                                                const std::string &version,
                                                const std::function<bool(const std::string &)> &exists) {
  const std::string folder = SafeComponent(name + " " + version);
  if (folder.empty() || support.empty()) return std::nullopt;
  const std::string base = support + "/" + folder;
  if (!exists(base)) return base;
  for (int n = 1; n <= 999; ++n) {
    const std::string path = base + " " + std::to_string(n);
    if (!exists(path)) return path;
  }
  return std::nullopt;
}

std::string ReadableSize(double d) {
  char text[64];
  if (d < 1000) std::snprintf(text, sizeof(text), "%.0lf B", d);
  else if (d < 1000000) std::snprintf(text, sizeof(text), "%.0lf KB", d / 1000);
  else if (d < 1000000000) std::snprintf(text, sizeof(text), "%.1lf MB", d / 1000 / 1000);
  else std::snprintf(text, sizeof(text), "%.2lf GB", d / 1000 / 1000 / 1000);
  return text;
}

bool IsOpenableOfferUrl(const std::string &url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char &c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http") return false;
  const size_t host = colon + 3;
  return host < url.size() && url[host] != '/' && url[host] != '?' && url[host] != '#';
}

}  // namespace update
