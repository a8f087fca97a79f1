#include "views/HtmlView.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <stdexcept>

#include <winsim/html.h>

#include "log/Log.h"
#include "views/IHtmlLocalizer.h"
#include "views/MediaVars.h"

namespace GuiFramework {
namespace {

constexpr wchar_t kClassName[] = L"GuiFramework::HtmlView";
constexpr DWORD kWindowStyle = 0x860F0000;
constexpr LONG_PTR kColorWindow = 5;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](wchar_t a, wchar_t b) {
           return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
         });
}

bool IsRemote(const std::wstring& address) {
  return StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://");
}

void EraseAll(std::wstring& text, const std::wstring& part) {
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

// A window whose view was released on another thread: its own thread
// destroys it and releases the view's GUI-loop lock.
struct Orphan {
  std::shared_ptr<IGuiLoop> loop;
};

LRESULT OrphanProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* orphan = reinterpret_cast<Orphan*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY && orphan) {
    BOOL handled = FALSE;
    html::ProcND(window, message, wParam, lParam, &handled);
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    LOG_UIEG(Trace) << "window handle " << window << " recive WM_DESTROY unlock gui loop";
    if (orphan->loop) orphan->loop->UnLock();
    delete orphan;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Posted to a view's window to delete the view on its thread.
UINT ReleaseMessage() {
  static const UINT message = RegisterWindowMessageW(L"GuiFramework::HtmlView release");
  return message;
}

}  // namespace

HtmlView::HtmlView(const std::wstring& pagePath, const ViewContext& context)
    : thread_(GetCurrentThreadId()), context_(context), pagePath_(pagePath) {
  LOG_UIEG(Trace) << "constructor HtmlView";
  if (context_.localizer) {
    localeConnection_ = context_.localizer->ConnectLocaleChanged(
        [this](std::shared_ptr<ILocale> locale) { OnLocalize(std::move(locale)); });
    if (!context_.localizer->IsLoaded()) {
      LOG_UIEG(Trace) << "localizer init by default view storage";
      context_.localizer->Load(context_.storage);
    }
  }
  RegisterWindowClass();
  CreateHtmlWindow();
}

HtmlView::~HtmlView() {
  LOG_UIEG(Trace) << "destructor HtmlView";
  destroying_ = true;
  localeConnection_.disconnect();
  if (window_ && IsWindow(window_) && GetWindowThreadProcessId(window_, nullptr) != GetCurrentThreadId()) {
    HandOverWindow();
  } else {
    Destroy();
  }
}

void HtmlView::HandOverWindow() {
  const HWND window = window_;
  window_ = nullptr;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Orphan{context_.guiLoop}));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OrphanProc));
  PostMessageW(window, WM_CLOSE, 0, 0);
}

void HtmlView::Release(HtmlView* view) {
  if (GetCurrentThreadId() == view->thread_) {
    delete view;
    return;
  }
  // Whichever comes second, this release or the window's end, deletes.
  if (view->state_.fetch_or(kReleased) & kWindowEnded) {
    delete view;
    return;
  }
  PostMessageW(view->created_, ReleaseMessage(), 0, reinterpret_cast<LPARAM>(view));
}

void HtmlView::OnWindowEnd() {
  if ((state_.fetch_or(kWindowEnded) & kReleased) && !destroying_) delete this;
}

void HtmlView::RegisterWindowClass() {
  WNDCLASSEXW windowClass{};
  if (GetClassInfoExW(context_.instance, kClassName, &windowClass)) return;
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = 0x0008;  // CS_DBLCLKS
  windowClass.lpfnWndProc = &HtmlView::StaticWndProc;
  windowClass.hInstance = context_.instance;
  windowClass.hIcon = context_.icon;
  windowClass.hCursor = context_.cursor;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(kColorWindow + 1);
  windowClass.lpszClassName = kClassName;
  windowClass.hIconSm = context_.smallIcon;
  RegisterClassExW(&windowClass);
}

