// Build step: writes the key-point locator's untrained placeholder cascades (nose, mouth, eye, face)
// as a C++ source, after validating each blob.
//   kpl_make_untrained_models OUT.cpp
#include <cstdio>
#include <string>

#include "kpl_blob_writer.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kpl_make_untrained_models OUT.cpp\n");
    return 2;
  }
  const auto nose = kplblob::WriteHaar(kplblob::UntrainedNose());
  const auto mouth = kplblob::WriteHaar(kplblob::UntrainedMouth());
  const auto eye = kplblob::WriteEye(kplblob::UntrainedEye());
  const auto face = kplblob::WriteHaar(kplblob::UntrainedFace());
  for (const std::string &why :
       {kplblob::ValidateHaar(nose), kplblob::ValidateHaar(mouth), kplblob::ValidateEye(eye), kplblob::ValidateHaar(face)})
    if (!why.empty()) {
      std::fprintf(stderr, "kpl_make_untrained_models: %s\n", why.c_str());
      return 1;
    }
  const std::string source = kplblob::ModelsSource(nose, mouth, eye, face, false);
  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) return 1;
  const bool ok = std::fwrite(source.data(), 1, source.size(), f) == source.size();
  // Closing flushes the last buffered bytes, so a full disk may show only here; it comes first in
  // the test so that the stream is closed after a short write too.
  if (std::fclose(f) != 0 || !ok) return 1;
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
