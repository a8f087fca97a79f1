/*
 * Starts a headless Chromium with a throwaway profile and drives it over a DevTools WebSocket. The
 * constructor learns the port from a file that the browser writes, then connects; Open makes a tab
 * and keeps its session id, which scripts, clicks and keys are sent to, so it has to come before
 * them. Commands run one at a time on the caller's thread through Connection::Call, which also
 * notes the network events it reads while waiting for a reply. A second thread only empties the
 * browser's error output, and End takes everything down in a fixed order.
 */
#include "winsim/testing/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace winsim::testing {
namespace {

// For the browser to announce its DevTools port, and for a reply.
constexpr std::chrono::seconds kStartTime{60};
constexpr std::chrono::seconds kReplyTime{30};

std::filesystem::path NewProfile() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so the pattern is a
  // writable string and holds the real folder name afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/winsim-browser-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a browser profile folder");
  return pattern;
}

// Reads the browser's error output up to its DevTools announcement; the text
// read, or throws when the output ends or the time is up first.
std::string AwaitAnnouncement(int fd) {
  // One deadline covers all reads together, so a browser that keeps printing other lines cannot
  // prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + kStartTime;
  std::string text;
  for (;;) {
    // The line end is awaited as well, since a read may stop in the middle of the announcement.
    if (text.find("DevTools listening on ") != std::string::npos &&
        text.find('\n', text.find("DevTools")) != std::string::npos)
      return text;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("chromium did not announce its DevTools port within " +
                               std::to_string(kStartTime.count()) + " s: " + text);
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero bytes mean that no process holds the write end any more. When the program could not be
    // run, the text already contains the child's own message.
    if (n <= 0) throw std::runtime_error("chromium ended or is not installed: " + text);
    text.append(buffer, static_cast<size_t>(n));
  }
}

// The port and path of DevToolsActivePort once the browser has written it
// (`watch` reports the profile folder's writes).
std::pair<std::string, std::string> ActivePort(int watch, const std::filesystem::path& profile) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTime;
  for (;;) {
    // The file is tried before each wait. A write that falls between this look and the poll is not
    // lost: its event is already queued and the poll returns at once. A file without both lines
    // counts as not yet written.
    std::ifstream file(profile / "DevToolsActivePort");
    std::string port, path;
    std::getline(file, port);
    std::getline(file, path);
    if (!port.empty() && !path.empty()) return {port, path};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{watch, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("chromium wrote no DevToolsActivePort");
    char events[4096];
    // What the events say does not matter; reading them empties the queue, so that the next poll
    // waits for a new write.
    [[maybe_unused]] const auto read = ::read(watch, events, sizeof events);
  }
}

}  // namespace

// The WebSocket and what was learnt from its events. The io_context runs only inside Step, so
// nothing is read from the socket between commands.
struct Browser::Connection {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> socket{io};
  // Starts at 1 because Call reads a message without an id as id 0, which must match no command.
  int nextId = 1;
  std::map<std::string, std::string> requests;  // address by request id
  std::vector<std::string> failed;

  // Collects failures as "address status" or "address error text", for instance an address
  // followed by 404. A loadingFailed event carries only the request id, so addresses are
  // remembered when requests are sent. Loads that were cancelled are not counted.
  void Note(const json& event) {
    const std::string method = event.value("method", "");
    const json params = event.value("params", json::object());
    const std::string id = params.value("requestId", "");
    if (method == "Network.requestWillBeSent") {
      requests[id] = params.value("request", json::object()).value("url", "");
    } else if (method == "Network.responseReceived") {
      const json response = params.value("response", json::object());
      const int status = response.value("status", 0);
      if (status >= 400) failed.push_back(response.value("url", "") + " " + std::to_string(status));
    } else if (method == "Network.loadingFailed" && !params.value("canceled", false)) {
      failed.push_back(requests[id] + " " + params.value("errorText", ""));
    }
  }

  // Runs one asynchronous step to its end, at most `wait`.
  template <typename Start>
  void Step(Start start, std::chrono::steady_clock::duration wait = kReplyTime) {
    // Makes an asynchronous operation behave like a blocking one with a time limit. `start` gets a
    // handler that stores the error code and ignores further arguments, so connect, handshake,
    // read and write all fit. The handler refers to this local variable, which is sound because
    // io.run() returns only when the operation is finished.
    beast::error_code result;
    beast::get_lowest_layer(socket).expires_after(wait);
    start([&result](beast::error_code error, auto&&...) { result = error; });
    // A finished run leaves the context stopped; without restart the next run would return at once
    // and the operation would never happen.
    io.restart();
    io.run();
    if (result) throw std::runtime_error("DevTools connection: " + result.message());
  }

