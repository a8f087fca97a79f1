#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/eventlog.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/minidump_yaml.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "ProbePaths.h"
#include "crash/CrashHandler.h"

namespace {

namespace fs = std::filesystem;

class CrashHandlerTest : public winsim::testing::MachineTest {
 protected:
  // The probe runs from a folder of the machine, where its dump goes; the
  // crash prompt is answered No unless a test says otherwise.
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Host(L"C:\\probe"));
    std::error_code ec;
    fs::create_hard_link(CRASH_PROBE, Host(kProbe), ec);
    if (ec) fs::copy_file(CRASH_PROBE, Host(kProbe));
    AnswerPrompt(IDNO);
  }

  void AnswerPrompt(int button) {
    SetSetting("/dialogs",
               R"([{"caption": "Quorvel 20 Installer", "answer": )" + std::to_string(button) + "}]");
  }

  // Starts the probe with `arguments`; false when it cannot be started.
  bool StartProbe(const std::wstring& arguments, PROCESS_INFORMATION& pi) {
    std::wstring commandLine = L"\"" + std::wstring(kProbe) + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi);
  }

  // Waits for the probe's end (a probe that hangs is ended and fails the
  // test); answers its exit code.
  static DWORD Finish(const PROCESS_INFORMATION& pi) {
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, kHangLimitMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(pi.hProcess, &code);
    } else {
      ADD_FAILURE() << "the probe hangs";
      TerminateProcess(pi.hProcess, 0xFFFFFFFF);
      WaitForSingleObject(pi.hProcess, INFINITE);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }

  DWORD RunProbe(const std::wstring& arguments) {
    PROCESS_INFORMATION pi{};
    return StartProbe(arguments, pi) ? Finish(pi) : 0xFFFFFFFF;
  }

  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Host(L"C:\\logs"), ec))
      text += winsim::hostfile::Read(entry.path()).value_or("");
    return text;
  }

  void ClearLog() const {
    std::error_code ec;
    fs::remove_all(Host(L"C:\\logs"), ec);
  }

  // Checks that the log holds exactly one Fatal line, a whole line of the
  // installer's channel that names `failure`.
  static void ExpectOneFatalLine(const std::string& log, const std::string& failure) {
    std::vector<std::string> fatal;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("has crashed") != std::string::npos || line.rfind("[F]", 0) == 0) fatal.push_back(line);
    ASSERT_EQ(fatal.size(), 1u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const std::string& line = fatal.front();
    EXPECT_EQ(line.rfind("[F][", 0), 0u) << line;
    EXPECT_NE(line.find("][inst][CrashHandler.cpp:"), std::string::npos) << line;
    EXPECT_NE(line.find("[HandleCrash]: Quorvel 20 Installer has crashed (" + failure + ")\r"),
              std::string::npos)
        << line;
  }

  // Long enough for any probe; reached only by a probe that hangs.
  static constexpr DWORD kHangLimitMs = 60'000;
};

// The ids the probe logged as "failing thread <id>".
std::vector<std::uint32_t> FailingThreads(const std::string& log) {
  std::vector<std::uint32_t> ids;
  for (std::size_t at = log.find("failing thread "); at != std::string::npos;
       at = log.find("failing thread ", at + 1))
    ids.push_back(static_cast<std::uint32_t>(std::stoul(log.substr(at + 15))));
  return ids;
}

struct FailureCase {
  const wchar_t* failure;
  const char* name;
  DWORD code;
  // The faulting function, which addr2line names from the exception address.
  const char* function;
};

// The page-aligned address the file gives its first loaded segment: where a module's base lies in the
// file's own addresses.
std::uint64_t FirstLoadAddress(const fs::path& program) {
  std::istringstream lines(
      winsim::testing::RunShell("readelf -lW " + winsim::testing::ShellQuoted(program.string())));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string type, offset, address;
    if (words >> type >> offset >> address && type == "LOAD")
      return std::stoull(address, nullptr, 16) & ~0xFFFull;
  }
  ADD_FAILURE() << "no loaded segment in " << program;
  return 0;
}

class EveryFailure : public CrashHandlerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EveryFailure, LeavesADumpOutsideReadersTakeTwoRecordsAndOnePrompt) {
  const FailureCase& c = GetParam();
  EXPECT_EQ(RunProbe(c.failure), 1u);
  const std::string log = LogText();
  ExpectOneFatalLine(log, c.name);
  EXPECT_EQ(log.find("no failure"), std::string::npos) << log;

