/*
 * Checks that a fetch through MirrorServer fails in bounded time when the mirror stays silent. The
 * test listens on a loopback port itself and uses a shell script as the mirror program, which only
 * announces that port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <winsim/testing/machine_test.h>
#include <winsim/testing/mirror_server.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace {

class MirrorServerTest : public winsim::testing::MachineTest {};

// A mirror that takes the connection and the request but never answers: the
// exchange ends with an error that says so instead of waiting for ever.
TEST_F(MirrorServerTest, AFetchThatGetsNoAnswerFails) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Nothing calls accept: the kernel completes the handshake from the backlog, so the client can
  // connect and send its request, but no reply comes.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t size = sizeof address;
  // The bind left the port at 0, so the kernel chose a free one; it is read back here for the
  // script.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const auto silent = root() / "silent-mirror";
  {
    std::ofstream script(silent);
    // The exec turns the shell into the sleep, so the script stays one process with one pid.
    script << "#!/bin/sh\necho http://127.0.0.1:" << ntohs(address.sin_port) << "/token/\nexec sleep 600\n";
  }
  ::chmod(silent.c_str(), 0700);
  SetSetting("/ui/automationTimeoutMs", "1");

  winsim::testing::MirrorServer mirror(silent);
  try {
    mirror.Fetch("GET", mirror.path() + "screen");
    ADD_FAILURE() << "the fetch came back without an answer";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "the mirror did not answer GET /token/screen within 15003 ms");
  }
  ::close(listener);
}

}  // namespace
