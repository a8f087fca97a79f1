/*
 * Builds the controller, starts the interface and takes both down again; most other methods hand
 * their call on to one of the parts. Instance makes the object, InitViewHolder the view context,
 * and Init then adds the tray view, the detection, the main frame and the first page. The parts
 * work on one shared m_State, so what Init stores there is what later request and tray calls find.
 * Atomics outside the object track its life, so a thread can ask whether the interface is up
 * without touching the controller.
 */
#include "controller/ViewHolderImpl.h"

#include <stdexcept>

#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/user.h>

#include "cache/PackageFinder.h"
#include "commandline/CommandLine.h"
#include "controller/EngineOptions.h"
#include "controller/TrayAndWindow.h"
#include "folders/UiLanguage.h"
#include "geoip/GeoIpDetector.h"
#include "integration/ProgramsAndFeatures.h"
#include "l10n/Localizer.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "pagel10n/CustomHtmlLocalizer.h"
#include "pages/IMainFarme.h"
#include "registry/RegistryWrapper.h"
#include "storage/FileSystemStorage.h"
#include "telemetry/StatImpl.h"
#include "tray/TrayView.h"
#include "uidata/CustomDllStorage.h"
#include "version/InstallationRegistryKey.h"

using namespace TrelisInstaller;

namespace {

constexpr WORD kIconId = 501;

std::atomic<ViewHolderImpl*> instance{nullptr};
// Never goes back to false: after the teardown Instance throws instead of making a second
// controller.
std::atomic<bool> destroyed{false};
std::atomic<bool> alive{false};

ViewTable& Views() {
  static ViewTable table;
  return table;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The first test is needed because INVALID_FILE_ATTRIBUTES has every bit set: for a missing path
  // 0xFFFFFFFF & 0x10 is not zero, and the path would pass as a folder.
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

ViewHolderImpl* ViewHolderImpl::Instance() {
  if (destroyed) throw std::runtime_error("Bad call of ViewHolderImpl::Instance()!");
  // The pointer is stored after the constructor has returned, so nothing the constructor runs may
  // call Instance: it would still find null and build another controller.
  if (!instance) instance = new ViewHolderImpl();
  return instance;
}

void ViewHolderImpl::DestroyInstance() {
  // A controller that InitViewHolder never completed is left in place, and Instance goes on
  // returning it.
  if (!alive) return;
  destroyed = true;
  alive = false;
  // The exchange empties the pointer before the destructor runs, and destroyed is already set, so
  // a call of Instance during the teardown throws rather than returning a half-destroyed object.
  delete instance.exchange(nullptr);
}

void ViewHolderImpl::SetViewTable(ViewTable table) {
  Views() = std::move(table);
}

bool ViewHolderImpl::IsGuiInitialized() {
  return alive;
}

std::wstring ViewHolderImpl::GetPageRole(const std::string& page) {
  return PageRole(Views(), page);
}

ViewHolderImpl::ViewHolderImpl()
    : m_Pages(m_State, m_Detection, Views()),
      m_AutoUpdate(m_State, m_Pages, m_Detection, &ViewHolderImpl::IsGuiInitialized),
      m_Requests(m_State, m_Pages, m_Detection, m_AutoUpdate),
      m_FirstPage(m_State, m_Pages, m_Detection, m_Requests),
      m_FirstPageChoice([this] { return m_FirstPage.Show(); }) {
  // Set ahead of the early return below, so the shared state has the page services in a
  // registration run too.
  m_State.pageServices = m_PageServices;
  const CommandLine& commandLine = CommandLine::Instance();
  // Registering or unregistering the server needs no interface, so DPI awareness, engine options,
  // location and module check are all skipped.
  if (IsRegistrationRun(commandLine)) return;
  SetDpiAwareness();
  SetEngineOptions();
  // COM passes -Embedding when it starts a server for a client. With /app-update alone the
  // location is fetched again; with /update beside it, it is not, unless -Embedding is there too.
  if (commandLine.HasParam(L"-Embedding") ||
      (commandLine.HasParam(L"/app-update") && !commandLine.HasParam(L"/update")))
    RefreshLocation();
  if (!commandLine.HasParam(L"/installer-update") && IsMainModuleInstalled())
    Options::OptionsImpl::Instance().StartMainModuleCheck();
}

ViewHolderImpl::~ViewHolderImpl() {
  alive = false;
  // Cut off first, because page views may hold the services through their own shared pointer and
  // must not reach a controller that is being taken apart.
  m_PageServices->Detach();
  // The updater goes while the frame, the window, the pages and the tray view still exist. These
  // resets run before the members' own destructors, so their order is set here and not by the
  // declarations.
  m_State.autoUpdater.reset();
  m_State.viewContext = GuiFramework::ViewContext();
  m_State.mainFrame.reset();
  m_State.mainWindow.reset();
  m_State.storage.reset();
  m_Pages.Clear();
  m_State.trayView.reset();
}

void ViewHolderImpl::InitViewHolder(HINSTANCE hinstance) {
  // Makes a second call harmless: the stored context, its storage and its localizers are kept.
  if (m_Initialized) return;
  HtmlViewHolder::Init();
  GuiFramework::ViewContext context;
  context.instance = hinstance;
  context.guiLoop = GetGuiLoop();
  context.storage = GetStorage(hinstance);
  context.icon = LoadIconW(hinstance, MAKEINTRESOURCEW(kIconId));
  context.localizer = std::make_shared<GuiFramework::GetTextLocalization::Localizer>();
  context.htmlLocalizer = std::make_shared<GuiFramework::CustomHtmlLocalizer>();
  m_State.viewContext = context;
  // The copy stored above shares this localizer by pointer, so loading it and setting its locale
  // here takes effect there as well.
  if (context.localizer && !context.localizer->IsLoaded()) {
    context.localizer->Load(context.storage);
    context.localizer->SetLocaleId(GetUiLanguage());
  }
  m_Initialized = true;
  // Raised last, so a thread that sees IsGuiInitialized return true finds the context already
  // stored and the localizer set up.
  alive = true;
}

std::shared_ptr<GuiFramework::IStorage> ViewHolderImpl::GetStorage(HINSTANCE hinstance) {
  // The registry is read only while no storage exists; later calls return the same object,
  // whatever the value has become since.
  if (!m_State.storage) {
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
      m_State.storage = storage;
    }
  }
  // Reached with no storage when the registry names no folder or one that does not exist; the
  // pages then come from the module's resources.
  if (!m_State.storage) m_State.storage = std::make_shared<CustomDllStorage>(hinstance);
  return m_State.storage;
}

// False only drops the statistics start: Init carries on with the rest of its steps in both of
// these modes.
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
  // Must come first, as the tray view below is made from the context that this stores.
  InitViewHolder(GetHInstance());
  if (RequireInitStatistic()) {
    LOG_INST(Debug) << "init statistics ...";
    StatImpl::Instance().InitStatistics(0, CommandLine::Instance().GetArguments());
  }
  m_State.mainNotInstalled = !IsMainModuleInstalled();
  // The table may have no tray entry. The tray view then stays empty, and the tray functions
  // return without doing anything.
  if (Views().tray) {
    m_State.trayView = Views().tray(m_State.viewContext, kIconId);
    m_State.trayView->NotifyIcon(NIM_MODIFY);
  }
  // Started ahead of the first page so that the check is already under way by the time a page or
  // request asks for its answer.
  m_Detection.Start();
  SetLanguage(GetUiLanguage());
  m_Pages.CreateMainFrame();
  // Needs the frame from the line before, and the next line uses mainWindow without a null check,
  // so these three calls must stay in this order.
  m_Pages.AddViewsToMainWindow();
  m_State.mainWindow->InitializeComplete();
  SetDisplayVersion(true);
  // The cached packages are processed after the page choice, and not at all when it returns false.
  if (m_FirstPageChoice()) {
    LOG_INST(Debug) << "Processing MSIs ...";
    GetPackageFinder().ProcessingMSIs();
  }
}

