#include "shell/SilentInstaller.h"

#include <boost/format.hpp>

#include <winsim/com.h>
#include <winsim/files.h>

#include "appconfig/AppConfig.h"
#include "cache/PackageFinder.h"
#include "commandline/CommandLine.h"
#include "config/ModulesInfo.h"
#include "fs/FSUtilBase.h"
#include "install/InstallPresenter.h"
#include "install/PackageRecord.h"
#include "integration/FeatureMaker.h"
#include "integration/InstalledCopy.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "os/ComInitializer.h"
#include "os/OsVersion.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "shell/ModuleSequence.h"
#include "shell/SilentLogFile.h"
#include "shell/SilentMessageLog.h"
#include "telemetry/StatImpl.h"
#include "update/SignatureCheck.h"
#include "version/InstallationRegistryKey.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

constexpr unsigned kWindows2008R2 = 4;
constexpr auto kAllModules = static_cast<tavr::ModulesConfiguration>(tavr::Main | tavr::Edit | tavr::OCR);
constexpr tavr::ModulesConfiguration kOrder[] = {tavr::Main, tavr::Edit, tavr::OCR};

bool Has(tavr::ModulesConfiguration set, tavr::ModulesConfiguration module) {
  return (set & module) != 0;
}

void InitStatistics() {
  LOG_INST(Debug) << "init statistics ...";
  StatImpl::Instance().InitStatistics(kSilentInstall, CommandLine::Instance().GetArguments());
  StatImpl::Instance().WaitForInit();
  LOG_INST(Debug) << "init statistics - ok";
}

// A refusal of CanRunInstall: analytics error, the "/log" file, analytics sent.
InstallerExitCode Refuse(const std::wstring& message, InstallerExitCode code) {
  StatImpl::Instance().SetInstallerError(message, static_cast<int>(code));
  WriteSilentLogFile(message, code);
  return code;
}

void SendStatistics() {
  LOG_INST(Debug) << "Sending statistic ...";
  StatImpl::Instance().Send(true);
}

void SaveLanguage() {
  std::wstring language = CommandLine::Instance().GetParam(L"/application_language");
  if (language.empty()) language = L"en";
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", language);
  StatImpl::Instance().SetLanguage(language);
}

// What an update run installs: the installed modules that are out of date,
// and the run's modules that are not installed (what a killed run left out).
// An out-of-date module is not removed first: its new package replaces it
// (a major upgrade), so a package that fails its checks leaves it in place,
// and a new Main's install replaces the out-of-date Edit and OCR itself.
// Answers ModuleUpToDate when there is nothing, with `fatal` set when nothing
// installed is out of date.
InstallerExitCode ChooseUpdateModules(Options::IOptions& options, tavr::ModulesConfiguration installed,
                                      tavr::ModulesConfiguration& chosen, bool& fatal) {
  const tavr::ModulesConfiguration outOfDate =
      options.GetOutOfDateModules(kAllModules, false, false, nullptr, false);
  const auto missing =
      static_cast<tavr::ModulesConfiguration>(options.GetModules() & ~installed & kAllModules);
  if (outOfDate == Options::OutOfDateFailed) {
    chosen = static_cast<tavr::ModulesConfiguration>(installed | missing);
  } else {
    chosen = static_cast<tavr::ModulesConfiguration>((installed & outOfDate) | missing);
  }
  if (chosen != tavr::None) return InstallerExitCode::Success;
  fatal = outOfDate == tavr::None;
  return InstallerExitCode::ModuleUpToDate;
}

// The run cannot make the product whole: its log line, its analytics error
// (the first of the run stays) and its entry in the message log.
InstallerExitCode RegistrationFailed(const std::wstring& text) {
  LOG_INST(Error) << text;
  const auto code = InstallerExitCode::UpdateInstallerFail;
  if (!StatImpl::Instance().HasInstallerError())
    StatImpl::Instance().SetInstallerError(text, static_cast<int>(code));
  SilentMessageLog::Instance().Append(text);
  return code;
}

