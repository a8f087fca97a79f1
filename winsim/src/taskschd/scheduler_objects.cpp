// The service, its folders and registered tasks. The class is registered with
// the com area when the program starts.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/services.h>
#include <winsim/taskschd.h>
#include <winsim/text.h>

#include "com_support.h"
#include "definition_objects.h"
#include "store.h"

namespace winsim::taskschd {
namespace {

// The stored definition of a task; SCHED_E_MALFORMEDXML for a damaged file,
// as is a link, pipe, device or file too large in the task's place.
HRESULT Load(const Entry& task, TaskData& data) {
  const auto bytes = hostfile::Read(task.host, kMaxTaskFileSize);
  if (!bytes) {
    std::error_code ec;
    const bool missing =
        std::filesystem::symlink_status(task.host, ec).type() == std::filesystem::file_type::not_found;
    return Fail(missing ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : SCHED_E_MALFORMEDXML);
  }
  const HRESULT hr = FromXml(*bytes, data);
  return FAILED(hr) ? Fail(hr) : S_OK;
}

std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return path == L"\\" ? path : path.substr(slash + 1);
}

class RegisteredTask final : public SchedulerObject<IRegisteredTask> {
 public:
  explicit RegisteredTask(Entry entry) : entry_(std::move(entry)) {}

  HRESULT get_Name(BSTR* name) override { return Out(NameOf(entry_.path), name); }
  HRESULT get_Path(BSTR* path) override { return Out(entry_.path, path); }
  HRESULT get_Enabled(VARIANT_BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    TaskData data;
    if (const HRESULT hr = Load(entry_, data); FAILED(hr)) return hr;
    *enabled = data.enabled ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_Enabled(VARIANT_BOOL enabled) override {
    TaskData data;
    if (const HRESULT hr = Load(entry_, data); FAILED(hr)) return hr;
    data.enabled = enabled != VARIANT_FALSE;
    const HRESULT hr = WriteTask(entry_, ToXml(data, entry_.path));
    return FAILED(hr) ? Fail(hr) : S_OK;
  }
  HRESULT get_Definition(ITaskDefinition** definition) override {
    if (!definition) return E_POINTER;
    *definition = nullptr;
    auto data = std::make_shared<TaskData>();
    if (const HRESULT hr = Load(entry_, *data); FAILED(hr)) return hr;
    *definition = NewDefinition(std::move(data));
    return S_OK;
  }
  HRESULT get_Xml(BSTR* xml) override {
    TaskData data;
    if (const HRESULT hr = Load(entry_, data); FAILED(hr)) return hr;
    const std::string bytes = ToXml(data, entry_.path);
    return Out(FromUtf16Le(std::string_view(bytes).substr(2)), xml);
  }
  HRESULT Stop(LONG) override {
    Entry found;
    const HRESULT hr = FindTask(Root(), entry_.path, found);
    return FAILED(hr) ? Fail(hr) : S_OK;
  }

 private:
  Entry entry_;
};

bool IsHidden(const Entry& task) {
  TaskData data;
  const auto bytes = hostfile::Read(task.host, kMaxTaskFileSize);
  return bytes && SUCCEEDED(FromXml(*bytes, data)) && data.hidden;
}

// The entries of a collection, found by 1-based VT_I4 index or by name.
template <class Item>
class EntryList {
 public:
  explicit EntryList(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  HRESULT Count(LONG* count) const {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(entries_.size());
    return S_OK;
  }
  template <class Out>
  HRESULT ItemOf(const VARIANT& index, Out** item) const {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index.vt == VT_I4 || index.vt == VT_I2) {
      const LONG i = index.vt == VT_I4 ? index.lVal : index.iVal;
      if (i < 1 || static_cast<size_t>(i) > entries_.size()) return Fail(E_INVALIDARG);
      *item = new Item(entries_[static_cast<size_t>(i - 1)]);
      return S_OK;
    }
    if (index.vt != VT_BSTR) return Fail(E_INVALIDARG);
    for (const Entry& e : entries_) {
      if (EqualsNoCase(NameOf(e.path), In(index.bstrVal))) {
        *item = new Item(e);
        return S_OK;
      }
    }
    return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }

