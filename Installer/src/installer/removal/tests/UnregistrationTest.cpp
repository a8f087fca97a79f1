// Service programs and add-ins of an edition unregister themselves: what runs,
// in which order, and what it leaves of their classes.
#include <gtest/gtest.h>

#include <filesystem>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "registry/Registry.h"
#include "removal/ProcessHelpers.h"
#include "removal/Remover.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

// These paths match RelocateProgramFiles. Being on another drive, they are found only by asking
// the machine, not by assuming drive C.
constexpr wchar_t kX86[] = L"D:\\Program Files (x86)\\Quorvel 2021\\";
constexpr wchar_t kNative[] = L"D:\\Program Files\\Quorvel 2021\\";
constexpr wchar_t kRegsvr32[] = L"C:\\Windows\\System32\\regsvr32.exe";

using Start = std::pair<std::wstring, std::wstring>;  // image, command line

// Makes a folder of the machine the process's current folder, where a name
// without its folder is looked up, until the guard ends.
class CurrentFolder {
 public:
  // The member initialiser below runs before this body, so the former folder is already saved when
  // the change is made.
  explicit CurrentFolder(const std::wstring& folder) { EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str())); }
  // Without going back, later tests in the same process would resolve relative names in this
  // folder.
  ~CurrentFolder() { std::filesystem::current_path(host_); }

 private:
  std::filesystem::path host_ = std::filesystem::current_path();
};

class UnregistrationTest : public testing::EditionMachine {
 protected:
  // ProgramFiles and ProgramFiles(x86) name the same folder and ProgramW6432 the native one, which
  // is what a 32-bit process sees on 64-bit Windows.
  void RelocateProgramFiles() {
    SetSetting("/drives/1", R"({"letter":"D","folder":"drive_d","type":"fixed"})");
    SetSetting(
        "/environment",
        R"js({"ProgramFiles": "D:\\Program Files (x86)", "ProgramFiles(x86)": "D:\\Program Files (x86)",
                     "ProgramW6432": "D:\\Program Files"})js");
  }

  // Registers a class in one registry view by writing the server as the default value of its
  // server key. A failed assertion leaves only this helper, not the calling test.
  static void AddClass(const std::wstring& clsid, const wchar_t* serverKey, const std::wstring& server,
                       Registry::CapacityKey view) {
    HKEY key = nullptr;
    const std::wstring path = L"SOFTWARE\\Classes\\CLSID\\" + clsid + L"\\" + serverKey;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_WRITE | (view == Registry::Key64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY),
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the closing zero, as REG_SZ data requires.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  static bool HasClass(const std::wstring& clsid, Registry::CapacityKey view) {
    return Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\" + clsid, view);
  }

  // Returns the starts of the whole test so far, in order. The list keeps growing, so a test that
  // acts several times has to compare with an earlier count.
  static std::vector<Start> Starts() {
    std::vector<Start> starts;
    for (const auto& start : winsim::process::ListStarts())
      starts.emplace_back(start.process.imagePath, start.process.commandLine);
    return starts;
  }

  // Service programs are run themselves with /unregserver; a library is only an argument of
  // regsvr32, so the image of its start is regsvr32.
  static Start Server(const std::wstring& path) { return {path, L"\"" + path + L"\" /unregserver"}; }
  static Start Regsvr32(const std::wstring& library) {
    return {kRegsvr32, L"\"" + std::wstring(kRegsvr32) + L"\" /u /s \"" + library + L"\""};
  }
};

