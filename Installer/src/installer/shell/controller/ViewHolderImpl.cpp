#include "controller/ViewHolderImpl.h"

#include <stdexcept>

#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "cache/PackageFinder.h"
#include "commandline/CommandLine.h"
#include "controller/AppDetection.h"
#include "controller/EngineOptions.h"
#include "cppquery/ElementSet.h"
#include "folders/UiLanguage.h"
#include "geoip/GeoIpDetector.h"
#include "integration/ProgramsAndFeatures.h"
#include "integration/RunningAppChecker.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pagel10n/CustomHtmlLocalizer.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "storage/FileSystemStorage.h"
#include "telemetry/StatImpl.h"
#include "tray/TrayView.h"
#include "uidata/CustomDllStorage.h"
#include "version/InstallationRegistryKey.h"

using namespace TrelisInstaller;

namespace {

constexpr WORD kIconId = 501;
constexpr char kWelcomePage[] = "welcome.htm";
constexpr wchar_t kMainPage[] = L"ui/main.htm";

std::atomic<ViewHolderImpl*> instance{nullptr};
std::atomic<bool> destroyed{false};
std::atomic<bool> alive{false};

ViewTable& Views() {
  static ViewTable table;
  return table;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegistrationRun(const CommandLine& commandLine) {
  return commandLine.HasParam(L"/regserver") || commandLine.HasParam(L"/unregserver");
}

// The geo-location record is fetched again for a run that an application asked for.
void RefreshLocation() {
  GeoIpDetector::DeleteLocationInfoCache();
  GeoIpDetector::GetLocationInfo();
  GeoIpDetector::SaveLocationInfoCache();
}

}  // namespace

namespace TrelisInstaller {

const PageEntry* FindPage(const ViewTable& table, const std::string& page) {
  for (const PageEntry& entry : table.pages)
    if (page == entry.name) return &entry;
  return nullptr;
}

}  // namespace TrelisInstaller

ViewHolderImpl* ViewHolderImpl::Instance() {
  if (destroyed) throw std::runtime_error("Bad call of ViewHolderImpl::Instance()!");
  if (!instance) instance = new ViewHolderImpl();
  return instance;
}

void ViewHolderImpl::DestroyInstance() {
  if (!alive) return;
  destroyed = true;
  alive = false;
  delete instance.exchange(nullptr);
}

void ViewHolderImpl::SetViewTable(ViewTable table) {
  Views() = std::move(table);
}

bool ViewHolderImpl::IsGuiInitialized() {
  return alive;
}

std::wstring ViewHolderImpl::GetPageRole(const std::string& page) {
  const PageEntry* entry = FindPage(Views(), page);
  return entry && entry->role ? entry->role : L"";
}

ViewHolderImpl::ViewHolderImpl()
    : m_AppDetection(AreBlockingAppsRunning), m_FirstPageChoice([this] { return DefaultShow(); }) {
  const CommandLine& commandLine = CommandLine::Instance();
  if (IsRegistrationRun(commandLine)) return;
  SetDpiAwareness();
  SetEngineOptions();
  if (commandLine.HasParam(L"-Embedding") ||
      (commandLine.HasParam(L"/app-update") && !commandLine.HasParam(L"/update")))
    RefreshLocation();
  if (!commandLine.HasParam(L"/installer-update") && IsMainModuleInstalled())
    Options::OptionsImpl::Instance().StartMainModuleCheck();
}

ViewHolderImpl::~ViewHolderImpl() {
  alive = false;
  {
    const std::lock_guard lock(m_DetectionMutex);
    if (m_DetectionThread.joinable()) m_DetectionThread.join();
  }
  m_AutoUpdater.reset();
  m_ViewContext = GuiFramework::ViewContext();
  m_MainFrame.reset();
  m_MainWindow.reset();
  m_Storage.reset();
  m_Views.clear();
  m_TrayView.reset();
}

void ViewHolderImpl::InitViewHolder(HINSTANCE hinstance) {
  if (m_Initialized) return;
  HtmlViewHolder::Init();
  GuiFramework::ViewContext context;
  context.instance = hinstance;
  context.guiLoop = GetGuiLoop();
  context.storage = GetStorage(hinstance);
  context.icon = LoadIconW(hinstance, MAKEINTRESOURCEW(kIconId));
  context.localizer = std::make_shared<GuiFramework::GetTextLocalization::Localizer>();
  context.htmlLocalizer = std::make_shared<GuiFramework::CustomHtmlLocalizer>();
  m_ViewContext = context;
  if (context.localizer && !context.localizer->IsLoaded()) {
    context.localizer->Load(context.storage);
    context.localizer->SetLocaleId(GetUiLanguage());
  }
  m_Initialized = true;
  alive = true;
}

std::shared_ptr<GuiFramework::IStorage> ViewHolderImpl::GetStorage(HINSTANCE hinstance) {
  if (!m_Storage) {
    std::wstring folder;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetProductRegistryKey(),
                                 L"Use filesystem resources storage", folder);
    // A folder that is not there leaves the pages of the resources.
    if (!folder.empty() && !IsFolder(folder)) {
      LOG_INST(Warning) << L"The resources storage folder " << folder << L" does not exist";
    } else if (!folder.empty()) {
      LOG_INST(Debug) << L"base dir: " << folder;
      auto storage = std::make_shared<GuiFramework::FileSystemStorage>();
      storage->SetBaseDir(folder);
      m_Storage = storage;
    }
  }
  if (!m_Storage) m_Storage = std::make_shared<CustomDllStorage>(hinstance);
  return m_Storage;
}

