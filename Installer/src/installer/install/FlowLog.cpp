#include "install/FlowLog.h"

#include <cwchar>

namespace TrelisInstaller {

std::wstring Hex(unsigned value) {
  wchar_t text[16] = {};
  std::swprintf(text, 16, L"0x%08x", value);
  return text;
}

}  // namespace TrelisInstaller
