/*
 * Text and number helpers that turn server texts into file names, folder paths, status lines and a
 * yes or no on an address. SafeComponent is the common filter: both the file name and the folder
 * name go through it, while SuggestedFileName returns decoded text that may still hold slashes and
 * has to go through DownloadFileName before it names a file. The functions share no state, and the
 * disk is asked about only through the exists callback that the caller passes in.
 */
#include "update_names.h"

#include <cctype>
#include <cstdio>

namespace update {

// The order matters: control characters are dropped before the test for dots, so ".\n." becomes
// ".." and is then refused. Dropping characters can't bring a slash back, so the result holds
// none.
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
  // The length test keeps a name that is just ".txt". Cutting can uncover a bad name, as "...txt"
  // becomes "..", so the result is filtered a second time.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.resize(name.size() - 4);
  return SafeComponent(name);
}

std::optional<std::string> ChooseDownloadFolder(const std::string &support, const std::string &name,
                                                const std::string &version,
                                                const std::function<bool(const std::string &)> &exists) {
  // Name and version are joined before the filter, so a slash in the version also cuts off the
  // name: "Lumetta" with "1/../../../home" gives "home", still one folder under the support
  // folder.
  const std::string folder = SafeComponent(name + " " + version);
  if (folder.empty() || support.empty()) return std::nullopt;
  const std::string base = support + "/" + folder;
  if (!exists(base)) return base;
  // At most 1000 paths are asked about, the plain one and 999 numbered ones. The chosen path is
  // returned without being created.
  for (int n = 1; n <= 999; ++n) {
    const std::string path = base + " " + std::to_string(n);
    if (!exists(path)) return path;
  }
  return std::nullopt;
}

std::string ReadableSize(double d) {
  char text[64];
  // The unit is chosen from the unrounded number: 1500 gives 1.5 and prints as "2 KB", and 999999
  // is still below the MB limit.
  if (d < 1000) std::snprintf(text, sizeof(text), "%.0lf B", d);
  else if (d < 1000000) std::snprintf(text, sizeof(text), "%.0lf KB", d / 1000);
  else if (d < 1000000000) std::snprintf(text, sizeof(text), "%.1lf MB", d / 1000 / 1000);
  else std::snprintf(text, sizeof(text), "%.2lf GB", d / 1000 / 1000 / 1000);
  return text;
}

std::string FillPlaceholders(const std::string &format, const std::vector<std::string> &values) {
  std::string out;
  size_t next = 0, from = 0;
  // The search runs over the format alone and goes on behind the last placeholder, so a "%s"
  // inside an inserted value is not looked at again.
  for (size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", from)) {
    out.append(format, from, at - from);
    if (next < values.size()) out += values[next];
    ++next;
    from = at + 2;
  }
  out.append(format, from, std::string::npos);
  return out;
}

std::string DownloadStatusText(const std::string &of_format, const std::string &got_format, double got,
                               double expected) {
  if (expected > 0) return FillPlaceholders(of_format, {ReadableSize(got), ReadableSize(expected)});
  return FillPlaceholders(got_format, {ReadableSize(got)});
}

std::string SuggestedFileName(const std::string &url) {
  const size_t scheme = url.find("://");
  const size_t path_at = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme == std::string::npos || path_at == std::string::npos) return {};
  // Query and fragment go before the last slash is sought: in "/a/b%20c.pkg?x=1/2#f/g" the later
  // slashes would otherwise win.
  const size_t end = url.find_first_of("?#", path_at);
  const std::string path = url.substr(path_at, end == std::string::npos ? std::string::npos : end - path_at);
  const std::string last = path.substr(path.rfind('/') + 1);
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < last.size(); ++i) {
    // An escape counts only with two hex digits after the percent sign, so "%zz" and a final "%4"
    // stay as written. Decoding comes after the cut at the slash, which is why "%2F" can put
    // slashes into the result.
    if (last[i] == '%' && i + 2 < last.size() && hex(last[i + 1]) >= 0 && hex(last[i + 2]) >= 0) {
      out += static_cast<char>(hex(last[i + 1]) * 16 + hex(last[i + 2]));
      i += 2;
    } else {
      out += last[i];
    }
  }
  return out;
}

bool IsOpenableOfferUrl(const std::string &url) {
  // A space or a control character is no part of an address (an opener may split or cut there).
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char &c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http") return false;
  const size_t host = colon + 3;
  return host < url.size() && url[host] != '/' && url[host] != '?' && url[host] != '#';
}

}  // namespace update
