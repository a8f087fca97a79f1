/*
 * Marks a running install in the 64-bit registry view and recovers from one that was killed.
 * RecordInstallInProgress stores the product name and the journal folder as a Windows path;
 * UndoInterruptedInstall later reads them back, maps the folder to its host path and has the
 * journal undone. The order there matters: the journal is undone before the rollback folder is
 * emptied, and the record is dropped last, so a recovery that is itself cut short finds the record
 * again.
 */
#include "interrupted_install.h"

#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/registry.h>
#include <winsim/text.h>

#include "file_changes.h"
#include "registration_writer.h"
#include "ui.h"

namespace winsim::msi {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kInstallerKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer";
constexpr wchar_t kInProgressKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress";
constexpr wchar_t kJournalValue[] = L"JournalFolder";
constexpr wchar_t kProductValue[] = L"ProductName";

// The byte count includes the terminator: "abc" is stored as four characters. Failure throws,
// which carries it out through the transaction body in RecordInstallInProgress.
void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) throw RegistryWriteError("cannot record the install in progress");
}

// A string value of the record; nothing when the record or value is missing or not a string.
std::optional<std::wstring> RecordValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInProgressKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  // Text that does not fit into 1024 characters makes the query fail, so it counts as a missing
  // value.
  std::vector<wchar_t> buffer(1024);
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // Registry text need not end in a null, so the scan for one is bounded by the size the query
  // returned.
  return std::wstring(buffer.data(), wcsnlen(buffer.data(), size / sizeof(wchar_t)));
}

// Looks at the key alone, so a record whose values cannot be read still counts as an interrupted
// install and gets cleared.
bool RecordPresent() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInProgressKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The journal folder that the record names, when it is one of the rollback folder's own.
std::optional<fs::path> RecordedJournalFolder() {
  const auto folder = RecordValue(kJournalValue);
  if (!folder || folder->find(L'\\') == std::wstring::npos) return std::nullopt;
  const std::wstring name = folder->substr(folder->rfind(L'\\') + 1);
  // "C:\Config.Msi\abc" passes with the name "abc"; "C:\Config.Msi\a\b" fails because its parent
  // is "C:\Config.Msi\a". The dot names would stand for the rollback folder itself or the folder
  // above it.
  if (name.empty() || name == L"." || name == L".." ||
      !EqualsNoCase(folder->substr(0, folder->rfind(L'\\')), L"C:\\Config.Msi"))
    return std::nullopt;
  return RollbackFolder() / ToUtf8(name);
}

}  // namespace

fs::path RollbackFolder() {
  return files::ResolveHostPath(L"C:\\Config.Msi");
}

void RecordInstallInProgress(const std::wstring& productName, const fs::path& journalFolder) {
  registry::Transaction([&] {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInProgressKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      throw RegistryWriteError("cannot record the install in progress");
    // The handle has no owner object, so it is closed on both paths; rethrowing lets the
    // transaction see the failure.
    try {
      SetString(key, kProductValue, productName);
      SetString(key, kJournalValue, Machine::Current().WindowsPath(journalFolder));
    } catch (...) {
      RegCloseKey(key);
      throw;
    }
    RegCloseKey(key);
  });
}

void ClearInstallInProgress() {
  HKEY installer = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &installer) !=
      ERROR_SUCCESS)
    return;
  RegDeleteKeyExW(installer, L"InProgress", KEY_WOW64_64KEY, 0);
  RegCloseKey(installer);
}

void UndoInterruptedInstall(Messenger& messenger) {
  const bool interrupted = RecordPresent();
  if (interrupted) {
    messenger.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): Rolling back the interrupted install of '" +
                                              RecordValue(kProductValue).value_or(L"") + L"'.");
    if (const auto folder = RecordedJournalFolder()) UndoJournal(*folder);
  }
  // No other install runs: whatever is in the rollback folder was left by killed ones.
  std::error_code ec;
  // symlink_status does not follow a link, so a link standing at the folder's name is not taken
  // for a directory and its target is not emptied.
  if (fs::is_directory(fs::symlink_status(RollbackFolder(), ec))) {
    for (const fs::directory_entry& entry : fs::directory_iterator(RollbackFolder(), ec))
      fs::remove_all(entry.path(), ec);
    fs::remove(RollbackFolder(), ec);
  }
  if (interrupted) registry::Transaction([] { ClearInstallInProgress(); });
}

}  // namespace winsim::msi
