// The automation for other processes: each serving process listens on
// <root>/system/ui/<pid>.sock (a folder only its owner may enter); a request
// is one JSON line, the reply one JSON line.
#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/desktop.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "window_state.h"

using nlohmann::json;

namespace winsim::ui {
namespace {

constexpr size_t kWorkers = 4;
// Bounds two lists separately: connections still sending their line, where the oldest is dropped,
// and complete requests waiting for a worker, where the newest is refused.
constexpr size_t kMaxPending = 64;
// Receive closes a connection whose line has grown past this without a newline.
constexpr size_t kMaxRequest = 1u << 20;
// Enforced by the asking side, in SendCommand; the server does not limit what it sends.
constexpr size_t kMaxReply = 64u << 20;
// For a request line to arrive, and for a reply to be taken.
constexpr std::chrono::milliseconds kRequestTime{5'000};
// Used on both sides: it bounds each blocking send, and SendCommand adds it to the automation
// timeout when it waits for the reply.
constexpr std::chrono::milliseconds kReplyTime{5'000};
// A reply that succeeded: this, the result's text, "}".
constexpr std::string_view kResultPrefix = "{\"ok\": true, \"result\": ";

std::filesystem::path SocketFolder() {
  return Machine::Current().SystemDir() / "ui";
}

std::filesystem::path SocketOf(DWORD processId) {
  return SocketFolder() / (std::to_string(processId) + ".sock");
}

sockaddr_un AddressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The text must stay shorter than the array so that the zero fill leaves a terminator: with 108
  // bytes, 107 characters fit.
  if (text.size() >= sizeof address.sun_path) throw AutomationError("socket path too long: " + text);
  text.copy(address.sun_path, text.size());
  return address;
}

// Writes a window in the form that WindowOf reads back from a request.
std::string HexOf(HWND window) {
  std::ostringstream text;
  text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(window);
  return text.str();
}

HWND WindowOf(const json& request) {
  const std::string text = request.at("window").get<std::string>();
  std::uint64_t value = 0;
  // Eighteen characters are "0x" and 16 digits, the most a 64-bit value takes. The prefix is
  // checked and skipped by hand because from_chars does not accept it in base 16.
  const bool hex =
      text.size() > 2 && text.size() <= 18 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const auto [end, error] =
      hex ? std::from_chars(text.data() + 2, text.data() + text.size(), value, 16) : std::from_chars_result{};
  // The whole text must be consumed and the value not be zero: "0x1a2b" passes, while "1a2b",
  // "0x12g" and "0x0" are refused.
  if (!hex || error != std::errc() || end != text.data() + text.size() || value == 0)
    throw AutomationError("bad window \"" + text + "\": a window is 0x followed by hex digits");
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

std::string Base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the terminator that EVP_EncodeBlock
  // writes. Five bytes need 4 * 2 + 1 = 9, and the resize to the returned length of 8 drops the
  // terminator again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

// A request's element handle: a positive whole number.
ElementHandle HandleOf(const json& value) {
  // The parser stores whole numbers from 0 up as unsigned, so -1, 1.5 and "7" fail the first test
  // and 0 fails the second.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0)
    throw AutomationError("bad element " + value.dump());
  return ElementHandle{value.get<std::uint64_t>()};
}

json Rect(const RECT& rect) {
  return {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
}

json ListWindows() {
  json list = json::array();
  for (const auto& entry : winsim::user::ListWindows()) {
    json item{{"window", HexOf(entry.window)},
              {"class", ToUtf8(entry.className)},
              {"title", ToUtf8(entry.title)},
              {"document", html::WindowOf(entry.window) != nullptr},
              {"rect", Rect(entry.rect)},
              {"child", entry.child},
              {"visible", entry.visible},
              {"topmost", entry.topmost},
              {"z", entry.z}};
    // The same handle goes out under "parent" for a child window and under "owner" for a top-level
    // one; the key is left out when there is neither.
    if (entry.parent) item[entry.child ? "parent" : "owner"] = HexOf(entry.parent);
    // "text" and "type" appear only on message boxes, so a client can tell a box by their
    // presence.
    if (const auto box = winsim::user::FindMessageBox(entry.window)) {
      item["text"] = ToUtf8(box->text);
      item["type"] = box->type;
    }
    list.push_back(item);
  }
  return list;
}

// Runs one request on the worker's thread. Verbs that only act return null, which reaches the
// client as the result "null". Failures are thrown, including the one at() raises for a missing
// field, and Answer turns them into an error reply.
json Serve(const json& request) {
  const std::string verb = request.at("verb").get<std::string>();
  if (verb == "windows") return ListWindows();
  if (verb == "click") {
    // An element handle takes precedence: when a request carries both, the selector is not looked
    // at. The verbs "set" and "keys" follow the same rule.
    if (request.contains("element"))
      Click(WindowOf(request), HandleOf(request["element"]));
    else
      Click(WindowOf(request), request.at("selector").get<std::string>());
    return nullptr;
  }
  if (verb == "set" || verb == "keys") {
    const std::wstring text = FromUtf8(request.at(verb == "set" ? "value" : "keys").get<std::string>());
    const bool byHandle = request.contains("element");
    if (verb == "set" && byHandle) SetValue(WindowOf(request), HandleOf(request["element"]), text);
    if (verb == "set" && !byHandle)
      SetValue(WindowOf(request), request.at("selector").get<std::string>(), text);
    if (verb == "keys" && byHandle) PressKeys(WindowOf(request), HandleOf(request["element"]), text);
    if (verb == "keys" && !byHandle)
      PressKeys(WindowOf(request), request.at("selector").get<std::string>(), text);
    return nullptr;
  }
  if (verb == "page") {
    // Left empty when the request names no frame, and passed on to MirrorDocument that way.
    std::optional<ElementHandle> frame;
    if (request.contains("frame")) frame = HandleOf(request["frame"]);
    const auto page = MirrorDocument(WindowOf(request), request.at("links").get<std::string>(), frame);
    return {{"revision", page.revision}, {"html", page.html}};
  }
  if (verb == "file")
    return Base64(MirrorFile(WindowOf(request), FromUtf8(request.at("url").get<std::string>()),
                             request.at("links").get<std::string>()));
  if (verb == "find") return CanAct(WindowOf(request), request.at("selector").get<std::string>());
  if (verb == "answer") {
    AnswerBox(WindowOf(request), request.at("button").get<int>());
    return nullptr;
  }
  if (verb == "folder") {
    SelectFolder(WindowOf(request), FromUtf8(request.at("folder").get<std::string>()));
    return nullptr;
  }
  if (verb == "close") {
    Close(WindowOf(request));
    return nullptr;
  }
  if (verb == "tray-click") {
    // Any button other than "right" counts as left. The right one is sent as a release, the left
    // one as a press.
    const UINT button =
        request.value("button", std::string("left")) == "right" ? WM_RBUTTONUP : WM_LBUTTONDOWN;
    const json id = request.value("id", json(0));
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > std::numeric_limits<UINT>::max())
      throw AutomationError("bad icon id " + id.dump());
    if (!winsim::user::ClickNotifyIcon(WindowOf(request), id.get<UINT>(), button))
      throw AutomationError("no such icon");
    return nullptr;
  }
  if (verb == "taskbar-created") {
    winsim::user::PostTaskbarCreated();
    return nullptr;
  }
  if (verb == "display-change") {
    winsim::user::SendDisplayChange();
    return nullptr;
  }
  throw AutomationError("unknown request \"" + verb + "\"");
}

// Writes all of `text`; a peer that has gone away is no signal to this process.
void SendAll(int connection, const std::string& text) {
  // A send may take only part of the text, so the loop goes on from where it stopped. An error or
  // an expired send timeout ends it silently; the caller is not told that the text was cut short.
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void SetTimeout(int connection, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  // Splits milliseconds into seconds and microseconds: 5250 ms become 5 s and 250000 us.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(connection, SOL_SOCKET, option, &value, sizeof value);
}

// The text of a request's result. A dump comes as the engine wrote it: a
// page's depth never reaches a recursive reader or writer here.
std::string ResultText(const json& request) {
  if (request.at("verb") == "dump") return Dump(WindowOf(request));
  return Serve(request).dump(1);
}

// Takes over the connection from the queue: whatever the request does, one reply is attempted and
// the connection is closed.
void Answer(int connection, const std::string& line) {
  std::string reply;
  try {
    // Parsing happens inside the try, so a malformed line gets an error reply like any failed
    // verb. The prefix is joined on as text, and SendCommand looks for exactly these bytes.
    reply = std::string(kResultPrefix) + ResultText(json::parse(line)) + "}";
  } catch (const std::exception& e) {
    // This object never begins with kResultPrefix, which is how SendCommand tells a failure from a
    // result.
    reply = json{{"ok", false}, {"error", e.what()}}.dump();
  }
  // Back to blocking writes, bounded, for a reply of any length.
  ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) & ~O_NONBLOCK);
  SetTimeout(connection, SO_SNDTIMEO, kReplyTime);
  SendAll(connection, reply + "\n");
  ::close(connection);
}

// One reader thread gathers the request lines of every connection (each must
// arrive within kRequestTime, at most kMaxPending connections wait, the oldest
// giving way) and a few workers answer them in turn: however many clients
// connect, or stay silent, the server keeps a fixed number of threads.
class Server {
 public:
  // The threads are detached and hold `this`, so a Server must never be destroyed;
  // StartCommandServer allocates it and does not delete it.
  explicit Server(int listener) : listener_(listener) {
    for (size_t i = 0; i < kWorkers; ++i) std::thread([this] { Work(); }).detach();
    std::thread([this] { Read(); }).detach();
  }

 private:
  struct Pending {
    int connection;
    std::string line;
    std::chrono::steady_clock::time_point deadline;
  };

  // The only thread that touches pending_, which therefore needs no lock. Each round rebuilds the
  // poll set, waits until data arrives or the nearest deadline passes, reads or drops the waiting
  // connections, and last accepts a new one.
  [[noreturn]] void Read() {
    for (;;) {
      std::vector<pollfd> polled{{listener_, POLLIN, 0}};
      auto now = std::chrono::steady_clock::now();
      // A negative wait makes poll sleep without limit, which is right while no connection has a
      // deadline.
      auto wait = std::chrono::milliseconds(-1);
      for (const Pending& p : pending_) {
        polled.push_back({p.connection, POLLIN, 0});
        // Rounded up, so that 0.4 ms left becomes 1 ms; rounding down would give 0 and make the
        // loop spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now);
        if (wait.count() < 0 || left < wait) wait = std::max(left, std::chrono::milliseconds(0));
      }
      // A failed poll, such as one interrupted by a signal, leaves nothing usable in revents, so
      // the round starts over.
      if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) < 0) continue;
      now = std::chrono::steady_clock::now();
      // Past the listener, polled[i + 1] is pending_[i]; collected before the list changes.
      std::vector<Pending> kept;
      for (size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        // Reading comes before the deadline test, so a line that is already there is still served
        // when the deadline has just passed. After false the descriptor belongs to a worker or is
        // closed, and must not be touched here.
        if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) && !Receive(p)) continue;
        if (now >= p.deadline) {
          ::close(p.connection);
          continue;
        }
        kept.push_back(std::move(p));
      }
      pending_ = std::move(kept);
      // Comes last because Accept changes pending_, whose positions must match polled until the
      // loop above is done. One connection is taken per round; if more wait, the next poll returns
      // at once.
      if (polled[0].revents & POLLIN) Accept(now);
    }
  }

  void Accept(std::chrono::steady_clock::time_point now) {
    // Non-blocking, so that Receive can read until nothing is left without one slow client holding
    // up the only reader thread.
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) return;
    // Connections are appended on arrival and keep their order when the list is rebuilt, so the
    // front is the oldest.
    if (pending_.size() >= kMaxPending) {
      ::close(pending_.front().connection);
      pending_.erase(pending_.begin());
    }
    pending_.push_back({connection, {}, now + kRequestTime});
  }

  // Reads what has arrived; false once the connection has left the list (its
  // line is complete and queued, or it is closed).
  bool Receive(Pending& p) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(p.connection, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // The peer closed, or the read failed, before a newline came: the unfinished line is dropped
      // without a reply.
      if (n <= 0) break;
      const std::string_view received(buffer, static_cast<size_t>(n));
      const size_t newline = received.find('\n');
      // Without a newline the position is npos and the whole chunk is taken. Bytes after a newline
      // are discarded, so a connection carries one request.
      p.line.append(received.substr(0, newline));
      if (newline != std::string_view::npos) {
        Queue(p.connection, std::move(p.line));
        return false;
      }
      if (p.line.size() > kMaxRequest) break;
    }
    ::close(p.connection);
    return false;
  }

  void Queue(int connection, std::string line) {
    std::lock_guard lock(mutex_);
    // With 64 requests already waiting, the new connection is closed without a reply; its sender
    // then reports that the process gave no answer.
    if (queue_.size() >= kMaxPending) {
      ::close(connection);
      return;
    }
    queue_.emplace_back(connection, std::move(line));
    ready_.notify_one();
  }

  // The lock covers only taking a request off the queue. Answer runs outside it, so that a slow
  // request blocks neither the reader nor the other workers.
  [[noreturn]] void Work() {
    for (;;) {
      std::pair<int, std::string> request;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        request = std::move(queue_.front());
        queue_.pop_front();
      }
      Answer(request.first, request.second);
    }
  }

  const int listener_;
  std::vector<Pending> pending_;  // the reader's own
  std::mutex mutex_;
  std::condition_variable ready_;
  // Shared by the reader and the workers; touched only with mutex_ held.
  std::deque<std::pair<int, std::string>> queue_;
};

}  // namespace

