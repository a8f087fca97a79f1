// Event sources and their records.
#include <unistd.h>

#include <array>
#include <ctime>
#include <exception>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/text.h>

#include "store.h"

namespace winsim::eventlog {
namespace {

// Each subkey is a log, and each subkey of a log is a source that writes to it.
constexpr const wchar_t* kLogsKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog";
constexpr const wchar_t* kDefaultLog = L"Application";

// The object behind an event source handle. It keeps the log name found at registration, so
// reports through an open handle go to that log even if the registry changes later.
class EventSource : public KernelObject {
 public:
  EventSource(std::wstring source, std::wstring log) : source_(std::move(source)), log_(std::move(log)) {}
  const std::wstring& Source() const { return source_; }
  const std::wstring& Log() const { return log_; }

 private:
  std::wstring source_;
  std::wstring log_;
};

// A null or empty name means this machine. Otherwise the name is compared without regard to case,
// after dropping a leading \\, so \\HOST and host both match a computer called HOST.
bool IsLocalServer(LPCWSTR server) {
  if (!server || !*server) return true;
  std::wstring_view name(server);
  if (name.starts_with(L"\\\\")) name.remove_prefix(2);
  return EqualsNoCase(name, Machine::Current().ComputerName());
}

// The log whose key lists the source.
std::wstring LogOf(const std::wstring& source) {
  HKEY logs = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogsKey, 0, KEY_READ | KEY_WOW64_64KEY, &logs) != ERROR_SUCCESS)
    return kDefaultLog;
  // Stays in force when no log lists the source, so an unregistered source writes to Application.
  std::wstring found = kDefaultLog;
  std::array<wchar_t, 256> name{};
  for (DWORD index = 0;; ++index) {
    // RegEnumKeyExW overwrites the length with that of the name it returns, so it must be set back
    // to the full buffer size before each call.
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(logs, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    const std::wstring log(name.data(), length);
    HKEY key = nullptr;
    // The key is opened just to learn whether it exists, for example Application\Windows Error
    // Reporting. The first log in enumeration order that has it wins.
    if (RegOpenKeyExW(logs, (log + L"\\" + source).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      RegCloseKey(key);
      found = log;
      break;
    }
  }
  RegCloseKey(logs);
  return found;
}

// The code machine.json "/failures/RegisterEventSourceW" sets for the source.
std::optional<DWORD> InjectedFailure(const std::wstring& source) {
  const auto text = Machine::Current().Setting("/failures/RegisterEventSourceW");
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so means no injected failure.
  const auto setting = nlohmann::json::parse(*text, nullptr, false);
  if (!setting.is_object()) return std::nullopt;
  for (const auto& [name, code] : setting.items()) {
    // Zero and non-integer codes are passed over. A negative code wraps to its unsigned form:
    // -2147467259 becomes 0x80004005.
    if (EqualsNoCase(FromUtf8(name), source) && code.is_number_integer() && code.get<long long>() != 0)
      return static_cast<DWORD>(code.get<long long>());
  }
  return std::nullopt;
}

// Matches whole values, not bits: error (1) combined with warning (2) gives 3, which is refused.
bool KnownType(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS:
    case EVENTLOG_AUDIT_FAILURE:
      return true;
    default:
      return false;
  }
}

// Works in one pass over the input, so the & of an entity just written is not escaped again. Both
// quote characters are covered because ToXml puts names inside quoted attributes.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// An empty optional selects the records of all logs. Store failures reach the caller as
// exceptions.
std::vector<Record> ReadRecords(const std::optional<std::wstring>& log) {
  return detail::Read(log);
}

// Creates the source keys that LogOf searches for. RegCreateKeyExW opens a key that already
// exists, so the call can be repeated; a key that can't be created is skipped silently.
void RegisterSystemSources() {
  for (const wchar_t* source : {L"Application Error", L"Windows Error Reporting"}) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kLogsKey) + L"\\" + kDefaultLog + L"\\" + source;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr) == ERROR_SUCCESS)
      RegCloseKey(key);
  }
}

