/*
 * Drives the OpenSSL program through the shell to produce key files and reference signatures for
 * the tests. Make leaves PEM files in one shared temporary folder and reads the DER forms into
 * memory; First and Second each call it once and keep the result. OpenSslSignature writes its
 * intermediate files to the same folder and needs only the public PEM file of the pair it is
 * given.
 */
#include "KeyFixture.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <winsim/testing/machine_test.h>

namespace fs = std::filesystem;

namespace testkeys {
namespace {

const winsim::testing::TempDir& Folder() {
  static const winsim::testing::TempDir folder;
  return folder;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The single quotes keep the shell from splitting or expanding the path. The path itself must hold
// no single quote.
std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

KeyPair Make(const std::string& name) {
  const std::string openssl = OPENSSL_PROGRAM;
  KeyPair key;
  key.privatePem = Folder().path() / (name + ".pem");
  key.publicPem = Folder().path() / (name + ".pub.pem");
  const fs::path privateDer = Folder().path() / (name + ".der");
  const fs::path publicDer = Folder().path() / (name + ".pub.der");
  // This must run first, since the three commands after it read the private PEM file. Only the
  // error output is discarded; a failed command still throws through its exit status.
  Run(openssl + " genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Quoted(key.privatePem) +
      " 2>/dev/null");
  Run(openssl + " pkey -in " + Quoted(key.privatePem) + " -pubout -out " + Quoted(key.publicPem));
  Run(openssl + " pkcs8 -topk8 -nocrypt -in " + Quoted(key.privatePem) + " -outform DER -out " +
      Quoted(privateDer));
  Run(openssl + " pkey -in " + Quoted(key.privatePem) + " -pubout -outform DER -out " + Quoted(publicDer));
  key.privateDer = ReadBytes(privateDer);
  key.publicDer = ReadBytes(publicDer);
  return key;
}

}  // namespace

const KeyPair& First() {
  static const KeyPair key = Make("first");
  return key;
}

const KeyPair& Second() {
  static const KeyPair key = Make("second");
  return key;
}

std::string Run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the shell and gives its exit status, so output is returned only after a zero
  // status.
  if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

std::string OpenSslSignature(const std::string& canonicalText, const KeyPair& key) {
  static int counter = 0;
  // The counter gives each call its own file names: sig1.txt, sig1.chunk0, then sig2.txt.
  const fs::path base = Folder().path() / ("sig" + std::to_string(++counter));
  const std::string openssl = OPENSSL_PROGRAM;
  WriteBytes(base.string() + ".txt", canonicalText);
  std::string hex =
      Run(openssl + " dgst -sha512 -binary " + Quoted(base.string() + ".txt") + " | od -An -v -tx1");
  std::string digest;
  // od puts spaces and line breaks between the bytes, so only hexadecimal digits are kept: " 0a
  // ff" becomes "0AFF".
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digest += static_cast<char>(std::toupper(c));
  std::string cipher;
  // A 1024-bit key encrypts 128-byte blocks, and OAEP with SHA-1 uses 42 of them, leaving 86. The
  // 128 digits of a SHA-512 therefore make chunks of 86 and 42, and 256 bytes of cipher. OAEP
  // padding is random, so signing the same text twice gives different results.
  for (size_t pos = 0, i = 0; pos < digest.size(); pos += 86, ++i) {
    const fs::path chunk = base.string() + ".chunk" + std::to_string(i);
    WriteBytes(chunk, digest.substr(pos, 86));
    Run(openssl + " pkeyutl -encrypt -pubin -inkey " + Quoted(key.publicPem) +
        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -in " + Quoted(chunk) + " -out " +
        Quoted(chunk.string() + ".enc"));
    cipher += ReadBytes(chunk.string() + ".enc");
  }
  WriteBytes(base.string() + ".bin", cipher);
  std::string text = Run(openssl + " base64 -A -in " + Quoted(base.string() + ".bin"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace testkeys
