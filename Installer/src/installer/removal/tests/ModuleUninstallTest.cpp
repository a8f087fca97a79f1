// The Windows Installer step of a removal: msiexec failing, hanging, not
// starting, or succeeding without removing anything ends the removal before
// anything of the edition is deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "EditionMachine.h"
#include "registry/Registry.h"
#include "removal/EditionTraits.h"
#include "removal/ModuleUninstall.h"
#include "removal/ProductRemover.h"
#include "removal/RemovalSequence.h"
#include "removal/WindowsError.h"

namespace RemovalTool {
namespace {

namespace fs = std::filesystem;
using pdfproducts::ProductID;

// msiexec as the system folder holds it: a stand-in with a fixed answer, or a
// file that is no program.
struct MsiexecCase {
  const char* name;
  const char* program;  // machine.json "/programs" entry; null: a file that cannot run
  int error;            // the Windows code the removal ends with; 0: modules left
};

std::ostream& operator<<(std::ostream& out, const MsiexecCase& c) {
  return out << c.name;
}

class ModuleUninstallTest : public testing::EditionMachine,
                            public ::testing::WithParamInterface<MsiexecCase> {
 protected:
  std::wstring SystemMsiexec() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\msiexec.exe";
  }
  // Puts `program` in place of the system's msiexec once the edition is installed.
  void ReplaceMsiexec(const char* program) {
    const std::wstring path = SystemMsiexec();
    if (!program) {
      WriteFile(path, "not a program");
      return;
    }
    InstallStandIn(path);
    SetSetting("/programs/" + winsim::ToUtf8(path), program);
  }
};

TEST_P(ModuleUninstallTest, AModuleLeftEndsTheRemovalBeforeAnythingIsDeleted) {
  const MsiexecCase& c = GetParam();
  InstallEdition(EditionId::Q2021);
  const std::wstring folder = L"C:\\Program Files (x86)\\Quorvel 2021\\";
  ReplaceMsiexec(c.program);
  std::vector<std::wstring> reported;
  const auto remover = CreateProductRemover(ProductID::Quorvel2021);
  try {
    remover->Uninstall({}, [&](const remover::IProductRemover::RemoveModulesResult& r) {
      reported.push_back(r.moduleName);
    });
    ADD_FAILURE() << "the removal went through";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), c.error);
    EXPECT_EQ(&e.code().category(), &WindowsCategory());
    EXPECT_NE(std::string(e.what()).find("(" + std::to_string(c.error) + ")"), std::string::npos) << e.what();
    EXPECT_TRUE(reported.empty()) << "the first module walked failed";
  } catch (const ModulesLeftError& e) {
    EXPECT_EQ(c.error, 0) << e.what();
  }
  EXPECT_EQ(GetInstalledModules(EditionId::Q2021).size(), 4u);
  EXPECT_TRUE(fs::exists(Host(folder + L"quorvel.exe")));
  EXPECT_TRUE(fs::exists(Host(L"C:\\ProgramData\\Quorvel 2021\\Installation\\Statistics.dll")));
  EXPECT_TRUE(fs::exists(Host(L"C:\\Users\\Public\\Desktop\\Quorvel 2021.lnk")));
  EXPECT_TRUE(WinCommon::Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021",
                                               WinCommon::Registry::Key64));
}

INSTANTIATE_TEST_SUITE_P(Msiexec, ModuleUninstallTest,
                         ::testing::Values(MsiexecCase{"Fails1603", R"({"exitCode": 1603})", 1603},
                                           MsiexecCase{"SucceedsWithoutRemoving", R"({"exitCode": 3010})", 0},
                                           MsiexecCase{"CannotStart", nullptr,
                                                       static_cast<int>(ERROR_BAD_EXE_FORMAT)}),
                         [](const auto& info) { return std::string(info.param.name); });

class ModuleWalkTest : public testing::EditionMachine {};

TEST_F(ModuleWalkTest, BeforeModuleSayingStopRunsNothingAndDeletesNothing) {
  InstallEdition(EditionId::Q2021);
  const auto remover = CreateProductRemover(ProductID::Quorvel2021);
  std::vector<std::wstring> asked;
  EXPECT_THROW(remover->Uninstall(
                   [&](const std::wstring& module) {
                     asked.push_back(module);
                     return false;
                   },
                   {}),
               ModulesLeftError);
  EXPECT_EQ(asked, std::vector<std::wstring>{L"OCR module X64"});
  for (const auto& start : winsim::process::ListStarts())
    EXPECT_EQ(start.process.commandLine.find(L"/uninstall"), std::wstring::npos);
  EXPECT_TRUE(fs::exists(Host(L"C:\\ProgramData\\Quorvel 2021\\Installation\\Statistics.dll")));
}

