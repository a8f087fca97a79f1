// The sink backend of the logger: writes each formatted record to the run's
// current log file, flushed at once, and moves on to a new file (LogFiles)
// when a record would make the current one reach the rotation size. A closed
// file, the last one included when the backend goes, joins the kept files;
// one that holds nothing, not even a crash line, is deleted, so a run that
// logged nothing leaves no file.
// Records go through the file's handle (WriteFile): one that does not fit on
// a full drive is not written, nothing of it, and the run goes on.
#pragma once

#include <cstdint>
#include <string>

#include <boost/log/sinks/basic_sink_backend.hpp>

#include "log/LogFiles.h"

namespace Log {

class LogFileBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
 public:
  // Creates the first file at once, so that a crash before any record still
  // has a file for its line. Throws FSUtilBase::FileLayerError when it cannot
  // be created.
  LogFileBackend(LogFiles files, std::uintmax_t rotationSize);
  ~LogFileBackend();
  LogFileBackend(const LogFileBackend&) = delete;
  LogFileBackend& operator=(const LogFileBackend&) = delete;

  // Throws std::system_error when the line cannot be written.
  void consume(const boost::log::record_view& record, const string_type& line);
  // The Windows path of the open file; empty while none is open.
  std::wstring CurrentPath() const;
  // Gives the open file the access list of files every user shares, through
  // its handle; false (with the last error set) when none is open or the list
  // cannot be applied.
  bool ShareCurrentFile() const;

 private:
  void Open();
  void Close();
  bool IsOpen() const;

  LogFiles files_;
  std::uintmax_t rotationSize_;
  FSUtilBase::FileHandle file_{INVALID_HANDLE_VALUE};
  std::wstring name_;
  std::uintmax_t written_ = 0;
};

}  // namespace Log
