// The package signature check with a key pair made here: a signed package passes; a tampered
// byte, a missing, short or foreign signature, or a missing package fail.
#include "update_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test a new key pair and a folder of its own, named after the process id so that runs
// side by side do not share files.
class UpdateSignature : public testing::Test {
 protected:
  void SetUp() override {
    // The library must be set up before the key pair is made. ASSERT stops the set-up here if that
    // fails.
    ASSERT_GE(sodium_init(), 0);
    dir_ = fs::temp_directory_path() / ("updsig_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    crypto_sign_keypair(key_.data(), secret_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string &name, const std::string &bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Signs the bytes passed in and not a file, so a test can pair a signature with a package that
  // holds something else.
  std::string Sign(const std::string &name, const std::string &bytes) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), secret_);
    return Write(name, std::string(reinterpret_cast<char *>(sig), sizeof(sig)));
  }
  fs::path dir_;
  update::PublicKey key_{};
  unsigned char secret_[crypto_sign_SECRETKEYBYTES];
};

TEST_F(UpdateSignature, OnlyTheSignedBytesPass) {
  const std::string package(100000, 'p');
  const std::string path = Write("p.deb", package), sig = Sign("p.deb.sig", package);
  EXPECT_TRUE(update::VerifyPackage(path, sig, key_));
  std::string tampered = package;
  // Flips one bit in the middle of the 100000 bytes, enough to show that the check covers more
  // than the beginning.
  tampered[54321] ^= 1;
  EXPECT_FALSE(update::VerifyPackage(Write("t.deb", tampered), sig, key_));
  EXPECT_FALSE(update::VerifyPackage(path, (dir_ / "none.sig").string(), key_));
  EXPECT_FALSE(update::VerifyPackage((dir_ / "none.deb").string(), sig, key_));
  std::string short_sig;
  std::ifstream(sig, std::ios::binary) >> std::noskipws >> short_sig;
  EXPECT_FALSE(update::VerifyPackage(path, Write("short.sig", short_sig.substr(0, 63)), key_));
  EXPECT_FALSE(update::VerifyPackage(path, Write("long.sig", short_sig + "x"), key_));
  update::PublicKey other{};
  unsigned char other_secret[crypto_sign_SECRETKEYBYTES];
  // A second, equally valid key pair: package and signature belong together, but the key is a
  // foreign one.
  crypto_sign_keypair(other.data(), other_secret);
  EXPECT_FALSE(update::VerifyPackage(path, sig, other));
  EXPECT_FALSE(update::VerifyPackage(dir_.string(), sig, key_));  // a folder is no package
  // An empty package with a signature over no bytes passes, which runs the branch that maps
  // nothing.
  EXPECT_TRUE(update::VerifyPackage(Write("empty", ""), Sign("empty.sig", ""), key_));
}

// Makes sense just for a build without a key, so other builds skip it. The check with the test's
// own key comes first and shows that package and signature match, so the refusal after it can come
// from the missing key alone.
TEST_F(UpdateSignature, ABuildWithoutAKeyRefusesEveryPackage) {
  if (update::ProgramPublicKey()) GTEST_SKIP() << "this build carries a key";
  const std::string path = Write("p.deb", "package"), sig = Sign("p.deb.sig", "package");
  ASSERT_TRUE(update::VerifyPackage(path, sig, key_));
  EXPECT_FALSE(update::VerifyPackageWithProgramKey(path, sig));
}

TEST(UpdateSignatureKey, KeysParseFromSixtyFourHexDigits) {
  const std::string hex(64, 'a');
  ASSERT_TRUE(update::ParsePublicKey(hex));
  // The last byte is looked at, since it is right only when all 32 bytes were filled.
  EXPECT_EQ((*update::ParsePublicKey(hex))[31], 0xaa);
  EXPECT_FALSE(update::ParsePublicKey(hex.substr(1)));
  EXPECT_FALSE(update::ParsePublicKey(hex + "a"));
  // The length is right but the last character is no hex digit, so the parser and not the length
  // test has to refuse it.
  EXPECT_FALSE(update::ParsePublicKey(std::string(63, 'a') + "g"));
}

}  // namespace
