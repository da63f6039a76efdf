// The application folder found from /proc/self/exe, case-insensitive resource look-up, and the
// user's XDG folders.
#include "bundle.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace bundle {
namespace {

constexpr const char *kAppDirVariable = "LUMETTA_APP_DIR";
// Two levels deep under the data folder, so creating it may take more than one mkdir; MakeDirs
// handles that.
constexpr const char *kSupportRelative = "Ovantis/Ovantis Lumetta+";

std::mutex app_dir_mutex;
std::string app_dir_override;  // guarded by app_dir_mutex; empty when unset

// Only A to Z change, whatever the locale; bytes of multi-byte UTF-8 characters pass through, so
// accented letters match only in the same case.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // std::equal reads as many characters from b as a holds, so the sizes must be compared first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

// Order of listings: ASCII case folded first, bytes as the tie-break, so it is a total order.
bool ListingLess(const std::string &a, const std::string &b) {
  // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed.
  auto folded_less = [](char x, char y) {
    return static_cast<unsigned char>(FoldAscii(x)) < static_cast<unsigned char>(FoldAscii(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less))
    return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less))
    return false;
  // Reached only when the names are equal once folded: "B.png" comes before "b.png", as 'B' is 66
  // and 'b' is 98.
  return a < b;
}

// The first character always stays, so "/a//" becomes "/a" but "/" remains the root.
void StripTrailingSlashes(std::string &path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// The value of an environment variable when it is an absolute path, else empty.
std::string AbsoluteFromEnv(const char *name) {
  const char *value = std::getenv(name);
  if (!value || value[0] != '/') return {};
  std::string path = value;
  StripTrailingSlashes(path);
  return path;
}

// stat follows symbolic links: a link to a folder counts as a folder, and a dangling link as
// missing.
bool StatEntry(const std::string &path, struct stat *st) { return ::stat(path.c_str(), st) == 0; }

bool IsFolder(const std::string &path) {
  struct stat st;
  return StatEntry(path, &st) && S_ISDIR(st.st_mode);
}

// An empty `dir` would give "/name" at the file system root, so callers rule out an empty folder
// first.
std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The names in `dir`, without "." and ".."; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent *entry = ::readdir(d)) {
    std::string_view name = entry->d_name;
    // Copied, because the next readdir may overwrite the entry that the view points into.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// The entry of `dir` that is `name`, exactly or else ignoring ASCII case; empty when none.
std::string FindEntry(const std::string &dir, std::string_view name) {
  struct stat st;
  std::string exact = Join(dir, name);
  // An exact match wins over other spellings and saves listing the folder.
  if (StatEntry(exact, &st)) return exact;
  std::string best;
  for (const std::string &entry : ListFolder(dir)) {
    // Taking the smallest name makes the result independent of readdir's order: for "icon.png",
    // "ICON.png" is chosen over "Icon.png". The stat drops dangling links.
    if (EqualsIgnoringAsciiCase(entry, name) && (best.empty() || entry < best) &&
        StatEntry(Join(dir, entry), &st)) {
      best = entry;
    }
  }
  return best.empty() ? std::string() : Join(dir, best);
}

std::string_view WithoutLeadingDot(std::string_view type) {
  if (!type.empty() && type.front() == '.') type.remove_prefix(1);
  return type;
}

// The text after the last dot of a file name; empty when there is no dot.
std::string_view Extension(std::string_view name) {
  // "a.tar.gz" gives "gz", and "name." gives an empty extension just as "name" does.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

std::string ExecutablePath() {
  std::string buffer(256, '\0');
  while (buffer.size() <= 65536) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error and adds no terminator, so only a result shorter
    // than the buffer is known to be whole.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut off: try again with room to spare
  }
  return {};
}

// Tries the override from SetAppDir, then the executable's own place, then the environment
// variable; empty when none gives a folder. An executable at /opt/x/Contents/bin/app yields
// /opt/x.
std::string AppDir() {
  {
    std::lock_guard<std::mutex> lock(app_dir_mutex);
    if (!app_dir_override.empty()) return app_dir_override;
  }
  std::filesystem::path exe = ExecutablePath();
  std::filesystem::path bin = exe.parent_path();
  std::filesystem::path contents = bin.parent_path();
  if (!exe.empty() && bin.filename() == "bin" && contents.filename() == "Contents") {
    return contents.parent_path().string();
  }
  return AbsoluteFromEnv(kAppDirVariable);
}

// An empty `dir` clears the override, so AppDir goes back to finding the folder itself.
void SetAppDir(std::string_view dir) {
  std::string path;
  if (!dir.empty()) {
    std::error_code ec;
    // A relative folder is fixed against the current directory now, so a later chdir does not move
    // it. Normalising is purely textual: "/opt/a/../x/" becomes "/opt/x/", then loses its slash.
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(dir), ec);
    path = (ec ? std::filesystem::path(dir) : absolute).lexically_normal().string();
    StripTrailingSlashes(path);
  }
  std::lock_guard<std::mutex> lock(app_dir_mutex);
  app_dir_override = std::move(path);
}

