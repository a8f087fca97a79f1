#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/host_file.h>
#include <winsim/testing/browser.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/mirror_server.h>
#include <winsim/testing/processes.h>

namespace {

const char kMain[] = R"(<html><head><link rel="stylesheet" href="main.css" /></head>
<body role="window-caption" style="min-width: 600px; min-height: 400px">
<div non-caption-area><button #hello>Hello</button><input #name /><input type="checkbox" #agree />
<button #off disabled>Off</button><input type="password" #secret /><span #folded>Folded</span></div>
<div non-caption-area #frame-holder-1></div></body></html>)";
// The sheet's colours, a state and a media condition that does not hold reach the browser.
const char kMainSheet[] = R"(#hello { color: rgb(10, 20, 30); }
#agree:checked { outline: 3px solid rgb(0, 128, 0); }
#folded { visibility: collapse; }
@media nosuchvariable { #hello { color: rgb(200, 0, 0); } })";
const char kWelcome[] = R"(<html><body><button #next>Next</button></body></html>)";
const char kPopup[] =
    R"(<html><body style="min-width: 200px; min-height: 100px"><button #ok>OK</button></body></html>)";

// `winsim ui serve --port 0` on the test's machine.
class MirrorServer : public winsim::testing::MirrorServer {
 public:
  MirrorServer() : winsim::testing::MirrorServer(WINSIM_TOOL) {}
};

// The handle the mirror's page gives the element with this id.
std::string HandleIn(const std::string& page, const std::string& id) {
  std::smatch match;
  const std::regex element("<[a-z-]+ winsim-handle=\"([0-9]+)\"[^>]* id=\"" + id + "\"");
  return std::regex_search(page, match, element) ? match[1].str() : std::string();
}

// The host program runs on the machine through `winsim run`; its lines are read as it prints them.
class FixtureHostTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WriteFile(L"C:\\fixture\\ui\\main.htm", kMain);
    WriteFile(L"C:\\fixture\\ui\\main.css", kMainSheet);
    WriteFile(L"C:\\fixture\\ui\\welcome.htm", kWelcome);
    WriteFile(L"C:\\fixture\\ui\\popup.htm", kPopup);
    std::filesystem::copy_file(HOST_PROGRAM, Host(L"C:\\fixture\\host.exe"));
  }
  void TearDown() override {
    // A test that stopped early leaves the host running: it ends first.
    winsim::testing::EndOtherProcesses();
    if (host_) ::pclose(host_);
    MachineTest::TearDown();
  }

