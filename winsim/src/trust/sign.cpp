// Signing a file: a detached CMS SignedData (SHA-256) over the bytes before
// the signature block, carrying the signer's certificate and intermediates.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <limits>

#include <winsim/host_file.h>
#include <winsim/resource.h>
#include <winsim/trust.h>

#include "openssl_util.h"
#include "signed_file.h"

namespace fs = std::filesystem;

namespace winsim::trust {
namespace {

// Programs and packages, sanitizer builds of programs included.
constexpr std::uint64_t kMaxSignedFileSize = 2ull << 30;

std::string ReadText(const fs::path& path) {
  const auto text = hostfile::Read(path);
  if (!text) throw TrustError("cannot read " + path.string());
  return *text;
}

// The PEM text must outlive the BIO, which reads it in place without a copy.
OsslPtr<EVP_PKEY> ReadKey(const fs::path& path) {
  const std::string pem = ReadText(path);
  OsslPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  OsslPtr<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw TrustError(path.string() + " holds no private key: " + LastOpenSslError());
  return key;
}

// Returns the DER form of the signature and throws TrustError on failure. The chain stays the
// caller's: CMS_sign takes its own references to the certificates.
std::string SignatureBlock(std::string_view signedBytes, X509* certificate, EVP_PKEY* key,
                           STACK_OF(X509) * chain) {
  // Detached leaves the file's bytes out of the block. Binary keeps OpenSSL from translating line
  // endings, which would change the digest of a program. Partial leaves the structure open, so
  // that the signer can be added with SHA-256 before CMS_final digests the data.
  constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
  OsslPtr<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, chain, nullptr, kFlags));
  // The BIO takes its length as an int. A size of 2147483648 would turn negative, which OpenSSL
  // takes as a request to measure the data up to its first zero byte.
  if (signedBytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw TrustError("the file is too large to sign");
  OsslPtr<BIO> data(BIO_new_mem_buf(signedBytes.data(), static_cast<int>(signedBytes.size())));
  if (!cms || !data || !CMS_add1_signer(cms.get(), certificate, key, EVP_sha256(), kFlags) ||
      CMS_final(cms.get(), data.get(), nullptr, kFlags) != 1)
    throw TrustError("cannot sign: " + LastOpenSslError());
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) throw TrustError("cannot encode the signature: " + LastOpenSslError());
  std::string block(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return block;
}

}  // namespace

// The inputs are checked and the signature is made in memory before the file is written, so a
// failure up to then leaves the file as it was.
void SignFile(const fs::path& hostPath, const fs::path& certificatePem, const fs::path& keyPem,
              const fs::path& chainPem) {
  auto certificates = ReadPemCertificates(ReadText(certificatePem));
  if (certificates.empty()) throw TrustError(certificatePem.string() + " holds no certificate");
  const OsslPtr<EVP_PKEY> key = ReadKey(keyPem);
  // The first certificate of the PEM text is the signer; intermediates come from the chain file.
  if (X509_check_private_key(certificates[0].get(), key.get()) != 1) {
    // The failed check leaves entries in OpenSSL's queue, which a later error message could pick
    // up.
    ERR_clear_error();
    throw TrustError("the key does not belong to the certificate");
  }
  CertStack chain(sk_X509_new_null());
  if (!chainPem.empty()) {
    // release hands the certificate to the stack, whose deleter frees its elements too.
    for (auto& intermediate : ReadPemCertificates(ReadText(chainPem)))
      sk_X509_push(chain.get(), intermediate.release());
  }

  const auto bytes = hostfile::Read(hostPath, kMaxSignedFileSize);
  if (!bytes) throw TrustError("cannot read " + hostPath.string());
  if (FormOf(*bytes) == SubjectForm::Unknown)
    throw TrustError(hostPath.string() + " is neither an executable nor a Windows Installer package");
  std::uint64_t signedSize = bytes->size();
  try {
    signedSize = resource::Locate(*bytes).signedSize;
  } catch (const resource::ResourceError& e) {
    throw TrustError(hostPath.string() + ": " + e.what());
  }
  // What lies beyond signedSize is dropped and the new block takes its place, since ReadLayout
  // refuses a signature wrapped in another.
  std::string signedBytes = bytes->substr(0, signedSize);
  const std::string block = SignatureBlock(signedBytes, certificates[0].get(), key.get(), chain.get());

  // The block goes directly after the bytes it covers, followed by a trailer built from its
  // length. Appending here is harmless to the signature, which is already computed.
  signedBytes += block;
  signedBytes += resource::Trailer(block.size(), resource::kSignatureMagic);
  struct stat info;
  // The permission bits are read before the file is replaced, so a program with mode 0755 is
  // written with 0755 again. If stat fails, 0644 is used.
  const mode_t mode = ::stat(hostPath.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0644;
  try {
    hostfile::WriteAtomic(hostPath, signedBytes, static_cast<fs::perms>(mode));
  } catch (const fs::filesystem_error& e) {
    throw TrustError("cannot write " + hostPath.string() + ": " + e.code().message());
  }
}

}  // namespace winsim::trust
