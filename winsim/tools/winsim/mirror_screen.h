// What the browser mirror shows and does, apart from HTTP: the screen of the
// machine gathered from every process that serves the automation, and the
// user's input carried back to them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace winsim::tool::mirror {

// A refused request, with the HTTP status that says why.
class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The screen: {"screen": rect, "windows": [...], "tray": [...], "shell":
// whether a desktop shell runs, which holds the notification area}. A window
// (visible, or an open message box) has its process, handle, class, title,
// rectangle, owner or parent, "layer" (bottom first), "kind" ("page" with
// the "revision" of its document, "box" with "text" and "buttons", or
// "frame"). `links` is the mirror's address prefix (ending in '/'): a page's
// own links are `links` + "w/PID/HWND/".
nlohmann::json Screen(const std::string& links);

// A window's page, or the page of its frame `frame` (0 for the window's own).
std::string Page(const std::string& pid, const std::string& window, std::uint64_t frame,
                 const std::string& links);
// A file of a window's pages.
std::string File(const std::string& pid, const std::string& window, const std::string& url,
                 const std::string& links);

// Carries out the user's input, a JSON object: {"pid", "window", "verb":
// "click" | "set" | "keys" | "answer" | "tray-click", "element", "value",
// "keys", "button", "id"}. Throws RequestError for a malformed request (400),
// a process, window or element that is not there (404), or one that takes no
// input now (409).
void Act(const std::string& body);

}  // namespace winsim::tool::mirror
