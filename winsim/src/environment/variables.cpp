#include "environment_internal.h"

#include <winsim/errors.h>
#include <winsim/text.h>

#include <algorithm>
#include <cwchar>

namespace winsim::env {
namespace {

template <class List>
auto Position(List& variables, std::wstring_view name) {
  return std::lower_bound(
      variables.begin(), variables.end(), name,
      [](const Variable& v, std::wstring_view n) { return CompareNoCase(v.name, n) < 0; });
}

}  // namespace

const std::wstring* Find(const Variables& variables, std::wstring_view name) {
  auto it = Position(variables, name);
  if (it == variables.end() || !EqualsNoCase(it->name, name)) return nullptr;
  return &it->value;
}

void Put(Variables& variables, std::wstring_view name, std::optional<std::wstring> value) {
  auto it = Position(variables, name);
  const bool exists = it != variables.end() && EqualsNoCase(it->name, name);
  if (!value) {
    if (exists) variables.erase(it);
  } else if (exists) {
    it->value = std::move(*value);
  } else {
    variables.insert(it, Variable{std::wstring(name), std::move(*value)});
  }
}

std::vector<wchar_t> ToBlock(const Variables& variables) {
  std::vector<wchar_t> block;
  for (const auto& v : variables) {
    block.insert(block.end(), v.name.begin(), v.name.end());
    block.push_back(L'=');
    block.insert(block.end(), v.value.begin(), v.value.end());
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

DWORD CopyOut(std::wstring_view text, LPWSTR buffer, DWORD size) {
  if (text.size() >= size || !buffer) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

}  // namespace winsim::env
