// Owners of OpenSSL objects and the PEM/DER reading that the trust area shares.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::trust {

struct OpenSslDeleter {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using OsslPtr = std::unique_ptr<T, OpenSslDeleter>;
using CertStack = std::unique_ptr<STACK_OF(X509), OpenSslDeleter>;

// Every certificate of a PEM text, in order; other PEM objects are skipped.
std::vector<OsslPtr<X509>> ReadPemCertificates(std::string_view pem);
std::string ToDer(X509* certificate);
std::string ToPem(X509* certificate);
// SHA-256 of the DER certificate as lower-case hex.
std::string Fingerprint(X509* certificate);
// The name in Windows' X.500 text form.
std::wstring X500Name(const X509_NAME* name);
// The most recent OpenSSL error as text (and clears the queue).
std::string LastOpenSslError();

}  // namespace winsim::trust
