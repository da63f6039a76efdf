// Temporary files beside replaced files, and their clean-up.
#include "safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace safefile {
namespace {

constexpr char kPrefix[] = ".lumetta-tmp-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kHexDigits = 16;
constexpr time_t kStaleSeconds = 24 * 60 * 60;

// Gives "." for "a.jpg", "/" for "/a.jpg" and "/x" for "/x/a.jpg", so that adding "/" and a name
// to the result always makes a usable path.
std::string FolderOf(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The pid in a name of our form; 0 when the name is not of it.
long PidOfTempName(const std::string &name) {
  if (name.compare(0, kPrefixLength, kPrefix) != 0) return 0;
  size_t i = kPrefixLength, digits = 0;
  long pid = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
    // Stops at ten digits, which keeps the value far inside a 64-bit long.
    if (digits >= 10) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  // Refusing pid 0 leaves 0 free to mean "not ours" for the callers.
  if (digits == 0 || pid <= 0 || i >= name.size() || name[i] != '-') return 0;
  ++i;
  if (name.size() - i != kHexDigits) return 0;
  for (; i < name.size(); ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return 0;
  return pid;
}

// Signal 0 delivers nothing and only checks the pid. A process of another user fails with EPERM,
// not ESRCH, and so counts as running.
bool ProcessGone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

int CreateTempBeside(const std::string &path, unsigned mode, std::string *temp_path, int *fd) {
  *fd = -1;
  if (path.empty() || path.back() == '/') return EINVAL;
  const std::string folder = FolderOf(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned long long bits = 0;
    // When the system gives fewer than eight random bytes, pid, clock and attempt number stand in;
    // O_EXCL below still catches a name that is taken.
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
      bits = (static_cast<unsigned long long>(getpid()) << 32) ^ static_cast<unsigned long long>(clock()) ^
             static_cast<unsigned long long>(attempt);
    char name[64];
    snprintf(name, sizeof name, "%s%ld-%016llx", kPrefix, static_cast<long>(getpid()), bits);
    *temp_path = folder + "/" + name;
    *fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (*fd >= 0) return 0;
    // Only a taken name is worth another try; a missing folder, say, would fail the same way
    // again.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

bool IsTempName(const std::string &name) { return PidOfTempName(name) != 0; }

int RemoveLeftoverTempFiles(const std::string &folder) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) return 0;
  const time_t now = time(nullptr);
  int removed = 0;
  while (dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const long pid = PidOfTempName(name);
    if (pid == 0) continue;
    struct stat st;
    // A symbolic link is judged as itself, not by its target, so it is skipped as not regular.
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool ours_running = pid == static_cast<long>(getpid());
    const bool stale = now - st.st_mtime > kStaleSeconds;
    // Files of this very process, or of one still running, go only by age.
    if ((!ours_running && ProcessGone(pid)) || stale) {
      // Deletes relative to the open folder, so a rename of that folder meanwhile cannot redirect
      // the removal.
      if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) ++removed;
    }
  }
  closedir(dir);
  return removed;
}

}  // namespace safefile