  const auto records = winsim::eventlog::ReadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, L"Application Error");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[1].source, L"Windows Error Reporting");
  EXPECT_EQ(records[1].type, EVENTLOG_INFORMATION_TYPE);
  for (const auto& record : records)
    EXPECT_EQ(record.strings, std::vector<std::wstring>{L"Quorvel 20 Installer"});
  EXPECT_EQ(winsim::user::RecordedMessageBoxes().size(), 1u);

  ASSERT_TRUE(fs::exists(Host(kDump))) << "kept at Debug level";
  const auto dump = winsim::testing::ReadMinidump(Host(kDump));
  EXPECT_GE(dump.threads.size(), 3u) << "the probe's threads, the failing one included";
  ASSERT_TRUE(dump.exception);
  const auto failing = FailingThreads(log);
  EXPECT_NE(std::find(failing.begin(), failing.end(), dump.exception->threadId), failing.end()) << log;
  // A thread that fails while another handles its crash waits for the end of
  // the process: it is still there when the dump is taken.
  for (const std::uint32_t id : failing) EXPECT_TRUE(dump.FindThread(id)) << "thread " << id;
  EXPECT_EQ(dump.exception->code, c.code);
  const auto* thread = dump.FindThread(dump.exception->threadId);
  ASSERT_TRUE(thread);
  // A stack that overflowed begins just above its stack pointer, past the guard.
  const std::uint64_t sp = winsim::testing::ContextValue(dump.exception->context, 0x98);
  EXPECT_GT(thread->stackSize, 0u);
  EXPECT_LE(thread->stackStart, sp + (1u << 20));
  EXPECT_GT(thread->stackStart + thread->stackSize, sp);

  const auto* probe = dump.FindModule(winsim::ToUtf8(kProbe));
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codeView, "4c457042" + winsim::testing::ReadelfBuildId(Host(kProbe)));
  if (c.function) {
    // The address as the program's file gives it: a position-independent program is loaded at a base of
    // its own. An optimised program may have inlined the function: the frames inlined there are named too.
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx",
                  static_cast<unsigned long long>(dump.exception->address - probe->base +
                                                  FirstLoadAddress(Host(kProbe))));
    const std::string named = winsim::testing::RunShell(
        "addr2line -f -i -C -e " + winsim::testing::ShellQuoted(Host(kProbe).string()) + " " + address);
    EXPECT_NE(named.find(c.function), std::string::npos) << named;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CrashHandlerTest, EveryFailure,
    ::testing::Values(
        FailureCase{L"access-violation", "unhandled exception 0xC0000005", 0xC0000005, "Fault"},
        FailureCase{L"pure-call", "pure virtual call", 0, nullptr},
        FailureCase{L"allocation", "allocation failure", 0, nullptr},
        FailureCase{L"uncaught", "terminate", 0, nullptr}, FailureCase{L"abort", "SIGABRT", 0, nullptr},
        FailureCase{L"interrupt", "SIGINT", 0, nullptr}, FailureCase{L"illegal", "SIGILL", 0, nullptr},
        FailureCase{L"illegal-instruction", "unhandled exception 0xC000001D", 0xC000001D, "main"},
        FailureCase{L"stack-overflow", "unhandled exception 0xC0000005", 0xC0000005, "Recurse"},
        FailureCase{L"thread-stack-overflow", "unhandled exception 0xC0000005", 0xC0000005, "Recurse"},
        FailureCase{L"two-threads", "unhandled exception 0xC0000005", 0xC0000005, "Fault"}),
    [](const auto& info) {
      std::string name;
      for (const wchar_t* c = info.param.failure; *c; ++c) name += *c == L'-' ? '_' : static_cast<char>(*c);
      return name;
    });

TEST_F(CrashHandlerTest, AFolderNotWritableGivesNoDumpButTheRecordsAndThePrompt) {
  SetSetting("/failures/files", R"({"denyWrite": ["C:\\probe"]})");
  EXPECT_EQ(RunProbe(L"abort"), 1u);
  EXPECT_FALSE(fs::exists(Host(kDump)));
  EXPECT_EQ(winsim::eventlog::ReadRecords().size(), 2u);
  EXPECT_EQ(winsim::user::RecordedMessageBoxes().size(), 1u);
}

