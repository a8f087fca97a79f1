// The four-part version of the installer and of its module packages
// (major.minor.build.revision), with which the flows decide what is newer.
// 0.0.0.0 means no version at all.
#pragma once

#include <cstdint>
#include <string>

namespace Config {

class FileVersion {
 public:
  FileVersion() = default;
  // 0.0.0.0, then Parse of a non-empty text.
  FileVersion(const std::wstring& text);
  FileVersion(const FileVersion& other) = default;
  FileVersion& operator=(const FileVersion& other);
  FileVersion& operator=(const std::wstring& text);
  void swap(FileVersion& other) noexcept;

  // Reads a text that begins with four runs of digits, each two separated by
  // one character that is not a digit; anything may follow. Any other text
  // gives 0.0.0.0; a number too large for 32 bits ends reading (it and the
  // numbers behind it stay 0). Never throws.
  void Parse(const std::wstring& text);
  void ParseNarrow(const std::string& text);

  // The installer's own version: the file version of the running image's
  // version record, or the build's version when the image has none. Read once.
  static FileVersion InstallerVersion();

  // "20.0.10.3187".
  std::string ToString() const;
  std::wstring ToWString() const;

  // Compare major, then minor, build and revision as unsigned numbers.
  bool operator<(const FileVersion& other) const;
  bool operator==(const FileVersion& other) const;
  bool operator>(const FileVersion& other) const;

 private:
  std::uint32_t major_ = 0;
  std::uint32_t minor_ = 0;
  std::uint32_t build_ = 0;
  std::uint32_t revision_ = 0;
};

}  // namespace Config
