// Start-up cost of the installer: the median of 20 starts of `winsim run` for
// `Quorvel20.exe /CleanupTempFolder` (a tool run that ends at once) against
// the median of 20 starts of `winsim run` for a bare program, on one fresh
// machine in the same run.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <winsim/machine.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

extern char** environ;

namespace {

constexpr int kStarts = 20;

// Seconds one `winsim run COMMANDLINE` takes; negative when it does not end with `expected`.
double TimedRun(const std::string& commandLine, int expected) {
  std::string tool = WINSIM_TOOL, run = "run", line = commandLine;
  char* argv[] = {tool.data(), run.data(), line.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == expected ? seconds : -1;
}

// The median time of `kStarts` runs, or a negative value when one failed.
double Median(const std::string& commandLine, int expected) {
  std::vector<double> times;
  for (int i = 0; i < kStarts; ++i) {
    const double seconds = TimedRun(commandLine, expected);
    if (seconds < 0) return seconds;
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  return (times[kStarts / 2 - 1] + times[kStarts / 2]) / 2;
}

}  // namespace

int main() {
  const winsim::testing::TempDir folder;
  setenv("WINSIM_ROOT", folder.path().c_str(), 1);
  winsim::Machine& machine = winsim::Machine::Use(folder.path());
  machine.SetSetting("/network/isolated", "true");

  const std::string installer =
      "\"" + winsim::ToUtf8(machine.WindowsPath(QUORVEL20_EXE)) + "\" /CleanupTempFolder";
  const std::string bare = "\"" + winsim::ToUtf8(machine.WindowsPath(BARE_PROGRAM)) + "\"";
  const double theirs = Median(bare, 0);
  const double ours = Median(installer, 0);
  if (ours < 0 || theirs < 0) {
    std::fprintf(stderr, "a run failed: %s\n", ours < 0 ? installer.c_str() : bare.c_str());
    return 1;
  }
  std::printf("median start: Quorvel20.exe /CleanupTempFolder %.3f s, bare program %.3f s\n", ours, theirs);
  std::printf("startup: ratio %.2f (goal 2.0)\n", ours / theirs);
  return 0;
}