TEST_F(CrashHandlerTest, ALinkAtTheDumpsNameIsReplacedNotWrittenThrough) {
  WriteFile(L"C:\\target.txt", "keep");
  ASSERT_TRUE(CreateSymbolicLinkW(kDump, L"C:\\target.txt", 0));
  EXPECT_EQ(RunProbe(L"abort"), 1u);
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\target.txt")), "keep");
  EXPECT_FALSE(fs::is_symlink(Host(kDump)));
  EXPECT_EQ(winsim::hostfile::Read(Host(kDump), 64u << 20).value_or("").substr(0, 4), "MDMP");
}

// The probe's folder swapped for a junction to another folder, which holds a
// file of the dump's name, as the dump's writer opens it: the dump is written
// and renamed in the folder that was opened, never through the junction.
TEST_F(CrashHandlerTest, TheDumpStaysInTheFolderOpenedWhenItIsSwapped) {
  const std::wstring victim = L"C:\\elsewhere\\Quorvel20.v.20.0.10.3187.crash.dmp";
  WriteFile(victim, "keep");
  SetSetting("/traps/swapForLink", R"([{"folder": "C:\\probe", "target": "C:\\elsewhere"}])");
  EXPECT_EQ(RunProbe(L"abort"), 1u);
  EXPECT_EQ(winsim::hostfile::Read(Host(victim)), "keep");
  ASSERT_TRUE(fs::is_directory(Host(L"C:\\probe.moved"))) << "the folder was swapped";
  EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\probe.moved\\Quorvel20.v.20.0.10.3187.crash.dmp"), 64u << 20)
                .value_or("")
                .substr(0, 4),
            "MDMP");
}

TEST_F(CrashHandlerTest, ARefusedEventSourceSkipsOnlyItsRecord) {
  SetSetting("/failures/RegisterEventSourceW", R"({"Application Error": 5})");
  EXPECT_EQ(RunProbe(L"abort"), 1u);
  const auto records = winsim::eventlog::ReadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, L"Windows Error Reporting");
  EXPECT_EQ(winsim::user::RecordedMessageBoxes().size(), 1u);
}

// The prompt's message loop runs into a fault: the process ends with 1 at
// once, without a second Fatal line or sequence, and the box is never answered.
TEST_F(CrashHandlerTest, AFaultWhileThePromptIsOpenEndsTheProcessAtOnce) {
  SetSetting("/dialogs", R"([{"caption": "Quorvel 20 Installer", "answer": "automation"}])");
  EXPECT_EQ(RunProbe(L"fault-in-prompt"), 1u);
  ExpectOneFatalLine(LogText(), "SIGABRT");
  EXPECT_EQ(winsim::eventlog::ReadRecords().size(), 2u) << "written before the prompt";
  EXPECT_TRUE(winsim::user::RecordedMessageBoxes().empty());
  EXPECT_TRUE(fs::exists(Host(kDump)));
}

TEST_F(CrashHandlerTest, ARunNobodyWatchesOffersNothing) {
  AnswerPrompt(IDYES);
  EXPECT_EQ(RunProbe(L"abort Info /quiet"), 1u);
  EXPECT_TRUE(winsim::user::RecordedMessageBoxes().empty());
  EXPECT_EQ(winsim::eventlog::ReadRecords().size(), 2u);
  EXPECT_FALSE(fs::exists(Host(kDump))) << "cleaned up at Info level";
}

TEST_F(CrashHandlerTest, ARunWithoutFailureEndsAsItWouldWithoutTheHandlers) {
  EXPECT_EQ(RunProbe(L""), 0u);
  EXPECT_NE(LogText().find("no failure"), std::string::npos);
}

struct SignalCase {
  int signal;
  const char* name;
  DWORD code;
};

class ASignalWhileLogging : public CrashHandlerTest, public ::testing::WithParamInterface<SignalCase> {};

