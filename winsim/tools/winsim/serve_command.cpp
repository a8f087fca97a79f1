// `winsim ui serve`: the machine's screen in a browser. An HTTP server on
// 127.0.0.1 whose every address starts with a random token (else 403) shows
// the visible windows of the processes that serve the automation at their
// rectangles, their pages through the engine's mirror, message boxes as forms
// and the notification area; its one script sends the user's input back, and
// server-sent events tell it of changes.
#include <sys/socket.h>

#include <utility>  // before Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include <winsim/ui_automation.h>

#include "commands.h"
#include "mirror_assets.h"
#include "mirror_screen.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace winsim::tool {
namespace {

// Run drops a new connection while this many sessions are open. Each session has its own thread,
// so this also bounds the session threads.
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxHeader = 8 << 10;
// Session hands both limits to the parser. A request that passes either is answered with 413 and
// its connection ends.
constexpr size_t kMaxBody = 64 << 10;
// A connection idle this long ends; a write must be taken within it too.
constexpr std::chrono::seconds kIdle{15};
// How often the screen is looked at while a browser listens for changes.
constexpr std::chrono::milliseconds kLook{250};
// A comment on the event stream keeps the browser's connection open.
constexpr std::chrono::seconds kKeepAlive{10};

std::string NewToken() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each call to the device supplies four bits, one hex digit, so the 32 digits carry 128 bits.
  for (int i = 0; i < 32; ++i) token += kHex[device() & 15];
  return token;
}

// The same text, compared in time that does not tell where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // The differences of all bytes are gathered without leaving the loop early. Only a difference in
  // length returns at once, and Inner cuts its argument to the right length beforehand.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      unsigned value = 0;
      // Two digits must follow the percent sign. With "%41" i is 0 and the size 3, so 2 >= 3 is
      // false and the digits are read; "%4" has size 2 and is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      // Both digits must have been used: for "%4g" from_chars stops after the 4 without an error,
      // and only the end pointer shows it.
      if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
    }
  }
  return out;
}