void StartCommandServer() {
  std::filesystem::create_directories(SocketFolder());
  ::chmod(SocketFolder().c_str(), 0700);
  const auto path = SocketOf(GetCurrentProcessId());
  // A killed process leaves its socket file behind, and a later process may get the same number;
  // bind would fail on the existing path.
  std::filesystem::remove(path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0)
    throw AutomationError("cannot serve on " + path.string());
  // The socket goes with the process (a killed process leaves it; senders
  // then find nobody listening).
  static struct Remover {
    std::filesystem::path path;
    // Runs at normal process exit. The error code form of remove keeps an exception from leaving
    // the destructor.
    ~Remover() {
      std::error_code error;
      if (!path.empty()) std::filesystem::remove(path, error);
    }
  } remover;
  remover.path = path;
  // Lives as long as the process, as its threads do.
  new Server(listener);
}

// Goes by file names alone and does not connect, so a socket left by a killed process is listed
// too. If the folder cannot be opened, the list is empty.
std::vector<DWORD> ServingProcesses() {
  std::vector<DWORD> serving;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(SocketFolder(), error)) {
    if (entry.path().extension() != ".sock") continue;
    // Only a process number names a socket; other names are passed over.
    const std::string stem = entry.path().stem().string();
    DWORD processId = 0;
    const auto [end, failed] = std::from_chars(stem.data(), stem.data() + stem.size(), processId);
    // The whole stem has to be digits that fit a DWORD: "4242.sock" gives 4242, "42a.sock" is
    // passed over.
    if (!stem.empty() && failed == std::errc() && end == stem.data() + stem.size())
      serving.push_back(processId);
  }
  return serving;
}

