#include "log/LogFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>
#include <tuple>
#include <vector>

namespace Log {
namespace {

namespace fs = std::filesystem;

// Names taken one after another before the folder counts as unusable.
constexpr int kMaxNameAttempts = 100;
// "YYYY.MM.DD_HH.MM.SS_": '9' stands for a digit.
constexpr char kTimeForm[] = "9999.99.99_99.99.99_";
constexpr std::size_t kTimeLength = sizeof(kTimeForm) - 1;
constexpr char kExtension[] = ".txt";

std::string TimePart() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y.%m.%d_%H.%M.%S_", &local);
  return text;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

LogFiles::LogFiles(winsim::hostfile::Descriptor folder, std::string runName, const Limits& limits)
    : folder_(std::move(folder)), runName_(std::move(runName)), limits_(limits) {
  ScanKeptFiles();
}

LogFiles::Created LogFiles::CreateNext() {
  const std::string base = TimePart() + runName_;
  int error = 0;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string name = base + (attempt ? "_" + std::to_string(attempt) : std::string()) + kExtension;
    winsim::hostfile::Descriptor file(::openat(
        folder_.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.ok()) return {std::move(file), std::move(name)};
    error = errno;
    if (error != EEXIST) break;
  }
  throw fs::filesystem_error("cannot create a log file", base,
                             std::error_code(error, std::generic_category()));
}

void LogFiles::Keep(const std::string& name, std::uintmax_t size) {
  std::uintmax_t freeSpace = FreeSpace();
  while (!kept_.empty() && (keptSize_ + size > limits_.maxTotalSize || freeSpace < limits_.minFreeSpace ||
                            kept_.size() >= limits_.maxFiles)) {
    const KeptFile oldest = kept_.front();
    kept_.pop_front();
    keptSize_ -= oldest.size;
    if (::unlinkat(folder_.get(), oldest.name.c_str(), 0) == 0) freeSpace += oldest.size;
  }
  kept_.push_back({name, size});
  keptSize_ += size;
}

bool LogFiles::IsRunFile(const std::string& name) const {
  if (name.size() <= kTimeLength) return false;
  for (std::size_t i = 0; i < kTimeLength; ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kTimeForm[i] == '9' ? !digit : name[i] != kTimeForm[i]) return false;
  }
  std::string_view rest = std::string_view(name).substr(kTimeLength);
  if (!rest.starts_with(runName_) || !rest.ends_with(kExtension)) return false;
  rest = rest.substr(runName_.size(), rest.size() - runName_.size() - (sizeof(kExtension) - 1));
  return rest.empty() || (rest.front() == '_' && AllDigits(rest.substr(1)));
}

// Regular files of the run's names only, as they stand in the folder: a link
// is neither followed nor counted.
void LogFiles::ScanKeptFiles() {
  const int listing = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  std::vector<std::tuple<std::int64_t, std::int64_t, KeptFile>> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st;
    if (!IsRunFile(name) || ::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    found.emplace_back(st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                       KeptFile{name, static_cast<std::uintmax_t>(st.st_size)});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a).name) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b).name);
  });
  for (auto& [seconds, nanoseconds, file] : found) {
    keptSize_ += file.size;
    kept_.push_back(std::move(file));
  }
}

std::uintmax_t LogFiles::FreeSpace() const {
  struct statvfs space;
  if (::fstatvfs(folder_.get(), &space) != 0) return std::numeric_limits<std::uintmax_t>::max();
  return static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize;
}

}  // namespace Log
