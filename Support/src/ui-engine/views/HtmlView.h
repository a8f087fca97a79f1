// GuiFramework::HtmlView: a top-level window that shows one page of the page
// storage ("app://base/" + its path) in the HTML engine, answers the engine's
// requests for further files from the same storage, routes its messages
// through the engine and its strategies, counts itself in the GUI loop,
// translates its page and runs calls handed over from other threads.
//
// Everything runs on the thread that constructs the view, except
// InvokeRequired and BeginInvoke. A view made with MakeView may have its last
// owner released on any thread: off the view's thread the view is posted to
// that thread and deleted there between two of its messages (calls handed
// over meanwhile are dropped), or by the thread at the end of its window when
// that comes first. A view destroyed directly on another thread hands its
// window to that thread, which destroys it and releases the GUI-loop lock.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/connection.hpp>

#include "cppquery/Host.h"
#include "invoker/Invoker.h"
#include "views/IHtmlViewStrategy.h"
#include "views/IView.h"

namespace html {
struct BehaviorEventParams;
struct CallbackNotification;
struct LoadDataNotification;
}  // namespace html

namespace GuiFramework {

class HtmlView : public IView,
                 public cppQuery::host,
                 private boost::noncopyable,
                 public Common::Invoker<HtmlView> {
 public:
  // Creates the window and loads the page; throws std::runtime_error
  // ("CreateWindow fail") when the window cannot be made.
  HtmlView(const std::wstring& pagePath, const ViewContext& context);
  ~HtmlView() override;

  HWND GetHwnd() override { return window_; }
  // The page's storage path ("ui/main.htm").
  const std::wstring& GetPagePath() const { return pagePath_; }
  void SetMediaVars(const std::wstring& name, const std::wstring& value) override;
  ViewContext GetViewContext() override { return context_; }
  void OnShow() override {}
  void OnHide() override {}
  bool OnClose() override { return true; }

  // The owner of a dialog without a parent view: the desktop.
  virtual HWND GetParentWindow();
  // Final update and first display; attaches the strategies.
  virtual void InitializeComplete();
  virtual void AddStrategy(std::shared_ptr<IHtmlViewStrategy> strategy);
  virtual void OnSize(UINT type);
  virtual void OnDialogShown() {}
  virtual void OnDisplayChange(LPARAM size) {}
  virtual void Localize();
  virtual void LocalizeSubtree(const cppQuery::element_set& elements);

  void Show();
  // Posts WM_CLOSE; returns at once.
  void Close();
  void Destroy();
  void ToggleSystemMenu();
  void OnLocalize(std::shared_ptr<ILocale> locale);
  // The engine's request for a file: LOAD_DISCARD (1) when the storage
  // delivered it, LOAD_OK (0) for remote addresses and empty or missing files.
  UINT OnLoadData(const html::LoadDataNotification& request);

  // The deleter of MakeView's views.
  static void Release(HtmlView* view);

  // The modal dialog box that hosts the view (null when none).
  HWND GetDialogWindow() const { return dialogWindow_; }
  void SetDialogWindow(HWND dialog) { dialogWindow_ = dialog; }

 protected:
  // The page's behaviour events (clicks, value changes); 1 means handled.
  virtual BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) { return 0; }

 private:
  static LRESULT StaticWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static UINT HostCallback(html::CallbackNotification* notification, void* param);
  static BOOL ElementProc(void* tag, html::Element* element, UINT group, void* params);

  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
  UINT DispatchNotification(html::CallbackNotification* notification);
  BOOL DispatchElementEvent(html::Element* element, UINT group, void* params);
  void RegisterWindowClass();
  void CreateHtmlWindow();
  void SetDefaultPosition();
  // The current language; null, with a Warning, when there is none.
  std::shared_ptr<ILocale> CurrentLocale();
  // Leaves the window to its own thread when released on another.
  void HandOverWindow();
  // At the end of the window: deletes a view released meanwhile.
  void OnWindowEnd();

  // state_ bits: the last owner let go off the view's thread; the window ended.
  static constexpr int kReleased = 1;
  static constexpr int kWindowEnded = 2;

  const DWORD thread_;
  // Read by workers that ask whether they must hand a call to the view's thread, while that thread ends it.
  std::atomic<HWND> window_{nullptr};
  HWND created_ = nullptr;  // the window as made; read by Release on any thread
  std::atomic<int> state_{0};
  bool destroying_ = false;
  ViewContext context_;
  std::wstring pagePath_;
  std::vector<std::shared_ptr<IHtmlViewStrategy>> strategies_;
  boost::signals2::scoped_connection localeConnection_;
  HWND dialogWindow_ = nullptr;
};

// Makes a view that Release deletes on its own thread (see above).
template <class View, class... Args>
std::shared_ptr<View> MakeView(Args&&... args) {
  return std::shared_ptr<View>(new View(std::forward<Args>(args)...), &HtmlView::Release);
}

}  // namespace GuiFramework
