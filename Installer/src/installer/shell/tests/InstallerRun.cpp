/*
 * Gives the installer tests their common tools: starting command lines on the simulated machine,
 * acting as the user in the windows they show, and preparing or reading files, registry values and
 * resources. WinsimRun blocks until the run ends, so RunAsUser puts it on a second thread while
 * TakeSteps waits for windows and clicks in them. Requests to those windows go through Ask as
 * JSON. When the user's steps fail, the processes are ended first, because the run may be waiting
 * for that user and its result could not be collected otherwise.
 */
#include "InstallerRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/sync.h>
#include <winsim/testing/host_child.h>
#include <winsim/testing/processes.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>

#include "config/JsonSettingsManager.h"

extern char** environ;

namespace fs = std::filesystem;

namespace installer_test {

// Returns the run's exit code, or -1 when the capture file or the fork fails or a signal ends the
// tool. With output given, stdout and stderr are collected together and replace what the string
// held.
int WinsimRun(const std::wstring& commandLine, std::string* output) {
  // The strings and argv are made before the fork: RunAsUser calls this from a second thread, and
  // a child forked from a threaded process cannot rely on the allocator.
  const std::string line = winsim::ToUtf8(commandLine);
  std::string tool = WINSIM_TOOL, run = "run";
  char* argv[] = {tool.data(), run.data(), const_cast<char*>(line.c_str()), nullptr};
  // A file rather than a pipe: the output is read only after waitpid, and a child filling a pipe
  // that nobody reads would never end.
  std::FILE* captured = output ? std::tmpfile() : nullptr;
  if (output && !captured) return -1;
  const int capturedFd = captured ? ::fileno(captured) : -1;
  const pid_t test = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    winsim::testing::EndWithParent(test);
    if (capturedFd >= 0) {
      ::dup2(capturedFd, STDOUT_FILENO);
      ::dup2(capturedFd, STDERR_FILENO);
    }
    ::execve(tool.c_str(), argv, environ);
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (captured) {
    // The child wrote through a copy of this descriptor, which shares the file offset, so the
    // offset now stands at the end.
    std::rewind(captured);
    output->clear();
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, captured)) output->append(buffer, n);
    std::fclose(captured);
  }
  if (pid < 0) return -1;
  if (!WIFEXITED(status)) return -1;
  const DWORD code = static_cast<DWORD>(WEXITSTATUS(status));
  // A code above 8 bits ends `winsim run` with status 255; the machine's table of starts has it whole.
  const auto starts = winsim::process::ListStarts();
  // Searched from the newest start, so that an earlier run of the same command line is not taken.
  // For example, a run that ended with 1603 gives status 255; min(1603, 255) equals it and 1603 is
  // returned.
  for (auto start = starts.rbegin(); start != starts.rend(); ++start)
    if (start->process.commandLine == commandLine && start->exitCode &&
        std::min<DWORD>(*start->exitCode, 255) == code)
      return static_cast<int>(*start->exitCode);
  // Reached when no start matches, for example with 127 when the tool itself could not be
  // executed.
  return static_cast<int>(code);
}

// Returns only what the tool writes to stdout. The single quotes keep the shell from splitting or
// expanding an argument, so an argument must not hold a single quote itself.
std::string Winsim(const std::vector<std::string>& arguments, int* code) {
  std::string command = WINSIM_TOOL;
  for (const auto& argument : arguments) command += " '" + argument + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (code) *code = WEXITSTATUS(status);
  return out;
}

