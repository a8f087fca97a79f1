/*
 * Checks the wrapper against a simulated registry, both for what it answers and for what it logs.
 * Tests call the wrapper, then take the warnings written so far as short "function: message" lines
 * and compare them whole, so an extra warning fails a test just like a missing one. Failures are
 * provoked through the machine's settings, by denying one key or by taking away administrator
 * rights. The process is a 32-bit one, so calls without a view work on the 32-bit copy of
 * HKLM\Software.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "log/Log.h"
#include "log/testing/LogCapture.h"
#include "registry/RegistryWrapper.h"

namespace {

namespace fs = std::filesystem;
using WinCommon::Registry::Key32;
using WinCommon::Registry::Key64;

class RegistryWrapperTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Log::GetLogger() = std::make_shared<Log::Logger>(LogCapture::kFolder, Log::Level::Info, 20u << 20, 50);
  }
  // The logger writes into the simulated machine, so it has to be closed first.
  void TearDown() override {
    Log::GetLogger().reset();
    MachineTest::TearDown();
  }

  // The log lines written so far (the logger is closed and started again).
  std::vector<std::string> TakeLogLines() {
    // Destroying the logger closes its file, so the lines are complete when they are read.
    Log::GetLogger().reset();
    std::vector<std::string> lines;
    // directory_iterator throws for a folder that does not exist, hence the question first.
    if (fs::exists(Host(LogCapture::kFolder))) {
      for (const auto& entry : fs::directory_iterator(Host(LogCapture::kFolder))) {
        const std::string text = *winsim::hostfile::Read(entry.path());
        // Matches only warnings of the "util" channel. The first group is the function name, the
        // second the message up to the carriage return, so a record becomes "KeyExists: Failed to
        // check HKCU\Software\Locked : Access is denied." Time and source position fall away.
        // Records of other levels or channels go unnoticed.
        static const std::regex record(R"(\[W\]\[[^\]]*\]\[[^\]]*\]\[util\]\[[^\]]*\]\[(\w+)\]: ([^\r]*))");
        for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it)
          lines.push_back((*it)[1].str() + ": " + (*it)[2].str());
        // Removing the file makes the next call return only what is logged after this one.
        fs::remove(entry.path());
      }
    }
    // Must stay the same as in SetUp, or the second half of a test would log under other settings.
    Log::GetLogger() = std::make_shared<Log::Logger>(LogCapture::kFolder, Log::Level::Info, 20u << 20, 50);
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST_F(RegistryWrapperTest, AbsentKeysAndValuesAreAnsweredQuietly) {
  // The preset values show that a quiet false leaves the caller's variables alone.
  std::wstring text = L"kept";
  int number = 5;
  std::string bytes = "kept";
  DWORD size = 0;
  EXPECT_FALSE(RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, L"Software\\Quorvel 20", L"locale", text));
  EXPECT_FALSE(RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"x", text, Key64));
  EXPECT_FALSE(RegistryWrapper::LoadInt(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"NoUpdate", number));
  EXPECT_FALSE(RegistryWrapper::LoadIntEx(L"Software\\Quorvel 20\\Statistics", L"send", number, Key64));
  EXPECT_FALSE(
      RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Common data", bytes));
  EXPECT_FALSE(
      RegistryWrapper::LoadBinaryEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"x", nullptr, size));
  EXPECT_FALSE(RegistryWrapper::KeyExistsEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20"));
  // From here on the key exists and only the value is missing, which takes the second check in
  // ValueExist instead of the first.
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, L"Software\\Quorvel 20", L"other", L"1");
  EXPECT_FALSE(RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, L"Software\\Quorvel 20", L"locale", text));
  EXPECT_FALSE(RegistryWrapper::ValueExist(HKEY_CURRENT_USER, L"Software\\Quorvel 20", L"locale"));
  EXPECT_EQ(text, L"kept");
  EXPECT_EQ(number, 5);
  EXPECT_EQ(bytes, "kept");
  EXPECT_EQ(TakeLogLines(), Lines{});
}

TEST_F(RegistryWrapperTest, OtherFailuresLeaveOneWarning) {
  // Written before the key is denied below, since afterwards nothing could be stored there.
  RegistryWrapper::SaveString(HKEY_CURRENT_USER, L"Software\\Locked", L"v", L"1");
  const QWORD big = 1;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            0);
  // Eight bytes under a name that is then read as an int: the value exists, so the read itself has
  // to fail, with "More data is available."
  RegSetValueExW(key, L"Big", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), 8);
  RegCloseKey(key);
  // HKEY_CURRENT_USER is a link to the user's own key under HKEY_USERS, so the denied path is
  // given with the user's SID. The backslashes are doubled twice, once for C++ and once for JSON.
  SetSetting("/failures/registry", "{\"denyOpen\": [\"HKU\\\\" + winsim::ToUtf8(machine().UserSid()) +
                                       "\\\\Software\\\\Locked\"]}");

  std::wstring text = L"kept";
  // The denial is met by KeyExists, the innermost check. Its name is the one in the log, and
  // LoadStringW adds no second line.
  EXPECT_FALSE(RegistryWrapper::LoadStringW(HKEY_CURRENT_USER, L"Software\\Locked", L"v", text));
  EXPECT_EQ(text, L"kept");
  int number = 0;
  EXPECT_FALSE(RegistryWrapper::LoadInt(HKEY_CURRENT_USER, L"Software\\Q", L"Big", number));
  EXPECT_FALSE(RegistryWrapper::DeleteKey(HKEY_CURRENT_USER, L"Software\\Q", L"Missing"));
  EXPECT_FALSE(RegistryWrapper::DeleteSection(HKEY_CURRENT_USER, L"Software\\Locked"));
  // The lines come in the order of the calls above, one for each.
  EXPECT_EQ(TakeLogLines(), (Lines{
                                "KeyExists: Failed to check HKCU\\Software\\Locked : Access is denied.",
                                "LoadInt: Failed to read HKCU\\Software\\Q\\Big : More data is available.",
                                "DeleteKey: Failed to delete HKCU\\Software\\Q\\Missing : "
                                "The system cannot find the file specified.",
                                "DeleteSection: Failed to delete HKCU\\Software\\Locked : Access is denied.",
                            }));

  // Without administrator rights the members fixed to HKLM fail, and say so with "HKLM\".
  SetSetting("/isAdmin", "false");
  const BYTE data[] = {1};
  // Each function has its own wording, "write", "save" or "enumerate", and the expected lines
  // below pin it.
  EXPECT_FALSE(RegistryWrapper::SaveULong(L"Software\\Quorvel 20", L"Size", 1));
  EXPECT_FALSE(RegistryWrapper::SaveIntEx(L"Software\\Quorvel 20\\Drives", L"email", 1, Key64));
  EXPECT_FALSE(RegistryWrapper::SaveBinaryEx(L"Software\\Quorvel 20", data, 1, Key64));
  EXPECT_FALSE(RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"s", L"x"));
  // Reports a missing key, not a denial: the writes above were all refused, so nothing was ever
  // created.
  EXPECT_EQ(RegistryWrapper::EnumerateSubvaluesEx(L"Software\\Quorvel 20\\Settings", Key64), nullptr);
  EXPECT_EQ(TakeLogLines(),
            (Lines{
                "SaveULong: Failed to write HKLM\\Software\\Quorvel 20\\Size : Access is denied.",
                "SaveIntEx: Failed to write HKLM\\Software\\Quorvel 20\\Drives\\email : Access is denied.",
                "SaveBinaryEx: Failed to write HKLM\\Software\\Quorvel 20\\Common data : Access is denied.",
                "SaveString: Failed to save HKLM\\Software\\Quorvel 20\\s : Access is denied.",
                "EnumerateSubvaluesEx: Failed to enumerate HKLM\\Software\\Quorvel 20\\Settings : "
                "The system cannot find the file specified.",
            }));
}

TEST_F(RegistryWrapperTest, BothViews) {
  // The same path and name get 1 in the 64-bit view and 0 in the default one; the reads below tell
  // the copies apart by these numbers.
  EXPECT_TRUE(RegistryWrapper::SaveIntEx(L"Software\\Quorvel 20\\settings", L"Verify Peer", 1, Key64));
  EXPECT_TRUE(RegistryWrapper::SaveIntEx(L"Software\\Quorvel 20\\settings", L"Verify Peer", 0));
  // -1 is neither of the two stored numbers, so a read that stores nothing is noticed.
  int number = -1;
  // Key and value name are spelled in another case than when written, as registry names ignore
  // case.
  EXPECT_TRUE(RegistryWrapper::LoadIntEx(L"Software\\Quorvel 20\\Settings", L"verify peer", number, Key64));
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(RegistryWrapper::LoadIntEx(L"Software\\Quorvel 20\\settings", L"Verify Peer", number, Key32));
  EXPECT_EQ(number, 0);
  // Reaches the 32-bit copy by its real place under WOW6432Node. Only the success is checked.
  EXPECT_TRUE(RegistryWrapper::LoadInt(HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node\\Quorvel 20\\settings",
                                       L"Verify Peer", number));

  EXPECT_TRUE(RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation",
                                          L"INSTALL_FOLDER", L"D:\\Apps\\Quorvel 20"));
  std::wstring folder;
  // The folder was saved in the default view, so the 64-bit view must not have it.
  EXPECT_FALSE(RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation",
                                             L"INSTALL_FOLDER", folder, Key64));
  EXPECT_TRUE(RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation",
                                            L"INSTALL_FOLDER", folder));
  EXPECT_EQ(folder, L"D:\\Apps\\Quorvel 20");
  EXPECT_TRUE(RegistryWrapper::SaveULong(L"Software\\Quorvel 20", L"EstimatedSize", 1024));
  // Lists the values of the key itself; its subkeys "Installation" and "settings" do not appear.
  // It also shows that SaveULong wrote to the 32-bit view.
  EXPECT_EQ(*RegistryWrapper::EnumerateSubvaluesEx(L"Software\\Quorvel 20", Key32),
            std::vector<std::wstring>{L"EstimatedSize"});
  EXPECT_EQ(*RegistryWrapper::EnumerateSubvaluesEx(L"Software\\Quorvel 20\\settings", Key64),
            std::vector<std::wstring>{L"Verify Peer"});
  EXPECT_EQ(TakeLogLines(), Lines{});
}

TEST_F(RegistryWrapperTest, BinaryValues) {
  // Seven characters of JSON, a NUL and an "x" make 9 bytes. The length is given explicitly
  // because a string built from the literal alone would end at the NUL.
  const std::string json("{\"a\":1}\0x", 9);
  EXPECT_TRUE(RegistryWrapper::SaveBinaryEx(L"Software\\Quorvel 20",
                                            reinterpret_cast<const BYTE*>(json.data()),
                                            static_cast<DWORD>(json.size()), Key64));
  std::string bytes;
  EXPECT_TRUE(
      RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Common data", bytes, Key64));
  EXPECT_EQ(bytes, json);
  DWORD size = 0;
  EXPECT_TRUE(RegistryWrapper::LoadBinaryEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Common data",
                                            nullptr, size, Key64));
  EXPECT_EQ(size, 9u);
  BYTE small[4];
  // 4 differs from the stored 9, so the call is refused before anything is copied.
  size = sizeof(small);
  EXPECT_FALSE(RegistryWrapper::LoadBinaryEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Common data",
                                             small, size, Key64));
  EXPECT_EQ(TakeLogLines(),
            Lines{"LoadBinaryEx: Failed to read HKLM\\Software\\Quorvel 20\\Common data : size mismatch"});

  // An empty value exists and loads successfully; "old" shows that the result is really emptied
  // and not just left alone.
  EXPECT_TRUE(RegistryWrapper::SaveBinaryEx(L"Software\\Quorvel 20", nullptr, 0, Key64));
  bytes = "old";
  EXPECT_TRUE(
      RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Common data", bytes, Key64));
  EXPECT_EQ(bytes, "");
}

TEST_F(RegistryWrapperTest, RecursiveDeletions) {
  // The first path creates several levels below the product key, so the deletion has to descend.
  for (const wchar_t* path : {L"Software\\Quorvel 20\\Installation\\a\\b", L"Software\\Quorvel 20\\c"})
    RegistryWrapper::SaveString(HKEY_LOCAL_MACHINE, path, L"v", L"1");
  // Makes a second copy of the key in the 64-bit view, which the deletion below must not touch.
  RegistryWrapper::SaveIntEx(L"Software\\Quorvel 20", L"v", 1, Key64);
  EXPECT_TRUE(RegistryWrapper::DeleteSection(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20"));
  EXPECT_FALSE(RegistryWrapper::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20"));
  // The default view deletes only the 32-bit copy.
  EXPECT_TRUE(RegistryWrapper::KeyExistsEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", Key64));
  // The 32-bit key is already gone, and deleting it again still counts as success without a
  // warning.
  EXPECT_TRUE(RegistryWrapper::DeleteSection(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20"));
  // A missing value, by contrast, is a failure, and its warning is the single line counted next.
  EXPECT_FALSE(RegistryWrapper::DeleteKey(HKEY_CURRENT_USER, L"Software", L"nothing"));
  EXPECT_EQ(TakeLogLines().size(), 1u);
}

TEST_F(RegistryWrapperTest, RootKeyNames) {
  EXPECT_EQ(RegistryWrapper::GetRootKeyName(HKEY_CURRENT_USER), L"HKCU");
  EXPECT_EQ(RegistryWrapper::GetRootKeyName(HKEY_LOCAL_MACHINE), L"HKLM");
  EXPECT_EQ(RegistryWrapper::GetRootKeyName(HKEY_CLASSES_ROOT), L"HKCR");
  // The handle 0x80000003 has its top bit set, so sign extension gives 2^64 - 2^31 + 3. The small
  // handle 0x104 keeps its plain value, 260.
  EXPECT_EQ(RegistryWrapper::GetRootKeyName(HKEY_USERS), L"18446744071562067971");
  EXPECT_EQ(RegistryWrapper::GetRootKeyName(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x104))), L"260");
}

// A file as the registry editor exports it: imported, read through the wrapper, exported unchanged.
TEST_F(RegistryWrapperTest, EditorFileRoundTrip) {
  // Mixes text, multi-string, expandable, binary and DWORD values, two of them long enough to be
  // wrapped with a trailing backslash. The layout matters as well, since the export is compared
  // with it byte for byte.
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Quorvel 20]\r\n"
      "\"installer_log_level\"=\"Debug\"\r\n"
      "\"Modules\"=hex(7):6d,00,61,00,69,00,6e,00,00,00,6f,00,63,00,72,00,00,00,00,00\r\n"
      "\"Root\"=hex(2):25,00,50,00,72,00,6f,00,67,00,72,00,61,00,6d,00,44,00,61,00,74,\\\r\n"
      "  00,61,00,25,00,00,00\r\n"
      "\"Common data\"=hex:7b,22,64,6f,77,6e,6c,6f,61,64,5f,6c,69,6e,6b,22,3a,22,64,6c,\\\r\n"
      "  2e,65,78,61,6d,70,6c,65,2e,63,6f,6d,2f,22,2c,22,6d,6b,65,79,32,22,3a,22,31,\\\r\n"
      "  22,7d\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Quorvel 20\\Installation]\r\n"
      "\"INSTALL_FOLDER\"=\"C:\\\\Program Files\\\\Quorvel 20\"\r\n"
      "\"NoUpdate\"=dword:00000001\r\n"
      "\r\n";
  // The two leading bytes are the byte order mark of little-endian UTF-16, the encoding of version
  // 5.00 files.
  const std::string file = "\xFF\xFE" + winsim::ToUtf16Le(winsim::FromUtf8(text));
  // The 64-bit view takes the paths as they are written, WOW6432Node included. The reads below
  // leave that part out and reach the same keys through the 32-bit view.
  winsim::regfile::Import(file, KEY_WOW64_64KEY);

  std::wstring value;
  EXPECT_TRUE(RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20",
                                           L"installer_log_level", value));
  EXPECT_EQ(value, L"Debug");
  EXPECT_TRUE(
      RegistryWrapper::LoadStringEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Root", value, Key32));
  // The variable comes back by name, not replaced by the folder it stands for.
  EXPECT_EQ(value, L"%ProgramData%");
  EXPECT_TRUE(RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Modules", value));
  EXPECT_EQ(value, L"main");  // a multi-string read as text ends at its first NUL
  std::string bytes;
  EXPECT_TRUE(
      RegistryWrapper::LoadBinary(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", L"Common data", bytes));
  EXPECT_EQ(bytes, R"({"download_link":"dl.example.com/","mkey2":"1"})");
  int number = 0;
  EXPECT_TRUE(RegistryWrapper::LoadInt(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation", L"NoUpdate",
                                       number));
  EXPECT_EQ(number, 1);
  EXPECT_TRUE(RegistryWrapper::LoadStringW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\Installation",
                                           L"INSTALL_FOLDER", value));
  EXPECT_EQ(value, L"C:\\Program Files\\Quorvel 20");

  // Exported through the same view as imported; another one would look for the path in a different
  // place. Equality covers the order of keys and values, the types and the line wrapping.
  EXPECT_EQ(
      winsim::regfile::Export(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Quorvel 20", KEY_WOW64_64KEY),
      file);
  EXPECT_EQ(TakeLogLines(), Lines{});
}

}  // namespace
