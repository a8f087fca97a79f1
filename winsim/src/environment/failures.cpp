#include "environment_internal.h"

#include <winsim/machine.h>
#include <winsim/text.h>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace winsim::env {
namespace {

json FailureSetting(std::string_view call) {
  const auto text = Machine::Current().Setting("/failures/" + std::string(call));
  return text ? json::parse(*text) : json();
}

}  // namespace

std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code) {
  const json setting = FailureSetting(call);
  if (setting.is_boolean()) return setting.get<bool>() ? std::optional<DWORD>(code) : std::nullopt;
  if (setting.is_number_unsigned()) return setting.get<DWORD>();
  return std::nullopt;
}

bool FailureListed(std::string_view call, long long id) {
  const json setting = FailureSetting(call);
  if (!setting.is_array()) return false;
  for (const json& item : setting)
    if (item.is_number_integer() && item.get<long long>() == id) return true;
  return false;
}

bool FailureListed(std::string_view call, std::string_view id) {
  const json setting = FailureSetting(call);
  if (!setting.is_array()) return false;
  for (const json& item : setting)
    if (item.is_string() && EqualsNoCase(FromUtf8(item.get<std::string>()), FromUtf8(id))) return true;
  return false;
}

}  // namespace winsim::env
