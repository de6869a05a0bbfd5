/*
 * Generates a key and a certificate in memory with OpenSSL, signs the certificate with that same
 * key, and writes both to the given folder. The caller gets only the two paths and owns the files,
 * which last as long as the folder does. Failing to make the key or open a file throws.
 */
#pragma once
// A self-signed certificate for 127.0.0.1, localhost and any further host
// names the test gives, made in the test
// (P-256 key, a day's validity), written as PEM files for a loopback https
// server and for curl to trust.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamlix::test {

struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};

inline TestCertificate make_test_certificate(const std::filesystem::path& folder,
                                             const std::vector<std::string>& names = {}) {
  std::string alt_names = "IP:127.0.0.1,DNS:localhost";
  for (const auto& n : names) alt_names += ",DNS:" + n;
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  if (pkey == nullptr || x509 == nullptr) throw std::runtime_error("could not make a test key");
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  // Starting a minute in the past keeps the certificate from being not yet valid at first use.
  X509_gmtime_adj(X509_getm_notBefore(x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
  X509_set_pubkey(x509, pkey);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x509, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, alt_names.c_str()},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x509, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields above, so it has to come after the last of them is set.
  X509_sign(x509, pkey, EVP_sha256());
  TestCertificate out{folder / "cert.pem", folder / "key.pem"};
  std::filesystem::create_directories(folder);
  FILE* c = std::fopen(out.cert.c_str(), "w");
  FILE* k = std::fopen(out.key.c_str(), "w");
  if (c == nullptr || k == nullptr) throw std::runtime_error("could not write the test certificate");
  PEM_write_X509(c, x509);
  // With no cipher given the key is written unencrypted, and a server can load it without a
  // passphrase.
  PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(c);
  std::fclose(k);
  X509_free(x509);
  EVP_PKEY_free(pkey);
  return out;
}

}  // namespace tamlix::test
