// The .rgs registrar: scripts in both directions, replacements, per-user
// registration, scripts from resources, and scripts that write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <winsim/com.h>
#include <winsim/process.h>
#include <winsim/registrar.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

namespace fs = std::filesystem;

// Runs .rgs scripts through winsim::com::Registrar and reads the simulated registry back to see
// what they wrote. A test adds its replacements or picks per-user mode first, then runs the
// script, then looks below Software\Classes of the machine or the user hive. The last test goes
// the long way round: it puts a script into an executable's resources, starts that executable with
// a switch and judges it by exit code and registry. The script below and kClassKey belong
// together, because the key is the path that the script creates.
constexpr wchar_t kClassScript[] =
    LR"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Test Class'
    {
      ForceRemove Programmable
      LocalServer32 = s '%MODULE%'
      {
        val ServerExecutable = s '%MODULE_RAW%'
      }
      Version = s '1.0'
      Elevation
      {
        val Enabled = d '1'
        val IconReference = s '@%MODULE_RAW%,-501'
      }
      val AppID = s '%APPID%'
      val 'It''s' = b '0aFF'
    }
  }
})";

constexpr wchar_t kClassKey[] = L"CLSID\\{11111111-2222-3333-4444-555555555555}";

class RegistrarTest : public winsim::testing::MachineTest {
 protected:
  // A value of a key below `root`'s Software\Classes, or nothing.
  static std::optional<std::wstring> String(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, (L"Software\\Classes\\" + path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return std::nullopt;
    // Zero-filled, and the size offered to the query is one wchar_t short, so the text ends in a
    // null even if the stored data has none. A value too long for the buffer makes the query fail
    // and counts as nothing.
    wchar_t buffer[512]{};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Numbers come back as decimal text, so that tests can compare them like strings: d '0x10'
    // reads as 16.
    if (type == REG_DWORD) return std::to_wstring(*reinterpret_cast<DWORD*>(buffer));
    // Binary data is judged by its length alone; the bytes themselves are not compared.
    if (type == REG_BINARY) return std::to_wstring(size) + L" bytes";
    return std::wstring(buffer);
  }
  // Runs a command line to its end; answers the exit code.
  static DWORD Run(const std::wstring& commandLine) {
    winsim::process::LaunchOptions options;
    options.commandLine = commandLine;
    HANDLE process = winsim::process::Launch(options);
    // Stays the answer if the launch fails or the process does not end within 20 seconds, so
    // neither can pass for exit code 0.
    DWORD code = STILL_ACTIVE;
    if (process && WaitForSingleObject(process, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    if (process) CloseHandle(process);
    return code;
  }
  static bool HasKey(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, (L"Software\\Classes\\" + path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
};

TEST_F(RegistrarTest, RegistersAndRemovesAClassScript) {
  winsim::com::Registrar registrar;
  // The names are given as Module and appid while the script says %MODULE% and %APPID%, so the
  // lookup has to ignore case. This value carries its own quotes; MODULE_RAW is the same path
  // without them.
  registrar.AddReplacement(L"Module", L"\"C:\\Program Files\\Test\\server.exe\"");
  registrar.AddReplacement(L"MODULE_RAW", L"C:\\Program Files\\Test\\server.exe");
  registrar.AddReplacement(L"appid", L"{AAAAAAAA-2222-3333-4444-555555555555}");
  ASSERT_EQ(registrar.StringRegister(kClassScript), S_OK);
  const std::wstring key = kClassKey;
  // A null name reads the key's default value, which the script sets with the = after the key
  // name.
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key, nullptr), L"Test Class");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key + L"\\LocalServer32", nullptr),
            L"\"C:\\Program Files\\Test\\server.exe\"");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key + L"\\LocalServer32", L"ServerExecutable"),
            L"C:\\Program Files\\Test\\server.exe");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key + L"\\Elevation", L"Enabled"), L"1");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key + L"\\Elevation", L"IconReference"),
            L"@C:\\Program Files\\Test\\server.exe,-501");
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key, L"AppID"), L"{AAAAAAAA-2222-3333-4444-555555555555}");
  // Inside a quoted word a doubled quote stands for one, so 'It''s' names the value It's. Its data
  // '0aFF' is four hex digits, hence two bytes.
  EXPECT_EQ(String(HKEY_LOCAL_MACHINE, key, L"It's"), L"2 bytes");
  EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, key + L"\\Programmable"));
  EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, key));

  // Removal takes the same script as registration: ForceRemove keys go with all that is below
  // them, NoRemove keys are kept.
  ASSERT_EQ(registrar.StringUnregister(kClassScript), S_OK);
  EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, key));
  EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, L"CLSID")) << "NoRemove keys stay";
}