void ViewHolderImpl::CreateMainFrame() {
  m_Pages.CreateMainFrame();
}

void ViewHolderImpl::CreatePageView(const std::string& page) {
  m_Pages.CreatePageView(page);
}

// Goes straight to m_FirstPage, even when SetFirstPageChoice has given Init something else to run.
bool ViewHolderImpl::DefaultShow() {
  return m_FirstPage.Show();
}

void ViewHolderImpl::ShowView(const std::string& page, bool checkApps) {
  m_Pages.ShowView(page, checkApps);
}

boost::shared_ptr<IMainFarme> ViewHolderImpl::GetMainFrame() {
  return m_State.mainFrame;
}

boost::shared_ptr<GuiFramework::HtmlCompositeView> ViewHolderImpl::GetMainWindow() {
  return m_State.mainWindow;
}

boost::shared_ptr<GuiFramework::TrayView> ViewHolderImpl::GetTrayView() {
  return m_State.trayView;
}

GuiFramework::ViewContext ViewHolderImpl::GetViewContext() {
  return m_State.viewContext;
}

std::string ViewHolderImpl::GetCurrentPage() {
  return m_Pages.GetCurrentPage();
}

std::string ViewHolderImpl::GetPreviousPage() {
  return m_Pages.GetPreviousPage();
}

