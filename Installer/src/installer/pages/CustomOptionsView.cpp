/*
 * Keeps the option tree, the stored options and the disk-space figures in step and leads on to the
 * next page. InitializeComplete attaches the presenter, OnShow fills the page, and each tree
 * change then updates the tree, saves it and recomputes the space, in that order, because the
 * space is computed from the modules held in the options. Leaving by the next, back, proxy or
 * disk-usage control sets a flag that keeps a later OnShow from filling the page again.
 */
#include "pages/CustomOptionsView.h"

#include <climits>
#include <cmath>

#include <winsim/html.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "l10n/Localizer.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "removal/PrevProductRemover.h"

namespace TrelisInstaller {
namespace {

using Options::ExtraMode_t;

// Megabytes each module needs.
constexpr std::pair<tavr::ModulesConfiguration, int> kModuleSpace[] = {
    {tavr::Main, 110}, {tavr::Edit, 33}, {tavr::OCR, 70}};

// Whole megabytes, half up, at most what an int holds; 0 for a size that is
// none or not a number.
int Megabytes(double bytes) {
  // Adding 0.5 before the floor rounds half up: 1572864 bytes are 1.5 MB and give 2, while 500000
  // bytes are about 0.48 MB and give 0.
  const double megabytes = std::floor(bytes / 1048576.0 + 0.5);
  // Written as a negation because every comparison with NaN is false, so NaN ends here together
  // with zero and negative sizes.
  if (!(megabytes > 0)) return 0;
  // Converting a double beyond the range of int is undefined, so the cap has to come before the
  // cast.
  return megabytes < INT_MAX ? static_cast<int>(megabytes) : INT_MAX;
}

}  // namespace

// Saving comes first because the report is made from the stored options. A run that is neither a
// modification nor a removal starts gathering the earlier products before the welcome page
// appears.
void CustomOptionsPresenter::OnNext() {
  SaveOptions();
  auto& options = Options::OptionsImpl::Instance();
  options.ReportOptions();
  switch (options.GetExtraMode()) {
    case ExtraMode_t::Modify:
      pages_->ShowView("modifing.htm", true);
      return;
    case ExtraMode_t::Removal:
      pages_->ShowView("removing.htm", true);
      return;
    default:
      GetPrevProductRemover().StartGatheringProducts();
      pages_->ShowView("welcome.htm", true);
  }
}

void CustomOptionsPresenter::OnBack() {
  SaveOptions();
  const bool modify = Options::OptionsImpl::Instance().GetExtraMode() == ExtraMode_t::Modify;
  pages_->ShowView(modify ? "uninstall-welcome.htm" : "welcome.htm", false);
}

void CustomOptionsPresenter::UpdateDiskUsage() {
  auto& options = Options::OptionsImpl::Instance();
  const std::wstring folder = winsim::winpath::Parent(winsim::winpath::Normalize(options.GetInstallFolder()));
  FSUtilBase::SizeUnit unit = FSUtilBase::Auto;
  const std::wstring available = FSUtilBase::GetDiskFreeSpaceText(folder, unit);
  int required = 0;
  // With Main and OCR chosen and Edit not, the sum is 110 + 70 = 180.
  for (const auto& [module, megabytes] : kModuleSpace)
    if (options.GetModules() & module) required += megabytes;
  // Stored even when no view is attached; the disk page later prints this value in its REQUIRED
  // column.
  options.SetEstimatedSize(required);
  if (IOptionsBaseView* view = GetView()) view->ShowDiskSpace(available, unit, required);
}

CustomOptionsView::CustomOptionsView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                                     std::shared_ptr<IPageSwitch> pages,
                                     std::shared_ptr<ILanguageChoice> language)
    : FrameView(pagePath, context,
                boost::shared_ptr<CustomOptionsPresenter>(new CustomOptionsPresenter(pages))),
      pages_(std::move(pages)),
      language_(std::move(language)) {}

void CustomOptionsView::InitializeComplete() {
  // The view must be attached before the first disk update, which shows nothing while GetView() is
  // null.
  presenter_->SetView(this);
  presenter_->UpdateDiskUsage();
  presenter_->SetPageView(this);
}

void CustomOptionsView::OnShow() {
  FrameView::OnShow();
  // The base class has been shown by now; only the setup below is skipped. Nothing in this class
  // clears the flag again.
  if (leftByNavigation_) return;
  const auto body = GetFrameElement();
  if (const auto localizer = GetViewContext().localizer) {
    const html::Value locale{static_cast<int>(localizer->GetCurrentLocaleId())};
    const auto select = body.find("#language-select");
    if (!select.empty()) html::SetValue(select[0], &locale);
  }
  if (CommandLine::Instance().HasParam(L"/modify")) body.find("#back").collapse();
  if (Options::OptionsImpl::Instance().GetExtraMode() == ExtraMode_t::Modify)
    body.find(".shortcuts-wrap").collapse();
  InitOptions();
}

