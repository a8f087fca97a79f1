// A task's definition as plain data, its Task Scheduler XML form and the
// service's checks of its values.
#pragma once

#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::taskschd {

struct DailyTrigger {
  std::wstring startBoundary;
  short daysInterval = 1;
  std::wstring repetitionInterval;
  std::wstring repetitionDuration;
  bool enabled = true;
};

struct ExecAction {
  std::wstring path;
  std::wstring arguments;
  std::wstring workingDirectory;
};

struct TaskData {
  std::wstring author;
  std::wstring description;
  std::wstring version;
  std::wstring userId;
  std::wstring groupId;
  int logonType = 0;  // TASK_LOGON_TYPE; 0 when not set
  int runLevel = 0;   // TASK_RUNLEVEL_TYPE
  bool startWhenAvailable = false;
  bool runOnlyIfNetworkAvailable = false;
  bool enabled = true;
  bool hidden = false;
  std::vector<DailyTrigger> triggers;
  std::vector<ExecAction> actions;
};

// The document as the service stores it, `uri` being the task's path in the
// library; UTF-16LE with a byte order mark.
std::string ToXml(const TaskData& task, const std::wstring& uri);
// The definition of a stored or given document (any encoding XML declares or
// marks); SCHED_E_MALFORMEDXML when it is no task document.
HRESULT FromXml(std::string_view bytes, TaskData& task);
// S_OK, or SCHED_E_INVALIDVALUE for a value outside the schema's forms
// (date-times, durations, intervals) and SCHED_E_MALFORMEDXML for a task
// without an action.
HRESULT Validate(const TaskData& task);

}  // namespace winsim::taskschd