// The expected order is program by program, and for each one the x86 folder before the native one:
// quorvel-svc runs twice before quorvel-crash-svc starts. A file missing from a folder, such as
// tessel-svc in the native one, gives no start there.
TEST_F(UnregistrationTest, Edition2021RunsEachProgramFoundInBothProgramFilesFoldersInOrder) {
  RelocateProgramFiles();
  for (const wchar_t* program : {L"quorvel-svc.exe", L"quorvel-crash-svc.exe", L"tessel-svc.exe"})
    InstallStandIn(kX86 + std::wstring(program));
  InstallStandIn(kNative + std::wstring(L"quorvel-svc.exe"));
  for (const wchar_t* library : {L"tessel-word-plugin.dll", L"quorvel-shell-menu.dll"})
    WriteFile(kX86 + std::wstring(library), "library");
  WriteFile(kNative + std::wstring(L"quorvel-shell-menu.dll"), "library");
  // The servers are written in different forms: quoted, quoted with an argument, and plain. Class
  // {5} has the same file name in a foreign folder and has to stay.
  AddClass(L"{1}", L"LocalServer32", L"\"" + std::wstring(kX86) + L"quorvel-svc.exe\"", Registry::Key32);
  AddClass(L"{2}", L"LocalServer32", L"\"" + std::wstring(kNative) + L"quorvel-svc.exe\" -Embedding",
           Registry::Key64);
  AddClass(L"{3}", L"InprocServer32", kX86 + std::wstring(L"tessel-word-plugin.dll"), Registry::Key32);
  AddClass(L"{4}", L"InprocServer32", kNative + std::wstring(L"quorvel-shell-menu.dll"), Registry::Key64);
  AddClass(L"{5}", L"LocalServer32", L"C:\\Program Files\\Other\\quorvel-svc.exe", Registry::Key64);

  // Services go before add-ins; the expected list below depends on this order.
  Remover<Quorvel2021>::UnregisterServices();
  Remover<Quorvel2021>::UnregisterAddins();

  const std::wstring x86 = kX86, native = kNative;
  EXPECT_EQ(Starts(),
            (std::vector<Start>{Server(x86 + L"quorvel-svc.exe"), Server(native + L"quorvel-svc.exe"),
                                Server(x86 + L"quorvel-crash-svc.exe"), Server(x86 + L"tessel-svc.exe"),
                                Regsvr32(x86 + L"tessel-word-plugin.dll"),
                                Regsvr32(x86 + L"quorvel-shell-menu.dll"),
                                Regsvr32(native + L"quorvel-shell-menu.dll")}));
  EXPECT_FALSE(HasClass(L"{1}", Registry::Key32));
  EXPECT_FALSE(HasClass(L"{2}", Registry::Key64));
  EXPECT_FALSE(HasClass(L"{3}", Registry::Key32));
  EXPECT_FALSE(HasClass(L"{4}", Registry::Key64));
  EXPECT_TRUE(HasClass(L"{5}", Registry::Key64)) << "another program's class";
}

TEST_F(UnregistrationTest, AFolderThatCannotBeNamedRunsNothingFromIt) {
  struct Case {
    bool x86;
    bool shellFails;
    size_t starts;  // of the server program and the library in the folders that are named
  };
  // On x86 the files run from the one Program Files folder, a server and a library making 2; once
  // its lookup fails nothing runs. In the third case the same lookup fails on x64, but the files
  // lie in the native folder, which is still named, so 2 run again.
  const Case cases[] = {{true, false, 2}, {true, true, 0}, {false, true, 2}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Each further case needs a fresh machine, otherwise files, settings and starts of the
    // previous one would be counted. The first uses the machine the fixture made, and the last is
    // taken down by the framework.
    if (i > 0) {
      TearDown();
      SetUp();
    }
    if (c.x86) MakeX86();
    const std::wstring folder = L"C:\\Program Files\\Quorvel 2021\\";
    InstallStandIn(folder + L"quorvel-svc.exe");
    WriteFile(folder + L"tessel-word-plugin.dll", "library");
    // Planted where a bare name would be looked up.
    InstallStandIn(L"C:\\Windows\\System32\\quorvel-svc.exe");
    if (c.shellFails) SetSetting("/failures/SHGetSpecialFolderPathW", "[38]");  // CSIDL_PROGRAM_FILES
    Remover<Quorvel2021>::UnregisterServices();
    Remover<Quorvel2021>::UnregisterAddins();
    const auto starts = Starts();
    EXPECT_EQ(starts.size(), c.starts) << "case " << i;
    // The pattern includes the start of the program's name because regsvr32 itself rightly runs
    // from System32.
    for (const Start& start : starts) EXPECT_EQ(start.first.find(L"System32\\quorvel"), std::wstring::npos);
  }
}