  // Starts the host and answers its process id and window from its first line.
  std::pair<std::string, std::string> Start(const std::string& mode) {
    host_ = ::popen(
        (std::string(WINSIM_TOOL) + " run 'C:\\fixture\\host.exe " + mode + " C:\\fixture'").c_str(), "r");
    std::istringstream ready(Line());
    std::string word, pid, window;
    ready >> word >> pid >> window;
    EXPECT_EQ(word, "ready");
    return {pid, window};
  }
  // The host's next line.
  // The host's next line; one that does not come within a minute is reported, not waited for.
  std::string Line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (host_ && pending_.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd polled{::fileno(host_), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
        return "<no line within a minute>";
      char buffer[4096];
      const ssize_t n = ::read(::fileno(host_), buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    const size_t newline = pending_.find('\n');
    if (newline == std::string::npos) return "<no more lines>";
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    return line;
  }
  static std::string Ui(const std::string& arguments, int exitCode = 0) {
    FILE* pipe = ::popen((std::string(WINSIM_TOOL) + " ui " + arguments + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == exitCode) << arguments << ": " << out;
    return out;
  }
  // Runs a `winsim ui` command that must fail; answers what it wrote to its error output.
  static std::string UiError(const std::string& arguments) {
    FILE* pipe = ::popen((std::string(WINSIM_TOOL) + " ui " + arguments + " 2>&1 >/dev/null").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_NE(::pclose(pipe), 0) << arguments << ": " << out;
    return out;
  }
  // A connection to the host's automation socket.
  int Connect(const std::string& pid) const {
    const std::string path = (root() / "system" / "ui" / (pid + ".sock")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    return connection;
  }
  static size_t Threads(const std::string& pid) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/task"))
      ++count;
    return count;
  }
  // One request to the host's automation; the reply's result, or its error text as {"error": ...}.
  nlohmann::json Ask(const std::string& pid, const nlohmann::json& request) const {
    const int connection = Connect(pid);
    const std::string line = request.dump() + "\n";
    EXPECT_EQ(::write(connection, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
      reply.append(buffer, static_cast<size_t>(n));
    ::close(connection);
    const auto answer = nlohmann::json::parse(reply);
    return answer.value("ok", false) ? answer["result"] : nlohmann::json{{"error", answer["error"]}};
  }
  // The element with this id in a dump of the window.
  static nlohmann::json Element(const std::string& dump, const std::string& id) {
    nlohmann::json found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
      if (node.contains("attributes") && node["attributes"].value("id", "") == id) found = node;
      for (const auto& child : node.value("children", nlohmann::json::array())) walk(child);
    };
    walk(nlohmann::json::parse(dump)["document"]);
    return found;
  }

 private:
  FILE* host_ = nullptr;
  std::string pending_;  // read from the host, not yet taken as lines
};

TEST_F(FixtureHostTest, TheCompositeWindowIsDrivenFromOutside) {
  const auto [pid, window] = Start("composite");
  EXPECT_EQ(Line(), "frame show");
  Ui("click " + pid + " " + window + " '#next'");
  EXPECT_EQ(Line(), "frame event 1 next");
  EXPECT_EQ(Line(), "frame event 0 next");
  const auto windows = nlohmann::json::parse(Ui("windows " + pid));
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows[0]["class"], "GuiFramework::HtmlView");
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, TheDialogEndsWhenItsPageCloses) {
  const auto [pid, window] = Start("dialog");
  EXPECT_EQ(Line(), "show");
  std::istringstream shown(Line());
  std::string word, dialog, page;
  shown >> word >> dialog >> page;
  ASSERT_EQ(word, "dialog-shown");
  Ui("click " + pid + " " + page + " '#ok'");
  EXPECT_EQ(Line(), "event 1 ok");
  EXPECT_EQ(Line(), "event 0 ok");
  Ui("close " + pid + " " + dialog);  // Alt+F4 on the box
  EXPECT_EQ(Line(), "dialog 0");
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, TheTrayIconIsSeenAndClicked) {
  winsim::testing::StartDesktopShell();
  const auto [pid, window] = Start("tray");
  const auto area = nlohmann::json::parse(Ui("tray"));
  ASSERT_EQ(area.size(), 1u);
  EXPECT_EQ(area[0]["tip"], "Quorvel installer");
  EXPECT_EQ(area[0]["window"], window);
  Ui("tray-click " + pid + " " + window + " 0 left");
  EXPECT_EQ(Line(), "tray 513");
  Ui("tray-click " + pid + " " + window + " 0 right");
  EXPECT_EQ(Line(), "tray 517");
  Ui("restart-shell");
  // The icon comes back once the host's window has had the shell's message;
  // each look at the area is a run of the tool.
  nlohmann::json restarted = nlohmann::json::array();
  for (int look = 0; look < 200 && restarted.empty(); ++look) restarted = nlohmann::json::parse(Ui("tray"));
  ASSERT_EQ(restarted.size(), 1u) << "the icon is back";
  EXPECT_EQ(restarted[0]["tip"], "Quorvel installer");
  EXPECT_EQ(restarted[0]["window"], window);
  Ui("tray-click " + pid + " " + window + " 0 left");
  EXPECT_EQ(Line(), "tray 513");
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, MonitorsChangeForRunningWindows) {
  const auto [pid, window] = Start("dialog");
  EXPECT_EQ(Line(), "show");
  std::istringstream shown(Line());
  std::string word, dialog, page;
  shown >> word >> dialog >> page;
  ASSERT_EQ(word, "dialog-shown");
  Ui(R"(monitors '[{"rect": {"left": 0, "top": 0, "right": 1280, "bottom": 1024}}]')");
  EXPECT_EQ(Line(), "display-change 1280x1024");
  Ui("click " + pid + " " + page + " '#ok'");
  EXPECT_EQ(Line(), "event 1 ok");
  EXPECT_EQ(Line(), "event 0 ok");
  Ui("close " + pid + " " + dialog);
  EXPECT_EQ(Line(), "dialog 0");
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, ImpossibleMonitorsAndIdsAreRefusedClearly) {
  const auto [pid, window] = Start("window");
  const std::string machine = *winsim::hostfile::Read(root() / "machine.json");
  const struct {
    std::string arguments;
    std::string error;
  } cases[] = {
      {R"(monitors '[{"rect": {"left": 100, "top": 0, "right": 0, "bottom": 600}}]')", "impossible monitor"},
      {R"(monitors '[{"rect": {"left": 0, "top": 0, "right": 2147483648, "bottom": 600}}]')",
       "bad monitor coordinate right 2147483648"},
      {R"(monitors '[{"rect": {"left": 0, "top": 0, "right": 800, "bottom": 600}, "workArea": {"left": 0, "top": 0, "right": 900, "bottom": 600}}]')",
       "impossible monitor"},
      {"windows -5", "bad process id \"-5\""},
      {"windows x", "bad process id \"x\""},
      {"dump " + pid + " x", "bad window \"x\""},
      {"tray-click " + pid + " " + window + " -5 left", "bad icon id \"-5\""},
      {"answer " + pid + " " + window + " ok",
       "is no open message box; a page's own confirmation is answered by clicking its button (winsim ui "
       "click PID WINDOW SELECTOR)"},
  };
  for (const auto& c : cases) EXPECT_NE(UiError(c.arguments).find(c.error), std::string::npos) << c.arguments;
  EXPECT_EQ(*winsim::hostfile::Read(root() / "machine.json"), machine);
  EXPECT_NE(Ui("dump " + pid + " " + window).find("hello"), std::string::npos) << "the host goes on";
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

// Clients that leave before their answer, or connect and say nothing, cost
// the host neither its life nor a thread each.
TEST_F(FixtureHostTest, ClientsThatLeaveOrStaySilentDoNotHarmTheHost) {
  const auto [pid, window] = Start("window");
  for (int i = 0; i < 20; ++i) {
    const int connection = Connect(pid);
    const std::string request = R"({"verb": "dump", "window": ")" + window + "\"}\n";
    ASSERT_EQ(::write(connection, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ::close(connection);
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  const size_t idle = std::min<size_t>(3000, files.rlim_cur - 100);
  const size_t before = Threads(pid);
  std::vector<int> silent;
  for (size_t i = 0; i < idle; ++i) silent.push_back(Connect(pid));
  EXPECT_NE(Ui("dump " + pid + " " + window).find("hello"), std::string::npos);
  EXPECT_LE(Threads(pid), before + 2) << idle << " idle connections";
  for (int connection : silent) ::close(connection);
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, ValuesAndKeysAreGivenFromOutside) {
  const auto [pid, window] = Start("window");
  Ui("set " + pid + " " + window + " '#agree' 1");
  EXPECT_EQ(Line(), "event 2 agree");
  Ui("keys " + pid + " " + window + " '#name' 'ab{BACK}c'");
  for (int typed = 0; typed < 4; ++typed) EXPECT_EQ(Line(), "event 4 name");
  const auto dump = Ui("dump " + pid + " " + window);
  EXPECT_EQ(Element(dump, "agree")["value"], 1);
  EXPECT_EQ(Element(dump, "name")["value"], "ac");
  // A disabled element takes nothing; a bad selector is an error.
  EXPECT_NE(Ui("set " + pid + " " + window + " '#off' 1", 1).find("disabled"), std::string::npos);
  EXPECT_NE(Ui("keys " + pid + " " + window + " '#name' '{NOPE}'", 1).find("unknown key"), std::string::npos);
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, WaitsAreBounded) {
  const auto [pid, window] = Start("window");
  EXPECT_EQ(Ui("wait " + pid + " " + window + " '#hello'"), "true\n");
  EXPECT_NE(Ui("wait " + pid + " window GuiFramework::HtmlView").find(window), std::string::npos);
  const auto late = Ui("wait " + pid + " " + window + " '#off' --timeout 0.2", 1);
  EXPECT_NE(late.find("nothing after 0.2 s"), std::string::npos) << late;
  EXPECT_NE(Ui("wait " + pid + " " + window + " '#[' --timeout 0.2", 1).find("bad selector"),
            std::string::npos);
  Ui("wait " + pid + " --timeout 700", 1);
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

// A message box is the process's first window: the process serves from it on.
TEST_F(FixtureHostTest, AMessageBoxIsAnsweredFromOutside) {
  SetSetting("/dialogs", R"([{"caption": "Fixture question", "answer": "automation"}])");
  const auto [pid, none] = Start("box");
  const auto windows = nlohmann::json::parse(Ui("wait " + pid + " window 'Fixture question'"));
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["class"], "#32770");
  EXPECT_EQ(windows[0]["text"], "Go on?");
  const std::string box = windows[0]["window"];
  EXPECT_NE(Ui("answer " + pid + " " + box + " ok", 1).find("no button 1"), std::string::npos);
  Ui("answer " + pid + " " + box + " no");
  EXPECT_EQ(Line(), "box 7");
  EXPECT_EQ(Line(), "end");
}

// The mirror's data: where windows are and which owns which, and pages whose
// elements carry handles, states and values, and never a password.
TEST_F(FixtureHostTest, TheMirrorSeesPlacesOwnersAndPages) {
  const auto [pid, window] = Start("dialog");
  EXPECT_EQ(Line(), "show");
  std::istringstream shown(Line());
  std::string word, dialog, page;
  shown >> word >> dialog >> page;
  ASSERT_EQ(word, "dialog-shown");
  nlohmann::json owner, box;
  for (const auto& entry : Ask(pid, {{"verb", "windows"}})) {
    if (entry["window"] == window) owner = entry;
    if (entry["window"] == dialog) box = entry;
  }
  ASSERT_TRUE(owner.is_object() && box.is_object());
  EXPECT_EQ(box["owner"], window);
  EXPECT_GT(box["z"].get<int>(), owner["z"].get<int>()) << "the dialog stands over its owner";
  EXPECT_TRUE(owner["visible"]);
  EXPECT_GT(owner["rect"]["right"].get<int>(), owner["rect"]["left"].get<int>());
  const auto picture = Ask(pid, {{"verb", "page"}, {"window", page}, {"links", "/t/"}});
  const std::string ok = HandleIn(picture["html"], "ok");
  ASSERT_FALSE(ok.empty()) << picture;
  Ask(pid, {{"verb", "click"}, {"window", page}, {"element", std::stoull(ok)}});
  EXPECT_EQ(Line(), "event 1 ok");
  EXPECT_EQ(Line(), "event 0 ok");
  EXPECT_NE(Ask(pid, {{"verb", "click"}, {"window", page}, {"element", std::stoull(ok) + 100000}})
                .value("error", "")
                .find("no element"),
            std::string::npos);
  Ui("close " + pid + " " + dialog);
  EXPECT_EQ(Line(), "dialog 0");
  EXPECT_EQ(Line(), "end");
}

TEST_F(FixtureHostTest, PagesShowStatesAndValuesButNoPassword) {
  const auto [pid, window] = Start("window");
  const nlohmann::json request{{"verb", "page"}, {"window", window}, {"links", "/t/"}};
  const auto first = Ask(pid, request);
  EXPECT_EQ(Ask(pid, request)["revision"], first["revision"]) << "nothing changed";
  const std::string agree = HandleIn(first["html"], "agree");
  const std::string secret = HandleIn(first["html"], "secret");
  ASSERT_FALSE(agree.empty() || secret.empty()) << first;
  Ask(pid, {{"verb", "set"}, {"window", window}, {"element", std::stoull(agree)}, {"value", "1"}});
  EXPECT_EQ(Line(), "event 2 agree");
  Ask(pid, {{"verb", "keys"}, {"window", window}, {"element", std::stoull(secret)}, {"keys", "hunter2"}});
  for (int typed = 0; typed < 7; ++typed) EXPECT_EQ(Line(), "event 4 secret");
  const auto second = Ask(pid, request);
  EXPECT_GT(second["revision"].get<std::uint64_t>(), first["revision"].get<std::uint64_t>());
  const std::string html = second["html"];
  EXPECT_NE(html.find("winsim-handle=\"" + agree + "\" type=\"checkbox\" id=\"agree\" state-checked"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("id=\"folded\" winsim-hidden"), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"/t/file?url=app%3A%2F%2Fbase%2Fui%2Fmain.css\""), std::string::npos) << html;
  const std::string dump = Ui("dump " + pid + " " + window);
  EXPECT_EQ(Element(dump, "secret")["value"], "********");
  for (const std::string& text : {dump, html}) EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

// Requests without the token, for windows or elements that are not there, or
// with bad or huge bodies are refused and click nothing.
TEST_F(FixtureHostTest, TheMirrorRefusesBadRequests) {
  // Every byte value, in lengths that end the process's base64 with two, one and no padding.
  std::string bytes;
  for (int i = 0; i < 258; ++i) bytes += static_cast<char>(i * 7);
  for (size_t length : {256, 257, 258})
    WriteFile(L"C:\\fixture\\ui\\bytes" + std::to_wstring(length) + L".bin", bytes.substr(0, length));
  const auto [pid, window] = Start("window");
  MirrorServer mirror;
  const auto [status, page] = mirror.Fetch("GET", mirror.path() + "w/" + pid + "/" + window + "/page");
  ASSERT_EQ(status, 200) << page;
  const std::string hello = HandleIn(page, "hello"), off = HandleIn(page, "off");
  const auto act = [&](const std::string& window, const std::string& element) {
    return R"({"pid": )" + pid + R"(, "window": ")" + window + R"(", "verb": "click", "element": )" +
           element + "}";
  };
  std::string wrongToken = mirror.path();
  wrongToken[1] = wrongToken[1] == 'a' ? 'b' : 'a';
  const struct {
    std::string method, target, body;
    int status;
  } cases[] = {
      {"GET", "/", "", 403},
      {"GET", wrongToken, "", 403},
      {"POST", wrongToken + "act", act(window, hello), 403},
      {"GET", mirror.path() + "w/" + pid + "/0x2/page", "", 404},
      {"GET", mirror.path() + "w/" + pid + "/" + window + "/file?url=file%3A%2F%2F%2Fetc%2Fpasswd", "", 400},
      {"GET",
       mirror.path() + "w/" + pid + "/" + window + "/file?url=app%3A%2F%2Fbase%2Fui%2F..%2F..%2Fhost.exe", "",
       400},
      {"POST", mirror.path() + "act", act("0x2", hello), 404},
      {"POST", mirror.path() + "act", act(window, "999999999"), 404},
      {"POST", mirror.path() + "act", act(window, off), 409},
      {"POST", mirror.path() + "act", "{", 400},
      {"POST", mirror.path() + "act",
       R"({"pid": )" + pid + R"(, "window": ")" + window + R"(", "verb": "run"})", 400},
      {"POST", mirror.path() + "act", std::string(100000, ' '), 413},
      {"GET", mirror.path() + "act", "", 405},
  };
  const auto [sheetStatus, sheet] = mirror.Fetch(
      "GET", mirror.path() + "w/" + pid + "/" + window + "/file?url=app%3A%2F%2Fbase%2Fui%2Fmain.css");
  EXPECT_EQ(sheetStatus, 200);
  EXPECT_NE(sheet.find("#agree[state-checked]"), std::string::npos) << sheet;
  EXPECT_EQ(sheet.find("200, 0, 0"), std::string::npos) << "a media condition that does not hold: " << sheet;
  for (size_t length : {256, 257, 258}) {
    const auto [status, body] =
        mirror.Fetch("GET", mirror.path() + "w/" + pid + "/" + window +
                                "/file?url=app%3A%2F%2Fbase%2Fui%2Fbytes" + std::to_string(length) + ".bin");
    EXPECT_EQ(status, 200) << length;
    EXPECT_EQ(body, bytes.substr(0, length)) << length;
  }
  for (const auto& c : cases)
    EXPECT_EQ(mirror.Fetch(c.method, c.target, c.body).first, c.status) << c.target << " " << c.body;
  EXPECT_EQ(mirror.Fetch("POST", mirror.path() + "act", act(window, hello)).first, 200);
  EXPECT_EQ(Line(), "event 1 hello") << "the first click to arrive";
  EXPECT_EQ(Line(), "event 0 hello");
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

// Six chained pages of 500 nested divs, each within every page limit: the
// dump comes out whole, the mirror shows the page, a socket folder holding a
// name that is no process number harms neither, and the host goes on. The
// window answers a click while the mirror writes its page.
TEST_F(FixtureHostTest, ADeepPageIsDumpedAndMirroredWithoutHarm) {
  auto pages = winsim::testing::ChainedDeepFrames("deep", 6, 500, "deepest");
  // Each page takes the fixture's sheet; the first, the fixture's main page, holds a hidden paragraph.
  std::string& main = pages.at(L"deep0.htm");
  main.insert(main.find("<frame"), R"(<p style="visibility: hidden"><span class="h">hidden</span></p>)");
  // ... and a button beside 20,000 spans, which make the mirror's page long to write.
  std::string wide = R"(<button id="go">Go</button>)";
  for (int span = 0; span < 20000; ++span) wide += R"(<span class="w">w</span>)";
  main.insert(main.find("<body>") + 6, wide);
  for (auto& [name, page] : pages) {
    page.insert(page.find("</head>"), R"(<link rel="stylesheet" href="main.css" />)");
    WriteFile(L"C:\\fixture\\ui\\" + (name == L"deep0.htm" ? std::wstring(L"main.htm") : name), page);
  }
  // Laying out six deep pages keeps the window's thread busy for seconds under
  // the address checker on a loaded machine: the first dump may wait for it.
  SetSetting("/ui/automationTimeoutMs", "120000");
  const auto [pid, window] = Start("window");
  for (const char* name : {"x.sock", "-1.sock", "99999999999.sock"})
    std::ofstream(root() / "system" / "ui" / name) << "";
  EXPECT_NE(Ui("dump " + pid + " " + window).find("\"text\": \"deepest\""), std::string::npos);
  // Two browsers ask for the page at once, then a user clicks: the click is
  // done while the first page is still being written.
  const std::string request =
      nlohmann::json{{"verb", "page"}, {"window", window}, {"links", "/t/"}}.dump() + "\n";
  int pageRequests[2];
  for (int& connection : pageRequests) {
    connection = Connect(pid);
    ASSERT_EQ(::write(connection, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  Ask(pid, {{"verb", "windows"}});  // by its answer both requests are under way
  EXPECT_TRUE(Ask(pid, {{"verb", "click"}, {"window", window}, {"selector", "#go"}}).is_null());
  EXPECT_EQ(Line(), "event 1 go");
  EXPECT_EQ(Line(), "event 0 go");
  pollfd firstAnswer{pageRequests[0], POLLIN, 0};
  EXPECT_EQ(::poll(&firstAnswer, 1, 0), 0) << "the click waited for the pages";
  for (int connection : pageRequests) {
    std::string reply;
    char buffer[65536];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
      reply.append(buffer, static_cast<size_t>(n));
    ::close(connection);
    EXPECT_TRUE(reply.starts_with(R"({"ok": true)")) << reply.substr(0, 300);
    EXPECT_NE(reply.find("winsim-frame"), std::string::npos) << reply.substr(0, 300);
  }
  MirrorServer mirror;
  const auto [screenStatus, screen] = mirror.Fetch("GET", mirror.path() + "screen");
  EXPECT_EQ(screenStatus, 200) << screen;
  EXPECT_NE(screen.find("\"kind\":\"page\""), std::string::npos) << screen;
  const auto [status, page] = mirror.Fetch("GET", mirror.path() + "w/" + pid + "/" + window + "/page");
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("class=\"d\""), std::string::npos);
  EXPECT_EQ(page.find("class=\"d\" winsim-hidden"), std::string::npos) << "every div is shown";
  EXPECT_NE(page.find("class=\"h\" winsim-hidden"), std::string::npos) << "below a hidden paragraph";
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

// A user drives the window in a browser: a click reaches the host while the
// page's image still loads, the page looks as its sheet says, clicks and keys
// reach the host, and its changes show. Once the window went, the screen says
// that none is left.
TEST_F(FixtureHostTest, ABrowserDrivesTheWindow) {
  std::string page = kMain;
  page.insert(page.find("</body>"), R"(<img src="slow.png" />)");
  WriteFile(L"C:\\fixture\\ui\\main.htm", page);
  WriteFile(L"C:\\fixture\\ui\\slow.png", "png");
  const auto [pid, window] = Start("window");
  MirrorServer mirror;
  winsim::testing::Browser browser;
  browser.Open("about:blank");
  // The image's request waits in the browser until the interception ends.
  browser.Call("Fetch.enable", {{"patterns", {{{"urlPattern", "*slow.png*"}}}}});
  browser.Call("Page.navigate", {{"url", mirror.url()}});
  const std::string frame = "document.querySelector('.window.page iframe')";
  const auto element = [&](const std::string& id) {
    return frame + ".contentDocument.querySelector('#" + id + "')";
  };
  // The frame shows the whole page its address names, not one still on its way.
  const std::string loaded = "(" + frame + ".contentDocument.URL === " + frame + ".src && " + frame +
                             ".contentDocument.readyState === 'complete')";
  const auto click = [&](const std::string& id) {
    const auto point = browser.Evaluate(
        "(() => { const f = " + frame + ".getBoundingClientRect(); const r = " + element(id) +
        ".getBoundingClientRect(); return [f.left + r.left + r.width / 2, f.top + "
        "r.top + r.height / 2]; })()");
    browser.Click(point[0].get<double>(), point[1].get<double>());
  };
  ASSERT_TRUE(browser.WaitFor(frame + ".contentDocument.URL === " + frame + ".src && getComputedStyle(" +
                                  element("hello") + ").color === 'rgb(10, 20, 30)'",
                              winsim::testing::Browser::kPatience))
      << "the page is shown with its sheet";
  EXPECT_NE(browser.Evaluate(frame + ".contentDocument.readyState"), "complete") << "the image still loads";
  click("hello");
  EXPECT_EQ(Line(), "event 1 hello");
  EXPECT_EQ(Line(), "event 0 hello");
  browser.Call("Fetch.disable");
  ASSERT_TRUE(browser.WaitFor(loaded + " && " + element("hello"), winsim::testing::Browser::kPatience))
      << "the page is shown whole";
  EXPECT_EQ(browser.Evaluate("getComputedStyle(" + element("folded") + ").display"), "none");
  click("agree");
  EXPECT_EQ(Line(), "event 1 agree");
  EXPECT_EQ(Line(), "event 0 agree");
  // The reloaded page with its sheet.
  EXPECT_TRUE(browser.WaitFor(loaded + " && " + element("agree") + ".matches('[state-checked]')",
                              winsim::testing::Browser::kPatience));
  EXPECT_EQ(browser.Evaluate("getComputedStyle(" + element("agree") + ").outlineColor"), "rgb(0, 128, 0)");
  // Each key waits for its echo and for the page that shows it: the page
  // reloads as the value changes, and the input has the keys again. A key
  // typed while the page reloads would be a user's lost key, not the mirror's.
  click("name");
  ASSERT_TRUE(
      browser.WaitFor(loaded + " && " + frame + ".contentDocument.activeElement === " + element("name"),
                      winsim::testing::Browser::kPatience));
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"a", "a"}, {"b", "ab"}, {"Backspace", "a"}, {"c", "ac"}}) {
    const std::string shown = browser.Evaluate(frame + ".src").get<std::string>();
    if (key.size() == 1)
      browser.Type(key);
    else
      browser.Press(key);
    ASSERT_EQ(Line(), "event 4 name") << value;
    EXPECT_TRUE(browser.WaitFor(frame + ".src !== '" + shown + "' && " + loaded + " && " + element("name") +
                                    ".value === '" + value + "' && " + frame +
                                    ".contentDocument.activeElement === " + element("name"),
                                winsim::testing::Browser::kPatience))
        << value;
  }
  EXPECT_EQ(Element(Ui("dump " + pid + " " + window), "name")["value"], "ac");
  click("secret");
  ASSERT_TRUE(
      browser.WaitFor(loaded + " && " + frame + ".contentDocument.activeElement === " + element("secret"),
                      winsim::testing::Browser::kPatience));
  browser.Type("q");
  EXPECT_EQ(Line(), "event 4 secret");
  EXPECT_TRUE(
      browser.WaitFor(element("secret") + ".value === '********'", winsim::testing::Browser::kPatience));
  const auto source = browser.Evaluate("fetch(" + frame + ".src).then((r) => r.text())").get<std::string>();
  EXPECT_NE(source.find("id=\"secret\""), std::string::npos);
  EXPECT_EQ(source.find("value=\"q\""), std::string::npos) << source;
  EXPECT_EQ(browser.Evaluate("fetch('/').then((r) => r.status)"), 403);
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
  EXPECT_TRUE(
      browser.WaitFor("!document.querySelector('.window.page') && "
                      "document.querySelector('#screen').textContent === 'no visible windows'",
                      winsim::testing::Browser::kPatience));
}

// A point of the screen page at the middle of the element that `element`
// (JavaScript) finds, inside the inline frames that `frames` lists outermost first.
std::string MiddleOf(const std::vector<std::string>& frames, const std::string& element) {
  std::string offset = "let x = 0, y = 0;";
  for (const auto& frame : frames)
    offset += " { const r = (" + frame + ").getBoundingClientRect(); x += r.left; y += r.top; }";
  return "(() => { " + offset + " const r = (" + element +
         ").getBoundingClientRect(); return [x + r.left + r.width / 2, y + r.top + r.height / 2]; })()";
}

// A frame's page shows inside its window's, and takes clicks there.
TEST_F(FixtureHostTest, ABrowserClicksInAFramedPage) {
  const auto [pid, window] = Start("composite");
  EXPECT_EQ(Line(), "frame show");
  MirrorServer mirror;
  winsim::testing::Browser browser;
  browser.Open(mirror.url());
  const std::string outer = "document.querySelector('.window.page iframe')";
  const std::string inner = outer + ".contentDocument.querySelector('iframe[winsim-frame]')";
  const std::string next = inner + ".contentDocument.querySelector('#next')";
  ASSERT_TRUE(browser.WaitFor(inner + ".contentDocument.readyState === 'complete' && " + next,
                              winsim::testing::Browser::kPatience))
      << "the framed page is shown";
  const auto point = browser.Evaluate(MiddleOf({outer, inner}, next));
  browser.Click(point[0].get<double>(), point[1].get<double>());
  EXPECT_EQ(Line(), "frame event 1 next");
  EXPECT_EQ(Line(), "frame event 0 next");
  Ui("close " + pid + " " + window);
  EXPECT_EQ(Line(), "end");
}

// A message box is a form in the browser; its button answers it.
TEST_F(FixtureHostTest, ABrowserAnswersAMessageBox) {
  SetSetting("/dialogs", R"([{"caption": "Fixture question", "answer": "automation"}])");
  const auto [pid, none] = Start("box");
  MirrorServer mirror;
  winsim::testing::Browser browser;
  browser.Open(mirror.url());
  const std::string no = "document.querySelector('.window.box button[data-button=\"7\"]')";
  ASSERT_TRUE(browser.WaitFor(no, winsim::testing::Browser::kPatience)) << "the box is shown";
  EXPECT_EQ(browser.Evaluate("document.querySelector('.window.box .text').textContent"), "Go on?");
  EXPECT_EQ(browser.Evaluate("document.querySelector('.window.box .caption').textContent"),
            "Fixture question");
  const auto point = browser.Evaluate(MiddleOf({}, no));
  browser.Click(point[0].get<double>(), point[1].get<double>());
  EXPECT_EQ(Line(), "box 7");
  EXPECT_EQ(Line(), "end");
  EXPECT_TRUE(browser.WaitFor("!document.querySelector('.window.box')", winsim::testing::Browser::kPatience));
}

}  // namespace
