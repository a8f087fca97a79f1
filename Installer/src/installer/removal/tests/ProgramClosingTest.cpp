// Which running programs the removal of an edition closes: those whose image
// lies in one of the edition's folders, whatever their bitness, and in no
// folder of an edition that stays; no other.
#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/sync.h>

#include "EditionMachine.h"
#include "removal/ProgramClosing.h"

namespace RemovalTool {
namespace {

// The folder that an edition staying shares with 2021 in the rows that have one.
constexpr wchar_t kShared[] = L"C:\\Program Files (x86)\\Quorvel 2021\\";

// One running program and whether it should be closed. The last field has a default, so rows
// without a staying edition leave it out.
struct ProcessCase {
  const char* name;
  const wchar_t* image;
  bool is64Bit;
  bool closed;
  bool sharedFolderStays = false;
};

// Lets GoogleTest print a failing row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const ProcessCase& c) {
  return out << c.name;
}

class ProgramClosingTest : public testing::EditionMachine,
                           public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(ProgramClosingTest, OnlyProgramsInTheEditionsFoldersAreClosed) {
  const ProcessCase& c = GetParam();
  winsim::process::SimulatedProcess program;
  program.imagePath = c.image;
  program.is64Bit = c.is64Bit;
  const HANDLE process = winsim::process::StartSimulatedProcess(program);
  ASSERT_TRUE(process);
  std::vector<std::wstring> closed;
  const std::vector<std::wstring> kept =
      c.sharedFolderStays ? std::vector<std::wstring>{kShared} : std::vector<std::wstring>{};
  // The D: folder is passed as an install location beside the edition's usual folders, and the
  // InTheInstallLocation row depends on it. The callback collects the image of each program
  // reported as closed.
  StopProgramsAndServices(Edition(EditionId::Q2021), {L"D:\\Apps\\Quorvel 2021\\"}, kept,
                          [&](DWORD, const std::wstring& image) { closed.push_back(image); });
  EXPECT_EQ(WaitForSingleObject(process, 0) == WAIT_OBJECT_0, c.closed);
  // The report has to agree with what happened: a closed program is named once, with its path as
  // it was started, and one left running is not named.
  EXPECT_EQ(closed, c.closed ? std::vector<std::wstring>{c.image} : std::vector<std::wstring>{});
  // Ends the programs that were rightly left running, so that none outlives its row.
  TerminateProcess(process, 0);
  CloseHandle(process);
}

// The last two rows share the same kept folder. The program in its bin subfolder is spared, so
// protection reaches below the folder, while the one under the other Program Files folder is still
// closed. AnotherProgram lies in the edition's folder but is not one of its programs. The names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Processes, ProgramClosingTest,
    ::testing::Values(
        ProcessCase{"InTheX86Folder", L"C:\\Program Files (x86)\\Quorvel 2021\\quorvel.exe", false, true},
        ProcessCase{"InTheX64Folder", L"C:\\Program Files\\Quorvel 2021\\bin\\tessel-app.exe", true, true},
        ProcessCase{"InstallerInItsData", L"C:\\ProgramData\\Quorvel 2021\\Quorvel_2021_Installer.exe", false,
                    true},
        ProcessCase{"InTheInstallLocation", L"D:\\Apps\\Quorvel 2021\\quorvel.exe", true, true},
        ProcessCase{"LetterCaseOfTheFolder", L"c:\\program files (x86)\\QUORVEL 2021\\Quorvel.exe", false,
                    true},
        ProcessCase{"AToolOfTheSameFolderName", L"C:\\Tools\\Quorvel 2021\\quorvel.exe", false, false},
        ProcessCase{"TheUsersOwnFolder", L"C:\\Users\\me\\Quorvel 2021\\quorvel.exe", true, false},
        ProcessCase{"TheNewProduct", L"C:\\Program Files\\Quorvel 20\\quorvel.exe", true, false},
        ProcessCase{"AnotherEdition", L"C:\\Program Files (x86)\\Quorvel 2020\\quorvel.exe", false, false},
        ProcessCase{"AnotherProgram", L"C:\\Program Files (x86)\\Quorvel 2021\\notes.exe", false, false},
        ProcessCase{"InAFolderThatStays", L"C:\\Program Files (x86)\\Quorvel 2021\\bin\\quorvel.exe", false,
                    false, true},
        ProcessCase{"BesideAFolderThatStays", L"C:\\Program Files\\Quorvel 2021\\quorvel.exe", true, true,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace RemovalTool
