/*
 * Makes a new folder for one download and notes each directory it creates, so that CleanUp can
 * take back those and the file. Prepare first clears the previous place, then makes the missing
 * levels of the support path and the download folder, and sets the paths last.
 */
#include "update_download_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "update_names.h"

namespace update {

namespace {

// Uses lstat, so a symbolic link counts as a taken name even when its target is gone.
bool Exists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool DownloadPlace::Prepare(const std::string &support, const std::string &name, const std::string &version,
                            const std::string &suggested) {
  CleanUp();
  const std::string file_name = DownloadFileName(suggested);
  if (file_name.empty() || support.empty() || support[0] != '/') return false;
  // The support folder and its missing parents, each noted when made here.
  for (size_t at = support.find('/', 1);; at = support.find('/', at + 1)) {
    // For "/a/b" this gives "/a" and then "/a/b"; at npos, substr takes the whole path.
    const std::string part = support.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0) made_.push_back(part);
    else if (errno != EEXIST) return CleanUp(), false;
    if (at == std::string::npos) break;
  }
  const std::optional<std::string> folder = ChooseDownloadFolder(support, name, version, &Exists);
  // Unlike for the parents, an existing folder is a failure here, so one made by somebody else is
  // neither used nor noted for removal.
  if (!folder || ::mkdir(folder->c_str(), 0700) != 0) return CleanUp(), false;
  made_.push_back(*folder);
  folder_ = *folder;
  file_ = folder_ + "/" + file_name;
  return true;
}

void DownloadPlace::CleanUp() {
  if (!file_.empty()) ::unlink(file_.c_str());
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
  made_.clear();
  folder_.clear();
  file_.clear();
}

}  // namespace update
