#include "url.h"

#include <curl/curl.h>

#include <memory>

#include <winsim/errors.h>
#include <winsim/text.h>
#include <winsim/winhttp.h>

namespace winsim::winhttp {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

DWORD HostOfHttpUrl(const std::string& url, std::string& host) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return ERROR_NOT_ENOUGH_MEMORY;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return ERROR_WINHTTP_INVALID_URL;
  char* scheme = nullptr;
  char* name = nullptr;
  DWORD error = ERROR_SUCCESS;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &name, 0) != CURLUE_OK) {
    error = ERROR_WINHTTP_INVALID_URL;
  } else if (!EqualsNoCase(FromUtf8(scheme), L"http") && !EqualsNoCase(FromUtf8(scheme), L"https")) {
    error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
  } else {
    host = name;
  }
  curl_free(scheme);
  curl_free(name);
  return error;
}

}  // namespace winsim::winhttp
