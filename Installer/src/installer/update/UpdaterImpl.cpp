/*
 * Decides whether a newer installer is offered and reachable, and carries the service's reply from
 * one process to the next. IsNewVersionAvailable gets a reply from the saved file or the service,
 * ParseResponse takes its publishers and link, CheckRespVer compares versions, and a connection
 * test on the link has the last word. The reply and the flag telling whether its source is
 * authenticated are set together, since AddPublishers and SaveResponseToFile rely on the flag. The
 * self-update steps are passed on to the ISelfUpdateSteps object.
 */
#include "update/UpdaterImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "config/BuiltInKeys.h"
#include "config/JsonCrypto.h"
#include "config/JsonSettingsManagerImpl.h"
#include "config/JsonText.h"
#include "config/SettingsFile.h"
#include "downloader/Downloader.h"
#include "folders/ProductFolders.h"
#include "fs/AtomicFileWriter.h"
#include "fs/FolderHandle.h"
#include "fs/SmallFileReader.h"
#include "http/Errors.h"
#include "http/UrlScheme.h"
#include "log/Log.h"
#include "registry/RegistryWrapper.h"
#include "security/AdministratorsOnly.h"
#include "update/TrustedPublishers.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

// Where the new installer is looked for when the run has no download link.
// A saved reply is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxSavedReplySize = 1 << 20;
// A reply names a handful of publishers; past this many the rest are not read.
constexpr std::size_t kMaxPublishers = 64;

// The largest field of an executable's version record.
constexpr std::int64_t kMaxVersionField = 65535;

// A version member as a field of a version record: booleans count 0 or 1,
// fractions are cut towards zero; other types and numbers outside 0 to
// 65535 fail, as no installer's version record can hold them.
std::uint32_t VersionNumber(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // An unsigned value too large for int64 turns negative in the conversion and fails the first
  // test, so it cannot slip through as a small number.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= kMaxVersionField)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  if (value.is_number_float()) {
    // 3.9 becomes 3 and -0.5 becomes 0, while 65536.0 and NaN fail the range test and reach the
    // throw.
    const double number = std::trunc(value.get<double>());
    if (number >= 0 && number <= kMaxVersionField) return static_cast<std::uint32_t>(number);
  }
  throw std::invalid_argument("version member is not a version field (0 to 65535): " + value.dump());
}

// The service's own failures are logged with their codes.
void LogRequestFailure(const http::rest_error& e) {
  LOG_INST(Error) << "Request_CheckForUpdates failed. Error " << e.code << " " << e.message;
}

void LogConnectionFailure(const std::string& url, const http::rest_error& e) {
  LOG_INST(Error) << "IsNewVersionAvailable failed. Failed to detect connection to \"" << Log::Excerpt(url)
                  << "\". Error: " << e.code << " " << Log::Excerpt(e.message);
}

}  // namespace

std::wstring UpdatesInfoPath() {
  const std::wstring& folder = GetCommonFilesDir();
  // An empty path means the folder is unknown; loading and saving then do nothing.
  return folder.empty() ? std::wstring() : folder + L"\\updates-info.json";
}

void AddPublishers(nlohmann::ordered_json& reply, bool authenticatedSource) {
  const nlohmann::ordered_json& document = reply;
  const auto found = document.find("publishers");
  if (found == document.end()) {
    // A reply without publishers is kept, and saved, with "publishers": null.
    if (document.is_object()) reply["publishers"] = nullptr;
    return;
  }
  const nlohmann::ordered_json& publishers = *found;
  // This also ends the call for "publishers": null, the form in which a reply without usable
  // publishers is saved.
  if (!publishers.is_array()) return;
  if (!authenticatedSource) {
    // An empty list has nothing to ignore, so it causes no warning.
    if (!publishers.empty()) {
      LOG_INST(Warning)
          << "AddPublishers. The reply's publishers are ignored: its source is not authenticated";
    }
    return;
  }
  if (publishers.size() > kMaxPublishers) {
    LOG_INST(Warning) << "AddPublishers. Only the first " << kMaxPublishers << " of " << publishers.size()
                      << " publishers are read";
  }
  // Failures are counted and only the first text is kept, so a reply full of unreadable entries
  // gives one log line instead of up to 64.
  std::size_t failed = 0;
  std::string firstFailure;
  // The outer handler covers a failure to get the key, without which no entry can be read; the
  // inner one covers a single entry.
  try {
    const std::string key = BuiltInKey(KeyRole::Publishers);
    // With 70 publishers the count is 64, and with 3 it is 3.
    const std::size_t count = std::min(publishers.size(), kMaxPublishers);
    for (std::size_t i = 0; i < count; ++i) {
      // An entry that is not a string, not valid Base64 or not decryptable is skipped, and the
      // entries after it are still read.
      try {
        const std::string plain = RsaDecrypt(Base64Decode(publishers[i].get<std::string>()), key);
        TrustedPublishers::Add(winsim::FromUtf8(plain));
      } catch (const std::exception& e) {
        if (failed++ == 0) firstFailure = e.what();
      }
    }
  } catch (const std::exception& e) {
    LOG_INST(Error) << "AddPublishers. " << e.what();
  }
  if (failed) {
    LOG_INST(Error) << "AddPublishers. " << failed
                    << " publishers could not be read, the first: " << Log::Excerpt(firstFailure);
  }
}

