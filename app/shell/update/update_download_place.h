// Where a downloaded package lands: a folder of its own under the support folder, named from
// the product name and the offered version, and the file named from the suggested name. The
// clean-up removes the file and only the folders this place made.
#pragma once

#include <string>
#include <vector>

namespace update {

class DownloadPlace {
 public:
  DownloadPlace() = default;
  ~DownloadPlace() = default;
  DownloadPlace(const DownloadPlace &) = delete;
  DownloadPlace &operator=(const DownloadPlace &) = delete;

  // Chooses and makes the folder (0700) and the file path; false when a name is unusable,
  // every numbered folder exists, or the folder cannot be made.
  bool Prepare(const std::string &support, const std::string &name, const std::string &version,
               const std::string &suggested);
  // Removes the file and the folders made by Prepare (deepest first); a folder that still
  // holds anything else stays.
  void CleanUp();

  const std::string &folder() const { return folder_; }
  const std::string &file() const { return file_; }

 private:
  std::string folder_, file_;
  std::vector<std::string> made_;  // in the order made
};

}  // namespace update
