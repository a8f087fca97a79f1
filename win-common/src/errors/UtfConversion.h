// UTF-16 <-> UTF-8 conversion primitives over the system conversion (code
// page 65001, no flags), with status codes in place of the system's errors.
// Without a destination they report the size needed; with one they convert and
// report the size written. Wide sizes count wide characters: UTF-16 units on
// Windows, code points where wchar_t holds 32 bits.
#pragma once

#include <cstddef>

namespace WinCommon {

enum UtfStatus : int {
  kUtfOk = 0,
  kUtfFailed = 1,          // any other failure of the system conversion
  kUtfBadArgument = 3,     // no source, an empty source, no size, or invalid flags/parameter
  kUtfBufferTooSmall = 8,  // a destination of size 0, or too small for the result
  kUtfNoTranslation = 9,   // the text cannot be translated
};

// `sourceLength` counts the wide characters of `source`; `destinationSize` is in bytes.
int Utf16ToUtf8(const wchar_t* source, std::size_t sourceLength, char* destination,
                std::size_t* destinationSize);
// `sourceLength` is in bytes; `destinationSize` counts wide characters.
int Utf8ToUtf16(const char* source, std::size_t sourceLength, wchar_t* destination,
                std::size_t* destinationSize);

}  // namespace WinCommon
