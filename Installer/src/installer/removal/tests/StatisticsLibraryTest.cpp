// The statistics library of an edition sits in its data folder: regsvr32
// loads it only when nobody but SYSTEM and the administrators can change it
// or its folder; otherwise its classes are deleted without running it.
// Either way no class names it afterwards, and other classes stay.
#include <gtest/gtest.h>

#include <winsim/environment.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "registry/Registry.h"
#include "removal/RemovalSequence.h"
#include "security/AdministratorsOnly.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

constexpr wchar_t kFolder[] = L"C:\\ProgramData\\Quorvel 2021\\Installation";
constexpr wchar_t kLibrary[] = L"C:\\ProgramData\\Quorvel 2021\\Installation\\Statistics.dll";
// The path is relative to HKEY_LOCAL_MACHINE and is used in the 32-bit and the 64-bit view alike.
constexpr wchar_t kClass[] = L"Software\\Classes\\CLSID\\{5A7A0001-0000-4000-8000-000000000001}";
// Its server has the same file name in another folder, so a match on the name alone would delete
// it wrongly.
constexpr wchar_t kOtherClass[] = L"Software\\Classes\\CLSID\\{5A7A0002-0000-4000-8000-000000000002}";

struct LibraryCase {
  const char* name;
  bool libraryRestricted;
  bool folderRestricted;
};

std::ostream& operator<<(std::ostream& out, const LibraryCase& c) {
  return out << c.name;
}

class StatisticsLibraryTest : public testing::EditionMachine,
                              public ::testing::WithParamInterface<LibraryCase> {
 protected:
  // Gives the file or folder the administrators' owner and protected list.
  void Restrict(const wchar_t* path) {
    // The backup flag is what lets CreateFileW open a folder. Only the rights to change the owner
    // and the access list are requested, and the path must already exist.
    const HANDLE held = CreateFileW(path, WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(RestrictToAdministrators(held));
    CloseHandle(held);
  }
  // Compares in lower case, so a differently spelled regsvr32 is not overlooked when the test
  // expects no run.
  std::vector<std::wstring> Regsvr32Runs() {
    std::vector<std::wstring> runs;
    for (const auto& start : winsim::process::ListStarts())
      if (winsim::ToLower(start.process.commandLine).find(L"regsvr32") != std::wstring::npos)
        runs.push_back(start.process.commandLine);
    return runs;
  }
};

// The library is written and registered first, then restricted as the case says, since Restrict
// can only open what exists. The removal step runs last and sees the finished state.
TEST_P(StatisticsLibraryTest, RunsOnlyWhatOnlyAdministratorsCanChange) {
  const LibraryCase& c = GetParam();
  WriteFile(kLibrary, "library");
  // Both views get both classes. The edition's class holds its path in quotes and the other one
  // without, so the quotes have to be dropped before paths are compared.
  for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    ImportReg(L"[HKEY_LOCAL_MACHINE\\" + std::wstring(kClass) +
                  L"\\InprocServer32]\r\n@=\"\\\"C:\\\\ProgramData\\\\Quorvel "
                  L"2021\\\\Installation\\\\Statistics.dll\\\"\"\r\n\r\n"
                  L"[HKEY_LOCAL_MACHINE\\" +
                  kOtherClass +
                  L"\\InprocServer32]\r\n@=\"C:\\\\Program Files\\\\Other\\\\Statistics.dll\"\r\n\r\n",
              view);
  if (c.libraryRestricted) {
    ASSERT_NO_FATAL_FAILURE(Restrict(kLibrary));
  }
  if (c.folderRestricted) {
    ASSERT_NO_FATAL_FAILURE(Restrict(kFolder));
  }

  UnregisterStatisticsLibrary(Edition(EditionId::Q2021), {});

  // One restriction is not enough: FolderOpenToUsers has a restricted library and still expects no
  // run, because whoever can change the folder can replace the file in it.
  const bool trusted = c.libraryRestricted && c.folderRestricted;
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // The whole list is compared, so a second run or a regsvr32 called without its full path would
  // fail as well.
  EXPECT_EQ(Regsvr32Runs(), trusted
                                ? std::vector<std::wstring>{L"\"" + std::wstring(system) +
                                                            L"\\regsvr32.exe\" /u /s \"" + kLibrary + L"\""}
                                : std::vector<std::wstring>{});
  // This holds whether or not the library ran, so the classes must go on both routes and in both
  // views.
  for (const auto view : {Registry::Key32, Registry::Key64}) {
    EXPECT_FALSE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, kClass, view));
    EXPECT_TRUE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, kOtherClass, view));
  }
}

// All four combinations of the two flags; only the last one lets the library run.
INSTANTIATE_TEST_SUITE_P(Access, StatisticsLibraryTest,
                         ::testing::Values(LibraryCase{"AsInstalled", false, false},
                                           LibraryCase{"FolderOpenToUsers", true, false},
                                           LibraryCase{"LibraryOpenToUsers", false, true},
                                           LibraryCase{"AdministratorsOnly", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace RemovalTool
