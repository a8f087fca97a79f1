/*
 * Exercises module removal and restoration against a simulated Windows machine, with built MSI
 * packages installed on it. The base fixture installs a package and writes its registry record,
 * and the tests then check which products and records are left after a removal by upgrade codes,
 * by module name or by version. The derived fixture adds a download server that offers main
 * version 20.0.10.3187, the measure for calling a child out of date, and run options built from a
 * signed configuration. Tests that look at analytics start a log server before InitStatistics and
 * read its posts after Send and Release.
 */
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "SetupLogServer.h"
#include "Statistics/Json.h"
#include "config/ModulesInfo.h"
#include "install/ChildModulesReplacement.h"
#include "install/UninstallHelper.h"
#include "msi/MsiErrors.h"
#include "msi/ProductQueries.h"
#include "options/OptionsImpl.h"
#include "registry/RegistryWrapper.h"
#include "settings/InstallerSettingsImpl.h"
#include "telemetry/StatImpl.h"
#include "version/InstallationRegistryKey.h"
#include "version/InstallerExitCode.h"

namespace TrelisInstaller {
namespace {

class UninstallHelperTest : public winsim::testing::MachineTest {
 protected:
  void TearDown() override {
    // The driver's run options may have started their threads on this machine.
    if (Options::IsOptionsInitialised()) Options::OptionsImpl::Instance().Cleanup();
    // Goes last: the options' threads stopped above may still be using the machine that this call
    // takes down.
    MachineTest::TearDown();
  }
  // Installs a built package from C:\Packages and records it as the installer does.
  void Install(const std::string& name, const std::wstring& module) {
    const std::wstring path = L"C:\\Packages\\" + winsim::FromUtf8(name);
    // The package is copied from the host into the simulated drive first, because both Windows
    // Installer and the registry record need a Windows path.
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" + name));
    // A failed ASSERT in a helper leaves just the helper, so the calling test would go on without
    // the product and without its record.
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS) << name;
    // One value per module: installing x86 and then x64 of the same module leaves the record
    // naming the x64 package.
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), module, path);
  }
  // Tells that the value exists, not which package it names.
  bool Recorded(const std::wstring& module) {
    return RegistryWrapper::ValueExist(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), module);
  }
  static const ModuleInfo& Edit() { return GetModulesInfo().at(tavr::Edit); }
  static const ModuleInfo& Ocr() { return GetModulesInfo().at(tavr::OCR); }
};

TEST_F(UninstallHelperTest, BothProductsGoAndTheRecordWithThem) {
  // With neither product installed the call reports an empty result and does not throw.
  const auto none =
      UninstallHelper::UninstallModuleByUpgradeCodes(Edit().x86UpgradeCode, Edit().x64UpgradeCode);
  EXPECT_FALSE(none.uninstalled);
  EXPECT_EQ(none.upgradeCode, L"");

  Install("quorvel-20-edit-module-20.0.9.1-x86.msi", L"edit");
  const auto x86 =
      UninstallHelper::UninstallModuleByUpgradeCodes(Edit().x86UpgradeCode, Edit().x64UpgradeCode);
  EXPECT_TRUE(x86.uninstalled);
  EXPECT_EQ(x86.upgradeCode, Edit().x86UpgradeCode);
  EXPECT_EQ(x86.productVersion, L"20.0.9.1");
  EXPECT_FALSE(Recorded(L"edit"));

  // Both architectures at once, in different versions, so that the fields below show which of the
  // two removals the result describes: the x64 one, 20.0.10.3187, although the x86 product is gone
  // as well.
  Install("quorvel-20-edit-module-20.0.9.1-x86.msi", L"edit");
  Install("quorvel-20-edit-module-20.0.10.3187-x64.msi", L"edit");
  const auto both =
      UninstallHelper::UninstallModuleByUpgradeCodes(Edit().x86UpgradeCode, Edit().x64UpgradeCode);
  EXPECT_EQ(both.upgradeCode, Edit().x64UpgradeCode);
  EXPECT_EQ(both.productVersion, L"20.0.10.3187");
  // The product code is part of the built x64 package; a rebuild that gives it a new code must be
  // followed here.
  EXPECT_EQ(both.productCode, L"{96F8E414-2766-473B-A826-293D5AD55662}");
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x86UpgradeCode));
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
}

