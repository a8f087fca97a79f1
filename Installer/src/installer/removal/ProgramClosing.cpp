/*
 * Ends an edition's running programs and services so that its modules can be removed.
 * StopProgramsAndServices gathers the edition's folders and passes them with each program name to
 * CloseProgramsInFolders, which ends a process only when both its name and its image path match.
 * The folders in `kept` override a match. Services follow once the programs have been dealt with.
 */
#include "removal/ProgramClosing.h"

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/sync.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/FolderCleanup.h"
#include "removal/ProcessHelpers.h"

namespace RemovalTool {
namespace {

// How long a terminated process is given to end.
constexpr DWORD kTerminationWait = 5000;

// The programs of the edition, in the order they are closed.
std::vector<std::wstring> ProgramNames(const EditionData& edition) {
  const std::wstring name = edition.productName;
  const std::wstring year = name.substr(name.rfind(L' ') + 1);
  const std::wstring installer = L"Quorvel_" + year + L"_Installer.exe";
  // The editions from 2016 on run under fixed program names.
  if (edition.id <= EditionId::Q2016) return {L"quorvel.exe", installer, L"tessel-app.exe"};
  // "Quorvel 2018" gives "Quorvel 2018.exe" and "Quorvel_2018_Installer.exe".
  return {name + L".exe", installer};
}

bool InAnyFolder(const std::wstring& image, const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders)
    if (winsim::winpath::IsWithin(image, folder)) return true;
  return false;
}

}  // namespace

std::vector<std::wstring> EditionProgramFolders(const EditionData& edition,
                                                const std::vector<std::wstring>& installLocations) {
  std::vector<std::wstring> folders{ProgramFilesFolder(edition), NativeProgramFilesFolder(edition),
                                    ManagerFolder(edition), CommonAppDataFolder(edition),
                                    AppDataFolder(edition)};
  folders.insert(folders.end(), installLocations.begin(), installLocations.end());
  // Empty entries go, so that no image is compared with a folder that has no path.
  std::erase_if(folders, [](const std::wstring& folder) { return folder.empty(); });
  return folders;
}

std::vector<std::wstring> StayingProgramFolders(const std::set<EditionId>& staying) {
  std::vector<std::wstring> folders;
  for (const EditionId id : staying) {
    const EditionData& edition = Edition(id);
    const std::vector<std::wstring> own = EditionProgramFolders(edition, ReadInstallLocations(edition));
    // A folder shared by two staying editions may appear twice, which does no harm: the list is
    // only searched.
    folders.insert(folders.end(), own.begin(), own.end());
  }
  return folders;
}

void CloseProgramsInFolders(const std::wstring& exeName, const std::vector<std::wstring>& folders,
                            const std::vector<std::wstring>& kept, const ProgramClosed& closed) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::vector<DWORD> candidates;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (winsim::EqualsNoCase(entry.szExeFile, exeName)) candidates.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  // The name alone does not decide, since several editions use the same executable names; the
  // image path does. An image both in `folders` and in `kept` is left running.
  for (DWORD id : candidates) {
    const std::wstring image = GetProcessImagePath(id);
    if (image.empty() || !InAnyFolder(image, folders) || InAnyFolder(image, kept)) continue;
    // SYNCHRONIZE is needed for the wait after the termination.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!process) continue;
    if (TerminateProcess(process, 0)) {
      // Termination is asynchronous, and a process holds its files until it is gone. `closed` is
      // told even when this wait runs out.
      WaitForSingleObject(process, kTerminationWait);
      if (closed) closed(id, image);
    }
    CloseHandle(process);
  }
}

void StopProgramsAndServices(const EditionData& edition, const std::vector<std::wstring>& installLocations,
                             const std::vector<std::wstring>& kept, const ProgramClosed& closed) {
  const std::vector<std::wstring> folders = EditionProgramFolders(edition, installLocations);
  for (const std::wstring& program : ProgramNames(edition))
    CloseProgramsInFolders(program, folders, kept, closed);
  for (const auto& [service, program] : GetServices(edition.id)) {
    // The result is not checked: a service that does not stop holds up neither the services after
    // it nor its own unregistration.
    StopService(service.c_str());
    if (service.find(L" Tessel") != std::wstring::npos) UnregisterServiceExe(service);
  }
}

}  // namespace RemovalTool
