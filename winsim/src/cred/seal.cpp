#include "seal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include <winsim/host_file.h>

namespace fs = std::filesystem;

namespace winsim::cred {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string KeyFromFile(const fs::path& path) {
  if (auto key = hostfile::Read(path); key && key->size() == kSealKeySize) return *key;
  fs::create_directories(path.parent_path());
  const hostfile::ExclusiveLock lock(path.parent_path() / ".lock");
  if (auto key = hostfile::Read(path); key && key->size() == kSealKeySize) return *key;
  std::string key(kSealKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kSealKeySize) != 1)
    throw std::runtime_error("no random bytes for a key");
  hostfile::WriteAtomic(path, key, fs::perms::owner_read | fs::perms::owner_write);
  return key;
}

std::string Seal(const std::string& key, const std::string& associated, const std::string& secret) {
  std::string sealed(kNonceSize + secret.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  if (RAND_bytes(out, kNonceSize) != 1) throw std::runtime_error("no random bytes for a seal");
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), out) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, Bytes(associated),
                        static_cast<int>(associated.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &length, Bytes(secret),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + kNonceSize + secret.size()) == 1;
  if (!ok) throw std::runtime_error("cannot seal a secret");
  return sealed;
}

std::optional<std::string> Unseal(const std::string& key, const std::string& associated,
                                  const std::string& sealed) {
  if (key.size() != kSealKeySize || sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const auto* in = Bytes(sealed);
  const std::size_t size = sealed.size() - kNonceSize - kTagSize;
  std::string secret(size, '\0');
  std::string tag = sealed.substr(kNonceSize + size);
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, Bytes(associated),
                        static_cast<int>(associated.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length, in + kNonceSize,
                        static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()) + length, &length) == 1;
  if (!ok) return std::nullopt;
  return secret;
}

}  // namespace winsim::cred
