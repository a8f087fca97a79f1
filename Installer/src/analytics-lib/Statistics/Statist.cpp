#include "Statistics/Statist.h"

#include <algorithm>

#include <winsim/files.h>

#include "Statistics/BackupFile.h"
#include "Statistics/BackupLock.h"
#include "Statistics/InstallationId.h"
#include "Statistics/Sender.h"
#include "Statistics/System.h"
#include "log/Log.h"

namespace AnalyticsLib {

std::shared_ptr<IStatist> CreateStatistImpl(const std::wstring& productCode, const std::wstring& productTitle,
                                            const std::wstring& appBuild) {
  auto statist = std::make_shared<Statist>();
  statist->Init(productCode, productTitle, appBuild);
  return statist;
}

Statist::~Statist() = default;

void Statist::Init(const std::wstring& productCode, const std::wstring& productTitle,
                   const std::wstring& appBuild) {
  std::lock_guard lock(lock_);
  folder_ = GetCommonFilesDir();
  event_ = std::make_shared<Event>(appBuild);
  const std::wstring installationId = GetOrGenarateInstallationID();
  setup_ = std::make_unique<Setup>(std::make_shared<Installation>(installationId, productCode, productTitle));
  installerStep_ = std::make_shared<InstallerStep>();
  event_->AddNode(std::make_shared<System>());
  event_->AddNode(installerStep_);
  BackupLock backupLock;
  _LoadContent(content_, folder_);
  // Documents of a damaged file, now set aside, are the run's to keep.
  const bool kept = GetFileAttributesW(BackupFilePath(folder_).c_str()) != INVALID_FILE_ATTRIBUTES;
  fromBackup_ = kept && content_.is_array() ? content_.size() : 0;
}

std::wstring Statist::GetInstallationId() {
  std::lock_guard lock(lock_);
  return setup_ ? setup_->GetInstallationId() : std::wstring();
}

std::wstring Statist::ReplaceEvent(const std::shared_ptr<NodeBase>& node) {
  event_->AddNode(node);
  const auto timed = std::dynamic_pointer_cast<TimedNode>(node);
  return timed ? timed->GetEventTime() : std::wstring();
}

template <typename List>
std::shared_ptr<List> Statist::EventList(const std::string& name) {
  if (auto list = std::dynamic_pointer_cast<List>(event_->FindNode(name))) return list;
  auto list = std::make_shared<List>();
  event_->AddNode(list);
  return list;
}

std::wstring Statist::OnThankPage(const std::wstring& url) {
  std::lock_guard lock(lock_);
  if (!event_) return {};
  return ReplaceEvent(std::make_shared<ThankYou>(url));
}

std::wstring Statist::OnAppOpen(const std::string& name, bool status, const std::string& error) {
  std::lock_guard lock(lock_);
  if (!event_) return {};
  return ReplaceEvent(std::make_shared<AppOpen>(name, status, error));
}

void Statist::OverrideAppVersion(const std::wstring& build) {
  if (event_) event_->SetAppBuild(build);
}

void Statist::SetDownloadsParams(const Json& origin, const Json& current) {
  std::lock_guard lock(lock_);
  if (setup_) {
    OriginDownloaderParams params(origin);
    setup_->ToJson()[params.GetName()] = params.ToJson();
  }
  if (event_) event_->AddNode(std::make_shared<CurrentDownloaderParams>(current));
}

void Statist::SetPrevDownloadsParams(const Json& previous) {
  std::lock_guard lock(lock_);
  if (!setup_ || IsEmptyContent(previous)) return;
  PrevVersionDownloaderParams params(previous);
  setup_->ToJson()[params.GetName()] = params.ToJson();
}

void Statist::SetLocationInfo(const Json& geoIP) {
  std::lock_guard lock(lock_);
  if (event_) event_->AddNode(std::make_shared<GeoIP>(geoIP));
}

void Statist::SetCommandLine(const std::wstring& commandLine) {
  std::lock_guard lock(lock_);
  if (installerStep_) installerStep_->SetCommandLine(commandLine);
}

void Statist::SetLanguage(const std::wstring& language) {
  std::lock_guard lock(lock_);
  if (installerStep_) installerStep_->SetLanguage(language);
}

void Statist::SetInstallerBuild(const std::wstring& build) {
  std::lock_guard lock(lock_);
  if (installerStep_) installerStep_->SetBuild(build);
}

void Statist::SetConfigId(const std::wstring& configId) {
  std::lock_guard lock(lock_);
  if (installerStep_) installerStep_->SetConfigId(configId);
}

void Statist::SetInstallerMode(InstallerMode mode) {
  std::lock_guard lock(lock_);
  if (installerStep_) installerStep_->SetMode(mode);
}

void Statist::SetInstallerError(const std::wstring& description, int code) {
  std::lock_guard lock(lock_);
  if (event_) ReplaceEvent(std::make_shared<InstallerError>(description, code));
}

void Statist::ClearInstallerError() {
  std::lock_guard lock(lock_);
  if (event_) event_->RemoveNode(event_->FindNode("installerError"));
}

void Statist::SetCancelEvent(const std::string& step, const std::string& reason) {
  std::lock_guard lock(lock_);
  if (event_) ReplaceEvent(std::make_shared<Cancel>(step, reason));
}

void Statist::SetUpgradeInfo(const std::wstring& product, const std::wstring& prevConfigId,
                             const std::wstring& prevInstallationId, const std::wstring& prevParams,
                             const std::wstring& status) {
  std::lock_guard lock(lock_);
  if (event_)
    ReplaceEvent(std::make_shared<Upgrade>(product, prevConfigId, prevInstallationId, prevParams, status));
}

void Statist::AppendDowloadModule(const std::wstring& name, const std::wstring& version,
                                  const std::wstring& status, int timeSec, int fileSizeB, int speedBPerSec,
                                  const std::wstring& link, int progress, const std::wstring& error,
                                  int errorCode) {
  std::lock_guard lock(lock_);
  if (!event_) return;
  EventList<Download>("download")
      ->AddItem(std::make_shared<DownloadItemModule>(name, status, timeSec, fileSizeB, speedBPerSec, link,
                                                     version, progress, error, errorCode));
}

void Statist::AppendDownloadExternalApp(const std::wstring& name, const std::wstring& status, int timeSec,
                                        int fileSizeB, int speedBPerSec, const std::wstring& link) {
  std::lock_guard lock(lock_);
  if (!event_) return;
  EventList<Download>("download")
      ->AddItem(
          std::make_shared<DownloadItemExternalApp>(name, status, timeSec, fileSizeB, speedBPerSec, link));
}

void Statist::AppendInstallModule(const std::wstring& name, const std::wstring& fileName,
                                  const std::wstring& version, const std::wstring& upgradeCode,
                                  const std::wstring& status, int timeSec, int progress,
                                  const std::wstring& error, int errorCode) {
  std::lock_guard lock(lock_);
  if (!event_) return;
  EventList<Install>("install")->AddItem(std::make_shared<InstallItemModule>(
      name, fileName, version, upgradeCode, status, timeSec, progress, error, errorCode));
}

void Statist::AppendInstallExternalApp(const std::wstring& name, const std::wstring& status, int timeSec,
                                       const std::wstring& browser) {
  std::lock_guard lock(lock_);
  if (!event_) return;
  auto item = std::make_shared<InstallItemExternalApp>();
  item->Fill(name, status, timeSec, browser);
  EventList<Install>("install")->AddItem(item);
}

void Statist::AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                                      const std::wstring& upgradeCode, const std::wstring& productCode,
                                      const std::wstring& product) {
  std::lock_guard lock(lock_);
  if (!event_) return;
  EventList<Uninstall>("uninstall")
      ->AddItem(std::make_shared<UninstallItemModule>(name, version, upgradeCode, productCode, product));
}

