/*
 * Wraps the two system conversions behind a shared argument check and one mapping of system errors
 * to status codes. Callers usually call twice, first without a destination to learn the size, then
 * with a buffer of that size.
 */
#include "errors/UtfConversion.h"

#include <climits>

#include <winsim/errortext.h>

namespace WinCommon {
namespace {

int StatusOfLastError() {
  // Must run directly after the failed conversion, before another system call can replace the last
  // error.
  switch (GetLastError()) {
    case ERROR_INVALID_FLAGS:
    case ERROR_INVALID_PARAMETER:
      return kUtfBadArgument;
    case ERROR_INSUFFICIENT_BUFFER:
      return kUtfBufferTooSmall;
    case ERROR_NO_UNICODE_TRANSLATION:
      return kUtfNoTranslation;
    default:
      return kUtfFailed;
  }
}

// Checks the arguments shared by both directions; kUtfOk when the call may go ahead.
int CheckArguments(const void* source, std::size_t sourceLength, const void* destination,
                   const std::size_t* destinationSize) {
  // Lengths above INT_MAX are refused because the system calls take int.
  if (!source || sourceLength == 0 || !destinationSize || sourceLength > INT_MAX) return kUtfBadArgument;
  if (destination && *destinationSize == 0) return kUtfBufferTooSmall;
  // Applies to measuring calls too, so the size must be initialised even when there is no
  // destination.
  if (*destinationSize > INT_MAX) return kUtfBadArgument;
  return kUtfOk;
}

}  // namespace

int Utf16ToUtf8(const wchar_t* source, std::size_t sourceLength, char* destination,
                std::size_t* destinationSize) {
  if (const int status = CheckArguments(source, sourceLength, destination, destinationSize); status != kUtfOk)
    return status;
  // The explicit length means no terminator is counted or written: "ab" gives 2. A destination
  // size of 0 asks for the needed size.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, source, static_cast<int>(sourceLength), destination,
                          destination ? static_cast<int>(*destinationSize) : 0, nullptr, nullptr);
  if (size == 0) return StatusOfLastError();
  *destinationSize = static_cast<std::size_t>(size);
  return kUtfOk;
}

int Utf8ToUtf16(const char* source, std::size_t sourceLength, wchar_t* destination,
                std::size_t* destinationSize) {
  if (const int status = CheckArguments(source, sourceLength, destination, destinationSize); status != kUtfOk)
    return status;
  const int size = MultiByteToWideChar(CP_UTF8, 0, source, static_cast<int>(sourceLength), destination,
                                       destination ? static_cast<int>(*destinationSize) : 0);
  if (size == 0) return StatusOfLastError();
  *destinationSize = static_cast<std::size_t>(size);
  return kUtfOk;
}

}  // namespace WinCommon
