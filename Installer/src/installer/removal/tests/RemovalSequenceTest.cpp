// An earlier edition's whole removal through its remover: what goes, what
// stays, what runs, and what a module left installed or failing keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/shell.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "EditionTraces.h"
#include "registry/Registry.h"
#include "removal/ProductRemover.h"
#include "removal/Remover.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;
namespace fs = std::filesystem;
using pdfproducts::ProductID;
using Result = remover::IProductRemover::RemoveModulesResult;

// The flags combine freely: Q2021OnX86AloneOnWindows7 sets x86 and windows7 together and leaves
// viewer off, so one run covers both special paths.
struct SequenceCase {
  const char* name;
  ProductID product;
  bool x86;
  bool windows7;
  bool viewer;  // the maker's other product stays installed
};

// GoogleTest prints the parameter of a failing case through this operator; without it the case
// would show as raw bytes. It has to stay in the namespace of the struct to be found.
std::ostream& operator<<(std::ostream& out, const SequenceCase& c) {
  return out << c.name;
}

class RemovalSequenceTest : public testing::EditionMachine,
                            public ::testing::WithParamInterface<SequenceCase> {
 protected:
  // symlink_status does not follow links, so a link whose target is already gone still counts as
  // left behind.
  bool Exists(const std::wstring& path) { return fs::exists(fs::symlink_status(Host(path))); }
  // A zero timeout only polls: the wait times out exactly while the process has not ended.
  bool Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
};

