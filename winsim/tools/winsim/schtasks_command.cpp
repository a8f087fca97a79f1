// `winsim schtasks`: the machine's scheduled tasks, as schtasks.exe shows and
// changes them (for fixtures and inspection).
#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/taskschd.h>
#include <winsim/text.h>

#include "commands.h"
#include "file_argument.h"

namespace winsim::tool {
namespace {

// Task definitions are a few KiB; a larger file is not taken.
constexpr std::uint64_t kMaxTaskXmlSize = 1u << 20;

constexpr const char* kSchtasksUsage =
    "usage: winsim schtasks [/query [/tn PATH] [/xml]]\n"
    "       winsim schtasks /create /tn PATH /xml FILE [/f]\n"
    "       winsim schtasks /delete /tn PATH /f\n";

// Filled by Parse, which lets through just the combinations the operations can use: Create may
// rely on a name and a file, Delete on a name.
struct SchtasksOptions {
  // Empty until an operation is seen, which is how Parse notices a missing or a second one.
  std::string operation;
  std::optional<std::wstring> taskName;
  // For a query, asks for definitions instead of status lines; for a creation, the file in
  // `xmlFile` is what counts.
  bool xml = false;
  std::optional<std::string> xmlFile;
  bool force = false;
};

std::string Lower(std::string text) {
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 text can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A file name may begin with "/" here, so only the command's own switches count.
bool IsSwitch(const std::string& arg) {
  // Has to name each switch that Parse knows: one left out would be taken as the file name when it
  // follows /xml.
  static const char* switches[] = {"/query", "/create", "/delete", "/tn", "/xml", "/f"};
  return std::any_of(std::begin(switches), std::end(switches),
                     [&](const char* s) { return Lower(arg) == s; });
}

// Answers nothing on a syntax error; the caller then prints the usage.
std::optional<SchtasksOptions> Parse(const Args& args) {
  SchtasksOptions o;
  // Without arguments schtasks.exe lists the tasks.
  if (args.empty()) o.operation = "/query";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = Lower(args[i]);
    if (arg == "/query" || arg == "/create" || arg == "/delete") {
      // A second operation is an error, even if it repeats the first.
      if (!o.operation.empty()) return std::nullopt;
      o.operation = arg;
    } else if (arg == "/tn" && i + 1 < args.size()) {
      o.taskName = FromUtf8(args[++i]);
    } else if (arg == "/xml") {
      o.xml = true;
      // The file is optional at this point: "/xml /tmp/a.xml" takes the path, while "/xml /f"
      // leaves it unset and /f is parsed next.
      if (i + 1 < args.size() && !IsSwitch(args[i + 1])) o.xmlFile = args[++i];
    } else if (arg == "/f") {
      o.force = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.operation.empty() || (o.operation != "/query" && !o.taskName)) return std::nullopt;
  if (o.operation == "/create" && !o.xmlFile) return std::nullopt;
  // Nothing asks for confirmation here, so a deletion has to be forced explicitly.
  if (o.operation == "/delete" && !o.force) return std::nullopt;
  if (o.operation == "/query" && o.xmlFile) return std::nullopt;
  return o;
}

// Prints "ERROR: <text>" as schtasks.exe does and answers its exit code.
int Error(HRESULT hr) {
  std::wstring text;
  IErrorInfo* info = nullptr;
  // Takes the error object of this thread, if a failed call left one, and clears it. The reference
  // now belongs to this function, which releases it below.
  if (GetErrorInfo(0, &info) == S_OK) {
    BSTR description = nullptr;
    info->GetDescription(&description);
    if (description) text = description;
    SysFreeString(description);
    info->Release();
  }
  // Used when there is no description: "0x", 8 digits and the terminator need 11 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::cerr << "ERROR: " << (text.empty() ? code : ToUtf8(text)) << "\n";
  return 1;
}

// A null BSTR stands for an empty string. The length comes from the BSTR itself, and the caller
// still has to free it.
std::wstring Text(BSTR text) {
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// Calls `visit` for every task of `folder` and its subfolders, hidden ones included.
HRESULT ForEachTask(ITaskFolder* folder, const std::function<void(IRegisteredTask*)>& visit) {
  // The tasks of a folder come before those of its subfolders. A failure to list either stops the
  // whole walk, after `visit` has already seen the earlier tasks.
  IRegisteredTaskCollectionPtr tasks;
  if (HRESULT hr = folder->GetTasks(TASK_ENUM_HIDDEN, &tasks); FAILED(hr)) return hr;
  LONG count = 0;
  tasks->get_Count(&count);
  // Collections of the task scheduler count from 1. A task that cannot be fetched is passed over.
  for (long i = 1; i <= count; ++i) {
    IRegisteredTaskPtr task;
    if (SUCCEEDED(tasks->get_Item(_variant_t(i), &task))) visit(task);
  }
  ITaskFolderCollectionPtr folders;
  if (HRESULT hr = folder->GetFolders(0, &folders); FAILED(hr)) return hr;
  folders->get_Count(&count);
  for (long i = 1; i <= count; ++i) {
    ITaskFolderPtr child;
    if (SUCCEEDED(folders->get_Item(_variant_t(i), &child)))
      if (HRESULT hr = ForEachTask(child, visit); FAILED(hr)) return hr;
  }
  return S_OK;
}

void PrintLine(IRegisteredTask* task) {
  BSTR path = nullptr;
  task->get_Path(&path);
  VARIANT_BOOL enabled = VARIANT_TRUE;
  // A task whose enabled state cannot be read is still listed, as damaged, instead of ending the
  // listing.
  const bool readable = SUCCEEDED(task->get_Enabled(&enabled));
  std::cout << ToUtf8(Text(path)) << "\t"
            << (!readable                  ? "Damaged"
                : enabled != VARIANT_FALSE ? "Ready"
                                           : "Disabled")
            << "\n";
  SysFreeString(path);
}

// The task's definition without its XML declaration, after a comment with its path.
void PrintDefinition(IRegisteredTask* task) {
  BSTR path = nullptr, xml = nullptr;
  task->get_Path(&path);
  task->get_Xml(&xml);
  std::string text = ToUtf8(Text(xml));
  // An XML declaration may stand only at the very start of a document, and Query puts several
  // definitions into one.
  if (text.rfind("<?xml", 0) == 0) text.erase(0, std::min(text.size(), text.find("?>") + 2));
  std::cout << "<!-- " << ToUtf8(Text(path)) << " -->\n" << text << "\n";
  SysFreeString(path);
  SysFreeString(xml);
}

// Without a name it goes through the whole tree from the root folder; with one it shows that
// single task. /xml selects definitions over status lines in both cases.
int Query(ITaskFolder* root, const SchtasksOptions& o) {
  if (!o.taskName && o.xml) {
    // Every task's definition in one document, as schtasks.exe prints them.
    std::cout << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tasks>\n";
    const HRESULT hr = ForEachTask(root, PrintDefinition);
    if (FAILED(hr)) return Error(hr);
    std::cout << "</Tasks>\n";
    return 0;
  }
  if (!o.taskName) {
    const HRESULT hr = ForEachTask(root, PrintLine);
    return FAILED(hr) ? Error(hr) : 0;
  }
  IRegisteredTaskPtr task;
  if (HRESULT hr = root->GetTask(_bstr_t(o.taskName->c_str()), &task); FAILED(hr)) return Error(hr);
  if (!o.xml) {
    PrintLine(task);
    return 0;
  }
  BSTR xml = nullptr;
  if (HRESULT hr = task->get_Xml(&xml); FAILED(hr)) return Error(hr);
  // Printed as the task returns it, with its own declaration and no added comment, unlike in the
  // listing of the whole tree.
  std::cout << ToUtf8(Text(xml));
  SysFreeString(xml);
  return 0;
}

int Create(ITaskFolder* root, const SchtasksOptions& o) {
  // A file that cannot be read and one over the size limit both come back empty and get the same
  // message.
  const auto bytes = hostfile::Read(FileArgument(*o.xmlFile), kMaxTaskXmlSize);
  if (!bytes) {
    std::cerr << "ERROR: The system cannot find the file specified.\n";
    return 1;
  }
  // FF FE is the byte order mark of UTF-16 little endian. It is cut off before the conversion; a
  // file without it is read as UTF-8.
  const bool utf16 = bytes->size() >= 2 && (*bytes)[0] == '\xFF' && (*bytes)[1] == '\xFE';
  const std::wstring xml = utf16 ? FromUtf16Le(std::string_view(*bytes).substr(2)) : FromUtf8(*bytes);
  // Folders on the way are made as schtasks.exe makes them.
  const size_t slash = o.taskName->find_last_of(L'\\');
  ITaskFolderPtr folder = root;
  // For \A\B\Job the last backslash is at 4, giving the folder \A\B and the name Job. For \Job it
  // is at 0, and for Job there is none, so both go into the root folder.
  if (slash != std::wstring::npos && slash > 0) {
    const std::wstring folderPath = o.taskName->substr(0, slash);
    // The folder is opened if it exists and created only when that fails.
    if (FAILED(root->GetFolder(_bstr_t(folderPath.c_str()), &folder)))
      if (HRESULT hr = root->CreateFolder(_bstr_t(folderPath.c_str()), _variant_t(), &folder); FAILED(hr))
        return Error(hr);
  }
  const std::wstring name = slash == std::wstring::npos ? *o.taskName : o.taskName->substr(slash + 1);
  IRegisteredTaskPtr task;
  // TASK_CREATE fails for a task that already exists; /f allows it to be replaced. No user,
  // password or security descriptor is passed.
  const HRESULT hr = folder->RegisterTask(_bstr_t(name.c_str()), _bstr_t(xml.c_str()),
                                          o.force ? TASK_CREATE_OR_UPDATE : TASK_CREATE, _variant_t(),
                                          _variant_t(), TASK_LOGON_NONE, _variant_t(), &task);
  if (FAILED(hr)) return Error(hr);
  std::cout << "SUCCESS: The scheduled task \"" << ToUtf8(name) << "\" has successfully been created.\n";
  return 0;
}

int Delete(ITaskFolder* root, const SchtasksOptions& o) {
  // The full path is resolved from the root folder, so the task's own folder need not be opened.
  if (HRESULT hr = root->DeleteTask(_bstr_t(o.taskName->c_str()), 0); FAILED(hr)) return Error(hr);
  std::cout << "SUCCESS: The scheduled task \"" << ToUtf8(*o.taskName) << "\" was successfully deleted.\n";
  return 0;
}

}  // namespace

// Checks the arguments before COM is started, then connects to the task service and hands its root
// folder to the chosen operation, whose result is the exit status.
int SchtasksCommand(const Args& args) {
  if ((!args.empty() && AsksForHelp(args[0])) || (args.size() == 2 && AsksForHelp(args[1]))) {
    std::cout << kSchtasksUsage;
    return 0;
  }
  const std::optional<SchtasksOptions> options = Parse(args);
  if (!options) {
    // As schtasks.exe ends on a syntax error.
    std::cerr << "ERROR: Invalid syntax.\n" << kSchtasksUsage;
    return 1;
  }
  Machine::Current();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int code = 1;
  {
    // The smart pointers live in this inner block so that they release their interfaces before
    // CoUninitialize; a release after it could reach code that is already unloaded.
    ITaskServicePtr service;
    ITaskFolderPtr root;
    HRESULT hr = service.CreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER);
    // Empty arguments mean the local machine and the current user. Each step runs only if the one
    // before succeeded, so `hr` holds the first failure.
    if (SUCCEEDED(hr)) hr = service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t());
    if (SUCCEEDED(hr)) hr = service->GetFolder(_bstr_t(L"\\"), &root);
    if (FAILED(hr))
      code = Error(hr);
    else if (options->operation == "/query")
      code = Query(root, *options);
    else if (options->operation == "/create")
      code = Create(root, *options);
    else
      code = Delete(root, *options);
  }
  CoUninitialize();
  return code;
}

}  // namespace winsim::tool
