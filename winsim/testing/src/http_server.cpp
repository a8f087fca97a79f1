/*
 * Runs an HTTP or HTTPS server on the loopback address that answers each path with the reply a
 * test has set, and records what clients asked. An accept thread starts one thread per connection;
 * that thread reads requests, picks the reply under the state's mutex and writes it with the mutex
 * released. Replies can also misbehave on purpose: hang, stall, trickle or break off in the head.
 * The destructor raises the stop flag, shuts the sockets down to wake blocked threads, and joins
 * the accept thread before the connection threads.
 */
#include "winsim/testing/http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>  // before Asio, which uses std::exchange without it

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace winsim::testing {

// The mutex guards the maps, the records, the observers and the lists of connections and threads.
// `tls` is filled before the accept thread starts and not changed afterwards, so connections use
// it without the lock.
struct TestHttpServer::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::mutex mutex;
  // Signalled after `stopping` is set; hanging, stalled and trickling replies wait on it.
  std::condition_variable stopped;
  bool stopping = false;
  // Shared with the connections answering them: a large body is never copied per request.
  std::map<std::string, std::shared_ptr<const Reply>> replies;
  std::map<std::string, int> counts;
  std::vector<Request> received;
  Observer observer;
  std::function<void(const Request&)> requestObserver;
  int observing = 0;  // calls of request observers under way
  std::condition_variable observed;
  std::vector<int> connections;  // native handles of open connections
  std::vector<std::thread> threads;
  std::thread acceptor_thread;
};

namespace {

using State = TestHttpServer::State;

// The largest part written at once, and the size of the pattern that generated bodies are cut
// from.
constexpr std::size_t kChunk = 1 << 20;

std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Room for the worst case lets a single deflate call finish; any result but Z_STREAM_END counts
  // as failure.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Letters a to z over and over, built once on first use. Answer sends each part of a generated
// body from the pattern's start, so the bytes depend on the part size: a full part ends with 'v'
// (1048575 % 26 is 21) and the next begins with 'a' again.
const std::string& Pattern() {
  static const std::string pattern = [] {
    std::string bytes(kChunk, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
  }();
  return pattern;
}

// The path of a request target: "/a/b?q" and "http://host:1/a/b?q" both give "/a/b".
std::string PathOf(std::string target) {
  if (const auto scheme = target.find("://"); scheme != std::string::npos) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  return target.substr(0, target.find_first_of("?#"));
}

void WaitForStop(State& state) {
  std::unique_lock lock(state.mutex);
  // The predicate is tested before sleeping, so a stop that came earlier is not missed.
  state.stopped.wait(lock, [&] { return state.stopping; });
}

// Waits `pause`; true when the server stops meanwhile.
bool StopsWithin(State& state, std::chrono::milliseconds pause) {
  std::unique_lock lock(state.mutex);
  return state.stopped.wait_for(lock, pause, [&] { return state.stopping; });
}

template <typename Stream>
bool WriteAll(Stream& stream, const char* data, std::size_t size) {
  boost::system::error_code error;
  asio::write(stream, asio::buffer(data, size), error);
  return !error;
}

// Sends the first `bytes` of the head, then ends the connection inside a TLS record: its header and a
// part of what it announces go out below TLS, and no closing message follows.
template <typename Stream>
void CutHead(Stream& stream, const bhttp::response<bhttp::empty_body>& response, std::size_t bytes) {
  std::ostringstream head;
  head << response.base();
  const std::string text = head.str();
  if (!WriteAll(stream, text.data(), std::min(bytes, text.size()))) return;
  // Only a TLS stream has a next layer. On a plain socket the cut head is all that is sent.
  if constexpr (requires { stream.next_layer(); }) {
    static const char kRecordBegun[] =
        "\x17\x03\x03\x00\x40"
        "0123456789";
    // Makes the SSL_shutdown that Serve calls later send no closing message, so the client sees a
    // connection that was cut.
    SSL_set_quiet_shutdown(stream.native_handle(), 1);
    // Written to the socket itself, past the encryption; the string's closing zero is left out.
    WriteAll(stream.next_layer(), kRecordBegun, sizeof kRecordBegun - 1);
  }
}

// Sends the reply; false when the connection must end.
template <typename Stream>
bool Answer(State& state, Stream& stream, const bhttp::request<bhttp::string_body>& request,
            const TestHttpServer::Reply& reply, const TestHttpServer::Request& record,
            const TestHttpServer::Observer& observer) {
  // The length announced is that of the compressed body, since those are the bytes sent.
  const std::string compressed = reply.gzip ? Gzip(reply.body) : std::string();
  const std::string& body = reply.gzip ? compressed : reply.body;
  // A nonzero generatedBytes takes the place of the body, so even a huge reply needs no memory of
  // its own.
  const std::uint64_t length = reply.generatedBytes ? reply.generatedBytes : body.size();
  bhttp::response<bhttp::empty_body> response;
  response.version(11);
  response.result(static_cast<unsigned>(reply.status));
  if (!reply.noLength) response.set(bhttp::field::content_length, std::to_string(length));
  if (reply.gzip) response.set(bhttp::field::content_encoding, "gzip");
  // Without a length the client can tell the end of the body only by the close, so Converse also
  // ends the connection after such a reply.
  if (reply.noLength || !request.keep_alive()) response.set(bhttp::field::connection, "close");
  // "Location: /b" becomes the name "Location" and the value "/b"; a line that ends at its colon
  // gets an empty value. Inserting rather than setting keeps repeated names, such as several
  // cookies, and leaves the fields set above in place.
  for (const auto& line : reply.headers) {
    const auto colon = line.find(':');
    const auto value = line.find_first_not_of(' ', colon + 1);
    response.insert(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  // The largest value stands for a whole head; any smaller one cuts it there and ends the
  // connection.
  if (reply.headBytes != std::numeric_limits<std::size_t>::max()) {
    CutHead(stream, response, reply.headBytes);
    return false;
  }
  bhttp::response_serializer<bhttp::empty_body> serializer(response);
  boost::system::error_code error;
  bhttp::write_header(stream, serializer, error);
  if (error) return false;
  // Told with 0 bytes once the head is out, for HEAD requests as well.
  if (observer) observer(record, reply.status, 0, length);
  // A HEAD reply carries the length a GET would have, but no body. The connection stays usable.
  if (request.method() == bhttp::verb::head) return true;

  // A stallAfter below the length holds the rest back; 0 sends the head alone.
  const std::uint64_t sent = std::min(length, reply.stallAfter);
  // An observed body goes out in tenths at most, so that each tenth is told.
  const std::size_t chunk =
      reply.trickleMilliseconds ? std::clamp<std::size_t>(reply.trickleBytes, 1, kChunk)
      : observer ? static_cast<std::size_t>(std::clamp<std::uint64_t>((length + 9) / 10, 1, kChunk))
                 : kChunk;
  for (std::uint64_t done = 0; done < sent;) {
    // The pause comes before each part, the first included, and a server stop cuts it short.
    if (reply.trickleMilliseconds && StopsWithin(state, std::chrono::milliseconds(reply.trickleMilliseconds)))
      return false;
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, sent - done));
    const char* data = reply.generatedBytes ? Pattern().data() : body.data() + done;
    if (!WriteAll(stream, data, part)) return false;
    // Tells the observer when a part reaches a further tenth. For 95 bytes the parts are (95 + 9)
    // / 10 = 10 long: after 10 bytes 100 / 95 is 1, up from 0, and the last 5 bytes lift it from 9
    // to 10. An empty body never enters the loop, so there is no division by zero.
    if (observer && (done + part) * 10 / length > done * 10 / length)
      observer(record, reply.status, done + part, length);
    done += part;
  }
  // The client waits for the missing bytes on an open connection until the server stops.
  if (sent < length) {
    WaitForStop(state);
    return false;
  }
  return true;
}

// Answers the requests of one connection in turn until the client closes, an error occurs or a
// reply calls for the end.
template <typename Stream>
void Converse(State& state, Stream& stream) {
  // Kept across requests, because a read may already take in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    // Beast limits request bodies by default, and large uploads would fail.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code error;
    // The header is read on its own because a client that sent "Expect: 100-continue" may hold its
    // body back until it is told to go on.
    bhttp::read_header(stream, buffer, parser, error);
    if (error) return;
    if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!WriteAll(stream, kContinue, sizeof kContinue - 1)) return;
    }
    // The same parser goes on from the header to the body.
    bhttp::read(stream, buffer, parser, error);
    if (error) return;
    const auto& request = parser.get();

