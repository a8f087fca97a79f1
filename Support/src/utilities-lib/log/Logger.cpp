#include "log/Logger.h"

#include <atomic>
#include <stdexcept>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/make_shared.hpp>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "log/LogFileBackend.h"
#include "os/PathHelpers.h"

namespace Log {
namespace {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;

BOOST_LOG_ATTRIBUTE_KEYWORD(severity, "Severity", Level::Enum)
BOOST_LOG_ATTRIBUTE_KEYWORD(timestamp, "TimeStamp", boost::posix_time::ptime)
BOOST_LOG_ATTRIBUTE_KEYWORD(threadId, "ThreadID", std::uint32_t)

using FileSink = sinks::synchronous_sink<LogFileBackend>;

// The closed files of a run may take twice the size limit. With the limit
// itself, the final rotation of a run that wrote more than the limit would
// delete every file but the last, the start of the run with them.
constexpr std::uintmax_t kStoredFilesFactor = 2;

std::wstring ExecutableStem() {
  return winsim::winpath::Stem(WinCommon::FindModuleFilePath().value_or(std::wstring()));
}

// The text of the machine's trap "/traps/endAtLogLine", empty when none is set.
std::wstring EndAtLogLineTrap() {
  const auto setting = winsim::Machine::Current().Setting("/traps/endAtLogLine");
  if (!setting) return {};
  const auto text = nlohmann::json::parse(*setting, nullptr, false);
  return text.is_string() ? winsim::FromUtf8(text.get<std::string>()) : std::wstring();
}

// The trap springs once on the machine: it is cleared, and the process ends at once, as a kill ends it.
void SpringEndAtLogLineTrap() {
  try {
    winsim::Machine::Current().SetSetting("/traps/endAtLogLine", "null");
  } catch (const std::exception&) {
    // The process still ends.
  }
  ::kill(::getpid(), SIGKILL);
}

// Takes every record and keeps none. The core writes records to the console
// when it has no sink at all; this one stays registered for the process, so
// records written after the last file closed (a quiet run's last steps) go
// nowhere, while loggers that come and go keep working.
struct DiscardingBackend : sinks::basic_sink_backend<sinks::concurrent_feeding> {
  void consume(const logging::record_view&) {}
};

void KeepOffTheConsole(logging::core& core) {
  static std::once_flag added;
  std::call_once(added,
                 [&core] { core.add_sink(boost::make_shared<sinks::unlocked_sink<DiscardingBackend>>()); });
}

const char* SeverityLetter(Level::Enum level) {
  static const char* const letters[] = {"T", "D", "I", "W", "E", "F"};
  return level >= Level::Trace && level <= Level::Fatal ? letters[level] : nullptr;
}

std::string FormatTime(const boost::posix_time::ptime& time) {
  const std::tm tm = boost::posix_time::to_tm(time);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Every line feed reaches the file as CR LF, and every record ends with one.
std::wstring WithCrLf(const std::wstring& message) {
  std::wstring out;
  out.reserve(message.size() + 2);
  for (wchar_t c : message) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  if (out.empty() || out.back() != L'\n') out += L"\r\n";
  return out;
}

void FormatLine(const logging::record_view& record, logging::formatting_ostream& stream) {
  stream << "[";
  if (const auto level = record[severity]) {
    if (const char* letter = SeverityLetter(*level))
      stream << letter;
    else
      stream << static_cast<std::int32_t>(*level);
  }
  stream << "][";
  if (const auto time = record[timestamp]) stream << FormatTime(*time);
  stream << "][";
  if (const auto id = record[threadId]) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(*id));
    stream << text;
  }
  stream << "]";
  // The wide text is turned into UTF-8 here, so the stream needs no converter of its own: a locale's
  // converter would link in the Unicode libraries, loaded and relocated at every start.
  if (const auto message = record[logging::expressions::wmessage])
    stream << winsim::ToUtf8(WithCrLf(*message));
}

}  // namespace

class Logger::Source {
 public:
  explicit Source(Level::Enum level)
      : core(logging::core::get()), logger(keywords::severity = level), threshold(level) {}

  boost::shared_ptr<logging::core> core;
  logging::sources::wseverity_logger_mt<Level::Enum> logger;
  boost::shared_ptr<FileSink> sink;
  std::atomic<Level::Enum> threshold;
  std::wstring closedFile;  // the file's name once it is closed
  std::wstring endAt;       // the machine's "/traps/endAtLogLine", empty when unset
};

class Logger::Record {
 public:
  explicit Record(logging::record r) : record(std::move(r)) {}
  logging::record record;
};

void Logger::RecordDeleter::operator()(Record* record) const {
  delete record;
}

Logger::Logger(const std::wstring& folder, Level::Enum level, std::uint32_t sizeLimit, std::uint32_t maxFiles)
    : source_(std::make_unique<Source>(level)) {
  const std::wstring runName = ExecutableStem() + L"_" + std::to_wstring(GetCurrentProcessId());
  // Every user may change the log folder: it is opened one folder at a time
  // from its drive's root, never through a link, and the files are made
  // through the handle held, wherever its name leads by then.
  LogFiles files(FSUtilBase::FolderHandle::OpenOrCreate(folder), runName,
                 {kStoredFilesFactor * sizeLimit, sizeLimit, maxFiles});
  auto backend = boost::make_shared<LogFileBackend>(std::move(files), sizeLimit);

  auto sink = boost::make_shared<FileSink>(backend);
  sink->set_formatter(&FormatLine);
  // A record that cannot be written is lost; it never fails the statement that wrote it.
  sink->set_exception_handler(logging::make_exception_suppressor());

  KeepOffTheConsole(*source_->core);
  source_->core->add_sink(sink);
  source_->core->add_global_attribute("TimeStamp", logging::attributes::local_clock());
  source_->core->add_global_attribute(
      "ThreadID", logging::attributes::make_function([] { return static_cast<std::uint32_t>(::gettid()); }));
  source_->core->set_filter(severity >= level);
  source_->sink = sink;
  source_->endAt = EndAtLogLineTrap();
}

Logger::~Logger() {
  StopWriting();
}

void Logger::StopWriting() {
  if (!source_->sink) return;
  try {
    source_->closedFile = GetCurrentFileName();
    source_->sink->locked_backend()->ShareCurrentFile();
  } catch (const std::exception&) {
    // The file keeps the access list it inherited.
  }
  source_->core->remove_sink(source_->sink);
  source_->sink.reset();
}

void Logger::SetDebugLevel() {
  source_->threshold = Level::Debug;
  source_->core->set_filter(severity >= Level::Debug);
}

Level::Enum Logger::GetLevel() const {
  return source_->threshold;
}

std::wstring Logger::GetCurrentFileName() const {
  if (!source_->sink) return source_->closedFile;
  return source_->sink->locked_backend()->CurrentPath();
}

Logger::RecordPtr Logger::Open(Level::Enum level) {
  logging::record record = source_->logger.open_record(keywords::severity = level);
  if (!record) return nullptr;
  return RecordPtr(new Record(std::move(record)));
}

void Logger::Push(RecordPtr record, std::wstring_view text) {
  {
    logging::wrecord_ostream stream(record->record);
    stream << text;
    stream.flush();
  }
  source_->logger.push_record(std::move(record->record));
  if (!source_->endAt.empty() && text.find(source_->endAt) != std::wstring_view::npos)
    SpringEndAtLogLineTrap();
}

std::shared_ptr<Logger>& GetLogger() {
  static std::shared_ptr<Logger> logger;
  return logger;
}

}  // namespace Log
