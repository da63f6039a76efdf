// template_pack MANIFEST FEATUREMODEL_DIR: writes the template folders of a shape_art manifest.
#include <cstdio>

#include "template_pack.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: template_pack MANIFEST FEATUREMODEL_DIR\n");
    return 2;
  }
  std::vector<std::string> written;
  std::string error;
  if (!template_pack::PackTemplates(argv[1], argv[2], &written, &error)) {
    std::fprintf(stderr, "template_pack: %s\n", error.c_str());
    return 1;
  }
  for (const std::string &f : written) std::printf("%s\n", f.c_str());
  return 0;
}
