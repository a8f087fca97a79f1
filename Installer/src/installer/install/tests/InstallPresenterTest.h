// The install presenter's tests' fixture: a download server on the loopback that
// offers the built module packages signed, and a main window and view that
// record what the presenter tells them.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <boost/make_shared.hpp>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "RecordingViews.h"
#include "config/ModulesInfo.h"
#include "folders/ProductFolders.h"
#include "install/InstallPresenter.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {

inline constexpr const char* kVersion = "20.0.10.3187";

inline std::string PackageName(tavr::ModulesConfiguration module, const std::string& version = kVersion) {
  return winsim::ToUtf8(GetModulesInfo().at(module).prefix) + version + "-x64.msi";
}

// Half the bytes of a built package: a transfer held there has reported its progress.
inline std::uint64_t HalfOf(const std::string& package) {
  return std::filesystem::file_size(std::string(QUORVEL_PACKAGES_DIR) + "/" + package) / 2;
}

// How the server offers a module's package.
struct Offer {
  std::string content;  // the built package served (name of the file in the build's packages)
  bool sign = true;
  bool tamper = false;  // a byte changed after signing
  int status = 200;
  // The server holds the transfer after this many bytes.
  std::uint64_t stallAfter = std::numeric_limits<std::uint64_t>::max();
  // Signed by a publisher the machine trusts that is not the product's maker.
  bool otherPublisher = false;
};

class InstallPresenterTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    download_.Attach(machine());
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module, {PackageName(module)});
    auto& options = Options::OptionsImpl::Instance();
    options.SetModules(static_cast<tavr::ModulesConfiguration>(7));
    // The built packages carry the application's feature, not every one the run would choose.
    ModulePropertyMaps properties = options.GetModulesMsiProperties();
    properties[L"main"][L"ADDLOCAL"] = L"product_feature";
    options.SetModulesMsiProperties(properties);
  }
  void TearDown() override {
    presenter_.reset();
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    MachineTest::TearDown();
  }

  // The module's URL leads to its package under the name of the right version.
  void Serve(tavr::ModulesConfiguration module, const Offer& offer) {
    const std::string name = PackageName(module);
    const std::filesystem::path file = temp_.path() / name;
    std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + offer.content, file,
                               std::filesystem::copy_options::overwrite_existing);
    if (offer.otherPublisher) {
      winsim::testing::TestPki pki;
      const auto root = pki.Root("other-root", "/CN=Other Publisher Root");
      const auto signer = pki.Issue(
          "other", root, winsim::testing::CertificateRequest("/CN=Other Publisher").Usage("codeSigning"));
      winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));
      winsim::trust::SignFile(file, signer.certificate, signer.key);
    } else if (offer.sign) {
      winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
    }
    download_.ServePackage("/x64/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name), name, file,
                           {offer.tamper, offer.status, offer.stallAfter});
  }

  // Changes the machine once the options' feature detection, which reads the
  // machine on a thread the options start, has ended: the process's machine
  // never changes under a running thread.
  void ChangeMachine(const std::string& pointer, const std::string& jsonText) {
    auto& options = Options::OptionsImpl::Instance();
    options.GetAvailableFeaturesOfMainModule();
    options.GetAvailableFeaturesOfCreateModule();
    SetSetting(pointer, jsonText);
  }

  InstallPresenter& Make(bool withView) {
    InstallPresenterHost host;
    host.getMainFrame = [this] { return frame_; };
    host.isUpdating = [this] { return updating_.load(); };
    presenter_ = std::make_unique<InstallPresenter>(host);
    if (withView) presenter_->SetView(&view_);
    presenter_->InitModuleWorkers();
    return *presenter_;
  }

  // The data folder a link to another folder, where a file of the module's package name stands; that file.
  std::filesystem::path LinkDataFolder(tavr::ModulesConfiguration module) {
    return installer_test::LinkFolderElsewhere(GetCommonFilesDir(), PackageName(module));
  }
  // The data folder is swapped for a link to another folder the moment the signature of Main's package
  // there is found valid; the other folder holds a validly signed copy of the package, which answers.
  std::filesystem::path SwapDataFolderAfterTheCheck() {
    const std::wstring elsewhere = GetCommonFilesDir() + L" elsewhere";
    const std::filesystem::path copy =
        winsim::Machine::Current().HostPath(elsewhere + L"\\" + winsim::FromUtf8(PackageName(tavr::Main)));
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(temp_.path() / PackageName(tavr::Main), copy);
    ChangeMachine("/traps/swapForLink",
                  nlohmann::json::array({{{"folder", winsim::ToUtf8(GetCommonFilesDir())},
                                          {"target", winsim::ToUtf8(elsewhere)},
                                          {"afterSignatureOf", winsim::ToUtf8(Cached(tavr::Main))}}})
                      .dump());
    return copy;
  }
  static std::wstring Cached(tavr::ModulesConfiguration module) {
    return GetCommonFilesDir() + L"\\" + winsim::FromUtf8(PackageName(module));
  }
  static bool Installed(tavr::ModulesConfiguration module) {
    return IsUpgradeCodeInstalled(GetModulesInfo().at(module).x64UpgradeCode);
  }
  static std::wstring Recorded(tavr::ModulesConfiguration module) {
    std::wstring path;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                 GetModulesInfo().at(module).name, path);
    return path;
  }
  static void ExpectAllInstalled() {
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) {
      const std::wstring& name = GetModulesInfo().at(module).name;
      EXPECT_TRUE(Installed(module)) << winsim::ToUtf8(name) << ": "
                                     << winsim::ToUtf8(Options::OptionsImpl::Instance().GetProperty(name));
    }
  }
  int Downloads() const {
    int count = 0;
    for (const auto& request : server_.Received())
      if (request.method == "GET" && request.target.rfind("/files/", 0) == 0) ++count;
    return count;
  }
  // The questions for the name behind a module's URL.
  int NameQuestions(tavr::ModulesConfiguration module) const {
    const std::string target = "/x64/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name);
    int count = 0;
    for (const auto& request : server_.Received())
      if (request.method == "HEAD" && request.target == target) ++count;
    return count;
  }

  installer_test::DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  winsim::testing::TempDir temp_;
  boost::shared_ptr<RecordingFrame> frame_ = boost::make_shared<RecordingFrame>();
  RecordingView view_;
  std::unique_ptr<InstallPresenter> presenter_;
  std::atomic<bool> updating_{false};
};

}  // namespace TrelisInstaller
