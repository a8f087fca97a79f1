// GuiFramework::HtmlFrameView: a page view without a window of its own. Its
// page lives in a frame of a composite window, which gives the view its
// window, its invoker and the page's events (attached to the body of the
// frame's document with EventProc and the view as tag).
#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>

#include "cppquery/Host.h"
#include "invoker/Invoker.h"
#include "views/IView.h"

namespace html {
struct BehaviorEventParams;
struct FocusParams;
struct KeyParams;
struct MouseParams;
}  // namespace html

namespace GuiFramework {

class HtmlView;

class HtmlFrameView : public IView, public cppQuery::host, private boost::noncopyable {
 public:
  HtmlFrameView(const std::wstring& pagePath, const ViewContext& context);
  // Leaves the frame's body it is attached to (GUI thread).
  ~HtmlFrameView() override;

  HWND GetHwnd() override { return window_; }
  // The variables belong to the whole composite window, which all frames share.
  void SetMediaVars(const std::wstring& name, const std::wstring& value) override;
  ViewContext GetViewContext() override { return context_; }
  void OnShow() override {}
  void OnHide() override {}
  bool OnClose() override { return true; }

  virtual void SetHwnd(HWND window);
  // Page views start their presenter here once the page is in place.
  virtual void InitializeComplete() {}
  virtual std::wstring GetPagePath() { return pagePath_; }
  virtual std::wstring GetName() { return GetPagePath(); }
  // Initialisation, mouse, key, focus and behaviour events.
  virtual UINT GetEventGroups() { return 0x107; }
  // 1 means handled.
  virtual BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) { return 0; }
  virtual BOOL HandleMouse(html::Element* element, html::MouseParams& params) { return 0; }
  virtual BOOL HandleKey(html::Element* element, html::KeyParams& params) { return 0; }
  virtual BOOL HandleFocus(html::Element* element, html::FocusParams& params) { return 0; }
  // Calls of other threads go through the composite window's invoker.
  virtual void SetInvokeTarget(Common::Invoker<HtmlView>* target) { invokeTarget_ = target; }
  // False while no target is set.
  virtual bool InvokeRequired();
  // Without a target the function is dropped unrun.
  virtual void BeginInvoke(boost::function<void()> function);

  // The engine's event procedure of the view (tag: the view).
  static BOOL EventProc(void* tag, html::Element* element, UINT group, void* params);
  // The body the view is attached to; empty while detached.
  const cppQuery::element_set& GetFrameElement() const { return frameElement_; }
  // The elements of the view's own page that match the selector (the
  // window's document holds only the frame); empty while detached.
  cppQuery::element_set select(const char* selector) const { return frameElement_.find(selector); }

 protected:
  // The page's behaviour events; by default HandleEvent.
  virtual bool OnBehaviorEvent(html::Element* element, html::BehaviorEventParams& params) {
    return HandleEvent(element, params) == 1;
  }

 private:
  BOOL Dispatch(html::Element* element, UINT group, void* params);

  HWND window_ = nullptr;
  ViewContext context_;
  std::wstring pagePath_;
  cppQuery::element_set frameElement_;
  Common::Invoker<HtmlView>* invokeTarget_ = nullptr;
};

}  // namespace GuiFramework
