// Whole-file reads and atomic file replacement for the store.
#include "store_files.h"

#include "safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <tuple>

namespace store {
namespace {

// write() may take only part of the buffer, so each turn moves `p` on and shrinks `size` by what
// was taken: 100 bytes accepted as 60 and then 40 need two turns. A size of 0 succeeds without
// touching `p`, which may then be null, as for an empty file.
bool WriteAll(int fd, const uint8_t *p, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // A signal that arrives before anything was written is no failure; the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Flushes the folder entry of a rename; failures only weaken durability, not atomicity.
void SyncFolder(const std::string &folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string &path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // The check is made on the open descriptor, not on the path, so it holds for the very file that
  // is read below even if the path is renamed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The stated size only guides the first allocation: a sparse or growing file must not decide
  // how much memory is taken at once.
  constexpr size_t kFirstReserve = size_t{16} << 20;
  // One byte past the maximum lets the caller tell a file of exactly max_bytes from a longer one.
  // SIZE_MAX is kept as it is, since adding 1 would wrap to 0 and nothing would be read.
  const size_t limit = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  std::vector<uint8_t> data;
  data.reserve(std::min({static_cast<size_t>(st.st_size), kFirstReserve, limit}));
  uint8_t chunk[65536];
  while (data.size() < limit) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The last chunk is cut to the limit. With max_bytes 10 the limit is 11, so a 100-byte file
    // read in one go adds 11 bytes and ends the loop.
    data.insert(data.end(), chunk, chunk + std::min(static_cast<size_t>(n), limit - data.size()));
  }
  ::close(fd);
  return data;
}

bool WriteFileAtomic(const std::string &path, const void *data, size_t size) {
  // A rename cannot put a file over a folder, so that case is refused before a temporary file is
  // made.
  if (path.empty() || IsFolder(path)) return false;
  std::string folder = ParentFolder(path);
  std::string temp;
  int fd = -1;
  if (safefile::CreateTempBeside(path, kPrivateFileMode, &temp, &fd) != 0) return false;
  // The data is flushed before the rename. In the other order a power cut could leave `path`
  // naming a file whose content never reached the disk.
  bool ok = ::fchmod(fd, kPrivateFileMode) == 0 &&
            WriteAll(fd, static_cast<const uint8_t *>(data), size) && ::fsync(fd) == 0;
  // close() stands first so that it runs even when an earlier step failed, and its own error still
  // counts as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

bool CopyFileAtomic(const std::string &from, const std::string &to) {
  auto data = ReadWholeFile(from);
  // Only a failed read stops the copy. An empty source gives an empty vector, and so an empty
  // `to`.
  if (!data) return false;
  return WriteFileAtomic(to, data->data(), data->size());
}

bool CopyFileIfMissing(const std::string &from, const std::string &to) {
  // Spares the read and the temporary file in the common case. The decision that holds against
  // another process is the link() below, not this check.
  if (PathExists(to)) return true;
  auto data = ReadWholeFile(from);
  if (!data) return false;
  std::string temp;
  int fd = -1;
  if (safefile::CreateTempBeside(to, kPrivateFileMode, &temp, &fd) != 0) return false;
  bool ok = ::fchmod(fd, kPrivateFileMode) == 0 && WriteAll(fd, data->data(), data->size()) &&
            ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // Unlike rename(), link() fails when `to` already exists. EEXIST means another process got there
  // first, which is success here. The temporary name is removed either way, as a linked file lives
  // on under `to`.
  if (ok && ::link(temp.c_str(), to.c_str()) != 0) ok = errno == EEXIST;
  ::unlink(temp.c_str());
  if (ok) SyncFolder(ParentFolder(to));
  return ok;
}

// Only works out a name and creates nothing, so the caller has to put a file there before the next
// call can count it.
std::string SetAsideName(const std::string &path, const char *tag) {
  char stamp[32];
  const time_t now = ::time(nullptr);
  struct tm tm {};
  ::gmtime_r(&now, &tm);
  ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = path + "." + tag + "-" + stamp;
  // Past the highest number of this second's files, so a name freed by pruning is never taken
  // again: the newest file would sort first and be the next one pruned.
  namespace fs = std::filesystem;
  const std::string base_name = fs::path(base).filename().string();
  unsigned long top = 0;
  std::error_code ec;
  // With `ec` given, a folder that cannot be opened yields no entries instead of an exception, and
  // `top` stays 0.
  for (const auto &entry : fs::directory_iterator(ParentFolder(path), ec)) {
    const std::string name = entry.path().filename().string();
    if (name == base_name) {
      // The name without a number counts as 1, so the second file of a second gets "-2".
      top = std::max(top, 1ul);
    } else if (name.size() > base_name.size() + 1 && name.compare(0, base_name.size() + 1, base_name + "-") == 0) {
      const std::string rest = name.substr(base_name.size() + 1);
      // Only a rest made wholly of digits counts, so "-journal" companions do not raise the
      // number.
      if (rest.find_first_not_of("0123456789") == std::string::npos) top = std::max(top, std::strtoul(rest.c_str(), nullptr, 10));
    }
  }
  // With "-10", "-11" and "-12" left after pruning, `top` is 12 and the new name ends in "-13",
  // though the lower numbers are free again.
  std::string name = top == 0 ? base : base + "-" + std::to_string(top + 1);
  for (unsigned long n = top + 2; PathExists(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

int PruneSetAside(const std::string &path, const char *tag, size_t keep) {
  namespace fs = std::filesystem;
  const std::string prefix = fs::path(path).filename().string() + "." + tag + "-";
  constexpr size_t kStampLength = 15;  // YYYYmmdd-HHMMSS
  // (stamp, number) of each set-aside file: the number orders files of the same second.
  std::vector<std::tuple<std::string, unsigned long, std::string>> found;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(ParentFolder(path), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + kStampLength) continue;
    // A journal goes with its database file below. Counted here, it would use up one of the `keep`
    // places.
    if (name.size() >= 8 && name.compare(name.size() - 8, 8, "-journal") == 0) continue;
    const std::string stamp = name.substr(prefix.size(), kStampLength);
    const std::string rest = name.substr(prefix.size() + kStampLength);
    // The number is compared as a number, because as text "-10" would sort before "-9". A name
    // without one gets 1, matching SetAsideName.
    const unsigned long n = rest.size() > 1 && rest[0] == '-' ? std::strtoul(rest.c_str() + 1, nullptr, 10) : 1;
    found.emplace_back(stamp, n, entry.path().string());
  }
  if (found.size() <= keep) return 0;
  std::sort(found.begin(), found.end());
  int removed = 0;
  // The oldest come first after the sort: 5 files with `keep` 3 remove indexes 0 and 1. Adding
  // `keep` to `i` avoids a subtraction on unsigned values.
  for (size_t i = 0; i + keep < found.size(); ++i) {
    const std::string &old = std::get<2>(found[i]);
    if (::unlink(old.c_str()) == 0) ++removed;
    ::unlink((old + "-journal").c_str());
  }
  return removed;
}

bool PathExists(const std::string &path) {
  struct stat st;
  // lstat() looks at the link itself, so a symbolic link whose target is gone still counts as a
  // taken name.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string &path) {
  struct stat st;
  // stat() follows symbolic links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentFolder(const std::string &path) {
  size_t slash = path.rfind('/');
  // Gives "." for "a.db", "/" for "/a.db" and "/x" for "/x/a.db", so the result can always be
  // opened as a folder.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsPlainName(std::string_view name) {
  // A NUL is refused as well, because system calls would end the name there and act on a shorter
  // one.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace store