// Sends one request line and returns the result's JSON text. An error reply, an unreadable one, a
// timeout or a process that does not listen all end in an AutomationError.
std::string SendCommand(DWORD processId, const std::string& request) {
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(SocketOf(processId));
  if (connection < 0 ||
      ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (connection >= 0) ::close(connection);
    throw AutomationError("process " + std::to_string(processId) + " serves no automation");
  }
  SetTimeout(connection, SO_SNDTIMEO, kReplyTime);
  // Waits longer than the automation timeout, so that a request that uses up all of that time can
  // still deliver its reply.
  SetTimeout(connection, SO_RCVTIMEO, AutomationTimeout() + kReplyTime);
  SendAll(connection, request + "\n");
  std::string reply;
  char buffer[4096];
  bool timedOut = false;
  // The server's close ends the reply, not a newline: results written with an indent span several
  // lines.
  for (;;) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    // Tested before appending, so the reply can pass the limit by no more than one buffer before
    // the loop stops.
    if (n <= 0 || reply.size() > kMaxReply) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(connection);
  if (reply.size() > kMaxReply)
    throw AutomationError("process " + std::to_string(processId) + " answered more than " +
                          std::to_string(kMaxReply) + " bytes");
  if (timedOut)
    throw AutomationError("process " + std::to_string(processId) + " did not answer within " +
                          std::to_string((AutomationTimeout() + kReplyTime).count()) + " ms");
  // A result passes through as the process wrote it.
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  // Cuts the result out without parsing it, so a deeply nested dump needs no recursion here
  // either: {"ok": true, "result": null} gives "null".
  if (reply.starts_with(kResultPrefix) && reply.ends_with('}'))
    return reply.substr(kResultPrefix.size(), reply.size() - kResultPrefix.size() - 1);
  const json answer = json::parse(reply, nullptr, false);
  // The parser is told not to throw, so an empty or cut off reply yields a discarded value, which
  // is no object and ends here.
  if (!answer.is_object()) throw AutomationError("process " + std::to_string(processId) + " gave no answer");
  throw AutomationError(answer.value("error", std::string("failed")));
}

}  // namespace winsim::ui
