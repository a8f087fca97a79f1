#include "controller/AppUpdateMode.h"

namespace TrelisInstaller {
namespace {

// The update modes that run without a window.
constexpr unsigned kWindowlessUpdateModes = 1 | 2;

}  // namespace

unsigned ParseAppUpdateMode(const std::wstring& text) {
  unsigned long long value = 0;
  for (size_t digits = 0; digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9'; ++digits) {
    value = value * 10 + static_cast<unsigned>(text[digits] - L'0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<unsigned>(value);
}

bool IsBackgroundUpdateMode(unsigned mode) {
  return (mode & kWindowlessUpdateModes) != 0;
}

}  // namespace TrelisInstaller
