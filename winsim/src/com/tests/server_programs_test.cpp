// regsvr32.exe and the server stand-in take their classes out of the registry.
#include <filesystem>
#include <string>

#include <winsim/errors.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

namespace fs = std::filesystem;

// Starts regsvr32.exe and a server program as real command lines on the simulated machine, then
// checks their exit codes and which classes are left in the registry. A test seeds classes with
// SetClass, writes a setting where it wants a failure or a hang, calls Run and looks again with
// HasClass or HasKey. The registry view, 32-bit or 64-bit, is passed along throughout, because the
// same class path can exist in both. The two paths below are the library and the program that the
// seeded classes name, sometimes in other spelling.
constexpr wchar_t kX86Dll[] = L"C:\\Program Files (x86)\\Quorvel 2021\\tessel-word-plugin.dll";
constexpr wchar_t kServiceProgram[] = L"C:\\Program Files\\Quorvel 2021\\quorvel-svc.exe";

class ServerProgramsTest : public winsim::testing::MachineTest {
 protected:
  // Stores the server as the default value of the server key. With an appId it also writes the
  // class's AppID value and a key of that name under AppID, so a test can see whether both go.
  void SetClass(const std::wstring& clsid, const wchar_t* serverKey, const std::wstring& server, REGSAM view,
                const std::wstring& appId = L"") {
    Write(L"SOFTWARE\\Classes\\CLSID\\" + clsid + L"\\" + serverKey, nullptr, server, view);
    if (appId.empty()) return;
    Write(L"SOFTWARE\\Classes\\CLSID\\" + clsid, L"AppID", appId, view);
    Write(L"SOFTWARE\\Classes\\AppID\\" + appId, nullptr, L"x", view);
  }

