// RSA keys made with the OpenSSL command line for the tests, and signatures
// made with it (independently of the code under test).
#pragma once

#include <filesystem>
#include <string>

namespace testkeys {

struct KeyPair {
  std::filesystem::path privatePem;
  std::filesystem::path publicPem;
  std::string privateDer;  // PKCS#8
  std::string publicDer;   // SubjectPublicKeyInfo
};

// Two distinct 1024-bit key pairs, made once per test program.
const KeyPair& First();
const KeyPair& Second();

// Runs a shell command; throws when it fails. Answers its standard output.
std::string Run(const std::string& command);

// The Base64 signature text of a canonical text: its SHA-512 in upper-case
// hexadecimal, encrypted with RSA-OAEP-SHA1 in chunks of 86 bytes.
std::string OpenSslSignature(const std::string& canonicalText, const KeyPair& key);

}  // namespace testkeys
