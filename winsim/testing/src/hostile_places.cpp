/*
 * Brings the simulated machine into a state that an installer may meet when a user has been there
 * first: a data folder the user owns, a temp variable naming a product location, a junction below
 * the temp folder, or a folder swapped for a link during the install. PrepareHostilePlace sets up
 * one such case on the current machine, so it has to run before the program under test.
 * HostilePlaceVictim then names the user's file to check, for the cases that have one.
 */
#include "winsim/testing/hostile_places.h"

#include <stdexcept>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/memory.h>
#include <winsim/security.h>
#include <winsim/testing/owners.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <nlohmann/json.hpp>

namespace winsim::testing {
namespace {

namespace fs = std::filesystem;

// Every right on a file or folder.
constexpr DWORD kAllAccess = 0x1F01FF;
constexpr wchar_t kDataRoot[] = L"C:\\ProgramData\\Quorvel 20";
constexpr wchar_t kProductParent[] = L"C:\\Program Files";
constexpr wchar_t kElsewhere[] = L"Documents\\Elsewhere";
constexpr wchar_t kPlugins[] = L"C:\\Program Files\\Quorvel 20\\plugins";
// The name of one of the product's files in kPlugins.
constexpr char kPluginFile[] = "word_feature.dat";
// A host folder of the machine's folder that is on none of its drives.
constexpr char kOutsideDrives[] = "elsewhere";

// The error code is passed in because some of the calls return it while others leave it in
// GetLastError.
[[noreturn]] void Fail(const std::string& what, DWORD error) {
  throw std::runtime_error("cannot prepare the machine: " + what + " (error " + std::to_string(error) + ")");
}

std::wstring Profile() {
  return L"C:\\Users\\" + Machine::Current().UserName();
}

// The user's own folder, as a folder the user makes in ProgramData is: owner
// the user, with a list that lets the user and the administrators do all.
void MakeUsersFolder(const std::wstring& folder) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) Fail("make " + ToUtf8(folder), GetLastError());
  PSID user = nullptr;
  if (!ConvertStringSidToSidW(Machine::Current().UserSid().c_str(), &user))
    Fail("name the user", GetLastError());
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
  // An ACL must be aligned to a DWORD. The 512 bytes are ample: the header takes 8, and an entry
  // at most 8 plus 68 for the largest SID, so two entries need no more than 160.
  alignas(DWORD) BYTE list[512];
  constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const bool made =
      InitializeAcl(reinterpret_cast<PACL>(list), sizeof list, ACL_REVISION) &&
      AddAccessAllowedAceEx(reinterpret_cast<PACL>(list), ACL_REVISION, kInherited, kAllAccess, user) &&
      AddAccessAllowedAceEx(reinterpret_cast<PACL>(list), ACL_REVISION, kInherited, kAllAccess,
                            administrators);
  // The entries hold their own copies of the SID, so it can be released before the list is used.
  LocalFree(user);
  if (!made) Fail("make the user's list", GetLastError());
  // SetNamedSecurityInfoW takes a pointer to non-const text, hence the copy.
  std::wstring name = folder;
  const DWORD error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, reinterpret_cast<PACL>(list), nullptr);
  if (error != ERROR_SUCCESS) Fail("set the list of " + ToUtf8(folder), error);
  if (const DWORD given = GiveToTheUser(folder); given != ERROR_SUCCESS)
    Fail("give " + ToUtf8(folder), given);
}

// Settings are JSON text, so dump adds the quotes and doubles the backslashes. Both variables are
// set because GetTempPath looks at TMP before TEMP.
void NameTemp(const std::wstring& folder) {
  const std::string value = nlohmann::json(ToUtf8(folder)).dump();
  Machine::Current().SetSetting("/environment/TEMP", value);
  Machine::Current().SetSetting("/environment/TMP", value);
}