namespace {

nlohmann::json Ask(DWORD pid, const nlohmann::json& request) {
  return nlohmann::json::parse(winsim::ui::SendCommand(pid, request.dump()));
}

// The window of the process in which the selector names an element to act on.
std::optional<std::string> WindowWith(DWORD pid, const std::string& selector) {
  for (const auto& entry : Ask(pid, {{"verb", "windows"}})) {
    const std::string window = entry.value("window", "");
    // Caught for each window, so that one without a page does not end the search; an error from
    // listing the windows goes to the caller.
    try {
      if (Ask(pid, {{"verb", "find"}, {"window", window}, {"selector", selector}}) == true) return window;
    } catch (const winsim::ui::AutomationError&) {
      // The window has no page, or went meanwhile.
    }
  }
  return std::nullopt;
}

// The ids of the shown elements of a dumped document, with the pages of its shown frames.
void ShownParts(const nlohmann::json& node, std::string& text) {
  // A hidden element hides its whole subtree. A shown frame with id "main", src "a.html" and a
  // shown element "Next" in its page adds " #main [a.html: #Next ]".
  if (!node.value("visible", false)) return;
  const auto attributes = node.value("attributes", nlohmann::json::object());
  if (attributes.contains("id")) text += " #" + attributes["id"].get<std::string>();
  if (node.contains("document")) {
    text += " [" + attributes.value("src", "") + ":";
    ShownParts(node["document"], text);
    text += " ]";
  }
  for (const auto& child : node.value("children", nlohmann::json::array())) ShownParts(child, text);
}

// The text of the shown element with this id in a dumped document, its shown frames' pages included.
std::optional<std::string> ShownTextOf(const nlohmann::json& node, const std::string& id) {
  // No value means that the element is not shown; a shown element without text gives an empty
  // string. The search goes depth first and takes the first match.
  if (!node.value("visible", false)) return std::nullopt;
  if (node.value("attributes", nlohmann::json::object()).value("id", "") == id) return node.value("text", "");
  if (node.contains("document"))
    if (auto text = ShownTextOf(node["document"], id)) return text;
  for (const auto& child : node.value("children", nlohmann::json::array()))
    if (auto text = ShownTextOf(child, id)) return text;
  return std::nullopt;
}

// The windows that the process of `image` shows, for a failure's message.
std::string DescribeWindows(const std::wstring& image) {
  const auto process = winsim::testing::FindProcessByImage(image);
  if (!process) return "no process runs it";
  std::string text = "process " + std::to_string(process->pid) + " shows:";
  // The process may end while it is being described; what was gathered so far is kept and the
  // error appended.
  try {
    for (const auto& entry : Ask(process->pid, {{"verb", "windows"}})) {
      text += "\n  " + entry.dump();
      if (!entry.value("document", false)) continue;
      text += "\n   shown:";
      ShownParts(Ask(process->pid, {{"verb", "dump"}, {"window", entry["window"]}})
                     .value("document", nlohmann::json()),
                 text);
    }
  } catch (const winsim::ui::AutomationError& error) {
    text += " (" + std::string(error.what()) + ")";
  }
  return text;
}

}  // namespace

// Polls until the selector names an element in some window, and gives up after two minutes or once
// ended returns true. There is no pause of its own: ended is called on each turn, and the one
// RunAsUser passes waits up to 20 ms, which sets the pace.
std::optional<ShownWindow> WaitForWindowWith(const std::wstring& image, const std::string& selector,
                                             const std::function<bool()>& ended) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && !ended()) {
    // Looked up again on each turn, since the process may not have started yet or may have been
    // replaced by another of the same image.
    const auto process = winsim::testing::FindProcessByImage(image);
    if (!process) continue;
    try {
      if (const auto window = WindowWith(process->pid, selector)) return ShownWindow{process->pid, *window};
    } catch (const winsim::ui::AutomationError&) {
      // The process does not serve the automation yet, or has ended.
    }
  }
  return std::nullopt;
}

nlohmann::json WindowsOf(DWORD pid) {
  return Ask(pid, {{"verb", "windows"}});
}

void ClickIn(const ShownWindow& shown, const std::string& selector) {
  Ask(shown.pid, {{"verb", "click"}, {"window", shown.window}, {"selector", selector}});
}

void CloseWindow(const ShownWindow& shown) {
  Ask(shown.pid, {{"verb", "close"}, {"window", shown.window}});
}

bool CanActIn(const ShownWindow& shown, const std::string& selector) {
  return Ask(shown.pid, {{"verb", "find"}, {"window", shown.window}, {"selector", selector}}) == true;
}

nlohmann::json DumpOf(const ShownWindow& shown) {
  return Ask(shown.pid, {{"verb", "dump"}, {"window", shown.window}});
}

std::optional<std::string> TextIn(const ShownWindow& shown, const std::string& id) {
  return ShownTextOf(DumpOf(shown).value("document", nlohmann::json()), id);
}

// Each step names the element to wait for and the one to click. A null click closes the window, so
// the window showing #Next is closed first, then #no and #finish are clicked.
const std::vector<UserStep>& LeavingTheWelcomePage() {
  static const std::vector<UserStep> steps = {{"#Next", nullptr}, {"#no", "#no"}, {"#finish", "#finish"}};
  return steps;
}

