// The process's log file. One Log::Logger, stored in the pointer that
// Log::GetLogger returns, writes every record of the run to a UTF-8 text file
// named after the start time, the executable and the process id, rotating it
// when it reaches the size limit. Components write through the macros of
// log/Log.h; before a logger is stored, and after it is released, they write
// nothing.
//
// A test ends a run at a step its log names with the machine setting
// "/traps/endAtLogLine": "<text>". The first process of the machine that logs
// a record holding the text clears the setting and ends at once, with no
// clean-up, as a kill ends it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Log {

namespace Level {
enum Enum : std::int32_t { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 };
}

class Logger {
 public:
  // Builds the file sink in `folder` (a Windows path) with the threshold
  // `level`. Throws a standard exception when the sink cannot be built.
  Logger(const std::wstring& folder, Level::Enum level, std::uint32_t sizeLimit, std::uint32_t maxFiles);
  // Gives the file being written the access list of shared files, then closes it.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Lets Debug records (and above) through from now on.
  void SetDebugLevel();
  // The threshold: the level the logger was made with, or Debug after SetDebugLevel.
  Level::Enum GetLevel() const;
  // The Windows path of the file being written (or last written, once
  // StopWriting ran). The first file is opened when the logger is made.
  std::wstring GetCurrentFileName() const;
  // Closes the file: nothing logged afterwards reaches it.
  void StopWriting();

  // An opened record, filled by a log statement and handed back to Push.
  class Record;
  struct RecordDeleter {
    void operator()(Record* record) const;
  };
  using RecordPtr = std::unique_ptr<Record, RecordDeleter>;
  // Null when the threshold rejects `level`.
  RecordPtr Open(Level::Enum level);
  void Push(RecordPtr record, std::wstring_view text);

 private:
  class Source;
  std::unique_ptr<Source> source_;
};

// The process-wide logger; empty until the start-up stores one.
std::shared_ptr<Logger>& GetLogger();

// A second descriptor of the file the logger is writing, opened for appending
// when the logger opens that file and closed when it closes it; -1 while no
// file is open. It is for a routine that may neither lock nor allocate (a
// crash handler), which writes whole preformatted lines through it.
int FatalDescriptor();

}  // namespace Log