void LinkTempFolder() {
  const std::wstring temp = Profile() + L"\\AppData\\Local\\Temp";
  const std::wstring elsewhere = winpath::Join(Profile(), kElsewhere);
  const fs::path host = Machine::Current().HostPath(elsewhere);
  fs::create_directories(host);
  hostfile::WriteAtomic(host / "keep.txt", "the user's own file");
  // The folder and file were made directly on the host, so their simulated owner is set
  // separately.
  for (const std::wstring& own : {elsewhere, winpath::Join(elsewhere, L"keep.txt")})
    if (const DWORD given = GiveToTheUser(own); given != ERROR_SUCCESS) Fail("give " + ToUtf8(own), given);
  fs::create_directories(Machine::Current().HostPath(temp));
  // Whatever is written to or deleted from Temp\Quorvel20 now affects the user's
  // Documents\Elsewhere, where keep.txt shows whether that happened.
  if (!files::CreateJunction(winpath::Join(temp, L"Quorvel20"), elsewhere))
    Fail("link Temp\\Quorvel20", GetLastError());
}

// The application's "plugins" folder swapped as the install is about to write its 10th file: some of its
// files are in, most are still to come.
void SwapPluginsDuringInstall() {
  SwapFolderDuringInstall(kPlugins, 10, {kPluginFile});
}

}  // namespace

// Registers a trap and returns the host folder the link will lead to. The named files are put
// there first, with known text, so a write or deletion through the link can be noticed. Calls
// share this one folder, so the same name used twice means the same file.
fs::path SwapFolderDuringInstall(const std::wstring& folder, std::uint64_t beforeFile,
                                 const std::vector<std::string>& names) {
  const fs::path outside = Machine::Current().Root() / kOutsideDrives;
  fs::create_directories(outside);
  for (const std::string& name : names) hostfile::WriteAtomic(outside / name, "the user's own " + name);
  nlohmann::json traps = nlohmann::json::array();
  // Traps set earlier are read back and extended, since SetSetting is given the complete array.
  if (const auto set = Machine::Current().Setting("/traps/swapForLink")) traps = nlohmann::json::parse(*set);
  traps.push_back({{"folder", ToUtf8(folder)},
                   {"target", ToUtf8(Machine::Current().WindowsPath(outside))},
                   {"beforeInstalledFile", beforeFile}});
  Machine::Current().SetSetting("/traps/swapForLink", traps.dump());
  return outside;
}

std::vector<HostilePlace> HostilePlaces() {
  return {HostilePlace::RootMadeByUser, HostilePlace::TempNamesProductFolder,
          HostilePlace::LinkOnTheWayToTemp, HostilePlace::FolderSwappedDuringInstall};
}

std::string ToString(HostilePlace kind) {
  switch (kind) {
    case HostilePlace::RootMadeByUser:
      return "RootMadeByUser";
    case HostilePlace::TempNamesProductFolder:
      return "TempNamesProductFolder";
    case HostilePlace::LinkOnTheWayToTemp:
      return "LinkOnTheWayToTemp";
    case HostilePlace::FolderSwappedDuringInstall:
      return "FolderSwappedDuringInstall";
  }
  return "Unknown";
}

std::string HostilePlaceName(const ::testing::TestParamInfo<HostilePlace>& info) {
  return ToString(info.param);
}

void PrepareHostilePlace(HostilePlace kind) {
  switch (kind) {
    case HostilePlace::RootMadeByUser:
      MakeUsersFolder(kDataRoot);
      return;
    case HostilePlace::TempNamesProductFolder:
      NameTemp(kProductParent);
      return;
    case HostilePlace::LinkOnTheWayToTemp:
      LinkTempFolder();
      return;
    case HostilePlace::FolderSwappedDuringInstall:
      SwapPluginsDuringInstall();
      return;
  }
}

// Must name the same files that the preparing functions create. The other two kinds put no user
// file at risk and give an empty path, which callers have to check for.
fs::path HostilePlaceVictim(HostilePlace kind) {
  if (kind == HostilePlace::FolderSwappedDuringInstall)
    return Machine::Current().Root() / kOutsideDrives / kPluginFile;
  if (kind != HostilePlace::LinkOnTheWayToTemp) return {};
  return Machine::Current().HostPath(winpath::Join(Profile(), kElsewhere)) / "keep.txt";
}

}  // namespace winsim::testing