// The machine is built, the remover runs once, and its callbacks, the list of process starts and
// the disk and registry are then compared with what was installed. The expectations that differ
// between cases are computed from the flags.
TEST_P(RemovalSequenceTest, TheChosenEditionGoesWholeAndNothingElse) {
  const SequenceCase& c = GetParam();
  // Bitness and Windows version are set before the edition is installed, so installation and
  // removal work on the same kind of machine.
  if (c.x86) MakeX86();
  if (c.windows7) SetSetting("/os", R"({"major":6,"minor":1,"build":7601})");
  // The result is dereferenced without a check, so a case may only use a product that EditionOf
  // maps to an edition.
  const EditionId id = *EditionOf(c.product);
  const EditionData& edition = Edition(id);
  const std::wstring name = edition.productName;
  InstallEdition(id);
  // Every place must exist before the removal; otherwise finding none left at the end would prove
  // nothing.
  ASSERT_EQ(testing::EditionPlacesMissing(id), std::vector<std::string>{});
  if (c.viewer) {
    ASSERT_NO_THROW(testing::InstallForeignProduct());
  }
  ASSERT_NO_THROW(testing::StartEdition(id));
  // A program of the same name outside the edition's folders, and another software key.
  winsim::process::SimulatedProcess outside;
  // The folder carries the edition's name as well, so matching on the program name or on the last
  // folder alone would close this one too.
  outside.imagePath = L"C:\\Tools\\" + name + L"\\quorvel.exe";
  const HANDLE outsideProcess = winsim::process::StartSimulatedProcess(outside);
  // The key name merely begins with the edition's name, which catches a deletion that works by
  // prefix.
  Registry::SaveString(HKEY_LOCAL_MACHINE, L"Software\\" + name + L" Beta", L"v", L"keep");

  // Taken before the removal, because the same call has to return an empty map afterwards. The
  // checks below compare against this copy, and an empty one would let them pass without testing
  // anything.
  const InstalledModuleMap modules = GetInstalledModules(id);
  ASSERT_FALSE(modules.empty());
  std::vector<std::wstring> closed, before;
  std::vector<Result> after;
  RemovalSettings settings;
  settings.programClosed = [&](DWORD, const std::wstring& image) { closed.push_back(image); };
  const auto remover = CreateProductRemover(c.product, settings);
  ASSERT_TRUE(remover);
  EXPECT_EQ(remover->GetInstallationId(), L"{ID-" + name + L"}");
  EXPECT_EQ(remover->GetLinksParams(), L"utm_source=" + name);
  // The first callback notes the module's name and lets the removal go on by returning true; the
  // second keeps the result. Both lists grow in call order, so equal indexes belong to the same
  // module.
  remover->Uninstall(
      [&](const std::wstring& module) {
        before.push_back(module);
        return true;
      },
      [&](const Result& result) { after.push_back(result); });

  // Modules, highest id first, each reported with what it was.
  ASSERT_EQ(after.size(), modules.size());
  // The map is sorted by module id, so walking it backwards gives the expected order. The size
  // check above keeps this iterator from running past the end.
  auto module = modules.rbegin();
  for (size_t i = 0; i < after.size(); ++i, ++module) {
    EXPECT_EQ(before[i], module->second.name);
    EXPECT_EQ(after[i].productName, name);
    EXPECT_EQ(after[i].moduleName, module->second.name);
    EXPECT_EQ(after[i].productCode, module->second.productCode);
    EXPECT_EQ(after[i].upgradeCode, module->second.upgradeCode);
    EXPECT_FALSE(after[i].version.empty());
  }
  EXPECT_TRUE(GetInstalledModules(id).empty());
  std::vector<std::wstring> uninstalls;
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // The list covers the starts of the whole machine, so the msiexec calls are picked out by their
  // switch.
  for (const auto& start : winsim::process::ListStarts())
    if (start.process.commandLine.find(L" /uninstall ") != std::wstring::npos) {
      // rfind with position 0 can match only at the start, so this is a prefix test: msiexec has
      // to be called by its quoted full path in the system folder, followed directly by the quiet
      // switch.
      EXPECT_EQ(start.process.commandLine.rfind(L"\"" + std::wstring(system) + L"\\msiexec.exe\" /quiet", 0),
                0u)
          << winsim::ToUtf8(start.process.commandLine);
      uninstalls.push_back(start.process.commandLine);
    }
  ASSERT_EQ(uninstalls.size(), modules.size());
  module = modules.rbegin();
  // Command i has to name the product code of the i-th module from the top, which ties the order
  // of the actual uninstalls to the order of the reports.
  for (size_t i = 0; i < uninstalls.size(); ++i, ++module)
    EXPECT_NE(uninstalls[i].find(module->second.productCode), std::wstring::npos);

  // Its programs were closed; the one outside its folders runs on.
  EXPECT_EQ(closed.size(), c.x86 ? 1u : 2u);
  // Checked before the test ends the process itself; the other way round it could not tell who
  // closed it.
  EXPECT_TRUE(Running(outsideProcess));
  TerminateProcess(outsideProcess, 0);
  CloseHandle(outsideProcess);

  // Its folders, shortcuts, keys, services and server classes are gone.
  EXPECT_EQ(testing::EditionPlacesLeft(id), std::vector<std::string>{});
  // The maker's other product uses the company folder too, so the folder has to survive exactly
  // when that product is installed.
  EXPECT_EQ(Exists(CompanyAppDataFolder(edition)), c.viewer);
  EXPECT_TRUE(Exists(CommonProgramsFolder(edition) + name + L" Help.lnk")) << "not the edition's to delete";
  EXPECT_TRUE(Registry::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\" + name + L" Beta"));
  // The ProgID goes only where the shell does not keep the user's choice by it.
  EXPECT_EQ(Registry::KeyExists(HKEY_CLASSES_ROOT, name), !c.windows7);
  // The shell is notified once where the ProgID was deleted and not at all where it stays: Q2014
  // expects the key and 0 notifications, Q2021OnX86AloneOnWindows7 no key and 1.
  EXPECT_EQ(winsim::shell::ChangeNotifications().size(), c.windows7 ? 1u : 0u);
  // The extension's own key stays in each case, also where the ProgID is deleted.
  EXPECT_TRUE(Registry::KeyExists(HKEY_CLASSES_ROOT, L".pdf"));
}

// The last argument turns the case name into the test's suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Editions, RemovalSequenceTest,
    ::testing::Values(SequenceCase{"Q2021OnX64", ProductID::Quorvel2021, false, false, true},
                      SequenceCase{"Q2021OnX86AloneOnWindows7", ProductID::Quorvel2021, true, true, false},
                      SequenceCase{"Q2018WithItsManager", ProductID::Quorvel2018, false, false, false},
                      SequenceCase{"Q2016WithItsManagerOnWindows7", ProductID::Quorvel2016, false, true,
                                   true},
                      SequenceCase{"Q2014", ProductID::Quorvel2014, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace RemovalTool

namespace RemovalTool {
namespace {

// The identity texts come from values anyone with the edition's rights could
// have written: anything but a string reads as nothing.
struct IdentityCase {
  const char* name;
  std::wstring value;  // .reg text of the value; empty: no value
  std::wstring text;
};

std::ostream& operator<<(std::ostream& out, const IdentityCase& c) {
  return out << c.name;
}

class IdentityTextTest : public testing::EditionMachine,
                         public ::testing::WithParamInterface<IdentityCase> {};

// The case's value goes into the 64-bit view, while the 32-bit view always holds a good string. A
// remover that fell back to the other view would return "32-bit view" and fail.
TEST_P(IdentityTextTest, OnlyAStringIsAnInstallationId) {
  const IdentityCase& c = GetParam();
  std::wstring body = L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 2021]\r\n";
  // An empty case value leaves the line out, so the key exists without the value. The Empty case
  // passes two quote characters instead and so writes a real, empty string.
  if (!c.value.empty()) body += L"\"InstallationID\"=" + c.value + L"\r\n";
  ImportReg(body + L"\r\n", KEY_WOW64_64KEY);
  ImportReg(L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel 2021]\r\n\"InstallationID\"=\"32-bit view\"\r\n\r\n",
            KEY_WOW64_32KEY);
  const auto remover = CreateProductRemover(ProductID::Quorvel2021);
  EXPECT_EQ(remover->GetInstallationId(), c.text);
  // Neither of these values was written, so both have to read as empty text, not as an error.
  EXPECT_EQ(remover->GetLinksParams(), L"");
  EXPECT_EQ(remover->GetConfigId(), L"");
}

// Long is a proper string of 1025 characters and still has to read as nothing, so the length is
// limited as well as the type.
INSTANTIATE_TEST_SUITE_P(
    Values, IdentityTextTest,
    ::testing::Values(IdentityCase{"String", L"\"{ID}\"", L"{ID}"}, IdentityCase{"Missing", L"", L""},
                      IdentityCase{"Empty", L"\"\"", L""}, IdentityCase{"Dword", L"dword:00000007", L""},
                      IdentityCase{"Binary", L"hex:41,00,42,00", L""},
                      IdentityCase{"MultiString", L"hex(7):41,00,00,00,00,00", L""},
                      IdentityCase{"Long", L"\"" + std::wstring(1025, L'x') + L"\"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace RemovalTool

namespace RemovalTool {
namespace {

class InstallLocationRemovalTest : public testing::EditionMachine {
 protected:
  bool Exists(const std::wstring& path) { return std::filesystem::exists(Host(path)); }
};

// Install locations are read while the modules are installed; the edition's
// own goes with the rest, one that is not the edition's folder stays.
TEST_F(InstallLocationRemovalTest, TheEditionsOwnLocationGoesAnotherStays) {
  InstallEdition(EditionId::Q2021);
  const InstalledModuleMap modules = GetInstalledModules(EditionId::Q2021);
  // One module points to a folder of the edition's own outside Program Files, the other to a
  // folder shared by many programs. Only the first may be deleted.
  SetInstallLocation(modules.at(kMainModule).productCode, L"C:\\Apps\\Quorvel 2021\\");
  SetInstallLocation(modules.at(kMainModuleX64).productCode, L"C:\\Program Files (x86)\\");
  // The file in a subfolder means the location has to be deleted with its contents; the two "keep"
  // files show that neither its parent nor the shared folder is emptied along with it.
  WriteFile(L"C:\\Apps\\Quorvel 2021\\cache\\page.bin", "cache");
  WriteFile(L"C:\\Apps\\notes.txt", "keep");
  WriteFile(L"C:\\Program Files (x86)\\Other\\keep.txt", "keep");

  // Both callbacks are empty here, so the removal also has to work with nobody listening.
  CreateProductRemover(ProductID::Quorvel2021)->Uninstall({}, {});

  EXPECT_FALSE(Exists(L"C:\\Apps\\Quorvel 2021"));
  EXPECT_TRUE(Exists(L"C:\\Apps\\notes.txt"));
  EXPECT_TRUE(Exists(L"C:\\Program Files (x86)\\Other\\keep.txt"));
  EXPECT_TRUE(winsim::shell::ChangeNotifications().empty()) << "the ProgID stays on Windows 10";
}

}  // namespace
}  // namespace RemovalTool