    TestHttpServer::Request record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.version = static_cast<int>(request.version());
    for (const auto& field : request) record.headers.emplace_back(field.name_string(), field.value());
    record.body = request.body();
    // Counts and replies go by the path without its query, while the record keeps the full target.
    const std::string path = PathOf(record.target);
    static const auto notFound =
        std::make_shared<const TestHttpServer::Reply>(TestHttpServer::Reply{404, "not found"});
    std::shared_ptr<const TestHttpServer::Reply> reply = notFound;
    TestHttpServer::Observer observer;
    std::function<void(const TestHttpServer::Request&)> requestObserver;
    {
      // The reply and both observers are copied in one step, so a later Serve or Observe does not
      // disturb this answer. The request is recorded before it is answered: a client that has its
      // reply will find it in Received.
      std::lock_guard lock(state.mutex);
      ++state.counts[path];
      state.received.push_back(record);
      if (const auto it = state.replies.find(path); it != state.replies.end()) reply = it->second;
      observer = state.observer;
      requestObserver = state.requestObserver;
      // Counted under the lock that covers the copy, so OnRequest cannot miss a call about to
      // begin.
      if (requestObserver) ++state.observing;
    }
    if (requestObserver) {
      // Runs without the lock, so the observer may call Serve or Received. It must not call
      // OnRequest, which would wait for this very call to end.
      requestObserver(record);
      {
        std::lock_guard lock(state.mutex);
        --state.observing;
      }
      state.observed.notify_all();
    }
    // Sends nothing at all; the client is left waiting until the server stops.
    if (reply->hang) return WaitForStop(state);
    if (!Answer(state, stream, request, *reply, record, observer)) return;
    if (!request.keep_alive() || reply->noLength) return;
  }
}

