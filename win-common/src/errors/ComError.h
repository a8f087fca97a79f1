// Texts of COM failures (_com_error) for logs: the error object's description
// when there is one, else the system's message for the HRESULT.
#pragma once

#include <string>

#include <winsim/comdef.h>

namespace WinCommon {

// _com_error::ErrorMessage when it is not empty; false leaves `text` unchanged.
bool GetComErrorMessage(const _com_error& error, std::wstring& text);
// The description of the error object when it has a non-empty one, else GetComErrorMessage.
bool GetComErrorText(const _com_error& error, std::wstring& text);
// GetComErrorText in UTF-8; false leaves `text` unchanged.
bool GetComErrorTextUtf8(const _com_error& error, std::string& text);
// GetComErrorText in UTF-8, or an empty text.
std::string GetComErrorTextUtf8(const _com_error& error);

}  // namespace WinCommon
