#include "log/EventLogRecord.h"

#include <winsim/eventlog.h>

namespace Log {

void WriteEventLogRecord(const std::wstring& text, const std::wstring& source, WORD type) {
  HANDLE eventSource = RegisterEventSourceW(nullptr, source.c_str());
  if (!eventSource) return;
  LPCWSTR strings[] = {text.c_str()};
  ReportEventW(eventSource, type, 1, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(eventSource);
}

}  // namespace Log
