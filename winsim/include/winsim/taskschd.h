// The Task Scheduler's object model (its 2.0 automation interfaces), created in
// process with CoCreateInstance(CLSID_TaskScheduler).
//
// The service's store is the folder C:\Windows\System32\Tasks of the machine
// (never redirected): every task folder is a folder there and every task a
// file holding its definition as Task Scheduler XML (UTF-16LE with a byte
// order mark), written whole through a temporary file. Tasks are stored, never
// run. Names are compared without regard to case, as the service does.
//
// Failures answer the service's HRESULTs and leave an error object on the
// thread (every object supports ISupportErrorInfo) whose description is the
// system's text of the HRESULT. While the machine's "Schedule" service is
// registered and not running, Connect fails with SCHED_E_SERVICE_NOT_RUNNING.
#pragma once

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/types.h>

// Calls made before ITaskService::Connect.
inline constexpr DWORD ERROR_ONLY_IF_CONNECTED = 1251;

inline constexpr HRESULT SCHED_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x80041315);
inline constexpr HRESULT SCHED_E_INVALIDVALUE = static_cast<HRESULT>(0x80041318);
inline constexpr HRESULT SCHED_E_MALFORMEDXML = static_cast<HRESULT>(0x8004131A);

enum TASK_LOGON_TYPE {
  TASK_LOGON_NONE = 0,
  TASK_LOGON_PASSWORD = 1,
  TASK_LOGON_S4U = 2,
  TASK_LOGON_INTERACTIVE_TOKEN = 3,
  TASK_LOGON_GROUP = 4,
  TASK_LOGON_SERVICE_ACCOUNT = 5,
  TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD = 6,
};

enum TASK_RUNLEVEL_TYPE { TASK_RUNLEVEL_LUA = 0, TASK_RUNLEVEL_HIGHEST = 1 };

enum TASK_TRIGGER_TYPE2 {
  TASK_TRIGGER_EVENT = 0,
  TASK_TRIGGER_TIME = 1,
  TASK_TRIGGER_DAILY = 2,
  TASK_TRIGGER_WEEKLY = 3,
  TASK_TRIGGER_MONTHLY = 4,
  TASK_TRIGGER_MONTHLYDOW = 5,
  TASK_TRIGGER_IDLE = 6,
  TASK_TRIGGER_REGISTRATION = 7,
  TASK_TRIGGER_BOOT = 8,
  TASK_TRIGGER_LOGON = 9,
};

enum TASK_ACTION_TYPE { TASK_ACTION_EXEC = 0 };

enum TASK_CREATION {
  TASK_VALIDATE_ONLY = 0x1,
  TASK_CREATE = 0x2,
  TASK_UPDATE = 0x4,
  TASK_CREATE_OR_UPDATE = TASK_CREATE | TASK_UPDATE,
};

enum TASK_ENUM_FLAGS { TASK_ENUM_HIDDEN = 0x1 };

struct ITaskFolder;
struct ITaskDefinition;
struct IRegisteredTask;

struct IRegistrationInfo : IDispatch {
  virtual HRESULT get_Description(BSTR* text) = 0;
  virtual HRESULT put_Description(BSTR text) = 0;
  virtual HRESULT get_Author(BSTR* text) = 0;
  virtual HRESULT put_Author(BSTR text) = 0;
  virtual HRESULT get_Version(BSTR* text) = 0;
  virtual HRESULT put_Version(BSTR text) = 0;

 protected:
  ~IRegistrationInfo() = default;
};

struct IPrincipal : IDispatch {
  virtual HRESULT get_UserId(BSTR* user) = 0;
  virtual HRESULT put_UserId(BSTR user) = 0;
  virtual HRESULT get_LogonType(TASK_LOGON_TYPE* type) = 0;
  virtual HRESULT put_LogonType(TASK_LOGON_TYPE type) = 0;
  virtual HRESULT get_GroupId(BSTR* group) = 0;
  virtual HRESULT put_GroupId(BSTR group) = 0;
  virtual HRESULT get_RunLevel(TASK_RUNLEVEL_TYPE* level) = 0;
  virtual HRESULT put_RunLevel(TASK_RUNLEVEL_TYPE level) = 0;

 protected:
  ~IPrincipal() = default;
};