void Serve(State& state, tcp::socket socket) {
  // Each part of a reply leaves when it is written, as web servers send theirs: otherwise a part written
  // after a small one waits for the client's delayed acknowledgement (40 ms) before it leaves.
  boost::system::error_code noDelay;
  socket.set_option(tcp::no_delay(true), noDelay);
  if (state.tls) {
    // The stream only refers to the socket, which stays open for the clean-up below.
    asio::ssl::stream<tcp::socket&> stream(socket, *state.tls);
    boost::system::error_code error;
    stream.handshake(asio::ssl::stream_base::server, error);
    if (!error) {
      Converse(state, stream);
      SSL_shutdown(stream.native_handle());  // close_notify, without waiting for the peer's
    }
  } else {
    Converse(state, socket);
  }
  const int fd = socket.native_handle();
  {
    std::lock_guard lock(state.mutex);
    // Taken off the list before the close. The system may reuse the number afterwards, and the
    // destructor would then shut down a descriptor that is not ours.
    state.connections.erase(std::remove(state.connections.begin(), state.connections.end(), fd),
                            state.connections.end());
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Holding the state by shared pointer, here and in each connection thread, keeps it alive as long
// as a thread uses it.
void AcceptLoop(std::shared_ptr<State> state) {
  for (;;) {
    tcp::socket socket(state->io);
    boost::system::error_code error;
    state->acceptor.accept(socket, error);
    // The stop check and the entry in the list are one step under the lock. Either the destructor
    // finds this connection and shuts it down, or the loop sees `stopping` and drops the socket.
    std::lock_guard lock(state->mutex);
    if (error || state->stopping) return;
    state->connections.push_back(socket.native_handle());
    state->threads.emplace_back([state, s = std::move(socket)]() mutable { Serve(*state, std::move(s)); });
  }
}

}  // namespace

// Port 0 lets the system choose. The acceptor closes on return, so nothing holds the port for the
// caller.
unsigned short FreeLoopbackPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Clients can connect, because the kernel completes the handshake for a listening socket, but they
// never get an answer.
SilentListener::SilentListener() {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 when bound, so getsockname has to write the chosen one back into the
  // address.
  socklen_t size = sizeof address;
  // Connections wait in the backlog, never accepted.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_, 64) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // A constructor that throws gets no destructor call, so the socket is closed here.
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("no loopback port to listen on");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  ::close(socket_);
}

// Takes effect from the next request on; an answer under way keeps the observer it copied.
void TestHttpServer::Observe(Observer observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

// Compares names without regard to case and gives the first match, or an empty string when there
// is none.
std::string TestHttpServer::Request::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, name)) return value;
  return {};
}

TestHttpServer::TestHttpServer(unsigned short port) : state_(std::make_shared<State>()) {
  Start(port);
}

TestHttpServer::TestHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                               unsigned short port)
    : state_(std::make_shared<State>()), tls_(true) {
  // The context must be complete before Start, which lets connections in.
  state_->tls.emplace(asio::ssl::context::tls_server);
  state_->tls->use_certificate_chain_file(certificate.string());
  state_->tls->use_private_key_file(key.string(), asio::ssl::context::pem);
  Start(port);
}

void TestHttpServer::Start(unsigned short port) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state_->acceptor.open(endpoint.protocol());
  // Allows a port to be bound again while old connections on it are still in TIME_WAIT.
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Read back because the caller may have passed 0; Url needs the real number.
  port_ = state_->acceptor.local_endpoint().port();
  state_->acceptor_thread = std::thread(AcceptLoop, state_);
}

TestHttpServer::~TestHttpServer() {
  {
    // Under the lock no connection can join or leave the list while its sockets are shut down.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Shutting the sockets down wakes the threads blocked on them.
    ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
    for (const int fd : state_->connections) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopped.notify_all();
  // Joined first: only the accept thread adds to `threads`, so the loop below can walk the list
  // without the lock.
  state_->acceptor_thread.join();
  for (auto& thread : state_->threads) thread.join();
}

// Replaces the pointer, not the reply behind it, so a connection still sending the former reply is
// unaffected.
void TestHttpServer::Serve(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[path] = std::make_shared<const Reply>(std::move(reply));
}

void TestHttpServer::Redirect(const std::string& path, int status, const std::string& location) {
  Reply reply;
  reply.status = status;
  reply.headers.push_back("Location: " + location);
  Serve(path, std::move(reply));
}

std::string TestHttpServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Expects the path without a query, as it is counted; a path never asked for gives 0.
int TestHttpServer::Requests(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

// Waits until no observer call is running. After the return the former observer is no longer used,
// and what it captured may go. The wait releases the mutex, which the calls need to count
// themselves out.
void TestHttpServer::OnRequest(std::function<void(const Request&)> observer) {
  std::unique_lock lock(state_->mutex);
  state_->requestObserver = std::move(observer);
  state_->observed.wait(lock, [this] { return state_->observing == 0; });
}

std::vector<TestHttpServer::Request> TestHttpServer::Received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

}  // namespace winsim::testing
