// Sending a WinINet request through libcurl and reading its answer as the
// caller asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "handles.h"

namespace winsim::wininet {

// Sends the request with the caller's header lines (CR LF separated) and body
// and waits for the start of the answer. ERROR_SUCCESS for any status, else the
// ERROR_INTERNET_* code of the failure.
DWORD Send(Request& request, const std::wstring& headers, std::string body);

// A send whose body of `length` bytes follows: Begin connects and sends the
// headers, Write sends its bytes before it returns (no more than announced),
// End waits for the start of the answer as Send does. ERROR_SUCCESS, else the
// code of the failure, which also ends the transfer.
DWORD Begin(Request& request, const std::wstring& headers, std::uint64_t length);
DWORD Write(Request& request, const char* data, std::size_t size);
DWORD End(Request& request);

// Up to `size` bytes of the answer's body, waiting for the first of them;
// `read` 0 at the body's end. ERROR_SUCCESS, else the ERROR_INTERNET_* code of
// the failure that cut the body. The body is taken from the server only as it
// is read: a window of at most 80 KiB waits for the caller.
DWORD Read(Request& request, char* buffer, std::size_t size, std::size_t& read);

}  // namespace winsim::wininet
