// Build step: writes the alignment engine's untrained placeholder tables: the built-in blob as a
// C++ source and "config.dat" for the application folder's resources.
//   fa_make_untrained_tables OUT.cpp CONFIG.dat
#include <cstdio>
#include <string>
#include <vector>

#include "fa_table_writer.h"

namespace {

bool WriteFile(const std::string &path, const void *data, size_t bytes) {
  const std::string tmp = path + ".tmp";
  std::FILE *f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fa_make_untrained_tables OUT.cpp CONFIG.dat\n");
    return 2;
  }
  const fatables::Tables tables = fatables::Untrained();
  const std::string why = fatables::Validate(tables);
  if (!why.empty()) {
    std::fprintf(stderr, "fa_make_untrained_tables: %s\n", why.c_str());
    return 1;
  }
  const std::string source = fatables::BlobSource(fatables::WriteBlob(tables), false);
  const std::vector<uint8_t> config = fatables::WriteConfig(tables);
  if (!WriteFile(argv[1], source.data(), source.size()) || !WriteFile(argv[2], config.data(), config.size())) {
    std::fprintf(stderr, "fa_make_untrained_tables: cannot write %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