bool ViewHolderImpl::RequireInitStatistic() {
  const CommandLine& commandLine = CommandLine::Instance();
  if (commandLine.HasParam(L"/check-updates")) {
    LOG_INST(Warning) << "OBSOLETE! Init ViewHolderImpl on /check-updates";
    return false;
  }
  if (commandLine.GetParam(L"/update") == L"finish") {
    LOG_INST(Warning) << "OBSOLETE! Init ViewHolderImpl on /update=finish";
    return false;
  }
  return true;
}

void ViewHolderImpl::Init() {
  InitViewHolder(GetHInstance());
  if (RequireInitStatistic()) {
    LOG_INST(Debug) << "init statistics ...";
    StatImpl::Instance().InitStatistics(0, CommandLine::Instance().GetArguments());
  }
  m_MainNotInstalled = !IsMainModuleInstalled();
  if (Views().tray) {
    m_TrayView = Views().tray(m_ViewContext, kIconId);
    m_TrayView->NotifyIcon(NIM_MODIFY);
  }
  StartFeatureDetection();
  SetLanguage(GetUiLanguage());
  CreateMainFrame();
  for (const auto& [name, view] : m_Views) m_MainWindow->AddView(1, view);
  m_MainWindow->InitializeComplete();
  SetDisplayVersion(true);
  if (m_FirstPageChoice()) {
    LOG_INST(Debug) << "Processing MSIs ...";
    GetPackageFinder().ProcessingMSIs();
  }
}

void ViewHolderImpl::CreateMainFrame() {
  if (!Views().mainFrame) throw std::logic_error("the view table has no main window");
  auto window = Views().mainFrame(kMainPage, m_ViewContext);
  auto frame = boost::dynamic_pointer_cast<IMainFarme>(window);
  if (!frame) throw std::logic_error("the main window is no main frame");
  m_MainWindow = window;
  m_MainFrame = frame;
  if (const PageEntry* welcome = FindPage(Views(), kWelcomePage); welcome && welcome->create) {
    m_Views[kWelcomePage] = welcome->create(winsim::FromUtf8(kWelcomePage), m_ViewContext);
  } else {
    LOG_INST(Error) << "No view of the page " << kWelcomePage;
  }
}

void ViewHolderImpl::CreatePageView(const std::string& page) {
  const PageEntry* entry = FindPage(Views(), page);
  if (!entry || !entry->create) {
    LOG_INST(Error) << "No view of the page " << page;
    return;
  }
  auto view = entry->create(winsim::FromUtf8(page), m_ViewContext);
  m_Views[page] = view;
  m_MainWindow->AddView(1, view);
  m_MainWindow->select("#frame-holder-1").update(true);
}

boost::shared_ptr<GuiFramework::HtmlFrameView> ViewHolderImpl::FindOrCreateView(const std::string& page) {
  if (m_Views.find(page) == m_Views.end()) CreatePageView(page);
  const auto it = m_Views.find(page);
  return it == m_Views.end() ? nullptr : it->second;
}

void ViewHolderImpl::ShowView(const std::string& page, bool checkApps) {
  if (m_MainFrame && m_MainFrame->InvokeRequired()) {
    m_MainFrame->BeginInvoke([this, page, checkApps] { ShowViewOnGuiThread(page, checkApps); });
    return;
  }
  ShowViewOnGuiThread(page, checkApps);
}

