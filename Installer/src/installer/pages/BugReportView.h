// The bug report page after a crash: the user describes what happened and
// sends the report or not. The view turns the page's buttons into two events
// (send, with the text as typed; do not send) and closes its dialog itself;
// the cross only closes it. While the text area is empty its placeholder
// shows.
#pragma once

#include <string>

#include <boost/function.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "pages/BaseHtmlView.h"

namespace TrelisInstaller {

class IBugReportView {
 public:
  virtual ~IBugReportView() = default;
  virtual boost::signals2::connection SubscribeSendReport(
      boost::function<void(const std::wstring& description)> handler) = 0;
  virtual boost::signals2::connection SubscribeNotSendReport(boost::function<void()> handler) = 0;
  // Sends the run's analytics (waiting for them), then closes the window.
  virtual void Close() = 0;
};

class BugReportView : public IBugReportView, public BaseHtmlView {
 public:
  BugReportView(const std::wstring& pagePath, GuiFramework::ViewContext context);

  boost::signals2::connection SubscribeSendReport(
      boost::function<void(const std::wstring& description)> handler) override;
  boost::signals2::connection SubscribeNotSendReport(boost::function<void()> handler) override;
  void Close() override;

 protected:
  BOOL HandleEvent(html::Element* element, html::BehaviorEventParams& params) override;

 private:
  // The text area's whole content.
  std::wstring Description();
  // The placeholder shows only while the text area is empty.
  void UpdatePlaceholder();

  boost::signals2::signal<void(const std::wstring&)> sendReport_;
  boost::signals2::signal<void()> notSendReport_;
};

}  // namespace TrelisInstaller
