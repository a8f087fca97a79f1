#include "log/LogFileBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>

#include "log/Logger.h"
#include "security/GrantEveryoneAccess.h"

namespace Log {
namespace {

std::atomic<int> g_fatalDescriptor{-1};

void SetFatalDescriptor(int descriptor) {
  const int previous = g_fatalDescriptor.exchange(descriptor);
  if (previous >= 0) ::close(previous);
}

// The host descriptor of the file a handle holds, -1 for none: the fatal
// line is written straight to a copy of it, taking no lock and allocating
// nothing.
int HostDescriptorOf(HANDLE file) {
  const auto object = winsim::handles::Find(file);
  return object ? object->HostDescriptor() : -1;
}

// A line that does not fit on the drive is not written at all.
void WriteAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot write the log");
}

}  // namespace

LogFileBackend::LogFileBackend(LogFiles files, std::uintmax_t rotationSize)
    : files_(std::move(files)), rotationSize_(rotationSize) {
  Open();
}

LogFileBackend::~LogFileBackend() {
  Close();
}

void LogFileBackend::consume(const boost::log::record_view&, const string_type& line) {
  if (IsOpen() && written_ + line.size() >= rotationSize_) Close();
  if (!IsOpen()) Open();
  if (line.empty() || line.back() != '\n') {
    WriteAll(file_.get(), line + '\n');
    written_ += line.size() + 1;
  } else {
    WriteAll(file_.get(), line);
    written_ += line.size();
  }
}

std::wstring LogFileBackend::CurrentPath() const {
  return name_.empty() ? std::wstring() : files_.FolderPath() + L"\\" + name_;
}

bool LogFileBackend::ShareCurrentFile() const {
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return GrantEveryoneAccess(file_.get());
}

// The fatal descriptor shares the file's open description, and so its
// position: lines written through it stay where they are.
void LogFileBackend::Open() {
  LogFiles::Created created = files_.CreateNext();
  const int descriptor = HostDescriptorOf(created.file.get());
  if (descriptor < 0) throw std::system_error(EBADF, std::generic_category(), "cannot write the log");
  file_ = std::move(created.file);
  name_ = std::move(created.name);
  written_ = 0;
  SetFatalDescriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
}

void LogFileBackend::Close() {
  if (!IsOpen()) return;
  SetFatalDescriptor(-1);
  LARGE_INTEGER size{};
  const bool sized = GetFileSizeEx(file_.get(), &size);
  const std::uintmax_t closedSize = sized ? static_cast<std::uintmax_t>(size.QuadPart) : written_;
  file_.Close();
  if (sized && closedSize == 0)
    files_.Discard(name_);
  else
    files_.Keep(name_, closedSize);
  name_.clear();
}

bool LogFileBackend::IsOpen() const {
  return file_.get() != INVALID_HANDLE_VALUE;
}

int FatalDescriptor() {
  return g_fatalDescriptor.load();
}

}  // namespace Log
