// A headless Chromium for tests, driven over the DevTools protocol (a small
// WebSocket client). The browser runs with a 1920x1080 window, a temporary
// profile, no GPU, no first-run pages, background networking, component
// updates or sync; it ends (by its process group) with the object. Without a
// chromium program, or when it does not announce its DevTools port within the
// start-up time, the constructor throws: a test that needs a browser fails
// rather than skips.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace winsim::testing {

class Browser {
 public:
  Browser();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens `url` in a new page and directs the calls below to it.
  void Open(const std::string& url);
  // The page's requests (its frames' included) that failed so far, each as
  // its address and the status or error: an answer of 400 or more, or a load
  // that failed other than by being cancelled (a frame that reloads cancels
  // what it was still loading). Seen as the browser reports them while a call
  // waits for its reply.
  std::vector<std::string> FailedRequests() const;
  // A DevTools command on the page; its result. Throws on an error reply or
  // when no reply comes within the reply time.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
  // The value of a JavaScript expression in the page (a promise awaited).
  nlohmann::json Evaluate(const std::string& expression);
  // Whether the expression became truthy within `timeout`; the page looks at
  // it on each animation frame.
  bool WaitFor(const std::string& expression, std::chrono::milliseconds timeout);
  // A bound for what a user would see come: a machine busy with other runs
  // may take a minute to start a program and draw its page.
  static constexpr std::chrono::seconds kPatience{120};
  // Input as a user gives it: a left click at a point of the page, keys typed.
  void Click(double x, double y);
  // A user's click at the middle of the element that `element` (JavaScript)
  // finds, through the inline frames that hold it as the page draws them,
  // scaled or not. The point is taken in one look at the page: a frame that
  // reloads meanwhile, or an element not there yet, is looked at again on
  // each animation frame. False when no element was there within `timeout`.
  bool ClickOn(const std::string& element, std::chrono::milliseconds timeout);
  // JavaScript: [x, y], the point of the page at the middle of the element
  // that `element` (JavaScript) finds, through the frames that hold it, as
  // ClickOn takes it; it throws in the page when there is no such element.
  static std::string MiddleOf(const std::string& element);
  void Type(const std::string& text);
  // A named key: "Backspace", "Enter", "Tab", "Escape", "ArrowUp", "ArrowDown", "Delete".
  void Press(const std::string& key);

  pid_t pid() const { return pid_; }

 private:
  struct Connection;
  // Ends the browser and removes its profile.
  void End();
  // Evaluate, its reply waited for `wait` at most.
  nlohmann::json EvaluateWithin(const std::string& expression, std::chrono::milliseconds wait);

  std::filesystem::path profile_;
  pid_t pid_ = -1;
  int output_ = -1;  // the browser's error output
  std::atomic<bool> ended_{false};
  std::thread drain_;
  std::unique_ptr<Connection> connection_;
  std::string session_;
};

}  // namespace winsim::testing
