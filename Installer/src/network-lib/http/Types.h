// The records the HTTP client exchanges with its callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace http {

enum class FormPartType : std::int32_t {
  File = 0,         // the value is the path of a file whose contents are sent
  FileName = 1,     // the file name the part announces
  Name = 2,         // the part's name
  Contents = 3,     // the part's contents
  ContentType = 4,  // the part's content type
};

struct FormPart {
  FormPartType type = FormPartType::Contents;
  std::string value;
};

// One form entry is the ordered list of the parts that describe it.
using FormEntry = std::vector<FormPart>;
using Form = std::vector<FormEntry>;
// Header lines go out in the map's order.
using Headers = std::map<std::string, std::string>;

struct Request {
  std::string method = {};  // empty: libcurl's choice
  std::string url = {};
  Form form = {};
  Headers headers = {};
  std::string body = {};
};

struct Response {
  std::int32_t status = 0;
  Headers headers;
  std::string body;
  std::string url = {};  // effective URL after redirects: where the reply came from
};

struct ContentInfo {
  std::string url;   // effective URL after redirects
  std::string name;  // plain file name from it, empty when it names none
  std::string contentType;
  std::int64_t length = 0;  // -1 when the server sent no length
};

// What a download may take. The body is refused as soon as it passes its
// limit: the announced length when there is one (a reply announcing another
// length is refused before its first byte is written, one ending short of it
// after its last), else `maxBytes`.
struct DownloadBounds {
  std::int64_t announced = -1;                    // the length a header-only request gave, -1 when none
  std::int64_t maxBytes = std::int64_t{1} << 31;  // 2 GiB, the largest package Windows Installer takes
  // Every attempt ends by then when given.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

struct DownloadResult {
  std::int32_t status = 0;
  std::string contentType;
};

enum class AuthType : std::int32_t { None = 0, Basic = 1, Digest = 2, Negotiate = 3, Ntlm = 4, Any = 5 };

}  // namespace http