std::string ContentsDir() {
  std::string root = AppDir();
  // An unknown application folder stays empty through this and the folders built on it, instead of
  // turning into "/Contents".
  return root.empty() ? root : Join(root, "Contents");
}

std::string ResourcesDir() {
  std::string contents = ContentsDir();
  return contents.empty() ? contents : Join(contents, "Resources");
}

std::string FrameworksDir() {
  std::string contents = ContentsDir();
  return contents.empty() ? contents : Join(contents, "Frameworks");
}

std::string PluginsDir() {
  std::string contents = ContentsDir();
  return contents.empty() ? contents : Join(contents, "dylib");
}

// Walks down from `root` one component at a time, so the result carries the spelling found on
// disk. Absolute paths, ".." and missing entries give nullopt; an empty `relative` gives the root
// itself.
std::optional<std::string> ResolveCaseInsensitive(std::string_view root,
                                                  std::string_view relative) {
  if (root.empty() || (!relative.empty() && relative.front() == '/')) return std::nullopt;
  std::string path(root);
  StripTrailingSlashes(path);
  if (!IsFolder(path)) return std::nullopt;
  // Check every component before touching the disk, so an escape is refused even when a
  // missing folder comes first.
  std::vector<std::string_view> components;
  for (size_t start = 0; start <= relative.size();) {
    // npos is clamped to the size, so the last component ends there and the next start, size + 1,
    // ends the loop. "a//b" splits into "a", "" and "b", and the empty one is dropped.
    size_t end = std::min(relative.find('/', start), relative.size());
    std::string_view component = relative.substr(start, end - start);
    // An embedded NUL would cut the path short at c_str(), so the system would look up a different
    // name from the one asked for.
    if (component == ".." || component.find('\0') != std::string_view::npos) return std::nullopt;
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    // The root was checked above; each later pass needs the entry just found to be a folder.
    if (i > 0 && !IsFolder(path)) return std::nullopt;
    path = FindEntry(path, components[i]);
    if (path.empty()) return std::nullopt;
  }
  return path;
}

std::optional<std::string> ResolveResource(std::string_view relative) {
  std::string resources = ResourcesDir();
  if (resources.empty()) return std::nullopt;
  return ResolveCaseInsensitive(resources, relative);
}

std::optional<std::string> ResourcePath(std::string_view name, std::string_view type) {
  // With no type either, an empty name would resolve to the resources folder itself.
  if (name.empty()) return std::nullopt;
  std::string file(name);
  type = WithoutLeadingDot(type);
  // "icon" with "png" or ".png" both ask for "icon.png"; without a type the name is used as given.
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  return ResolveResource(file);
}

std::optional<std::string> ResourceFolderPath(std::string_view name) {
  std::optional<std::string> path = ResourcePath(name, {});
  if (path && !IsFolder(*path)) return std::nullopt;
  return path;
}

