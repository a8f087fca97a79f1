#include "options/ProxyFields.h"

#include <cctype>
#include <vector>

namespace TrelisInstaller::Options {
namespace {

// "255.255.255.255." is the longest address accepted.
constexpr std::size_t kLongestAddress = 16;
constexpr std::size_t kLongestPort = 5;

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The digits of the four numbers and their separators; false when the text is
// not four numbers of at most three digits.
bool SplitAddress(const std::string& text, std::vector<std::string>& numbers, std::string& separators) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    if (at == start || at - start > 3) return false;
    numbers.push_back(text.substr(start, at - start));
    if (part < 3) {
      if (at == text.size()) return false;
      separators.push_back(text[at++]);
    }
  }
  return at == text.size();
}

}  // namespace

// Four numbers up to 255 parted by dots, one more dot allowed at the end.
bool IsValidIPv4(const std::string& text) {
  if (text.size() > kLongestAddress) return false;
  const std::string body = !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
  std::vector<std::string> numbers;
  std::string separators;
  if (!SplitAddress(body, numbers, separators) || separators != "...") return false;
  for (const std::string& number : numbers)
    if (std::stoul(number) > 255) return false;
  return true;
}

bool IsValidPort(const std::string& text) {
  if (text.empty() || text.size() > kLongestPort) return false;
  for (const char c : text)
    if (!IsDigit(c)) return false;
  const unsigned long value = std::stoul(text);
  return value <= 65535 && (value != 0 || text.size() == 1);
}

std::string ShownAddress(const std::string& text) {
  std::vector<std::string> numbers;
  std::string separators;
  if (!SplitAddress(text, numbers, separators)) return text;
  std::string shown;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    shown += std::string(3 - numbers[i].size(), '0') + numbers[i];
    if (i < separators.size()) shown += separators[i];
  }
  return shown;
}

std::string RecordAddress(const std::string& valid) {
  std::string record;
  std::size_t at = 0;
  for (int part = 0; part < 4 && at < valid.size(); ++part) {
    std::size_t end = valid.find('.', at);
    if (end == std::string::npos) end = valid.size();
    if (part > 0) record += '.';
    record += std::to_string(std::stoul(valid.substr(at, end - at)));
    at = end + 1;
  }
  return record;
}

}  // namespace TrelisInstaller::Options
