/*
 * Builds each exception with its details attached as Boost error information, then throws it
 * through boost::throw_exception so that the caller's location travels with it.
 */
#include "errors/Exception.h"

#include <boost/throw_exception.hpp>

#include "errors/ErrorText.h"

namespace WinCommon {

void ThrowWinError(DWORD code, const boost::source_location& location) {
  WinException e;
  e << error_message(FormatWinErrorText(code)) << win_error(code);
  boost::throw_exception(e, location);
}

void ThrowError(const std::string& message, const boost::source_location& location) {
  Exception e;
  e << error_message(message);
  boost::throw_exception(e, location);
}

}  // namespace WinCommon
