// TrelisInstaller::FrameView<P>: a page of the main window (a frame view)
// that creates its presenter P and reports the page's clicks before the
// page's own handler sees them.
#pragma once

#include <string>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <boost/shared_ptr.hpp>

#include <winsim/text.h>

#include "pages/ClickReport.h"
#include "pages/PageName.h"
#include "views/HtmlFrameView.h"

namespace TrelisInstaller {

// The Debug line "show frame view " + the page path.
void LogFrameViewShown(const std::wstring& pagePath);

template <class P>
class FrameView : public GuiFramework::HtmlFrameView {
 public:
  FrameView(const std::wstring& pagePath, GuiFramework::ViewContext context)
      : GuiFramework::HtmlFrameView(pagePath, context), presenter_(new P()) {}
  // With a presenter made by the page (one that takes the page's services).
  FrameView(const std::wstring& pagePath, GuiFramework::ViewContext context, boost::shared_ptr<P> presenter)
      : GuiFramework::HtmlFrameView(pagePath, context), presenter_(std::move(presenter)) {}
  ~FrameView() override = default;

  // The elements of the view's own page that match the selector (the
  // window's document holds only the frame); empty while detached.
  cppQuery::element_set select(const char* selector) const { return GetFrameElement().find(selector); }

  void OnShow() override { LogFrameViewShown(GetPagePath()); }
  // The presenter's type name without namespace and "Presenter" ("Welcome").
  std::wstring GetName() override { return winsim::FromUtf8(ViewName()); }

  const boost::shared_ptr<P>& GetPresenter() const { return presenter_; }

 protected:
  // Click bookkeeping, then the page's own HandleEvent, which handles the
  // event when it answers 1.
  bool OnBehaviorEvent(html::Element* element, html::BehaviorEventParams& params) override {
    ReportClick(__func__, ViewName(), GetPagePath(), params);
    return HandleEvent(element, params) == 1;
  }

  boost::shared_ptr<P> presenter_;

 private:
  static std::string ViewName() { return PageNameFromTypeName(boost::core::demangle(typeid(P).name())); }
};

}  // namespace TrelisInstaller
