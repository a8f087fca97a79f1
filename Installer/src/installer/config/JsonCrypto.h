// The RSA and Base64 functions of signed JSON documents.
//
// RsaEncrypt/RsaDecrypt use RSAES-OAEP with SHA-1 (MGF1-SHA-1, empty label) in
// fixed blocks: plaintext chunks of at most 86 bytes, ciphertext blocks of 128
// bytes (a 1024-bit modulus). Bytes travel in std::string. Errors of the
// cryptographic library surface as std::runtime_error with its message.
#pragma once

#include <string>

std::string RsaEncrypt(const std::string& text, const std::string& publicKeyDer);
std::string RsaDecrypt(const std::string& cipher, const std::string& privateKeyDer);

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const std::string& bytes);
// Takes only that form: any other character, a line break among them, or
// a length that is no multiple of four throws std::runtime_error.
std::string Base64Decode(const std::string& text);