 private:
  std::vector<Entry> entries_;
};

class TaskCollection final : public SchedulerObject<IRegisteredTaskCollection> {
 public:
  explicit TaskCollection(std::vector<Entry> entries) : items_(std::move(entries)) {}
  HRESULT get_Count(LONG* count) override { return items_.Count(count); }
  HRESULT get_Item(VARIANT index, IRegisteredTask** task) override { return items_.ItemOf(index, task); }

 private:
  EntryList<RegisteredTask> items_;
};

class Folder final : public SchedulerObject<ITaskFolder> {
 public:
  explicit Folder(Entry entry) : entry_(std::move(entry)) {}

  HRESULT get_Name(BSTR* name) override { return Out(NameOf(entry_.path), name); }
  HRESULT get_Path(BSTR* path) override { return Out(entry_.path, path); }

  HRESULT GetFolder(BSTR path, ITaskFolder** folder) override {
    if (!folder) return E_POINTER;
    *folder = nullptr;
    Entry found;
    if (const HRESULT hr = FindFolder(entry_, In(path), found); FAILED(hr)) return Fail(hr);
    *folder = new Folder(found);
    return S_OK;
  }
  HRESULT GetFolders(LONG flags, ITaskFolderCollection** folders) override;
  HRESULT CreateFolder(BSTR name, VARIANT, ITaskFolder** folder) override {
    if (folder) *folder = nullptr;
    Entry created;
    if (const HRESULT hr = taskschd::CreateFolder(entry_, In(name), created); FAILED(hr)) return Fail(hr);
    if (folder) *folder = new Folder(created);
    return S_OK;
  }
  HRESULT DeleteFolder(BSTR name, LONG) override {
    const HRESULT hr = taskschd::DeleteFolder(entry_, In(name));
    return FAILED(hr) ? Fail(hr) : S_OK;
  }
  HRESULT GetTask(BSTR path, IRegisteredTask** task) override {
    if (!task) return E_POINTER;
    *task = nullptr;
    Entry found;
    if (const HRESULT hr = FindTask(entry_, In(path), found); FAILED(hr)) return Fail(hr);
    TaskData data;
    if (const HRESULT hr = Load(found, data); FAILED(hr)) return hr;
    *task = new RegisteredTask(found);
    return S_OK;
  }
  HRESULT GetTasks(LONG flags, IRegisteredTaskCollection** tasks) override {
    if (!tasks) return E_POINTER;
    std::vector<Entry> entries = Tasks(entry_);
    if (!(flags & TASK_ENUM_HIDDEN)) std::erase_if(entries, IsHidden);
    *tasks = new TaskCollection(std::move(entries));
    return S_OK;
  }
  HRESULT DeleteTask(BSTR name, LONG) override {
    const HRESULT hr = taskschd::DeleteTask(entry_, In(name));
    return FAILED(hr) ? Fail(hr) : S_OK;
  }
  HRESULT RegisterTask(BSTR path, BSTR xml, LONG flags, VARIANT userId, VARIANT password,
                       TASK_LOGON_TYPE logonType, VARIANT sddl, IRegisteredTask** task) override {
    auto data = std::make_shared<TaskData>();
    if (const HRESULT hr = FromXml(ToUtf8(In(xml)), *data); FAILED(hr)) return Fail(hr);
    return Register(In(path), *data, flags, userId, logonType, task);
  }
  HRESULT RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags, VARIANT userId,
                                 VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                 IRegisteredTask** task) override {
    const std::shared_ptr<TaskData> data = DataOf(definition);
    if (!data) return Fail(E_INVALIDARG);
    return Register(In(path), *data, flags, userId, logonType, task);
  }