void Statist::AppendOffer(const std::string& name, const std::string& partnerId, bool accepted,
                          const std::wstring& browser) {
  std::lock_guard lock(lock_);
  if (!event_) return;
  auto offer = std::make_shared<Offer>();
  offer->AddItem(
      std::make_shared<OfferItem>(name, partnerId, accepted ? "Accepted" : "notAccepted", browser));
  event_->AddNode(offer);
}

void Statist::AddOptionItemInfo(int kind, const std::string& name, const std::string& value) {
  std::lock_guard lock(lock_);
  if (!optionsInfo_) optionsInfo_ = std::make_shared<OptionsInfo>();
  optionsInfo_->AddItem(std::make_shared<OptionItemInfo>(kind, name, value));
}

void Statist::ResetOptions() {
  std::lock_guard lock(lock_);
  if (optionsInfo_) optionsInfo_->Reset();
}

void Statist::OnClick(const std::string& view, const std::string& src, const std::string& ctrl, int linkId,
                      const std::string& linkName, const std::string& url) {
  std::lock_guard lock(lock_);
  if (!clicks_) clicks_ = std::make_shared<Clicks>();
  clicks_->AddClick(std::make_shared<Click>(view, src, ctrl, linkId, linkName, url));
}

bool Statist::Send(const std::shared_ptr<http::Settings>& settings) {
  std::lock_guard lock(lock_);
  LOG_ANAL(Debug) << "Sending statistic ...";
  if (setup_ && event_) {
    if (clicks_) event_->AddNode(clicks_);
    if (optionsInfo_) event_->AddNode(optionsInfo_);
    setup_->AttachEvent(event_);
  }
  if (setup_) {
    Json document = Json::object();
    document["setup"] = setup_->ToJson();
    if (content_.is_null()) content_ = Json::array();
    content_.push_back(std::move(document));
  }
  MergeBackup();
  const bool sent = SendPackage(folder_, content_, settings);
  SetSentContent(sent);
  LOG_ANAL(Debug) << "Statistic sent, res " << (sent ? 1 : 0);
  return sent;
}

