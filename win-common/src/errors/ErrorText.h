// English texts of Windows and Windows Installer error codes for logs,
// exception messages and popups.
#pragma once

#include <string>

#include <winsim/types.h>

#include "errors/Exception.h"

namespace WinCommon {

// Languages of the texts below: English for logs, the user's own for what they are shown.
inline constexpr DWORD kEnglishLanguageId = 0x409;
inline constexpr DWORD kUserLanguageId = 0x400;

// The system's text of `code` as it stands (ending in CR LF), else the code in decimal.
std::string FormatWinErrorText(DWORD code);

// The error_message of `e`, or an empty text when it carries none.
std::string GetExceptionMessage(const Exception& e);

// The built-in English text of a few common codes, for systems without the
// message; empty for other codes.
std::string GetFixedErrorText(DWORD code);

// The system's English text of `code` without surrounding blanks and line
// breaks, else the fixed text; false (and `text` unchanged) when neither exists.
bool GetSystemErrorMessageA(DWORD code, std::string& text);
bool GetSystemErrorMessageW(DWORD code, std::wstring& text, DWORD languageId);

// The text of GetSystemErrorMessageA/W, else the code in decimal.
std::string ErrorCodeToText(DWORD code);
std::wstring ErrorCodeToTextW(DWORD code, DWORD languageId);

}  // namespace WinCommon
