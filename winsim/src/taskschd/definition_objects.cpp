// A task definition's objects. Each keeps the shared TaskData alive, so a
// trigger or action object taken from a definition still writes into it.
#include "definition_objects.h"

#include <utility>

#include <winsim/text.h>

#include "com_support.h"

namespace winsim::taskschd {
namespace {

using Data = std::shared_ptr<TaskData>;

HRESULT GetText(const std::wstring& value, BSTR* out) {
  return Out(value, out);
}

HRESULT PutText(std::wstring& value, BSTR text) {
  value = In(text);
  return S_OK;
}

HRESULT GetFlag(bool value, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT PutFlag(bool& value, VARIANT_BOOL flag) {
  value = flag != VARIANT_FALSE;
  return S_OK;
}

class RegistrationInfo final : public SchedulerObject<IRegistrationInfo> {
 public:
  explicit RegistrationInfo(Data data) : data_(std::move(data)) {}
  HRESULT get_Description(BSTR* text) override { return GetText(data_->description, text); }
  HRESULT put_Description(BSTR text) override { return PutText(data_->description, text); }
  HRESULT get_Author(BSTR* text) override { return GetText(data_->author, text); }
  HRESULT put_Author(BSTR text) override { return PutText(data_->author, text); }
  HRESULT get_Version(BSTR* text) override { return GetText(data_->version, text); }
  HRESULT put_Version(BSTR text) override { return PutText(data_->version, text); }

 private:
  Data data_;
};

class Principal final : public SchedulerObject<IPrincipal> {
 public:
  explicit Principal(Data data) : data_(std::move(data)) {}
  HRESULT get_UserId(BSTR* user) override { return GetText(data_->userId, user); }
  HRESULT put_UserId(BSTR user) override { return PutText(data_->userId, user); }
  HRESULT get_LogonType(TASK_LOGON_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = static_cast<TASK_LOGON_TYPE>(data_->logonType);
    return S_OK;
  }
  HRESULT put_LogonType(TASK_LOGON_TYPE type) override {
    if (type < TASK_LOGON_NONE || type > TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD) return Fail(E_INVALIDARG);
    data_->logonType = type;
    return S_OK;
  }
  HRESULT get_GroupId(BSTR* group) override { return GetText(data_->groupId, group); }
  HRESULT put_GroupId(BSTR group) override { return PutText(data_->groupId, group); }
  HRESULT get_RunLevel(TASK_RUNLEVEL_TYPE* level) override {
    if (!level) return E_POINTER;
    *level = static_cast<TASK_RUNLEVEL_TYPE>(data_->runLevel);
    return S_OK;
  }
  HRESULT put_RunLevel(TASK_RUNLEVEL_TYPE level) override {
    if (level != TASK_RUNLEVEL_LUA && level != TASK_RUNLEVEL_HIGHEST) return Fail(E_INVALIDARG);
    data_->runLevel = level;
    return S_OK;
  }

 private:
  Data data_;
};

class Settings final : public SchedulerObject<ITaskSettings> {
 public:
  explicit Settings(Data data) : data_(std::move(data)) {}
  HRESULT get_StartWhenAvailable(VARIANT_BOOL* v) override { return GetFlag(data_->startWhenAvailable, v); }
  HRESULT put_StartWhenAvailable(VARIANT_BOOL v) override { return PutFlag(data_->startWhenAvailable, v); }
  HRESULT get_RunOnlyIfNetworkAvailable(VARIANT_BOOL* v) override {
    return GetFlag(data_->runOnlyIfNetworkAvailable, v);
  }
  HRESULT put_RunOnlyIfNetworkAvailable(VARIANT_BOOL v) override {
    return PutFlag(data_->runOnlyIfNetworkAvailable, v);
  }
  HRESULT get_Enabled(VARIANT_BOOL* v) override { return GetFlag(data_->enabled, v); }
  HRESULT put_Enabled(VARIANT_BOOL v) override { return PutFlag(data_->enabled, v); }
  HRESULT get_Hidden(VARIANT_BOOL* v) override { return GetFlag(data_->hidden, v); }
  HRESULT put_Hidden(VARIANT_BOOL v) override { return PutFlag(data_->hidden, v); }

 private:
  Data data_;
};

class RepetitionPattern final : public SchedulerObject<IRepetitionPattern> {
 public:
  RepetitionPattern(Data data, size_t index) : data_(std::move(data)), index_(index) {}
  HRESULT get_Interval(BSTR* v) override { return GetText(Trigger().repetitionInterval, v); }
  HRESULT put_Interval(BSTR v) override { return PutText(Trigger().repetitionInterval, v); }
  HRESULT get_Duration(BSTR* v) override { return GetText(Trigger().repetitionDuration, v); }
  HRESULT put_Duration(BSTR v) override { return PutText(Trigger().repetitionDuration, v); }

 private:
  DailyTrigger& Trigger() { return data_->triggers[index_]; }
  Data data_;
  size_t index_;
};

class Daily final : public SchedulerObject<IDailyTrigger> {
 public:
  Daily(Data data, size_t index) : data_(std::move(data)), index_(index) {}
  HRESULT get_Type(TASK_TRIGGER_TYPE2* type) override {
    if (!type) return E_POINTER;
    *type = TASK_TRIGGER_DAILY;
    return S_OK;
  }
  HRESULT get_Repetition(IRepetitionPattern** pattern) override {
    if (!pattern) return E_POINTER;
    *pattern = new RepetitionPattern(data_, index_);
    return S_OK;
  }
  HRESULT get_StartBoundary(BSTR* v) override { return GetText(Trigger().startBoundary, v); }
  HRESULT put_StartBoundary(BSTR v) override { return PutText(Trigger().startBoundary, v); }
  HRESULT get_Enabled(VARIANT_BOOL* v) override { return GetFlag(Trigger().enabled, v); }
  HRESULT put_Enabled(VARIANT_BOOL v) override { return PutFlag(Trigger().enabled, v); }
  HRESULT get_DaysInterval(short* days) override {
    if (!days) return E_POINTER;
    *days = Trigger().daysInterval;
    return S_OK;
  }
  HRESULT put_DaysInterval(short days) override {
    Trigger().daysInterval = days;
    return S_OK;
  }

 private:
  DailyTrigger& Trigger() { return data_->triggers[index_]; }
  Data data_;
  size_t index_;
};

class Triggers final : public SchedulerObject<ITriggerCollection> {
 public:
  explicit Triggers(Data data) : data_(std::move(data)) {}
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(data_->triggers.size());
    return S_OK;
  }
  HRESULT get_Item(LONG index, ITrigger** trigger) override {
    if (!trigger) return E_POINTER;
    *trigger = nullptr;
    if (index < 1 || static_cast<size_t>(index) > data_->triggers.size()) return Fail(E_INVALIDARG);
    *trigger = new Daily(data_, static_cast<size_t>(index - 1));
    return S_OK;
  }
  HRESULT Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
    if (!trigger) return E_POINTER;
    *trigger = nullptr;
    if (type != TASK_TRIGGER_DAILY) return Fail(E_NOTIMPL);
    data_->triggers.emplace_back();
    *trigger = new Daily(data_, data_->triggers.size() - 1);
    return S_OK;
  }

