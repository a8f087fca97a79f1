// Instances of the supported classes: the hardware identity from machine.json
// and the processes from the machine's process table.
#include "wmi_classes.h"

#include <nlohmann/json.hpp>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

namespace winsim::wmi {
namespace {

using nlohmann::json;

Value Text(const std::wstring& text) {
  return {Value::Kind::Text, text, 0};
}
// The text stays empty here, as the number stays 0 in Text. Readers go by `kind` to know which of
// the two counts.
Value Number(DWORD number) {
  return {Value::Kind::Number, {}, number};
}

// `name` is the property as WMI spells it, `member` its key in the JSON section, and `fallback`
// the text used when that key is absent.
struct HardwareProperty {
  const wchar_t* name;
  const char* member;
  const wchar_t* fallback;
};

// One instance whose properties come from machine.json "/hardware/<section>".
Instance HardwareInstance(const char* section, std::initializer_list<HardwareProperty> properties) {
  // machine.json is read as written: the machine's merged settings drop null members.
  json settings = json::object();
  if (const auto text = hostfile::Read(Machine::Current().ConfigFile())) {
    // With exceptions turned off, malformed JSON gives a discarded value. That is not an object,
    // so the check below drops it and every property takes its fallback, just as when the file
    // can't be read.
    const json doc = json::parse(*text, nullptr, false);
    const json::json_pointer pointer(std::string("/hardware/") + section);
    if (doc.is_object() && doc.contains(pointer) && doc[pointer].is_object()) settings = doc[pointer];
  }
  Instance instance;
  for (const HardwareProperty& p : properties) {
    const auto it = settings.find(p.member);
    Value value = Text(p.fallback);
    // Three outcomes: an absent member keeps the fallback, a string replaces it, and anything else
    // gives a null value. So "product": null hides the board's product, and a serialNumber written
    // as the number 5 is null too.
    if (it != settings.end()) value = it->is_string() ? Text(FromUtf8(it->get<std::string>())) : Value{};
    instance.push_back({p.name, value});
  }
  return instance;
}

// Taking the class's property list from its single instance keeps the two in step when a property
// is added.
std::vector<std::wstring> Names(const Instance& instance) {
  std::vector<std::wstring> names;
  for (const Property& p : instance) names.push_back(p.name);
  return names;
}

ClassData BaseBoard() {
  Instance board = HardwareInstance("baseBoard", {{L"SerialNumber", "serialNumber", L"WSBB-7F3A-0001"},
                                                  {L"Product", "product", L"WinSim Board 1"},
                                                  {L"Manufacturer", "manufacturer", L"WinSim"},
                                                  {L"Version", "version", L"1.0"}});
  return {L"Win32_BaseBoard", Names(board), {board}};
}

ClassData ComputerSystemProduct() {
  Instance product =
      HardwareInstance("systemProduct", {{L"UUID", "uuid", L"6F1B6D52-3C0A-4E2B-9F4B-1D2C3B4A5968"},
                                         {L"IdentifyingNumber", "identifyingNumber", L"WSCS-7F3A-0001"},
                                         {L"Name", "name", L"WinSim Virtual Machine"},
                                         {L"Vendor", "vendor", L"WinSim"}});
  return {L"Win32_ComputerSystemProduct", Names(product), {product}};
}

// The property list is written out by hand here and must name the same properties as the instances
// pushed below: ExecQuery checks names against the list and then expects to find them in each
// instance.
ClassData Processes() {
  ClassData data{
      L"Win32_Process", {L"ProcessId", L"ParentProcessId", L"Name", L"ExecutablePath", L"CommandLine"}, {}};
  const bool callerElevated = process::CurrentProcess().elevated;
  for (const process::ProcessInfo& p : process::ListProcesses()) {
    // A caller that isn't elevated sees null for the path and command line of an elevated process,
    // but still gets its ids and file name. An elevated caller sees everything.
    const bool hidden = p.elevated && !callerElevated;
    data.instances.push_back({{L"ProcessId", Number(p.pid)},
                              {L"ParentProcessId", Number(p.parentPid)},
                              {L"Name", Text(winpath::FileName(p.imagePath))},
                              {L"ExecutablePath", hidden ? Value{} : Text(p.imagePath)},
                              {L"CommandLine", hidden ? Value{} : Text(p.commandLine)}});
  }
  return data;
}

}  // namespace

// Nothing is cached: each call reads machine.json or the process table again, so a query reflects
// the state at the time it runs.
std::optional<ClassData> LoadClass(const std::wstring& className) {
  if (EqualsNoCase(className, L"Win32_BaseBoard")) return BaseBoard();
  if (EqualsNoCase(className, L"Win32_ComputerSystemProduct")) return ComputerSystemProduct();
  if (EqualsNoCase(className, L"Win32_Process")) return Processes();
  return std::nullopt;
}

}  // namespace winsim::wmi