std::vector<std::string> ResourcePathsByType(std::string_view type, std::string_view folder) {
  std::vector<std::string> paths;
  // An empty `folder` lists the top of the resources folder, since it resolves to the root.
  std::optional<std::string> dir = ResolveResource(folder);
  if (!dir || !IsFolder(*dir)) return paths;
  type = WithoutLeadingDot(type);
  std::vector<std::string> names = ListFolder(*dir);
  // readdir promises no order, so sorting is what keeps the listing the same from run to run.
  std::sort(names.begin(), names.end(), ListingLess);
  for (const std::string &name : names) {
    if (name.front() == '.') continue;
    if (!type.empty() && !EqualsIgnoringAsciiCase(Extension(name), type)) continue;
    std::string path = Join(*dir, name);
    struct stat st;
    if (StatEntry(path, &st) && S_ISREG(st.st_mode)) paths.push_back(std::move(path));
  }
  return paths;
}

std::string HomeDir() {
  std::string home = AbsoluteFromEnv("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no figure to give, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd *found = nullptr;
  // A user without an entry is reported as success with `found` null, so both are tested.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return {};
  }
  // pw_dir points into the local buffer, so it must be copied before returning.
  home = found->pw_dir;
  StripTrailingSlashes(home);
  return home;
}

std::string DataHomeDir() {
  std::string data = AbsoluteFromEnv("XDG_DATA_HOME");
  if (!data.empty()) return data;
  std::string home = HomeDir();
  return home.empty() ? home : Join(home, ".local/share");
}

std::string SupportDir() {
  std::string data = DataHomeDir();
  return data.empty() ? data : Join(data, kSupportRelative);
}

std::optional<std::string> EnsureSupportDir() {
  std::string dir = SupportDir();
  if (dir.empty()) {
    // Sets errno here as MakeDirs does on its failures, so a caller can read it after either
    // nullopt.
    errno = ENOENT;
    return std::nullopt;
  }
  if (!MakeDirs(dir)) return std::nullopt;
  return dir;
}

std::string PicturesDir() {
  std::string home = HomeDir();
  if (home.empty()) return home;
  std::string config = AbsoluteFromEnv("XDG_CONFIG_HOME");
  if (config.empty()) config = Join(home, ".config");

  // Lines look like XDG_PICTURES_DIR="$HOME/Pictures" or XDG_PICTURES_DIR="/abs/path", with
  // backslash escapes inside the quotes; any other form is ignored. The last valid line wins.
  constexpr std::string_view kKey = "XDG_PICTURES_DIR";
  std::string found;
  std::ifstream in(Join(config, "user-dirs.dirs"));
  for (std::string line; std::getline(in, line);) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Also turns away longer keys that merely begin with kKey.
    if (!rest.starts_with("=")) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with("\"")) continue;
    rest.remove_prefix(1);
    std::string value;
    // $HOME must be a whole word: "$HOMES/x" is not expanded, and as it does not start with "/"
    // the line is skipped.
    if (rest.starts_with("$HOME") && (rest.size() == 5 || rest[5] == '/' || rest[5] == '"')) {
      value = home;
      rest.remove_prefix(5);
    } else if (!rest.starts_with("/")) {
      continue;
    }
    bool closed = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') {
        closed = true;
        break;
      }
      // Drops the backslash and takes the next character literally, so an escaped quote does not
      // close the value.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value += rest[i];
    }
    // A line without its closing quote leaves the value from an earlier line in place.
    if (!closed) continue;
    StripTrailingSlashes(value);
    found = std::move(value);
  }
  return found.empty() ? Join(home, "Pictures") : found;
}

// `mode`, less the process umask, applies to each folder made here; existing ones keep theirs. On
// failure errno tells why, and the folders already made stay.
bool MakeDirs(const std::string &path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Make each prefix in turn; one that exists already must be a folder.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    // A prefix ending in a slash comes from a doubled or trailing one and was handled just before:
    // "/a//b" makes "/a", skips "/a/", then makes "/a//b".
    if (!prefix.empty() && prefix.back() != '/' && !IsFolder(prefix) &&
        ::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0) {
      // Saved before IsFolder, whose stat may overwrite errno.
      int error = errno;
      if (!IsFolder(prefix)) {  // else another process made it meanwhile
        // EEXIST here means something other than a folder holds the name, so it is reported as
        // ENOTDIR.
        errno = error == EEXIST ? ENOTDIR : error;
        return false;
      }
    }
    // Must come before the loop's step, where npos + 1 would wrap to 0 and start the search over.
    if (end == std::string::npos) break;
  }
  return true;
}

}  // namespace bundle
