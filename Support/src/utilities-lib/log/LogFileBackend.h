// The sink backend of the logger: writes each formatted record to the run's
// current log file, flushed at once, and moves on to a new file (LogFiles)
// when a record would make the current one reach the rotation size. A closed
// file, the last one included when the backend goes, joins the kept files.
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
  // has a file for its line. Throws std::filesystem::filesystem_error when it
  // cannot be created.
  LogFileBackend(LogFiles files, std::uintmax_t rotationSize);
  ~LogFileBackend();
  LogFileBackend(const LogFileBackend&) = delete;
  LogFileBackend& operator=(const LogFileBackend&) = delete;

  // Throws std::system_error when the line cannot be written.
  void consume(const boost::log::record_view& record, const string_type& line);
  // The name of the open file in the log folder; empty while none is open.
  const std::string& CurrentName() const { return name_; }

 private:
  void Open();
  void Close();

  LogFiles files_;
  std::uintmax_t rotationSize_;
  winsim::hostfile::Descriptor file_;
  std::string name_;
  std::uintmax_t written_ = 0;
};

}  // namespace Log
