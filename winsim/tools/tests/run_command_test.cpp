#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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
// console program. Nothing of the run stays in the machine's table. So too
// where the host refuses a descriptor of the program (pidfd_open).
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
  for (const char* refused : {"false", "38"}) {
    SetSetting("/failures/pidfd_open", refused);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.commandLine + std::string(" ") + std::to_string(c.signal) +
                   " pidfd_open refused: " + refused);
      const pid_t run = StartRun(c.commandLine);
      ASSERT_EQ(::kill(run, c.signal), 0);
      EXPECT_EQ(Status(run), 128 + c.signal);
      EXPECT_EQ(winsim::hostfile::Read(CodeFile()), c.code);
      for (const auto& process : winsim::process::ListProcesses())
        EXPECT_EQ(process.commandLine.find(L"sleep 60"), std::wstring::npos) << "the program still runs";
    }
  }
}

// `--exit-code-file` makes a regular file or replaces one; whatever else is
// in its place stays as it was, the run says so on its error output, and the
// run's status is still the program's.
TEST_F(RunCommandTest, TheExitCodeGoesOnlyToARegularFile) {
  namespace fs = std::filesystem;
  const fs::path folder = root() / "codes";
  fs::create_directories(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  winsim::hostfile::WriteAtomic(folder / "old", "old\n");
  winsim::hostfile::WriteAtomic(folder / "target", "target\n");
  fs::create_symlink(folder / "target", folder / "link");
  const struct {
    const char* name;
    bool written;
  } cases[] = {
      {"new", true},     {"old", true},   {"fifo", false},
      {"folder", false}, {"link", false}, {"missing/code", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / c.name;
    const auto before = fs::symlink_status(file).type();
    const std::string command = std::string(WINSIM_TOOL) + " run --exit-code-file '" + file.string() +
                                "' 'Z:\\bin\\sh -c \"exit 3\"' 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    std::string errors;
    while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      errors.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    if (c.written) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(winsim::hostfile::Read(file), "3\n");
      continue;
    }
    EXPECT_EQ(errors.rfind("winsim run: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(file.string()), std::string::npos) << errors;
    EXPECT_EQ(fs::symlink_status(file).type(), before);
  }
  EXPECT_EQ(winsim::hostfile::Read(folder / "target"), "target\n");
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
