/*
 * Tests a simulated machine that lives in a host folder: its layout, its settings in machine.json,
 * the mapping between Windows and host paths, its time zone, and how programs are found and run.
 * Tests on the MachineFolder fixture start with a machine already laid out under root(). The
 * MachineConfig tests call Machine::Init on folders of their own to see how it reports bad input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include <winsim/cmdline.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/spawn.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace fs = std::filesystem;
using winsim::Machine;
using winsim::MachineError;

class MachineFolder : public winsim::testing::MachineTest {};

TEST_F(MachineFolder, InitCreatesTheStandardLayout) {
  EXPECT_TRUE(fs::exists(root() / "machine.json"));
  EXPECT_TRUE(fs::exists(root() / "registry.db"));
  for (const wchar_t* folder :
       {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64", L"C:\\Windows\\Temp", L"C:\\Program Files",
        L"C:\\Program Files (x86)", L"C:\\ProgramData", L"C:\\Users\\User\\AppData\\Roaming",
        L"C:\\Users\\User\\AppData\\Local", L"C:\\Users\\Public\\Desktop"})
    EXPECT_TRUE(fs::is_directory(Host(folder))) << winsim::ToUtf8(folder);
  EXPECT_EQ(machine().Os().build, 19045u);
  EXPECT_TRUE(machine().Is64Bit());
  EXPECT_THAT(machine().Describe(), ::testing::HasSubstr("Windows 10 Pro"));
}

TEST_F(MachineFolder, MapsWindowsPathsToHostPathsWithoutCase) {
  // Folders that exist take their spelling from the disk, so "program files (X86)" becomes
  // "Program Files (x86)". New and File.TXT do not exist and keep the spelling given.
  EXPECT_EQ(Host(L"c:\\program files (X86)\\New\\File.TXT"),
            root() / "drive_c" / "Program Files (x86)" / "New" / "File.TXT");
  EXPECT_EQ(Host(L"C:/Windows/system32"), root() / "drive_c" / "Windows" / "System32");
  // Drive Z: stands for the root of the host's file system, while a letter that no drive has
  // throws.
  EXPECT_EQ(Host(L"Z:\\usr\\bin"), fs::path("/usr/bin"));
  EXPECT_THROW(Host(L"Q:\\x"), MachineError);
  // Z: could name this folder too, but a path inside a drive's own folder is given on that drive.
  // The drive's root keeps its backslash, since a bare "C:" means the current folder of that drive
  // on Windows.
  EXPECT_EQ(machine().WindowsPath(root() / "drive_c" / "Users"), L"C:\\Users");
  EXPECT_EQ(machine().WindowsPath(root() / "drive_c"), L"C:\\");
  EXPECT_EQ(machine().WindowsPath("/usr/bin/env"), L"Z:\\usr\\bin\\env");
}

TEST_F(MachineFolder, ExtraDrivesComeFromMachineJson) {
  // The path names index 1 of the drives array, so the entry at index 0 stays. Init then runs
  // again on the same root, after which the new drive's folder exists.
  SetSetting("/drives/1", R"({"letter":"D","folder":"drive_d","type":"removable","capacity":1000})");
  Machine::Init(root());
  ASSERT_NE(machine().FindDrive(L'd'), nullptr);
  EXPECT_EQ(machine().FindDrive(L'D')->type, winsim::DriveType::Removable);
  EXPECT_EQ(*machine().FindDrive(L'D')->capacity, 1000u);
  EXPECT_TRUE(fs::is_directory(root() / "drive_d"));
}

// Two programs of one machine change its settings at once: each change stays, whichever wrote last.
TEST_F(MachineFolder, SettingsChangedByTwoProgramsAtOnceAreAllKept) {
  constexpr int kChanges = 60;
  pid_t writers[2];
  for (int writer = 0; writer < 2; ++writer) {
    // The writers are processes and not threads, so a lock that works only within one process
    // would not be enough to pass.
    writers[writer] = ::fork();
    ASSERT_GE(writers[writer], 0);
    if (writers[writer] == 0) {
      try {
        for (int i = 0; i < kChanges; ++i)
          machine().SetSetting("/changes/" + std::to_string(writer) + "-" + std::to_string(i), "true");
      } catch (...) {
        std::_Exit(1);
      }
      // Without this exit the child would carry on with the rest of the test run. _Exit also skips
      // the exit handlers and static destructors copied from the parent.
      std::_Exit(0);
    }
  }
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Changes in the children's memory do not reach the parent, so it reads the file itself. All 2 x
  // 60 = 120 names, from 0-0 to 1-59, must be there; an update overwritten by the other writer
  // would show as an absent name.
  const auto changes =
      nlohmann::json::parse(winsim::hostfile::Read(root() / "machine.json").value_or("{}"))["changes"];
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kChanges; ++i) {
      const std::string name = std::to_string(writer) + "-" + std::to_string(i);
      EXPECT_TRUE(changes.contains(name)) << name;
    }
}

// Local time minus UTC at a fixed instant, in minutes.
long LocalOffsetMinutes() {
  const time_t instant = 1'700'000'000;  // 2023-11-14, no daylight saving in the zones below
  tm local{};
  localtime_r(&instant, &local);
  // tm_gmtoff counts seconds east of UTC: 19800 gives 330 minutes and -34200 gives -570.
  return local.tm_gmtoff / 60;
}

TEST_F(MachineFolder, LocalTimeFollowsTheMachinesTimeZone) {
  EXPECT_EQ(machine().TimeZone(), "UTC");
  EXPECT_EQ(LocalOffsetMinutes(), 0);
  // The zones lie on either side of UTC and are half an hour off whole hours, so a wrong sign or a
  // rounded offset would show.
  for (const auto& [zone, minutes] : {std::pair{"Asia/Kolkata", 330L}, {"Pacific/Marquesas", -570L}}) {
    // The value is JSON text, so a string needs quotes of its own.
    SetSetting("/timeZone", std::string("\"") + zone + "\"");
    EXPECT_EQ(LocalOffsetMinutes(), minutes) << zone;
  }
  winsim::testing::TempDir other;
  // The zone belongs to the machine in use: the other one has none set and gives 0, and switching
  // back brings -570 again, from the last zone the loop set.
  Machine::Use(other.path());
  EXPECT_EQ(LocalOffsetMinutes(), 0);
  Machine::Use(root());
  EXPECT_EQ(LocalOffsetMinutes(), -570);
}

TEST(MachineConfig, DamagedMachineJsonNamesTheFileAndTheFault) {
  winsim::testing::TempDir dir;
  // Each fault is a fragment that the error message must contain besides the file's name. The last
  // case is a zone name that climbs out of its folder with "..", which must be refused even if it
  // leads to an existing file.
  const struct {
    const char* json;
    const char* fault;
  } cases[] = {
      {"{ not json", "parse error"},
      {"[1,2]", "not a JSON object"},
      {R"({"drives":[{"letter":"D","folder":"d"}]})", "no drive C:"},
      {R"({"architecture":"arm"})", "architecture"},
      {R"({"isAdmin":"yes"})", "type must be boolean"},
      {R"({"timeZone":"Mars/Olympus"})", "time zone"},
      {R"({"timeZone":"../../etc/passwd"})", "time zone"},
  };
  for (const auto& c : cases) {
    winsim::hostfile::WriteAtomic(dir.path() / "machine.json", c.json);
    try {
      Machine::Init(dir.path());
      ADD_FAILURE() << c.json;
    } catch (const MachineError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("machine.json")) << c.json;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.fault)) << c.json;
    }
  }
}

TEST(MachineConfig, ARootThatIsAFileIsNamedAsNoFolder) {
  winsim::testing::TempDir dir;
  winsim::hostfile::WriteAtomic(dir.path() / "plain", "a file");
  try {
    Machine::Init(dir.path() / "plain");
    ADD_FAILURE() << "a file was taken as the machine's folder";
  } catch (const MachineError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("plain is not a folder"));
  }
}

TEST_F(MachineFolder, ModuleFileNameIsTheExecutablesWindowsPath) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  ASSERT_GT(n, 0u);
  // The test program lies outside the machine's drive C:, so its path is given on Z:.
  EXPECT_EQ(std::wstring(buffer, 3), L"Z:\\");
  wchar_t small[4];
  // Four characters hold three of the name and the terminator. On truncation the call returns the
  // buffer's size, 4, and not the length copied, which is how a caller can tell.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], L'\0');
}

TEST_F(MachineFolder, RunPassesTheExactCommandLine) {
  // A program on drive C: that prints its command line through the same library.
  const fs::path script = Host(L"C:\\Tools\\echo args.sh");
  fs::create_directories(script.parent_path());
  {
    std::ofstream out(script);
    // The script saves the command line it was handed and exits with 7, a code that a plain
    // success or a common shell error would not produce.
    out << "#!/bin/sh\nprintf '%s' \"$WINSIM_CMDLINE\" > \"$WINSIM_ROOT/out.txt\"\nexit 7\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // The repeated blanks and the quotes in the middle of an argument would be lost if the line were
  // split and joined again on its way.
  const std::wstring line = L"\"C:\\Tools\\echo args.sh\"  /a=\"x y\"   -b";
  const auto program = winsim::spawn::ResolveProgram(line);
  ASSERT_TRUE(program);
  EXPECT_EQ(program->windowsPath, L"C:\\Tools\\echo args.sh");
  // Single quotes keep the host shell from changing the blanks, backslashes and double quotes;
  // this works because the line holds no single quote.
  const std::string command = std::string(WINSIM_TOOL) + " run '" + winsim::ToUtf8(line) + "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(winsim::hostfile::Read(root() / "out.txt").value_or(""), winsim::ToUtf8(line));
}

TEST_F(MachineFolder, ResolvesUnquotedProgramPathsWithBlanks) {
  WriteFile(L"C:\\Program Files\\My App\\app.exe", "x");
  // Without quotes the program's name could end at any blank: C:\Program, C:\Program Files\My or
  // C:\Program Files\My App\app. Only the last, with .exe added, matches a file here, and /x is
  // left as an argument.
  const auto program = winsim::spawn::ResolveProgram(L"C:\\Program Files\\My App\\app /x");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->windowsPath, L"C:\\Program Files\\My App\\app.exe");
  EXPECT_FALSE(winsim::spawn::ResolveProgram(L"C:\\nothing\\here.exe"));
}
