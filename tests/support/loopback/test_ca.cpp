/*
 * Builds a throwaway P-256 certificate authority in memory and uses it to sign one server
 * certificate for loopback TLS. The constructor makes both keys, then the self-signed authority,
 * then the server certificate, which needs the authority's name and key. ok_ turns true only after
 * the last step, and both the PEM export and the server context refuse to work without it.
 */
#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace loopback {
namespace {

bool AddExt(X509 *cert, X509 *issuer, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer passed here is where "keyid" finds the key identifier to copy, and the subject's
  // public key is what "hash" digests, so both must be set beforehand.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509 *MakeCert(EVP_PKEY *key, const char *name, long serial, X509 *issuer, EVP_PKEY *issuer_key,
               bool is_ca) {
  X509 *cert = X509_new();
  if (!cert) return nullptr;
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starts an hour in the past, so a slightly slow clock still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME *subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
  X509 *signer = issuer ? issuer : cert;
  bool ok = true;
  if (is_ca) {
    ok = AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = AddExt(cert, signer, NID_basic_constraints, "CA:FALSE") &&
         AddExt(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         AddExt(cert, signer, NID_ext_key_usage, "serverAuth") &&
         AddExt(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above; X509_sign
  // returns 0 on failure.
  if (!ok || X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

}  // namespace

TestCa::TestCa() {
  ca_key_ = EVP_EC_gen("P-256");
  server_key_ = EVP_EC_gen("P-256");
  if (!ca_key_ || !server_key_) return;
  ca_cert_ = MakeCert(ca_key_, "Lumetta test authority", 1, nullptr, nullptr, true);
  if (!ca_cert_) return;
  server_cert_ = MakeCert(server_key_, "127.0.0.1", 2, ca_cert_, ca_key_, false);
  ok_ = server_cert_ != nullptr;
}

// The OpenSSL free functions accept null, so a constructor that returned early needs no special
// case.
TestCa::~TestCa() {
  X509_free(server_cert_);
  X509_free(ca_cert_);
  EVP_PKEY_free(server_key_);
  EVP_PKEY_free(ca_key_);
}

bool TestCa::WriteCaPem(const std::string &path) const {
  if (!ok_) return false;
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = PEM_write_X509(f, ca_cert_) == 1;
  // fclose runs first so the file is closed even after a failed write, and it reports errors in
  // flushing buffered data.
  return fclose(f) == 0 && ok;
}

SSL_CTX *TestCa::ServerContext() const {
  if (!ok_) return nullptr;
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  // The context takes its own references, so it may outlive this object.
  if (SSL_CTX_use_certificate(ctx, server_cert_) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, server_key_) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace loopback
