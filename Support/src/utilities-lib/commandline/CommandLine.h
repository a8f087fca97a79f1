// The process's parsed command line: which switches are present, their values,
// what a yes/no switch says, and the raw arguments after the program path.
//
// Switches are "/name", "/name=value" or "-name" arguments; names and values
// are kept in lower case. Built once from GetCommandLineW on first use and
// read-only afterwards, so any thread may query it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class CommandLine {
 public:
  enum SwitchState : std::uint8_t {
    Off = 0,      // the value is "no" or "0"
    On = 1,       // the value is "yes" or "1"
    Empty = 2,    // present without a value; its meaning is the caller's
    Absent = 255  // missing, or a value other than yes/no/1/0
  };

  static const CommandLine& Instance();

  // Parses `commandLine` as the process's command line.
  explicit CommandLine(std::wstring commandLine);

  // `name` with its prefix, such as L"/quiet"; letter case does not matter.
  bool HasParam(const std::wstring& name) const;
  // Whether any of the switches is present.
  bool HasAnyParam(std::initializer_list<const wchar_t*> names) const;
  // The switch's value, or an empty text.
  std::wstring GetParam(const std::wstring& name) const;
  SwitchState GetBoolParam(const std::wstring& name) const;
  // The names of the switches present, with their prefix and in lower case
  // ("/quiet" of "/QUIET", "/log" of "/log=FILE"), in ascending order.
  std::vector<std::wstring> GetSwitchNames() const;
  // The raw text after the program name (the first token as Windows reads
  // it), trimmed; its letters keep their case.
  std::wstring GetArguments() const;

 private:
  void _Parse();

  std::map<std::wstring, std::wstring> switches_;
  std::wstring raw_;
};
