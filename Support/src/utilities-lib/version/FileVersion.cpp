#include "version/FileVersion.h"

#include <boost/regex.hpp>

#include <winsim/module.h>
#include <winsim/resource.h>

#include <array>
#include <exception>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace Config {
namespace {

// Separators are single characters other than digits, so that a text of
// three numbers is never read as four (100.2.3 is not 1, 0, 2, 3). Compiled
// on first use, so that values built by other static initialisers parse too.
const boost::regex& NarrowPattern() {
  static const boost::regex pattern(R"((\d+)\D(\d+)\D(\d+)\D(\d+).*?)");
  return pattern;
}

const boost::wregex& WidePattern() {
  static const boost::wregex pattern(LR"((\d+)\D(\d+)\D(\d+)\D(\d+).*?)");
  return pattern;
}

template <class Iterator>
bool ReadNumber(Iterator first, Iterator last, std::uint32_t& number) {
  std::uint64_t value = 0;
  for (; first != last; ++first) {
    if (*first < '0' || *first > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*first - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  number = static_cast<std::uint32_t>(value);
  return true;
}

template <class Text, class Pattern>
void Read(const Text& text, const Pattern& pattern, const std::array<std::uint32_t*, 4>& numbers) {
  for (std::uint32_t* n : numbers) *n = 0;
  try {
    boost::match_results<typename Text::const_iterator> match;
    if (!boost::regex_match(text, match, pattern)) return;
    for (size_t i = 0; i < numbers.size(); ++i)
      if (!ReadNumber(match[i + 1].first, match[i + 1].second, *numbers[i])) return;
  } catch (const std::exception&) {
    // A text too complex for the matcher is not a version.
  }
}

// The file version of the running image's version record; 0.0.0.0 when it has none.
FileVersion RunningImageVersion() {
  std::array<wchar_t, 1024> path{};
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.data(), &handle);
  // A version record is a few kilobytes.
  if (size == 0 || size > 64 * 1024) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(path.data(), handle, size, block.data())) return {};
  LPVOID value = nullptr;
  UINT valueLength = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &valueLength) || !value ||
      valueLength < sizeof(VS_FIXEDFILEINFO))
    return {};
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  return FileVersion(std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
                     std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
                     std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
                     std::to_wstring(LOWORD(info->dwFileVersionLS)));
}

}  // namespace

FileVersion::FileVersion(const std::wstring& text) {
  if (!text.empty()) Parse(text);
}

FileVersion& FileVersion::operator=(const FileVersion& other) {
  FileVersion copy(other);
  swap(copy);
  return *this;
}

FileVersion& FileVersion::operator=(const std::wstring& text) {
  FileVersion parsed(text);
  swap(parsed);
  return *this;
}

void FileVersion::swap(FileVersion& other) noexcept {
  std::swap(major_, other.major_);
  std::swap(minor_, other.minor_);
  std::swap(build_, other.build_);
  std::swap(revision_, other.revision_);
}

void FileVersion::Parse(const std::wstring& text) {
  Read(text, WidePattern(), {&major_, &minor_, &build_, &revision_});
}

void FileVersion::ParseNarrow(const std::string& text) {
  Read(text, NarrowPattern(), {&major_, &minor_, &build_, &revision_});
}

FileVersion FileVersion::InstallerVersion() {
  static const FileVersion version = [] {
    FileVersion own = RunningImageVersion();
    if (own == FileVersion()) own.ParseNarrow(QUORVEL_INSTALLER_VERSION);
    return own;
  }();
  return version;
}

std::string FileVersion::ToString() const {
  return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(build_) + "." +
         std::to_string(revision_);
}

std::wstring FileVersion::ToWString() const {
  return std::to_wstring(major_) + L"." + std::to_wstring(minor_) + L"." + std::to_wstring(build_) + L"." +
         std::to_wstring(revision_);
}

bool FileVersion::operator<(const FileVersion& other) const {
  return std::tie(major_, minor_, build_, revision_) <
         std::tie(other.major_, other.minor_, other.build_, other.revision_);
}

bool FileVersion::operator==(const FileVersion& other) const {
  return std::tie(major_, minor_, build_, revision_) ==
         std::tie(other.major_, other.minor_, other.build_, other.revision_);
}

bool FileVersion::operator>(const FileVersion& other) const {
  return !(*this == other) && !(*this < other);
}

}  // namespace Config
