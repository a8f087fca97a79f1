/*
 * Runs the demo service as a child process for the life of the object. The constructor waits for
 * its first output line, a thread then empties the pipe, and the destructor ends the child.
 */
#include "DemoService.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <winsim/testing/host_child.h>

namespace installer_test {

DemoService::DemoService(const std::filesystem::path& machine, std::vector<std::string> options) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("no pipe for the demo service");
  std::vector<std::string> arguments = {DEMO_SERVICE, "--machine", machine.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // These pointers lead into the strings of arguments, which must not change before execv.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Read before the fork, since the child would get its own id.
  const pid_t test = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    winsim::testing::EndWithParent(test);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execv(DEMO_SERVICE, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  output_ = ::fdopen(out[0], "r");
  char line[256] = {};
  // If execv fails, the child exits, the pipe closes and ready_ becomes false.
  ready_ = std::fgets(line, sizeof line, output_) && std::string(line).starts_with("ready ");
  // The requests it prints are read and dropped, so that it never blocks on them.
  drain_ = std::thread([this] {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, output_)) {
    }
  });
}

DemoService::~DemoService() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // The thread returns once the dead child's pipe end closes; output_ must stay open until then.
  drain_.join();
  std::fclose(output_);
}

std::filesystem::path SignedPackagesDir() {
  return std::filesystem::path(QUORVEL_PACKAGES_DIR) / "signed";
}

}  // namespace installer_test
