// Task definitions in Task Scheduler XML, and the service's checks of values.
#include "definition.h"

#include <pugixml.hpp>

#include <regex>
#include <sstream>

#include <winsim/taskschd.h>
#include <winsim/text.h>

namespace winsim::taskschd {
namespace {

constexpr const char* kNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";

void Text(pugi::xml_node parent, const char* name, const std::wstring& value) {
  parent.append_child(name).text().set(ToUtf8(value).c_str());
}

void Flag(pugi::xml_node parent, const char* name, bool value) {
  parent.append_child(name).text().set(value ? "true" : "false");
}

std::wstring Read(pugi::xml_node parent, const char* name) {
  return FromUtf8(parent.child(name).text().as_string());
}

bool ReadFlag(pugi::xml_node parent, const char* name, bool fallback) {
  const pugi::xml_node node = parent.child(name);
  return node ? node.text().as_bool() : fallback;
}

const wchar_t* LogonTypeName(int type) {
  switch (type) {
    case TASK_LOGON_PASSWORD:
      return L"Password";
    case TASK_LOGON_S4U:
      return L"S4U";
    case TASK_LOGON_INTERACTIVE_TOKEN:
      return L"InteractiveToken";
    case TASK_LOGON_GROUP:
      return L"Group";
    case TASK_LOGON_SERVICE_ACCOUNT:
      return L"ServiceAccount";
    case TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD:
      return L"InteractiveTokenOrPassword";
    default:
      return L"";
  }
}

int LogonTypeOf(const std::wstring& name) {
  for (int type = TASK_LOGON_PASSWORD; type <= TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD; ++type)
    if (name == LogonTypeName(type)) return type;
  return TASK_LOGON_NONE;
}

// Seconds of an xs:duration ("P95D", "PT4H"); -1 when the text is not one.
long long DurationSeconds(const std::wstring& text) {
  static const std::wregex form(
      LR"(P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?)");
  std::wsmatch m;
  if (!std::regex_match(text, m, form) || text == L"P" || text.back() == L'T') return -1;
  static const long long unit[] = {365LL * 86400, 30LL * 86400, 86400, 3600, 60, 1};
  long long total = 0;
  for (size_t i = 0; i < 6; ++i) {
    if (!m[i + 1].matched) continue;
    if (m[i + 1].length() > 9) return -1;
    total += std::stoll(m[i + 1].str()) * unit[i];
  }
  return total;
}

bool IsDateTime(const std::wstring& text) {
  static const std::wregex form(
      LR"((\d{4})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d+)?(Z|[+-]\d{2}:\d{2})?)");
  return std::regex_match(text, form);
}

}  // namespace

std::string ToXml(const TaskData& task, const std::wstring& uri) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Task");
  root.append_attribute("version") = "1.2";
  root.append_attribute("xmlns") = kNamespace;

  pugi::xml_node info = root.append_child("RegistrationInfo");
  if (!task.author.empty()) Text(info, "Author", task.author);
  if (!task.version.empty()) Text(info, "Version", task.version);
  if (!task.description.empty()) Text(info, "Description", task.description);
  Text(info, "URI", uri);

  pugi::xml_node triggers = root.append_child("Triggers");
  for (const DailyTrigger& t : task.triggers) {
    pugi::xml_node trigger = triggers.append_child("CalendarTrigger");
    if (!t.repetitionInterval.empty() || !t.repetitionDuration.empty()) {
      pugi::xml_node repetition = trigger.append_child("Repetition");
      if (!t.repetitionInterval.empty()) Text(repetition, "Interval", t.repetitionInterval);
      if (!t.repetitionDuration.empty()) Text(repetition, "Duration", t.repetitionDuration);
    }
    if (!t.startBoundary.empty()) Text(trigger, "StartBoundary", t.startBoundary);
    Flag(trigger, "Enabled", t.enabled);
    trigger.append_child("ScheduleByDay").append_child("DaysInterval").text().set(t.daysInterval);
  }

  pugi::xml_node principal = root.append_child("Principals").append_child("Principal");
  principal.append_attribute("id") = "Author";
  if (!task.userId.empty()) Text(principal, "UserId", task.userId);
  if (task.logonType != TASK_LOGON_NONE && task.groupId.empty())
    Text(principal, "LogonType", LogonTypeName(task.logonType));
  if (!task.groupId.empty()) Text(principal, "GroupId", task.groupId);
  Text(principal, "RunLevel",
       task.runLevel == TASK_RUNLEVEL_HIGHEST ? L"HighestAvailable" : L"LeastPrivilege");

