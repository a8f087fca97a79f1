// The event log: event sources and the records they report.
//
// A source is registered on the local machine only (a null server name or
// the machine's own name; another server gives RPC_S_SERVER_UNAVAILABLE).
// Its records go to the log whose key lists it under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>, and to
// "Application" when no log lists it. Records are kept in
// <root>/system/eventlog.db and are on disk before ReportEventW returns, so a
// process that ends itself right after the call leaves its record.
//
// machine.json "/failures/RegisterEventSourceW" {"<source>": code} makes the
// registration of that source fail with the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <winsim/security.h>
#include <winsim/types.h>

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Null or the machine's own name ("NAME" or "\\NAME"): the local machine.
HANDLE RegisterEventSourceW(LPCWSTR uncServerName, LPCWSTR sourceName);
// One record with `numStrings` texts and `dataSize` bytes of raw data. The
// user SID is not kept. False with ERROR_INVALID_PARAMETER for an unknown
// type, ERROR_INVALID_HANDLE for a handle that is no event source.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE eventLog);

namespace winsim::eventlog {

struct Record {
  std::int64_t number = 0;      // from 1, in the order of reporting
  std::int64_t timeMicros = 0;  // microseconds since 1970 (UTC)
  std::wstring log;
  std::wstring source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::wstring> strings;
  std::string data;
  std::wstring computer;
  DWORD processId = 0;
  DWORD threadId = 0;
};

// The machine's records in reporting order; only those of `log` when given.
std::vector<Record> ReadRecords(const std::optional<std::wstring>& log = std::nullopt);

// Lists the sources Windows itself reports under "Application".
void RegisterSystemSources();

// One record as the event XML of the system's event-log tool.
std::string ToXml(const Record& record);

}  // namespace winsim::eventlog
