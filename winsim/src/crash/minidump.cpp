// MiniDumpWriteDump: the request goes to the helper program, which holds the
// other threads still and writes the dump into an anonymous memory file; the
// dump is then copied through the caller's file handle.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <winsim/crash.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/process.h>

#include "minidump_request.h"

extern char** environ;

namespace {

// The helper is one of winsim's tools.
constexpr char kHelper[] = WINSIM_TOOLS_DIR "/winsim-minidump";

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Owns one descriptor and closes it on every way out of a function. It can't be copied, since two
// owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A pipe may take less than was offered, so the rest is sent in further writes. An interrupted
// write is repeated; a result of zero counts as failure, so the loop can't spin.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies what the caller's pointers lead to into one flat value, because the request crosses to
// the helper as raw bytes. The record and the context may each be missing; hasContext tells
// whether the latter was there.
winsim::crash::DumpRequest MakeRequest(MINIDUMP_TYPE type, const MINIDUMP_EXCEPTION_INFORMATION* exception) {
  winsim::crash::DumpRequest request;
  request.type = type;
  request.processId = GetCurrentProcessId();
  if (!exception) return request;
  request.hasException = 1;
  request.threadId = exception->ThreadId;
  const EXCEPTION_POINTERS* pointers = exception->ExceptionPointers;
  if (pointers && pointers->ExceptionRecord) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    request.exceptionCode = record.ExceptionCode;
    request.exceptionFlags = record.ExceptionFlags;
    request.exceptionAddress = reinterpret_cast<std::uint64_t>(record.ExceptionAddress);
    // The count comes from the caller's record; the limit keeps the copy below within the array.
    request.numberParameters = std::min<DWORD>(record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    for (DWORD i = 0; i < request.numberParameters; ++i)
      request.exceptionInformation[i] = record.ExceptionInformation[i];
  }
  if (pointers && pointers->ContextRecord) {
    request.hasContext = 1;
    request.context = *pointers->ContextRecord;
  }
  return request;
}

// Runs the helper with the request on its input and the dump file as its
// output; true when it wrote a whole dump.
bool RunHelper(const winsim::crash::DumpRequest& request, int output) {
  int input[2];
  // Close-on-exec keeps the pipe's own descriptors out of the helper, which gets just the copies
  // made by dup2. With a write end of its own it would never see the end of its input.
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  Descriptor readEnd(input[0]), writeEnd(input[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  const std::string pid = std::to_string(request.processId);
  char* const argv[] = {const_cast<char*>(kHelper), const_cast<char*>(pid.c_str()), nullptr};
  pid_t helper = 0;
  const int spawned = ::posix_spawn(&helper, kHelper, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  readEnd.reset();
  // Where the system lets only ancestors trace, this process names its helper.
  ::prctl(PR_SET_PTRACER, helper, 0, 0, 0);
  // Sent only after the helper was named as tracer, so a helper that has read its request finds
  // the permission in place.
  const bool sent = WriteAll(writeEnd.get(), &request, sizeof request);
  // Closing the write end marks the end of the request, and must come before the wait.
  writeEnd.reset();
  int status = 0;
  // The helper is waited for even if sending failed, so that it does not remain as a zombie and
  // the permission can be withdrawn afterwards.
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
  return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

BOOL MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE dumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION exceptionParam,
                       PMINIDUMP_USER_STREAM_INFORMATION userStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION callbackParam) {
  if (userStreamParam || callbackParam) return Fail(ERROR_NOT_SUPPORTED);
  // Only the calling process can be dumped. Its handle may be the one GetCurrentProcess returns or
  // another one that leads to the same process id.
  if (processId != GetCurrentProcessId() ||
      (process != GetCurrentProcess() && GetProcessId(process) != processId))
    return Fail(ERROR_INVALID_PARAMETER);
  // ClientPointers says that the exception pointers belong to another process's memory, whereas
  // MakeRequest reads them directly.
  if (exceptionParam && exceptionParam->ClientPointers) return Fail(ERROR_INVALID_PARAMETER);
  if (GetFileType(file) != FILE_TYPE_DISK) return Fail(ERROR_INVALID_HANDLE);

  const winsim::crash::DumpRequest request = MakeRequest(dumpType, exceptionParam);
  // The dump is complete in memory before the caller's file is touched, so a failing helper leaves
  // that file as it was.
  Descriptor dump(::memfd_create("minidump", MFD_CLOEXEC));
  if (dump.get() < 0 || !RunHelper(request, dump.get())) return Fail(ERROR_GEN_FAILURE);

  // The end position is the dump's size; an empty dump counts as a failure even if the helper
  // reported success.
  const off_t size = ::lseek(dump.get(), 0, SEEK_END);
  if (size <= 0) return Fail(ERROR_GEN_FAILURE);
  std::array<char, 64 * 1024> buffer;
  // Copies in blocks of up to 64 KiB: 150000 bytes go as 65536, 65536 and 18928. pread takes its
  // own offset, so the position left at the end by lseek does not matter.
  for (off_t offset = 0; offset < size;) {
    const ssize_t got = ::pread(dump.get(), buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail(ERROR_GEN_FAILURE);
    DWORD written = 0;
    // The error code is left as WriteFile set it.
    if (!WriteFile(file, buffer.data(), static_cast<DWORD>(got), &written, nullptr)) return FALSE;
    // A short write is reported as a full disk. The blocks written before it stay in the caller's
    // file.
    if (written != static_cast<DWORD>(got)) return Fail(ERROR_DISK_FULL);
    offset += got;
  }
  return TRUE;
}
