/*
 * Turns Windows error codes into text through one system lookup, SystemText, which the public
 * functions wrap with different fallbacks. The trimmed variants try the built-in English table
 * next, and the ErrorCodeToText pair ends with the decimal code. FormatWinErrorText uses neither
 * the table nor the trimming.
 */
#include "errors/ErrorText.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/exception/get_error_info.hpp>

#include <winsim/errortext.h>
#include <winsim/memory.h>

#include "errors/UtfConversion.h"

namespace WinCommon {
namespace {

constexpr DWORD kEnglish = 1033;
// Inserts are ignored because no arguments are passed; a message containing %1 keeps the
// placeholder.
constexpr DWORD kSystemTextFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The system's text of a code, as the system gives it.
template <typename Char>
bool SystemText(DWORD code, DWORD languageId, std::basic_string<Char>& text) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // which is why the address of the pointer is passed, cast to a plain string pointer.
  Char* buffer = nullptr;
  DWORD length = 0;
  if constexpr (std::is_same_v<Char, wchar_t>)
    length = FormatMessageW(kSystemTextFlags, nullptr, code, languageId, reinterpret_cast<LPWSTR>(&buffer), 0,
                            nullptr);
  else
    length = FormatMessageA(kSystemTextFlags, nullptr, code, languageId, reinterpret_cast<LPSTR>(&buffer), 0,
                            nullptr);
  if (length == 0 || !buffer) return false;
  // The copy must come before LocalFree, which ends the life of the system's buffer.
  text.assign(buffer, length);
  LocalFree(buffer);
  return true;
}

std::wstring WidenFixedText(const std::string& utf8) {
  // An empty input is refused by the conversion and so comes back as an empty wide text.
  size_t size = 0;
  if (Utf8ToUtf16(utf8.data(), utf8.size(), nullptr, &size) != kUtfOk) return {};
  std::wstring wide(size, L'\0');
  if (Utf8ToUtf16(utf8.data(), utf8.size(), wide.data(), &size) != kUtfOk) return {};
  wide.resize(size);
  return wide;
}

}  // namespace

std::string FormatWinErrorText(DWORD code) {
  // The number is set first and stays when the lookup fails. Code 0 skips the lookup and gives
  // "0", not the system's text for success.
  std::string text = std::to_string(code);
  if (code != 0) SystemText(code, kEnglish, text);
  return text;
}

std::string GetExceptionMessage(const Exception& e) {
  // The pointer is null when no message was attached; otherwise it points into the exception, so
  // the text is returned as a copy.
  const std::string* message = boost::get_error_info<error_message>(e);
  return message ? *message : std::string();
}

std::string GetFixedErrorText(DWORD code) {
  switch (code) {
    case 2:
      return "File not found.";
    case 3:
      return "Path not found.";
    case 5:
      return "Access is denied.";
    case 32:
      return "File is used by another process.";
    case 33:
      return "Another process has locked a portion of the file.";
    case 110:
      return "Cannot open the device or file.";
    case 112:
      return "There is not enough space on the disk.";
    case 1601:
      return "The Windows Installer Service could not be accessed.";
    case 1602:
      return "User cancelled installation.";
    case 1603:
      return "Fatal error during installation.";
    case 1604:
      return "Installation suspended, incomplete.";
    case 1612:
      return "The installation source for this product is not available.";
    case 1618:
      return "Another installation is already in progress.";
    case 1619:
      return "The installation package could not be opened.";
    case 1620:
      return "The installation package is invalid.";
    case 1622:
      return "Error opening installation log file.";
    case 1625:
      return "This installation is forbidden by system policy.";
    case 1632:
      return "The Temp folder is on a drive that is full or is inaccessible.";
    case 3010:
      return "Changes will not be effective until the system is rebooted.";
    case 3011:
      return "Changes will not be effective until the service is restarted.";
    default:
      return {};
  }
}

bool GetSystemErrorMessageA(DWORD code, std::string& text) {
  std::string system;
  if (SystemText(code, kEnglish, system)) {
    // Trims both ends only: "Access is denied.\r\n" becomes "Access is denied.", while line breaks
    // inside a longer message stay.
    text = boost::algorithm::trim_copy_if(system, boost::algorithm::is_any_of(" \t\r\n"));
    return true;
  }
  std::string fixed = GetFixedErrorText(code);
  if (fixed.empty()) return false;
  text = std::move(fixed);
  return true;
}

bool GetSystemErrorMessageW(DWORD code, std::wstring& text, DWORD languageId) {
  std::wstring system;
  if (SystemText(code, languageId, system)) {
    text = boost::algorithm::trim_copy_if(system, boost::algorithm::is_any_of(L" \t\r\n"));
    return true;
  }
  const std::string fixed = GetFixedErrorText(code);
  if (fixed.empty()) return false;
  // The fallback is English whatever languageId asks for.
  text = WidenFixedText(fixed);
  return true;
}

std::string ErrorCodeToText(DWORD code) {
  std::string text = std::to_string(code);
  // The result can be ignored because a failure leaves the decimal code in place. Code 0 is looked
  // up here too, whereas ErrorCodeToTextW returns it as "0".
  GetSystemErrorMessageA(code, text);
  return text;
}

std::wstring ErrorCodeToTextW(DWORD code, DWORD languageId) {
  std::wstring text = std::to_wstring(code);
  if (code != 0) GetSystemErrorMessageW(code, text, languageId);
  return text;
}

}  // namespace WinCommon