 private:
  Data data_;
};

class Exec final : public SchedulerObject<IExecAction> {
 public:
  Exec(Data data, size_t index) : data_(std::move(data)), index_(index) {}
  HRESULT get_Type(TASK_ACTION_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = TASK_ACTION_EXEC;
    return S_OK;
  }
  HRESULT get_Path(BSTR* v) override { return GetText(Action().path, v); }
  HRESULT put_Path(BSTR v) override { return PutText(Action().path, v); }
  HRESULT get_Arguments(BSTR* v) override { return GetText(Action().arguments, v); }
  HRESULT put_Arguments(BSTR v) override { return PutText(Action().arguments, v); }
  HRESULT get_WorkingDirectory(BSTR* v) override { return GetText(Action().workingDirectory, v); }
  HRESULT put_WorkingDirectory(BSTR v) override { return PutText(Action().workingDirectory, v); }

 private:
  ExecAction& Action() { return data_->actions[index_]; }
  Data data_;
  size_t index_;
};

class Actions final : public SchedulerObject<IActionCollection> {
 public:
  explicit Actions(Data data) : data_(std::move(data)) {}
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(data_->actions.size());
    return S_OK;
  }
  HRESULT get_Item(LONG index, IAction** action) override {
    if (!action) return E_POINTER;
    *action = nullptr;
    if (index < 1 || static_cast<size_t>(index) > data_->actions.size()) return Fail(E_INVALIDARG);
    *action = new Exec(data_, static_cast<size_t>(index - 1));
    return S_OK;
  }
  HRESULT Create(TASK_ACTION_TYPE type, IAction** action) override {
    if (!action) return E_POINTER;
    *action = nullptr;
    if (type != TASK_ACTION_EXEC) return Fail(E_NOTIMPL);
    data_->actions.emplace_back();
    *action = new Exec(data_, data_->actions.size() - 1);
    return S_OK;
  }

 private:
  Data data_;
};

class Definition final : public SchedulerObject<ITaskDefinition> {
 public:
  explicit Definition(Data data) : data_(std::move(data)) {}
  HRESULT get_RegistrationInfo(IRegistrationInfo** info) override {
    return Give(new RegistrationInfo(data_), info);
  }
  HRESULT get_Triggers(ITriggerCollection** triggers) override { return Give(new Triggers(data_), triggers); }
  HRESULT get_Settings(ITaskSettings** settings) override { return Give(new Settings(data_), settings); }
  HRESULT get_Principal(IPrincipal** principal) override { return Give(new Principal(data_), principal); }
  HRESULT get_Actions(IActionCollection** actions) override { return Give(new Actions(data_), actions); }
  HRESULT get_XmlText(BSTR* xml) override {
    const std::string bytes = ToXml(*data_, L"");
    return Out(FromUtf16Le(std::string_view(bytes).substr(2)), xml);
  }

  const Data& data() const { return data_; }

 private:
  template <class T, class I>
  static HRESULT Give(T* object, I** out) {
    if (!out) {
      object->Release();
      return E_POINTER;
    }
    *out = object;
    return S_OK;
  }

  Data data_;
};

}  // namespace

ITaskDefinition* NewDefinition(std::shared_ptr<TaskData> data) {
  return new Definition(std::move(data));
}

std::shared_ptr<TaskData> DataOf(ITaskDefinition* definition) {
  auto* own = dynamic_cast<Definition*>(definition);
  return own ? own->data() : nullptr;
}

}  // namespace winsim::taskschd
