// A certificate authority made for the tests, and a server certificate it signs for 127.0.0.1
// and "localhost". Nothing is read from or kept on disk but the authority's PEM file.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace loopback {

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa &) = delete;
  TestCa &operator=(const TestCa &) = delete;
  // Writes the authority's certificate as PEM; false on failure.
  bool WriteCaPem(const std::string &path) const;
  // A server context presenting the signed certificate (the caller frees it).
  SSL_CTX *ServerContext() const;
  bool ok() const { return ok_; }

 private:
  EVP_PKEY *ca_key_ = nullptr;
  X509 *ca_cert_ = nullptr;
  EVP_PKEY *server_key_ = nullptr;
  X509 *server_cert_ = nullptr;
  bool ok_ = false;
};

}  // namespace loopback