// The signal arrives while the logger is writing a record, so neither the
// crash routine nor the interrupt's handler may need the logger's locks. A
// termination ends the process with one Fatal line; an interrupt sent by
// another process is the console's Ctrl-C, which cancels the run with one
// Warning line and no Fatal one.
TEST_P(ASignalWhileLogging, EndsTheProcessWithOneLineEveryTime) {
  const SignalCase& c = GetParam();
  HANDLE logging = CreateEventW(nullptr, TRUE, FALSE, L"crash-probe-logging");
  ASSERT_NE(logging, nullptr);
  for (int attempt = 0; attempt < 100; ++attempt) {
    ClearLog();
    ResetEvent(logging);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartProbe(L"log-until-signalled crash-probe-logging", pi));
    ASSERT_EQ(WaitForSingleObject(logging, kHangLimitMs), WAIT_OBJECT_0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pi.dwProcessId), c.signal), 0);
    ASSERT_EQ(Finish(pi), c.code) << "attempt " << attempt;
    const std::string log = LogText();
    if (c.signal == SIGINT) {
      EXPECT_EQ(log.find("has crashed"), std::string::npos) << log;
      const size_t line = log.find("[W][");
      ASSERT_NE(line, std::string::npos) << log;
      EXPECT_NE(log.find("[ConsoleInterrupt.cpp:", line), std::string::npos) << log;
      EXPECT_NE(log.find("Interrupted by Ctrl-C: the run ends cancelled (420)\r", line), std::string::npos)
          << log;
      EXPECT_EQ(log.find("[W][", line + 1), std::string::npos) << log;
    } else {
      ExpectOneFatalLine(log, c.name);
    }
    if (HasFailure()) break;
  }
  CloseHandle(logging);
}

INSTANTIATE_TEST_SUITE_P(CrashHandlerTest, ASignalWhileLogging,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT", 420},
                                           SignalCase{SIGTERM, "SIGTERM", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

LONG Filter(EXCEPTION_POINTERS*) {
  return EXCEPTION_CONTINUE_SEARCH;
}
void PureCall() {}
int NewHandler(std::size_t) {
  return 0;
}
void InvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, std::uintptr_t) {}
void Terminate() {
  std::abort();
}
void Signal(int) {}

// The hooks in force, each read without changing it.
struct Hooks {
  LPTOP_LEVEL_EXCEPTION_FILTER filter;
  _purecall_handler pureCall;
  _PNH newHandler;
  _invalid_parameter_handler invalidParameter;
  unsigned int abortBehavior;
  std::terminate_handler terminate;
  void (*signals[6])(int);

  static Hooks Current() {
    Hooks hooks{};
    hooks.filter = SetUnhandledExceptionFilter(Filter);
    SetUnhandledExceptionFilter(hooks.filter);
    hooks.pureCall = _set_purecall_handler(nullptr);
    _set_purecall_handler(hooks.pureCall);
    hooks.newHandler = _set_new_handler(nullptr);
    _set_new_handler(hooks.newHandler);
    hooks.invalidParameter = _set_invalid_parameter_handler(nullptr);
    _set_invalid_parameter_handler(hooks.invalidParameter);
    hooks.abortBehavior = _set_abort_behavior(0, 0);
    hooks.terminate = std::get_terminate();
    const int signals[] = {SIGABRT, SIGINT, SIGTERM, SIGFPE, SIGILL, SIGSEGV};
    for (int i = 0; i < 6; ++i) {
      struct sigaction action {};
      sigaction(signals[i], nullptr, &action);
      hooks.signals[i] = action.sa_handler;
    }
    return hooks;
  }
};

TEST_F(CrashHandlerTest, DestroyingTheHandlerPutsBackWhatWasThere) {
  SetUnhandledExceptionFilter(Filter);
  _set_purecall_handler(PureCall);
  _set_new_handler(NewHandler);
  _set_invalid_parameter_handler(InvalidParameter);
  _set_abort_behavior(0, _CALL_REPORTFAULT);
  std::set_terminate(Terminate);
  for (int signal : {SIGABRT, SIGINT, SIGTERM, SIGFPE, SIGILL, SIGSEGV}) std::signal(signal, Signal);

  auto handler = std::make_unique<TrelisInstaller::CrashHandler>();
  const Hooks during = Hooks::Current();
  EXPECT_NE(during.filter, Filter);
  EXPECT_NE(during.pureCall, PureCall);
  EXPECT_NE(during.newHandler, NewHandler);
  EXPECT_NE(during.invalidParameter, InvalidParameter);
  EXPECT_EQ(during.abortBehavior, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
  EXPECT_NE(during.terminate, Terminate);
  for (auto signal : during.signals) EXPECT_NE(signal, Signal);

  handler.reset();
  const Hooks after = Hooks::Current();
  EXPECT_EQ(after.filter, Filter);
  EXPECT_EQ(after.pureCall, PureCall);
  EXPECT_EQ(after.newHandler, NewHandler);
  EXPECT_EQ(after.invalidParameter, InvalidParameter);
  EXPECT_EQ(after.abortBehavior, _WRITE_ABORT_MSG) << "the fault-reporting bit was clear before";
  EXPECT_EQ(after.terminate, Terminate);
  for (auto signal : after.signals) EXPECT_EQ(signal, Signal);
}

}  // namespace