TEST_F(UninstallHelperTest, AFailedRemovalStopsThereAndKeepsTheRecord) {
  Install("quorvel-20-edit-module-20.0.9.1-x86.msi", L"edit");
  Install("quorvel-20-edit-module-20.0.9.1-x64.msi", L"edit");
  // Neither the cached copy nor the source of the x86 product is left.
  wchar_t product[39] = {};
  ASSERT_EQ(MsiEnumRelatedProductsW(Edit().x86UpgradeCode.c_str(), 0, 0, product), ERROR_SUCCESS);
  wchar_t cached[MAX_PATH] = {};
  // On input the buffer's size in characters; the call overwrites it with the length of the path.
  DWORD chars = MAX_PATH;
  ASSERT_EQ(MsiGetProductInfoW(product, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
  // Windows Installer needs a package to remove a product and falls back from its cached copy to
  // the source. Deleting just one of them would let the removal succeed; with both gone it ends
  // with error 1612, the source is absent.
  ASSERT_TRUE(DeleteFileW(cached));
  ASSERT_TRUE(DeleteFileW(L"C:\\Packages\\quorvel-20-edit-module-20.0.9.1-x86.msi"));

  try {
    UninstallHelper::UninstallModuleByUpgradeCodes(Edit().x86UpgradeCode, Edit().x64UpgradeCode);
    // Without this line a call that returned normally would pass the test.
    ADD_FAILURE() << "no exception";
  } catch (const MSIInstaller::MsiExecError& e) {
    EXPECT_EQ(e.GetCode(), 1612);
  }
  // Shows the order too: the x86 product is tried first, and its exception leaves the x64 one
  // untouched.
  EXPECT_TRUE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode)) << "not tried after the failure";
  EXPECT_TRUE(Recorded(L"edit"));
  // Removal by name does not trip over the broken x86 product, and unlike the removal by upgrade
  // codes it leaves the registry value alone.
  UninstallModuleByName(L"edit");  // the x64 product of this Windows
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
  EXPECT_TRUE(Recorded(L"edit")) << "the record is the caller's";
}

TEST_F(UninstallHelperTest, ByNameOnlyThisWindowsProductGoesAndIsReported) {
  // Stands before InitStatistics so that the requests made during initialisation already find a
  // server.
  analytics_test::SetupLogServer server;
  StatImpl& analytics = StatImpl::Instance();
  analytics.InitStatistics(9, L"");
  analytics.WaitForInit();
  Install("quorvel-20-ocr-module-20.0.9.1-x86.msi", L"ocr");
  Install("quorvel-20-ocr-module-20.0.9.1-x64.msi", L"ocr");
  wchar_t product[39] = {};
  // Read before the removal, since the product code can no longer be asked for afterwards and the
  // event is compared with it below.
  ASSERT_EQ(MsiEnumRelatedProductsW(Ocr().x64UpgradeCode.c_str(), 0, 0, product), ERROR_SUCCESS);
  UninstallModuleByName(L"ocr");
  EXPECT_FALSE(IsUpgradeCodeInstalled(Ocr().x64UpgradeCode));
  EXPECT_TRUE(IsUpgradeCodeInstalled(Ocr().x86UpgradeCode));
  // Names are compared with case. Neither this call nor the next may add an event, which the count
  // of one uninstall entry below confirms.
  UninstallModuleByName(L"OCR");  // not a module name: nothing happens
  UninstallModuleByName(L"ocr");  // nothing installed any more
  EXPECT_TRUE(IsUpgradeCodeInstalled(Ocr().x86UpgradeCode));

  analytics.Send(true);
  analytics.Release();
  ASSERT_EQ(server.Posts().size(), 1u);
  // The posted body is a JSON array; its first element carries the setup event with a list of
  // uninstalled modules.
  const auto removed = AnalyticsLib::Json::parse(server.Posts()[0])[0]["setup"]["event"]["uninstall"];
  ASSERT_EQ(removed.size(), 1u) << removed.dump();
  EXPECT_EQ(removed[0]["name"], "ocr");
  EXPECT_EQ(removed[0]["version"], "20.0.9.1");
  EXPECT_EQ(removed[0]["upgradeCode"], winsim::ToUtf8(Ocr().x64UpgradeCode));
  EXPECT_EQ(removed[0]["productCode"], winsim::ToUtf8(product));
  EXPECT_FALSE(removed[0].contains("product"));
}

