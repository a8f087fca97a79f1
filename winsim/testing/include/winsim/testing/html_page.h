// A page in a window of the HTML engine for tests: files served from memory
// through the load-data callback under "app://base/", engine messages and
// requests recorded.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <winsim/html.h>

namespace winsim::testing {

using html::HELEMENT;

class HtmlPage {
 public:
  // On `window` when given (its procedure hands its messages to html::ProcND),
  // else on a handle that only the engine knows.
  explicit HtmlPage(std::map<std::wstring, std::string> files, HWND window = nullptr);
  ~HtmlPage();
  HtmlPage(const HtmlPage&) = delete;
  HtmlPage& operator=(const HtmlPage&) = delete;

  // Loads files[path] with the base address "app://base/" + path.
  void Load(const std::wstring& path);
  // Destroys the window, or tells the engine it is gone.
  void Destroy();

  HWND hwnd() const { return hwnd_; }
  HELEMENT Root() const;
  // Matches below `from` (the root when null), in document order.
  std::vector<HELEMENT> All(const char* selector, HELEMENT from = nullptr) const;
  // The only match; fails the test otherwise.
  HELEMENT One(const char* selector, HELEMENT from = nullptr) const;
  std::wstring Attr(HELEMENT he, const char* name) const;
  bool Visible(HELEMENT he) const;

  std::map<std::wstring, std::string> files;
  std::vector<std::wstring> requests;
  std::vector<std::pair<std::wstring, std::wstring>> messages;  // severity, text

 private:
  static UINT Callback(html::CallbackNotification* notification, void* param);
  HWND hwnd_;
  bool real_;
  bool destroyed_ = false;
};

// The element's id attribute, empty when it has none.
std::wstring IdOf(HELEMENT he);

// A pop-up window whose procedure hands its messages to html::ProcND first.
HWND CreateEngineWindow();

}  // namespace winsim::testing
