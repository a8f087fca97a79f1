// Installed modules against the version on offer on the download server.
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/reg_file.h>
#include <winsim/testing/http_server.h>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "log/testing/LogCapture.h"
#include "options/OptionsImpl.h"
#include "settings/InstallerSettingsImpl.h"

namespace TrelisInstaller::Options {
namespace {

class OutOfDateTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    download_.Attach(machine());
    // The installed main module 20.0.10.3187 (x64) and an Edit module 20.0.9.1.
    winsim::regfile::Import(*winsim::hostfile::Read(std::string(QUORVEL_MSI_FIXTURES) + "/main-x64.reg"),
                            KEY_WOW64_64KEY);
    const std::wstring edit = L"C:\\Packages\\quorvel-20-edit-module-20.0.9.1-x64.msi";
    WriteFile(edit, installer_test::ReadHostFile(std::string(QUORVEL_PACKAGES_DIR) +
                                                 "/quorvel-20-edit-module-20.0.9.1-x64.msi"));
    ASSERT_EQ(MsiInstallProductW(edit.c_str(), L""), ERROR_SUCCESS);
  }
  void TearDown() override {
    if (options_) options_->Cleanup();
    MachineTest::TearDown();
  }
  OptionsImpl& Make() {
    if (options_) options_->Cleanup();
    commandLine_ = std::make_unique<CommandLine>(L"Quorvel20.exe");
    settings_ =
        std::make_unique<InstallerSettingsImpl>(*commandLine_, installer_test::SignedConfiguration().dump());
    options_ = std::make_unique<OptionsImpl>(*commandLine_, *settings_);
    return *options_;
  }
  // The main module's package on the server is named `name`.
  void Offer(const std::string& name) {
    server_.Redirect("/x64/module/main", 302, "/files/" + name);
    server_.Serve("/files/" + name, "MSI");
  }

  installer_test::DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  std::unique_ptr<CommandLine> commandLine_;
  std::unique_ptr<InstallerSettingsImpl> settings_;
  std::unique_ptr<OptionsImpl> options_;
};

TEST_F(OutOfDateTest, InstalledModulesAgainstTheVersionOnOffer) {
  const struct {
    const char* offered;
    tavr::ModulesConfiguration check;
    unsigned outOfDate;
    const char* newVersion;
    bool upToDate;
  } cases[] = {
      {"quorvel-20-startup-20.0.11.1-x64.msi", static_cast<tavr::ModulesConfiguration>(7), 3, "20.0.11.1",
       false},
      {"quorvel-20-startup-20.0.10.3187-x64.msi", static_cast<tavr::ModulesConfiguration>(7), 2,
       "20.0.10.3187", true},
      {"quorvel-20-startup-20.0.11.1-x64.msi", static_cast<tavr::ModulesConfiguration>(5), 1, "20.0.11.1",
       false},
      {"quorvel-20-startup-x64.msi", static_cast<tavr::ModulesConfiguration>(7), 0, "0.0.0.0", true},
  };
  for (const auto& c : cases) {
    Offer(c.offered);
    OptionsImpl& options = Make();
    options.StartMainModuleCheck();
    Config::FileVersion newVersion;
    EXPECT_EQ(options.GetOutOfDateModules(c.check, false, false, &newVersion, true), c.outOfDate)
        << c.offered;
    EXPECT_EQ(newVersion.ToString(), c.newVersion) << c.offered;
    EXPECT_EQ(options.IsMainModuleUpToDate(), c.upToDate) << c.offered;
    EXPECT_EQ(options.GetAppVersionText(), c.upToDate ? L"20.0.10.3187" : L"20.0.11.1") << c.offered;
  }

  Offer("quorvel-20-startup-20.0.11.1-x64.msi");
  OptionsImpl& options = Make();
  EXPECT_EQ(options.GetOutOfDateModules(tavr::Edit, false, false, nullptr, true), tavr::Edit);
  const int fetched = server_.Requests("/x64/module/main");
  Offer("quorvel-20-startup-20.0.9.1-x64.msi");
  EXPECT_EQ(options.GetOutOfDateModules(tavr::Main, false, false, nullptr, false), tavr::Edit)
      << "the first result serves the process";
  EXPECT_EQ(options.GetOutOfDateModules(tavr::Main, false, false, nullptr, true), tavr::Main)
      << "computed again with the stored answer of the server";
  EXPECT_EQ(server_.Requests("/x64/module/main"), fetched);
}

TEST_F(OutOfDateTest, NoServer) {
  LogCapture log(Log::Level::Debug);
  SetSetting("/network/endpoints", "{" + download_.Endpoint(winsim::testing::FreeLoopbackPort()) + "}");
  OptionsImpl& options = Make();
  EXPECT_EQ(
      options.GetOutOfDateModules(static_cast<tavr::ModulesConfiguration>(7), true, false, nullptr, false),
      OutOfDateFailed);
  EXPECT_EQ(
      options.GetOutOfDateModules(static_cast<tavr::ModulesConfiguration>(7), true, false, nullptr, false),
      OutOfDateFailed)
      << "a failure is not stored";
  EXPECT_EQ(log.Count("Failed to get out of date modules: "), 2u) << log.Text();
  EXPECT_EQ(log.Count("Installation fatal error "), 1u) << "one popup per process";
  options.StartMainModuleCheck();
  EXPECT_TRUE(options.IsMainModuleUpToDate());
  EXPECT_EQ(log.Count("Failed to detect is main module up to date: "), 1u);
}

}  // namespace
}  // namespace TrelisInstaller::Options
