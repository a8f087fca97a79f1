/*
 * Creates test certificates by running the openssl program through the shell. Root makes a
 * self-signed authority, and Issue makes a key and a request and has a given issuer sign it, so
 * chains come from passing one result on as the next issuer. Files are named after the identity
 * inside the test's folder. A command that fails throws with its output.
 */
#include <winsim/testing/pki.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace winsim::testing {
namespace {

const std::string kOpenssl = OPENSSL_PROGRAM;

std::string Path(const fs::path& path) {
  return ShellQuoted(path.string());
}

}  // namespace

// Single quotes keep the shell from reading anything inside. A quote in the text closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Error output is merged into the result, so the exception can show why a command failed; on
// success the caller gets any warnings too.
std::string RunShell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed:\n" + output);
  return output;
}

TestIdentity TestPki::Root(const std::string& name, const std::string& subject) {
  TestIdentity root{folder() / (name + ".pem"), folder() / (name + ".key")};
  RunShell(kOpenssl +
           " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -utf8 -multivalue-rdn -days 3650" +
           " -keyout " + Path(root.key) + " -out " + Path(root.certificate) + " -subj " +
           ShellQuoted(subject) +
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  return root;
}

// Reusing a name overwrites the earlier files. With request.ca set, the result can sign further
// certificates.
TestIdentity TestPki::Issue(const std::string& name, const TestIdentity& issuer,
                            const CertificateRequest& request) {
  TestIdentity issued{folder() / (name + ".pem"), folder() / (name + ".key")};
  const fs::path csr = folder() / (name + ".csr");
  const fs::path config = folder() / (name + ".cnf");
  const fs::path ca = folder() / (name + ".ca");
  RunShell(kOpenssl +
           " req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -utf8 -multivalue-rdn -keyout " +
           Path(issued.key) + " -out " + Path(csr) + " -subj " + ShellQuoted(request.subject));
  // `openssl ca` sets any validity; its database lives beside the certificate.
  fs::create_directories(ca);
  // openssl needs both files to exist. They are written afresh on each call, so the serial number
  // starts at 1000 each time.
  std::ofstream(ca / "index.txt").close();
  std::ofstream(ca / "serial") << "1000\n";
  std::ofstream cnf(config);
  // "preserve" keeps the subject's fields in the order requested, and "unique_subject = no" allows
  // a subject to repeat.
  cnf << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << (ca / "index.txt").string()
      << "\nnew_certs_dir = " << ca.string() << "\nserial = " << (ca / "serial").string()
      << "\ndefault_md = sha256\npolicy = keep\npreserve = yes\nunique_subject = no\nemail_in_dn = yes\n"
      << "[keep]\n";
  // Optional fields let a subject name as few of them as it likes.
  for (const char* field : {"countryName", "stateOrProvinceName", "localityName", "organizationName",
                            "organizationalUnitName", "commonName", "emailAddress", "serialNumber"})
    cnf << field << " = optional\n";
  cnf << "[ext]\nbasicConstraints = critical," << (request.ca ? "CA:TRUE" : "CA:FALSE") << "\n";
  cnf << "keyUsage = critical," << (request.ca ? "keyCertSign,cRLSign" : "digitalSignature") << "\n";
  // An empty setting leaves the extension out of the certificate.
  if (!request.extendedKeyUsage.empty()) cnf << "extendedKeyUsage = " << request.extendedKeyUsage << "\n";
  if (!request.subjectAltName.empty()) cnf << "subjectAltName = " << request.subjectAltName << "\n";
  // Closed now so that the whole text is on disk when openssl reads it.
  cnf.close();
  std::string command = kOpenssl + " ca -config " + Path(config) +
                        " -batch -notext -utf8 -multivalue-rdn -in " + Path(csr) + " -cert " +
                        Path(issuer.certificate) + " -keyfile " + Path(issuer.key) + " -out " +
                        Path(issued.certificate) + " -extensions ext";
  // Without a start the certificate is valid from now on; without an end it lasts 3650 days.
  if (!request.notBefore.empty()) command += " -startdate " + request.notBefore;
  command += request.notAfter.empty() ? std::string(" -days 3650") : " -enddate " + request.notAfter;
  RunShell(command);
  return issued;
}

}  // namespace winsim::testing
