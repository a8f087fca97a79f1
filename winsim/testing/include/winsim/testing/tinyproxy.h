// A tinyproxy process for tests: listens on a free port of 127.0.0.1, lets
// only 127.0.0.1 in and, when given a user, asks for basic authentication
// (407 for plain requests and tunnels alike). It runs in the foreground with
// its own configuration and log in a temporary folder and is stopped by its
// process id when the object goes.
#pragma once

#include <sys/types.h>
#include <string>

#include <winsim/testing/machine_test.h>

namespace winsim::testing {

class Tinyproxy {
 public:
  // No user: no authentication.
  explicit Tinyproxy(const std::string& user = "", const std::string& password = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  unsigned short Port() const { return port_; }
  // Requests the proxy has received so far (plain requests and tunnels).
  int Requests() const;
  // Connections the proxy has opened on a client's behalf so far (requests
  // that passed its authentication), whether or not they could be made.
  int Forwarded() const;

 private:
  TempDir folder_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace winsim::testing