// An unknown folder has to give an empty path, and an empty path has to end the step. Joining it
// with a file name would yield a relative name that finds the files planted here.
TEST_F(UnregistrationTest, UnknownFoldersNeverMeanTheCurrentFolder) {
  using R = Remover<Quorvel2021>;
  MakeX86();  // no native Program Files folder
  SetSetting("/failures/SHGetSpecialFolderPathW", "[23, 25, 26, 35, 38]");
  // What a bare or relative name would find: the current folder and its drive's root.
  const std::wstring current = L"C:\\Work\\";
  InstallStandIn(current + L"quorvel-svc.exe");
  for (const wchar_t* file :
       {L"tessel-word-plugin.dll", L"Quorvel 2021.lnk", L"Installation\\Statistics.dll"})
    WriteFile(current + file, "planted");
  // An empty folder followed by a backslash and a name points to the root of the current drive, so
  // that place is planted too.
  WriteFile(L"C:\\Quorvel 2021.lnk", "planted");
  // Ends with the test body, so the former folder is back before the machine is taken down.
  const CurrentFolder inCurrent(current);

  // Each getter has to return nothing at all, not the rest of its path:
  // "Installation\\Statistics.dll" alone would match the planted file below C:\\Work.
  for (const auto getter :
       {R::GetProgramFilesFolder, R::GetNativeProgramFilesFolder, R::GetManagerFolder, R::GetAppDataFolder,
        R::GetCommonAppDataFolder, R::GetCompanyAppDataFolder, R::GetStatisticsDllPath,
        R::GetCommonProgramsFolder, R::GetQuickLaunchFolder, R::GetCommonDesktopFolder})
    EXPECT_EQ(getter(), L"");
  R::UnregisterServices();
  R::UnregisterAddins();
  // Files that would match do exist in the current folder, so empty lists mean that no relative
  // name was tried.
  EXPECT_EQ(Starts(), std::vector<Start>{});
  EXPECT_EQ(R::GetInstalledFiles(), std::vector<std::wstring>{});
}

// One program cannot start, one ends with code 5 and one library fails to unregister. Each failure
// must stay with its own row, so the remaining four calls still appear in their usual order.
TEST_F(UnregistrationTest, ProgramsThatCannotStartOrFailLeaveTheOtherRowsToRun) {
  const std::wstring folder = L"C:\\Program Files (x86)\\Quorvel 2021\\";
  WriteFile(folder + L"quorvel-svc.exe", "not a program");  // starting it gives ERROR_BAD_EXE_FORMAT
  InstallStandIn(folder + L"quorvel-crash-svc.exe");
  InstallStandIn(folder + L"tessel-svc.exe");
  WriteFile(folder + L"tessel-word-plugin.dll", "library");
  WriteFile(folder + L"quorvel-shell-menu.dll", "library");
  SetSetting("/programs",
             R"({"C:\\Program Files (x86)\\Quorvel 2021\\quorvel-crash-svc.exe": {"exitCode": 5}})");
  SetSetting("/regsvr32", R"({"C:\\Program Files (x86)\\Quorvel 2021\\tessel-word-plugin.dll": 5})");
  AddClass(L"{1}", L"LocalServer32", L"\"" + folder + L"quorvel-svc.exe\"", Registry::Key32);
  AddClass(L"{2}", L"LocalServer32", L"\"" + folder + L"quorvel-crash-svc.exe\"", Registry::Key32);
  AddClass(L"{3}", L"LocalServer32", L"\"" + folder + L"tessel-svc.exe\"", Registry::Key32);
  AddClass(L"{4}", L"InprocServer32", folder + L"tessel-word-plugin.dll", Registry::Key32);
  AddClass(L"{5}", L"InprocServer32", folder + L"quorvel-shell-menu.dll", Registry::Key32);

  Remover<Quorvel2021>::UnregisterServices();
  Remover<Quorvel2021>::UnregisterAddins();

  EXPECT_EQ(Starts(),
            (std::vector<Start>{Server(folder + L"quorvel-crash-svc.exe"), Server(folder + L"tessel-svc.exe"),
                                Regsvr32(folder + L"tessel-word-plugin.dll"),
                                Regsvr32(folder + L"quorvel-shell-menu.dll")}))
      << "a program that cannot start is no start";
  // A class goes only where its server ran and succeeded: {1} never started, {2} and {4} failed
  // with 5, {3} and {5} went through.
  const std::pair<const wchar_t*, bool> kept[] = {
      {L"{1}", true}, {L"{2}", true}, {L"{3}", false}, {L"{4}", true}, {L"{5}", false}};
  for (const auto& [clsid, present] : kept) EXPECT_EQ(HasClass(clsid, Registry::Key32), present) << clsid;
}

