// The removal as the installer runs it, in a process of its own: the
// fixture program installs 2021 and 2018 (running) beside the maker's viewer,
// and RemovalProbe.exe removes them by product id, printing what it found
// and reported. What a failure, a locked file or a lost package leaves, and
// how the next run finishes a removal killed part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "EditionMachine.h"
#include "EditionTraces.h"
#include "registry/Registry.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"

namespace RemovalTool {
namespace {

namespace fs = std::filesystem;
namespace Registry = WinCommon::Registry;

constexpr wchar_t k2021[] = L"C:\\Program Files (x86)\\Quorvel 2021\\";
constexpr wchar_t kForeign[] = L"C:\\Program Files (x86)\\Other Maker\\";
constexpr wchar_t kRuntime[] = L"C:\\Program Files (x86)\\Common Files\\Velmora Shared\\velmora-runtime.dll";

enum class Row {
  RemovesBoth,
  ReadOnlyFile,
  ReadOnlyFolder,
  OpenFile,
  MsiexecMissing,
  SourceAbsent,
  OcrX64Fails,
  KilledInCleanUp
};

struct ProbeCase {
  const char* name;
  Row row;
};

std::ostream& operator<<(std::ostream& out, const ProbeCase& c) {
  return out << c.name;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A machine on which the fixture program installs editions and the probe removes them.
class ProbeMachine : public testing::EditionMachine {
 protected:
  void TearDown() override {
    // Programs the fixture started that a failed removal left running.
    for (const auto& process : winsim::process::ListProcesses())
      if (process.imagePath.find(L"\\Quorvel 20") != std::wstring::npos) {
        const HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process.pid);
        if (handle) {
          TerminateProcess(handle, 0);
          CloseHandle(handle);
        }
      }
    EditionMachine::TearDown();
  }
  // Standard output of `winsim run` with the command line.
  std::string WinsimRun(const std::wstring& commandLine, int& code) {
    FILE* pipe =
        ::popen((std::string(WINSIM_TOOL) + " run " + Quote(winsim::ToUtf8(commandLine))).c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    code = WEXITSTATUS(::pclose(pipe));
    return out;
  }
  std::wstring OnZ(const char* hostPath) { return machine().WindowsPath(hostPath); }
  bool Exists(const std::wstring& path) { return fs::exists(fs::symlink_status(Host(path))); }
  std::string Read(const std::wstring& path) {
    std::ifstream in(Host(path));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs the fixture program with `arguments`; its programs keep no pipe of the test's open.
  int RunFixture(const std::wstring& arguments) {
    return std::system((std::string(WINSIM_TOOL) + " run " +
                        Quote(winsim::ToUtf8(L"\"" + OnZ(FIXTURE_PROGRAM) + L"\" " + arguments)) +
                        " > /dev/null")
                           .c_str());
  }
};

class RemovalProbeTest : public ProbeMachine, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(RemovalProbeTest, ChosenEditionsGoTheViewerAndWhatCannotGoStay) {
  const Row row = GetParam().row;
  ASSERT_EQ(RunFixture(L"2021 2018 --foreign --running"), 0);
  int code = -1;
  const std::wstring locked = k2021 + std::wstring(L"locked.dat");
  HANDLE held = INVALID_HANDLE_VALUE;
  if (row == Row::ReadOnlyFolder) {
    // The file in it goes; the folder itself is refused.
    WriteFile(locked + L"\\inside.dat", "inside");
    ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  }
  if (row == Row::ReadOnlyFile || row == Row::OpenFile) {
    WriteFile(locked, "locked");
    if (row == Row::ReadOnlyFile) {
      ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    if (row == Row::OpenFile)
      held = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (row == Row::MsiexecMissing) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    WriteFile(std::wstring(system) + L"\\msiexec.exe", "not a program");
  }
  const std::wstring main2021 = GetInstalledModules(EditionId::Q2021).at(kMainModule).productCode;
  if (row == Row::SourceAbsent) {
    wchar_t local[MAX_PATH];
    DWORD chars = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(main2021.c_str(), INSTALLPROPERTY_LOCALPACKAGE, local, &chars), 0u);
    fs::remove(Host(local));
    fs::remove(Host(PackagePath(EditionId::Q2021, kMainModule)));
  }

  if (row == Row::OcrX64Fails) {
    // The cached package of 2021's 64-bit OCR module stops its uninstall with 1603.
    const std::wstring ocrX64 = GetInstalledModules(EditionId::Q2021).at(kOcrModuleX64).productCode;
    wchar_t local[MAX_PATH];
    DWORD chars = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(ocrX64.c_str(), INSTALLPROPERTY_LOCALPACKAGE, local, &chars), 0u);
    ASSERT_EQ(
        std::system(("msibuild " + Quote(Host(local).string()) +
                     " -q \"UPDATE InstallExecuteSequence SET Condition='((' WHERE Action='RemoveFiles'\"")
                        .c_str()),
        0);
  }

  // A user swaps a folder of 2021's data and its Start-menu group for links to
  // another maker's folders as the removal comes to them.
  const std::wstring plugins = AppDataFolder(Edition(EditionId::Q2021)) + L"plugins";
  const std::wstring group = winsim::winpath::Normalize(CommonProgramsFolder(Edition(EditionId::Q2021)));
  if (row == Row::RemovesBoth) {
    WriteFile(plugins + L"\\tool.dll", "own");
    WriteFile(kForeign + std::wstring(L"tool.dll"), "foreign");
    WriteFile(kForeign + std::wstring(L"Menu\\Quorvel 2021.lnk"), "foreign");
    const auto trap = [](const std::wstring& folder, const std::wstring& target) {
      return nlohmann::json{{"folder", winsim::ToUtf8(folder)}, {"target", winsim::ToUtf8(target)}};
    };
    SetSetting("/traps/swapForLink",
               nlohmann::json::array({trap(plugins, kForeign), trap(group, kForeign + std::wstring(L"Menu"))})
                   .dump());
  }

  const std::wstring probe = L"\"" + OnZ(REMOVAL_PROBE) + L"\" --remove 10,7";
  if (row == Row::KilledInCleanUp) {
    // The removal is killed as it comes to 2021's Start-menu group: 2018 is
    // gone, 2021's modules are, its clean-up is not done.
    SetSetting(
        "/traps/endAtFolder",
        nlohmann::json::array({{{"folder", winsim::ToUtf8(group)}, {"program", "RemovalProbe.exe"}}}).dump());
    WinsimRun(probe, code);
    ASSERT_TRUE(GetInstalledModules(EditionId::Q2021).empty());
    ASSERT_TRUE(GetInstalledModules(EditionId::Q2018).empty());
    ASSERT_TRUE(Exists(group));
    ASSERT_TRUE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021", Registry::Key64));
  }
  const std::string out = WinsimRun(probe, code);
  ASSERT_EQ(code, 0) << out;
  const auto result = nlohmann::json::parse(out);
  EXPECT_EQ(result["found"], nlohmann::json::parse(row == Row::KilledInCleanUp ? "[10]" : "[7,10]"));
  std::vector<std::string> statuses;
  size_t modules = 0;
  for (const auto& call : result["analytics"]) {
    if (call["call"] == "SetUpgradeInfo")
      statuses.push_back(call["product"].get<std::string>() + ": " + call["status"].get<std::string>());
    if (call["call"] == "AppendUninstalledModule") ++modules;
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  if (row == Row::MsiexecMissing) {
    ASSERT_EQ(statuses.size(), 2u);
    for (const std::string& status : statuses) EXPECT_NE(status.find("(193)"), std::string::npos) << status;
    EXPECT_EQ(modules, 0u);
    EXPECT_EQ(GetInstalledModules(EditionId::Q2021).size(), 4u);
    EXPECT_TRUE(Exists(k2021 + std::wstring(L"quorvel.exe")));
    EXPECT_TRUE(Exists(L"C:\\Program Files (x86)\\Quorvel 2018 Manager"));
    return;
  }
  if (row == Row::OcrX64Fails) {
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], "Quorvel 2018: uninstall");
    EXPECT_NE(statuses[1].find("1603"), std::string::npos) << statuses[1];
    EXPECT_EQ(GetInstalledModules(EditionId::Q2021).size(), 4u) << "nothing of 2021 goes";
    EXPECT_TRUE(Exists(k2021 + std::wstring(L"quorvel.exe")));
    EXPECT_TRUE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021", Registry::Key64));
    EXPECT_TRUE(GetInstalledModules(EditionId::Q2018).empty());
    EXPECT_FALSE(Exists(L"C:\\Program Files (x86)\\Quorvel 2018"));
    return;
  }
  if (row == Row::KilledInCleanUp) {
    // The rerun finds 2021 by its unfinished removal and ends its clean-up.
    EXPECT_EQ(statuses, std::vector<std::string>{"Quorvel 2021: uninstall"});
    EXPECT_EQ(modules, 0u);
    for (const EditionId edition : {EditionId::Q2021, EditionId::Q2018})
      EXPECT_EQ(testing::EditionPlacesLeft(edition), std::vector<std::string>{});
  } else {
    EXPECT_EQ(statuses, (std::vector<std::string>{"Quorvel 2018: uninstall", "Quorvel 2021: uninstall"}));
    EXPECT_EQ(modules, 9u);
  }
  EXPECT_TRUE(GetInstalledModules(EditionId::Q2021).empty());
  EXPECT_TRUE(GetInstalledModules(EditionId::Q2018).empty());
  EXPECT_FALSE(Exists(L"C:\\Program Files (x86)\\Quorvel 2018"));
  EXPECT_FALSE(Exists(L"C:\\Program Files (x86)\\Quorvel 2018 Manager"));
  EXPECT_FALSE(Exists(L"C:\\Program Files\\Quorvel 2021"));
  EXPECT_TRUE(Exists(kRuntime)) << "the viewer's";
  EXPECT_TRUE(Exists(CompanyAppDataFolder(Edition(EditionId::Q2021)))) << "the viewer is the maker's";
  for (const wchar_t* name : {L"Quorvel 2021", L"Quorvel 2018"})
    EXPECT_FALSE(
        Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"Software\\" + std::wstring(name), Registry::Key64));
  for (const auto& process : winsim::process::ListProcesses())
    EXPECT_EQ(process.imagePath.find(L"\\Quorvel 20"), std::wstring::npos)
        << winsim::ToUtf8(process.imagePath);

