// Certificates and keys for tests, made with the OpenSSL command line in a
// temporary folder when a test asks for them (nothing is kept).
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <winsim/testing/machine_test.h>

namespace winsim::testing {

struct TestIdentity {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM, unencrypted
};

// What an issued certificate is like:
//   CertificateRequest("/C=DE/O=Maker/CN=Signer").Usage("serverAuth").AltName("IP:127.0.0.1")
struct CertificateRequest {
  explicit CertificateRequest(std::string subjectText) : subject(std::move(subjectText)) {}
  CertificateRequest& Ca() {
    ca = true;
    return *this;
  }
  CertificateRequest& Usage(std::string usage) {
    extendedKeyUsage = std::move(usage);
    return *this;
  }
  CertificateRequest& AltName(std::string name) {
    subjectAltName = std::move(name);
    return *this;
  }
  CertificateRequest& Validity(std::string from, std::string to) {
    notBefore = std::move(from);
    notAfter = std::move(to);
    return *this;
  }

  std::string subject;                           // openssl's -subj form: "/C=DE/O=Maker/CN=Signer"
  bool ca = false;                               // may issue certificates
  std::string extendedKeyUsage = "codeSigning";  // empty: no extended key usage
  std::string subjectAltName;                    // "IP:127.0.0.1,DNS:localhost" for TLS servers
  // Validity as YYYYMMDDHHMMSSZ; empty: from now for ten years.
  std::string notBefore;
  std::string notAfter;
};

class TestPki {
 public:
  // A self-signed root (P-256 key).
  TestIdentity Root(const std::string& name, const std::string& subject);
  // A certificate issued by `issuer`; its subject keeps the attributes C, ST,
  // L, O, OU, CN, emailAddress and serialNumber (Root takes any).
  TestIdentity Issue(const std::string& name, const TestIdentity& issuer, const CertificateRequest& request);
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  TempDir folder_;
};

// Runs a shell command; throws std::runtime_error with its output when it fails.
std::string RunShell(const std::string& command);
// The command line's quoting of a path or text.
std::string ShellQuoted(const std::string& text);

}  // namespace winsim::testing
