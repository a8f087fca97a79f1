#include <gtest/gtest.h>

#include <winsim/module.h>
#include <winsim/testing/machine_test.h>

#include <string>
#include <vector>

#include "commandline/CommandLine.h"

namespace {

using State = CommandLine::SwitchState;

struct Expectation {
  const wchar_t* name;
  bool present;
  const wchar_t* value;
  State state;
};

struct Case {
  const wchar_t* line;
  std::vector<Expectation> expected;
};

TEST(CommandLine, SwitchTable) {
  const Case cases[] = {
      {L"prog.exe /UPDATE=START", {{L"/Update", true, L"start", State::Absent}}},
      {L"prog.exe /prevparams=a=b", {{L"/prevParams", true, L"a=b", State::Absent}}},
      {L"prog.exe /from-version=1.2.3.4",
       {{L"/from-version", true, L"1.2.3.4", State::Absent},
        {L"-version=1.2.3.4", false, L"", State::Absent}}},
      {L"prog.exe /log=1 /log=0", {{L"/log", true, L"1", State::On}}},
      {L"prog.exe /update=start /update", {{L"/update", true, L"", State::Empty}}},
      {L"prog.exe /update /update=start", {{L"/update", true, L"", State::Empty}}},
      {L"prog.exe /x=maybe /n=NO /y=Yes",
       {{L"/x", true, L"maybe", State::Absent},
        {L"/n", true, L"no", State::Off},
        {L"/y", true, L"yes", State::On}}},
      {L"prog.exe /dir=\"C:\\Program Files\\Q\" /quiet",
       {{L"/dir", true, L"c:\\program files\\q", State::Absent}, {L"/quiet", true, L"", State::Empty}}},
      {L"prog.exe /path=c:/temp",
       {{L"/path", true, L"c:/temp", State::Absent}, {L"/temp", false, L"", State::Absent}}},
      {L"prog.exe /prevParams=x/quiet", {{L"/quiet", false, L"", State::Absent}}},
      {L"prog.exe --help", {{L"--help", true, L"", State::Empty}, {L"-help", false, L"", State::Absent}}},
      {L"prog.exe -build=x -jc", {{L"-build=x", true, L"", State::Empty}, {L"-jc", true, L"", State::Empty}}},
      {L"prog.exe / - /dir=",
       {{L"/", false, L"", State::Absent},
        {L"-", false, L"", State::Absent},
        {L"/dir=", true, L"", State::Empty},
        {L"/dir", false, L"", State::Absent}}},
      {L"prog.exe", {{L"/quiet", false, L"", State::Absent}}},
  };
  for (const auto& c : cases) {
    const CommandLine line(c.line);
    for (const auto& e : c.expected) {
      SCOPED_TRACE(testing::Message() << "line " << testing::PrintToString(std::wstring(c.line))
                                      << ", switch " << testing::PrintToString(std::wstring(e.name)));
      EXPECT_EQ(line.HasParam(e.name), e.present);
      EXPECT_EQ(line.GetParam(e.name), e.value);
      EXPECT_EQ(line.GetBoolParam(e.name), e.state);
    }
  }
}

// The switches of a line by name, whatever their values; an argument that is no switch is none.
TEST(CommandLine, SwitchNames) {
  EXPECT_EQ(CommandLine(L"prog.exe /QUIET /log=C:\\Logs\\a.log c:\\file.txt -Embedding /quite=1 /dir=")
                .GetSwitchNames(),
            (std::vector<std::wstring>{L"-embedding", L"/dir=", L"/log", L"/quiet", L"/quite"}));
  EXPECT_EQ(CommandLine(L"prog.exe").GetSwitchNames(), std::vector<std::wstring>{});
}

using CommandLineArguments = winsim::testing::MachineTest;

TEST_F(CommandLineArguments, TextAfterTheProgramName) {
  wchar_t buffer[4096];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  ASSERT_GT(n, 0u);
  const std::wstring path(buffer, n);

  const struct {
    std::wstring line;
    const wchar_t* arguments;
  } cases[] = {
      {L"\"" + path + L"\"  /quiet ", L"/quiet"},
      {path + L"\t/Modify /Log=1\r\n", L"/Modify /Log=1"},
      {L"\"" + path + L"\"   ", L""},
      {L"", L""},
      {path, L""},
      // Started through another spelling of the path: the first token is still the program's.
      {L"c:\\INST\\quorvel20.EXE /quiet /Log=1", L"/quiet /Log=1"},
      {L"\"  Quorvel20.EXE\" /quiet", L"/quiet"},
      {L"\"C:\\Program Files\\Q\\q.exe\"/quiet", L"/quiet"},
      {L"\"C:\\unterminated /quiet", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandLine(c.line).GetArguments(), c.arguments) << testing::PrintToString(c.line);
}

TEST_F(CommandLineArguments, InstanceReadsTheProcessCommandLine) {
  const CommandLine& line = CommandLine::Instance();
  EXPECT_EQ(&line, &CommandLine::Instance());
  EXPECT_FALSE(line.HasParam(L"/no-such-switch"));
}

}  // namespace
