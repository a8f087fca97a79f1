// The fatal error dialog: a server failure with its code; closing it ends
// the application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>

#include "pages/BaseHtmlView.h"
#include "pages/DialogFitting.h"

namespace TrelisInstaller {

class IInstallationFatalErrorView {
 public:
  virtual ~IInstallationFatalErrorView() = default;
  virtual void SubscribeOnClose(boost::function<void()> handler) = 0;
  virtual void Close() = 0;
  virtual void SetError(std::uint64_t errorCode, const std::string& details) = 0;
};

class InstallationFatalErrorView : public IInstallationFatalErrorView, public BaseHtmlView {
 public:
  InstallationFatalErrorView(const std::wstring& pagePath, GuiFramework::ViewContext context);
  void SubscribeOnClose(boost::function<void()> handler) override { onClose_.connect(handler); }
  void Close() override { GuiFramework::HtmlView::Close(); }
  // The translated server message with the code; the details go to analytics
  // with the code 1620.
  void SetError(std::uint64_t errorCode, const std::string& details) override;
  void OnShow() override { FitToOwner(*this); }
  std::uint64_t GetErrorCode() const { return errorCode_; }

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  boost::signals2::signal<void()> onClose_;
  std::uint64_t errorCode_ = 0;
};

// Closes the fatal error dialog when the user does; whoever shows it ends
// the application then.
class InstallationFatalErrorPresenter {
 public:
  InstallationFatalErrorPresenter(IInstallationFatalErrorView* view,
                                  std::shared_ptr<IInstallationFatalErrorView> viewOwner);
  // Whether the user closed the dialog.
  bool Closed() const { return closed_; }

 private:
  void OnClose();

  IInstallationFatalErrorView* view_;
  std::shared_ptr<IInstallationFatalErrorView> viewOwner_;
  bool closed_ = false;
};

}  // namespace TrelisInstaller
