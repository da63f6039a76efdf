// The navigation file maker.
//   nav_file keygen SECRET_FILE         writes a new secret key (0600) and prints the public key
//   nav_file make SCRIPT KEY SECRET OUT signs SCRIPT, frames it and enciphers it with KEY (16
//                                       hexadecimal digits) into OUT
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tv_nav.h"

namespace {

bool ParseKey(const std::string &hex, uint8_t key[8]) {
  if (hex.size() != 16) return false;
  // Each pass reads two digits at offset 2*i, so "0a1b..." gives key[0] = 0x0a and key[1] = 0x1b.
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) return false;
    key[i] = static_cast<uint8_t>(v);
  }
  return true;
}

int Keygen(const char *secret_path) {
  uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // O_EXCL makes the open fail when the path already exists, so an earlier secret key is not
  // overwritten. The mode applies at creation, so the file is never open to other users, even
  // briefly.
  const int fd = open(secret_path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  // The tests run left to right: a failed open skips the write, and a short write counts as a
  // failure. close is checked too, since it can report a late write error.
  if (fd < 0 || write(fd, sk, sizeof(sk)) != static_cast<ssize_t>(sizeof(sk)) || close(fd) != 0) {
    std::perror(secret_path);
    return 1;
  }
  sodium_memzero(sk, sizeof(sk));
  // Prints the bytes as elements of a C array, 16 to a line, ready to paste into source.
  for (size_t i = 0; i < sizeof(pk); ++i) std::printf("0x%02x,%s", pk[i], i % 16 == 15 ? "\n" : " ");
  return 0;
}

int Make(const char *script_path, const char *key_hex, const char *secret_path, const char *out_path) {
  uint8_t key[8], sk[crypto_sign_SECRETKEYBYTES];
  if (!ParseKey(key_hex, key)) {
    std::fprintf(stderr, "nav_file: the key is 16 hexadecimal digits\n");
    return 1;
  }
  std::ifstream secret(secret_path, std::ios::binary);
  // The read fails if the file holds fewer bytes than a full secret key; extra bytes are ignored.
  if (!secret.read(reinterpret_cast<char *>(sk), sizeof(sk))) {
    std::fprintf(stderr, "nav_file: cannot read the secret key %s\n", secret_path);
    return 1;
  }
  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::perror(script_path);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::vector<uint8_t> file = TVNavBuildFile(ss.str(), key, sk);
  // The signing above is the last use of the secret key, so it is wiped before the output is
  // written.
  sodium_memzero(sk, sizeof(sk));
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()))) {
    std::perror(out_path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Must come before any other libsodium call. A result of 1 means already initialised, so only
  // negative values are failures.
  if (sodium_init() < 0) return 1;
  if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return Keygen(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "make") == 0) return Make(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: nav_file keygen SECRET_FILE | nav_file make SCRIPT KEY SECRET OUT\n");
  return 2;
}