void ViewHolderImpl::ShowViewOnGuiThread(const std::string& page, bool checkApps) {
  LOG_INST(Debug) << "Show View " << page;
  const std::lock_guard lock(m_PageMutex);
  const auto view = FindOrCreateView(page);
  if (!view) {
    // Nothing of the run is on screen: no hidden window keeps the process alive.
    if (GetCurrentPage().empty() && m_MainFrame) m_MainFrame->Close();
    return;
  }
  if (!m_CloseAppsShown) {
    const std::lock_guard history(m_HistoryMutex);
    if (m_CurrentPage != page) m_PreviousPage = m_CurrentPage;
  }
  for (const auto& [name, other] : m_Views)
    if (name != page) m_MainWindow->HideView(other);
  if (NeedsClosedApps(page, checkApps) && AreAppsRunning()) {
    if (const auto closeView = FindOrCreateView(kCloseAppsPage)) {
      m_MainFrame->SetTopTextRole(GetPageRole(kCloseAppsPage));
      m_MainWindow->ShowView(closeView);
      m_CloseAppsShown = true;
      return;
    }
  }
  ShowOnFrame(page, view);
}

bool ViewHolderImpl::NeedsClosedApps(const std::string& page, bool checkApps) {
  if (!checkApps || m_EmbeddingMode || m_MainNotInstalled) return false;
  if (page == "removing.htm" || page == "modifing.htm" || page == "repairing.htm") return true;
  if (page == "uninstall-welcome.htm")
    return InstallerSettingsImpl::Instance().IsConfigChanged() && RunningAppChecker::IsZentiAppRunning();
  return page == "popup-silent.htm" && CommandLine::Instance().GetParam(L"/install-modules").empty();
}

void ViewHolderImpl::ShowOnFrame(const std::string& page,
                                 const boost::shared_ptr<GuiFramework::HtmlFrameView>& view) {
  m_MainFrame->SetTopTextRole(GetPageRole(page));
  m_MainWindow->ShowView(view);
  m_CloseAppsShown = false;
  {
    const std::lock_guard history(m_HistoryMutex);
    m_CurrentPage = page;
  }
  if (page != "interrupted.htm") StatImpl::Instance().SetPageId(page);
}

boost::shared_ptr<IMainFarme> ViewHolderImpl::GetMainFrame() {
  return m_MainFrame;
}

boost::shared_ptr<GuiFramework::HtmlCompositeView> ViewHolderImpl::GetMainWindow() {
  return m_MainWindow;
}

boost::shared_ptr<GuiFramework::TrayView> ViewHolderImpl::GetTrayView() {
  return m_TrayView;
}

GuiFramework::ViewContext ViewHolderImpl::GetViewContext() {
  return m_ViewContext;
}

std::string ViewHolderImpl::GetCurrentPage() {
  const std::lock_guard lock(m_HistoryMutex);
  return m_CurrentPage;
}

std::string ViewHolderImpl::GetPreviousPage() {
  const std::lock_guard lock(m_HistoryMutex);
  return m_PreviousPage;
}

void ViewHolderImpl::SetAppDetection(std::function<bool()> detection) {
  const std::lock_guard lock(m_DetectionMutex);
  m_AppDetection = std::move(detection);
}

void ViewHolderImpl::SetFirstPageChoice(std::function<bool()> choice) {
  m_FirstPageChoice = std::move(choice);
}

void ViewHolderImpl::StartFeatureDetection() {
  const std::lock_guard lock(m_DetectionMutex);
  if (m_DetectionThread.joinable()) m_DetectionThread.join();
  if (!m_AppDetection) return;
  m_DetectionThread =
      std::thread([this, detection = m_AppDetection] { m_AppsRunning.exchange(detection()); });
}

bool ViewHolderImpl::AreAppsRunning() {
  const std::lock_guard lock(m_DetectionMutex);
  if (m_DetectionThread.joinable()) m_DetectionThread.join();
  return m_AppsRunning;
}

void ViewHolderImpl::SetLanguage(unsigned localeId) {
  if (m_ViewContext.localizer) m_ViewContext.localizer->SetLocaleId(localeId);
  const std::wstring language = GetLanguage();
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", language);
  StatImpl::Instance().SetLanguage(language);
}

std::wstring ViewHolderImpl::GetLanguage() {
  if (!m_ViewContext.localizer) return L"en";
  return m_ViewContext.localizer->GetCurrentLocale()->GetLangId();
}