// The installed product's installation record, entry, app-config.json and
// enabled update task, also where an earlier run ended before them; the
// failure text of what is missing afterwards, empty when nothing is.
std::wstring CompleteRegistration() {
  if (!IsMainModuleInstalled()) return L"";
  switch (InstallPresenter::CompleteRegistration(RecordedPackage(GetModulesInfo().at(tavr::Main).name))) {
    case InstallPresenter::RegistrationGap::Record:
      return L"Cannot write the installation record";
    case InstallPresenter::RegistrationGap::Entry:
      return L"Cannot register the installation in Programs and Features";
    case InstallPresenter::RegistrationGap::None:
      break;
  }
  return L"";
}

// The installer copy that the entry and the task start, the modules and the
// registration; `fatal` as for InstallModules. The modules' downloads begin
// while the copy registers itself. A run after which no module is installed
// takes back what it registered for the product.
InstallerExitCode InstallAndRegister(bool& fatal) {
  CopyRegistration copy;
  if (copy.target().empty() || !PathFileExistsW(copy.target().c_str())) {
    copy.Finish();
    fatal = true;
    return RegistrationFailed(L"Cannot copy the installer to " + copy.target());
  }
  const InstallerExitCode result = InstallModules(fatal);
  copy.Finish();
  if (fatal && result != InstallerExitCode::ModuleUpToDate) {
    if (Options::OptionsImpl::Instance().GetInstalledModules() == tavr::None)
      InstallPresenter::WithdrawRegistration(copy.target());
    return result;
  }
  const std::wstring missing = CompleteRegistration();
  if (missing.empty()) return result;
  fatal = true;
  return RegistrationFailed(missing);
}

}  // namespace

std::wstring GetModuleName(tavr::ModulesConfiguration module, tavr::ModulesConfiguration modules) {
  if (!Has(modules, module)) return L"";
  switch (module) {
    case tavr::Main:
      return L"main";
    case tavr::Edit:
      return L"edit";
    case tavr::OCR:
      return L"ocr";
    default:
      return L"";
  }
}

void SetInstallerErrorByCode(InstallerExitCode code) {
  const wchar_t* text = nullptr;
  switch (code) {
    case InstallerExitCode::InstallerBadSign:
      text = L"Installer signature is invalid.";
      break;
    case InstallerExitCode::DownloadInstallerFail:
      text = L"Silent download installer error.";
      break;
    case InstallerExitCode::DownloadModuleFail:
      text = L"Silent download modules error.";
      break;
    case InstallerExitCode::InstallModuleFail:
      text = L"Silent install modules error.";
      break;
    case InstallerExitCode::ModuleUpToDate:
      text = L"Silent installation warning. Already up to date.";
      break;
    case InstallerExitCode::ModuleBadSign:
      text = L"Module signature is invalid.";
      break;
    case InstallerExitCode::MainModuleNotInstalled:
      text = L"Main module is not installed.";
      break;
    case InstallerExitCode::ModuleVersionNotMatch:
      text = L"Module's version does not match.";
      break;
    case InstallerExitCode::ModuleNotFound:
      text = L"MSI package is invalid.";
      break;
    case InstallerExitCode::BadAppConfig:
      text = L"Installer file is damaged.";
      break;
    case InstallerExitCode::Cancel:
      text = L"Silent installation cancelled.";
      break;
    default:
      return;
  }
  StatImpl::Instance().SetInstallerError(text, static_cast<int>(code));
}

std::future<bool> StartOwnSignatureCheck() {
  return std::async(std::launch::async, [] { return CheckSignature(FSUtilBase::GetModulePath(), L""); });
}

