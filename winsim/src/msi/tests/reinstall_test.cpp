// Reinstalling an installed product: REINSTALLMODE decides which files of its
// components are written again (by presence and file version) and which of
// their registry values (the machine's, the user's).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/user.h>

#include "demo_packages.h"
#include "quiet_engine_test.h"

namespace {

namespace fs = std::filesystem;

// Each test starts from the fixture's fresh install of the versioned demo package, alters what is
// on the machine, runs the same package again with a REINSTALLMODE string, and compares the
// outcome. File cases put a chosen state in core.txt's place and a changed extra.dat beside it,
// then check which of the two the mode brought back. Value cases delete a machine value and a user
// value and check which returned. The last test removes the product instead, and cancels from a
// message handler in mid-removal.
constexpr wchar_t kExtra[] = L"C:\\Program Files\\Demo Viewer\\extra\\extra.dat";  // unversioned
// The literal is split because a hex escape takes every hex digit after it: "\x7fE" would be read
// as one character too large for a char.
constexpr char kUserCopy[] =
    "\x7f"
    "ELF the user's copy";

// What is in core.txt's place before the reinstall.
enum class InPlace { kMissing, kUnversioned, kOlder, kEqual, kNewer };

// One row of the mode table. `coreWritten` means core.txt must end with the package's bytes;
// otherwise it must stay as it was before the reinstall, even if that is absent.
struct FileCase {
  const char* name;
  const char* mode;
  InPlace core;
  bool coreWritten;
  bool extraWritten;  // extra.dat was changed by the user
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class Reinstall : public QuietEngineTest {
 protected:
  // A failed install here is fatal, so the test body doesn't run without a product to reinstall.
  void SetUp() override {
    QuietEngineTest::SetUp();
    ASSERT_EQ(MsiInstallProductW(Package().c_str(), L""), ERROR_SUCCESS);
  }
  static std::wstring Package() {
    return winsim::Machine::Current().WindowsPath(fs::path(TEST_PACKAGES_DIR) / "demo-1.0-versioned.msi");
  }
  // The mode is widened character by character, which suits its ASCII letters. An empty mode still
  // puts REINSTALLMODE= on the line, with no value.
  UINT Run(const std::string& mode) const {
    const std::wstring line = L"REINSTALL=ALL REINSTALLMODE=" + std::wstring(mode.begin(), mode.end());
    return MsiInstallProductW(Package().c_str(), line.c_str());
  }
  // A file of the user's with a version record.
  void WriteVersioned(std::wstring_view path, const char* version) const {
    WriteFile(path, kUserCopy);
    winsim::resource::VersionRecord record;
    ASSERT_TRUE(winsim::resource::ParseVersion(version, record.fileVersion));
    const std::string info = winsim::resource::MakeVersionInfo(record);
    // FALSE keeps the resources already in the file. The update is written only by
    // EndUpdateResourceW, whose own FALSE means commit, not discard.
    HANDLE update = BeginUpdateResourceW(std::wstring(path).c_str(), FALSE);
    ASSERT_TRUE(update);
    ASSERT_TRUE(UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), 0,
                                const_cast<char*>(info.data()), static_cast<DWORD>(info.size())));
    ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  }
  std::string Read(std::wstring_view path) const {
    return winsim::hostfile::Read(Host(path)).value_or("<none>");
  }
  static std::optional<std::wstring> Value(HKEY root, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, L"Software\\Demo Viewer", 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return std::nullopt;
    wchar_t buffer[256];
    DWORD size = sizeof(buffer), type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The size comes back in bytes and stored strings may lack a terminator, so the length stops
    // at the first null or at the end of the data.
    return std::wstring(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
  }
  // Both the key and the value must exist, or the test fails; callers have to restore a value
  // before deleting it again.
  static void DeleteValue(HKEY root, const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root, L"Software\\Demo Viewer", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

class ReinstallFiles : public Reinstall, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReinstallFiles, FollowTheMode) {
  const FileCase& c = GetParam();
  // Taken before the switch overwrites or removes the installed file; `before` is taken after it,
  // so it includes any version record just added.
  const std::string packaged = Read(kDemoCore);
  switch (c.core) {
    case InPlace::kMissing:
      fs::remove(Host(kDemoCore));
      break;
    case InPlace::kUnversioned:
      WriteFile(kDemoCore, kUserCopy);
      break;
    case InPlace::kOlder:
      WriteVersioned(kDemoCore, "0.9.0.0");
      break;
    case InPlace::kEqual:
      WriteVersioned(kDemoCore, "1.0.0.0");
      break;
    case InPlace::kNewer:
      WriteVersioned(kDemoCore, "1.1.0.0");
      break;
  }
  const std::string before = Read(kDemoCore);
  WriteFile(kExtra, "changed by the user");

  ASSERT_EQ(Run(c.mode), ERROR_SUCCESS);
  EXPECT_EQ(Read(kDemoCore), c.coreWritten ? packaged : before);
  EXPECT_EQ(Read(kExtra) != "changed by the user", c.extraWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReinstallFiles,
    ::testing::Values(FileCase{"MissingAlone", "p", InPlace::kMissing, true, false},
                      FileCase{"PresentAlone", "p", InPlace::kOlder, false, false},
                      FileCase{"OlderReplaced", "o", InPlace::kOlder, true, false},
                      FileCase{"EqualKeptByOlder", "o", InPlace::kEqual, false, false},
                      FileCase{"UnversionedCountsAsOlder", "o", InPlace::kUnversioned, true, false},
                      FileCase{"MissingByOlder", "o", InPlace::kMissing, true, false},
                      FileCase{"EqualReplacedByOlderOrEqual", "e", InPlace::kEqual, true, false},
                      FileCase{"NewerKeptByOlderOrEqual", "e", InPlace::kNewer, false, false},
                      FileCase{"NewerReplacedByDifferent", "d", InPlace::kNewer, true, false},
                      FileCase{"EqualKeptByDifferent", "d", InPlace::kEqual, false, false},
                      FileCase{"AllWritten", "a", InPlace::kNewer, true, true},
                      FileCase{"NoFileLetter", "mus", InPlace::kMissing, false, false},
                      FileCase{"DefaultMode", "", InPlace::kOlder, true, false}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(Reinstall, WritesTheMachinesValuesWithMAndTheUsersWithU) {
  ASSERT_EQ(Value(HKEY_LOCAL_MACHINE, L"Color"), L"blue");
  ASSERT_EQ(Value(HKEY_CURRENT_USER, L"User"), L"yes");
  const struct {
    const char* mode;
    bool machine, user;
  } cases[] = {{"p", false, false}, {"pm", true, false}, {"pu", false, true}, {"omus", true, true}};
  for (const auto& c : cases) {
    DeleteValue(HKEY_LOCAL_MACHINE, L"Color");
    DeleteValue(HKEY_CURRENT_USER, L"User");
    ASSERT_EQ(Run(c.mode), ERROR_SUCCESS) << c.mode;
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, L"Color").has_value(), c.machine) << c.mode;
    EXPECT_EQ(Value(HKEY_CURRENT_USER, L"User").has_value(), c.user) << c.mode;
    if (!c.machine || !c.user) {
      // Puts back whatever this mode left out, since the next round's DeleteValue needs both
      // values present. After "pm", for example, User is still missing.
      ASSERT_EQ(Run("amus"), ERROR_SUCCESS);
    }
  }
}

// "/msi/actionDelays": the engine stays in the action, still sending
// progress, so that a cancel there ends the install (1602) and rolls it back.
TEST_F(Reinstall, ACancelInADelayedActionRollsBack) {
  SetSetting("/msi/actionDelays", R"({"RemoveFiles": 60000})");
  // Cancels at the fifth progress message of the dwell (one that moves nothing on), after the files went.
  struct Handler {
    bool inRemoveFiles = false, cancelled = false;
    int dwelling = 0;
  } handler;
  MsiSetExternalUIW(
      [](LPVOID context, UINT type, LPCWSTR message) {
        // The lambda captures nothing so that it can convert to a plain callback pointer; its
        // state arrives through the context argument.
        auto& self = *static_cast<Handler*>(context);
        const std::wstring text = message ? message : L"";
        // The message kind is in the top byte; the lower bits carry button and icon flags. Each
        // action start sets the flag anew, so the next action clears it.
        if ((type & 0xFF000000) == INSTALLMESSAGE_ACTIONSTART)
          self.inRemoveFiles = text.ends_with(L": RemoveFiles.");
        // The counter comes last in the chain, so it rises only for progress messages with exactly
        // this text inside RemoveFiles. The first four return 0, the fifth cancels, and
        // `cancelled` prevents a second cancel.
        if (self.cancelled || !self.inRemoveFiles || (type & 0xFF000000) != INSTALLMESSAGE_PROGRESS ||
            text != L"1: 2 2: 0 3: 0 " || ++self.dwelling < 5)
          return 0;
        self.cancelled = true;
        return IDCANCEL;
      },
      0xFFFFFFFF, &handler);
  EXPECT_EQ(MsiConfigureProductExW(L"{5A3C1E07-88C2-4E55-A1B6-0D3C1F0E2A10}", 0, INSTALLSTATE_ABSENT, L""),
            ERROR_INSTALL_USEREXIT);
  // The handler's state is a local of this test, so it is unregistered before it goes out of
  // scope.
  MsiSetExternalUIW(nullptr, 0, nullptr);
  // Shows that the user-exit result came with a cancel sent from inside the action. The two files
  // existing afterwards then means the rollback restored them.
  EXPECT_TRUE(handler.cancelled);
  EXPECT_TRUE(fs::exists(Host(kDemoCore)));
  EXPECT_TRUE(fs::exists(Host(kExtra)));
  DWORD chars = 0;
  // With no buffer the call only asks for the length; success shows the product is still
  // registered.
  EXPECT_EQ(MsiGetProductInfoW(L"{5A3C1E07-88C2-4E55-A1B6-0D3C1F0E2A10}", INSTALLPROPERTY_VERSIONSTRING,
                               nullptr, &chars),
            ERROR_SUCCESS);
}

}  // namespace
