#include "log/LogFileBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "log/Logger.h"

namespace Log {
namespace {

std::atomic<int> g_fatalDescriptor{-1};

void SetFatalDescriptor(int descriptor) {
  const int previous = g_fatalDescriptor.exchange(descriptor);
  if (previous >= 0) ::close(previous);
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
  if (file_.ok() && written_ + line.size() >= rotationSize_) Close();
  if (!file_.ok()) Open();
  if (line.empty() || line.back() != '\n') {
    WriteAll(file_.get(), line + '\n');
    written_ += line.size() + 1;
  } else {
    WriteAll(file_.get(), line);
    written_ += line.size();
  }
}

// The fatal descriptor shares the file's open description, appending too:
// lines written through it stay where they are.
void LogFileBackend::Open() {
  LogFiles::Created created = files_.CreateNext();
  file_ = std::move(created.file);
  name_ = std::move(created.name);
  written_ = 0;
  SetFatalDescriptor(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
}

void LogFileBackend::Close() {
  if (!file_.ok()) return;
  SetFatalDescriptor(-1);
  struct stat st;
  const std::uintmax_t size =
      ::fstat(file_.get(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : written_;
  file_ = winsim::hostfile::Descriptor();
  files_.Keep(name_, size);
  name_.clear();
}

int FatalDescriptor() {
  return g_fatalDescriptor.load();
}

}  // namespace Log
