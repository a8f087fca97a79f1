#include "options/ProxySecret.h"

#include <stdexcept>

#include <winsim/dpapi.h>
#include <winsim/errors.h>
#include <winsim/memory.h>

#include "config/JsonCrypto.h"

namespace TrelisInstaller::Options {
namespace {

// Binds a protected password to this use: it opens for nothing else.
constexpr char kPurpose[] = "Quorvel 20 proxy password";

DATA_BLOB BlobOf(std::string& bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

std::string TakeBlob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

std::string ProtectProxyPassword(const std::string& password) {
  std::string data = password, purpose = kPurpose;
  DATA_BLOB in = BlobOf(data), entropy = BlobOf(purpose), out{};
  if (!CryptProtectData(&in, L"Proxy password", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error("Failed to protect the proxy password (error " + std::to_string(GetLastError()) +
                             ")");
  return Base64Encode(TakeBlob(out));
}

std::optional<std::string> UnprotectProxyPassword(const std::string& text) {
  std::string blob, purpose = kPurpose;
  try {
    blob = Base64Decode(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  DATA_BLOB in = BlobOf(blob), entropy = BlobOf(purpose), out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  return TakeBlob(out);
}

}  // namespace TrelisInstaller::Options
