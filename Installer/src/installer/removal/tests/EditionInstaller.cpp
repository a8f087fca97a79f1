/*
 * Puts earlier editions on the simulated machine so that their removal can be tried.
 * InstallEdition runs the real packages through msiexec, then adds what they do not bring:
 * runnable programs, service and class keys, identity texts, a ProgID, data files and shortcuts.
 * StartEdition comes after it, since it launches the programs placed there. Paths are Windows
 * paths throughout; Host turns them into real files for std::filesystem, while the Windows calls
 * take them as they are. Most failures surface as FixtureError.
 */
#include "EditionInstaller.h"

#include <filesystem>
#include <fstream>

#include <winsim/com.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/reg_file.h>
#include <winsim/shell.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"

namespace RemovalTool::testing {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kSourceFolder[] = L"C:\\Setup\\";

// Needed for each std::filesystem or stream access, which knows nothing of the simulated machine's
// drives.
fs::path Host(const std::wstring& path) {
  return winsim::Machine::Current().HostPath(path);
}

void WriteFile(const std::wstring& path, const std::string& bytes) {
  fs::create_directories(Host(path).parent_path());
  std::ofstream(Host(path), std::ios::binary) << bytes;
}

// The package file of a module, as the build names it.
std::string PackageName(EditionId id, int module) {
  // Indexed by the value of EditionId, so the order must follow that enumeration; the module
  // numbers index the second table the same way. Edition 0 with module 2 gives "2021-main64.msi".
  static const char* const kEditions[] = {"2021",   "2020", "2019", "2018", "2017", "2016",
                                          "2015_6", "2015", "2014", "2013", "2012"};
  static const char* const kModules[] = {"main", "ocr", "main64", "ocr64", "manager"};
  return std::string(kEditions[static_cast<size_t>(id)]) + "-" + kModules[module] + ".msi";
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring CopyPackage(const std::string& name) {
  const std::wstring path = kSourceFolder + winsim::FromUtf8(name);
  // A package is copied once and then reused, so a rebuilt one is not picked up while the old copy
  // is still there.
  if (!fs::exists(Host(path))) {
    fs::create_directories(Host(kSourceFolder));
    fs::copy_file(fs::path(EARLIER_EDITION_PACKAGES_DIR) / name, Host(path));
  }
  return path;
}

// The edition's programs as the fixture runs them: the main program in each
// of its Program Files folders (named as the removers know it).
std::vector<std::wstring> Programs(const EditionData& edition) {
  // The enumeration runs from the newest edition to the oldest, so this comparison covers 2021
  // down to 2016. The sixth update of 2015 and everything older name the program after the
  // product.
  const std::wstring name =
      edition.id <= EditionId::Q2016 ? L"quorvel.exe" : edition.productName + std::wstring(L".exe");
  std::vector<std::wstring> programs;
  // An empty folder is skipped, as the bare program name would otherwise become a relative path.
  // The folder texts must end with a backslash, since the name is simply appended.
  for (const std::wstring& folder : {ProgramFilesFolder(edition), NativeProgramFilesFolder(edition)})
    if (!folder.empty()) programs.push_back(folder + name);
  return programs;
}

}  // namespace

bool IsX64Module(int module) {
  return module == kMainModuleX64 || module == kOcrModuleX64;
}

// Waits without a time limit. 0xFFFFFFFF comes back when the process cannot be started or its exit
// code cannot be read, so callers need only compare with 0.
DWORD Run(const std::wstring& commandLine) {
  winsim::process::LaunchOptions options;
  options.commandLine = commandLine;
  const HANDLE process = winsim::process::Launch(options);
  if (!process) return 0xFFFFFFFF;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

std::wstring PackagePath(EditionId id, int module) {
  return CopyPackage(PackageName(id, module));
}

std::wstring ForeignPackagePath() {
  return CopyPackage("viewer-foreign.msi");
}

std::wstring PackageProductCode(const std::wstring& package) {
  MSIHANDLE database = 0, view = 0, record = 0;
  std::wstring code;
  if (MsiOpenDatabaseW(package.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS) return code;
  wchar_t buffer[64];
  DWORD chars = 64;
  // The && chain stops at the first call that fails, which leaves the code empty and lets the
  // handles below be closed on every path after the opening.
  if (MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'",
                           &view) == ERROR_SUCCESS &&
      MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS &&
      MsiRecordGetStringW(record, 1, buffer, &chars) == ERROR_SUCCESS)
    code.assign(buffer, chars);
  // Closed in the reverse order of opening: the record came from the view, and the view from the
  // database.
  MsiCloseHandle(record);
  MsiCloseHandle(view);
  MsiCloseHandle(database);
  return code;
}

// Backslashes and quotes need a backslash before them in a .reg string: the path C:\a.exe, itself
// in quotes, is written as "\"C:\\a.exe\"".
std::wstring RegString(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

// The two leading bytes are the UTF-16 little-endian byte order mark, and the version line with
// the blank line after it must come before the first key. The view decides where keys land that
// Windows keeps separately for 32-bit and 64-bit programs.
void ImportReg(const std::wstring& body, REGSAM view) {
  const std::string bytes =
      "\xFF\xFE" + winsim::ToUtf16Le(L"Windows Registry Editor Version 5.00\r\n\r\n" + body);
  winsim::regfile::Import(bytes, view);
}

void InstallStandIn(const std::wstring& path) {
  fs::create_directories(Host(path).parent_path());
  // Overwriting matters: for the service programs the package has already put a file at this path.
  fs::copy_file(SERVER_STANDIN, Host(path), fs::copy_options::overwrite_existing);
}

// With /qn msiexec shows no window, so nothing waits for an answer. The callers take any exit code
// but 0 as a failure, which includes 3010, success with a restart required.
DWORD InstallModule(EditionId id, int module) {
  return Run(L"C:\\Windows\\System32\\msiexec.exe /i \"" + PackagePath(id, module) + L"\" /qn");
}

void InstallForeignProduct() {
  const std::wstring package = ForeignPackagePath();
  if (Run(L"C:\\Windows\\System32\\msiexec.exe /i \"" + package + L"\" /qn") != 0)
    throw FixtureError("msiexec did not install " + winsim::ToUtf8(package));
}

void MakeShortcut(const std::wstring& path, const std::wstring& target) {
  fs::create_directories(Host(path).parent_path());
  // Initialising again on the same thread returns S_FALSE, which is a success and needs its own
  // CoUninitialize. A failure, as when the thread already uses another threading model, must not
  // be balanced, hence the test before the call below.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link));
  // Each step runs only if the one before succeeded, so the result keeps the first failure until
  // the interfaces are released and it can be thrown.
  if (SUCCEEDED(result)) result = link->SetPath(target.c_str());
  if (SUCCEEDED(result)) result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) result = file->Save(path.c_str(), TRUE);
  if (file) file->Release();
  if (link) link->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(result)) throw FixtureError("no shortcut at " + winsim::ToUtf8(path));
}

// The packages must be installed first, because the service programs are replaced only where a
// package has put one. The registry texts are then collected in two strings, one for each view,
// and imported in two goes; the data files and shortcuts come last. An exception leaves what was
// installed up to then in place.
void InstallEdition(EditionId id) {
  const EditionData& edition = Edition(id);
  const bool x64 = winsim::Machine::Current().Is64Bit();
  const std::wstring name = edition.productName;
  const std::wstring x86Folder = ProgramFilesFolder(edition);
  const std::wstring nativeFolder = NativeProgramFilesFolder(edition);
  // On a 32-bit machine the x64 modules are left out, as their packages could not be installed
  // there.
  for (const ModuleRow& module : edition.modules)
    if (!IsX64Module(module.id) || x64)
      if (InstallModule(id, module.id) != 0)
        throw FixtureError("msiexec did not install " + winsim::ToUtf8(PackagePath(id, module.id)));

  // The installed service programs are placeholders: the server stand-in
  // takes their place, with the classes that the edition's setup had them
  // register (a quoted LocalServer32 path, in the view of their bitness).
  std::wstring machineView, classes32;
  for (size_t row = 0; row < edition.services.size(); ++row)
    for (const std::wstring& folder : {x86Folder, nativeFolder}) {
      const std::wstring program = folder + edition.services[row].programFile;
      // Not every service has a program in both folders; a class is registered only for a file
      // that is really there.
      if (folder.empty() || !Exists(program)) continue;
      InstallStandIn(program);
      wchar_t clsid[39];
      // The edition and the row make the class id unique, with even numbers for the 32-bit folder
      // and odd ones for the native folder. Edition 5, row 1, native folder gives 1 * 2 + 1 = 3,
      // so {5E7E0005-0000-4000-8000-000000000003}. The buffer holds exactly these 38 characters
      // and the null.
      std::swprintf(clsid, 39, L"{5E7E%04X-0000-4000-8000-%012zX}", static_cast<unsigned>(id),
                    row * 2 + (folder == nativeFolder));
      (folder == nativeFolder ? machineView : classes32) +=
          L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + std::wstring(clsid) +
          L"\\LocalServer32]\r\n@=" + RegString(L"\"" + program + L"\"") + L"\r\n\r\n";
    }
  // Unlike the service programs, these are placed without asking whether the package brought them,
  // so StartEdition finds a program in each folder.
  for (const std::wstring& program : Programs(edition)) InstallStandIn(program);
  // Type 0x10 is a service with a process of its own, and Start 3 means that it is started on
  // demand. The path is always in the 32-bit folder and is quoted because it may contain spaces.
  for (const ServiceRow& service : edition.services)
    machineView += L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" +
                   std::wstring(service.serviceName) +
                   L"]\r\n\"Type\"=dword:00000010\r\n\"Start\"=dword:00000003\r\n\"ImagePath\"=" +
                   RegString(L"\"" + x86Folder + service.programFile + L"\"") + L"\r\n\r\n";
  // These names get bare keys without values.
  for (const wchar_t* key : edition.serviceKeyNames)
    machineView +=
        L"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(key) + L"]\r\n\r\n";
  // The identity texts, where the removers read them: the 64-bit view on x64.
  machineView += L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + name + L"]\r\n\"InstallationID\"=" +
                 RegString(L"{ID-" + name + L"}") + L"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + name +
                 L"\\Links]\r\n\"params\"=" + RegString(L"utm_source=" + name) + L"\r\n\r\n";
  // The user's keys travel in the same text although it is named after the machine; each .reg
  // section carries its own root.
  machineView += L"[HKEY_CURRENT_USER\\Software\\" + name +
                 L"\\Settings]\r\n\"Language\"=\"en\"\r\n\r\n[HKEY_USERS\\.DEFAULT\\Software\\" + name +
                 L"]\r\n\r\n";
  // The ProgID that the edition registered for documents.
  const std::wstring program = RegString(L"\"" + x86Folder + L"quorvel.exe\" \"%1\"");
  // The bracket stays open here, so that each use below can append a subkey before closing it.
  const std::wstring classes = L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + name;
  machineView += classes + L"]\r\n@=\"PDF Document\"\r\n\"AppUserModelID\"=" + RegString(name) + L"\r\n\r\n" +
                 classes + L"\\DefaultIcon]\r\n@=" + RegString(x86Folder + L"quorvel.exe,1") + L"\r\n\r\n" +
                 classes + L"\\shell\\open\\command]\r\n@=" + program + L"\r\n\r\n" + classes +
                 L"\\shell\\print\\command]\r\n@=" + program + L"\r\n\r\n" +
                 L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.pdf]\r\n@=" + RegString(name) + L"\r\n\r\n";
  ImportReg(machineView, KEY_WOW64_64KEY);
  // On x64 the 32-bit program's own software key; its Programs and Features entry.
  const std::wstring ownKey =
      x64 ? L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + name + L"\\Links]\r\n\"params\"=\"x\"\r\n\r\n" : L"";
  // The 32-bit view gets a different "params" text, so a reader that opens the wrong view is
  // noticed. On a 32-bit machine both views are the same key, and "x" would overwrite the text
  // imported just before; the own key is therefore left empty there.
  ImportReg(classes32 + ownKey +
                L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                edition.uninstallEntry + L"]\r\n\"DisplayName\"=" + RegString(name) + L"\r\n\r\n",
            KEY_WOW64_32KEY);

  WriteFile(AppDataFolder(edition) + L"settings.xml", "<settings/>");
  WriteFile(CompanyAppDataFolder(edition) + L"shared.dat", "data");
  const std::wstring target = x86Folder + L"quorvel.exe";
  const std::wstring group = CommonProgramsFolder(edition);
  // The group and Quick Launch folders already end with a backslash, while the desktop folder does
  // not and gets one below.
  MakeShortcut(group + name + L".lnk", target);
  MakeShortcut(group + L"Uninstall or Modify " + name + L".lnk", target);
  MakeShortcut(group + L"Uninstall " + name + L".lnk", target);
  MakeShortcut(group + name + L" Help.lnk", x86Folder + L"help.pdf");
  MakeShortcut(CommonDesktopFolder() + L"\\" + name + L".lnk", target);
  MakeShortcut(QuickLaunchFolder() + name + L".lnk", target);
}

void StartEdition(EditionId id) {
  const EditionData& edition = Edition(id);
  winsim::Machine& machine = winsim::Machine::Current();
  for (const std::wstring& program : Programs(edition)) {
    // Set before the launch, so that the setting is in place when the program starts. It is stored
    // under the program's full path, one entry for each folder.
    machine.SetSetting("/programs/" + winsim::ToUtf8(program), R"({"hang": true})");
    winsim::process::LaunchOptions options;
    options.commandLine = L"\"" + program + L"\"";
    const HANDLE process = winsim::process::Launch(options);
    if (!process) throw FixtureError("cannot start " + winsim::ToUtf8(program));
    // Closing the handle does not end the process; the program goes on running after this function
    // returns.
    CloseHandle(process);
  }
  // The services are not started here: only the state in which the simulated machine first shows
  // them is set.
  for (const ServiceRow& service : edition.services)
    machine.SetSetting("/services/" + winsim::ToUtf8(service.serviceName) + "/initialState", "\"running\"");
}

}  // namespace RemovalTool::testing