  // The command's result; its reply is waited for `wait` at most, whatever events come meanwhile.
  json Call(const std::string& session, const std::string& method, const json& params,
            std::chrono::milliseconds wait = kReplyTime) {
    // Each read below gets only what is left of this time, so a steady stream of events cannot put
    // off the time-out. Sending the command has the limit of Step to itself.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const int id = nextId++;
    json message{{"id", id}, {"method", method}, {"params", params}};
    // Without a session the command goes to the browser itself, as Open needs for creating a tab
    // and attaching to it.
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump();
    Step([&](auto done) { socket.async_write(asio::buffer(text), done); });
    for (;;) {
      beast::flat_buffer buffer;
      Step([&](auto done) { socket.async_read(buffer, done); }, deadline - std::chrono::steady_clock::now());
      const json reply = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (!reply.is_object()) continue;
      // Events arrive on the same socket as replies, so they are noted here before the loop goes
      // on to look for the reply with our id.
      if (reply.contains("method")) Note(reply);
      if (reply.value("id", 0) != id) continue;  // an event, or another's reply
      if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
      return reply.value("result", json::object());
    }
  }
};

// Leaves either a connected browser or, once the child is started and anything after that throws,
// nothing running: the destructor does not run for a constructor that throws, so the catch block
// calls End itself.
Browser::Browser() : profile_(NewProfile()) {
  // Watched from before the start, so that the port file's writing is seen.
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, profile_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    throw std::runtime_error("cannot watch the browser profile folder");
  int pipe[2];
  // Both ends close on exec, but the copy that dup2 makes as the child's standard error does not,
  // so the browser keeps just that one.
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the browser");
  const std::string profileArgument = "--user-data-dir=" + profile_.string();
  std::vector<std::string> arguments = {"chromium",
                                        "--headless=new",
                                        "--remote-debugging-port=0",
                                        "--no-sandbox",
                                        profileArgument,
                                        "--disable-gpu",
                                        "--window-size=1920,1080",
                                        "--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--disable-extensions",
                                        "--disable-dev-shm-usage",
                                        "about:blank"};
  // Parent and child both call setpgid, so the group exists whichever of them runs first. The
  // browser's own children join that group, and End can kill them together through the negative
  // process id.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the browser");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(pipe[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only when execvp fails. The message travels through the pipe into
    // AwaitAnnouncement's exception, and _exit leaves without running the exit handlers copied
    // from the parent.
    const char message[] = "cannot run chromium\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(pipe[1]);
  // The parent's write end had to be closed first: while it was open, a read here would never see
  // the end of the output.
  output_ = pipe[0];
  const int output = output_;
  try {
    const std::string announced = AwaitAnnouncement(output);
    // The rest of its output is read and dropped, so the browser never
    // blocks on it, until the output ends or the browser is ended (a child
    // of the browser that outlives it may hold the output open).
    drain_ = std::thread([this, output] {
      char buffer[4096];
      // The poll wakes every 100 ms to look at ended_, so End waits about that long at most for
      // this thread even if the pipe stays open and silent.
      for (pollfd polled{output, POLLIN, 0}; !ended_;) {
        const int ready = ::poll(&polled, 1, 100);
        if (ready > 0 && ::read(output, buffer, sizeof buffer) <= 0) return;
      }
    });
    const auto [port, path] = ActivePort(watch, profile_);
    ::close(watch);
    // Marks the watch as closed, so that the catch block does not close the descriptor a second
    // time if connecting fails.
    watch = -1;
    connection_ = std::make_unique<Connection>();
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port)));
    connection_->Step(
        [&](auto done) { beast::get_lowest_layer(connection_->socket).async_connect(endpoint, done); });
    connection_->Step(
        [&](auto done) { connection_->socket.async_handshake("127.0.0.1:" + port, path, done); });
  } catch (...) {
    if (watch >= 0) ::close(watch);
    End();
    throw;
  }
}

// Also called from the constructor's catch block, when there may be no connection and no thread
// yet. The order matters: the browser is killed and reaped before its profile is deleted, since it
// could still write there, and the thread is joined before the descriptor it reads is closed.
// Errors in deleting the folder are ignored, because this runs in the destructor.
void Browser::End() {
  connection_.reset();
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ended_ = true;
  if (drain_.joinable()) drain_.join();
  ::close(output_);
  std::error_code error;
  std::filesystem::remove_all(profile_, error);
}

Browser::~Browser() {
  End();
}

void Browser::Open(const std::string& url) {
  // The tab starts blank and the address is loaded last, after the Network events are switched on;
  // otherwise the page's first requests could fail unnoticed. A second Open moves session_ to the
  // new tab, and later commands go there.
  const json target = connection_->Call("", "Target.createTarget", {{"url", "about:blank"}});
  const json attached = connection_->Call("", "Target.attachToTarget",
                                          {{"targetId", target.at("targetId")}, {"flatten", true}});
  session_ = attached.at("sessionId").get<std::string>();
  Call("Page.enable");
  Call("Network.enable");
  Call("Page.navigate", {{"url", url}});
}

// Holds what has been noted up to the last command. A failure that arrives afterwards shows only
// once another command reads the socket, and the list is never emptied between pages.
std::vector<std::string> Browser::FailedRequests() const {
  return connection_->failed;
}

json Browser::Call(const std::string& method, const json& params) {
  return connection_->Call(session_, method, params);
}

