// Shared pieces of the environment area: variable lists, the machine's
// environment, the process's copy of it and injected failures.
#pragma once

#include <winsim/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winsim::env {

struct Variable {
  std::wstring name;
  std::wstring value;
};
// Kept sorted by name without regard to case, as Windows keeps its blocks.
using Variables = std::vector<Variable>;

const std::wstring* Find(const Variables& variables, std::wstring_view name);
// Sets a variable (keeping the case of an existing name), or removes it when `value` is empty.
void Put(Variables& variables, std::wstring_view name, std::optional<std::wstring> value);
// NAME=value\0 ... \0\0 (a lone \0\0 when empty).
std::vector<wchar_t> ToBlock(const Variables& variables);

enum class Account { User, System };
// The machine's environment as a new logon of the account sees it.
Variables MachineEnvironment(Account account);
// A copy of the current process's environment.
Variables ProcessEnvironment();

// The error code that machine.json's "/failures/<call>" injects: true gives
// `code`, a number gives that number; nothing when the call is not made to fail.
std::optional<DWORD> InjectedFailure(std::string_view call, DWORD code);
// Whether "/failures/<call>" is a list holding the number, or the text (any letter case).
bool FailureListed(std::string_view call, long long id);
bool FailureListed(std::string_view call, std::string_view id);

// Copies text into a caller's buffer of `size` characters with the usual
// rule: the length without terminator when it fits, else the size needed with it.
DWORD CopyOut(std::wstring_view text, LPWSTR buffer, DWORD size);

}  // namespace winsim::env
