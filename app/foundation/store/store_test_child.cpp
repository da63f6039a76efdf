// Child process of the store's tests: stores or rewrites a photo's records in a process of its
// own, so the tests can read them back from another process or kill it in the middle of a write.
//
//   store_test_child write <photo path>   stores three faces, a skin mask, a spot list and two
//                                         settings, then exits 0
//   store_test_child flip <photo path>    rewrites the photo's faces between two states for ever,
//                                         writing one byte to stdout after the first commit
//   store_test_child lock <seconds>       holds the photo database's write lock that long,
//                                         writing one byte to stdout once it holds it
//   store_test_child open <photo path>    a new start reading the photo's spot list: prints one
//                                         line "EVENT <reason>" per damage event, then
//                                         "SPOTS <flag>"
//   store_test_child settings <text>      rewrites the user settings, MainIni.plist and a file
//                                         in the product folder (as the last-DIY settings lie)
//                                         for ever, writing one byte to stdout after the first round
//
// The parent gives the data folder in XDG_DATA_HOME and the application folder in
// LUMETTA_APP_DIR.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "db_access.h"
#include "media_info.h"
#include "photo_database.h"
#include "profile_helper.h"
#include "document_manager.h"
#include "plist_file.h"
#include "store_files.h"
#include "store_test_data.h"

namespace {

// The photo's record as the program makes it: real file size and time, three faces.
int Write(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 3;
  uint64_t time = static_cast<uint64_t>(
      store::UnixSecondsToStoredTime(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9));
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), static_cast<uint64_t>(st.st_size), time, kOwnerImported);
  MediaPhotoInfo info{false, 0, 512, 600};
  photo->SetPhotoInfo(&info);
  photo->SetInfoParsed(true);
  CZBAutoPtr<CFaceInfoSet> faces = store_test::MakeFaceSet(path, 3, 1);
  photo->SetFaceInfoSet(faces);
  photo->SaveToDatabase();
  CZBAutoPtr<CImageData> mask = store_test::MakeMaskImage(61, 47);
  photo->SetSkinMask(mask);
  photo->SaveSkinMask();
  if (!photo->IsSkinMaskSaved()) return 4;
  SpotParams spots = store_test::MakeSpots(123);
  photo->SetSpotParams(&spots);
  if (!photo->SaveSpotParams()) return 5;
  CZBAutoPtr<CZBProfileHelper> settings = new CZBProfileHelper;
  if (settings->SetUserProfileInt("DeSpotDlg", "SpotRadius", 33) != 1) return 6;
  if (settings->SetUserProfileString("OpenFolder", "HistoryFolders", path.c_str()) != 1) return 7;
  return 0;
}

// The two states of the killed-writer test: 20 faces of seed 1, 19 faces of seed 2.
int Flip(const std::string &path) {
  DBFileInfo states[2] = {store_test::MakeFileInfo(path, 20, 1), store_test::MakeFileInfo(path, 19, 2)};
  for (unsigned n = 0;; ++n) {
    if (DBReplaceFileInfo(states[n % 2]) != 1) return 7;
    if (n == 0 && ::write(STDOUT_FILENO, "R", 1) != 1) return 8;
  }
}

// Holds an exclusive lock on the database, as another program writing a long transaction would.
int Lock(const std::string &seconds) {
  auto db = DataBase::setup();
  if (!db) return 9;
  if (sqlite3_exec(db->handle(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return 10;
  if (::write(STDOUT_FILENO, "L", 1) != 1) return 8;
  ::sleep(static_cast<unsigned>(std::stoul(seconds)));
  sqlite3_exec(db->handle(), "COMMIT", nullptr, nullptr, nullptr);
  return 0;
}

// A start of the program that reads one photo's spot list, telling what it finds.
int Open(const std::string &path) {
  store::SetDatabaseEventListener([](const store::DatabaseEvent &e) { std::printf("EVENT %s\n", e.reason.c_str()); });
  SpotParams spots{};
  int32_t flag = -1;
  DBGetSpotParams(path.c_str(), &flag, &spots);
  std::printf("SPOTS %d\n", flag);
  return 0;
}

// Every settings file the program writes through a temporary file, over and over.
int Settings(const std::string &text) {
  CZBAutoPtr<CZBProfileHelper> settings = new CZBProfileHelper;
  const std::string root = LumettaDocumentManager::BaseFolder(kSupportModeProduct);
  const std::string big(64 * 1024, 'x');  // long enough that a kill often lands inside a write
  for (unsigned n = 0;; ++n) {
    if (settings->SetUserProfileString("OpenFolder", "HistoryFolders", (text + big).c_str()) != 1) return 11;
    if (!store::SetMainIniValue("Round", std::to_string(n).c_str())) return 12;
    const std::string diy = text + std::to_string(n) + big;
    if (!store::WriteFileAtomic(root + "/LastDIYLastDIY.txt", diy.data(), diy.size())) return 13;
    if (n == 0 && ::write(STDOUT_FILENO, "S", 1) != 1) return 8;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s write|flip <photo path> | lock <seconds> | settings <text> | open <photo path>\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "write") == 0) return Write(argv[2]);
  if (std::strcmp(argv[1], "flip") == 0) return Flip(argv[2]);
  if (std::strcmp(argv[1], "lock") == 0) return Lock(argv[2]);
  if (std::strcmp(argv[1], "settings") == 0) return Settings(argv[2]);
  if (std::strcmp(argv[1], "open") == 0) return Open(argv[2]);
  return 2;
}