  switch (row) {
    case Row::ReadOnlyFile:
    case Row::ReadOnlyFolder: {
      // It waits under a new name of its own in its folder.
      const auto pending = winsim::files::PendingRenames();
      ASSERT_EQ(pending.size(), 1u);
      const std::wstring aside = pending[0].first.substr(4);
      EXPECT_EQ(winsim::winpath::Parent(aside), winsim::winpath::Parent(locked));
      EXPECT_EQ(winsim::winpath::FileName(aside).rfind(L"locked.dat.", 0), 0u) << winsim::ToUtf8(aside);
      ASSERT_TRUE(Exists(aside));
      ASSERT_EQ(std::system((std::string(WINSIM_TOOL) + " reboot > /dev/null").c_str()), 0);
      EXPECT_FALSE(Exists(aside)) << "gone at the restart";
      break;
    }
    case Row::OpenFile:
      EXPECT_TRUE(Exists(locked));
      EXPECT_TRUE(winsim::files::PendingRenames().empty());
      break;
    case Row::SourceAbsent:
      EXPECT_EQ(
          Run(L"C:\\Windows\\System32\\msiexec.exe /x " + PackageProductCode(ForeignPackagePath()) + L" /qn"),
          0u);
      EXPECT_FALSE(Exists(kRuntime)) << "its last client gone";
      break;
    case Row::RemovesBoth:
      // Both walks emptied the folders they had opened; the data walk removed
      // its folder from where it was moved, and the junction put in its place
      // stays. The other maker's files behind the links stay.
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(Host(plugins)))) << "swapped";
      ASSERT_TRUE(Exists(group + L".moved")) << "swapped";
      EXPECT_FALSE(Exists(plugins + L".moved"));
      EXPECT_FALSE(Exists(group + L".moved\\Quorvel 2021.lnk"));
      EXPECT_EQ(Read(kForeign + std::wstring(L"tool.dll")), "foreign");
      EXPECT_EQ(Read(kForeign + std::wstring(L"Menu\\Quorvel 2021.lnk")), "foreign");
      [[fallthrough]];
    default:
      EXPECT_FALSE(Exists(k2021));
      EXPECT_TRUE(winsim::files::PendingRenames().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RemovalProbeTest,
                         ::testing::Values(ProbeCase{"RemovesBoth", Row::RemovesBoth},
                                           ProbeCase{"ReadOnlyFile", Row::ReadOnlyFile},
                                           ProbeCase{"ReadOnlyFolder", Row::ReadOnlyFolder},
                                           ProbeCase{"OpenFile", Row::OpenFile},
                                           ProbeCase{"MsiexecMissing", Row::MsiexecMissing},
                                           ProbeCase{"SourceAbsent", Row::SourceAbsent},
                                           ProbeCase{"OcrX64Fails", Row::OcrX64Fails},
                                           ProbeCase{"KilledInCleanUp", Row::KilledInCleanUp}),
                         [](const auto& info) { return std::string(info.param.name); });

// 2015 and its sixth update share their folders, so a program running from
// them may be either's: removing one leaves them running, with the kept
// edition whole; the removed one's own modules, entry and services go.
struct KeptCase {
  const char* name;
  EditionId removed;
  const wchar_t* removedId;
  EditionId kept;
};

std::ostream& operator<<(std::ostream& out, const KeptCase& c) {
  return out << c.name;
}

class SharedFolderRemovalTest : public ProbeMachine, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(SharedFolderRemovalTest, TheKeptEditionsProgramsRunOn) {
  const KeptCase& c = GetParam();
  ASSERT_EQ(RunFixture(L"2015 2015_6 --running"), 0);
  const auto running = [] {
    std::set<DWORD> pids;
    for (const auto& process : winsim::process::ListProcesses())
      if (process.imagePath.find(L"\\Quorvel 2015\\") != std::wstring::npos) pids.insert(process.pid);
    return pids;
  };
  const std::set<DWORD> before = running();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(testing::EditionPlacesMissing(c.kept), std::vector<std::string>{});