  pugi::xml_node settings = root.append_child("Settings");
  Flag(settings, "StartWhenAvailable", task.startWhenAvailable);
  Flag(settings, "RunOnlyIfNetworkAvailable", task.runOnlyIfNetworkAvailable);
  Flag(settings, "Enabled", task.enabled);
  Flag(settings, "Hidden", task.hidden);

  pugi::xml_node actions = root.append_child("Actions");
  actions.append_attribute("Context") = "Author";
  for (const ExecAction& a : task.actions) {
    pugi::xml_node exec = actions.append_child("Exec");
    Text(exec, "Command", a.path);
    if (!a.arguments.empty()) Text(exec, "Arguments", a.arguments);
    if (!a.workingDirectory.empty()) Text(exec, "WorkingDirectory", a.workingDirectory);
  }

  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default | pugi::format_write_bom | pugi::format_no_declaration,
           pugi::encoding_utf16_le);
  const std::string body = out.str();  // the byte order mark, then the elements
  return body.substr(0, 2) + ToUtf16Le(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n") + body.substr(2);
}

HRESULT FromXml(std::string_view bytes, TaskData& task) {
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration,
                       pugi::encoding_auto))
    return SCHED_E_MALFORMEDXML;
  const pugi::xml_node root = doc.child("Task");
  if (!root || std::string_view(root.attribute("xmlns").as_string()) != kNamespace)
    return SCHED_E_MALFORMEDXML;

  task = TaskData{};
  const pugi::xml_node info = root.child("RegistrationInfo");
  task.author = Read(info, "Author");
  task.version = Read(info, "Version");
  task.description = Read(info, "Description");

  for (pugi::xml_node t : root.child("Triggers").children("CalendarTrigger")) {
    const pugi::xml_node byDay = t.child("ScheduleByDay");
    if (!byDay) return SCHED_E_MALFORMEDXML;
    DailyTrigger trigger;
    trigger.startBoundary = Read(t, "StartBoundary");
    trigger.enabled = ReadFlag(t, "Enabled", true);
    trigger.daysInterval = static_cast<short>(byDay.child("DaysInterval").text().as_int(1));
    trigger.repetitionInterval = Read(t.child("Repetition"), "Interval");
    trigger.repetitionDuration = Read(t.child("Repetition"), "Duration");
    task.triggers.push_back(std::move(trigger));
  }

  const pugi::xml_node principal = root.child("Principals").child("Principal");
  task.userId = Read(principal, "UserId");
  task.groupId = Read(principal, "GroupId");
  task.logonType =
      task.groupId.empty() ? LogonTypeOf(Read(principal, "LogonType")) : TASK_LOGON_INTERACTIVE_TOKEN;
  task.runLevel =
      Read(principal, "RunLevel") == L"HighestAvailable" ? TASK_RUNLEVEL_HIGHEST : TASK_RUNLEVEL_LUA;

  const pugi::xml_node settings = root.child("Settings");
  task.startWhenAvailable = ReadFlag(settings, "StartWhenAvailable", false);
  task.runOnlyIfNetworkAvailable = ReadFlag(settings, "RunOnlyIfNetworkAvailable", false);
  task.enabled = ReadFlag(settings, "Enabled", true);
  task.hidden = ReadFlag(settings, "Hidden", false);

  for (pugi::xml_node a : root.child("Actions").children("Exec"))
    task.actions.push_back({Read(a, "Command"), Read(a, "Arguments"), Read(a, "WorkingDirectory")});
  return S_OK;
}

HRESULT Validate(const TaskData& task) {
  if (task.actions.empty()) return SCHED_E_MALFORMEDXML;
  for (const ExecAction& a : task.actions)
    if (a.path.empty()) return SCHED_E_MALFORMEDXML;
  for (const DailyTrigger& t : task.triggers) {
    if (!t.startBoundary.empty() && !IsDateTime(t.startBoundary)) return SCHED_E_INVALIDVALUE;
    if (t.daysInterval < 1 || t.daysInterval > 365) return SCHED_E_INVALIDVALUE;
    const long long interval = t.repetitionInterval.empty() ? 0 : DurationSeconds(t.repetitionInterval);
    const long long duration = t.repetitionDuration.empty() ? 0 : DurationSeconds(t.repetitionDuration);
    if (interval < 0 || duration < 0) return SCHED_E_INVALIDVALUE;
    // The service repeats at least every minute and at most every 31 days,
    // and only within a duration no shorter than the interval.
    if (!t.repetitionInterval.empty() && (interval < 60 || interval > 31LL * 86400))
      return SCHED_E_INVALIDVALUE;
    if (!t.repetitionDuration.empty() && duration < interval) return SCHED_E_INVALIDVALUE;
  }
  return S_OK;
}

}  // namespace winsim::taskschd
