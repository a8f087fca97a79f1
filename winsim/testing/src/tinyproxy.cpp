/*
 * Runs a real tinyproxy process on a loopback port for the life of one object and counts its work
 * from its log. The constructor writes a configuration, spawns the program and returns once the
 * port takes connections; the destructor kills and reaps it. Both counts read the log afresh on
 * each call and depend on the wording of tinyproxy's own messages.
 */
#include "winsim/testing/tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "winsim/testing/http_server.h"

extern char** environ;

namespace winsim::testing {
namespace {

// Makes one TCP connection to the loopback port and drops it at once without sending anything; a
// refusal means that nothing listens there yet.
bool Accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) : port_(FreeLoopbackPort()) {
  const auto config = folder_.path() / "tinyproxy.conf";
  {
    // The inner scope closes the stream, so the whole configuration is written out before the
    // program starts and reads it.
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 50\n"
        << "LogFile \"" << (folder_.path() / "tinyproxy.log").string() << "\"\nLogLevel Info\n"
        << "DisableViaHeader Yes\n";
    // An empty user leaves BasicAuth out, and the proxy then asks for no credentials.
    if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
  }
  const std::string configText = config.string();
  char program[] = "tinyproxy";
  // Keeps the proxy in the foreground. As a daemon it would run under another pid, and killing
  // pid_ would not stop it.
  char foreground[] = "-d";
  char configSwitch[] = "-c";
  char* argv[] = {program, foreground, configSwitch, const_cast<char*>(configText.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int failed = posix_spawnp(&pid_, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("tinyproxy could not be started");
  // The proxy is ready once its port takes connections.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so getting pid_ back means it has
    // already exited and waiting longer is pointless.
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("tinyproxy did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Tinyproxy::~Tinyproxy() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

namespace {

// The lines of the proxy's log that hold `text`.
int CountLines(const std::filesystem::path& log, const std::string& text) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

}  // namespace

// A request that the proxy turns down before it connects anywhere is counted here but not in
// Forwarded().
int Tinyproxy::Requests() const {
  return CountLines(folder_.path() / "tinyproxy.log", "]: Request (file descriptor ");
}

int Tinyproxy::Forwarded() const {
  return CountLines(folder_.path() / "tinyproxy.log", "opensock: opening connection to ");
}

}  // namespace winsim::testing
