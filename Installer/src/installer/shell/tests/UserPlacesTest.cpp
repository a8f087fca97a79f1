// What an elevated run leaves in places of the standard user's: the user's
// own settings file, rewritten by the removal, stays the user's with the list
// the user gave it; a crash dump written beside an installer the user
// downloaded is the administrators' alone and names no folder of the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/testing/owners.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "InstallerRun.h"

namespace installer_test {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kOptionsOfTheUser[] =
    L"C:\\Users\\User\\AppData\\Roaming\\Quorvel 20\\settings\\app_options.json";
constexpr wchar_t kUsersDownloads[] = L"C:\\Users\\User\\Downloads";
constexpr wchar_t kDumpInDownloads[] = L"C:\\Users\\User\\Downloads\\Quorvel20.v.20.0.10.3187.crash.dmp";

// The owner and the list of the file as text ("O:...D:..."); empty when they cannot be read.
std::wstring OwnerAndListOf(const std::wstring& path) {
  constexpr SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return {};
  LPWSTR text = nullptr;
  std::wstring parts;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, kParts, &text,
                                                           nullptr)) {
    parts = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return parts;
}

constexpr ACCESS_MASK kFullControl = 0x001F01FF;
constexpr ACCESS_MASK kRead = 0x00120089;

// An entry of a list: the SID as text, the rights it is allowed.
using Grant = std::pair<std::wstring, ACCESS_MASK>;

// Gives the file the standard user as its owner and a list of `grants`,
// protected or beside those it inherits.
void GiveToTheUserWithList(const std::wstring& path, bool isProtected, const std::vector<Grant>& grants) {
  std::vector<PSID> sids;
  DWORD size = sizeof(ACL);
  for (const auto& [text, mask] : grants) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(text.c_str(), &sid));
    sids.push_back(sid);
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  }
  std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(acl, size, ACL_REVISION);
  for (std::size_t i = 0; i < grants.size(); ++i) {
    AddAccessAllowedAce(acl, ACL_REVISION, grants[i].second, sids[i]);
    LocalFree(sids[i]);
  }
  std::wstring name = path;
  EXPECT_EQ(
      SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION),
                            nullptr, nullptr, acl, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(winsim::testing::GiveToTheUser(path), ERROR_SUCCESS);
}

class UserPlacesTest : public InstallerTest {
 protected:
  // The installer's own signature verifies.
  void TrustTheBuild() { winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT)); }
  void TearDown() override {
    winsim::testing::EndOtherProcesses();
    InstallerTest::TearDown();
  }
};

// The list the user gave app_options.json: entries of the user's own beside
// those of the folder, or a protected list.
struct OptionsListCase {
  const char* name;
  bool isProtected;
};

void PrintTo(const OptionsListCase& c, std::ostream* out) {
  *out << c.name;
}

class KeptOptionsTest : public UserPlacesTest, public ::testing::WithParamInterface<OptionsListCase> {};

TEST_P(KeptOptionsTest, TheRemovalRewritesTheUsersOptionsAndKeepsTheirOwnerAndList) {
  TrustTheBuild();
  ASSERT_NO_FATAL_FAILURE(InstallMain());
  WriteFile(
      kOptionsOfTheUser,
      R"({"General": {"Application previous version": "19.1", "Language": "de"}, "Proxy": {"ip": "10.1.1.1"}})");
  const std::wstring user = machine().UserSid();
  ASSERT_NO_FATAL_FAILURE(GiveToTheUserWithList(
      kOptionsOfTheUser, GetParam().isProtected,
      GetParam().isProtected ? std::vector<Grant>{{user, kFullControl}, {L"S-1-5-32-544", kRead}}
                             : std::vector<Grant>{{L"S-1-5-32-545", kRead}}));
  const std::wstring before = OwnerAndListOf(kOptionsOfTheUser);
  ASSERT_EQ(before.rfind(L"O:" + user, 0), 0u) << winsim::ToUtf8(before);

  EXPECT_EQ(WinsimRun(L"\"" + Installer() + L"\" /uninstall=quiet"), 0) << LogText();

  EXPECT_EQ(nlohmann::json::parse(*winsim::hostfile::Read(Host(kOptionsOfTheUser))),
            nlohmann::json::parse(R"({"General": {"Language": "de"}, "Proxy": {"ip": "10.1.1.1"}})"));
  EXPECT_EQ(winsim::ToUtf8(OwnerAndListOf(kOptionsOfTheUser)), winsim::ToUtf8(before));
}

INSTANTIATE_TEST_SUITE_P(Lists, KeptOptionsTest,
                         ::testing::Values(OptionsListCase{"InheritedWithAnEntryOfTheUsers", false},
                                           OptionsListCase{"ProtectedByTheUser", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An administrator starts the installer from the user's Downloads, where the
// user may change everything; the run crashes at Debug level, which keeps
// the dump. The dump is the administrators' with a protected list, and its
// bytes name no host folder of the machine.
TEST_F(UserPlacesTest, AnElevatedCrashDumpBesideTheUsersDownloadIsTheAdministrators) {
  SetLogLevel(L"Debug");
  fs::create_directories(Host(kUsersDownloads));
  ASSERT_EQ(winsim::testing::GiveToTheUser(kUsersDownloads), ERROR_SUCCESS);
  const std::wstring installer = std::wstring(kUsersDownloads) + L"\\Quorvel20.exe";
  fs::copy_file(QUORVEL20_EXE, Host(installer));

  EXPECT_EQ(WinsimRun(L"\"" + installer + L"\" /action_make_crash=simple_ui"), 1);

  ASSERT_TRUE(fs::exists(Host(kDumpInDownloads)));
  EXPECT_EQ(winsim::ToUtf8(OwnerAndListOf(kDumpInDownloads)), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)");
  const std::string dump = winsim::hostfile::Read(Host(kDumpInDownloads), 256u << 20).value_or("");
  ASSERT_FALSE(dump.empty());
  const std::string folder = root().string();
  const std::wstring wide = winsim::FromUtf8(folder);
  for (const std::string& form :
       {folder, std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)),
        winsim::ToUtf16Le(wide)})
    EXPECT_EQ(dump.find(form), std::string::npos) << folder;
}

}  // namespace
}  // namespace installer_test
