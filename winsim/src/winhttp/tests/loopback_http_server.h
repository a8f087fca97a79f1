// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests: it serves
// fixed replies per path from its own thread and counts the requests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winsim::testing {

class LoopbackHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    // Extra header lines ("WWW-Authenticate: Negotiate").
    std::vector<std::string> headers;
    // Accept the request and never answer.
    bool hang = false;
  };

  // Listens on a free port, or on `port` (throws when it is taken or not allowed).
  explicit LoopbackHttpServer(unsigned short port = 0);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Paths without a reply get 404.
  void Serve(const std::string& path, Reply reply);
  void Serve(const std::string& path, std::string body) {
    Serve(path, Reply{200, std::move(body), {}, false});
  }
  unsigned short Port() const { return port_; }
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path) const;

  struct State;  // the server's sockets and replies

 private:
  void Run();

  std::unique_ptr<State> state_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace winsim::testing