struct ITaskSettings : IDispatch {
  virtual HRESULT get_StartWhenAvailable(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_StartWhenAvailable(VARIANT_BOOL value) = 0;
  virtual HRESULT get_RunOnlyIfNetworkAvailable(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_RunOnlyIfNetworkAvailable(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
  virtual HRESULT get_Hidden(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_Hidden(VARIANT_BOOL value) = 0;

 protected:
  ~ITaskSettings() = default;
};

struct IRepetitionPattern : IDispatch {
  virtual HRESULT get_Interval(BSTR* interval) = 0;
  virtual HRESULT put_Interval(BSTR interval) = 0;
  virtual HRESULT get_Duration(BSTR* duration) = 0;
  virtual HRESULT put_Duration(BSTR duration) = 0;

 protected:
  ~IRepetitionPattern() = default;
};

struct ITrigger : IDispatch {
  virtual HRESULT get_Type(TASK_TRIGGER_TYPE2* type) = 0;
  virtual HRESULT get_Repetition(IRepetitionPattern** pattern) = 0;
  virtual HRESULT get_StartBoundary(BSTR* start) = 0;
  virtual HRESULT put_StartBoundary(BSTR start) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;

 protected:
  ~ITrigger() = default;
};

struct IDailyTrigger : ITrigger {
  virtual HRESULT get_DaysInterval(short* days) = 0;
  virtual HRESULT put_DaysInterval(short days) = 0;

 protected:
  ~IDailyTrigger() = default;
};

struct ITriggerCollection : IDispatch {
  virtual HRESULT get_Count(LONG* count) = 0;
  // Items are numbered from 1.
  virtual HRESULT get_Item(LONG index, ITrigger** trigger) = 0;
  // Only TASK_TRIGGER_DAILY is offered; other types give E_NOTIMPL.
  virtual HRESULT Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) = 0;

 protected:
  ~ITriggerCollection() = default;
};

struct IAction : IDispatch {
  virtual HRESULT get_Type(TASK_ACTION_TYPE* type) = 0;

 protected:
  ~IAction() = default;
};

struct IExecAction : IAction {
  virtual HRESULT get_Path(BSTR* path) = 0;
  virtual HRESULT put_Path(BSTR path) = 0;
  virtual HRESULT get_Arguments(BSTR* arguments) = 0;
  virtual HRESULT put_Arguments(BSTR arguments) = 0;
  virtual HRESULT get_WorkingDirectory(BSTR* folder) = 0;
  virtual HRESULT put_WorkingDirectory(BSTR folder) = 0;

 protected:
  ~IExecAction() = default;
};

struct IActionCollection : IDispatch {
  virtual HRESULT get_Count(LONG* count) = 0;
  // Items are numbered from 1.
  virtual HRESULT get_Item(LONG index, IAction** action) = 0;
  virtual HRESULT Create(TASK_ACTION_TYPE type, IAction** action) = 0;

 protected:
  ~IActionCollection() = default;
};

struct ITaskDefinition : IDispatch {
  virtual HRESULT get_RegistrationInfo(IRegistrationInfo** info) = 0;
  virtual HRESULT get_Triggers(ITriggerCollection** triggers) = 0;
  virtual HRESULT get_Settings(ITaskSettings** settings) = 0;
  virtual HRESULT get_Principal(IPrincipal** principal) = 0;
  virtual HRESULT get_Actions(IActionCollection** actions) = 0;
  virtual HRESULT get_XmlText(BSTR* xml) = 0;

 protected:
  ~ITaskDefinition() = default;
};

struct IRegisteredTask : IDispatch {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Path(BSTR* path) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT get_Definition(ITaskDefinition** definition) = 0;
  virtual HRESULT get_Xml(BSTR* xml) = 0;
  // Stops the running instances; as tasks are never run, there are none.
  virtual HRESULT Stop(LONG flags) = 0;

 protected:
  ~IRegisteredTask() = default;
};

struct IRegisteredTaskCollection : IDispatch {
  virtual HRESULT get_Count(LONG* count) = 0;
  // A VT_I4 index from 1, or the task's name as VT_BSTR.
  virtual HRESULT get_Item(VARIANT index, IRegisteredTask** task) = 0;

 protected:
  ~IRegisteredTaskCollection() = default;
};

struct ITaskFolderCollection : IDispatch {
  virtual HRESULT get_Count(LONG* count) = 0;
  // A VT_I4 index from 1, or the folder's name as VT_BSTR.
  virtual HRESULT get_Item(VARIANT index, ITaskFolder** folder) = 0;

 protected:
  ~ITaskFolderCollection() = default;
};

struct ITaskFolder : IDispatch {
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Path(BSTR* path) = 0;
  // Paths are relative to this folder, or absolute from the root ("\").
  virtual HRESULT GetFolder(BSTR path, ITaskFolder** folder) = 0;
  virtual HRESULT GetFolders(LONG flags, ITaskFolderCollection** folders) = 0;
  virtual HRESULT CreateFolder(BSTR name, VARIANT sddl, ITaskFolder** folder) = 0;
  virtual HRESULT DeleteFolder(BSTR name, LONG flags) = 0;
  virtual HRESULT GetTask(BSTR path, IRegisteredTask** task) = 0;
  // Without TASK_ENUM_HIDDEN, hidden tasks are left out.
  virtual HRESULT GetTasks(LONG flags, IRegisteredTaskCollection** tasks) = 0;
  virtual HRESULT DeleteTask(BSTR name, LONG flags) = 0;
  virtual HRESULT RegisterTask(BSTR path, BSTR xml, LONG flags, VARIANT userId, VARIANT password,
                               TASK_LOGON_TYPE logonType, VARIANT sddl, IRegisteredTask** task) = 0;
  virtual HRESULT RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags, VARIANT userId,
                                         VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                         IRegisteredTask** task) = 0;

 protected:
  ~ITaskFolder() = default;
};

struct ITaskService : IDispatch {
  virtual HRESULT GetFolder(BSTR path, ITaskFolder** folder) = 0;
  virtual HRESULT NewTask(DWORD flags, ITaskDefinition** definition) = 0;
  // Only this computer and the current user (empty variants) can be reached.
  virtual HRESULT Connect(VARIANT serverName, VARIANT user, VARIANT domain, VARIANT password) = 0;
  virtual HRESULT get_Connected(VARIANT_BOOL* connected) = 0;

 protected:
  ~ITaskService() = default;
};

inline constexpr CLSID CLSID_TaskScheduler{
    0x4E6B0BB6, 0x9996, 0x4523, {0x85, 0x92, 0x45, 0x12, 0xAC, 0x4A, 0x32, 0x28}};
inline constexpr IID IID_ITaskService{
    0xC7617D87, 0x1002, 0x4D7B, {0x98, 0xC6, 0x3C, 0xAD, 0x46, 0xDA, 0x15, 0x31}};
inline constexpr IID IID_ITaskFolder{
    0x62531B40, 0x6E69, 0x4400, {0x99, 0x45, 0xD2, 0xFA, 0x22, 0xC2, 0x99, 0x4E}};
inline constexpr IID IID_ITaskFolderCollection{
    0x381941B4, 0x56C2, 0x4988, {0xAC, 0x90, 0xE7, 0x77, 0x7D, 0x23, 0x80, 0xBE}};
inline constexpr IID IID_IRegisteredTask{
    0x063A6887, 0x3F5F, 0x4615, {0xBA, 0x15, 0x14, 0x8F, 0x4B, 0x5F, 0x4A, 0x71}};
inline constexpr IID IID_IRegisteredTaskCollection{
    0x5B7BDCF0, 0xF1ED, 0x4333, {0x9F, 0x65, 0xC4, 0x58, 0x58, 0x31, 0x2B, 0x92}};
inline constexpr IID IID_ITaskDefinition{
    0x699A065A, 0xB227, 0x4004, {0x96, 0x52, 0x2A, 0x5B, 0xE5, 0xF3, 0x65, 0xE9}};
inline constexpr IID IID_IRegistrationInfo{
    0xCA76F9A4, 0x609F, 0x4209, {0x83, 0x6A, 0xDA, 0x46, 0xA1, 0xE7, 0x5A, 0x4B}};
inline constexpr IID IID_IPrincipal{
    0x36431A50, 0xD00A, 0x4AC8, {0xBD, 0xF3, 0x5B, 0xBB, 0x66, 0x94, 0x3D, 0x0B}};
inline constexpr IID IID_ITaskSettings{
    0x5C899955, 0xC525, 0x42EF, {0x8B, 0xE2, 0x4C, 0xAA, 0xB1, 0x1F, 0x8A, 0x53}};
inline constexpr IID IID_ITriggerCollection{
    0x02EB2470, 0x7281, 0x44F1, {0x90, 0xB8, 0x70, 0x17, 0x0A, 0x31, 0xE4, 0x31}};
inline constexpr IID IID_ITrigger{
    0x457C138F, 0x3BC4, 0x49B0, {0xBC, 0xBA, 0x60, 0xAF, 0xD7, 0xE2, 0x4F, 0x5E}};
inline constexpr IID IID_IDailyTrigger{
    0x8ED86DAB, 0x260E, 0x423B, {0xA7, 0xCB, 0x0F, 0x91, 0x20, 0x21, 0x94, 0xF4}};
inline constexpr IID IID_IRepetitionPattern{
    0xD664368E, 0xAE9F, 0x43F3, {0x92, 0x13, 0xE0, 0x26, 0xD9, 0xEF, 0xE8, 0xC9}};
inline constexpr IID IID_IActionCollection{
    0x24A3A03B, 0xAEA5, 0x4C5A, {0x9C, 0x0F, 0xFE, 0x53, 0x67, 0xCD, 0xBE, 0xEC}};
inline constexpr IID IID_IAction{
    0xC076E86E, 0xE235, 0x405E, {0x97, 0x55, 0x73, 0x81, 0x85, 0x35, 0x6F, 0x05}};
inline constexpr IID IID_IExecAction{
    0x9A9AEE42, 0x2492, 0x4380, {0xB6, 0x6C, 0x2A, 0x63, 0xF2, 0x35, 0x2A, 0x43}};

WINSIM_COM_INTERFACE(ITaskService, IDispatch, IID_ITaskService);
WINSIM_COM_INTERFACE(ITaskFolder, IDispatch, IID_ITaskFolder);
WINSIM_COM_INTERFACE(ITaskFolderCollection, IDispatch, IID_ITaskFolderCollection);
WINSIM_COM_INTERFACE(IRegisteredTask, IDispatch, IID_IRegisteredTask);
WINSIM_COM_INTERFACE(IRegisteredTaskCollection, IDispatch, IID_IRegisteredTaskCollection);
WINSIM_COM_INTERFACE(ITaskDefinition, IDispatch, IID_ITaskDefinition);
WINSIM_COM_INTERFACE(IRegistrationInfo, IDispatch, IID_IRegistrationInfo);
WINSIM_COM_INTERFACE(IPrincipal, IDispatch, IID_IPrincipal);
WINSIM_COM_INTERFACE(ITaskSettings, IDispatch, IID_ITaskSettings);
WINSIM_COM_INTERFACE(ITriggerCollection, IDispatch, IID_ITriggerCollection);
WINSIM_COM_INTERFACE(ITrigger, IDispatch, IID_ITrigger);
WINSIM_COM_INTERFACE(IDailyTrigger, ITrigger, IID_IDailyTrigger);
WINSIM_COM_INTERFACE(IRepetitionPattern, IDispatch, IID_IRepetitionPattern);
WINSIM_COM_INTERFACE(IActionCollection, IDispatch, IID_IActionCollection);
WINSIM_COM_INTERFACE(IAction, IDispatch, IID_IAction);
WINSIM_COM_INTERFACE(IExecAction, IAction, IID_IExecAction);

_COM_SMARTPTR_TYPEDEF(ITaskService, IID_ITaskService);
_COM_SMARTPTR_TYPEDEF(ITaskFolder, IID_ITaskFolder);
_COM_SMARTPTR_TYPEDEF(ITaskFolderCollection, IID_ITaskFolderCollection);
_COM_SMARTPTR_TYPEDEF(IRegisteredTask, IID_IRegisteredTask);
_COM_SMARTPTR_TYPEDEF(IRegisteredTaskCollection, IID_IRegisteredTaskCollection);
_COM_SMARTPTR_TYPEDEF(ITaskDefinition, IID_ITaskDefinition);
_COM_SMARTPTR_TYPEDEF(IRegistrationInfo, IID_IRegistrationInfo);
_COM_SMARTPTR_TYPEDEF(IPrincipal, IID_IPrincipal);
_COM_SMARTPTR_TYPEDEF(ITaskSettings, IID_ITaskSettings);
_COM_SMARTPTR_TYPEDEF(ITriggerCollection, IID_ITriggerCollection);
_COM_SMARTPTR_TYPEDEF(ITrigger, IID_ITrigger);
_COM_SMARTPTR_TYPEDEF(IDailyTrigger, IID_IDailyTrigger);
_COM_SMARTPTR_TYPEDEF(IRepetitionPattern, IID_IRepetitionPattern);
_COM_SMARTPTR_TYPEDEF(IActionCollection, IID_IActionCollection);
_COM_SMARTPTR_TYPEDEF(IAction, IID_IAction);
_COM_SMARTPTR_TYPEDEF(IExecAction, IID_IExecAction);
