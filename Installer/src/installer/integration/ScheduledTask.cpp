/*
 * Registers, removes, enables, stops and queries one scheduled task that lies two folders below
 * the scheduler's root. The public functions hand their work to Guarded, which sets up COM and
 * turns exceptions into false, so the helpers simply throw through Check and need no error paths
 * of their own. Every operation connects anew and walks down from the root, and no interface is
 * kept between calls. Register alone creates folders; the other operations look them up and stop
 * early when one is missing.
 */
#include "integration/ScheduledTask.h"

#include <ctime>
#include <exception>
#include <string>

#include <winsim/comdef.h>
#include <winsim/taskschd.h>

#include "errors/ComError.h"
#include "folders/ProductFolders.h"
#include "log/Log.h"
#include "msi/ProductQueries.h"
#include "os/ComInitializer.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

// Serves as folder name and as the task's author. Together with kTaskName and kProductFolder it is
// the only key to a registered task, so after a change existing tasks are no longer found.
constexpr const wchar_t* kMakerFolder = L"Corvanel Software";
constexpr const wchar_t* kTaskName = L"Installer updater";

// A failed scheduler call becomes a COM error carrying the call's error object.
void Check(HRESULT hr) {
  // Must directly follow the failing call, since the error object is kept per thread and a later
  // COM call may replace it. GetErrorInfo passes its reference on, and _com_error takes it over,
  // so nothing is released here.
  if (SUCCEEDED(hr)) return;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
  throw _com_error(hr, info);
}

ITaskServicePtr Connect() {
  ITaskServicePtr service;
  Check(service.CreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER));
  // Four empty variants mean the local computer and the calling user's own token.
  Check(service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t()));
  return service;
}

ITaskFolderPtr RootFolder(const ITaskServicePtr& service) {
  ITaskFolderPtr root;
  Check(service->GetFolder(_bstr_t(L"\\"), &root));
  return root;
}

// The first subfolder whose name is exactly `name` (case-sensitive); null when none.
ITaskFolderPtr FindFolder(const ITaskFolderPtr& parent, const wchar_t* name) {
  ITaskFolderCollectionPtr folders;
  Check(parent->GetFolders(0, &folders));
  LONG count = 0;
  Check(folders->get_Count(&count));
  // Scheduler collections count from 1, so two folders are items 1 and 2.
  for (long i = 1; i <= count; ++i) {
    ITaskFolderPtr folder;
    Check(folders->get_Item(_variant_t(i), &folder));
    BSTR folderName = nullptr;
    Check(folder->get_Name(&folderName));
    const bool match = folderName && std::wstring(folderName, SysStringLen(folderName)) == name;
    // The name belongs to the caller and is freed before either way out of the loop body. A null
    // name matches nothing.
    SysFreeString(folderName);
    if (match) return folder;
  }
  return nullptr;
}

LONG CountFolders(const ITaskFolderPtr& folder) {
  ITaskFolderCollectionPtr folders;
  Check(folder->GetFolders(0, &folders));
  LONG count = 0;
  Check(folders->get_Count(&count));
  return count;
}

LONG CountTasks(const ITaskFolderPtr& folder) {
  IRegisteredTaskCollectionPtr tasks;
  // Flags of 0 leave hidden tasks out of the count.
  Check(folder->GetTasks(0, &tasks));
  LONG count = 0;
  Check(tasks->get_Count(&count));
  return count;
}

// The named subfolder. A folder whose name differs only in letter case is the
// same folder for the scheduler: creating it answers "already exists", and it
// is then taken as it is.
ITaskFolderPtr FindOrCreateFolder(const ITaskFolderPtr& parent, const wchar_t* name) {
  if (ITaskFolderPtr folder = FindFolder(parent, name)) return folder;
  // A string variant with a null pointer passes no security descriptor for the new folder.
  _variant_t noDescriptor;
  noDescriptor.vt = VT_BSTR;
  noDescriptor.bstrVal = nullptr;
  ITaskFolderPtr folder;
  const HRESULT hr = parent->CreateFolder(_bstr_t(name), noDescriptor, &folder);
  // Also covers a folder that another process created between the search and this call.
  if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) {
    Check(parent->GetFolder(_bstr_t(name), &folder));
    return folder;
  }
  Check(hr);
  return folder;
}