// The result tells whether the program started, not whether it succeeded: the hanging one returns
// true after its limit of 200 milliseconds, while the absent one returns false. The exit code
// shows that it was ended at the limit.
TEST_F(UnregistrationTest, HangingProgramIsReleasedAtTheLimit) {
  const std::wstring server = L"C:\\Program Files (x86)\\Quorvel 2021\\quorvel-svc.exe";
  InstallStandIn(server);
  SetSetting("/programs", R"({"C:\\Program Files (x86)\\Quorvel 2021\\quorvel-svc.exe": {"hang": true}})");
  EXPECT_TRUE(RunProgramAndWait(L"\"" + server + L"\" /unregserver", server, 200));
  const auto starts = winsim::process::ListStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].exitCode, static_cast<DWORD>(ERROR_TIMEOUT)) << "ended, not left running";
  EXPECT_FALSE(RunProgramAndWait(L"C:\\absent.exe", std::wstring(L"C:\\absent.exe")));
}

// Each value replaces the ImagePath of one service key, and the only program that may run is the
// one the value names by full path. Its own arguments are dropped and /unregserver takes their
// place.
TEST_F(UnregistrationTest, ServiceProgramComesFromImagePathWithoutItsArguments) {
  const std::wstring folder = L"C:\\Program Files (x86)\\Quorvel 2021\\";
  const std::wstring program = folder + L"tessel-svc.exe";
  InstallStandIn(program);
  // A copy in the installer's current folder, where a name without its
  // folder would be looked up.
  InstallStandIn(L"C:\\Downloads\\tessel-svc.exe");
  const CurrentFolder inDownloads(L"C:\\Downloads");
  struct Case {
    std::wstring value;  // .reg data of ImagePath
    bool runs;
  };
  // The first three forms name the program: quoted with arguments, unquoted with spaces in the
  // path, and as expandable text. In the second, cutting at the first space would leave just
  // "C:\\Program". The others start nothing: a missing file, empty text, a number, names without a
  // folder, and a file name of over 300 characters.
  const Case cases[] = {
      {L"\"\\\"C:\\\\Program Files (x86)\\\\Quorvel 2021\\\\tessel-svc.exe\\\" -service -x\"", true},
      {L"\"C:\\\\Program Files (x86)\\\\Quorvel 2021\\\\tessel-svc.exe -service\"", true},
      {L"hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,46,00,69,00,6c,00,65,00,73,00,25,00,5c,00,51,"
       L"00,"
       L"75,00,6f,00,72,00,76,00,65,00,6c,00,20,00,32,00,30,00,32,00,31,00,5c,00,74,00,65,00,73,00,73,00,65,"
       L"00,6c,"
       L"00,2d,00,73,00,76,00,63,00,2e,00,65,00,78,00,65,00,00,00",
       true},
      {L"\"\\\"C:\\\\Program Files (x86)\\\\Quorvel 2021\\\\absent.exe\\\" x\"", false},
      {L"\"\"", false},
      {L"dword:00000001", false},
      {L"\"tessel-svc.exe\"", false},
      {L"\"tessel-svc.exe -service\"", false},
      {L"\"\\\"tessel-svc.exe\\\" -service\"", false},
      {L"\"C:\\\\Program Files (x86)\\\\Quorvel 2021\\\\" + std::wstring(300, L'a') + L".exe -service\"",
       false},
  };
  for (const Case& c : cases) {
    // The import overwrites the value of the case before it, so the service key always holds just
    // the current form.
    ImportReg(
        L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Quorvel 2021 Tessel]\r\n\"Type\"=dword:"
        L"00000010\r\n\"ImagePath\"=" +
            c.value + L"\r\n\r\n",
        KEY_WOW64_64KEY);
    // Starts from earlier cases are still in the list, so each case is judged by the difference.
    const size_t before = Starts().size();
    UnregisterServiceExe(L"Quorvel 2021 Tessel");
    const auto starts = Starts();
    // Has to be fatal: the check below reads the last start, which would otherwise belong to an
    // earlier case or not exist.
    ASSERT_EQ(starts.size(), before + (c.runs ? 1 : 0)) << winsim::ToUtf8(c.value);
    if (c.runs) {
      EXPECT_EQ(starts.back(), Server(program));
    }
  }
  // A service without a key starts nothing, so the total stays at 3, one for each case marked to
  // run.
  UnregisterServiceExe(L"Quorvel 2021 Absent");
  EXPECT_EQ(Starts().size(), 3u);
}

}  // namespace
}  // namespace RemovalTool
