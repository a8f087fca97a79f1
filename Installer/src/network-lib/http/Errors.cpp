#include "http/Errors.h"

#include <curl/curl.h>

#include <map>

namespace http {
namespace {

bool IsTlsFailure(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

}  // namespace

rest_error::rest_error(std::uint32_t code, const std::string& message, const std::string& details)
    : std::runtime_error(message),
      code(static_cast<std::uint16_t>(code)),
      message(message),
      details(details) {}

file_error::file_error(const std::string& message, std::uint32_t error)
    : std::ios_base::failure(message), error(error) {}

std::shared_ptr<rest_error> connection_error::Clone() const {
  return std::make_shared<connection_error>(*this);
}

std::shared_ptr<rest_error> cancel_error::Clone() const {
  return std::make_shared<cancel_error>(*this);
}

server_error::server_error(std::uint32_t status, const std::string& message, const std::string& details)
    : rest_error(status, message.empty() ? GetStatusText(status) : message, details) {}

std::shared_ptr<rest_error> server_error::Clone() const {
  return std::make_shared<server_error>(*this);
}

void CheckCurlCode(int code, const std::string& details) {
  if (code == CURLE_OK) return;
  const std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
  const std::string numbered = "Curl error:" + std::to_string(code) + " " + text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      throw connection_error(code, text, details);
    case CURLE_ABORTED_BY_CALLBACK:
      throw cancel_error(code, "An operation was cancelled by a user.", details);
    default:
      if (IsTlsFailure(code))
        throw connection_error(code, "Unable to establish SSL connection. " + numbered, details);
      throw connection_error(code, numbered, details);
  }
}

std::string GetStatusText(std::uint32_t status) {
  static const std::map<std::uint16_t, const char*> texts = {
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {407, "Proxy Authentication Required"},
      {408, "Request Time-Out"},
      {410, "Gone"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Temporarily Unavailable"},
      {504, "Gateway Timeout"},
      {507, "Insufficient Storage"},
  };
  const auto cut = static_cast<std::uint16_t>(status);
  const std::string prefix = "HTTP Error " + std::to_string(cut);
  const auto it = texts.find(cut);
  return it == texts.end() ? prefix : prefix + " (" + it->second + ")";
}

void CheckResponseStatus(const Response& response) {
  if (static_cast<std::uint16_t>(response.status) >= 400)
    throw server_error(response.status, response.body, "");
}

}  // namespace http