// Child modules against the main module's package on offer, 20.0.10.3187.
class ChildModulesTest : public UninstallHelperTest {
 protected:
  // The version on offer appears here just in the file name the redirect leads to: the body served
  // is the text MSI, not a real package.
  void SetUp() override {
    UninstallHelperTest::SetUp();
    download_.Attach(machine());
    server_.Redirect("/x64/module/main", 302, "/files/quorvel-20-startup-20.0.10.3187-x64.msi");
    server_.Serve("/files/quorvel-20-startup-20.0.10.3187-x64.msi", "MSI");
  }
  void TearDown() override {
    // The options made by the test are shut down before the base fixture looks for an initialised
    // instance and takes the machine down.
    if (options_) options_->Cleanup();
    UninstallHelperTest::TearDown();
  }
  // Call it after Install when a test needs the child to be seen: the options hold what was
  // installed when they were made. The fixture owns the three objects, so the returned reference
  // is good until the test ends.
  Options::OptionsImpl& MakeOptions() {
    commandLine_ = std::make_unique<CommandLine>(L"Quorvel20.exe");
    settings_ =
        std::make_unique<InstallerSettingsImpl>(*commandLine_, installer_test::SignedConfiguration().dump());
    options_ = std::make_unique<Options::OptionsImpl>(*commandLine_, *settings_);
    return *options_;
  }

  // The order of these members matters: server_ refers into download_, and destruction in reverse
  // order drops options_ before the settings and command line it was built from.
  installer_test::DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  std::unique_ptr<CommandLine> commandLine_;
  std::unique_ptr<InstallerSettingsImpl> settings_;
  std::unique_ptr<Options::OptionsImpl> options_;
};

TEST_F(ChildModulesTest, AnOutOfDateChildInstalledAtTheStartGoes) {
  Install("quorvel-20-edit-module-20.0.9.1-x64.msi", L"edit");
  Install("quorvel-20-ocr-module-20.0.10.3187-x64.msi", L"ocr");
  const auto entries = UninstallHelper::UninstallChildModules(MakeOptions());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().module, tavr::Edit);
  EXPECT_TRUE(entries.front().uninstalled);
  EXPECT_EQ(entries.front().upgradeCode, Edit().x64UpgradeCode);
  EXPECT_EQ(entries.front().productVersion, L"20.0.9.1");
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
  EXPECT_FALSE(Recorded(L"edit"));
  EXPECT_TRUE(IsUpgradeCodeInstalled(Ocr().x64UpgradeCode)) << "up to date";
}

TEST_F(ChildModulesTest, AChildInstalledAfterTheStartStays) {
  // The options come before the installation here, the reverse of the test above, so the old edit
  // module is unknown to them and must not be removed.
  Options::OptionsImpl& options = MakeOptions();
  Install("quorvel-20-edit-module-20.0.9.1-x64.msi", L"edit");
  EXPECT_TRUE(UninstallHelper::UninstallChildModules(options).empty());
  EXPECT_TRUE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
}