void CustomOptionsView::InitOptions() {
  auto& options = Options::OptionsImpl::Instance();
  tavr::ModulesConfiguration modules = options.GetInstalledModules();
  // Installed modules count only if Main is among them; otherwise the choice held in the options
  // fills the boxes.
  if (!(modules & tavr::Main)) modules = options.GetModules();
  const auto body = GetFrameElement();
  body.find("#edit-option").toggle_state(html::STATE_CHECKED, (modules & tavr::Edit) != 0);
  body.find("#ocr-option").toggle_state(html::STATE_CHECKED, (modules & tavr::OCR) != 0);
  presenter_->ShowFeatureStates();
  presenter_->DisableUnavailableOptions();
  // Runs the whole chain once, so that the tree states, the saved options and the space shown
  // agree with the boxes just set.
  OnTreeChanged();
}

void CustomOptionsView::OnTreeChanged() {
  if (!presenter_ || !presenter_->GetView()) return;
  presenter_->UpdateTreeStates();
  presenter_->SaveOptions();
  presenter_->UpdateDiskUsage();
}

BOOL CustomOptionsView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (params.cmd == html::BUTTON_PRESS) {
    if (ElementMatches(params.he, "#next")) {
      leftByNavigation_ = true;
      presenter_->OnNext();
      return 1;
    }
    if (ElementMatches(params.he, "#back")) {
      leftByNavigation_ = true;
      presenter_->OnBack();
      return 1;
    }
    // Unlike the other buttons, this one leaves the flag alone, so the page is set up afresh if it
    // is shown again.
    if (ElementMatches(params.he, "#cancel")) {
      pages_->ShowView("interrupted.htm", true);
      return 1;
    }
    return 0;
  }
  if (params.cmd == html::SELECT_SELECTION_CHANGED && ElementMatches(params.heTarget, "#language-select")) {
    html::Value value;
    int localeId = 0;
    if (html::GetValue(params.heTarget, &value) == html::DOM_OK &&
        html::ValueIntData(&value, &localeId) == html::VALUE_OK)
      language_->SetLanguage(static_cast<unsigned>(localeId));
    return 0;
  }
  if (params.cmd == html::HYPERLINK_CLICK) {
    if (ElementMatches(params.he, "#proxy-settings")) {
      leftByNavigation_ = true;
      presenter_->SaveOptions();
      pages_->ShowView("proxy.htm", true);
      return 1;
    }
    if (ElementMatches(params.he, "#disk-usage")) {
      leftByNavigation_ = true;
      pages_->ShowView("free-disk-space.htm", true);
      return 1;
    }
  }
  return 0;
}

BOOL CustomOptionsView::HandleMouse(html::Element* element, html::MouseParams& params) {
  // An equality and not a bit test: a mouse-up that the tree has not handled yet, or one with
  // further flags, is ignored.
  if (params.cmd != (html::MOUSE_UP | html::HANDLED)) return 0;
  OnTreeChanged();
  return 1;
}

void CustomOptionsView::SetFileSize(const std::wstring& optionId, double bytes) {
  if (InvokeRequired()) {
    // The posted call owns copies of its arguments and locks the weak pointer before it touches
    // `this`; once the view is destroyed the lock fails and the call does nothing.
    BeginInvoke([this, alive = std::weak_ptr<void>(alive_), optionId, bytes] {
      if (alive.lock()) SetFileSize(optionId, bytes);
    });
    return;
  }
  const auto size = GetFrameElement().find(("#" + winsim::ToUtf8(optionId) + "-size").c_str());
  if (size.empty()) return;
  const int megabytes = Megabytes(bytes);
  // Zero means unknown here, which also covers a real size below half a megabyte.
  const html::Value value{L"File size: " + (megabytes == 0 ? std::wstring(__getttext_translate(L"unknown"))
                                                           : std::to_wstring(megabytes) + L" MB")};
  html::SetValue(size[0], &value);
}

void CustomOptionsView::ShowDiskSpace(const std::wstring& available, FSUtilBase::SizeUnit unit,
                                      int requiredMegabytes) {
  presenter_->ShowDiskSpace(available, unit, requiredMegabytes);
}

}  // namespace TrelisInstaller
