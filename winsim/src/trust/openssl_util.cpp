/*
 * Converts certificates between PEM text, DER bytes and OpenSSL objects, and derives their
 * fingerprints and error texts. Results are copied into C++ strings or owned by OsslPtr, so
 * callers free nothing by hand. The encoders report failure as an empty string, while
 * LastOpenSslError draws on OpenSSL's error queue and so has to be called before anything else
 * clears it.
 */
#include "openssl_util.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <winsim/text.h>

namespace winsim::trust {

std::vector<OsslPtr<X509>> ReadPemCertificates(std::string_view pem) {
  std::vector<OsslPtr<X509>> certificates;
  OsslPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    certificates.emplace_back(certificate);
  ERR_clear_error();  // the end of the text reads as an error
  return certificates;
}

std::string ToDer(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return {};
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

std::string ToPem(X509* certificate) {
  OsslPtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  char* data = nullptr;
  // The pointer refers to memory the BIO owns, so the text is copied before the BIO goes.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: the byte 0xAF gives "af".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string LastOpenSslError() {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = "unknown error";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace winsim::trust
