#include "selfupdate/FileDigest.h"

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <winsim/files.h>
#include <winsim/handles.h>

#include <array>

namespace TrelisInstaller {

std::optional<std::string> FileSha256(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return std::nullopt;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  CryptoPP::SHA256 hash;
  std::array<CryptoPP::byte, 64 * 1024> buffer{};
  bool failed = false;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      failed = true;
      break;
    }
    if (read == 0) break;
    hash.Update(buffer.data(), read);
  }
  CloseHandle(file);
  if (failed) return std::nullopt;
  std::array<CryptoPP::byte, CryptoPP::SHA256::DIGESTSIZE> digest{};
  hash.Final(digest.data());
  std::string hex;
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
  encoder.Put(digest.data(), digest.size());
  encoder.MessageEnd();
  return hex;
}

}  // namespace TrelisInstaller
