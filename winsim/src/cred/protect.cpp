// CryptProtectData and CryptUnprotectData over the keys of the machine folder.
//
// A blob: "WSDP", the layout's version, the scope (user or machine), the first
// 16 bytes of the key's SHA-256 (which key opens it), the description's length
// (4 bytes, little-endian) and its UTF-8 text, then the seal. Everything
// before the seal and the entropy are authenticated by it.
#include <openssl/evp.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <winsim/dpapi.h>
#include <winsim/errors.h>
#include <winsim/fail_with.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/text.h>

#include "seal.h"

namespace winsim::cred {
namespace {

using winsim::FailWith;

constexpr std::string_view kMagic = "WSDP";
constexpr char kVersion = 1;
constexpr char kUserScope = 0;
constexpr char kMachineScope = 1;
constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kHeaderSize = kMagic.size() + 2 + kKeyIdSize + 4;
// A description is a short caption; a blob claiming more is damaged.
constexpr std::size_t kMaxDescription = 1u << 16;

std::string Key(char scope) {
  const auto folder = Machine::Current().SystemDir() / "protect";
  return KeyFromFile(
      folder / (scope == kMachineScope ? "machine.key" : ToUtf8(Machine::Current().UserSid()) + ".key"));
}

std::string KeyId(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < kKeyIdSize)
    throw std::runtime_error("cannot name a key");
  return std::string(reinterpret_cast<const char*>(digest), kKeyIdSize);
}

std::string Bytes(const DATA_BLOB* blob) {
  return blob && blob->cbData ? std::string(reinterpret_cast<const char*>(blob->pbData), blob->cbData)
                              : std::string();
}

bool Valid(const DATA_BLOB* blob) {
  return !blob || !blob->cbData || blob->pbData;
}

// Hands `bytes` out as a LocalAlloc block; false when there is no memory.
bool Give(const std::string& bytes, DATA_BLOB* out) {
  auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes.size()));
  if (!block) return false;
  std::memcpy(block, bytes.data(), bytes.size());
  out->cbData = static_cast<DWORD>(bytes.size());
  out->pbData = block;
  return true;
}

struct Blob {
  char scope = kUserScope;
  std::string keyId;
  std::wstring description;
  std::string header;  // authenticated along with the entropy
  std::string sealed;
};

std::optional<Blob> Parse(const std::string& bytes) {
  if (bytes.size() < kHeaderSize || bytes.compare(0, kMagic.size(), kMagic) != 0 ||
      bytes[kMagic.size()] != kVersion)
    return std::nullopt;
  Blob blob;
  blob.scope = bytes[kMagic.size() + 1];
  if (blob.scope != kUserScope && blob.scope != kMachineScope) return std::nullopt;
  blob.keyId = bytes.substr(kMagic.size() + 2, kKeyIdSize);
  std::size_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[kHeaderSize - 4 + i]);
  if (length > kMaxDescription || length > bytes.size() - kHeaderSize) return std::nullopt;
  blob.header = bytes.substr(0, kHeaderSize + length);
  blob.description = FromUtf8(std::string_view(bytes).substr(kHeaderSize, length));
  blob.sealed = bytes.substr(kHeaderSize + length);
  return blob;
}

}  // namespace
}  // namespace winsim::cred

BOOL CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* optionalEntropy, PVOID reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut) {
  using namespace winsim::cred;
  constexpr DWORD kKnown = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_AUDIT;
  if (!dataIn || !Valid(dataIn) || !Valid(optionalEntropy) || reserved || !dataOut || (flags & ~kKnown))
    return FailWith(ERROR_INVALID_PARAMETER);
  if (prompt && prompt->dwPromptFlags) return FailWith(ERROR_NOT_SUPPORTED);
  const std::string text = description ? winsim::ToUtf8(description) : std::string();
  if (text.size() > kMaxDescription) return FailWith(ERROR_INVALID_PARAMETER);
  try {
    const char scope = (flags & CRYPTPROTECT_LOCAL_MACHINE) ? kMachineScope : kUserScope;
    const std::string key = Key(scope);
    std::string header(kMagic);
    header += kVersion;
    header += scope;
    header += KeyId(key);
    for (int i = 0; i < 4; ++i) header += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    header += text;
    const std::string sealed = Seal(key, header + Bytes(optionalEntropy), Bytes(dataIn));
    if (!Give(header + sealed, dataOut)) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
  } catch (const std::exception&) {
    return FailWith(static_cast<DWORD>(NTE_BAD_KEY_STATE));
  }
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* optionalEntropy, PVOID reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut) {
  using namespace winsim::cred;
  constexpr DWORD kKnown = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_AUDIT |
                           CRYPTPROTECT_VERIFY_PROTECTION;
  if (!dataIn || !Valid(dataIn) || !Valid(optionalEntropy) || reserved || !dataOut || (flags & ~kKnown))
    return FailWith(ERROR_INVALID_PARAMETER);
  if (prompt && prompt->dwPromptFlags) return FailWith(ERROR_NOT_SUPPORTED);
  const auto blob = Parse(Bytes(dataIn));
  if (!blob) return FailWith(ERROR_INVALID_DATA);
  std::optional<std::string> data;
  try {
    const std::string key = Key(blob->scope);
    if (KeyId(key) != blob->keyId) return FailWith(static_cast<DWORD>(NTE_BAD_KEY_STATE));
    data = Unseal(key, blob->header + Bytes(optionalEntropy), blob->sealed);
  } catch (const std::exception&) {
    return FailWith(static_cast<DWORD>(NTE_BAD_KEY_STATE));
  }
  if (!data) return FailWith(ERROR_INVALID_DATA);
  LPWSTR text = nullptr;
  if (description) {
    const std::size_t bytes = (blob->description.size() + 1) * sizeof(wchar_t);
    text = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, bytes));
    if (!text) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(text, blob->description.c_str(), bytes);
  }
  if (!Give(*data, dataOut)) {
    LocalFree(text);
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (description) *description = text;
  return TRUE;
}
