// The self-updater's update check: asks the update service (or takes the reply
// that the previous process of the update chain saved), adds the publishers
// the reply names to the trusted publishers, and decides whether a newer
// installer is offered and reachable. The reply is handed to the next process
// as updates-info.json in the product's data folder.
//
// Anyone with the installer can produce a correctly "signed" reply file or
// encrypt publisher names, so publishers count only from a source that is
// authenticated otherwise: a reply received while TLS peers are verified, or a
// saved file that only SYSTEM and the administrators can change (the updater
// writes it so). Publishers from any other source are logged and skipped.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "update/IUpdater.h"
#include "update/SelfUpdateSteps.h"
#include "update/UpdateSources.h"
#include "version/FileVersion.h"

class Downloader;

namespace TrelisInstaller {

class UpdaterImpl : public IUpdater {
 public:
  UpdaterImpl(std::shared_ptr<IUpdateSources> sources, std::shared_ptr<ISelfUpdateSteps> steps);
  // The process's updater over the process's own sources (library
  // installer_update_sources), made on first use.
  static UpdaterImpl& Instance();

  bool IsNewVersionAvailable(bool useSaved) override;
  void CancelDownload() override;
  InstallerExitCode UpdateInstaller_Prepare(std::wstring args) override;
  InstallerExitCode UpdateInstaller_Downloading(std::wstring args) override;
  InstallerExitCode UpdateInstaller_Installing(std::wstring args) override;
  // The download of the new installer that CancelDownload reaches.
  void SetDownloader(std::weak_ptr<Downloader> downloader);
  // Signs the last reply and writes it to updates-info.json (atomically,
  // SYSTEM and administrators only); the publishers of a reply whose source
  // was not authenticated are written as null. Never throws.
  void SaveResponseToFile();

  std::wstring DownloadLink() const;
  Config::FileVersion RemoteVersion() const;

 private:
  bool GetUpdates();
  void ParseResponse();
  bool CheckRespVer();
  bool LoadResponseFromFile();

  std::shared_ptr<IUpdateSources> sources_;
  std::shared_ptr<ISelfUpdateSteps> steps_;
  std::mutex downloaderMutex_;  // guards downloader_ alone, so a cancel never waits for a check
  std::weak_ptr<Downloader> downloader_;
  mutable std::mutex mutex_;  // one check at a time; guards the fields below
  std::wstring downloadLink_;
  Config::FileVersion remoteVersion_;
  nlohmann::ordered_json response_;
  bool responseAuthenticated_ = false;  // where response_ came from may name publishers
  bool newVersionAvailable_ = false;    // once true, true for the life of the updater
};

// Appends the publisher subjects of a reply (its "publishers" member, each
// Base64 of RSA-OAEP blocks under the publishers key) to the trusted
// publishers, when the reply's source is authenticated. Reading a missing
// member adds it as null.
void AddPublishers(nlohmann::ordered_json& reply, bool authenticatedSource);

// updates-info.json in the product's data folder.
std::wstring UpdatesInfoPath();

}  // namespace TrelisInstaller