void HtmlView::CreateHtmlWindow() {
  const HWND window = CreateWindowExW(0, kClassName, L"SciterViewTitle", kWindowStyle, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 0, 0, nullptr, nullptr, context_.instance, this);
  LOG_UIEG(Trace) << "Window with path " << pagePath_ << " handle = " << window;
  if (!window) {
    LOG_UIEG(Error) << "create window fail";
    throw std::runtime_error("CreateWindow fail");
  }
  created_ = window;
  html::SetCallback(window, &HtmlView::HostCallback, this);
  html::WindowAttachEventHandler(window, &HtmlView::ElementProc, this, html::HANDLE_ALL);
  set_hwnd(window);
  if (GetWindowLongW(window, GWL_STYLE) & WS_SYSMENU) html::SetOption(window, html::OPTION_ALPHA_WINDOW, 1);
  html::SetOption(window, html::OPTION_DEBUG_MODE, 1);

  if (IsRemote(pagePath_)) {
    html::LoadFile(window, pagePath_.c_str());
  } else {
    const auto item = context_.storage ? context_.storage->Load(pagePath_) : nullptr;
    const std::wstring base = L"app://base/" + pagePath_;
    html::LoadHtml(window, item ? static_cast<const BYTE*>(item->GetData()) : nullptr,
                   item && item->GetData() ? item->GetSize() : 0, base.c_str());
  }
  SetDefaultPosition();
  const auto titles = select("title");
  if (!titles.empty()) {
    const std::wstring title = titles.text();
    if (!title.empty()) SetWindowTextW(window, title.c_str());
  }
  Localize();
}

void HtmlView::SetDefaultPosition() {
  const int width = static_cast<int>(html::GetMinWidth(window_));
  const int height = static_cast<int>(html::GetMinHeight(window_, static_cast<UINT>(width)));
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = (work.right - work.left - width) / 2;
  const int y = (work.bottom - work.top - height) / 2;
  LOG_UIEG(Trace) << "SetWindowPos(" << window_ << ", " << 0 << ", " << x << ", " << y << ", " << width
                  << ", " << height << ");";
  SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER);
}

std::shared_ptr<ILocale> HtmlView::CurrentLocale() {
  try {
    return context_.localizer->GetCurrentLocale();
  } catch (const std::exception& e) {
    // Without a language the page shows its source texts, so that even the
    // message about a damaged installer can be shown.
    LOG_UIEG(Warning) << "no current language, the page keeps its texts: " << e.what();
    return nullptr;
  }
}

void HtmlView::SetMediaVars(const std::wstring& name, const std::wstring& value) {
  SetWindowMediaVar(window_, name, value);
}

HWND HtmlView::GetParentWindow() {
  return GetDesktopWindow();
}

void HtmlView::InitializeComplete() {
  LOG_UIEG(Trace) << "HtmlView InitializeComplete";
  html::UpdateWindow(window_);
  for (const auto& strategy : strategies_) strategy->OnAttach(window_);
  ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
}

void HtmlView::AddStrategy(std::shared_ptr<IHtmlViewStrategy> strategy) {
  strategies_.push_back(strategy);
  std::stable_sort(strategies_.begin(), strategies_.end(),
                   [](const auto& a, const auto& b) { return a->GetPriority() > b->GetPriority(); });
  strategy->OnAttach(window_);
}

void HtmlView::OnSize(UINT type) {
  LOG_UIEG(Trace) << "type:" << type;
}

void HtmlView::Localize() {
  if (!context_.localizer) return;
  if (auto locale = CurrentLocale()) OnLocalize(std::move(locale));
}

void HtmlView::LocalizeSubtree(const cppQuery::element_set& elements) {
  if (!context_.htmlLocalizer || !context_.localizer) return;
  if (auto locale = CurrentLocale())
    context_.htmlLocalizer->LocalizeSubtree(std::move(locale), this, elements);
}

void HtmlView::Show() {
  LOG_UIEG(Trace) << "HtmlView Show";
  html::UpdateWindow(window_);
  ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  OnShow();
}

void HtmlView::Close() {
  LOG_UIEG(Trace) << "HtmlView Close";
  PostMessageW(window_, WM_CLOSE, 0, 0);
}

void HtmlView::Destroy() {
  LOG_UIEG(Trace) << "HtmlView Destroy";
  if (window_) DestroyWindow(window_);
}

void HtmlView::ToggleSystemMenu() {
  SetWindowLongW(window_, GWL_STYLE, GetWindowLongW(window_, GWL_STYLE) ^ static_cast<LONG>(WS_SYSMENU));
}

void HtmlView::OnLocalize(std::shared_ptr<ILocale> locale) {
  LOG_UIEG(Trace) << "HtmlView OnLocalize";
  if (context_.htmlLocalizer) context_.htmlLocalizer->Localize(std::move(locale), this);
}

