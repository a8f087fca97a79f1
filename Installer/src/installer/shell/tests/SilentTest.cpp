// Silent runs of the installer ("/quiet"), each test on a machine of its own:
// refusals, update runs against the download server, reruns, and the "/log"
// file each run leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "DownloadServer.h"
#include "InstallerRun.h"
#include "config/ModulesInfo.h"
#include "msi/ProductQueries.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace installer_test {
namespace {

constexpr char kNew[] = "20.0.10.3187";
constexpr char kOld[] = "20.0.9.1";
constexpr wchar_t kLog[] = L"C:\\Logs\\silent.log";

std::string PackageName(tavr::ModulesConfiguration module, const std::string& version = kNew) {
  return winsim::ToUtf8(GetModulesInfo().at(module).prefix) + version + "-x64.msi";
}

bool Installed(tavr::ModulesConfiguration module) {
  return TrelisInstaller::IsUpgradeCodeInstalled(GetModulesInfo().at(module).x64UpgradeCode);
}

// The installed version of the module's x64 product; empty when none.
std::wstring InstalledVersion(tavr::ModulesConfiguration module) {
  wchar_t product[39] = {};
  if (MsiEnumRelatedProductsW(GetModulesInfo().at(module).x64UpgradeCode.c_str(), 0, 0, product) !=
      ERROR_SUCCESS)
    return L"";
  wchar_t version[64] = {};
  DWORD chars = 64;
  MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &chars);
  return version;
}

class SilentTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    SetSetting("/network/isolated", "true");
    SetSetting("/network/endpoints", "{" + download_.Endpoint() + "}");
    download_.Trust();
    WriteFile(L"C:\\Logs\\keep", "");
    for (const auto module : {tavr::Main, tavr::Edit, tavr::OCR}) Serve(module);
  }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }

  // The installer's own signature verifies.
  void TrustTheBuild() { winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT)); }

  // The module's URL leads to its new package, signed unless `tamper` changes a byte after signing.
  void Serve(tavr::ModulesConfiguration module, bool tamper = false) {
    const std::string name = PackageName(module);
    const std::string path = "/files/" + name;
    server_.Redirect("/x64/module/" + winsim::ToUtf8(GetModulesInfo().at(module).name), 302, path);
    const std::filesystem::path file = temp_.path() / name;
    std::filesystem::copy_file(std::string(QUORVEL_PACKAGES_DIR) + "/" + name, file,
                               std::filesystem::copy_options::overwrite_existing);
    winsim::trust::SignFile(file, SIGNING_CERT, SIGNING_KEY, "");
    std::string bytes = *winsim::hostfile::Read(file);
    if (tamper) bytes[bytes.size() / 2] ^= 0x5a;
    winsim::testing::TestHttpServer::Reply reply;
    reply.body = bytes;
    server_.Serve(path, reply);
  }

  // An earlier package installed and recorded as the installer does.
  void InstallEarlier(tavr::ModulesConfiguration module, const std::string& version) {
    const std::wstring path = L"C:\\Packages\\" + winsim::FromUtf8(PackageName(module, version));
    WriteFile(path, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) + "/" +
                                            PackageName(module, version)));
    ASSERT_EQ(MsiInstallProductW(path.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS);
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                GetModulesInfo().at(module).name, path);
  }

  int RunQuiet(const std::wstring& arguments = L"") {
    return WinsimRun(L"\"" + Installer() + L"\" /quiet /log=" + kLog + L" " + arguments);
  }
  std::string LogFile() const {
    const auto bytes = winsim::hostfile::Read(Host(kLog));
    return bytes ? *bytes : "<no file>";
  }
  static std::wstring Locale() {
    std::wstring locale;
    RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, GetProductRegistryKey(), L"locale", locale);
    return locale;
  }

  DownloadServer download_;
  winsim::testing::TestHttpServer& server_ = download_.server();
  winsim::testing::TempDir temp_;
};

