#include "config/JsonCrypto.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <stdexcept>

namespace {

// The block sizes are part of the stored format, not derived from the key.
constexpr size_t kPlainChunk = 86;
constexpr size_t kCipherBlock = 128;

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
  try {
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
  } catch (const CryptoPP::Exception& e) {
    throw std::runtime_error(e.what());
  }
}

std::string Base64Decode(const std::string& text) {
  try {
    std::string out;
    CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
  } catch (const CryptoPP::Exception& e) {
    throw std::runtime_error(e.what());
  }
}
