// The silent run's message log: the module installs' entries, each closed by
// "<br>", which the run writes into the file named by "/log".
#pragma once

#include <sstream>
#include <string>

#include <boost/thread/shared_mutex.hpp>

namespace TrelisInstaller {

class SilentMessageLog {
 public:
  // Made on first use; lives until the process ends.
  static SilentMessageLog& Instance();

  void Append(const std::wstring& text);
  // Everything appended so far.
  std::wstring GetText();

 private:
  SilentMessageLog() = default;

  boost::shared_mutex mutex_;
  std::wostringstream stream_;
};

}  // namespace TrelisInstaller
