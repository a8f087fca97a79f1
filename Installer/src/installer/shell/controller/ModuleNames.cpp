/*
 * Reduces the module text of a request to known names joined by commas, or to an empty string if a
 * single name or character is refused.
 */
#include "controller/ModuleNames.h"

#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "options/OptionsImpl.h"

namespace TrelisInstaller {
namespace {

constexpr size_t kMaxModuleText = 1024;

}  // namespace

std::wstring CheckedModuleNames(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxModuleText) return L"";
  for (const wchar_t c : text)
    if (c == L'"' || c == L'\'' || c < 0x20 || c == 0x7F) return L"";
  std::vector<std::wstring> parts;
  boost::split(parts, text, boost::is_any_of(L", "), boost::token_compress_on);
  std::wstring names;
  Options::IOptions& options = Options::OptionsImpl::Instance();
  for (const std::wstring& name : parts) {
    // Compression merges neighbouring separators, but one at either end still yields an empty
    // part. " create, convert" splits into "", "create" and "convert", and becomes
    // "create,convert" if both are known.
    if (name.empty()) continue;
    if (options.GetModuleOfFeature(name) == tavr::None) return L"";
    names += (names.empty() ? L"" : L",") + name;
  }
  return names;
}

}  // namespace TrelisInstaller
