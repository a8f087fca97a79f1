// The repair run: what it restores, what it refuses to run, its cancel, and
// the removal of modules of another version than Main's.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "MaintenanceFixture.h"
#include "options/OptionsImpl.h"
#include "pages/Balloon.h"
#include "registry/RegistryWrapper.h"
#include "version/InstallationRegistryKey.h"

namespace TrelisInstaller {
namespace {

class RepairFlowTest : public MaintenanceTest {
 protected:
  // Each call gives a new presenter, so nothing carries over from an earlier run in the same test.
  // Its view is the fixture's recorder, passed as a plain pointer that the fixture keeps owning.
  boost::shared_ptr<RepairProgressPresenter> Make() {
    // The test program is no signed installer: its copy is not what these cases are about.
    auto presenter = boost::make_shared<RepairProgressPresenter>([] { return true; });
    presenter->SetView(record_.get());
    return presenter;
  }
};

// Three kinds of damage go into one run. The deleted program and the deleted version value must
// come back, while the overwritten plugin must keep the user's text, so a repair that put every
// packaged file back would fail the last check.
TEST_F(RepairFlowTest, MissingFilesAndValuesComeBackAndAChangedFileStays) {
  InstallBuilt(tavr::Main);
  ASSERT_TRUE(PathFileExistsW(kProgram));
  ASSERT_EQ(ModuleVersionValue(L"main"), winsim::FromUtf8(kVersion));
  ASSERT_TRUE(DeleteFileW(kProgram));
  ASSERT_TRUE(DeleteModuleVersionValue(L"main"));
  WriteFile(kPlugin, "the user's own");
  NewRun(tavr::Main);
  EXPECT_EQ(Make()->RepairThread(), InstallerExitCode::InstallModuleSuccess);
  EXPECT_EQ(record_->Pages(), std::vector<std::string>{"repairing-finished.htm"});
  EXPECT_TRUE(PathFileExistsW(kProgram));
  EXPECT_EQ(ModuleVersionValue(L"main"), winsim::FromUtf8(kVersion));
  EXPECT_EQ(*winsim::hostfile::Read(Host(kPlugin)), "the user's own");
}

// The recorded package of Main is unusable: nothing is run, the program stays missing.
enum class Spoil { NoRecord, RecordNotAText, PackageGone, Damaged, ForeignPackage };

struct RefusalCase {
  const char* name;
  Spoil spoil;
  InstallerExitCode result;
  const wchar_t* userText;  // how the text for the error-details page begins
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RepairRefusalTest : public RepairFlowTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each row spoils the record or the package in one way. The program is deleted first, so its
// absence at the end shows that no repair took place, and the run must report one Failed balloon
// and no finished page.
TEST_P(RepairRefusalTest, TheRunFailsWithoutRepairing) {
  const std::wstring package = InstallBuilt(tavr::Main);
  ASSERT_TRUE(DeleteFileW(kProgram));
  switch (GetParam().spoil) {
    case Spoil::NoRecord:
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main", L"");
      break;
    case Spoil::RecordNotAText: {
      HKEY key = nullptr;
      ASSERT_EQ(
          RegOpenKeyExW(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey().c_str(), 0, KEY_SET_VALUE, &key),
          ERROR_SUCCESS);
      const DWORD one = 1;
      // RegSetValueExW replaces the type along with the data, so the text value under this name
      // becomes a REG_DWORD. SaveString writes text, which is why the raw registry calls are used
      // here.
      RegSetValueExW(key, L"main", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
      RegCloseKey(key);
      break;
    }
    case Spoil::PackageGone:
      ASSERT_TRUE(DeleteFileW(package.c_str()));
      break;
    case Spoil::Damaged: {
      std::string bytes = *winsim::hostfile::Read(Host(package));
      // XOR with a non-zero mask is sure to change the byte, and the file keeps its size and path.
      // The package is therefore still found, and the run must stop at its content.
      bytes[bytes.size() / 2] ^= 0x5a;
      WriteFile(package, bytes);
      break;
    }
    case Spoil::ForeignPackage:
      // The file named by the record exists and is intact, but it is the OCR package and not one
      // of Main. It gives the same exit code as a damaged package, with a text of its own.
      RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, GetInstallationRegistryKey(), L"main",
                                  CachedCopy(PackageName(tavr::OCR)));
      break;
  }
  NewRun(tavr::Main);
  EXPECT_EQ(Make()->RepairThread(), GetParam().result);
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Failed)});
  EXPECT_TRUE(record_->Pages().empty());
  EXPECT_FALSE(PathFileExistsW(kProgram));
  // With position 0, rfind can match only at the start, so a result of 0 means the property begins
  // with the expected text. Whatever follows the prefix is left open and is printed on a failure.
  EXPECT_EQ(Options::OptionsImpl::Instance().GetProperty(L"main").rfind(GetParam().userText, 0), 0u)
      << winsim::ToUtf8(Options::OptionsImpl::Instance().GetProperty(L"main"));
}

