// The default makeup model block shipped beside the library.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "qcf_internal.h"

namespace {

constexpr char kBlockName[] = "calyface_makeup.bin";
constexpr long kMaxBlockBytes = 64L << 20;

// The folder of the file this code was loaded from.
std::string OwnFolder() {
  Dl_info info{};
  char path[PATH_MAX];
  const bool found =
      dladdr(reinterpret_cast<void *>(&qcfDefaultModels), &info) && info.dli_fname && realpath(info.dli_fname, path);
  if (!found) {
    // A main program may be named as it was started, relative to a folder left since.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
  }
  const char *slash = std::strrchr(path, '/');
  return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

}  // namespace

bool qcfReadModelFile(const char *path, uint32_t **words, int32_t *size) {
  *words = nullptr, *size = 0;
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  long bytes = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
  uint32_t *block = nullptr;
  if (bytes > 0 && bytes <= kMaxBlockBytes && std::fseek(f, 0, SEEK_SET) == 0)
    block = static_cast<uint32_t *>(std::calloc(static_cast<size_t>(bytes + 3) / 4, 4));
  const bool ok = block && std::fread(block, 1, static_cast<size_t>(bytes), f) == static_cast<size_t>(bytes);
  std::fclose(f);
  if (!ok) {
    std::free(block);
    return false;
  }
  *words = block, *size = static_cast<int32_t>(bytes);
  return true;
}

bool qcfDefaultModels(const void **data, int32_t *size) {
  // Freed when the library is unloaded or the program ends.
  static struct Block {
    uint32_t *words = nullptr;
    int32_t size = 0;
    ~Block() { std::free(words); }
  } block;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = OwnFolder();
    if (!folder.empty()) qcfReadModelFile((folder + "/" + kBlockName).c_str(), &block.words, &block.size);
  });
  *data = block.words, *size = block.size;
  return block.words != nullptr;
}
