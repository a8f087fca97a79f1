#include "shell/SilentMessageLog.h"

#include <mutex>
#include <shared_mutex>

namespace TrelisInstaller {

SilentMessageLog& SilentMessageLog::Instance() {
  static SilentMessageLog log;
  return log;
}

void SilentMessageLog::Append(const std::wstring& text) {
  const std::unique_lock lock(mutex_);
  stream_ << text << L"<br>";
}

std::wstring SilentMessageLog::GetText() {
  const std::shared_lock lock(mutex_);
  return stream_.str();
}

}  // namespace TrelisInstaller