TEST_F(SilentTest, AnOldWindowsIsRefusedWithTheReasonInTheLog) {
  TrustTheBuild();
  SetSetting("/os", R"({"major":6,"minor":0,"build":6002})");
  EXPECT_EQ(RunQuiet(), 2);
  EXPECT_THAT(LogFile(), ::testing::StartsWith("The application can not be run on "));
  EXPECT_EQ(Locale(), L"");
  EXPECT_FALSE(Installed(tavr::Main));
}

TEST_F(SilentTest, AnInstallerWhoseSignatureDoesNotVerifyInstallsNothing) {
  EXPECT_EQ(RunQuiet(), 1);
  EXPECT_EQ(LogFile(), "Installer signature is invalid.");
  EXPECT_EQ(Locale(), L"");
}

TEST_F(SilentTest, ALogThatIsAFolderKeepsTheRunsCode) {
  TrustTheBuild();
  SetSetting("/os", R"({"major":6,"minor":0,"build":6002})");
  WriteFile(std::wstring(kLog) + L"\\inside", "");
  EXPECT_EQ(RunQuiet(), 2);
  EXPECT_THAT(LogText(), ::testing::HasSubstr("Failed to write"));
}

TEST_F(SilentTest, AnOutOfDateModuleIsReplacedAndTheCurrentMainIsUntouched) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  InstallEarlier(tavr::Edit, kOld);
  InstallEarlier(tavr::OCR, kNew);
  EXPECT_EQ(RunQuiet(), 0) << LogText();
  EXPECT_EQ(InstalledVersion(tavr::Edit), winsim::FromUtf8(kNew));
  EXPECT_EQ(LogFile(), "edit installing<br>InstallModule end<br>");
}

TEST_F(SilentTest, AnUpdateRunAlsoInstallsTheRunsModulesThatAreMissing) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  EXPECT_EQ(RunQuiet(), 0) << LogText();
  EXPECT_TRUE(Installed(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::OCR));
  EXPECT_EQ(LogFile(), "edit installing<br>InstallModule end<br>ocr installing<br>InstallModule end<br>");
  EXPECT_EQ(Locale(), L"en");
  EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\Quorvel20.exe")));
  // Nothing is left to do.
  EXPECT_EQ(RunQuiet(), 9);
}

// The application's request to update in the background: the tray only, to the end.
TEST_F(SilentTest, AnAutoUpdateRequestUpdatesTheInstalledModulesInTheBackground) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kOld);
  InstallEarlier(tavr::Edit, kOld);
  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /app-update=1 /no-check-updates"), 0) << LogText();
  EXPECT_EQ(InstalledVersion(tavr::Main), winsim::FromUtf8(kNew));
  EXPECT_EQ(InstalledVersion(tavr::Edit), winsim::FromUtf8(kNew));
  EXPECT_FALSE(Installed(tavr::OCR));
  for (const auto module : {tavr::Main, tavr::Edit}) {
    std::wstring recorded;
    RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(),
                                 GetModulesInfo().at(module).name, recorded);
    EXPECT_EQ(recorded,
              L"C:\\ProgramData\\Quorvel 20\\Installation\\" + winsim::FromUtf8(PackageName(module)));
    EXPECT_TRUE(std::filesystem::exists(Host(recorded)));
  }
  EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\app-config.json")));
  EXPECT_TRUE(std::filesystem::exists(
      Host(L"C:\\Windows\\System32\\Tasks\\Corvanel Software\\Quorvel 20\\Installer updater")));
  EXPECT_THAT(LogText(), ::testing::HasSubstr("Install end: edit"));
}

TEST_F(SilentTest, ATamperedPackageFailsTheRunAndKeepsTheInstalledModule) {
  TrustTheBuild();
  InstallEarlier(tavr::Main, kNew);
  InstallEarlier(tavr::OCR, kOld);
  Serve(tavr::OCR, true);
  EXPECT_EQ(RunQuiet(), 10) << LogText();
  EXPECT_EQ(InstalledVersion(tavr::OCR), winsim::FromUtf8(kOld));
}

}  // namespace
}  // namespace installer_test
