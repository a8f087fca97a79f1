// GuiFramework::HtmlDialog<IView, Presenter>: one modal dialog of the
// installer: the dialog host, the presenter it makes for the view, and the
// view itself, all kept until the dialog goes.
#pragma once

#include <memory>
#include <stdexcept>
#include <type_traits>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "dialog/HtmlDialogImpl.h"

namespace GuiFramework {

// The view of a dialog is not an HTML window.
class NotAnHtmlViewError : public std::logic_error {
 public:
  NotAnHtmlViewError() : std::logic_error("the dialog's view is not an HTML window") {}
};

template <class IViewT, class Presenter>
class HtmlDialog : private boost::noncopyable {
 public:
  // `view` and `viewOwner` are one object, which must be an HtmlView. The
  // dialog is centred on `parent`, or on the monitor when it is empty. The
  // presenter is made with (view, viewOwner), or without arguments when it
  // takes none.
  HtmlDialog(std::shared_ptr<IView> parent, IViewT* view, std::shared_ptr<IViewT> viewOwner)
      : host_(new HtmlDialogImpl()), view_(view), viewOwner_(viewOwner) {
    auto window = std::dynamic_pointer_cast<HtmlView>(viewOwner);
    if (!window) throw NotAnHtmlViewError();
    host_->SetView(window);
    if (parent) host_->SetParentView(parent);
    if constexpr (std::is_constructible_v<Presenter, IViewT*, std::shared_ptr<IViewT>>) {
      presenter_.reset(new Presenter(view, viewOwner));
    } else {
      presenter_.reset(new Presenter());
    }
  }

  virtual ~HtmlDialog() = default;

  // Runs the modal loop until the view's window closes: 0, or -1 when the
  // dialog box cannot be made.
  virtual INT_PTR Show() { return host_->DoModal(); }

  const boost::shared_ptr<Presenter>& GetPresenter() const { return presenter_; }
  IViewT* GetView() const { return view_; }
  HWND GetDialogWindow() const { return host_->GetDialogWindow(); }

 private:
  std::unique_ptr<HtmlDialogImpl> host_;
  boost::shared_ptr<Presenter> presenter_;
  IViewT* view_;
  std::shared_ptr<IViewT> viewOwner_;
};

}  // namespace GuiFramework