// Takes the steps in order and stops at the first that fails, having reported it as a test
// failure. The result tells RunAsUser whether the run can still be expected to end by itself.
bool TakeSteps(const std::wstring& image, const std::vector<UserStep>& steps,
               const std::function<bool()>& ended) {
  // Clicks answered by later steps, each waited for once the steps are taken.
  std::vector<std::future<std::string>> waiting;
  bool taken = true;
  for (const UserStep& step : steps) {
    const auto shown = WaitForWindowWith(image, step.shows, ended);
    if (!shown) {
      ADD_FAILURE() << "the run showed no " << step.shows << "; " << DescribeWindows(image);
      taken = false;
      break;
    }
    if (step.answeredLater) {
      // Such a click returns only after later steps, so waiting for it here would block the steps
      // that answer it. The window and selector are copied, because the loop's variables are gone
      // before the thread ends.
      waiting.push_back(std::async(std::launch::async, [shown, click = step.click]() -> std::string {
        try {
          ClickIn(*shown, click);
        } catch (const winsim::ui::AutomationError& error) {
          return error.what();
        }
        return {};
      }));
      continue;
    }
    try {
      if (step.click)
        ClickIn(*shown, step.click);
      else
        CloseWindow(*shown);
    } catch (const winsim::ui::AutomationError& error) {
      ADD_FAILURE() << error.what();
      taken = false;
      break;
    }
  }
  for (auto& click : waiting) {
    // Waits for the click even after a failure, but then drops its error, as the first failure is
    // already reported.
    const std::string error = click.get();
    if (!taken || error.empty()) continue;
    ADD_FAILURE() << error;
    taken = false;
  }
  return taken;
}

int RunAsUser(const std::wstring& commandLine, const std::wstring& image,
              const std::vector<UserStep>& steps) {
  // The references stay valid because run.get() below waits for this thread before the function
  // returns.
  auto run = std::async(std::launch::async, [&] { return WinsimRun(commandLine); });
  bool taken = false;
  try {
    taken = TakeSteps(image, steps, [&] {
      return run.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
    });
  } catch (const std::exception& error) {
    // Swallowed here so that taken stays false and the processes are ended. If the exception left
    // the function, the future's destructor would wait for a run that may never end.
    ADD_FAILURE() << "the user's steps failed: " << error.what();
  }
  // A run whose user could not go on is not waited for: it waits for that user, and the future for the run.
  if (!taken) {
    winsim::testing::EndOtherProcesses();
  } else if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end";
    winsim::testing::EndOtherProcesses();
  }
  return run.get();
}

// As a destructor this also runs when a failed ASSERT leaves the test early.
EndsTheRun::~EndsTheRun() {
  winsim::testing::EndOtherProcesses();
}

std::string ReadHostFile(const fs::path& path) {
  // Read to the end rather than to a size taken first: a log may grow, or go, while it is read.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so callers cannot tell a missing file from an
  // empty one.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string BuildKey(const std::string& file) {
  return ReadHostFile(fs::path(QUORVEL_KEYS) / file);
}

nlohmann::ordered_json SignedConfiguration(const std::function<void(nlohmann::ordered_json&)>& change) {
  auto document =
      nlohmann::ordered_json::parse(ReadHostFile(fs::path(QUORVEL_RESOURCES) / "app-config.json"));
  // Runs before the signing, so the signatures cover the change. A test that wants a broken
  // signature has to alter the returned document instead.
  change(document);
  JsonSettingsManager manager;
  manager.SignSettings(document, BuildKey("immutable_part.pub.der"), BuildKey("settings.pub.der"));
  return document;
}

std::wstring InstallerTest::Installer() const {
  return winsim::Machine::Current().WindowsPath(QUORVEL20_EXE);
}

// Starts a child to hold the named mutex and waits until it signals that it is ready. Returns the
// child's process handle, which the caller has to close, or null when the child did not start.
HANDLE HoldMutex(const std::wstring& name) {
  // Created before the child, which gets the event's name on its command line and so can find it.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"holder ready");
  std::wstring command = L"\"" + winsim::Machine::Current().WindowsPath(TEST_CHILD) + L"\" mutex \"" + name +
                         L"\" \"holder ready\"";
  PROCESS_INFORMATION info{};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  EXPECT_TRUE(started);
  if (!started) {
    CloseHandle(ready);
    return nullptr;
  }
  CloseHandle(info.hThread);
  const std::array<HANDLE, 2> waited = {ready, info.hProcess};
  // Waiting for the process as well makes a child that ends early fail the check at once instead
  // of after 30 seconds. Only index 0, the event, counts as success.
  EXPECT_EQ(WaitForMultipleObjects(2, waited.data(), FALSE, 30000), WAIT_OBJECT_0);
  CloseHandle(ready);
  return info.hProcess;
}

