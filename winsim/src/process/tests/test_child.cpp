// A program that tests start through the machine.
//   wait                      sleeps until it is ended
//   exit CODE                 ends with CODE
//   report FILE CODE          writes what it was given to FILE (Windows path), then ends with CODE
//   mutex NAME EVENT          creates and owns the named mutex NAME, sets the named event EVENT,
//                             then sleeps until it is ended
//   fault                     faults under a filter that ends the process with the exception code
//   image FILE EVENT          once the named event EVENT is set, writes its module's path and its
//                             TEXT/MARK resource to FILE (Windows path), then ends with 0
// An unquoted program path with blanks splits into several arguments, as on
// Windows, so the mode is the first argument that names one.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <winsim/cmdline.h>
#include <winsim/crash.h>
#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/resource.h>
#include <winsim/sync.h>
#include <winsim/text.h>

int main() {
  auto args = winsim::cmdline::Split(GetCommandLineW());
  while (args.size() > 1 && args[1] != L"wait" && args[1] != L"exit" && args[1] != L"report" &&
         args[1] != L"mutex" && args[1] != L"fault" && args[1] != L"image")
    args.erase(args.begin() + 1);
  const std::wstring mode = args.size() > 1 ? args[1] : L"";
  if (mode == L"wait") {
    winsim::process::CurrentProcess();
    while (true) ::pause();
  }
  if (mode == L"mutex" && args.size() > 3) {
    winsim::process::CurrentProcess();
    if (!CreateMutexW(nullptr, TRUE, args[2].c_str())) return 1;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[3].c_str());
    if (!ready || !SetEvent(ready)) return 1;
    while (true) ::pause();
  }
  if (mode == L"fault") {
    winsim::process::CurrentProcess();
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    ::raise(SIGSEGV);
  }
  if (mode == L"image" && args.size() > 3) {
    winsim::process::CurrentProcess();
    HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, args[3].c_str());
    if (!go || WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) return 1;
    wchar_t path[4096];
    const DWORD chars = GetModuleFileNameW(nullptr, path, 4096);
    std::string mark;
    if (HRSRC found = FindResourceW(nullptr, L"MARK", L"TEXT"))
      mark.assign(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                  SizeofResource(nullptr, found));
    winsim::hostfile::WriteAtomic(
        winsim::Machine::Current().HostPath(args[2]),
        "path=" + winsim::ToUtf8(std::wstring(path, chars)) + "\nmark=" + mark + "\n");
    return 0;
  }
  if (mode == L"exit" && args.size() > 2) return static_cast<int>(std::wcstoul(args[2].c_str(), nullptr, 10));
  if (mode == L"report" && args.size() > 3) {
    const auto self = winsim::process::CurrentProcess();
    const char* variable = std::getenv("QUORVEL_TEST_VARIABLE");
    std::string report;
    report += "commandLine=" + winsim::ToUtf8(GetCommandLineW()) + "\n";
    report += "image=" + winsim::ToUtf8(self.imagePath) + "\n";
    report += "parent=" + std::to_string(self.parentPid) + "\n";
    report += "bits=" + std::string(self.is64Bit ? "64" : "32") + "\n";
    report += "elevated=" + std::string(self.elevated ? "1" : "0") + "\n";
    report +=
        "folder=" + winsim::ToUtf8(winsim::Machine::Current().WindowsPath(std::filesystem::current_path())) +
        "\n";
    report += "variable=" + std::string(variable ? variable : "") + "\n";
    winsim::hostfile::WriteAtomic(winsim::Machine::Current().HostPath(args[2]), report);
    return static_cast<int>(std::wcstoul(args[3].c_str(), nullptr, 10));
  }
  return 2;
}
