// The folder clean-up on hostile machines: links in and at the edition's
// folders go as links with their targets intact, install locations outside
// the edition's own folder are refused, and files that cannot go now are left
// to the next restart only when access was denied.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "EditionMachine.h"
#include "removal/EditionTraits.h"
#include "removal/FolderCleanup.h"
#include "removal/ProductRemover.h"
#include "removal/RegistrationCleanup.h"

namespace RemovalTool {
namespace {

namespace fs = std::filesystem;
using pdfproducts::ProductID;

constexpr wchar_t kProgramFolder[] = L"C:\\Program Files (x86)\\Quorvel 2021\\";

class FolderCleanupTest : public testing::EditionMachine {
 protected:
  bool Exists(const std::wstring& path) { return fs::exists(fs::symlink_status(Host(path))); }
  std::string Read(const std::wstring& path) {
    std::ifstream in(Host(path));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void RemoveFolders() {
    const auto remover = CreateProductRemover(ProductID::Quorvel2021);
    remover->RemoveFolders();
  }
};

TEST_F(FolderCleanupTest, LinksInAndAtTheEditionsFoldersGoAsLinksWithTheirTargetsIntact) {
  const std::wstring documents = L"C:\\Users\\" + machine().UserName() + L"\\Documents\\";
  const std::wstring roaming = L"C:\\Users\\" + machine().UserName() + L"\\AppData\\Roaming\\Quorvel 2021\\";
  WriteFile(documents + L"thesis.docx", "mine");
  WriteFile(L"C:\\Windows\\win.ini", "[fonts]");
  WriteFile(roaming + L"settings.xml", "<settings/>");
  ASSERT_TRUE(winsim::files::CreateJunction(roaming + L"Documents", documents));
  ASSERT_TRUE(winsim::files::CreateJunction(roaming + L"Loop", roaming));
  WriteFile(kProgramFolder + std::wstring(L"quorvel.exe"), "program");
  ASSERT_TRUE(
      CreateSymbolicLinkW((kProgramFolder + std::wstring(L"win.ini")).c_str(), L"C:\\Windows\\win.ini", 0));
  ASSERT_TRUE(winsim::files::CreateJunction(L"C:\\ProgramData\\Quorvel 2021", L"C:\\Windows"));

  RemoveFolders();

  EXPECT_FALSE(Exists(roaming));
  EXPECT_FALSE(Exists(kProgramFolder));
  EXPECT_FALSE(Exists(L"C:\\ProgramData\\Quorvel 2021"));
  EXPECT_EQ(Read(documents + L"thesis.docx"), "mine");
  EXPECT_EQ(Read(L"C:\\Windows\\win.ini"), "[fonts]");
  EXPECT_TRUE(winsim::files::PendingRenames().empty());
}

TEST_F(FolderCleanupTest, ShortcutsThatAreLinksGoAsLinks) {
  const std::wstring desktop = L"C:\\Users\\Public\\Desktop\\Quorvel 2021.lnk";
  const std::wstring group = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Quorvel 2021";
  const std::wstring documents = L"C:\\Users\\" + machine().UserName() + L"\\Documents\\";
  WriteFile(documents + L"Quorvel 2021.lnk", "the user's");
  WriteFile(documents + L"Uninstall Quorvel 2021.lnk", "the user's");
  ASSERT_TRUE(CreateSymbolicLinkW(desktop.c_str(), (documents + L"Quorvel 2021.lnk").c_str(), 0));
  ASSERT_TRUE(winsim::files::CreateJunction(group, documents));

  RemoveShortcuts(Edition(EditionId::Q2021), {});

  EXPECT_FALSE(Exists(desktop));
  EXPECT_FALSE(Exists(group));
  EXPECT_EQ(Read(documents + L"Quorvel 2021.lnk"), "the user's");
  EXPECT_EQ(Read(documents + L"Uninstall Quorvel 2021.lnk"), "the user's");
}

struct LocationCase {
  const char* name;
  std::wstring location;
  std::wstring folder;  // what is accepted; empty: refused
};

std::ostream& operator<<(std::ostream& out, const LocationCase& c) {
  return out << c.name;
}

class InstallLocationTest : public testing::EditionMachine,
                            public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InstallLocationTest, OnlyTheEditionsOwnFolderIsTaken) {
  const LocationCase& c = GetParam();
  EXPECT_EQ(EditionInstallLocation(Edition(EditionId::Q2021), c.location), c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, InstallLocationTest,
    ::testing::Values(
        LocationCase{"Empty", L"", L""}, LocationCase{"DriveRoot", L"C:\\", L""},
        LocationCase{"ProgramFiles", L"C:\\Program Files (x86)\\", L""},
        LocationCase{"ClimbingOut", L"C:\\Program Files (x86)\\Quorvel 2021\\..\\..\\", L""},
        LocationCase{"ClimbingAboveTheRoot", L"C:\\..\\Quorvel 2021\\", L""},
        LocationCase{"Relative", L"Quorvel 2021\\", L""},
        LocationCase{"DriveRelative", L"C:Quorvel 2021", L""},
        LocationCase{"Unc", L"\\\\server\\share\\Quorvel 2021\\", L""},
        LocationCase{"InTheWindowsFolder", L"C:\\Windows\\Quorvel 2021\\", L""},
        LocationCase{"AnotherProduct", L"C:\\Program Files\\Quorvel 2021 Beta\\", L""},
        LocationCase{"Own", L"c:/Program Files/./Quorvel 2021", L"C:\\Program Files\\Quorvel 2021\\"},
        LocationCase{"Elsewhere", L"D:\\Apps\\x\\..\\Quorvel 2021\\", L"D:\\Apps\\Quorvel 2021\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderCleanupTest, AnInstallLocationTooLongForWindowsInstallerIsNotRead) {
  InstallEdition(EditionId::Q2021);
  const InstalledModuleMap modules = GetInstalledModules(EditionId::Q2021);
  const std::wstring longFolder = L"C:\\" + std::wstring(280, L'a') + L"\\Quorvel 2021\\";
  SetInstallLocation(modules.at(kMainModule).productCode, longFolder);
  SetInstallLocation(modules.at(kMainModuleX64).productCode, L"C:\\Apps\\Quorvel 2021\\");
  EXPECT_EQ(ReadInstallLocations(Edition(EditionId::Q2021)),
            std::vector<std::wstring>{L"C:\\Apps\\Quorvel 2021\\"});
}

// A read-only file waits for the restart under a new name in its folder; when a user swaps that folder for a
// junction before the restart, the deletion then reaches no file of the old name where the junction leads.
TEST_F(FolderCleanupTest, AReadOnlyFileWaitsForTheRestartAndAnOpenFileStays) {
  const std::wstring readOnly = kProgramFolder + std::wstring(L"locked.dat");
  const std::wstring swapped = kProgramFolder + std::wstring(L"data");
  const std::wstring open = kProgramFolder + std::wstring(L"ocr\\open.dat");
  WriteFile(readOnly, "r");
  WriteFile(swapped + L"\\locked.dat", "r");
  WriteFile(open, "o");
  WriteFile(L"C:\\Victim\\locked.dat", "another program's file");
  for (const std::wstring& file : {readOnly, swapped + L"\\locked.dat"})
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const HANDLE held = CreateFileW(open.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  RemoveFolders();

  EXPECT_TRUE(Exists(open));
  const auto pending = winsim::files::PendingRenames();
  ASSERT_EQ(pending.size(), 2u);
  std::vector<std::wstring> folders;
  std::wstring asideHere;
  for (const auto& [from, to] : pending) {
    const std::wstring aside = from.substr(4);
    EXPECT_TRUE(Exists(aside)) << winsim::ToUtf8(aside);
    EXPECT_EQ(winsim::winpath::FileName(aside).rfind(L"locked.dat.", 0), 0u) << winsim::ToUtf8(aside);
    EXPECT_TRUE(to.empty());
    folders.push_back(winsim::winpath::Parent(aside));
    if (folders.back() == winsim::winpath::Parent(readOnly)) asideHere = aside;
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::wstring>{winsim::winpath::Parent(readOnly), swapped}));
  fs::rename(Host(swapped), Host(swapped + L".moved"));
  ASSERT_TRUE(winsim::files::CreateJunction(swapped, L"C:\\Victim"));
  CloseHandle(held);
  winsim::files::CarryOutPendingRenames();
  EXPECT_FALSE(Exists(asideHere));
  EXPECT_EQ(Read(L"C:\\Victim\\locked.dat"), "another program's file");
  EXPECT_TRUE(Exists(open)) << "not scheduled";
}

}  // namespace
}  // namespace RemovalTool