// Joins the contents of everything in the log folder, in no set order. A folder that does not
// exist gives an empty text, as the error code keeps the iterator from throwing.
std::string InstallerTest::LogText() const {
  std::string text;
  std::error_code ec;
  for (const auto& entry :
       fs::directory_iterator(Host(L"C:\\ProgramData\\Quorvel 20\\Installation\\logs"), ec))
    text += ReadHostFile(entry.path());
  return text;
}

void InstallerTest::SetLogLevel(const std::wstring& level) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            0);
  RegSetValueExW(key, L"installer_log_level", 0, REG_SZ, reinterpret_cast<const BYTE*>(level.c_str()),
                 static_cast<DWORD>((level.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::wstring InstallerTest::InstallerInMachine() {
  const std::wstring path = L"C:\\inst\\Quorvel20.exe";
  fs::create_directories(Host(L"C:\\inst"));
  // Overwriting also undoes a configuration that was embedded in an earlier copy.
  fs::copy_file(QUORVEL20_EXE, Host(path), fs::copy_options::overwrite_existing);
  return path;
}

void InstallerTest::InstallMain() {
  const std::string name = "quorvel-20-startup-20.0.10.3187-x64.msi";
  const std::wstring package = L"C:\\Packages\\" + winsim::FromUtf8(name);
  fs::create_directories(Host(package).parent_path());
  fs::copy_file(fs::path(QUORVEL_PACKAGES_DIR) / name, Host(package), fs::copy_options::overwrite_existing);
  ASSERT_EQ(MsiInstallProductW(package.c_str(), L"REBOOT=ReallySuppress"), ERROR_SUCCESS);
}

std::wstring InstallerTest::InstallerWithConfiguration(const std::string& configuration) {
  const std::wstring path = InstallerInMachine();
  HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
  // Null data with size 0 removes the resource, while other data replaces it under the same type,
  // id and language 0.
  UpdateResourceW(update, L"settings", MAKEINTRESOURCEW(10005), 0,
                  configuration.empty() ? nullptr : const_cast<char*>(configuration.data()),
                  static_cast<DWORD>(configuration.size()));
  // FALSE writes the collected changes into the file; TRUE would discard them.
  EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
  return path;
}

void InstallerTest::AssociateJsonViewer(const std::filesystem::path& viewer) {
  const fs::path placed = Host(L"C:\\Tools\\viewer.exe");
  fs::create_directories(placed.parent_path());
  // The link gives the viewer a fixed path on the machine, by which the tests find its process.
  fs::create_symlink(viewer, placed);
  const auto setDefault = [](const wchar_t* keyPath, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              0);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  };
  // The extension names a type and the type names the command, so both entries are needed to open
  // a .json file.
  setDefault(L".json", L"jsonfile");
  setDefault(L"jsonfile\\shell\\open\\command", L"\"C:\\Tools\\viewer.exe\" wait \"%1\"");
}

// Moves the folder aside, puts a file into it and leaves a junction at the old name. For C:\A and
// "p.msi" the file stands in "C:\A elsewhere" and is also reached as C:\A\p.msi. Returns the host
// path of the real file, so that a test can look at it without passing the junction.
fs::path LinkFolderElsewhere(const std::wstring& folder, const std::string& name) {
  const std::wstring elsewhere = folder + L" elsewhere";
  winsim::Machine& machine = winsim::Machine::Current();
  fs::create_directories(machine.HostPath(folder));
  // The move has to come before the junction, which needs the old name to be free.
  EXPECT_TRUE(MoveFileExW(folder.c_str(), elsewhere.c_str(), 0));
  const fs::path file = machine.HostPath(elsewhere + L"\\" + winsim::FromUtf8(name));
  winsim::hostfile::WriteAtomic(file, "not a package");
  EXPECT_TRUE(winsim::files::CreateJunction(folder, elsewhere));
  return file;
}

}  // namespace installer_test