  int code = -1;
  const std::string out = WinsimRun(L"\"" + OnZ(REMOVAL_PROBE) + L"\" --remove " + c.removedId, code);
  ASSERT_EQ(code, 0) << out;
  const auto result = nlohmann::json::parse(out);
  std::vector<std::string> statuses;
  for (const auto& call : result["analytics"])
    if (call["call"] == "SetUpgradeInfo")
      statuses.push_back(call["product"].get<std::string>() + ": " + call["status"].get<std::string>());
  EXPECT_EQ(statuses, std::vector<std::string>{"Quorvel 2015: uninstall"});

  EXPECT_EQ(running(), before);
  EXPECT_EQ(testing::EditionPlacesMissing(c.kept), std::vector<std::string>{});
  // What is left of the removed edition is what the kept one shares.
  const std::vector<std::string> left = testing::EditionPlacesLeft(c.removed);
  EXPECT_FALSE(left.empty());
  const std::vector<std::string> kept = testing::EditionPlacesLeft(c.kept);
  for (const std::string& place : left)
    EXPECT_NE(std::find(kept.begin(), kept.end(), place), kept.end()) << "left of the removed one: " << place;
}

INSTANTIATE_TEST_SUITE_P(Kept, SharedFolderRemovalTest,
                         ::testing::Values(KeptCase{"TheSixthUpdate", EditionId::Q2015, L"3",
                                                    EditionId::Q2015_6},
                                           KeptCase{"The2015", EditionId::Q2015_6, L"4", EditionId::Q2015}),
                         [](const auto& info) { return std::string(info.param.name); });

// The programs a user runs by hand give their usage for every help switch
// alike: on the standard output, ending 0.
TEST_F(ProbeMachine, EveryHelpSwitchGivesTheUsage) {
  for (const char* program : {FIXTURE_PROGRAM, REMOVAL_PROBE})
    for (const wchar_t* help : {L"/?", L"-?", L"--help"}) {
      SCOPED_TRACE(std::string(program) + " " + winsim::ToUtf8(help));
      int code = -1;
      const std::string out = WinsimRun(L"\"" + OnZ(program) + L"\" " + help, code);
      EXPECT_EQ(code, 0);
      EXPECT_EQ(out.rfind("usage: ", 0), 0u) << out;
    }
}

}  // namespace
}  // namespace RemovalTool
