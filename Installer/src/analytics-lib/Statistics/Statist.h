// The recorder: the node tree of the run's document and the content array of
// documents to deliver. Every operation but OverrideAppVersion holds the lock.
//
// The documents that earlier runs left in installation-log.json are loaded at
// Init. Send and Resend take the file's documents again (under the
// machine-wide backup lock, so that they include what other runs left
// meanwhile) in place of the loaded ones, followed by the run's own, and
// write them all back to the file before they are posted: a run that ends
// while its request runs leaves its document for the next run. A delivery
// takes the delivered documents out of the file.
#pragma once

#include <mutex>

#include "Statistics/EventNode.h"
#include "Statistics/IStatist.h"
#include "Statistics/ListNodes.h"
#include "Statistics/SetupNodes.h"

namespace AnalyticsLib {

class Statist : public IStatist {
 public:
  Statist() = default;
  ~Statist() override;

  void Init(const std::wstring& productCode, const std::wstring& productTitle,
            const std::wstring& appBuild) override;
  std::wstring GetInstallationId() override;
  std::wstring OnThankPage(const std::wstring& url) override;
  std::wstring OnAppOpen(const std::string& name, bool status, const std::string& error) override;
  void OverrideAppVersion(const std::wstring& build) override;
  void SetDownloadsParams(const Json& origin, const Json& current) override;
  void SetPrevDownloadsParams(const Json& previous) override;
  void SetLocationInfo(const Json& geoIP) override;
  void SetCommandLine(const std::wstring& commandLine) override;
  void SetLanguage(const std::wstring& language) override;
  void SetInstallerBuild(const std::wstring& build) override;
  void SetConfigId(const std::wstring& configId) override;
  void SetInstallerMode(InstallerMode mode) override;
  void SetInstallerError(const std::wstring& description, int code) override;
  void ClearInstallerError() override;
  void SetCancelEvent(const std::string& step, const std::string& reason) override;
  void SetUpgradeInfo(const std::wstring& product, const std::wstring& prevConfigId,
                      const std::wstring& prevInstallationId, const std::wstring& prevParams,
                      const std::wstring& status) override;
  void AppendDowloadModule(const std::wstring& name, const std::wstring& version, const std::wstring& status,
                           int timeSec, int fileSizeB, int speedBPerSec, const std::wstring& link,
                           int progress, const std::wstring& error, int errorCode) override;
  void AppendDownloadExternalApp(const std::wstring& name, const std::wstring& status, int timeSec,
                                 int fileSizeB, int speedBPerSec, const std::wstring& link) override;
  void AppendInstallModule(const std::wstring& name, const std::wstring& fileName,
                           const std::wstring& version, const std::wstring& upgradeCode,
                           const std::wstring& status, int timeSec, int progress, const std::wstring& error,
                           int errorCode) override;
  void AppendInstallExternalApp(const std::wstring& name, const std::wstring& status, int timeSec,
                                const std::wstring& browser) override;
  void AppendUninstalledModule(const std::wstring& name, const std::wstring& version,
                               const std::wstring& upgradeCode, const std::wstring& productCode,
                               const std::wstring& product) override;
  void AppendOffer(const std::string& name, const std::string& partnerId, bool accepted,
                   const std::wstring& browser) override;
  void AddOptionItemInfo(int kind, const std::string& name, const std::string& value) override;
  void ResetOptions() override;
  void OnClick(const std::string& view, const std::string& src, const std::string& ctrl, int linkId,
               const std::string& linkName, const std::string& url) override;
  bool Send(const std::shared_ptr<http::Settings>& settings) override;
  bool Resend(const std::shared_ptr<http::Settings>& settings) override;

  // The documents of installation-log.json in the working folder: all of them
  // when it holds an array; of a damaged file only its complete documents, the
  // file being set aside as installation-log.json.damaged. Documents not of the
  // installer's form are dropped, with one Error, and left out of the file.
  static void _LoadContent(Json& content, const std::wstring& folder);

 private:
  // Puts the documents of the backup file in the content in place of those
  // loaded or taken before, followed by the run's own, keeps the newest
  // kMaxKeptDocuments of them and writes those to the file, under the backup
  // lock: no more is ever sent.
  void MergeBackup();
  // After SendPackage: what of the content the backup file holds now.
  void SetSentContent(bool sent);
  // Replaces the event's child of the node's name; the event time of a timed node.
  std::wstring ReplaceEvent(const std::shared_ptr<NodeBase>& node);
  // The event's list of that kind, made and added on first use.
  template <typename List>
  std::shared_ptr<List> EventList(const std::string& name);

  std::recursive_mutex lock_;
  std::wstring folder_;
  std::unique_ptr<Setup> setup_;
  std::shared_ptr<OptionsInfo> optionsInfo_;
  std::shared_ptr<Clicks> clicks_;
  std::shared_ptr<Event> event_;
  std::shared_ptr<InstallerStep> installerStep_;
  Json content_;
  // How many documents at the start of the content came from the backup file.
  std::size_t fromBackup_ = 0;
};

}  // namespace AnalyticsLib
