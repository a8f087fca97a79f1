#include "removal/WindowsError.h"

#include <string>

#include <winsim/types.h>

#include "errors/ErrorText.h"

namespace RemovalTool {
namespace {

class WindowsErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  // The system's text with the code after it, so that the code survives in the text.
  std::string message(int code) const override {
    std::string text;
    if (!WinCommon::GetSystemErrorMessageA(static_cast<DWORD>(code), text)) return std::to_string(code);
    return text + " (" + std::to_string(code) + ")";
  }
};

}  // namespace

const std::error_category& WindowsCategory() {
  static const WindowsErrorCategory category;
  return category;
}

}  // namespace RemovalTool