  // The view flag is joined to the access rights and picks the half of the registry to look in;
  // without it the answer would depend on the bitness of the test itself.
  static bool HasKey(const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  static bool HasClass(const std::wstring& clsid, REGSAM view) {
    return HasKey(L"SOFTWARE\\Classes\\CLSID\\" + clsid, view);
  }

  // Runs a command line to its end; answers the exit code.
  DWORD Run(std::wstring commandLine, DWORD waitMs = 10000) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the buffer of the by-value
    // parameter and never a literal.
    EXPECT_TRUE(
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    // Stays the answer when the process outlives waitMs, which is how a test recognises a hang.
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, waitMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    // Ends a process that is still running after the wait, so it does not outlive the test. The
    // code has been read by then, so the 0 given here never reaches the caller.
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }

  void InstallStandIn(const std::wstring& path) {
    fs::create_directories(Host(path).parent_path());
    // Without a copy option copy_file throws if the target exists, so this can be called once per
    // path in a test.
    fs::copy_file(SERVER_STANDIN, Host(path));
  }

 private:
  static void Write(const std::wstring& path, const wchar_t* name, const std::wstring& value, REGSAM view) {
    HKEY key = nullptr;
    // Creates missing parent keys and opens existing ones, so the writes in SetClass can come in
    // any order. A failed ASSERT leaves only this function; the test itself goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null, as REG_SZ data should: "x" takes two
    // wchar_t.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

TEST_F(ServerProgramsTest, Regsvr32UnregistersTheClassesOfTheLibraryInItsView) {
  // The file has to exist: the first case names a library that does not, and ends with code 3.
  WriteFile(kX86Dll, "library");
  // Names kX86Dll in different case, so paths have to be compared without regard to case. {B} is
  // another library in the same folder, and {C} is the same library in the 64-bit view; only {A}
  // may go.
  SetClass(L"{A}", L"InprocServer32", L"c:\\program files (x86)\\QUORVEL 2021\\tessel-word-plugin.dll",
           KEY_WOW64_32KEY);
  SetClass(L"{B}", L"InprocServer32", L"C:\\Program Files (x86)\\Quorvel 2021\\other.dll", KEY_WOW64_32KEY);
  SetClass(L"{C}", L"InprocServer32", kX86Dll, KEY_WOW64_64KEY);

  struct Case {
    std::wstring commandLine;
    std::string failure;  // machine.json "/regsvr32" member
    DWORD exitCode;
    bool classGone;
  };
  const std::wstring quoted = L" \"" + std::wstring(kX86Dll) + L"\"";
  // The successful run stands last because it removes {A}, which the earlier runs must leave in
  // place. Without /u the code is 4, and in the third case the code 5 comes from the setting,
  // whose path again differs in case.
  const Case cases[] = {
      {L"regsvr32.exe /u /s \"C:\\Program Files (x86)\\Quorvel 2021\\absent.dll\"", "", 3, false},
      {L"regsvr32.exe /s" + quoted, "", 4, false},
      {L"regsvr32.exe /u /s" + quoted,
       R"({"C:\\program files (x86)\\quorvel 2021\\TESSEL-WORD-PLUGIN.DLL": 5})", 5, false},
      {L"C:\\Windows\\System32\\regsvr32.exe /u /s" + quoted, "", 0, true},
  };
  for (const Case& c : cases) {
    // Written for every case, so the failure set for the third does not carry over into the
    // fourth.
    SetSetting("/regsvr32", c.failure.empty() ? "{}" : c.failure);
    EXPECT_EQ(Run(c.commandLine), c.exitCode) << winsim::ToUtf8(c.commandLine);
    EXPECT_EQ(HasClass(L"{A}", KEY_WOW64_32KEY), !c.classGone);
  }
  EXPECT_TRUE(HasClass(L"{B}", KEY_WOW64_32KEY)) << "another library's class stays";
  EXPECT_TRUE(HasClass(L"{C}", KEY_WOW64_64KEY)) << "the other view stays";
}

TEST_F(ServerProgramsTest, StandInRegistersAndUnregistersItsOwnServerClasses) {
  InstallStandIn(kServiceProgram);
  // Quotes, a trailing argument and different case must not hide that this is kServiceProgram. {F}
  // names another program in the same folder.
  SetClass(L"{D}", L"LocalServer32", L"\"C:\\PROGRAM FILES\\Quorvel 2021\\quorvel-svc.exe\" -Embedding",
           KEY_WOW64_64KEY, L"{E}");
  SetClass(L"{F}", L"LocalServer32", L"C:\\Program Files\\Quorvel 2021\\tessel-svc.exe", KEY_WOW64_64KEY);

  const std::wstring line = L"\"" + std::wstring(kServiceProgram) + L"\"";
  EXPECT_EQ(Run(line + L" /RegServer"), 0u);
  HKEY classes = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", 0, KEY_READ | KEY_WOW64_64KEY, &classes),
      ERROR_SUCCESS);
  DWORD count = 0;
  RegQueryInfoKeyW(classes, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(classes);
  // {D} and {F} were seeded, so the third subkey is the class added by /RegServer.
  EXPECT_EQ(count, 3u) << "one class registered";

  // The switch is given here with a dash and in lower case, unlike /RegServer above, so both forms
  // have to be understood.
  EXPECT_EQ(Run(line + L" -unregserver"), 0u);
  EXPECT_FALSE(HasClass(L"{D}", KEY_WOW64_64KEY));
  EXPECT_FALSE(HasKey(L"SOFTWARE\\Classes\\AppID\\{E}", KEY_WOW64_64KEY));
  EXPECT_TRUE(HasClass(L"{F}", KEY_WOW64_64KEY)) << "another program's class stays";
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", 0, KEY_READ | KEY_WOW64_64KEY, &classes),
      ERROR_SUCCESS);
  RegQueryInfoKeyW(classes, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(classes);
  // Of the three, {D} and the program's own class are gone, which leaves {F}.
  EXPECT_EQ(count, 1u) << "its own registration went too";
}

TEST_F(ServerProgramsTest, StandInTakesItsExitCodeOrHangFromTheMachine) {
  InstallStandIn(kServiceProgram);
  SetClass(L"{D}", L"LocalServer32", kServiceProgram, KEY_WOW64_64KEY);
  const std::wstring line = L"\"" + std::wstring(kServiceProgram) + L"\" /UnregServer";

  // The setting finds the program by its path without regard to case. A set exit code replaces the
  // normal work, so {D} stays although the switch asks for removal.
  SetSetting("/programs", R"({"c:\\program files\\quorvel 2021\\QUORVEL-SVC.exe": {"exitCode": 1603}})");
  EXPECT_EQ(Run(line), 1603u);
  EXPECT_TRUE(HasClass(L"{D}", KEY_WOW64_64KEY)) << "a failing run changes nothing";

  SetSetting("/programs", R"({"C:\\Program Files\\Quorvel 2021\\quorvel-svc.exe": {"hang": true}})");
  // A short wait is enough, since the process does not end by itself. Run reports STILL_ACTIVE and
  // then terminates it.
  EXPECT_EQ(Run(line, 100), STILL_ACTIVE);
  EXPECT_TRUE(HasClass(L"{D}", KEY_WOW64_64KEY));
}

}  // namespace
