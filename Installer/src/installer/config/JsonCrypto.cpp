#include "config/JsonCrypto.h"

#include <cryptopp/filters.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

namespace {

// The block sizes are part of the stored format, not derived from the key.
constexpr size_t kPlainChunk = 86;
constexpr size_t kCipherBlock = 128;

constexpr char kNotBase64[] = "Base64Decode: not Base64 text of the standard alphabet with padding";

using Encryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using Decryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;

const CryptoPP::byte* Bytes(const std::string& s) {
  return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

}  // namespace

std::string RsaEncrypt(const std::string& text, const std::string& publicKeyDer) {
  try {
    CryptoPP::RSA::PublicKey key;
    CryptoPP::StringSource source(publicKeyDer, true);
    key.Load(source);
    CryptoPP::AutoSeededRandomPool rng;
    Encryptor encryptor(key);
    std::string out;
    size_t pos = 0;
    do {
      const size_t len = std::min(kPlainChunk, text.size() - pos);
      std::string block(encryptor.CiphertextLength(len), '\0');
      encryptor.Encrypt(rng, Bytes(text) + pos, len, reinterpret_cast<CryptoPP::byte*>(block.data()));
      out += block;
      pos += len;
    } while (pos < text.size());
    return out;
  } catch (const CryptoPP::Exception& e) {
    throw std::runtime_error(e.what());
  }
}

std::string RsaDecrypt(const std::string& cipher, const std::string& privateKeyDer) {
  try {
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::StringSource source(privateKeyDer, true);
    key.Load(source);
    CryptoPP::AutoSeededRandomPool rng;
    Decryptor decryptor(key);
    std::string out;
    size_t pos = 0;
    do {
      const size_t len = std::min(kCipherBlock, cipher.size() - pos);
      if (len != decryptor.FixedCiphertextLength())
        throw std::runtime_error("RsaDecrypt: ciphertext block of " + std::to_string(len) +
                                 " bytes, expected " + std::to_string(decryptor.FixedCiphertextLength()));
      std::string plain(decryptor.MaxPlaintextLength(len), '\0');
      const auto result =
          decryptor.Decrypt(rng, Bytes(cipher) + pos, len, reinterpret_cast<CryptoPP::byte*>(plain.data()));
      if (!result.isValidCoding) throw std::runtime_error("RsaDecrypt: invalid ciphertext block");
      plain.resize(result.messageLength);
      out += plain;
      pos += len;
    } while (pos < cipher.size());
    return out;
  } catch (const CryptoPP::Exception& e) {
    throw std::runtime_error(e.what());
  }
}

std::string Base64Encode(const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()) / 4 * 3)
    throw std::runtime_error("Base64Encode: input too large");
  // The block encoder ends its text with a NUL, which the string's own terminator takes.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(bytes), static_cast<int>(bytes.size()));
  return out;
}

std::string Base64Decode(const std::string& text) {
  if (text.size() % 4 != 0 || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error(kNotBase64);
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(text),
                                     static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error(kNotBase64);
  // The block's length counts the bytes that padding stands for.
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(length) - padding);
  // The block decoder passes over blanks at either end, takes "=" inside the text for a zero and drops the
  // bits below the last whole byte: only the one text that encodes these bytes is taken.
  if (Base64Encode(out) != text) throw std::runtime_error(kNotBase64);
  return out;
}
