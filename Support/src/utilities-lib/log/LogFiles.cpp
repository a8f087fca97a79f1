#include "log/LogFiles.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/text.h>

namespace Log {
namespace {

// Names taken one after another before the folder counts as unusable.
constexpr int kMaxNameAttempts = 100;
// "YYYY.MM.DD_HH.MM.SS_": '9' stands for a digit.
constexpr wchar_t kTimeForm[] = L"9999.99.99_99.99.99_";
constexpr std::size_t kTimeLength = std::size(kTimeForm) - 1;
constexpr std::wstring_view kExtension = L".txt";
// Other processes of the product may read the file being written (to archive
// or send it), and remove the folder once they are done with the product.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring TimePart() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y.%m.%d_%H.%M.%S_", &local);
  return winsim::FromUtf8(text);
}

bool AllDigits(std::wstring_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

LogFiles::LogFiles(FSUtilBase::FolderHandle folder, std::wstring runName, const Limits& limits)
    : folder_(std::move(folder)), runName_(std::move(runName)), limits_(limits) {
  ScanKeptFiles();
}

LogFiles::Created LogFiles::CreateNext() {
  const std::wstring base = TimePart() + runName_;
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::wstring name =
        base + (attempt ? L"_" + std::to_wstring(attempt) : std::wstring()) + std::wstring(kExtension);
    FSUtilBase::FileHandle file(folder_.CreateEntry(name, GENERIC_WRITE | WRITE_DAC, kShareAll));
    if (file.get() != INVALID_HANDLE_VALUE) return {std::move(file), std::move(name)};
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  throw FSUtilBase::FileLayerError(winsim::ToUtf8(folder_.path() + L"\\" + base) +
                                       ": cannot create a log file (error " + std::to_string(error) + ")",
                                   error);
}

void LogFiles::Keep(const std::wstring& name, std::uintmax_t size) {
  std::uintmax_t freeSpace = FreeSpace();
  while (!kept_.empty() && (keptSize_ + size > limits_.maxTotalSize || freeSpace < limits_.minFreeSpace ||
                            kept_.size() >= limits_.maxFiles)) {
    const KeptFile oldest = kept_.front();
    kept_.pop_front();
    keptSize_ -= oldest.size;
    if (folder_.DeleteEntry(oldest.name) == ERROR_SUCCESS) freeSpace += oldest.size;
  }
  kept_.push_back({name, size});
  keptSize_ += size;
}

void LogFiles::Discard(const std::wstring& name) {
  folder_.DeleteEntry(name);
}

bool LogFiles::IsRunFile(const std::wstring& name) const {
  if (name.size() <= kTimeLength) return false;
  for (std::size_t i = 0; i < kTimeLength; ++i) {
    const bool digit = name[i] >= L'0' && name[i] <= L'9';
    if (kTimeForm[i] == L'9' ? !digit : name[i] != kTimeForm[i]) return false;
  }
  std::wstring_view rest = std::wstring_view(name).substr(kTimeLength);
  if (!rest.starts_with(runName_) || !rest.ends_with(kExtension)) return false;
  rest = rest.substr(runName_.size(), rest.size() - runName_.size() - kExtension.size());
  return rest.empty() || (rest.front() == L'_' && AllDigits(rest.substr(1)));
}

// Files of the run's names only, as the folder lists them: a link is neither
// followed nor counted. A folder that cannot be listed keeps nothing.
void LogFiles::ScanKeptFiles() {
  std::vector<FSUtilBase::FolderHandle::Entry> entries;
  try {
    entries = folder_.List();
  } catch (const FSUtilBase::FileLayerError&) {
    return;
  }
  std::erase_if(entries, [this](const FSUtilBase::FolderHandle::Entry& entry) {
    return entry.IsLink() || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) || !IsRunFile(entry.name);
  });
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.lastWrite, a.name) < std::tie(b.lastWrite, b.name);
  });
  for (const FSUtilBase::FolderHandle::Entry& entry : entries) {
    keptSize_ += entry.size;
    kept_.push_back({entry.name, entry.size});
  }
}

// The drive's root is no folder users may change.
std::uintmax_t LogFiles::FreeSpace() const {
  const std::wstring root = folder_.path().substr(0, 3);
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
    return std::numeric_limits<std::uintmax_t>::max();
  return available.QuadPart;
}

}  // namespace Log
