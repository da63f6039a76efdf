// update_keys: the key pair and signatures of update packages for the window tests, made in the
// test's own temporary folder.
//
//   update_keys keygen <public file> <secret file>
//                                                a new pair: the public half as 64 hexadecimal
//                                                digits, the 64-byte secret key (0600)
//   update_keys sign <secret file> <package> <signature file>
//                                                the detached signature of the whole package
//   update_keys find-secrets <folder>...         prints every file under the folders that is a
//                                                signing secret key (64 bytes whose second half
//                                                is the public key of the first); 1 when any
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadAll(const char *path, std::vector<unsigned char> *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const char *path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (sodium_init() < 0) return 1;
  if (argc == 4 && std::strcmp(argv[1], "keygen") == 0) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    const std::string text = std::string(hex) + "\n";
    const mode_t old = umask(077);
    const bool ok = WriteAll(argv[3], sk, sizeof sk);
    umask(old);
    sodium_memzero(sk, sizeof sk);
    return ok && WriteAll(argv[2], text.data(), text.size()) ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "sign") == 0) {
    std::vector<unsigned char> sk, package;
    if (!ReadAll(argv[2], &sk) || sk.size() != crypto_sign_SECRETKEYBYTES || !ReadAll(argv[3], &package)) return 1;
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, package.data(), package.size(), sk.data());
    return WriteAll(argv[4], sig, sizeof sig) ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "find-secrets") == 0) {
    int found = 0;
    for (int i = 2; i < argc; ++i) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(argv[i], ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        if (!it->is_regular_file(size_ec) || it->file_size(size_ec) != crypto_sign_SECRETKEYBYTES) continue;
        std::vector<unsigned char> sk;
        if (!ReadAll(it->path().c_str(), &sk) || sk.size() != crypto_sign_SECRETKEYBYTES) continue;
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], again[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, again, sk.data());
        if (std::memcmp(pk, sk.data() + 32, sizeof pk) == 0) {
          std::printf("%s\n", it->path().c_str());
          ++found;
        }
        sodium_memzero(again, sizeof again);
      }
    }
    return found ? 1 : 0;
  }
  std::fprintf(stderr, "usage: update_keys keygen PUBLIC SECRET | sign SECRET PACKAGE SIGNATURE | find-secrets FOLDER...\n");
  return 2;
}
