// The failures of the HTTP client and the requests built on it: one family
// rooted in rest_error, whose what() is the message, and file_error for the
// local file of a download.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/Types.h"

namespace http {

class rest_error : public std::runtime_error {
 public:
  // `code` is a libcurl result, an HTTP status or a downloader code, kept in 16 bits.
  rest_error(std::uint32_t code, const std::string& message, const std::string& details);
  // A heap copy of the exception as its own kind.
  virtual std::shared_ptr<rest_error> Clone() const = 0;

  std::uint16_t code;
  std::string message;
  std::string details;  // the URL of a failed transfer, else empty
};

class connection_error : public rest_error {
 public:
  using rest_error::rest_error;
  std::shared_ptr<rest_error> Clone() const override;
};

class cancel_error : public connection_error {
 public:
  using connection_error::connection_error;
  std::shared_ptr<rest_error> Clone() const override;
};

class server_error : public rest_error {
 public:
  // An empty message becomes the status text.
  server_error(std::uint32_t status, const std::string& message, const std::string& details);
  std::shared_ptr<rest_error> Clone() const override;
};

// The local file of a download cannot be created, written or closed;
// `error` is the Windows error code of the failed call.
class file_error : public std::ios_base::failure {
 public:
  file_error(const std::string& message, std::uint32_t error);

  std::uint32_t error;
};

// Returns for 0; throws the kind a libcurl result stands for, with `details`.
void CheckCurlCode(int code, const std::string& details);

// "HTTP Error 404 (Not Found)", or "HTTP Error <n>" for statuses without a text.
std::string GetStatusText(std::uint32_t status);

// Throws server_error (the body as message) for a status of 400 or more.
void CheckResponseStatus(const Response& response);

}  // namespace http
