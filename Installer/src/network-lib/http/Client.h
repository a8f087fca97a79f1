// The HTTP client every exchange with a web server goes through. Failures
// are thrown as the rest_error family (http/Errors.h); the client writes no
// log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <winsim/types.h>

#include "http/Types.h"

namespace http {

// Expected total and bytes received so far; false ends the transfer (cancel_error).
using ProgressFunction = std::function<bool(double total, double received)>;
// libcurl's read, write and transfer-information callback shapes.
using ReadCallback = std::size_t (*)(char* buffer, std::size_t size, std::size_t count, void* data);
using WriteCallback = std::size_t (*)(char* buffer, std::size_t size, std::size_t count, void* data);
using ProgressCallback = int (*)(void* data, std::int64_t downloadTotal, std::int64_t downloaded,
                                 std::int64_t uploadTotal, std::int64_t uploaded);

class Client {
 public:
  virtual ~Client() = default;
  virtual void SetAuthType(AuthType type) = 0;
  // Both non-empty: the credentials for the server; otherwise nothing changes.
  virtual void SetCredentials(const std::wstring& user, const std::wstring& password) = 0;
  // Both non-empty: the credentials for the proxy; otherwise nothing changes.
  virtual void SetProxyCredentials(const std::wstring& user, const std::wstring& password) = 0;
  // Empty: no cookie.
  virtual void SetCookie(const std::string& cookie) = 0;
  // Returns once the server of `url` takes a connection.
  virtual void TestConnection(const std::string& url) = 0;
  // The response as received, whatever its status. A request body is sent
  // whole on every attempt (proxy authentication, 307 and 308 redirects).
  virtual Response Request(const http::Request& request, ReadCallback read = nullptr,
                           void* readData = nullptr, std::int64_t uploadSize = -1,
                           WriteCallback write = nullptr, void* writeData = nullptr,
                           ProgressCallback progress = nullptr, void* progressData = nullptr) = 0;
  // What a header-only request tells of `url`; the status is not examined but
  // for 407, which throws server_error. A head that breaks off before its end
  // throws connection_error 56.
  // The request ends by the deadline of a service exchange.
  // A progress function answering false ends the request (cancel_error).
  virtual ContentInfo GetContentInfo(const std::string& url, const ProgressFunction& progress = {}) = 0;
  // Streams `url` into `file` (a Windows path in an existing folder, made
  // anew where whatever stood at the name went; neither a link there nor one
  // on the way is followed), within `bounds`. Throws file_error when the file
  // cannot be created or written, connection_error 63 for a body outside its
  // bounds, server_error for a status of 400 or more; the file stays as
  // written.
  virtual DownloadResult DownloadFile(const std::string& url, const std::wstring& file,
                                      const ProgressFunction& progress,
                                      const DownloadBounds& bounds = {}) = 0;
  // Streams `url` into the open `file` (writable, at its start) as the form
  // above does, and leaves it open; `name` names it in errors.
  virtual DownloadResult DownloadFile(const std::string& url, HANDLE file, const std::wstring& name,
                                      const ProgressFunction& progress,
                                      const DownloadBounds& bounds = {}) = 0;
  // Posts the form; the reply's body is discarded. Throws server_error for 400 or more.
  virtual bool PostForm(const std::string& url, const Form& form, const ProgressFunction& progress) = 0;
  // Pauses (true) or resumes (false) the running transfer; libcurl's result.
  virtual int Pause(bool pause) = 0;
};

// Initialises libcurl for the process; once, before any client exists.
void GlobalInit();

}  // namespace http
