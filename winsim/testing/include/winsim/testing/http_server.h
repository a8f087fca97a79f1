// An HTTP or HTTPS server on 127.0.0.1 for tests. It answers each path with
// the reply set for it (404 otherwise), records every request it receives
// (request line, headers in arrival order, body) and serves what tests of
// HTTP clients need: redirects, HEAD, bodies without a length, gzip bodies,
// large generated bodies, transfers that stall or trickle and requests never
// answered.
//
//   winsim::testing::TestHttpServer server;
//   server.Serve("/file.bin", "contents");
//   server.Redirect("/old", 302, "/file.bin");
//   Fetch(server.Url("/old"));
//   EXPECT_EQ(server.Received().back().target, "/file.bin");
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace winsim::testing {

// A port on 127.0.0.1 that nothing listens on (free when asked).
unsigned short FreeLoopbackPort();

// A port on 127.0.0.1 that takes connections and never answers: the system
// completes each connection and keeps what the client sends, nothing is read,
// sent or closed until the listener goes. A TLS handshake there never starts.
class SilentListener {
 public:
  // Throws std::runtime_error when no port can be had.
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  unsigned short Port() const { return port_; }

 private:
  int socket_ = -1;
  unsigned short port_ = 0;
};

class TestHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body = {};
    // Extra header lines ("WWW-Authenticate: Negotiate").
    std::vector<std::string> headers = {};
    // Accept the request and never answer.
    bool hang = false;
    // No Content-Length: the body ends when the connection closes.
    bool noLength = false;
    // The body goes out gzip-compressed with "Content-Encoding: gzip".
    bool gzip = false;
    // Instead of `body`: this many bytes of a repeating pattern, made while sending.
    std::uint64_t generatedBytes = 0;
    // After this many body bytes the server sends nothing more and holds the connection.
    std::uint64_t stallAfter = std::numeric_limits<std::uint64_t>::max();
    // Of the reply's head only this many bytes go out; then, on a TLS server, a
    // record begun and cut short. The connection closes without TLS's closing
    // message, as when the network drops it.
    std::size_t headBytes = std::numeric_limits<std::size_t>::max();
    // Non-zero: the body goes out `trickleBytes` at a time, this many milliseconds apart.
    unsigned trickleMilliseconds = 0;
    std::size_t trickleBytes = 1;
  };

  struct Request {
    std::string method;
    std::string target;  // as sent: path and query, or the full URL through a proxy
    int version = 11;    // of the request line: 10 for HTTP/1.0, 11 for HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (compared without case), empty when none.
    std::string Header(const std::string& name) const;
  };

  // Plain HTTP on a free port, or on `port` (throws when it cannot be bound).
  explicit TestHttpServer(unsigned short port = 0);
  // HTTPS with this PEM certificate (chain) and PEM key.
  TestHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                 unsigned short port = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // `path` is the request target's path; the query plays no part.
  void Serve(const std::string& path, Reply reply);
  void Serve(const std::string& path, std::string body) {
    Reply reply;
    reply.body = std::move(body);
    Serve(path, std::move(reply));
  }
  // Called on the connection's thread for each request, once when its reply
  // starts (`sent` 0) and again each time the reply's body has gone out up to
  // another tenth of `length`.
  using Observer =
      std::function<void(const Request& request, int status, std::uint64_t sent, std::uint64_t length)>;
  void Observe(Observer observer);

  // Answers `path` with `status` and "Location: location".
  void Redirect(const std::string& path, int status, const std::string& location);

  unsigned short Port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string Url(const std::string& path) const;
  // Requests received for `path` so far.
  int Requests(const std::string& path) const;
  // Every request received so far, in arrival order.
  std::vector<Request> Received() const;
  // Called with each request once it is recorded, before it is answered, on
  // the server's thread for that connection. Returns once the calls of the
  // observer it replaces have ended: after OnRequest({}) no call touches what
  // the old observer refers to, and whatever it wrote may be read.
  void OnRequest(std::function<void(const Request&)> observer);

  struct State;  // the server's sockets, replies and records

 private:
  void Start(unsigned short port);

  std::shared_ptr<State> state_;
  unsigned short port_ = 0;
  bool tls_ = false;
};

}  // namespace winsim::testing