// NoRecord and RecordNotAText must end alike, with error 2, while a recorded path without its file
// gives error 3. The last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Packages, RepairRefusalTest,
    ::testing::Values(RefusalCase{"NoRecord", Spoil::NoRecord, InstallerExitCode::InstallModuleFail,
                                  L"MSI Error 2: "},
                      RefusalCase{"RecordNotAText", Spoil::RecordNotAText,
                                  InstallerExitCode::InstallModuleFail, L"MSI Error 2: "},
                      RefusalCase{"PackageGone", Spoil::PackageGone, InstallerExitCode::InstallModuleFail,
                                  L"MSI Error 3: "},
                      RefusalCase{"Damaged", Spoil::Damaged, InstallerExitCode::ModuleBadSign,
                                  L"Module signature is invalid."},
                      RefusalCase{"ForeignPackage", Spoil::ForeignPackage, InstallerExitCode::ModuleBadSign,
                                  L"The recorded package is not"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop does not break off the module in work. Main's program is back at the end, but the text
// for Edit never appears and the result is Cancel.
TEST_F(RepairFlowTest, AStopWhileMainIsRepairedEndsCancelledAfterMain) {
  InstallBuilt(tavr::Main);
  InstallBuilt(tavr::Edit);
  ASSERT_TRUE(DeleteFileW(kProgram));
  NewRun(tavr::Main | tavr::Edit);
  const auto presenter = Make();
  // Stop is called as Main's text arrives, so the cancel lands at a known step and needs no timed
  // wait.
  record_->onText = [&](const std::wstring& text) {
    if (text == L"Repairing Main module.") presenter->Stop();
  };
  EXPECT_EQ(presenter->RepairThread(), InstallerExitCode::Cancel);
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Interrupted)});
  EXPECT_TRUE(PathFileExistsW(kProgram));
  const auto texts = record_->Texts();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), L"Repairing Edit and related modules."), texts.end());
}

TEST_F(RepairFlowTest, AMachineHeldByAnotherInstallFailsTheRepairWithTheInstallersError) {
  InstallBuilt(tavr::Main);
  ASSERT_TRUE(DeleteFileW(kProgram));
  NewRun(tavr::Main);
  {
    // The other install holds the machine for this block only. The repair below runs after it has
    // gone, and must succeed on the same deleted program.
    AnotherInstall other;
    EXPECT_EQ(Make()->RepairThread(), InstallerExitCode::InstallModuleFail);
  }
  EXPECT_EQ(record_->Balloons(), std::vector<int>{static_cast<int>(Balloon_t::Failed)});
  EXPECT_TRUE(record_->Pages().empty());
  EXPECT_FALSE(PathFileExistsW(kProgram));
  EXPECT_EQ(Options::OptionsImpl::Instance().GetProperty(L"main").rfind(L"MSI Error 1618: ", 0), 0u);

  // Once the other install is over, the repair goes through.
  record_->Clear();
  EXPECT_EQ(Make()->RepairThread(), InstallerExitCode::InstallModuleSuccess);
  EXPECT_TRUE(PathFileExistsW(kProgram));
}

// Only the x64 Edit has another version than Main, so it goes, while the x86 Edit at kVersion and
// the OCR module stay. The first call returns true because it removed something, and the second
// returns false because nothing differs any more.
TEST_F(RepairFlowTest, OnlyModulesOfAnotherVersionThanMainAreRemoved) {
  InstallBuilt(tavr::Main);
  InstallBuilt(tavr::Edit, kOlderVersion, "x64");
  InstallBuilt(tavr::Edit, kVersion, "x86");
  InstallBuilt(tavr::OCR);
  NewRun(7);
  EXPECT_TRUE(Make()->CheckModulesConfiguration());
  EXPECT_FALSE(Installed(tavr::Edit));
  EXPECT_TRUE(Installed(tavr::Edit, true));
  EXPECT_TRUE(Installed(tavr::OCR));
  EXPECT_FALSE(Make()->CheckModulesConfiguration());
}

}  // namespace
}  // namespace TrelisInstaller
