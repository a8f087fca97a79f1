/*
 * Fills the error page from the options and ends the run on its closing buttons. Each show hides
 * all rows, then reveals one for each module that has both a stored error and an element with its
 * name as id; if none qualifies, a single general row is appended.
 */
#include "pages/DetailErrorView.h"

#include <boost/format.hpp>

#include <winsim/html.h>
#include <winsim/text.h>

#include "config/ModulesInfo.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "pages/IMainFarme.h"
#include "pages/MarkupText.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {

DetailErrorView::DetailErrorView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                 std::shared_ptr<IRunWindow> window)
    : FrameView(pagePath, context), window_(std::move(window)) {
  presenter_->SetView(this);
}

void DetailErrorView::OnShow() {
  FrameView::OnShow();
  try {
    Options::IOptions& options = Options::OptionsImpl::Instance();
    // Clears what an earlier show left visible, including a general row appended then.
    select(".errors-list > li").collapse();
    bool shown = false;
    for (const auto& [id, module] : GetModulesInfo()) {
      const std::wstring error = options.GetProperty(module.name);
      if (error.empty()) continue;
      const auto span = select(("#" + winsim::ToUtf8(module.name)).c_str());
      if (span.empty()) continue;
      html::Value text;
      text.data = error;
      html::SetValue(span[0], &text);
      html::HELEMENT row = nullptr;
      // The span only carries the text; its parent is made visible because the list rows are what
      // was hidden above.
      if (html::GetParentElement(span[0], &row) == html::DOM_OK && row) cppQuery::element_set(row).visible();
      shown = true;
    }
    if (!shown) {
      select(".errors-list")
          .append((boost::wformat(L"<li><span class=\"error-text\">%s</span></li>") %
                   EscapeMarkup(__getttext_translate(L"Errors not found")))
                      .str());
    }
    if (options.GetExtraMode() == Options::ExtraMode_t::ErrorDetails) select("#next").visible();
  } catch (...) {
    // The page shows what it has so far.
  }
}

BOOL DetailErrorView::HandleEvent(html::Element*, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_CLICK && ElementMatches(params.he, "#next,#finish")) {
    // Either button is reported as "#finish", and before the frame is closed.
    StatImpl::Instance().SetCancelEvent((boost::format("%s/#finish") % winsim::ToUtf8(GetPagePath())).str());
    if (const auto frame = window_->GetMainFrame()) frame->Close();
  }
  return 0;
}

}  // namespace TrelisInstaller