 private:
  HRESULT Register(const std::wstring& path, TaskData data, LONG flags, const VARIANT& userId,
                   TASK_LOGON_TYPE logonType, IRegisteredTask** task) {
    if (task) *task = nullptr;
    if (userId.vt == VT_BSTR && SysStringLen(userId.bstrVal) > 0) data.userId = In(userId.bstrVal);
    if (logonType != TASK_LOGON_NONE) data.logonType = logonType;
    if (const HRESULT hr = Validate(data); FAILED(hr)) return Fail(hr);
    if (data.runLevel == TASK_RUNLEVEL_HIGHEST && !Machine::Current().IsAdmin()) return Fail(E_ACCESSDENIED);
    Entry entry;
    if (const HRESULT hr = NewTaskEntry(entry_, path, entry); FAILED(hr)) return Fail(hr);
    Entry existing;
    const bool exists = SUCCEEDED(FindTask(Root(), entry.path, existing));
    if (exists && !(flags & TASK_UPDATE)) return Fail(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    if (!exists && !(flags & TASK_CREATE)) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    if (flags & TASK_VALIDATE_ONLY) return S_OK;
    if (const HRESULT hr = WriteTask(entry, ToXml(data, entry.path)); FAILED(hr)) return Fail(hr);
    if (task) *task = new RegisteredTask(entry);
    return S_OK;
  }

  Entry entry_;
};

class FolderCollection final : public SchedulerObject<ITaskFolderCollection> {
 public:
  explicit FolderCollection(std::vector<Entry> entries) : items_(std::move(entries)) {}
  HRESULT get_Count(LONG* count) override { return items_.Count(count); }
  HRESULT get_Item(VARIANT index, ITaskFolder** folder) override { return items_.ItemOf(index, folder); }

 private:
  EntryList<Folder> items_;
};

HRESULT Folder::GetFolders(LONG, ITaskFolderCollection** folders) {
  if (!folders) return E_POINTER;
  *folders = new FolderCollection(Subfolders(entry_));
  return S_OK;
}

// Whether the machine's "Schedule" service can be reached: S_OK when it runs
// or is not registered at all (the machine was made without it), the
// service's own code when it is stopped, and the error of its state when that
// cannot be read. The scheduler asks without a handle, so nothing is recorded
// in the machine's service state.
HRESULT ScheduleServiceState() {
  DWORD state = 0;
  const DWORD error = services::QueryServiceState(L"Schedule", state);
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return S_OK;
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  return state == SERVICE_RUNNING ? S_OK : SCHED_E_SERVICE_NOT_RUNNING;
}

bool IsEmpty(const VARIANT& v) {
  return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR ||
         (v.vt == VT_BSTR && SysStringLen(v.bstrVal) == 0);
}

class Service final : public SchedulerObject<ITaskService> {
 public:
  HRESULT GetFolder(BSTR path, ITaskFolder** folder) override {
    if (!folder) return E_POINTER;
    *folder = nullptr;
    if (!connected_) return Fail(HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED));
    Entry found;
    if (const HRESULT hr = FindFolder(Root(), In(path), found); FAILED(hr)) return Fail(hr);
    *folder = new Folder(found);
    return S_OK;
  }
  HRESULT NewTask(DWORD flags, ITaskDefinition** definition) override {
    if (!definition) return E_POINTER;
    *definition = nullptr;
    if (!connected_) return Fail(HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED));
    if (flags != 0) return Fail(E_INVALIDARG);
    *definition = NewDefinition(std::make_shared<TaskData>());
    return S_OK;
  }
  HRESULT Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override {
    if (!IsEmpty(server) || !IsEmpty(user) || !IsEmpty(domain) || !IsEmpty(password))
      return Fail(E_ACCESSDENIED);
    if (const HRESULT hr = ScheduleServiceState(); FAILED(hr)) return Fail(hr);
    connected_ = true;
    return S_OK;
  }
  HRESULT get_Connected(VARIANT_BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = connected_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 private:
  bool connected_ = false;
};

HRESULT CreateService(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return com::Give(new Service, iid, object);
}

const bool g_registered = [] {
  com::RegisterClass(CLSID_TaskScheduler, &CreateService);
  return true;
}();

}  // namespace
}  // namespace winsim::taskschd

// Referenced by the link options of winsim_taskschd, so that every program
// that links the area keeps this file and its class registration.
extern "C" const bool winsim_taskschd_classes = winsim::taskschd::g_registered;
