/*
 * Deletes what an edition registered with Windows outside its modules: ProgID, shortcuts and
 * registry keys. The three Remove functions can be called independently, and each consults
 * KeptItems first, so that what a staying edition shares is left alone. Shortcut deletions go
 * through folder handles, with failures contained per shortcut or group. Registry failures are
 * swallowed too, except those of the Programs and Features key, which reach the caller.
 */
#include "removal/RegistrationCleanup.h"

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/registry.h>
#include <winsim/shell.h>
#include <winsim/winpath.h>

#include "errors/Exception.h"
#include "fs/FolderHandle.h"
#include "os/OsVersion.h"
#include "registry/Registry.h"
#include "removal/EditionCleanup.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/FolderCleanup.h"
#include "removal/RegistryHelpers.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;
using FSUtilBase::FolderHandle;

constexpr unsigned kWindows7 = 5;
constexpr unsigned kWindows10 = 10;
constexpr unsigned kVista = 2;

// Deletes the shortcut `name` of `folder`, or the link standing in its place,
// through the folder's handle; never what a link names, never a folder.
void DeleteShortcut(const std::wstring& folder, const std::wstring& name) {
  try {
    FolderHandle::Open(folder).DeleteEntry(name);
  } catch (const FSUtilBase::FileLayerError&) {
  }
}

// The Start-menu group: its three shortcuts, then the group when it is left
// empty, all through the group's handle; a link in the group's place goes
// as a link.
void RemoveGroup(const std::wstring& group, const std::wstring& name) {
  try {
    // The parent is opened first because a link standing in the group's place can only be deleted
    // as an entry of the parent.
    const FolderHandle programs = FolderHandle::Open(winsim::winpath::Parent(group));
    try {
      const FolderHandle folder =
          programs.OpenFolder(winsim::winpath::FileName(group), FolderHandle::Use::Delete);
      for (const std::wstring& file :
           {name + L".lnk", L"Uninstall or Modify " + name + L".lnk", L"Uninstall " + name + L".lnk"})
        folder.DeleteEntry(file);
      // Comes after the shortcuts, as the group can go only when nothing is left in it.
      folder.Delete();
    } catch (const FSUtilBase::LinkedPathError&) {
      programs.DeleteEntry(winsim::winpath::FileName(group));
    }
  } catch (const FSUtilBase::FileLayerError&) {
  }
}

}  // namespace

ProgIdAssociation::ProgIdAssociation(const std::wstring& progId)
    : progId_(progId), osVersion_(OsVersion().GetVersion()) {}

void ProgIdAssociation::Remove() {
  if (osVersion_ >= kWindows7) {
    // Caught here on its own, so that a failure on this value does not keep the verbs and the key
    // from being deleted.
    try {
      Registry::DeleteKey(HKEY_CLASSES_ROOT, progId_.c_str(), L"AppUserModelID");
    } catch (const WinCommon::Exception&) {
    }
  }
  Registry::DeleteSection(HKEY_CLASSES_ROOT, progId_ + L"\\shell\\open");
  Registry::DeleteSection(HKEY_CLASSES_ROOT, progId_ + L"\\shell\\print");
  Registry::DeleteSection(HKEY_CLASSES_ROOT, progId_);
  // Tells the shell to drop what it has cached about associations. An exception from a deletion
  // above skips this.
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSHNOWAIT, nullptr, nullptr);
}

void RemoveProgId(const EditionData& edition, const KeptItems& keep) {
  if (keep.productItems) return;
  try {
    if (OsVersion().GetVersion() >= kWindows10) return;
    // The product name itself serves as the ProgID.
    ProgIdAssociation(edition.productName).Remove();
  } catch (const WinCommon::Exception&) {
  } catch (const std::exception&) {
  }
}

void RemoveShortcuts(const EditionData& edition, const KeptItems& keep) {
  if (keep.productItems) return;
  const std::wstring name = edition.productName;
  if (const std::wstring desktop = CommonDesktopFolder(); !desktop.empty())
    DeleteShortcut(desktop, name + L".lnk");
  if (const std::wstring quickLaunch = QuickLaunchFolder(); !quickLaunch.empty())
    DeleteShortcut(quickLaunch, name + L".lnk");
  if (const std::wstring group = CommonProgramsFolder(edition); !group.empty())
    RemoveGroup(winsim::winpath::Normalize(group), name);
}

void RemoveRegistryKeys(const EditionData& edition, const KeptItems& keep) {
  // Outside the try block: an exception here leaves the function before any software or service
  // key is touched.
  if (!keep.uninstallKey) {
    const std::wstring uninstall = kUninstallKey + std::wstring(edition.uninstallEntry);
    Registry::DeleteSectionEx(HKEY_LOCAL_MACHINE, uninstall, Registry::Key32);
    Registry::DeleteSectionEx(HKEY_LOCAL_MACHINE, uninstall, Registry::Key64);
  }
  try {
    if (!keep.productItems) {
      const std::wstring software = SoftwareKeyPath(edition);
      Registry::DeleteSection(HKEY_CURRENT_USER, software);
      Registry::DeleteSection(HKEY_LOCAL_MACHINE, software);
      // A 32-bit process on 64-bit Windows has its machine software path redirected, so both views
      // are cleared explicitly.
      if (const OsVersion os; os.GetVersion() >= kVista && os.IsWow64()) {
        DeleteKeyRecursive(software, true);
        DeleteKeyRecursive(software, false);
      }
      Registry::DeleteSection(HKEY_USERS, DefaultUserKeyPath(edition));
    }
    for (const std::wstring& name : GetRegistryProductNames(edition.id)) {
      // The manager's service went with its folder, or stays with it.
      if (!ServiceExists(name.c_str()))
        Registry::DeleteSection(HKEY_LOCAL_MACHINE, std::wstring(ServicesKeyPath) + L"\\" + name);
      else if (name != edition.managerFolder)
        DeleteServiceByName(name.c_str());
    }
  } catch (const WinCommon::Exception&) {
  } catch (const std::exception&) {
  }
}

}  // namespace RemovalTool
