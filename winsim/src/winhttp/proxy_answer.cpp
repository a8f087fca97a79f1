#include "proxy_answer.h"

#include <sstream>

#include <winsim/text.h>

namespace winsim::winhttp {

std::string ProxyListFromPacAnswer(const std::string& answer) {
  std::string list;
  std::istringstream entries(answer);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    std::istringstream words(entry);
    std::string kind, address;
    words >> kind >> address;
    const std::wstring wideKind = FromUtf8(kind);
    if (EqualsNoCase(wideKind, L"DIRECT")) break;
    if (!EqualsNoCase(wideKind, L"PROXY") || address.empty()) continue;
    if (!list.empty()) list += ';';
    list += address;
  }
  return list;
}

}  // namespace winsim::winhttp
