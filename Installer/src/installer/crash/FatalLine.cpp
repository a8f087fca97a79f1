#include "crash/FatalLine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <winsim/text.h>

#include "log/Logger.h"

namespace TrelisInstaller {
namespace {

// Appends to a fixed buffer, dropping what does not fit.
class Buffer {
 public:
  Buffer(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  void Text(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length && size_ < capacity_; ++i) data_[size_++] = text[i];
  }
  void Text(const char* text) { Text(text, std::strlen(text)); }
  void Decimal(unsigned long long value, int width) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && count < 24);
    for (; count < width; ++count) digits[count] = '0';
    while (count > 0) Text(&digits[--count], 1);
  }
  void Hex(std::uint32_t value, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) Text(&digits[(value >> shift) & 0xF], 1);
  }
  std::size_t Size() const { return size_; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// "YYYY-MM-DD HH:MM:SS" of `seconds` since the epoch in the local zone, computed
// without the C library's time-zone lock.
void LocalTime(Buffer& out, long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to the civil date.
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  out.Decimal(static_cast<unsigned long long>(year), 4);
  out.Text("-");
  out.Decimal(static_cast<unsigned long long>(month), 2);
  out.Text("-");
  out.Decimal(static_cast<unsigned long long>(day), 2);
  out.Text(" ");
  out.Decimal(static_cast<unsigned long long>(rest / 3600), 2);
  out.Text(":");
  out.Decimal(static_cast<unsigned long long>(rest / 60 % 60), 2);
  out.Text(":");
  out.Decimal(static_cast<unsigned long long>(rest % 60), 2);
}

const char* BaseName(const char* file) {
  const char* name = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

}  // namespace

void FatalLine::Prepare(const char* file, int line, const char* function, const wchar_t* title) {
  const std::string fixed = "[inst][" + std::string(BaseName(file)) + ":" + std::to_string(line) + "][" +
                            function + "]: " + winsim::ToUtf8(title) + " has crashed (";
  fixedLength_ = std::min(fixed.size(), sizeof fixed_);
  std::memcpy(fixed_, fixed.data(), fixedLength_);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  utcOffset_ = ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
}

void FatalLine::Write(const char* failure, const std::uint32_t* code) const noexcept {
  const int descriptor = Log::FatalDescriptor();
  if (descriptor < 0) return;

  char text[sizeof fixed_ + 128];
  Buffer out(text, sizeof text);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out.Text("[F][");
  LocalTime(out, static_cast<long long>(now.tv_sec) + utcOffset_);
  out.Text("][0x");
  out.Hex(static_cast<std::uint32_t>(::gettid()), false);
  out.Text("]");
  out.Text(fixed_, fixedLength_);
  out.Text(failure);
  if (code) {
    out.Text(" 0x");
    out.Hex(*code, true);
  }
  out.Text(")\r\n");

  std::size_t written = 0;
  while (written < out.Size()) {
    const ssize_t result = ::write(descriptor, text + written, out.Size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    written += static_cast<std::size_t>(result);
  }
}

}  // namespace TrelisInstaller
