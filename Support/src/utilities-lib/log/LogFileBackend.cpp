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

// The host descriptor of the file a handle holds, -1 for none. Records go
// straight to it, as the fatal line does, so that writing one takes neither
// the handle table's lock nor the machine's.
int HostDescriptorOf(HANDLE file) {
  const auto object = winsim::handles::Find(file);
  return object ? object->HostDescriptor() : -1;
}

void WriteAll(int file, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(file, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "cannot write the log");
    done += static_cast<std::size_t>(n);
  }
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
  if (descriptor_ >= 0 && written_ + line.size() >= rotationSize_) Close();
  if (descriptor_ < 0) Open();
  if (line.empty() || line.back() != '\n') {
    WriteAll(descriptor_, line + '\n');
    written_ += line.size() + 1;
  } else {
    WriteAll(descriptor_, line);
    written_ += line.size();
  }
}

std::wstring LogFileBackend::CurrentPath() const {
  return name_.empty() ? std::wstring() : files_.FolderPath() + L"\\" + name_;
}

bool LogFileBackend::ShareCurrentFile() const {
  if (descriptor_ < 0) {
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
  descriptor_ = descriptor;
  name_ = std::move(created.name);
  written_ = 0;
  SetFatalDescriptor(::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0));
}

void LogFileBackend::Close() {
  if (descriptor_ < 0) return;
  SetFatalDescriptor(-1);
  LARGE_INTEGER size{};
  const std::uintmax_t closedSize =
      GetFileSizeEx(file_.get(), &size) ? static_cast<std::uintmax_t>(size.QuadPart) : written_;
  file_.Close();
  descriptor_ = -1;
  files_.Keep(name_, closedSize);
  name_.clear();
}

int FatalDescriptor() {
  return g_fatalDescriptor.load();
}

}  // namespace Log
