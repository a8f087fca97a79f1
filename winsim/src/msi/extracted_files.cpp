#include "extracted_files.h"

#include "package.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include <winsim/host_file.h>
#include <winsim/path_at.h>

namespace winsim::msi {
namespace {

namespace fs = std::filesystem;

// A cabinet's file that cannot be written fails the extraction as a damaged cabinet does.
constexpr UINT kCabinetUnusable = 1335;

[[noreturn]] void Throw(const char* what, const fs::path& place, int error) {
  throw fs::filesystem_error(what, place, std::error_code(error, std::generic_category()));
}

// A file that is new at its place is created there, never through a link; one that is there already (put
// there after the install planned the place) is replaced whole by a new file, never written through. Either
// is made in the held folder itself.
void WriteFile(const FilePlace& place, std::string_view bytes) {
  hostfile::Descriptor file(::openat(place.folder->get(), place.name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.ok() && errno == EEXIST) return hostfile::WriteAtomic(PathIn(place.folder, place.name), bytes);
  if (!file.ok()) Throw("open", PathIn(place.folder, place.name), errno);
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw("write", PathIn(place.folder, place.name), errno);
    written += static_cast<std::size_t>(n);
  }
  if (::close(file.release()) != 0) Throw("close", PathIn(place.folder, place.name), errno);
}

}  // namespace

ExtractedFiles::ExtractedFiles(std::size_t pendingLimit)
    : pendingLimit_(pendingLimit), thread_(&ExtractedFiles::WriteThread, this) {}

ExtractedFiles::~ExtractedFiles() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const Pending& pending : queue_) g_bytes_unref(pending.bytes);
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void ExtractedFiles::Write(FilePlace place, GBytes* bytes) {
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> owned(bytes, &g_bytes_unref);
  const std::size_t size = g_bytes_get_size(bytes);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || queue_.empty() || pendingBytes_ + size <= pendingLimit_; });
  ThrowFailure();
  queue_.push_back({std::move(place), owned.release()});
  pendingBytes_ += size;
  changed_.notify_all();
}

void ExtractedFiles::Finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || (queue_.empty() && !writing_); });
  ThrowFailure();
}

void ExtractedFiles::ThrowFailure() const {
  if (failure_) std::rethrow_exception(failure_);
}

void ExtractedFiles::WriteThread() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Pending pending = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    const bool write = !failure_;  // after a failure, what is left is dropped
    lock.unlock();
    std::exception_ptr failure;
    try {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(pending.bytes, &size));
      if (write) WriteFile(pending.place, std::string_view(data, size));
    } catch (const std::exception& e) {
      failure = std::make_exception_ptr(PackageError(kCabinetUnusable, e.what()));
    }
    const std::size_t size = g_bytes_get_size(pending.bytes);
    g_bytes_unref(pending.bytes);
    lock.lock();
    writing_ = false;
    pendingBytes_ -= size;
    if (failure && !failure_) failure_ = failure;
    changed_.notify_all();
  }
}

}  // namespace winsim::msi
