// Records usage events into the services' pending store of the current user (XDG_DATA_HOME) as
// the program does, rolls what is left into an action file and prints the action files.
//   actt_record [--count N] [--library KsnSQBase.dylib] [--upload]
// --upload makes a tracking handle, which uploads through the sender in place (none yet: the
// files stay).
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tv_action_track.h"
#include "tv_local_data.h"
#include "tv_text.h"

int main(int argc, char **argv) {
  long count = 200;
  std::string library = KSNSQBASE_PATH;
  bool upload = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--count") && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
      library = argv[++i];
    } else if (!std::strcmp(argv[i], "--upload")) {
      upload = true;
    } else {
      std::fprintf(stderr, "usage: %s [--count N] [--library PATH] [--upload]\n", argv[0]);
      return 2;
    }
  }
  if (count < 0 || count > 1000000) {
    std::fprintf(stderr, "count out of range\n");
    return 2;
  }
  TVSetStoreLibraryForTest(library);
  TVACTT_tagActionTrack *handle = upload ? ACTT_CreateActionTrackSession() : nullptr;
  int failed = 0;
  for (long i = 0; i < count; ++i) {
    const uint8_t value = static_cast<uint8_t>(i);
    const int32_t rc = ACTT_ActionTrack(handle, 233021, "1.0.0.1", 103, 2700 + static_cast<uint32_t>(i % 100), 1,
                                        &value);
    failed += rc != 0 && rc != kTVFail;
  }
  if (handle) {
    ACTT_FireOffActionTrack(handle);
    ACTT_ReleaseActionTrackSession(handle);
  } else {
    ACTT_FireOffData();
  }
  const std::string temp = SysWideToCFStringRef(vGetActionTrackDatabaseTemp());
  const std::string folder = temp.substr(0, temp.rfind('/'));
  if (DIR *d = opendir(folder.c_str())) {
    while (const dirent *e = readdir(d))
      if (std::strstr(e->d_name, "action")) std::printf("%s/%s\n", folder.c_str(), e->d_name);
    closedir(d);
  }
  return failed ? 1 : 0;
}
