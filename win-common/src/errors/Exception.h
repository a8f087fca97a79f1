// The failure types of the Windows utilities. Neither carries a message of its
// own: the text, the Windows error code and the throw location travel as
// attached error information, so callers read them with GetExceptionMessage.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

#include <winsim/types.h>

namespace WinCommon {

using error_message = boost::error_info<struct error_message_, std::string>;
using win_error = boost::error_info<struct win_error_, DWORD>;

class Exception : public virtual std::exception, public virtual boost::exception {};

// A failed Windows call; always carries error_message and win_error.
class WinException : public Exception {};

// Throws a WinException for `code` with FormatWinErrorText(code) as its message.
[[noreturn]] void ThrowWinError(DWORD code, const boost::source_location& location);
// Throws a plain Exception with a fixed message and no Windows code.
[[noreturn]] void ThrowError(const std::string& message, const boost::source_location& location);

}  // namespace WinCommon

#define WINCOMMON_THROW_WIN_ERROR(code) ::WinCommon::ThrowWinError((code), BOOST_CURRENT_LOCATION)
#define WINCOMMON_THROW_ERROR(message) ::WinCommon::ThrowError((message), BOOST_CURRENT_LOCATION)
