#include "pages/MarkupText.h"

#include <exception>

#include <boost/format.hpp>

namespace TrelisInstaller {

std::wstring EscapeMarkup(std::wstring_view text) {
  std::wstring escaped;
  escaped.reserve(text.size());
  for (const wchar_t c : text) {
    switch (c) {
      case L'&':
        escaped += L"&amp;";
        break;
      case L'<':
        escaped += L"&lt;";
        break;
      case L'>':
        escaped += L"&gt;";
        break;
      case L'"':
        escaped += L"&quot;";
        break;
      case L'\'':
        escaped += L"&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::wstring FormatWithEscaped(const std::wstring& text, std::wstring_view value) noexcept {
  try {
    return (boost::wformat(text) % EscapeMarkup(value)).str();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace TrelisInstaller