bool Statist::Resend(const std::shared_ptr<http::Settings>& settings) {
  std::lock_guard lock(lock_);
  MergeBackup();
  if (IsEmptyContent(content_)) return false;
  LOG_ANAL(Debug) << "Resending statistic ...";
  const bool sent = SendPackage(folder_, content_, settings);
  SetSentContent(sent);
  LOG_ANAL(Debug) << "Statistic sent, res " << (sent ? 1 : 0);
  return sent;
}

void Statist::MergeBackup() {
  BackupLock backupLock;
  Json merged = Json::array();
  _LoadContent(merged, folder_);
  if (content_.is_array()) {
    const auto own = content_.begin() + static_cast<std::ptrdiff_t>(std::min(fromBackup_, content_.size()));
    merged.insert(merged.end(), own, content_.end());
  }
  // What is sent is what the backup keeps: the newest documents.
  if (!merged.empty() || content_.is_array()) content_ = NewestDocuments(merged);
  fromBackup_ = content_.is_array() ? content_.size() : 0;
  if (!IsEmptyContent(content_)) StoreBackup(content_, BackupFilePath(folder_));
}

void Statist::SetSentContent(bool sent) {
  // The backup file keeps the content until a delivery takes it out.
  fromBackup_ = !sent && content_.is_array() ? content_.size() : 0;
}

void Statist::_LoadContent(Json& content, const std::wstring& folder) {
  const std::wstring backup = BackupFilePath(folder);
  bool whole = false;
  try {
    LoadBackupFile(content, backup);
    whole = true;
  } catch (const std::exception& e) {
    LOG_ANAL(Error) << e.what();
  }
  const std::size_t dropped = DropForeignDocuments(content);
  if (dropped == 0) return;
  LOG_ANAL(Error) << backup << L": " << dropped
                  << L" documents do not have the form the installer writes; they are dropped";
  // The file keeps the installer's documents alone, so the next load drops nothing.
  if (whole) StoreBackup(content, backup);
}

}  // namespace AnalyticsLib
