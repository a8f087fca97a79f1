#include "log/Log.h"

#include <cstring>
#include <locale>

#include <winsim/text.h>

namespace Log {
namespace {

// The file's name without its folder.
std::string_view BaseName(const char* file) {
  const char* name = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

std::string_view FunctionName(const char* function) {
  return std::strcmp(function, "operator()") == 0 ? "operator ()" : function;
}

}  // namespace

Statement::Statement(Level::Enum level, const wchar_t* channel, const char* file, int line,
                     const char* function) {
  // A log statement never fails its caller: a record that cannot be opened is dropped.
  try {
    logger_ = GetLogger();
    if (!logger_) return;
    record_ = logger_->Open(level);
    if (!record_) return;
    stream_.emplace();
    stream_->imbue(std::locale::classic());
    *stream_ << L"[" << channel << L"][";
    *this << BaseName(file);
    *stream_ << L":" << line << L"][";
    *this << FunctionName(function);
    *stream_ << L"]: ";
  } catch (...) {
    record_.reset();
    stream_.reset();
  }
}

Statement::~Statement() {
  if (!record_) return;
  try {
    logger_->Push(std::move(record_), stream_->str());
  } catch (...) {
    // The record is lost; the caller goes on.
  }
}

Statement& Statement::operator<<(const char* text) {
  return *this << std::string_view(text ? text : "");
}

namespace {

// The text with each control character written out ("\n", "\x1B"), so that
// it cannot end the line or start another that looks like the log's own.
std::string Escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return escaped;
}

}  // namespace

std::string Excerpt(std::string_view text) {
  constexpr std::size_t kMaxExcerpt = 512;
  if (text.size() <= kMaxExcerpt) return Escaped(text);
  // The cut falls before a UTF-8 continuation byte, so no character is split.
  std::size_t end = kMaxExcerpt;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return Escaped(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string Excerpt(std::wstring_view text) {
  return Excerpt(winsim::ToUtf8(text));
}

Statement& Statement::operator<<(std::string_view text) {
  *stream_ << winsim::FromUtf8(text);
  return *this;
}

Statement& Statement::operator<<(char c) {
  return *this << std::string_view(&c, 1);
}

Statement& Statement::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  *stream_ << manipulator;
  return *this;
}

}  // namespace Log
