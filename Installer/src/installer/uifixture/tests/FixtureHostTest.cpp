#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/processes.h>

namespace {

const char kMain[] = R"(<html><body role="window-caption" style="min-width: 600px; min-height: 400px">
<div non-caption-area><button #hello>Hello</button><input #name /><input type="checkbox" #agree />
<button #off disabled>Off</button></div><div non-caption-area #frame-holder-1></div></body></html>)";
const char kWelcome[] = R"(<html><body><button #next>Next</button></body></html>)";
const char kPopup[] =
    R"(<html><body style="min-width: 200px; min-height: 100px"><button #ok>OK</button></body></html>)";

// The host program runs on the machine through `winsim run`; its lines are read as it prints them.
class FixtureHostTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WriteFile(L"C:\\fixture\\ui\\main.htm", kMain);
    WriteFile(L"C:\\fixture\\ui\\welcome.htm", kWelcome);
    WriteFile(L"C:\\fixture\\ui\\popup.htm", kPopup);
    std::filesystem::copy_file(HOST_PROGRAM, Host(L"C:\\fixture\\host.exe"));
  }
  void TearDown() override {
    if (host_) ::pclose(host_);
    winsim::testing::EndOtherProcesses();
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
  std::string Line() {
    char buffer[4096];
    if (!host_ || !std::fgets(buffer, sizeof buffer, host_)) return "<no more lines>";
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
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

}  // namespace
