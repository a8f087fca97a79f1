// Log statements. Each writes one line
//   [channel][file:line][function]: text
// to the process's log when a logger exists and its threshold lets the level
// through; otherwise nothing is formatted.
//
//   LOG_UTIL(Warning) << L"Failed to read " << keyPath << L" : " << errorText;
//   LOG_INST(Info) << "constructor " << "OptionsImpl";
//
// Wide text is written as it is; narrow text is taken as UTF-8.
#pragma once

#include <ios>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/Logger.h"

namespace Log {

// One log statement; the record is written when the statement ends.
class Statement {
 public:
  Statement(Level::Enum level, const wchar_t* channel, const char* file, int line, const char* function);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return record_ != nullptr; }

  // Narrow text of every form (char pointers, arrays, strings) is UTF-8.
  template <typename T>
  requires(!std::is_convertible_v<const T&, std::string_view>) Statement& operator<<(const T& value) {
    *stream_ << value;
    return *this;
  }
  Statement& operator<<(const char* text);
  Statement& operator<<(std::string_view text);
  Statement& operator<<(char c);
  Statement& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

 private:
  std::shared_ptr<Logger> logger_;
  Logger::RecordPtr record_;
  std::optional<std::wostringstream> stream_;
};

// Outside text (a reply, a file's contents) as a log line may carry it: the
// first 512 characters, and when there were more, "... (<n> bytes)"; control
// characters written out as "\n", "\r", "\t" or "\xHH".
std::string Excerpt(std::string_view text);
// The same of wide text, as UTF-8.
std::string Excerpt(std::wstring_view text);

}  // namespace Log

// The switch keeps an "else" after the statement from pairing with the macro's "if".
#define LOG_WRITE(channel, level)                                                          \
  switch (0)                                                                               \
  case 0:                                                                                  \
  default:                                                                                 \
    if (::Log::Statement log_statement_{(level), (channel), __FILE__, __LINE__, __func__}; \
        !log_statement_) {                                                                 \
    } else                                                                                 \
      log_statement_

// Channels: installer, UI engine layer, utilities, network, analytics.
#define LOG_INST(level) LOG_WRITE(L"inst", ::Log::Level::level)
#define LOG_UIEG(level) LOG_WRITE(L"uieg", ::Log::Level::level)
#define LOG_UTIL(level) LOG_WRITE(L"util", ::Log::Level::level)
#define LOG_NETW(level) LOG_WRITE(L"netw", ::Log::Level::level)
#define LOG_ANAL(level) LOG_WRITE(L"anal", ::Log::Level::level)
