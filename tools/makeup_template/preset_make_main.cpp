// preset_make DESCRIPTION RESOURCES_DIR: writes the shipped presets and colour panels.
#include <cstdio>

#include "preset_make.h"

// Passes the two arguments to MakePresets and lists the written files on standard output; exits
// with 2 on wrong usage and 1 when making fails.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: preset_make DESCRIPTION RESOURCES_DIR\n");
    return 2;
  }
  std::vector<std::string> written;
  std::string error;
  if (!preset_make::MakePresets(argv[1], argv[2], &written, &error)) {
    std::fprintf(stderr, "preset_make: %s\n", error.c_str());
    return 1;
  }
  for (const std::string &f : written) std::printf("%s\n", f.c_str());
  return 0;
}
