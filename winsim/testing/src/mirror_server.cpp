/*
 * Starts the winsim tool's "ui serve" command as a child process and talks to it over HTTP on the
 * loopback address. The constructor waits for the address the child prints and takes the port and
 * path from it; Fetch then opens a new connection for each request. Stop ends the child, and both
 * the destructor and a failed start go through it.
 */
#include "winsim/testing/mirror_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <winsim/ui_automation.h>

#include <chrono>
#include <stdexcept>

#include "winsim/testing/host_child.h"

namespace winsim::testing {
namespace {

// The mirror answers after asking the machine's processes, each within the
// automation time-out and 5 seconds more; a reply that has not come after
// three such waits is taken as none.
std::chrono::milliseconds ReplyTime() {
  return 3 * (ui::AutomationTimeout() + std::chrono::seconds(5));
}

// Splits the time into seconds and microseconds: 45500 ms becomes 45 s and 500000 µs. The limit
// holds for a single send or read, not for the whole exchange.
void SetTimeout(int connection, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(connection, SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

MirrorServer::MirrorServer(const std::filesystem::path& winsimTool) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("no pipe for winsim ui serve");
  // Taken before the fork, as getpid in the child would give the child's own id.
  const pid_t test = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    EndWithParent(test);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(winsimTool.c_str(), winsimTool.c_str(), "ui", "serve", "--port", "0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  output_ = ::fdopen(out[0], "r");
  char line[256] = {};
  // The parent has closed its copy of the write end, so a child that ends without printing, or
  // cannot be run at all, gives end of file here instead of an endless wait.
  if (!std::fgets(line, sizeof line, output_)) {
    // The destructor does not run when the constructor throws.
    Stop();
    throw std::runtime_error("winsim ui serve printed no address");
  }
  url_ = line;
  if (!url_.empty() && url_.back() == '\n') url_.pop_back();
  const size_t colon = url_.find(':', 7), slash = url_.find('/', 7);
  if (colon != std::string::npos && slash != std::string::npos) {
    port_ = std::stoi(url_.substr(colon + 1, slash - colon - 1));
    path_ = url_.substr(slash);
  }
}

MirrorServer::~MirrorServer() {
  Stop();
}

// Can be called again: the id and the stream are reset once dealt with. Waiting for the child
// keeps it from staying behind as a zombie.
void MirrorServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (output_) std::fclose(output_);
  output_ = nullptr;
}

std::pair<int, std::string> MirrorServer::Fetch(const std::string& method, const std::string& target,
                                                const std::string& body) const {
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto waited = ReplyTime();
  SetTimeout(connection, SO_SNDTIMEO, waited);
  SetTimeout(connection, SO_RCVTIMEO, waited);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(connection);
    throw std::runtime_error("the mirror takes no connection");
  }
  const std::string request = method + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a closed connection into an error; SIGPIPE would end the whole test. A
    // send may take just part of the data, hence the loop.
    const ssize_t n = ::send(connection, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // a refused body may stop being read
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  ssize_t n;
  // "Connection: close" was asked for, so the reply ends where the connection does. Reads broken
  // off by a signal are repeated.
  while ((n = ::read(connection, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) reply.append(buffer, static_cast<size_t>(n));
  // Worked out before the close, which may change errno.
  const bool timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(connection);
  if (timedOut)
    throw std::runtime_error("the mirror did not answer " + method + " " + target + " within " +
                             std::to_string(waited.count()) + " ms");
  const size_t space = reply.find(' ');
  const size_t bodyStart = reply.find("\r\n\r\n");
  // A reply without a complete head gives status 0 and whatever text came.
  if (space == std::string::npos || bodyStart == std::string::npos) return {0, reply};
  // "HTTP/1.1 200 OK" has its first space at 8, and the three characters behind it give 200.
  return {std::stoi(reply.substr(space + 1, 3)), reply.substr(bodyStart + 4)};
}

}  // namespace winsim::testing