InstallerExitCode CanRunInstall(std::future<bool> ownSignature) {
  if (OsVersion::Instance().GetVersion() < kWindows2008R2) {
    const ComInitializer apartment(COINIT_APARTMENTTHREADED);
    InitStatistics();
    const std::wstring message =
        (boost::wformat(L"The application can not be run on %1%") % OsVersion::Instance().GetFullName())
            .str();
    const InstallerExitCode code = Refuse(message, InstallerExitCode::HigherOSReq);
    LOG_INST(Warning) << message;
    SendStatistics();
    return code;
  }
  try {
    const std::wstring path = FSUtilBase::GetModulePath();
    LOG_INST(Debug) << L"CheckSignature " << path;
    if (ownSignature.get()) return InstallerExitCode::Success;
    const ComInitializer apartment(COINIT_APARTMENTTHREADED);
    InitStatistics();
    const InstallerExitCode code =
        Refuse(L"Installer signature is invalid.", InstallerExitCode::InstallerBadSign);
    SendStatistics();
    return code;
  } catch (const std::exception&) {
    StatImpl::Instance().SetInstallerError(L"Unknown error", static_cast<int>(InstallerExitCode::Unknown));
    WriteSilentLogFile(L"Unknown error", InstallerExitCode::Unknown);
    return InstallerExitCode::Unknown;
  }
}

InstallerExitCode InstallModules(bool& fatal) {
  LOG_INST(Debug) << "Processing MSIs ...";
  GetPackageFinder().ProcessingMSIs();
  Options::OptionsImpl& options = Options::OptionsImpl::Instance();
  const tavr::ModulesConfiguration installed = options.GetInstalledModulesAtStart();
  tavr::ModulesConfiguration chosen = options.GetModules();
  if (installed == tavr::None) {
    options.SetExtraMode(Options::ExtraMode_t::Install);
  } else {
    if (const InstallerExitCode none = ChooseUpdateModules(options, installed, chosen, fatal);
        none != InstallerExitCode::Success)
      return none;
    options.SetExtraMode(Options::ExtraMode_t::Update);
    options.SetModules(chosen);
  }
  std::vector<tavr::ModulesConfiguration> modules;
  for (const tavr::ModulesConfiguration module : kOrder)
    if (Has(chosen, module)) modules.push_back(module);
  tavr::ModulesConfiguration failed = tavr::None;
  const InstallerExitCode result = InstallModulesInOrder(modules, failed);
  fatal = failed == tavr::Main;
  return result;
}

InstallerExitCode InstallAll() {
  const ComInitializer apartment(COINIT_APARTMENTTHREADED);
  LOG_INST(Debug) << "Save origin downloader params ...";
  WebDownloaderData::Instance().Impl().SaveOriginDownloaderParams();
  LOG_INST(Debug) << "init statistics ...";
  StatImpl::Instance().InitStatistics(kSilentInstall, CommandLine::Instance().GetArguments());
  LOG_INST(Debug) << "saving app-config.json ...";
  SaveAppConfig(InstallerSettingsImpl::Instance(), Options::OptionsImpl::Instance(), false);
  SaveLanguage();
  Options::OptionsImpl::Instance().ReportOptions();
  bool fatal = false;
  const InstallerExitCode result = InstallAndRegister(fatal);
  if (fatal) {
    if (result == InstallerExitCode::ModuleUpToDate)
      SilentMessageLog::Instance().Append(L"Silent installation warning. Already up to date.");
    SetInstallerErrorByCode(result);
    SendStatistics();
    WriteSilentLogFile(SilentMessageLog::Instance().GetText(), result);
    return result;
  }
  ExecDefaultSettings();
  // A module after Main that failed fails the run, with its own code.
  const bool failed = !IsSuccessExitCode(result) && result != InstallerExitCode::ModuleUpToDate;
  const InstallerExitCode end = failed ? result : InstallerExitCode::Success;
  WriteSilentLogFile(SilentMessageLog::Instance().GetText(), end);
  if (failed) SetInstallerErrorByCode(result);
  SendStatistics();
  return end;
}

}  // namespace TrelisInstaller