// The out-of-date children removed before a new main module and put back
// when that main module does not install.
TEST_F(ChildModulesTest, RemovedChildrenComeBackFromTheirVerifiedPackagesOrAreNamed) {
  // The signature made below chains to this root; unless the machine trusts it, edit's package
  // would not verify either and both children would be lost.
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  Install("quorvel-20-edit-module-20.0.9.1-x64.msi", L"edit");
  Install("quorvel-20-ocr-module-20.0.9.1-x64.msi", L"ocr");
  // Edit's recorded package verifies; OCR's is not signed.
  const std::wstring edit = L"C:\\Packages\\quorvel-20-edit-module-20.0.9.1-x64.msi";
  // Signed after Install, which would otherwise overwrite the signed file with the unsigned copy
  // from the host.
  winsim::trust::SignFile(Host(edit), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  Options::OptionsImpl& options = MakeOptions();

  ChildModulesReplacement children;
  children.RemoveOutOfDate(options);
  // The list keeps name and package path of what was removed, edit before ocr; Restore works from
  // it.
  ASSERT_EQ(children.Removed().size(), 2u);
  EXPECT_EQ(children.Removed()[0].name, L"edit");
  EXPECT_EQ(children.Removed()[0].packagePath, edit);
  EXPECT_EQ(children.Removed()[1].name, L"ocr");
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
  EXPECT_FALSE(IsUpgradeCodeInstalled(Ocr().x64UpgradeCode));

  // Returns the names of the children it could not put back; the others are installed again and
  // recorded.
  const std::vector<std::wstring> lost = children.Restore(options);
  EXPECT_EQ(lost, std::vector<std::wstring>{L"ocr"});
  EXPECT_TRUE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
  EXPECT_EQ(MsiProduct(Edit().x64UpgradeCode).GetProductVersion().ToWString(), L"20.0.9.1");
  EXPECT_TRUE(Recorded(L"edit"));
  EXPECT_FALSE(IsUpgradeCodeInstalled(Ocr().x64UpgradeCode));
  // The module's property tells the two outcomes apart: empty for the restored child, filled for
  // the lost one.
  EXPECT_EQ(options.GetProperty(L"edit"), L"");
  EXPECT_NE(options.GetProperty(L"ocr"), L"");
  // The list is used up even though ocr failed, so a second Restore would have nothing to try.
  EXPECT_TRUE(children.Removed().empty());
}

// A removed child whose recorded package is gone or was changed after
// signing is not installed from it: it is named to the user and reported
// to analytics as a failed install.
enum class RecordedChildPackage { Missing, Tampered };

// Also serves as the suffix of the test's name, where GoogleTest accepts just letters, digits and
// underscores.
const char* RowName(RecordedChildPackage row) {
  return row == RecordedChildPackage::Missing ? "MissingPackage" : "TamperedPackage";
}

// GoogleTest finds this overload by the argument's namespace and prints the row's name in failures
// in place of its raw value.
void PrintTo(RecordedChildPackage row, std::ostream* os) {
  *os << RowName(row);
}

class RecordedChildPackageTest : public ChildModulesTest,
                                 public ::testing::WithParamInterface<RecordedChildPackage> {};

TEST_P(RecordedChildPackageTest, TheRemovedChildIsNamedLostAndNothingIsInstalled) {
  winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
  Install("quorvel-20-edit-module-20.0.9.1-x64.msi", L"edit");
  const std::wstring edit = L"C:\\Packages\\quorvel-20-edit-module-20.0.9.1-x64.msi";
  // Both rows start from a package that would verify, so the deletion or the changed byte alone
  // accounts for the failure.
  winsim::trust::SignFile(Host(edit), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  if (GetParam() == RecordedChildPackage::Missing) {
    ASSERT_TRUE(DeleteFileW(edit.c_str()));
  } else {
    std::string bytes = *winsim::hostfile::Read(Host(edit));
    // XOR with a nonzero value is sure to change the byte, and the file keeps its length.
    bytes[bytes.size() / 2] ^= 0x5a;
    WriteFile(edit, bytes);
  }
  Options::OptionsImpl& options = MakeOptions();

  ChildModulesReplacement children;
  children.RemoveOutOfDate(options);
  // The removal itself succeeds in both rows; the recorded package matters when the child is to
  // come back.
  ASSERT_EQ(children.Removed().size(), 1u);
  EXPECT_EQ(children.Removed()[0].packagePath, edit);
  // Analytics starts once the removal asked the download server: its service takes over the routes.
  analytics_test::SetupLogServer server;
  StatImpl& analytics = StatImpl::Instance();
  analytics.InitStatistics(9, L"");
  analytics.WaitForInit();
  EXPECT_EQ(children.Restore(options), std::vector<std::wstring>{L"edit"});
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
  EXPECT_FALSE(IsUpgradeCodeInstalled(Edit().x86UpgradeCode));
  EXPECT_FALSE(Recorded(L"edit"));
  EXPECT_NE(options.GetProperty(L"edit"), L"");

  analytics.Send(true);
  analytics.Release();
  ASSERT_EQ(server.Posts().size(), 1u);
  const auto event = AnalyticsLib::Json::parse(server.Posts()[0])[0]["setup"]["event"];
  ASSERT_EQ(event["install"].size(), 1u) << event.dump();
  EXPECT_EQ(event["install"][0]["name"], "edit");
  // The version reported is that of the removed child, not the 20.0.10.3187 on offer.
  EXPECT_EQ(event["install"][0]["version"], "20.0.9.1");
  EXPECT_EQ(event["install"][0]["status"], "fail");
  EXPECT_EQ(event["install"][0]["errorCode"], static_cast<int>(InstallerExitCode::InstallModuleFail));
}

INSTANTIATE_TEST_SUITE_P(Records, RecordedChildPackageTest,
                         ::testing::Values(RecordedChildPackage::Missing, RecordedChildPackage::Tampered),
                         [](const auto& info) { return std::string(RowName(info.param)); });

TEST_F(ChildModulesTest, NothingOutOfDateNothingRemoved) {
  // An equal version counts as up to date, so nothing is removed, and Restore on an empty list
  // installs nothing and names nothing.
  Install("quorvel-20-edit-module-20.0.10.3187-x64.msi", L"edit");
  Options::OptionsImpl& options = MakeOptions();
  ChildModulesReplacement children;
  children.RemoveOutOfDate(options);
  EXPECT_TRUE(children.Removed().empty());
  EXPECT_TRUE(children.Restore(options).empty());
  EXPECT_TRUE(IsUpgradeCodeInstalled(Edit().x64UpgradeCode));
}

}  // namespace
}  // namespace TrelisInstaller