UpdaterImpl::UpdaterImpl(std::shared_ptr<IUpdateSources> sources, std::shared_ptr<ISelfUpdateSteps> steps)
    : sources_(std::move(sources)), steps_(std::move(steps)) {}

void UpdaterImpl::CancelDownload() {
  std::shared_ptr<Downloader> running;
  {
    std::lock_guard lock(downloaderMutex_);
    // Locking the weak pointer keeps the download alive for the call below; null means that none
    // was set or that it has already ended.
    running = downloader_.lock();
  }
  // Called after the mutex is released, so a slow Cancel does not block SetDownloader.
  if (running) running->Cancel();
}

void UpdaterImpl::SetDownloader(std::weak_ptr<Downloader> downloader) {
  std::lock_guard lock(downloaderMutex_);
  downloader_ = std::move(downloader);
}

InstallerExitCode UpdaterImpl::UpdateInstaller_Prepare(std::wstring args) {
  // The steps receive this updater, so they can run the check, save the reply and register their
  // download through its public methods.
  return steps_->Prepare(*this, args);
}

InstallerExitCode UpdaterImpl::UpdateInstaller_Downloading(std::wstring args) {
  return steps_->Download(*this, args);
}

InstallerExitCode UpdaterImpl::UpdateInstaller_Installing(std::wstring args) {
  return steps_->Finish(args);
}

std::wstring UpdaterImpl::DownloadLink() const {
  // Waits for a running check to end, since that check holds the mutex throughout, its network
  // calls included.
  std::lock_guard lock(mutex_);
  return downloadLink_;
}

Config::FileVersion UpdaterImpl::RemoteVersion() const {
  std::lock_guard lock(mutex_);
  return remoteVersion_;
}

bool UpdaterImpl::IsNewVersionAvailable(bool useSaved) {
  // Held to the end of the check. GetUpdates, LoadResponseFromFile, ParseResponse and CheckRespVer
  // rely on this lock and must not take it themselves, because std::mutex is not recursive; for
  // the same reason DownloadLink() and RemoteVersion() cannot be called from here.
  std::lock_guard lock(mutex_);
  LOG_INST(Debug) << "Check if new version available ...";
  // A positive answer is final: the service is not asked again, and a saved reply is neither read
  // nor deleted.
  if (newVersionAvailable_) return true;
  int noUpdate = 0;
  RegistryWrapper::LoadInt(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), L"NoUpdate", noUpdate);
  if (noUpdate != 0) {
    LOG_INST(Warning) << "Installer Update disabled!";
    return false;
  }
  bool haveReply = false;
  if (useSaved) {
    haveReply = LoadResponseFromFile();
    // Requested whether or not the reply was accepted, so a saved reply is meant for one check
    // only.
    FSUtilBase::DeleteFileThroughFolder(UpdatesInfoPath());
  }
  // A missing or rejected file falls back to asking the service.
  if (!haveReply) haveReply = GetUpdates();
  if (haveReply) {
    ParseResponse();
    newVersionAvailable_ = CheckRespVer();
    // A newer version counts only if its download address can be reached; each handler below takes
    // the answer back, so a later call checks afresh.
    if (newVersionAvailable_) {
      LOG_INST(Debug) << "IsNewVersionAvailable from url " << Log::Excerpt(winsim::ToUtf8(downloadLink_));
      const std::string url = winsim::ToUtf8(downloadLink_);
      try {
        sources_->TestConnection(sources_->CreateHttpSettings(), url);
      } catch (const http::connection_error& e) {
        newVersionAvailable_ = false;
        LogConnectionFailure(url, e);
      } catch (const http::server_error& e) {
        newVersionAvailable_ = false;
        LogConnectionFailure(url, e);
      } catch (const std::exception& e) {
        newVersionAvailable_ = false;
        LOG_INST(Error) << "IsNewVersionAvailable failed. Failed to detect connection to \""
                        << Log::Excerpt(url) << "\". Error: " << Log::Excerpt(e.what());
      } catch (...) {
        newVersionAvailable_ = false;
        LOG_INST(Error) << "IsNewVersionAvailable failed. Failed to detect connection to \""
                        << Log::Excerpt(url) << "\". Unknow error!";
      }
    }
  }
  LOG_INST(Debug) << "New version available -> " << (newVersionAvailable_ ? "yes" : "no");
  return newVersionAvailable_;
}

