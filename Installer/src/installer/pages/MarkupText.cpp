/*
 * Copies the text in one pass over the input and never rescans what it wrote, so inserted
 * ampersands stay single, while input that is already escaped is escaped again.
 */
#include "pages/MarkupText.h"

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

}  // namespace TrelisInstaller
