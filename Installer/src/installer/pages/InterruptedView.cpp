/*
 * Ends a stopped run from its last page: a click on "#finish" records a cancel event, restarts the
 * product application if it had been running, and closes the main frame.
 */
#include "pages/InterruptedView.h"

#include <boost/format.hpp>

#include <winsim/html.h>
#include <winsim/text.h>

#include "commandline/CommandLine.h"
#include "integration/FeatureMaker.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {

void InterruptedPresenter::OnFinish() {
  if (Options::OptionsImpl::Instance().GetAppWasRunning()) {
    LOG_INST(Info) << "Run application ...";
    // Comes before the frame closes, because closing ends the run.
    RunApplication();
  }
  const auto host = GetPopupHost();
  if (const auto frame = host ? host->GetMainFrame() : nullptr) frame->Close();
}

InterruptedView::InterruptedView(const std::wstring& pagePath, GuiFramework::ViewContext context)
    : FrameView(pagePath, context) {
  presenter_->SetView(this);
}

void InterruptedView::OnShow() {
  FrameView::OnShow();
  // Done on each showing, after the base has logged the page; the command line decides, not the
  // extra mode.
  if (CommandLine::Instance().HasParam(L"/uninstall")) select("#system-mod").collapse();
}

BOOL InterruptedView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#finish")) {
    // Recorded before OnFinish, which closes the main frame and with that sends the statistics; a
    // later event could miss them.
    StatImpl::Instance().SetCancelEvent((boost::format("%s/#finish") % winsim::ToUtf8(GetPagePath())).str());
    presenter_->OnFinish();
  }
  // The click is reported as not handled even after "#finish", so OnBehaviorEvent answers false.
  return 0;
}

}  // namespace TrelisInstaller
