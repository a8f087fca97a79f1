// The text of a failed start of the chain's next process.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// `head`, then ", error=CODE (system text in `language`)" when `code` is not
// 0, then ", exec params: Quorvel20.exe ARGS".
std::wstring StartFailureText(const std::wstring& head, DWORD code, DWORD language, const std::wstring& args);

}  // namespace TrelisInstaller
