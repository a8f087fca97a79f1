#include "pages/WelcomeView.h"

#include <string_view>

#include <winsim/com.h>
#include <winsim/files.h>
#include <winsim/html.h>
#include <winsim/shell.h>
#include <winsim/winpath.h>

#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pages/ElementMatch.h"
#include "pages/IMainFarme.h"
#include "pages/PopupHost.h"
#include "pages/Popups.h"
#include "removal/PrevProductRemover.h"
#include "telemetry/StatImpl.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kProductFolder[] = L"Quorvel 20";
constexpr wchar_t kAccessDenied[] = L"Access is denied. Check the permissions of the folder.";
constexpr int kAccessDeniedCode = 1620;
constexpr wchar_t kPathTooLong[] = L"The folder path is too long. Choose a shorter path.";
// The deepest file the product's packages place below the install folder, relative to it.
constexpr std::wstring_view kDeepestProductFile = L"plugins\\viewer_preview_handler_feature_x86.dat";
constexpr InstallerMode kWelcomeMode = 1;

// OK stays off for a folder of a removable or optical drive.
int BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM) {
  if (message != BFFM_SELCHANGED) return 0;
  WCHAR path[MAX_PATH] = {};
  if (!SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path) || path[1] != L':') return 0;
  const WCHAR drive[] = {path[0], L':', 0};
  const UINT type = GetDriveTypeW(drive);
  if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) SendMessageW(browser, BFFM_ENABLEOK, 1, 0);
  return 0;
}

// The folder the user chose in the browser; empty when cancelled.
std::wstring ChooseFolder() {
  const auto host = GetPopupHost();
  const auto frame = host ? host->GetMainFrame() : nullptr;
  WCHAR displayName[MAX_PATH] = {};
  BROWSEINFOW info{frame ? frame->GetWindow() : nullptr,
                   nullptr,
                   displayName,
                   nullptr,
                   BIF_RETURNONLYFSDIRS,
                   BrowseCallback,
                   0,
                   0};
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return {};
  WCHAR path[MAX_PATH] = {};
  const BOOL found = SHGetPathFromIDListW(list, path);
  CoTaskMemFree(list);
  return found ? path : std::wstring();
}

// Whether every file of the product keeps within MAX_PATH (its terminator
// included) below the folder: a longer path cannot be opened by most programs.
bool LeavesRoomForTheProduct(const std::wstring& folder) {
  return folder.size() + 1 + kDeepestProductFile.size() < MAX_PATH;
}

void ShowRefusal(const wchar_t* text) {
  const wchar_t* translated = __getttext_translate(text);
  ShowSimpleErrorPopup(translated ? translated : text, true);
}

// Whether the user may make the folder; a folder that is there counts.
bool Writable(const std::wstring& folder) {
  if (PathFileExistsW(folder.c_str())) return true;
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  RemoveDirectoryW(folder.c_str());
  return true;
}

}  // namespace

void WelcomePresenter::AttachView(IWelcomeView* view) {
  SetView(view);
  view->SetInstallPath(Options::OptionsImpl::Instance().GetInstallFolder());
}

void WelcomePresenter::BrowseFolder() {
  const std::unique_lock lock(browsing_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::wstring folder = ChooseFolder();
  if (folder.empty()) return;
  if (winsim::winpath::Stem(folder) != kProductFolder) folder = winsim::winpath::Join(folder, kProductFolder);
  if (!LeavesRoomForTheProduct(folder)) {
    LOG_INST(Warning) << L"The folder leaves no room for the product's files: " << Log::Excerpt(folder);
    ShowRefusal(kPathTooLong);
    return;
  }
  if (!Writable(folder)) {
    StatImpl::Instance().SetInstallerError(kAccessDenied, kAccessDeniedCode);
    ShowRefusal(kAccessDenied);
    return;
  }
  if (IWelcomeView* view = GetView()) view->SetInstallPath(folder);
  Options::OptionsImpl::Instance().SetInstallFolder(folder);
}

WelcomeView::WelcomeView(const std::wstring& pagePath, GuiFramework::ViewContext context,
                         std::shared_ptr<IPageSwitch> pages, std::shared_ptr<IRunRequests> requests)
    : FrameView(pagePath, context), pages_(std::move(pages)), requests_(std::move(requests)) {}

// An update of the installed modules looks for running applications first;
// an installation looks for earlier editions meanwhile, since the request
// waits for that search only once it runs on the GUI thread.
void WelcomeView::StartInstall() {
  if (Options::OptionsImpl::Instance().GetExtraMode() == Options::ExtraMode_t::Update) {
    requests_->StartFeatureDetection();
    requests_->GoInstall("welcome.htm");
    return;
  }
  requests_->GoInstall("welcome.htm");
  GetPrevProductRemover().StartGatheringProducts();
}

void WelcomeView::InitializeComplete() {
  presenter_->AttachView(this);
}

void WelcomeView::OnShow() {
  FrameView::OnShow();
  auto& stat = StatImpl::Instance();
  if (stat.GetInstallerMode() == 0) stat.SetInstallerMode(kWelcomeMode);
  auto body = GetFrameElement();
  body.set_attr("mode", IsMainModuleInstalled() ? L"update" : L"install");
}

BOOL WelcomeView::HandleEvent(html::Element* element, html::BehaviorEventParams& params) {
  if (params.cmd != html::BUTTON_PRESS && params.cmd != html::HYPERLINK_CLICK) return 0;
  if (ElementMatches(params.he, "#next,#Next,#Accept,#AcceptNext")) {
    StartInstall();
    return 1;
  }
  if (ElementMatches(params.he, "#browse-button")) {
    presenter_->BrowseFolder();
    return 1;
  }
  if (ElementMatches(params.he, "#advanced_options")) {
    pages_->ShowView("custom-setup.htm", true);
    return 1;
  }
  if (ElementMatches(params.he, "#EULA,#Terms,#Privacy")) {
    presenter_->NavigateFrom(cppQuery::element_set(params.he).get_attr("id"));
    return 1;
  }
  return 0;
}

void WelcomeView::SetInstallPath(const std::wstring& folder) {
  try {
    LOG_INST(Debug) << L"set install path " << Log::Excerpt(folder);
  } catch (...) {
  }
  const auto path = GetFrameElement().find("#path");
  if (path.empty()) return;
  const html::Value value{folder};
  html::SetValue(path[0], &value);
}

}  // namespace TrelisInstaller