json Browser::Evaluate(const std::string& expression) {
  return EvaluateWithin(expression, kReplyTime);
}

json Browser::EvaluateWithin(const std::string& expression, std::chrono::milliseconds wait) {
  // A promise is awaited in the page and its result comes back as JSON. An expression without a
  // value, such as undefined, gives null; a script that throws or a promise that is rejected
  // becomes an exception here.
  const json result =
      connection_->Call(session_, "Runtime.evaluate",
                        {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, wait);
  if (result.contains("exceptionDetails"))
    throw std::runtime_error("the page's script failed: " + result["exceptionDetails"].dump());
  return result.at("result").value("value", json());
}

bool Browser::WaitFor(const std::string& expression, std::chrono::milliseconds timeout) {
  // The page itself checks the expression once per frame, which saves a round trip for each look.
  // An expression that throws counts as not true yet, and it is tried at least once even with a
  // time-out of zero.
  const std::string script =
      "new Promise((resolve) => { const end = performance.now() + " + std::to_string(timeout.count()) +
      "; const look = () => { let value = false; try { value = !!(" + expression +
      "); } catch (e) {} if (value) resolve(true); else if (performance.now() > end) resolve(false); "
      "else requestAnimationFrame(look); }; look(); })";
  // The reply may take longer than the page's own limit, so the page gets to answer false first:
  // with a time-out of 5 s the reply is awaited for 35 s.
  return EvaluateWithin(script, timeout + kReplyTime) == true;
}

// Takes a point in the top page's view, as MiddleOf computes it. The pointer is moved there first,
// so the page sees it arrive before the button goes down.
void Browser::Click(double x, double y) {
  Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}});
  for (const char* type : {"mousePressed", "mouseReleased"})
    Call("Input.dispatchMouseEvent",
         {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}});
}

// Gives a script for the middle of an element in the top page's coordinates, climbing out through
// each enclosing frame. `k` is the scale a frame is shown at: a frame 800 wide shown 400 wide has
// k = 0.5, so with its left edge at 50 and a border of 2, an inner x of 100 becomes 50 + (2 + 100)
// * 0.5 = 101.
std::string Browser::MiddleOf(const std::string& element) {
  return "(() => { const e = (" + element +
         "); const r = e.getBoundingClientRect(); let x = r.left + r.width / 2, y = r.top + r.height / 2; "
         "for (let w = e.ownerDocument.defaultView; w.frameElement; w = w.parent) { const f = "
         "w.frameElement; "
         "const b = f.getBoundingClientRect(); const k = b.width / f.offsetWidth; "
         "x = b.left + (f.clientLeft + x) * k; y = b.top + (f.clientTop + y) * k; } return [x, y]; })()";
}

bool Browser::ClickOn(const std::string& element, std::chrono::milliseconds timeout) {
  // An element that does not exist yet makes the script throw, which is caught and tried again in
  // the next frame. A frame without any width gives 0 / 0, and the isFinite test treats that as
  // not ready too.
  const std::string script = "new Promise((resolve) => { const end = performance.now() + " +
                             std::to_string(timeout.count()) +
                             "; const look = () => { let at = null; try { const p = " + MiddleOf(element) +
                             "; if (Number.isFinite(p[0]) && Number.isFinite(p[1])) at = p; } catch (e) {} "
                             "if (at) resolve(at); else if (performance.now() > end) resolve(null); "
                             "else requestAnimationFrame(look); }; look(); })";
  const json at = EvaluateWithin(script, timeout + kReplyTime);
  // The script answers null when the time is up, so nothing is clicked and the caller gets false.
  if (!at.is_array()) return false;
  Click(at[0].get<double>(), at[1].get<double>());
  return true;
}

void Browser::Type(const std::string& text) {
  // Sends one key press for each byte, so the text has to be ASCII. The `text` member is what
  // makes the press enter a character.
  for (char c : text) {
    const std::string key(1, c);
    Call("Input.dispatchKeyEvent",
         {{"type", "keyDown"}, {"key", key}, {"text", key}, {"unmodifiedText", key}});
    Call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}});
  }
}

void Browser::Press(const std::string& key) {
  static const std::pair<const char*, int> kCodes[] = {{"Backspace", 8}, {"Tab", 9},      {"Enter", 13},
                                                       {"Escape", 27},   {"ArrowUp", 38}, {"ArrowDown", 40},
                                                       {"Delete", 46}};
  // Zero stands for a key not in the table, and such a name throws before anything is sent. The
  // numbers are Windows virtual key codes, 13 for Enter for instance.
  int code = 0;
  for (const auto& [name, value] : kCodes)
    if (key == name) code = value;
  if (!code) throw std::invalid_argument("no key " + key);
  // rawKeyDown is a press that carries no text, unlike the keyDown in Type.
  for (const char* type : {"rawKeyDown", "keyUp"})
    Call("Input.dispatchKeyEvent", {{"type", type},
                                    {"key", key},
                                    {"code", key},
                                    {"windowsVirtualKeyCode", code},
                                    {"nativeVirtualKeyCode", code}});
}

}  // namespace winsim::testing
