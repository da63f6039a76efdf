// Build step: writes the alignment engine's built-in blob as a C++ source and "config.dat" for
// the application folder's resources.
//   fa_make_tables OUT.cpp CONFIG.dat                 the untrained placeholders
//   fa_make_tables OUT.cpp CONFIG.dat --trained DIR   DIR/tables.bin and DIR/config.dat as a pair,
//                                                     checked against DIR/manifest.txt
// The manifest's lines "parts: N", "config fnv1a64: HEX" and "tables fnv1a64: HEX" name the
// trained families and pair the two files; a file that does not match its hash stops the build.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Fail(const std::string &why) {
  std::fprintf(stderr, "fa_make_tables: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--trained")) {
    std::fprintf(stderr, "usage: fa_make_tables OUT.cpp CONFIG.dat [--trained DIR]\n");
    return 2;
  }
  fatables::Tables tables;
  uint32_t parts = 0;
  std::vector<uint8_t> config, blob;
  if (argc == 5) {
    const std::string dir = argv[4];
    std::vector<uint8_t> manifest;
    if (!ReadFile(dir + "/tables.bin", &blob) || !ReadFile(dir + "/config.dat", &config) ||
        !ReadFile(dir + "/manifest.txt", &manifest))
      return Fail("cannot read tables.bin, config.dat and manifest.txt in " + dir);
    std::istringstream lines(std::string(manifest.begin(), manifest.end()));
    std::string line;
    uint64_t configHash = 0, tablesHash = 0;
    bool haveParts = false;
    while (std::getline(lines, line)) {
      if (line.rfind("parts: ", 0) == 0) parts = uint32_t(std::strtoul(line.c_str() + 7, nullptr, 10)), haveParts = true;
      if (line.rfind("config fnv1a64: ", 0) == 0) configHash = std::strtoull(line.c_str() + 16, nullptr, 16);
      if (line.rfind("tables fnv1a64: ", 0) == 0) tablesHash = std::strtoull(line.c_str() + 16, nullptr, 16);
    }
    if (!haveParts || parts > 63) return Fail("manifest.txt names no trained parts");
    if (fatables::Fnv1a64(config) != configHash || fatables::Fnv1a64(blob) != tablesHash)
      return Fail("config.dat or tables.bin does not match the hash in manifest.txt: the two are not a pair");
    if (!fatables::Read(config, blob, &tables)) return Fail("config.dat or tables.bin has the wrong size");
  } else {
    tables = fatables::Untrained();
  }
  const std::string why = fatables::Validate(tables);
  if (!why.empty()) return Fail(why);
  blob = fatables::WriteBlob(tables);
  config = fatables::WriteConfig(tables);
  const std::string source = fatables::BlobSource(blob, parts, fatables::Fnv1a64(config));
  if (!WriteFile(argv[1], source.data(), source.size()) || !WriteFile(argv[2], config.data(), config.size()))
    return Fail(std::string("cannot write ") + argv[1] + " or " + argv[2]);
  return 0;
}
