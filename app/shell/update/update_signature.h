// The package signature check: a detached Ed25519 signature (64 bytes) over the whole file,
// checked against the program's public key before the package is opened.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace update {

using PublicKey = std::array<uint8_t, 32>;

// The key from 64 hexadecimal digits; none for anything else.
std::optional<PublicKey> ParsePublicKey(const std::string &hex);

// True only when the signature file holds exactly one signature and it verifies over the
// package file with the key; false on any failure.
bool VerifyPackage(const std::string &package_path, const std::string &signature_path, const PublicKey &key);

// The program's own key, built in; none when the build carries no key.
std::optional<PublicKey> ProgramPublicKey();

// VerifyPackage with the program's key; false without one.
bool VerifyPackageWithProgramKey(const std::string &package_path, const std::string &signature_path);

}  // namespace update