// The value of `name` in a query ("a=1&b=2"), decoded.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t equals = pair.find('=');
    // Names are compared as they stand, undecoded. A name without "=" is passed over, so
    // "url&url=x" yields "x". The first pair that has a value decides, and if its escapes are
    // malformed the result is empty just as for a missing name.
    if (pair.substr(0, equals) == name && equals != std::string_view::npos)
      return PercentDecoded(pair.substr(equals + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The content type is chosen by the extension alone. "a/b.PNG?v=1" loses its query, then yields
// "PNG", which is lowered to "png" and found as image/png. Send adds nosniff, so the browser goes
// by this answer and does not guess from the bytes; a kind that pages need must therefore be in
// the table.
std::string_view TypeOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // A dot in a directory name does no harm: "a.b/c" yields "b/c", which matches no entry and falls
  // to the general type.
  const size_t dot = url.rfind('.');
  std::string extension(dot == std::string_view::npos ? std::string_view() : url.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"css", "text/css; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [name, type] : kTypes)
    if (extension == name) return type;
  return "application/octet-stream";
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Run accepts connections and gives each a detached thread in Session, while one more thread in
// Watch looks for changes of the screen. Session answers requests one after another through
// Answer, or turns the connection into an event stream in Events. The strings made in the
// constructor do not change afterwards and are read without a lock; generation_ and watchers_ are
// shared under mutex_.
class Mirror {
 public:
  Mirror(unsigned short port) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
    // Port 0 lets the system choose a free port, so the number is read back from the bound socket.
    // Url, the Host check and the policy all need the real one.
    const unsigned short bound = acceptor_.local_endpoint().port();
    host_ = "127.0.0.1:" + std::to_string(bound);
    links_ = "/" + token_ + "/";
    // The policy names mirror.js by its full address as the one script source, so inline scripts
    // and scripts from other addresses do not run in a mirrored page. Inline styles and data:
    // images and fonts are allowed, and form-action 'none' stops forms from being submitted by the
    // browser itself.
    policy_ = "default-src 'none'; script-src http://" + host_ + links_ +
              "mirror.js; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
              "frame-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'self'";
  }

  std::string Url() const { return "http://" + host_ + links_; }

  // The detached threads use this object through `this`. That holds because Run never returns, so
  // the Mirror outlives them.
  [[noreturn]] void Run() {
    std::thread([this] { Watch(); }).detach();
    for (;;) {
      // Each connection has an io_context of its own that only its session thread runs, so Step
      // can block in run() and restart it without touching other connections. The closure shares
      // ownership to keep it alive for the whole session.
      auto context = std::make_shared<asio::io_context>();
      beast::error_code error;
      tcp::socket socket = acceptor_.accept(*context, error);
      if (error) continue;
      // Only this loop raises the count, so checking first and adding afterwards cannot let two
      // connections in at once; session threads only lower it.
      if (connections_ >= kMaxConnections) continue;  // closed as it goes
      ++connections_;
      std::thread([this, context, socket = std::move(socket)]() mutable {
        Session(*context, std::move(socket));
        --connections_;
      }).detach();
    }
  }

 private:
  // Runs one asynchronous step to its end or the idle deadline.
  template <typename Start>
  static beast::error_code Step(asio::io_context& io, beast::tcp_stream& stream, Start start) {
    beast::error_code result;
    stream.expires_after(kIdle);
    start([&result](beast::error_code error, size_t) { result = error; });
    // An io_context that ran out of work stays stopped, and run() would return at once on the next
    // step without this restart.
    io.restart();
    io.run();
    return result;
  }

  void Session(asio::io_context& io, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // The buffer lives as long as the connection, since a read may take in bytes of the next
    // request. The parser is made anew for each request because it can parse only one message.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kMaxHeader);
      parser.body_limit(kMaxBody);
      const auto error = Step(io, stream, [&](auto done) { http::async_read(stream, buffer, parser, done); });
      // A browser that closed the connection between requests, or stayed idle too long, gets no
      // answer.
      if (error == http::error::end_of_stream || error == beast::error::timeout) return;
      if (error) {
        const int status = error == http::error::body_limit || error == http::error::header_limit ? 413 : 400;
        // The request could not be parsed, so an empty one stands in for it. The connection ends
        // afterwards because the start of the next request in the bytes is unknown.
        Send(io, stream, Plain(Request{}, status, "bad request: " + error.message()), false);
        return;
      }
      Request& request = parser.get();
      // This is asked before Answer because an event stream keeps the connection to its end and
      // has no single response to send.
      if (IsEvents(request)) {
        Events(io, stream);
        return;
      }
      const bool keep = request.keep_alive();
      if (!Send(io, stream, Answer(request), keep) || !keep) return;
    }
  }

  bool Send(asio::io_context& io, beast::tcp_stream& stream, Response response, bool keep) {
    response.keep_alive(keep);
    response.set("Content-Security-Policy", policy_);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    // Sets the length header from the body, so it has to come after the body is filled in; a kept
    // connection needs it to tell where the response ends.
    response.prepare_payload();
    return !Step(io, stream, [&](auto done) { http::async_write(stream, response, done); });
  }

  static Response Plain(const Request& request, int status, const std::string& text) {
    Response response{static_cast<http::status>(status), request.version() ? request.version() : 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text + "\n";
    return response;
  }

  static Response Typed(const Request& request, std::string_view type, std::string body) {
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, std::string(type));
    response.body() = std::move(body);
    return response;
  }

  // The path after the token, or nothing for a request that does not know it
  // or names another host.
  std::optional<std::string_view> Inner(const Request& request) const {
    const std::string_view target(request.target().data(), request.target().size());
    const auto field = request[http::field::host];
    const std::string_view host(field.data(), field.size());
    if (host != host_ || target.size() < links_.size() ||
        !SameSecret(target.substr(0, links_.size()), links_))
      return std::nullopt;
    // The view points into the request's target and is valid only as long as the request. For
    // "/TOKEN/w/12/0x5/page" it is "w/12/0x5/page".
    return target.substr(links_.size());
  }

  bool IsEvents(const Request& request) const {
    const auto inner = Inner(request);
    return inner && request.method() == http::verb::get && *inner == "events";
  }

  Response Answer(const Request& request) {
    const auto inner = Inner(request);
    // Comes before any look at the path, so a request without the token gets the same 403 whether
    // or not the path exists.
    if (!inner) return Plain(request, 403, "forbidden");
    const size_t question = inner->find('?');
    const std::string_view path = inner->substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : inner->substr(question + 1);
    const bool get = request.method() == http::verb::get;
    try {
      if (path == "act") {
        // Input changes the state of programs, so it is taken only as POST; a link or an image
        // address, which the browser fetches with GET, cannot trigger it.
        if (request.method() != http::verb::post) return Plain(request, 405, "input is posted");
        mirror::Act(request.body());
        return Plain(request, 200, "done");
      }
      if (!get) return Plain(request, 405, "only GET here");
      if (path.empty()) return Typed(request, "text/html; charset=utf-8", mirror::kScreenPage);
      if (path == "mirror.js") return Typed(request, "text/javascript; charset=utf-8", mirror::kScript);
      if (path == "screen.css") return Typed(request, "text/css; charset=utf-8", mirror::kScreenSheet);
      if (path == "screen") return Typed(request, "application/json", mirror::Screen(links_).dump());
      if (path.starts_with("w/")) return WindowFile(request, path.substr(2), query);
      return Plain(request, 404, "nothing here");
    } catch (const mirror::RequestError& e) {
      // The errors of the mirror bring their own status, while a process that fails to answer the
      // automation becomes 502, as from a gateway.
      return Plain(request, e.status(), e.what());
    } catch (const ui::AutomationError& e) {
      return Plain(request, 502, e.what());
    } catch (const std::exception& e) {
      // Whatever else one request meets ends that request only.
      return Plain(request, 500, e.what());
    }
  }

  // "PID/HWND/page", "PID/HWND/frame/HANDLE" or "PID/HWND/file" with "url".
  Response WindowFile(const Request& request, std::string_view path, std::string_view query) {
    // For "12/0x5/frame/7" the slashes are at 2 and 6, giving pid "12", window "0x5" and what
    // "frame/7". Without a first slash `second` becomes npos too, so one check covers both.
    const size_t first = path.find('/');
    const size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
    if (second == std::string_view::npos) return Plain(request, 404, "nothing here");
    const std::string pid(path.substr(0, first));
    const std::string window(path.substr(first + 1, second - first - 1));
    const std::string_view what = path.substr(second + 1);
    if (what == "page")
      return Typed(request, "text/html; charset=utf-8", mirror::Page(pid, window, 0, links_));
    if (what.starts_with("frame/")) {
      std::uint64_t frame = 0;
      const std::string_view number = what.substr(6);
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), frame);
      // Zero is refused because it is the value passed to mirror::Page for the window's own page.
      // The whole rest must be a decimal number, so "7/x" is refused too.
      if (error != std::errc() || end != number.data() + number.size() || frame == 0)
        return Plain(request, 400, "bad frame");
      return Typed(request, "text/html; charset=utf-8", mirror::Page(pid, window, frame, links_));
    }
    if (what == "file") {
      const auto url = QueryValue(query, "url");
      if (!url || url->empty()) return Plain(request, 400, "which file?");
      return Typed(request, TypeOf(*url), mirror::File(pid, window, *url, links_));
    }
    return Plain(request, 404, "nothing here");
  }

  // The event stream: one event at once and one whenever the screen changes.
  void Events(asio::io_context& io, beast::tcp_stream& stream) {
    http::response<http::empty_body> header{http::status::ok, 11};
    header.set(http::field::content_type, "text/event-stream");
    header.set(http::field::cache_control, "no-store");
    header.set("Content-Security-Policy", policy_);
    // The stream has no length, so its end is the end of the connection.
    header.keep_alive(false);
    http::response_serializer<http::empty_body> serializer(header);
    if (Step(io, stream, [&](auto done) { http::async_write_header(stream, serializer, done); })) return;
    std::unique_lock lock(mutex_);
    ++watchers_;
    // Wakes Watch, which sleeps without a time limit while nobody listens.
    changed_.notify_all();
    std::uint64_t told = generation_;
    std::string event = "data: " + std::to_string(told) + "\n\n";
    for (;;) {
      // The write can last up to kIdle, so the mutex is released meanwhile; otherwise one slow
      // browser would hold up Watch and the other streams.
      lock.unlock();
      const auto error =
          Step(io, stream, [&](auto done) { asio::async_write(stream, asio::buffer(event), done); });
      lock.lock();
      if (error) break;
      // A change counted during the write is not lost: the condition already holds and the wait
      // ends at once. Several changes in that time become one event with the newest number, for
      // example 3 and then 6.
      changed_.wait_for(lock, kKeepAlive, [&] { return generation_ != told; });
      // The blank line ends an event. A line starting with a colon is a comment that the browser
      // ignores, but writing it also reveals a connection that has gone, so that watchers_ goes
      // down.
      event = generation_ != told ? "data: " + std::to_string(generation_) + "\n\n" : ": still here\n\n";
      told = generation_;
    }
    --watchers_;
  }

  // While a browser listens, looks at the screen every kLook and counts a
  // change when it differs from the last look.
  [[noreturn]] void Watch() {
    std::string last;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return watchers_ > 0; });
      // Asking the processes for the screen can take time, so it is done without the mutex.
      lock.unlock();
      std::string now;
      try {
        now = mirror::Screen(links_).dump();
      } catch (const std::exception&) {
        // A failed look counts as an empty screen: listeners are told once when it starts to fail
        // and once when it works again, not at every look.
        now.clear();
      }
      lock.lock();
      // `last` survives times without listeners, so a change made meanwhile is counted at the
      // first look afterwards. It starts empty, so the first successful look raises the generation
      // from 0 to 1.
      if (now != last) {
        last = std::move(now);
        ++generation_;
        changed_.notify_all();
      }
      // The false condition makes this a full pause of kLook, even when a new listener notifies.
      // The mutex is free during it.
      changed_.wait_for(lock, kLook, [] { return false; });
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  // Made anew with each Mirror, so addresses from an earlier run of the server are answered with
  // 403.
  const std::string token_ = NewToken();
  std::string host_;
  std::string links_;
  std::string policy_;
  std::atomic<size_t> connections_{0};
  std::mutex mutex_;
  // Serves both directions: Events announces a new listener and Watch announces a new generation.
  // Both therefore use notify_all and wait on a condition of their own.
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  size_t watchers_ = 0;
};

}  // namespace

int ServeCommand(const Args& args) {
  constexpr const char* kServeUsage = "usage: winsim ui serve [--port N]\n";
  if (PrintedHelp(args, kServeUsage)) return 0;
  unsigned long port = 0;
  if (args.size() == 2 && args[0] == "--port") {
    const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), port);
    // The range is checked before the cast to unsigned short below, which would turn 65536 into 0
    // and so into any free port.
    if (args[1].empty() || error != std::errc() || end != args[1].data() + args[1].size() || port > 65535)
      throw std::invalid_argument("bad port \"" + args[1] + "\"");
  } else if (!args.empty()) {
    std::cerr << kServeUsage;
    return 2;
  }
  Mirror mirror(static_cast<unsigned short>(port));
  // The endl flushes the address, so a program reading it through a pipe gets it before Run blocks
  // for good.
  std::cout << mirror.Url() << std::endl;
  mirror.Run();
}

}  // namespace winsim::tool
