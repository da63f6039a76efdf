/*
 * Decides with libsodium whether a package file matches its detached signature. The signature is
 * read whole into memory, while the package is mapped, so a large one needs no buffer of its size.
 * The key comes from the caller or, for the program's own check, from ProgramPublicKey. Whatever
 * goes wrong on the way, from opening to mapping, gives the same false as a signature that does
 * not match.
 */
#include "update_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace update {

namespace {

// The whole file, read up to limit bytes; none when it is not a regular file or is larger.
std::optional<std::vector<uint8_t>> ReadSmallFile(const std::string &path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::vector<uint8_t>> out;
  // The size is compared before the buffer is made, so a huge file costs no memory. The regular
  // file test keeps folders and devices out.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    // An empty file succeeds without a read. A read that returns fewer bytes than the size leaves
    // the result unset.
    if (data.empty() || ::read(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size())) out = std::move(data);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<PublicKey> ParsePublicKey(const std::string &hex) {
  PublicKey key{};
  size_t written = 0;
  // 64 digits fill the 32 bytes exactly. The count of written bytes is checked as well, so a key
  // that was filled in part is not returned.
  if (hex.size() != 64 || sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written, nullptr) != 0 ||
      written != key.size()) {
    return std::nullopt;
  }
  return key;
}

bool VerifyPackage(const std::string &package_path, const std::string &signature_path, const PublicKey &key) {
  // sodium_init returns 1 when the library was already set up, so only a negative result is an
  // error and repeated calls are fine.
  if (sodium_init() < 0) return false;
  const std::optional<std::vector<uint8_t>> signature = ReadSmallFile(signature_path, crypto_sign_BYTES);
  // ReadSmallFile has refused anything above 64 bytes; this test refuses anything below.
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  const int fd = ::open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const size_t size = static_cast<size_t>(st.st_size);
    // mmap fails for a length of zero, so an empty package is verified without a mapping.
    if (size == 0) {
      ok = crypto_sign_verify_detached(signature->data(), nullptr, 0, key.data()) == 0;
    } else if (void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); map != MAP_FAILED) {
      ok = crypto_sign_verify_detached(signature->data(), static_cast<const unsigned char *>(map), size, key.data()) == 0;
      munmap(map, size);
    }
  }
  ::close(fd);
  return ok;
}

bool VerifyPackageWithProgramKey(const std::string &package_path, const std::string &signature_path) {
  const std::optional<PublicKey> key = ProgramPublicKey();
  // The key is tested first: without one the files are not even opened.
  return key && VerifyPackage(package_path, signature_path, *key);
}

}  // namespace update
