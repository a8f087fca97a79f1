// The crash routine's log line. A crash may interrupt the logger itself (a
// signal while a record is being written, a fault inside the logging library),
// so the line is not written through it: everything that can be known before
// the failure is formatted when the crash handler is put in place, and the
// line is finished and written with plain system calls to the log's fatal
// descriptor (Log::FatalDescriptor), without locks or allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TrelisInstaller {

class FatalLine {
 public:
  // Formats the fixed parts of the line: the channel, the source place and
  // function named by the caller and "<title> has crashed (", and takes the
  // local time's offset from UTC.
  void Prepare(const char* file, int line, const char* function, const wchar_t* title);

  // Writes "[F][<local time>][<thread id>]<fixed parts><failure>)" or, with a
  // code, "...<failure> 0x<code as 8 hex digits>)", ending in CR LF, to the
  // log's fatal descriptor; nothing when no log file is open. Safe in a
  // signal handler.
  void Write(const char* failure, const std::uint32_t* code) const noexcept;

 private:
  char fixed_[512] = {};
  std::size_t fixedLength_ = 0;
  long utcOffset_ = 0;  // seconds east of UTC
};

}  // namespace TrelisInstaller