TEST_F(RegistrarTest, PerUserRegistrationGoesToTheUsersClasses) {
  winsim::com::Registrar registrar;
  registrar.SetPerUser(true);
  // The whole script stands on one line here, so line breaks carry no meaning. V is written in
  // hexadecimal and read back as 16.
  ASSERT_EQ(
      registrar.StringRegister(L"HKCR { NoRemove CLSID { ForceRemove {1} = s 'x' { val V = d '0x10' } } }"),
      S_OK);
  EXPECT_EQ(String(HKEY_CURRENT_USER, L"CLSID\\{1}", L"V"), L"16");
  EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, L"CLSID\\{1}"));
}

TEST_F(RegistrarTest, AScriptWithAnErrorWritesNothing) {
  // Each script begins with a good Written key and goes wrong only later, so a registrar that
  // wrote while still parsing would leave that key behind. The errors in turn: an open quote, a
  // replacement that was never added, a word as a number, an odd count of hex digits, an unknown
  // value type, an unknown root, keys nested more than thirty deep, and a missing closing brace.
  const wchar_t* scripts[] = {
      L"HKCR { Written = s 'x' } HKCR { Broken = s 'unterminated }",
      L"HKCR { Written = s 'x' Other = s '%NOSUCH%' }",
      L"HKCR { Written = s 'x' Number { val N = d 'twelve' } }",
      L"HKCR { Written = s 'x' Bytes { val B = b 'abc' } }",
      L"HKCR { Written = s 'x' Typed = q 'x' }",
      L"HKCR { Written = s 'x' } HKXX { }",
      L"HKCR { Written = s 'x' { a { b { c { d { e { f { g { h { i { j { k { l { m { n { o { p { q { r { s { "
      L"t "
      L"{ u { v { w { x { y { z { aa { bb { cc { dd { ee { ff { gg { } } } } } } } } } } } } } } } } } } } } "
      L"} } "
      L"} } } } } } } } } } } }",
      L"HKCR { Written = s 'x'",
  };
  for (const wchar_t* script : scripts) {
    winsim::com::Registrar registrar;
    EXPECT_EQ(registrar.StringRegister(script), DISP_E_EXCEPTION) << winsim::ToUtf8(script);
    // Checked after every script, so a stray key is reported with the text that wrote it.
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, L"Written")) << winsim::ToUtf8(script);
  }
}

// The test server runs its own REGISTRY 101 for "/RegServer" and "/UnregServer".
TEST_F(RegistrarTest, AServerRunsTheScriptOfItsResourceWithItsPath) {
  struct Case {
    const char* name;
    std::string script;  // empty: no resource
    // The server's exit code is the failed HRESULT itself, cast to DWORD for the comparison.
    DWORD registerCode;
    bool written;
  };
  // The bytes \xff and \xfe occur in no valid UTF-8 text. The last case leaves the resource out,
  // so it needs a server file that has no REGISTRY 101 of its own.
  const Case cases[] = {
      {"good", "HKCR { Server = s '%MODULE%' { val Raw = s '%MODULE_RAW%' } }", 0, true},
      {"not UTF-8", "HKCR { Server = s '\xff\xfe' }", static_cast<DWORD>(DISP_E_EXCEPTION), false},
      {"missing", "", static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND)), false},
  };
  const std::wstring module = L"C:\\Program Files\\Test Server\\server.exe";
  // Host turns a path of the simulated machine into one that std::filesystem can use; the Win32
  // calls further down take the simulated path as it is.
  fs::create_directories(Host(module).parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied afresh for each case, or the script added for an earlier case would still be in the
    // file when "missing" runs.
    fs::copy_file(COM_TEST_SERVER, Host(module), fs::copy_options::overwrite_existing);
    if (!c.script.empty()) {
      HANDLE update = BeginUpdateResourceW(module.c_str(), FALSE);
      ASSERT_TRUE(update);
      // The size leaves out the terminating null, so the resource holds just the characters of the
      // script.
      ASSERT_TRUE(UpdateResourceW(update, L"REGISTRY", MAKEINTRESOURCEW(101), 0,
                                  const_cast<char*>(c.script.data()), static_cast<DWORD>(c.script.size())));
      // FALSE means that the update is written and not discarded. It has to be finished before the
      // server starts and looks for its script.
      ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
    }
    EXPECT_EQ(Run(L"\"" + module + L"\" /RegServer"), c.registerCode);
    EXPECT_EQ(HasKey(HKEY_LOCAL_MACHINE, L"Server"), c.written);
    if (!c.written) continue;
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, L"Server", nullptr), L"\"" + module + L"\"")
        << "quoted: it holds a blank";
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, L"Server", L"Raw"), module);
    // Besides testing removal, this clears the Server key for the later cases, which expect it to
    // be absent.
    EXPECT_EQ(Run(L"\"" + module + L"\" /UnregServer"), 0u);
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, L"Server"));
  }
}

}  // namespace