LRESULT HtmlView::StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* view = static_cast<HtmlView*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    view->window_ = window;
  }
  auto* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!view) return DefWindowProcW(window, message, wParam, lParam);
  if (message == ReleaseMessage()) {
    // Between two messages: nothing of the view runs now.
    if (reinterpret_cast<LPARAM>(view) == lParam) delete view;
    return 0;
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    view->OnWindowEnd();
    return 0;
  }
  return view->WndProc(message, wParam, lParam);
}

LRESULT HtmlView::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window_) {
    LOG_UIEG(Trace) << "wnd proc call for destroyed window";
    return 0;
  }
  const HWND window = window_;
  if (message == AsyncMessage()) {
    if (!(state_.load() & kReleased)) DispatchAsync(wParam);
    return 0;
  }
  if (message == WM_NCHITTEST) {
    POINT point{static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam))),
                static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)))};
    ScreenToClient(window, &point);
    html::HELEMENT element = nullptr;
    html::HELEMENT exempt = nullptr;
    if (html::FindElement(window, point, &element) == html::DOM_OK && element &&
        html::SelectParent(element, "[non-caption-area]", 10, &exempt) == html::DOM_OK && exempt)
      return HTCLIENT;
  }
  BOOL engineHandled = FALSE;
  const LRESULT engineResult = html::ProcND(window, message, wParam, lParam, &engineHandled);
  for (const auto& strategy : std::vector(strategies_)) {
    BOOL handled = FALSE;
    const LRESULT result = strategy->OnWindowMessage(window, message, wParam, lParam, &handled);
    if (handled) return result;
  }
  if (engineHandled == TRUE) return engineResult;
  switch (message) {
    case WM_CREATE:
      LOG_UIEG(Trace) << "window handle " << window << " recive WM_CREATE lock gui loop";
      if (context_.guiLoop) context_.guiLoop->Lock();
      return 0;
    case WM_DESTROY:
      LOG_UIEG(Trace) << "window handle " << window << " recive WM_DESTROY unlock gui loop";
      if (context_.guiLoop) context_.guiLoop->UnLock();
      window_ = nullptr;
      return 0;
    case WM_SIZE:
      OnSize(static_cast<UINT>(wParam));
      return 0;
    case WM_CLOSE:
      if (OnClose()) Destroy();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
      return 0;
    case WM_NCACTIVATE:
      return wParam == 0 ? 1 : 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

UINT HtmlView::HostCallback(html::CallbackNotification* notification, void* param) {
  try {
    return static_cast<HtmlView*>(param)->DispatchNotification(notification);
  } catch (...) {
    return 0;
  }
}

UINT HtmlView::DispatchNotification(html::CallbackNotification* notification) {
  if (notification && notification->code == html::SC_LOAD_DATA)
    return OnLoadData(*static_cast<html::LoadDataNotification*>(notification));
  // Data loaded, engine destroyed, posted notifications, graphics failures;
  // no native behaviours are registered.
  return 0;
}

UINT HtmlView::OnLoadData(const html::LoadDataNotification& request) {
  if (!request.uri || !*request.uri) return html::LOAD_DISCARD;
  std::wstring path = request.uri;
  if (IsRemote(path) || StartsWithNoCase(path, L"sciter:")) return html::LOAD_OK;
  EraseAll(path, L"app://base/.");
  EraseAll(path, L"app://base/");
  const auto item = context_.storage ? context_.storage->Load(path) : nullptr;
  if (!item) return html::LOAD_OK;
  if (item->GetData() && item->GetSize() > 0) {
    html::DataReady(window_, path.c_str(), static_cast<const BYTE*>(item->GetData()), item->GetSize());
    return html::LOAD_DISCARD;
  }
  // Nothing is handed over, so a frame of a missing page stays without a document.
  LOG_UIEG(Warning) << "empty file";
  return html::LOAD_OK;
}

BOOL HtmlView::ElementProc(void* tag, html::Element* element, UINT group, void* params) {
  try {
    return static_cast<HtmlView*>(tag)->DispatchElementEvent(element, group, params);
  } catch (...) {
    return 0;
  }
}

BOOL HtmlView::DispatchElementEvent(html::Element* element, UINT group, void* params) {
  switch (group) {
    case html::HANDLE_INITIALIZATION:
      return 1;
    case html::HANDLE_MOUSE:
      for (const auto& strategy : std::vector(strategies_))
        if (strategy->OnMouseEvent(window_, element, static_cast<html::MouseParams*>(params))) return 1;
      return 0;
    case html::HANDLE_BEHAVIOR_EVENT:
      return HandleEvent(element, *static_cast<html::BehaviorEventParams*>(params));
    default:
      return 0;
  }
}

}  // namespace GuiFramework
