/*
 * Turns one program's entry in the machine's "/programs" setting into an AppSettings.
 * LoadAppSettings starts from the defaults and overwrites a field only when its value has the
 * right type, so one bad field does not spoil the others.
 */
#include "AppSettings.h"

#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/text.h>

namespace QuorvelApp {
namespace {

constexpr std::size_t kMaxAnswerText = 16;

// Returns null JSON when the setting is missing, malformed or has no match. The entries are walked
// one by one because a JSON lookup by name would be case-sensitive.
nlohmann::json ProgramEntry(const std::wstring& imagePath) {
  const auto text = winsim::Machine::Current().Setting("/programs");
  if (!text) return nullptr;
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // below turns away.
  const auto programs = nlohmann::json::parse(*text, nullptr, false);
  if (!programs.is_object()) return nullptr;
  for (const auto& [name, value] : programs.items())
    if (winsim::EqualsNoCase(winsim::FromUtf8(name), imagePath)) return value;
  return nullptr;
}

// "0x" and up to eight hex digits.
bool ParseHresult(const std::string& text, HRESULT& value) {
  if (text.size() < 3 || text.size() > 10 || text.compare(0, 2, "0x") != 0) return false;
  unsigned long parsed = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    parsed = parsed * 16 + static_cast<unsigned long>(digit);
  }
  // Eight digits at most fit 32 bits. "0x800704C7" has the top bit set, so it becomes a negative
  // HRESULT, a failure.
  value = static_cast<HRESULT>(parsed);
  return true;
}

}  // namespace

AppSettings LoadAppSettings(const std::wstring& imagePath) {
  AppSettings settings;
  const nlohmann::json entry = ProgramEntry(imagePath);
  if (!entry.is_object()) return settings;
  if (const auto answer = entry.find("stopUserApps");
      answer != entry.end() && answer->is_string() &&
      answer->get_ref<const std::string&>().size() <= kMaxAnswerText) {
    const std::string& text = answer->get_ref<const std::string&>();
    if (text == "missing") {
      settings.offersStop = false;
    } else if (text != "S_OK") {
      // Text that does not parse leaves the answer untouched, so a careful stop still gets S_OK.
      ParseHresult(text, settings.carefulStopAnswer);
    }
  }
  if (const auto exit = entry.find("exit"); exit != entry.end() && exit->is_boolean())
    settings.exitOnStop = exit->get<bool>();
  if (const auto hibernated = entry.find("hibernated"); hibernated != entry.end() && hibernated->is_boolean())
    settings.hibernated = hibernated->get<bool>();
  return settings;
}

}  // namespace QuorvelApp
