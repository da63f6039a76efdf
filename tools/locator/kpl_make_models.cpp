// Build step: writes the key-point locator's built-in cascades (nose, mouth, eye, face) as a C++
// source, after validating each blob. A model given as a file is embedded and marked trained; the
// others are the untrained placeholders, marked untrained.
//   kpl_make_models OUT.cpp [--nose FILE] [--mouth FILE] [--eye FILE] [--face FILE]
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kpl_blob_writer.h"

namespace {

bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: kpl_make_models OUT.cpp [--nose FILE] [--mouth FILE] [--eye FILE] [--face FILE]\n");
    return 2;
  }
  std::vector<uint8_t> blobs[4] = {kplblob::WriteHaar(kplblob::UntrainedNose()),
                                   kplblob::WriteHaar(kplblob::UntrainedMouth()),
                                   kplblob::WriteEye(kplblob::UntrainedEye()),
                                   kplblob::WriteHaar(kplblob::UntrainedFace())};
  std::array<bool, 4> trained{};
  const char *names[4] = {"--nose", "--mouth", "--eye", "--face"};
  for (int i = 2; i + 1 < argc; i += 2) {
    int which = -1;
    for (int k = 0; k < 4; ++k)
      if (std::string(argv[i]) == names[k]) which = k;
    if (which < 0 || !ReadFile(argv[i + 1], &blobs[which])) {
      std::fprintf(stderr, "kpl_make_models: bad option or unreadable file: %s %s\n", argv[i], argv[i + 1]);
      return 2;
    }
    trained[size_t(which)] = true;
  }
  for (int k = 0; k < 4; ++k) {
    const std::string why = k == 2 ? kplblob::ValidateEye(blobs[k]) : kplblob::ValidateHaar(blobs[k]);
    if (!why.empty()) {
      std::fprintf(stderr, "kpl_make_models: %s: %s\n", names[k] + 2, why.c_str());
      return 1;
    }
  }
  const std::string source = kplblob::ModelsSource(blobs[0], blobs[1], blobs[2], blobs[3], trained);
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) return 1;
  const bool ok = std::fwrite(source.data(), 1, source.size(), f) == source.size();
  if (std::fclose(f) != 0 || !ok) return 1;
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
