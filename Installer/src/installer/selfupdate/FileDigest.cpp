/*
 * Computes a file's SHA-256 in pieces of 64 KiB, so memory use does not grow with the file. The
 * path overload checks and opens the file, then leaves the reading to the handle overload.
 */
#include "selfupdate/FileDigest.h"

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <winsim/files.h>
#include <winsim/handles.h>

#include <array>

#include "fs/FileHandle.h"

namespace TrelisInstaller {

std::optional<std::string> FileSha256(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return std::nullopt;
  // With FILE_FLAG_OPEN_REPARSE_POINT, a link put here after the attribute check is opened itself,
  // not followed.
  const FSUtilBase::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  return FileSha256(file.get());
}

std::optional<std::string> FileSha256(HANDLE file) {
  CryptoPP::SHA256 hash;
  std::array<CryptoPP::byte, 64 * 1024> buffer{};
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return std::nullopt;
    // A successful read of 0 bytes is the end, so an empty file still gets a digest.
    if (read == 0) break;
    hash.Update(buffer.data(), read);
  }
  std::array<CryptoPP::byte, CryptoPP::SHA256::DIGESTSIZE> digest{};
  hash.Final(digest.data());
  std::string hex;
  // The encoder owns and deletes the sink, which only refers to `hex`; 32 digest bytes become 64
  // characters.
  CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
  encoder.Put(digest.data(), digest.size());
  encoder.MessageEnd();
  return hex;
}

}  // namespace TrelisInstaller
