/*
 * Finds a readable text for a COM failure, trying the error object's description before the
 * message for its HRESULT, and converts it to UTF-8 on request. The output is written only once a
 * text is in hand, so a caller's preset value survives a failure.
 */
#include "errors/ComError.h"

#include <cwchar>

#include "errors/UtfConversion.h"

namespace WinCommon {

bool GetComErrorMessage(const _com_error& error, std::wstring& text) {
  const wchar_t* message = error.ErrorMessage();
  if (!message || !*message) return false;
  text = message;
  return true;
}

bool GetComErrorText(const _com_error& error, std::wstring& text) {
  try {
    const _bstr_t description = error.Description();
    // The length is 0 for a null string as well as an empty one, so both fall through to the
    // system's message.
    if (description.length() > 0) {
      text.assign(static_cast<const wchar_t*>(description), description.length());
      return true;
    }
  } catch (...) {
    // The description could not be fetched; the system's message stands in for it.
  }
  return GetComErrorMessage(error, text);
}

bool GetComErrorTextUtf8(const _com_error& error, std::string& text) {
  std::wstring wide;
  if (!GetComErrorText(error, wide)) return false;
  // The first call only measures.
  size_t size = 0;
  if (Utf16ToUtf8(wide.data(), wide.size(), nullptr, &size) != kUtfOk) return false;
  std::string narrow(size, '\0');
  if (Utf16ToUtf8(wide.data(), wide.size(), narrow.data(), &size) != kUtfOk) return false;
  narrow.resize(size);
  text = std::move(narrow);
  return true;
}

std::string GetComErrorTextUtf8(const _com_error& error) {
  std::string text;
  GetComErrorTextUtf8(error, text);
  return text;
}

}  // namespace WinCommon