// The registered task in its folders, creating nothing; null when a folder is missing.
IRegisteredTaskPtr FindRegisteredTask() {
  const ITaskFolderPtr maker = FindFolder(RootFolder(Connect()), kMakerFolder);
  if (!maker) return nullptr;
  const ITaskFolderPtr product = FindFolder(maker, kProductFolder);
  if (!product) return nullptr;
  IRegisteredTaskPtr task;
  // A missing task, unlike a missing folder, is a failed call here: it throws, and Guarded logs it
  // and answers false.
  Check(product->GetTask(_bstr_t(kTaskName), &task));
  return task;
}

std::wstring PathOf(const IRegisteredTaskPtr& task) {
  BSTR path = nullptr;
  Check(task->get_Path(&path));
  std::wstring text = path ? std::wstring(path, SysStringLen(path)) : std::wstring();
  SysFreeString(path);
  return text;
}

// Gives the present time in UTC in the scheduler's format, such as "2024-03-05T09:07:02Z", which
// makes the time of registration the daily start time. If the conversion fails, a fixed past date
// still yields a valid boundary.
std::wstring StartBoundaryNow() {
  wchar_t text[100] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc) && std::wcsftime(text, 100, L"%Y-%m-%dT%H:%M:%SZ", &utc) > 0) return text;
  return L"2010-01-01T00:00:00Z";
}

void FillDefinition(const ITaskDefinitionPtr& task) {
  IRegistrationInfoPtr info;
  Check(task->get_RegistrationInfo(&info));
  Check(info->put_Author(_bstr_t(kMakerFolder)));
  Check(info->put_Description(
      _bstr_t(L"The task is designed to provide users with up-to-date installer information.")));
  const std::wstring version = Config::FileVersion::InstallerVersion().ToWString();
  if (!version.empty()) Check(info->put_Version(_bstr_t(version.c_str())));

  IPrincipalPtr principal;
  Check(task->get_Principal(&principal));
  Check(principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN));
  // S-1-5-4 is the well-known group of interactively logged-on users, so the task is tied to no
  // single account and needs no stored password.
  Check(principal->put_GroupId(_bstr_t(L"S-1-5-4")));
  Check(principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST));

  ITaskSettingsPtr settings;
  Check(task->get_Settings(&settings));
  // A start missed while the computer was off is made up later; the next setting holds runs back
  // while there is no network.
  Check(settings->put_StartWhenAvailable(VARIANT_TRUE));
  Check(settings->put_RunOnlyIfNetworkAvailable(VARIANT_TRUE));

  ITriggerCollectionPtr triggers;
  Check(task->get_Triggers(&triggers));
  ITriggerPtr trigger;
  Check(triggers->Create(TASK_TRIGGER_DAILY, &trigger));
  IDailyTriggerPtr daily;
  // Create returns the general trigger interface; the day interval is only reachable through the
  // daily one.
  Check(trigger.QueryInterface(IID_IDailyTrigger, daily.GetInterfacePtr()));
  Check(daily->put_StartBoundary(_bstr_t(StartBoundaryNow().c_str())));
  Check(daily->put_DaysInterval(1));
  IRepetitionPatternPtr repetition;
  Check(daily->get_Repetition(&repetition));
  // Durations in ISO 8601 form: repeat every 4 hours for 95 days. A start at 09:00 is followed by
  // runs at 13:00, 17:00, 21:00 and so on.
  Check(repetition->put_Duration(_bstr_t(L"P95D")));
  Check(repetition->put_Interval(_bstr_t(L"PT4H")));

  IActionCollectionPtr actions;
  Check(task->get_Actions(&actions));
  IActionPtr action;
  Check(actions->Create(TASK_ACTION_EXEC, &action));
  IExecActionPtr exec;
  Check(action.QueryInterface(IID_IExecAction, exec.GetInterfacePtr()));
  // The task stores this path as text, so the installer copy has to stay at this place under this
  // name for the task to start it.
  const std::wstring copy = GetCommonFilesDir() + L"\\" + GetInstallerFileName();
  Check(exec->put_Path(_bstr_t(copy.c_str())));
  Check(exec->put_Arguments(_bstr_t(L"/check-updates")));
}