bool UpdaterImpl::GetUpdates() {
  try {
    const std::wstring link = sources_->GetDownloadParameter(L"download_link");
    const std::wstring params = sources_->GetDownloadParameter(L"params");
    const auto settings = sources_->CreateHttpSettings();
    std::string replyUrl;
    // Received into a local first: if the request throws, response_ and its flag keep their
    // earlier, matching values.
    nlohmann::ordered_json reply =
        sources_->CheckForUpdates(settings, winsim::ToUtf8(sources_->GetConfigId()), winsim::ToUtf8(link),
                                  winsim::ToUtf8(params), replyUrl);
    response_ = std::move(reply);
    // Only a reply that came over https from a verified peer may name publishers.
    responseAuthenticated_ = settings && settings->VerifyPeer() && http::IsHttps(replyUrl);
    return true;
  } catch (const http::connection_error& e) {
    LogRequestFailure(e);
  } catch (const http::server_error& e) {
    LogRequestFailure(e);
  } catch (const std::exception& e) {
    LOG_INST(Error) << "Request_CheckForUpdates failed. " << e.what();
  } catch (...) {
    LOG_INST(Error) << "Request_CheckForUpdates failed. Unknow error!";
  }
  return false;
}

void UpdaterImpl::ParseResponse() {
  // Done outside the try below, so a missing or malformed link does not keep the publishers from
  // being read.
  AddPublishers(response_, responseAuthenticated_);
  try {
    // On an object without this member, operator[] adds it as null and get throws; the handler
    // logs that and downloadLink_ keeps its earlier value.
    const std::string link = response_["downloadLink"].get<std::string>();
    // An empty link or "fake" also leaves the earlier link in place.
    if (!link.empty() && link != "fake") downloadLink_ = winsim::FromUtf8(link);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
}

bool UpdaterImpl::CheckRespVer() {
  if (!response_.is_object()) return false;
  try {
    auto& version = response_["version"];
    // A missing field reads as null, which VersionNumber refuses, so an incomplete version ends in
    // the handler and counts as no update.
    const std::uint32_t major = VersionNumber(version["major"]);
    const std::uint32_t minor = VersionNumber(version["minor"]);
    const std::uint32_t build = VersionNumber(version["build"]);
    const std::uint32_t revision = VersionNumber(version["revision"]);
    remoteVersion_ = std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build) +
                     L"." + std::to_wstring(revision);
    const Config::FileVersion own = Config::FileVersion::InstallerVersion();
    // Only a strictly newer version is an update; an equal one is logged as information and an
    // older one as a warning.
    if (remoteVersion_ > own) {
      LOG_INST(Info) << "New version is " << remoteVersion_.ToString();
      return true;
    }
    if (remoteVersion_ == own)
      LOG_INST(Info) << "No newer version, local " << own.ToString() << " remote "
                     << remoteVersion_.ToString();
    else
      LOG_INST(Warning) << "Check for updates failed, version mismatch, local " << own.ToString()
                        << " remote " << remoteVersion_.ToString();
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
  return false;
}

bool UpdaterImpl::LoadResponseFromFile() {
  const std::wstring path = UpdatesInfoPath();
  if (path.empty() || !FileExists(path)) return false;
  try {
    std::optional<FSUtilBase::BoundedFileReader> file =
        FSUtilBase::BoundedFileReader::Open(path, kMaxSavedReplySize);
    if (!file) return false;
    // Whether the reply may name publishers is decided on the file read, whatever stands at its name by now.
    const bool onlyAdministratorsCanChange = OnlyAdministratorsCanChange(file->Handle());
    nlohmann::ordered_json document = ParseOrderedJson(file->ReadRest());
    JsonSettingsManagerImpl manager;
    // Verified while still in a local, so a rejected document leaves response_ untouched and the
    // caller goes on to ask the service.
    if (!manager.VerifySignature(nlohmann::json(document), BuiltInKey(KeyRole::Settings))) return false;
    response_ = std::move(document);
    // Set together with the reply it describes. A file that others can change may still supply the
    // version and link, but its publishers are ignored.
    responseAuthenticated_ = onlyAdministratorsCanChange;
    return true;
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  }
  return false;
}

void UpdaterImpl::SaveResponseToFile() {
  std::lock_guard lock(mutex_);
  try {
    // Null means no reply has been received, so there is nothing to hand on.
    if (response_.is_null()) return;
    // The next process trusts this file's publishers; hand on only authenticated ones.
    if (!responseAuthenticated_ && response_.is_object() && response_.contains("publishers"))
      response_["publishers"] = nullptr;
    JsonSettingsManagerImpl manager;
    // Signing comes after the publishers are cleared, because a change made later would not be
    // covered by the signature.
    manager.Sign(response_, BuiltInKey(KeyRole::SettingsPublic));
    // Two-space indentation with non-ASCII text kept as UTF-8; a string that is not valid UTF-8
    // makes dump throw, and then no file is written.
    const std::string text = response_.dump(2, ' ', false);
    const std::wstring path = UpdatesInfoPath();
    if (text.empty() || path.empty()) return;
    FSUtilBase::WriteFileAtomic(path, text, FSUtilBase::FileAccess::AdministratorsOnly);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  } catch (...) {
  }
}

}  // namespace TrelisInstaller
