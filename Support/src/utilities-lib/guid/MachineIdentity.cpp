#include "guid/MachineIdentity.h"

#include <boost/regex.hpp>
#include <functional>

#include "guid/WmiConnection.h"

namespace {

bool MatchesWhole(const std::wstring& text, const wchar_t* pattern) {
  return boost::regex_match(text, boost::wregex(pattern, boost::regex::perl | boost::regex::icase));
}

std::wstring QueryText(const char* className, const wchar_t* property,
                       const std::function<bool(const std::wstring&)>& accept) {
  WmiConnection connection;
  if (!connection.IsConnected()) return {};
  const _variant_t value = QueryWmiProperty(connection, std::string("SELECT * FROM ") + className, property);
  if (value.vt != VT_BSTR) return {};
  const std::wstring text(value.bstrVal ? value.bstrVal : L"", SysStringLen(value.bstrVal));
  return accept(text) ? text : std::wstring();
}

}  // namespace

std::wstring GetBaseBoardSerialNumber() {
  return QueryText("Win32_BaseBoard", L"SerialNumber", [](const std::wstring& text) {
    return MatchesWhole(text, L"\\S+") && !MatchesWhole(text, L"none");
  });
}

std::wstring GetSystemProductUuid() {
  return QueryText("Win32_ComputerSystemProduct", L"UUID", [](const std::wstring& text) {
    return MatchesWhole(text, L"([0-9A-F]{8})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{12})");
  });
}

std::wstring GetBaseBoardProduct() {
  return QueryText("Win32_BaseBoard", L"Product", [](const std::wstring&) { return true; });
}
