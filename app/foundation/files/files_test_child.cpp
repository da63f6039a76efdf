// Child process of the files tests: writes that the tests kill midway, and the start-up clean-up
// that follows.
//
//   files_test_child export <photo path>   saves the test photo over <photo path> for ever
//                                          (alternating two sizes), one byte to stdout after the
//                                          first save
//   files_test_child settings <n>          sets a user setting for ever, one byte to stdout after
//                                          the first write
//   files_test_child start                 what the program does at start-up with the settings
//
// The parent gives the data folder in XDG_DATA_HOME and the application folder in
// LUMETTA_APP_DIR.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "file_ext_service.h"
#include "image_file.h"
#include "image_transform.h"
#include "profile_helper.h"

namespace {

int Export(const std::string &path) {
  CZBAutoPtr<CImageData> photo;
  CZBAutoPtr<CFileExtService> service = new CFileExtService(
      [](const char *, const char *key, const char *) { return std::string(std::strcmp(key, "OpenType") ? "" : "jpg"); });
  SetFileExtServiceProvider([service] { return service; });
  if (LoadImageFile((std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg").c_str(), &photo, 24) != S_OK) return 3;
  for (unsigned n = 0;; ++n) {
    ZBImageSize written{};
    const ZBImageSize box = n % 2 ? ZBImageSize{512, 600} : ZBImageSize{256, 300};
    if (!FitImageSize(photo, box, 90, path.c_str(), &written, nullptr)) return 4;
    if (n == 0 && write(STDOUT_FILENO, "E", 1) != 1) return 5;
  }
}

int Settings() {
  CZBAutoPtr<CZBProfileHelper> settings = new CZBProfileHelper;
  for (int n = 0;; ++n) {
    if (settings->SetUserProfileInt("DeSpotDlg", "SpotRadius", n % 50) != 1) return 6;
    if (n == 0 && write(STDOUT_FILENO, "S", 1) != 1) return 5;
  }
}

int Start() {
  CZBAutoPtr<CZBProfileHelper> settings = new CZBProfileHelper;
  return settings->Init();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "export") == 0) return Export(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "settings") == 0) return Settings();
  if (argc >= 2 && std::strcmp(argv[1], "start") == 0) return Start();
  std::fprintf(stderr, "usage: %s export <photo path> | settings | start\n", argv[0]);
  return 2;
}
