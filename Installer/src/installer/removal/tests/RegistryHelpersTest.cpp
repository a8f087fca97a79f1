// Versions, the manager modules of 2017 and 2018, key listings and deletion.
#include <gtest/gtest.h>

#include <winsim/environment.h>
#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "EditionMachine.h"
#include "registry/Registry.h"
#include "removal/RegistryHelpers.h"
#include "removal/Remover.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;

TEST(ParseVersionTest, ReadsUpToFourNumbers) {
  struct Case {
    std::wstring text;
    bool read;
    std::vector<unsigned> numbers;
  };
  // Numbers past the fourth are ignored and missing ones become 0. A failure keeps what was read
  // before it, so 16..1 leaves 16 in place while returning false. 99999999999 does not fit a
  // 32-bit unsigned number and is refused.
  const Case cases[] = {
      {L"16.0.2", true, {16, 0, 2, 0}}, {L"14", true, {14, 0, 0, 0}},  {L"1.2.3.4.5.6", true, {1, 2, 3, 4}},
      {L"16..1", false, {16, 0, 0, 0}}, {L"abc", false, {0, 0, 0, 0}}, {L"99999999999", false, {0, 0, 0, 0}},
      {L"-1", false, {0, 0, 0, 0}},     {L"", false, {7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    // The sevens show which elements get written: empty text leaves them untouched, while other
    // unreadable text sets them to 0.
    unsigned version[4] = {7, 7, 7, 7};
    EXPECT_EQ(ParseVersion(c.text, version), c.read) << c.text;
    EXPECT_EQ(std::vector<unsigned>(version, version + 4), c.numbers) << c.text;
  }
}

TEST(RootKeyNameTest, NamesEveryRoot) {
  // The names end in a backslash so that a subkey path can be appended directly.
  EXPECT_EQ(GetRootKeyName(HKEY_LOCAL_MACHINE), L"HKEY_LOCAL_MACHINE\\");
  EXPECT_EQ(GetRootKeyName(HKEY_CURRENT_USER), L"HKEY_CURRENT_USER\\");
  EXPECT_EQ(GetRootKeyName(HKEY_USERS), L"HKEY_USERS\\");
  EXPECT_EQ(GetRootKeyName(HKEY_CLASSES_ROOT), L"HKEY_CLASSES_ROOT\\");
}

using RegistryHelpersTest = testing::EditionMachine;

TEST_F(RegistryHelpersTest, ManagersOf2017And2018AreTheirsOnlyAtTheirVersion) {
  struct Case {
    std::wstring version;
    bool ofThe2017, ofThe2018;
  };
  // Both managers get the same version, so the version alone decides whose they are. 15.3.1 counts
  // for 2017, 16.0.1 for 2018 and 17.1.0 for neither. A version that is empty or cannot be read
  // excludes nothing, and each edition keeps its manager.
  const Case cases[] = {{L"15.3.1", true, false},
                        {L"16.0.1", false, true},
                        {L"17.1.0", false, false},
                        {L"", true, true},
                        {L"abc", true, true}};
  InstallModule(EditionId::Q2017, kManagerModule);
  InstallModule(EditionId::Q2018, kManagerModule);
  for (const Case& c : cases) {
    SetRegisteredVersion(ProductCode(EditionId::Q2017, kManagerModule), c.version);
    SetRegisteredVersion(ProductCode(EditionId::Q2018, kManagerModule), c.version);
    EXPECT_EQ(Remover<Quorvel2017>().GetInstalledModules().count(kManagerModule), c.ofThe2017 ? 1u : 0u)
        << winsim::ToUtf8(c.version);
    EXPECT_EQ(Remover<Quorvel2018>().GetInstalledModules().count(kManagerModule), c.ofThe2018 ? 1u : 0u)
        << winsim::ToUtf8(c.version);
  }
}

TEST_F(RegistryHelpersTest, KeyListGoesDeepestFirstAlsoWhenPartsAreMissingOrDenied) {
  using R = Remover<Quorvel2021>;
  EXPECT_TRUE(R::GetRegistryKeys().empty());

  Registry::SaveString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021\\A\\B", L"v", L"1");
  // Written to the 64-bit view, while this edition's list is taken from the 32-bit one, so the key
  // must not show up.
  Registry::SaveIntEx(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021\\Only64", L"v", 1, Registry::Key64);
  Registry::SaveString(HKEY_USERS, L".DEFAULT\\Software\\Quorvel 2021", L"v", L"1");
  const std::wstring machine = L"HKEY_LOCAL_MACHINE\\Software\\Quorvel 2021";
  // Children stand before their parents, so deleting in list order never meets a key that still
  // has listed subkeys.
  EXPECT_EQ(R::GetRegistryKeys(), (std::vector<std::wstring>{L"HKEY_USERS\\.DEFAULT\\Software\\Quorvel 2021",
                                                             machine + L"\\A\\B", machine + L"\\A", machine}))
      << "no user key, and nothing of the other view";

  Registry::SaveString(HKEY_CURRENT_USER, L"Software\\Quorvel 2021", L"v", L"1");
  Registry::SaveString(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 2021\\C", L"v", L"1");
  // A is refused while the machine's tree is being read. What was found up to then is still
  // returned, but C and the .DEFAULT key, both present, are missing from the list.
  SetSetting("/failures/registry", R"({"denyOpen": ["HKLM\\SOFTWARE\\WOW6432Node\\Quorvel 2021\\A"]})");
  EXPECT_EQ(R::GetRegistryKeys(),
            (std::vector<std::wstring>{machine, L"HKEY_CURRENT_USER\\Software\\Quorvel 2021"}))
      << "the listing ends at the denied key, deepest first";
}

TEST_F(RegistryHelpersTest, TreesAtTheRegistrysLimitsAreListedAndDeletedWhole) {
  const std::wstring top = L"Software\\Quorvel 2021";
  // 255 characters is the longest name a registry key may have, and the 500 levels below it bring
  // the tree close to the registry's limit on depth.
  std::wstring path = top + L"\\" + std::wstring(255, L'n');
  for (int level = 0; level < 500; ++level) path += L"\\d";
  Registry::SaveString(HKEY_LOCAL_MACHINE, path, L"v", L"1");

  const auto keys = Remover<Quorvel2021>::GetRegistryKeys();
  // The product key, the long-named key and the 500 below it; Software itself is not part of the
  // list.
  ASSERT_EQ(keys.size(), 502u);
  EXPECT_EQ(keys.front(), L"HKEY_LOCAL_MACHINE\\" + path) << "deepest first";
  EXPECT_EQ(keys.back(), L"HKEY_LOCAL_MACHINE\\" + top);

  // The second argument chooses the view: false is the 32-bit one, which the next check reads, and
  // true the 64-bit one.
  EXPECT_TRUE(DeleteKeyRecursive(top, false));
  EXPECT_FALSE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, top, Registry::Key32));
}

TEST_F(RegistryHelpersTest, RecursiveDeletionStaysInItsView) {
  // The same tree goes into both views, so a deletion that strayed into the other view would show.
  for (const auto view : {Registry::Key64, Registry::Key32})
    Registry::SaveIntEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvel 2021\\Links\\x", L"v", 1, view);
  EXPECT_TRUE(DeleteKeyRecursive(L"SOFTWARE\\Quorvel 2021", true));
  EXPECT_FALSE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvel 2021", Registry::Key64));
  EXPECT_TRUE(
      Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvel 2021\\Links\\x", Registry::Key32));
  EXPECT_FALSE(DeleteKeyRecursive(L"SOFTWARE\\Quorvel 2021", true)) << "already gone";

  // The refusal sits on a subkey and not on the key passed in, so the failure has to travel up
  // from the inner level to the result.
  SetSetting("/failures/registry", R"({"denyWrite": ["HKLM\\SOFTWARE\\WOW6432Node\\Quorvel 2021\\Links"]})");
  EXPECT_FALSE(DeleteKeyRecursive(L"SOFTWARE\\Quorvel 2021", false)) << "a refused deletion is reported";
  EXPECT_TRUE(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvel 2021\\Links", Registry::Key32));
}

TEST_F(RegistryHelpersTest, NativeProgramFilesWithoutProgramW6432DropsOnlyAFinalX86) {
  using R = Remover<Quorvel2021>;
  // With the variable gone, the native folder has to be derived from the Program Files path by
  // cutting its suffix.
  ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramW6432", nullptr));
  // The first row loses the suffix at its end and keeps the one in the middle. The capital X86 of
  // the second is not taken for the suffix, so that path stays whole. Backslashes are doubled
  // because the text is placed in a JSON string.
  const std::pair<std::string, std::wstring> cases[] = {
      {R"(C:\\Apps (x86)\\Programs (x86))", L"C:\\Apps (x86)\\Programs\\Quorvel 2021\\"},
      {R"(C:\\Programs (X86))", L"C:\\Programs (X86)\\Quorvel 2021\\"},
      {R"(C:\\Programs)", L"C:\\Programs\\Quorvel 2021\\"},
  };
  for (const auto& [shell, native] : cases) {
    SetSetting("/environment/ProgramFiles", '"' + shell + '"');
    EXPECT_EQ(R::GetNativeProgramFilesFolder(), native) << shell;
  }
  SetSetting("/failures/SHGetSpecialFolderPathW", "[38]");
  // A failed lookup gives an empty string, not the product's folder name on its own, so callers
  // must check for empty before using the result as a path.
  EXPECT_EQ(R::GetNativeProgramFilesFolder(), L"");
}

}  // namespace
}  // namespace RemovalTool
