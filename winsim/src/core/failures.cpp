/*
 * Lets the machine's settings make a simulated call fail: the value at /failures/ plus the call's
 * name decides whether an error code comes back.
 */
#include <winsim/failures.h>

#include <string>

#include <nlohmann/json.hpp>

#include <winsim/machine.h>

namespace winsim {

std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code) {
  const auto text = Machine::Current().Setting("/failures/" + std::string(call));
  if (!text) return std::nullopt;
  const auto setting = nlohmann::json::parse(*text, nullptr, false);
  // true yields the caller's own code; false, 0, strings and unparsable text inject nothing.
  if (setting.is_boolean() && setting.get<bool>()) return code;
  // HRESULTs may be written negative.
  if (setting.is_number_integer() && setting.get<long long>() != 0)
    return static_cast<DWORD>(setting.get<long long>());
  return std::nullopt;
}

}  // namespace winsim