void ViewHolderImpl::StartFeatureDetection() {
  m_Detection.Start();
}

bool ViewHolderImpl::AreAppsRunning() {
  return m_Detection.AreAppsRunning();
}

void ViewHolderImpl::SetAppDetection(std::function<bool()> detection) {
  m_Detection.SetCheck(std::move(detection));
}

// Has an effect only before Init, which runs the choice once. The function must not be empty,
// since calling an empty std::function throws.
void ViewHolderImpl::SetFirstPageChoice(std::function<bool()> choice) {
  m_FirstPageChoice = std::move(choice);
}

void ViewHolderImpl::GoInstall(const std::string& fromPage) {
  m_Requests.GoInstall(fromPage);
}

void ViewHolderImpl::DoInstall(bool checkRunning) {
  m_Requests.DoInstall(checkRunning);
}

void ViewHolderImpl::InstallModule(const std::wstring& name) {
  m_Requests.InstallModule(name);
}

void ViewHolderImpl::InstallModules(const std::string& list) {
  m_Requests.InstallModules(list);
}

void ViewHolderImpl::Update(unsigned mode) {
  m_Requests.Update(mode);
}

void ViewHolderImpl::AutoUpdate(unsigned mode) {
  m_AutoUpdate.AutoUpdate(mode);
}

void ViewHolderImpl::ContinueInBackground(bool background) {
  m_AutoUpdate.ContinueInBackground(background);
}

void ViewHolderImpl::ShowCloseApplicationsPage() {
  m_AutoUpdate.ShowCloseApplicationsPage();
}

void ViewHolderImpl::PrepareInstallView() {
  m_Requests.PrepareInstallView();
}

bool ViewHolderImpl::CheckSignature() {
  return IsSignatureValid(m_State.mainFrame, m_Pages);
}

bool ViewHolderImpl::HasFailedWork() {
  return m_Requests.HasFailedWork();
}

void ViewHolderImpl::RetryInstall() {
  m_Requests.RetryInstall();
}

void ViewHolderImpl::GoToTray() {
  // The namespace is spelled out because the plain name would find this member and not the free
  // function that takes the state.
  TrelisInstaller::GoToTray(m_State);
}

void ViewHolderImpl::RemoveTrayIcon() {
  TrelisInstaller::RemoveTrayIcon(m_State);
}

void ViewHolderImpl::RestoreFromTray() {
  TrelisInstaller::RestoreFromTray(m_State);
}

void ViewHolderImpl::ShowTrayBalloon(const std::wstring& message) {
  TrelisInstaller::ShowTrayBalloon(m_State, message);
}

void ViewHolderImpl::DisableCloseButton() {
  TrelisInstaller::DisableCloseButton(m_State);
}

void ViewHolderImpl::SetLanguage(unsigned localeId) {
  if (m_State.viewContext.localizer) m_State.viewContext.localizer->SetLocaleId(localeId);
  // Read back from the localizer, so the registry and the statistics get the language id and not
  // the numeric locale; without a localizer both get "en".
  const std::wstring language = GetLanguage();
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", language);
  StatImpl::Instance().SetLanguage(language);
}

std::wstring ViewHolderImpl::GetLanguage() {
  if (!m_State.viewContext.localizer) return L"en";
  return m_State.viewContext.localizer->GetCurrentLocale()->GetLangId();
}
