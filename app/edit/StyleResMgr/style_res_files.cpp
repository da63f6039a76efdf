// Folder listings and path checks of the style resources (see style_res_files.h).
#include "style_res_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "bundle.h"

namespace {

// Changes one byte at a time, so in the default C locale only A to Z change and the bytes of UTF-8
// names pass through. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "A.jpg" and "a.jpg" are equal once lowered; the full path then breaks the tie, which keeps the
// result independent of directory order.
void SortByName(std::vector<std::string> *paths) {
  std::sort(paths->begin(), paths->end(), [](const std::string &a, const std::string &b) {
    const std::string la = Lower(FileNameOf(a)), lb = Lower(FileNameOf(b));
    return la != lb ? la < lb : a < b;
  });
}

std::optional<std::string> RealPath(const std::string &path) {
  char buf[PATH_MAX];
  // realpath also fails when the last component does not exist, which is why IsPathUnder has a
  // second attempt through the folder.
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

std::optional<std::string> ResolveUnder(const std::string &root, std::string_view relative) {
  if (root.empty()) return std::nullopt;
  return bundle::ResolveCaseInsensitive(root, relative);
}

std::vector<std::string> ListFolderEntries(const std::string &path) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing or unreadable folder from throwing; the loop ends and
  // the entries gathered so far are returned.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().string());
  SortByName(&out);
  return out;
}

std::vector<std::string> ListFilesOfType(const std::string &root, std::string_view folder, std::string_view ext) {
  std::vector<std::string> out;
  const std::optional<std::string> dir = ResolveUnder(root, folder);
  if (!dir) return out;
  if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
  for (const std::string &entry : ListFolderEntries(*dir)) {
    const std::string name = FileNameOf(entry);
    const size_t dot = name.find_last_of('.');
    struct stat st;
    // The npos test must come before the substr below: npos + 1 wraps to 0, and a file named just
    // "jpg" would then match the extension "jpg".
    if (name.empty() || name[0] == '.' || dot == std::string::npos) continue;
    if (!EqualsIgnoringCase(std::string_view(name).substr(dot + 1), ext)) continue;
    // stat follows symbolic links, so a link to a regular file is listed, while a folder named
    // "x.jpg" is not.
    if (stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(entry);
  }
  return out;
}

bool IsPathUnder(const std::string &root, const std::string &path) {
  const std::optional<std::string> real_root = RealPath(root);
  if (!real_root) return false;
  std::optional<std::string> real = RealPath(path);
  if (!real) {
    // A file not made yet: its folder decides.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string name = path.substr(slash + 1);
    // The name is appended below as plain text, so "." and ".." have to be refused here; they
    // would name another folder than the text suggests.
    if (name.empty() || name == "." || name == "..") return false;
    real = RealPath(path.substr(0, slash));
    if (!real) return false;
    *real += "/" + name;
  }
  // The separator test stops siblings that share a prefix: with root "/a/res", "/a/res2/x" matches
  // six characters but has '2' at index 6. The root itself fails the size test.
  return real->size() > real_root->size() && real->compare(0, real_root->size(), *real_root) == 0 &&
         (*real)[real_root->size()] == '/';
}

std::string FileNameOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathWithoutExtension(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, as in "/a.b/c", and a dot that starts the
  // name marks a hidden file such as ".ini"; both paths come back whole.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == (slash == std::string::npos ? 0 : slash + 1))
    return path;
  return path.substr(0, dot);
}