void Register() {
  const ITaskServicePtr service = Connect();
  const ITaskFolderPtr maker = FindOrCreateFolder(RootFolder(service), kMakerFolder);
  const ITaskFolderPtr product = FindOrCreateFolder(maker, kProductFolder);
  product->DeleteTask(_bstr_t(kTaskName), 0);  // replaced below; a missing task is fine

  ITaskDefinitionPtr task;
  Check(service->NewTask(0, &task));
  FillDefinition(task);
  IRegisteredTaskPtr registered;
  // User and password stay empty because the principal in the definition already names the group.
  Check(product->RegisterTaskDefinition(_bstr_t(kTaskName), task, TASK_CREATE_OR_UPDATE, _variant_t(),
                                        _variant_t(), TASK_LOGON_INTERACTIVE_TOKEN, _variant_t(L""),
                                        &registered));
  if (registered) {
    LOG_INST(Info) << L"Scheduled task " << PathOf(registered);
  }
}

// Works from the inside out, as a folder can go only once it is empty. If deleting the task fails,
// the exception ends the removal and both folders stay.
void Remove() {
  const ITaskFolderPtr root = RootFolder(Connect());
  const ITaskFolderPtr maker = FindFolder(root, kMakerFolder);
  if (!maker) return;
  if (const ITaskFolderPtr product = FindFolder(maker, kProductFolder)) {
    Check(product->DeleteTask(_bstr_t(kTaskName), 0));
    if (CountTasks(product) > 0) return;
    // A product folder with subfolders stays, and the count below then keeps the maker's folder
    // too. When the product folder is missing, an empty maker's folder is still removed.
    if (CountFolders(product) == 0) Check(maker->DeleteFolder(_bstr_t(kProductFolder), 0));
  }
  if (CountTasks(maker) == 0 && CountFolders(maker) == 0) Check(root->DeleteFolder(_bstr_t(kMakerFolder), 0));
}

bool IsEnabled(const IRegisteredTaskPtr& task) {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  Check(task->get_Enabled(&enabled));
  return enabled != VARIANT_FALSE;
}

// False covers several harmless cases, such as no main module, no folder or a task already on, as
// well as a failure caught by Guarded.
bool EnableWhenOff() {
  if (!IsMainModuleInstalled()) return false;
  const IRegisteredTaskPtr task = FindRegisteredTask();
  if (!task || IsEnabled(task)) return false;
  Check(task->put_Enabled(VARIANT_TRUE));
  LOG_INST(Info) << L"Enable task " << PathOf(task);
  return true;
}

bool Stop() {
  const IRegisteredTaskPtr task = FindRegisteredTask();
  if (!task) return false;
  // Ends running instances only; the task stays registered and enabled, so its next trigger starts
  // it again.
  Check(task->Stop(0));
  LOG_INST(Info) << L"Stop task " << PathOf(task);
  return true;
}

// Runs one operation with COM initialised; scheduler failures are logged and answer false.
template <class Body>
bool Guarded(Body body) {
  // Stands outside the try so that it outlives the interface pointers of `body` and the error
  // object inside a caught _com_error, all of which must be released before COM is shut down.
  ComInitializer com(COINIT_APARTMENTTHREADED);
  try {
    return body();
  } catch (const _com_error& e) {
    LOG_INST(Error) << WinCommon::GetComErrorTextUtf8(e);
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
  } catch (...) {
    LOG_INST(Error) << "Unknown Error!";
  }
  return false;
}

}  // namespace

bool AddTask() {
  // Register reports failure only by throwing, so reaching the return means that it succeeded.
  return Guarded([] {
    Register();
    return true;
  });
}

bool RemoveTask() {
  return Guarded([] {
    Remove();
    return true;
  });
}

bool EnableTaskOfInstalledProduct() {
  return Guarded(EnableWhenOff);
}

bool StopTask() {
  return Guarded(Stop);
}

bool HasTask() {
  // False can also mean that the scheduler could not be asked; only the log tells the two apart.
  return Guarded([] { return FindRegisteredTask() != nullptr; });
}

bool IsTaskEnabled() {
  return Guarded([] {
    const IRegisteredTaskPtr task = FindRegisteredTask();
    // Tests the pointer first, since IsEnabled calls through it without a check.
    return task && IsEnabled(task);
  });
}

}  // namespace TrelisInstaller