TEST_F(ModuleWalkTest, AHangingMsiexecIsEndedAtTheLimitAndFails) {
  InstallEdition(EditionId::Q2021);
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring msiexec = std::wstring(system) + L"\\msiexec.exe";
  InstallStandIn(msiexec);
  SetSetting("/programs/" + winsim::ToUtf8(msiexec), R"({"hang": true})");
  try {
    UninstallModule(Edition(EditionId::Q2021).modules.front().upgradeCode, 200);
    ADD_FAILURE() << "a hanging msiexec passed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_TIMEOUT));
  }
  for (const auto& process : winsim::process::ListProcesses())
    EXPECT_FALSE(winsim::winpath::Equal(process.imagePath, msiexec)) << "left running";
}

// Another Windows Installer run holds the machine (its install mutex): the
// uninstall gives up with 1618 when the run goes on past the limit, and is
// tried again once it ends.
TEST_F(ModuleWalkTest, AnotherInstallerRunIsWaitedForWithinTheLimit) {
  InstallEdition(EditionId::Q2021);
  const std::wstring upgradeCode = Edition(EditionId::Q2021).modules.front().upgradeCode;
  const auto busyAnswers = [] {
    size_t count = 0;
    for (const auto& start : winsim::process::ListStarts())
      if (start.process.commandLine.find(L" /uninstall ") != std::wstring::npos && start.exitCode == 1618u)
        ++count;
    return count;
  };
  const HANDLE install = CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute");
  ASSERT_TRUE(install);
  EXPECT_EQ(UninstallModule(upgradeCode, kProgramTimeLimit, 300).exitCode, 1618u);
  EXPECT_EQ(GetInstalledModules(EditionId::Q2021).count(kMainModule), 1u);

  const size_t before = busyAnswers();
  auto removal = std::async(std::launch::async, [&] { return UninstallModule(upgradeCode); });
  while (removal.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
         busyAnswers() == before) {
  }
  ReleaseMutex(install);
  CloseHandle(install);
  EXPECT_EQ(removal.get().exitCode, 0u);
  EXPECT_EQ(GetInstalledModules(EditionId::Q2021).count(kMainModule), 0u);
}

// The cached package and the source are gone: the module's servers and
// add-ins unregister, its registration goes by hand, and the removal ends
// with the module gone while the foreign product keeps the shared runtime.
TEST_F(ModuleWalkTest, ASourceAbsentModuleIsTakenOutByHandAndCountsAsRemoved) {
  InstallEdition(EditionId::Q2015);
  ASSERT_NO_THROW(testing::InstallForeignProduct());
  const InstalledModule main = GetInstalledModules(EditionId::Q2015).at(kMainModule);
  wchar_t local[MAX_PATH];
  DWORD chars = MAX_PATH;
  ASSERT_EQ(MsiGetProductInfoW(main.productCode.c_str(), INSTALLPROPERTY_LOCALPACKAGE, local, &chars), 0u);
  fs::remove(Host(local));
  fs::remove(Host(PackagePath(EditionId::Q2015, kMainModule)));
  std::vector<remover::IProductRemover::RemoveModulesResult> reported;
  EXPECT_TRUE(RemoveModules(Edition(EditionId::Q2015), GetInstalledModules(EditionId::Q2015), {},
                            [&](const auto& r) { reported.push_back(r); }));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].productCode, L"") << "the second attempt found nothing left";
  EXPECT_TRUE(GetInstalledModules(EditionId::Q2015).empty());
  EXPECT_TRUE(
      fs::exists(Host(L"C:\\Program Files (x86)\\Common Files\\Velmora Shared\\velmora-runtime.dll")));
  EXPECT_EQ(
      Run(L"C:\\Windows\\System32\\msiexec.exe /x " + PackageProductCode(ForeignPackagePath()) + L" /qn"),
      0u);
}

}  // namespace
}  // namespace RemovalTool
