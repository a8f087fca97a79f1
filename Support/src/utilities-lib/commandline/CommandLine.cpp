#include "commandline/CommandLine.h"

#include <boost/regex.hpp>

#include <vector>

#include <winsim/cmdline.h>
#include <winsim/errors.h>

namespace {

std::wstring LowerAsciiLetters(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

}  // namespace

const CommandLine& CommandLine::Instance() {
  static const CommandLine instance(GetCommandLineW());
  return instance;
}

CommandLine::CommandLine(std::wstring commandLine) : raw_(std::move(commandLine)) {
  _Parse();
}

// Switches are recognised only at the start of an argument, as Windows splits
// the line, so that text inside a value ("/path=c:/quiet") never becomes a
// switch of its own. A valued switch keeps its first value; a bare switch
// replaces any value of the same name.
void CommandLine::_Parse() {
  static const boost::wregex valued(L"/[^=\\s]+=.+", boost::regex::perl | boost::regex::icase);
  static const boost::wregex name(L"/([a-z0-9_-]+)", boost::regex::perl | boost::regex::icase);
  static const boost::wregex bare(L"(-|/)\\S.*", boost::regex::perl | boost::regex::icase);

  const std::vector<std::wstring> arguments = winsim::cmdline::Split(LowerAsciiLetters(raw_));
  for (const std::wstring& argument : arguments) {
    if (!boost::regex_match(argument, valued)) continue;
    boost::wsmatch match;
    if (!boost::regex_search(argument, match, name, boost::match_continuous)) continue;
    const std::wstring key = match.str(0);
    switches_.emplace(key, argument.substr(key.size() + 1));
  }
  for (const std::wstring& argument : arguments) {
    if (boost::regex_match(argument, bare) && !boost::regex_match(argument, valued))
      switches_[argument].clear();
  }
}

bool CommandLine::HasParam(const std::wstring& name) const {
  return switches_.count(LowerAsciiLetters(name)) != 0;
}

bool CommandLine::HasAnyParam(std::initializer_list<const wchar_t*> names) const {
  for (const wchar_t* name : names)
    if (HasParam(name)) return true;
  return false;
}

std::wstring CommandLine::GetParam(const std::wstring& name) const {
  const auto it = switches_.find(LowerAsciiLetters(name));
  return it == switches_.end() ? std::wstring() : it->second;
}

CommandLine::SwitchState CommandLine::GetBoolParam(const std::wstring& name) const {
  const auto it = switches_.find(LowerAsciiLetters(name));
  if (it == switches_.end()) return Absent;
  if (it->second.empty()) return Empty;
  const std::wstring value = LowerAsciiLetters(it->second);
  if (value == L"yes" || value == L"1") return On;
  if (value == L"no" || value == L"0") return Off;
  return Absent;
}

std::vector<std::wstring> CommandLine::GetSwitchNames() const {
  std::vector<std::wstring> names;
  names.reserve(switches_.size());
  for (const auto& entry : switches_) names.push_back(entry.first);
  return names;
}

std::wstring CommandLine::GetArguments() const {
  // The program name ends as Windows reads it: at the next quotation mark
  // when it starts with one, else at the first blank or tab.
  size_t pos = raw_.find_first_of(L" \t");
  if (!raw_.empty() && raw_[0] == L'"') {
    pos = raw_.find(L'"', 1);
    if (pos != std::wstring::npos) ++pos;
  }
  if (pos == std::wstring::npos) return {};
  const size_t first = raw_.find_first_not_of(L" \t\r\n", pos);
  if (first == std::wstring::npos) return {};
  const size_t last = raw_.find_last_not_of(L" \t\r\n");
  return raw_.substr(first, last - first + 1);
}
