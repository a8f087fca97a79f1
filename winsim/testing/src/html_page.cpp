/*
 * Hosts an HTML page for a test, in a window the caller passes or under a made-up handle with no
 * window behind it, and feeds it from an in-memory map of files. The constructor installs the
 * message sink and the load callback before a page can load, so engine messages and load requests
 * are recorded from the start. The query helpers then read the loaded document through the element
 * API. Destroy ends the page once, and the destructor runs it before it clears the sink.
 */
#include <winsim/testing/html_page.h>

#include <gtest/gtest.h>

#include <atomic>

#include <winsim/user.h>

namespace winsim::testing {

using namespace html;

namespace {

// Far from the handles the window system gives out.
std::atomic<std::uintptr_t> nextWindow{0x7E0000000000};
constexpr std::wstring_view kBase = L"app://base/";

// The engine sees each message first; the default procedure gets those it leaves unhandled.
LRESULT EngineFirstProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BOOL handled = FALSE;
  LRESULT result = ProcND(window, message, wParam, lParam, &handled);
  return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}

// FALSE lets the enumeration go on, so that All collects the later matches too.
BOOL Append(HELEMENT he, void* param) {
  static_cast<std::vector<HELEMENT>*>(param)->push_back(he);
  return FALSE;
}

}  // namespace

// The sink and the callback both hold this object's address, so it must stay in place until it is
// destroyed.
HtmlPage::HtmlPage(std::map<std::wstring, std::string> pageFiles, HWND window)
    : files(std::move(pageFiles)),
      hwnd_(window ? window : reinterpret_cast<HWND>(nextWindow.fetch_add(0x10))),
      real_(window != nullptr) {
  SetMessageSink([this](std::wstring_view severity, std::wstring_view text) {
    messages.emplace_back(std::wstring(severity), std::wstring(text));
  });
  SetCallback(hwnd_, &HtmlPage::Callback, this);
}

HtmlPage::~HtmlPage() {
  Destroy();
  // Cleared after Destroy, so messages raised while the page goes down still reach `messages`, and
  // none reaches a dead object.
  SetMessageSink(nullptr);
}

void HtmlPage::Destroy() {
  if (destroyed_) return;
  // Set before the teardown, so a nested or second call returns at once.
  destroyed_ = true;
  if (real_) {
    DestroyWindow(hwnd_);
    return;
  }
  // With no real window nothing would send WM_DESTROY, so the engine is given it directly.
  BOOL handled;
  ProcND(hwnd_, WM_DESTROY, 0, 0, &handled);
}

// An unknown path throws from `at`. A failed load is a fatal failure, but it leaves this method
// alone: the caller runs on.
void HtmlPage::Load(const std::wstring& path) {
  const std::string& bytes = files.at(path);
  ASSERT_TRUE(LoadHtml(hwnd_, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()),
                       (std::wstring(kBase) + path).c_str()));
}

// Records each request, even one it cannot answer. For a file in the map the bytes are handed over
// during the callback, and LOAD_DISCARD then stops the engine's own load; other requests go on
// with LOAD_OK.
UINT HtmlPage::Callback(CallbackNotification* notification, void* param) {
  auto* self = static_cast<HtmlPage*>(param);
  auto* load = static_cast<LoadDataNotification*>(notification);
  std::wstring uri = load->uri;
  self->requests.push_back(uri);
  if (!uri.starts_with(kBase)) return LOAD_OK;
  auto it = self->files.find(uri.substr(kBase.size()));
  if (it == self->files.end()) return LOAD_OK;
  DataReady(load->hwnd, uri.c_str(), reinterpret_cast<const BYTE*>(it->second.data()),
            static_cast<UINT>(it->second.size()));
  return LOAD_DISCARD;
}

HELEMENT HtmlPage::Root() const {
  HELEMENT root = nullptr;
  GetRootElement(hwnd_, &root);
  return root;
}

std::vector<HELEMENT> HtmlPage::All(const char* selector, HELEMENT from) const {
  std::vector<HELEMENT> found;
  EXPECT_EQ(SelectElements(from ? from : Root(), selector, &Append, &found), DOM_OK) << selector;
  return found;
}

// With several matches the check fails, yet the first is returned; with none the caller gets null.
HELEMENT HtmlPage::One(const char* selector, HELEMENT from) const {
  auto found = All(selector, from);
  EXPECT_EQ(found.size(), 1u) << selector;
  return found.empty() ? nullptr : found.front();
}

std::wstring HtmlPage::Attr(HELEMENT he, const char* name) const {
  std::wstring value;
  GetAttributeByName(he, name, &value, nullptr);
  return value;
}

bool HtmlPage::Visible(HELEMENT he) const {
  BOOL visible = FALSE;
  IsElementVisible(he, &visible);
  return visible;
}

std::wstring IdOf(HELEMENT he) {
  std::wstring id;
  GetAttributeByName(he, "id", &id, nullptr);
  return id;
}

// The first call registers the class and later ones find it registered. The window has no size and
// is not shown.
HWND CreateEngineWindow() {
  WNDCLASSEXW windowClass{};
  if (!GetClassInfoExW(nullptr, L"HtmlTestWindow", &windowClass)) {
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = EngineFirstProcedure;
    windowClass.lpszClassName = L"HtmlTestWindow";
    RegisterClassExW(&windowClass);
  }
  return CreateWindowExW(0, L"HtmlTestWindow", L"page", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                         nullptr);
}

}  // namespace winsim::testing