// Classic records map their type to a level and to the classic keyword; the
// high word of the event id is its qualifiers.
std::string ToXml(const Record& record) {
  // Level 4 is what remains for the success and information types, which no line below matches.
  int level = 4;
  std::string keywords = "0x80000000000000";
  if (record.type == EVENTLOG_ERROR_TYPE) level = 2;
  if (record.type == EVENTLOG_WARNING_TYPE) level = 3;
  if (record.type == EVENTLOG_AUDIT_SUCCESS) level = 0, keywords = "0x8020000000000000";
  if (record.type == EVENTLOG_AUDIT_FAILURE) level = 0, keywords = "0x8010000000000000";
  const std::time_t seconds = static_cast<std::time_t>(record.timeMicros / 1000000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  std::ostringstream out;
  // An event id of 0xC0000001 is written as qualifiers 49152 and id 1. The time fraction is padded
  // to six digits before 000 is added: 1000042 microseconds give second 1 and the fraction
  // .000042000.
  out << "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='"
      << XmlEscaped(ToUtf8(record.source)) << "'/><EventID Qualifiers='" << (record.eventId >> 16) << "'>"
      << (record.eventId & 0xFFFF) << "</EventID><Version>0</Version><Level>" << level << "</Level><Task>"
      << record.category << "</Task><Opcode>0</Opcode><Keywords>" << keywords
      << "</Keywords><TimeCreated SystemTime='" << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.'
      << std::setw(6) << std::setfill('0') << record.timeMicros % 1000000 << "000Z'/><EventRecordID>"
      << record.number << "</EventRecordID><Correlation/><Execution ProcessID='" << record.processId
      << "' ThreadID='" << record.threadId << "'/><Channel>" << XmlEscaped(ToUtf8(record.log))
      << "</Channel><Computer>" << XmlEscaped(ToUtf8(record.computer))
      << "</Computer><Security/></System><EventData>";
  for (const auto& text : record.strings) out << "<Data>" << XmlEscaped(ToUtf8(text)) << "</Data>";
  if (!record.data.empty()) {
    out << "<Binary>" << std::hex << std::uppercase;
    // The width lasts for one output, so it is set again for each byte, and byte 10 becomes 0A.
    // Going through unsigned char keeps values from 0x80 up from turning negative.
    for (unsigned char byte : record.data) out << std::setw(2) << std::setfill('0') << int{byte};
    out << "</Binary>";
  }
  out << "</EventData></Event>";
  return out.str();
}

}  // namespace winsim::eventlog

using winsim::eventlog::EventSource;

HANDLE RegisterEventSourceW(LPCWSTR uncServerName, LPCWSTR sourceName) {
  if (!sourceName || !*sourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!winsim::eventlog::IsLocalServer(uncServerName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  // Comes after the argument checks, so bad arguments still report their own codes.
  if (const auto code = winsim::eventlog::InjectedFailure(sourceName)) {
    SetLastError(*code);
    return nullptr;
  }
  return winsim::handles::Insert(
      std::make_shared<EventSource>(sourceName, winsim::eventlog::LogOf(sourceName)));
}

// Checks the handle first, then the arguments, then builds a record and hands it to the store. The
// security identifier is ignored. A null array or data pointer is accepted as long as its count is
// zero.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData) {
  const auto source = winsim::handles::Get<EventSource>(eventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!winsim::eventlog::KnownType(type) || (numStrings && !strings) || (dataSize && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  winsim::eventlog::Record record;
  record.log = source->Log();
  record.source = source->Source();
  record.type = type;
  record.category = category;
  record.eventId = eventId;
  // A null entry becomes an empty string rather than being dropped, so later strings keep their
  // positions.
  for (WORD i = 0; i < numStrings; ++i) record.strings.emplace_back(strings[i] ? strings[i] : L"");
  if (dataSize) record.data.assign(static_cast<const char*>(rawData), dataSize);
  record.computer = winsim::Machine::Current().ComputerName();
  record.processId = GetCurrentProcessId();
  record.threadId = static_cast<DWORD>(::gettid());
  // Turns the store's exceptions into last-error codes. The length_error handler must come first,
  // because that type also derives from std::exception and would otherwise be reported as a full
  // disk.
  try {
    winsim::eventlog::detail::Append(record);
  } catch (const std::length_error&) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  } catch (const std::exception&) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

// The typed lookup comes before Close, so a handle that does not resolve to an event source is
// refused and left open.
BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!winsim::handles::Get<EventSource>(eventLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return winsim::handles::Close(eventLog) ? TRUE : FALSE;
}
