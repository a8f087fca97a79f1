#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <winsim/host_file.h>
#include <winsim/process.h>
#include <winsim/testing/machine_test.h>

extern char** environ;

namespace {

class RunCommandTest : public winsim::testing::MachineTest {
 protected:
  // Starts `winsim run --exit-code-file FILE COMMANDLINE` with its standard
  // output on a pipe; answers its host process id once the program printed
  // its first line.
  pid_t StartRun(const std::string& commandLine) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string tool = WINSIM_TOOL, run = "run", option = "--exit-code-file", file = CodeFile(),
                line = commandLine;
    char* argv[] = {tool.data(), run.data(), option.data(), file.data(), line.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
    }
    ::close(out[0]);
    return pid;
  }
  std::string CodeFile() const { return Host(L"C:\\code.txt").string(); }
  static int Status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// An interrupt of `winsim run` reaches its program: the run ends with
// 128 + the signal, the program with it; a program that lets the interrupt
// pass is ended after the grace time, with the code of an interrupted
// console program. Nothing of the run stays in the machine's table.
TEST_F(RunCommandTest, AnInterruptEndsTheProgramAndTheRunWith128PlusTheSignal) {
  const struct {
    int signal;
    const char* commandLine;
    const char* code;
  } cases[] = {
      {SIGINT, R"(Z:\bin\sh -c "echo ready; exec sleep 60")", "130\n"},
      {SIGTERM, R"(Z:\bin\sh -c "echo ready; exec sleep 60")", "143\n"},
      {SIGHUP, R"(Z:\bin\sh -c "echo ready; exec sleep 60")", "129\n"},
      {SIGTERM, R"(Z:\bin\sh -c "trap '' TERM; echo ready; exec sleep 60")", "3221225786\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine + std::string(" ") + std::to_string(c.signal));
    const pid_t run = StartRun(c.commandLine);
    ASSERT_EQ(::kill(run, c.signal), 0);
    EXPECT_EQ(Status(run), 128 + c.signal);
    EXPECT_EQ(winsim::hostfile::Read(CodeFile()), c.code);
    for (const auto& process : winsim::process::ListProcesses())
      EXPECT_EQ(process.commandLine.find(L"sleep 60"), std::wstring::npos) << "the program still runs";
  }
}

// Runs leave in the machine's process table the exit codes of their ended processes (`winsim ps --all`
// shows them with every start) and no entry of them: neither the run's, which ends by itself, nor its
// program's, whose end the run collects.
TEST_F(RunCommandTest, EndedProcessesLeaveTheirExitCodesAndNoEntry) {
  const std::string run = std::string(WINSIM_TOOL) + " run 'Z:\\bin\\true'";
  ASSERT_EQ(std::system(run.c_str()), 0);
  ASSERT_EQ(std::system(run.c_str()), 0);
  std::map<std::string, int> kinds;
  for (const auto& entry : std::filesystem::directory_iterator(root() / "system" / "processes"))
    ++kinds[entry.path().extension().string()];
  EXPECT_EQ(kinds, (std::map<std::string, int>{{".exit", 4}}));
}

}  // namespace
