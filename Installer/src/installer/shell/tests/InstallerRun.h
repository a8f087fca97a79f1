// Runs Quorvel20.exe on the test machine through `winsim run`, and what the
// tests need around it: the build's keys, signed configurations, the log.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <winsim/testing/machine_test.h>
#include <winsim/types.h>

namespace installer_test {

// The exit code of `winsim run COMMANDLINE`, whole (the host keeps only its
// low 8 bits), as the machine recorded it. With `output`, what the run writes
// on its standard output and error goes there.
int WinsimRun(const std::wstring& commandLine, std::string* output = nullptr);
// Standard output of a `winsim` command (host arguments).
std::string Winsim(const std::vector<std::string>& arguments, int* code = nullptr);

std::string ReadHostFile(const std::filesystem::path& path);
// A key of the build (keys/NAME.der, keys/NAME.pub.der).
std::string BuildKey(const std::string& file);

// The shipped configuration, signed with the build's keys.
nlohmann::ordered_json SignedConfiguration(const std::function<void(nlohmann::ordered_json&)>& change =
                                               [](nlohmann::ordered_json&) {});

// A window of a running program, as the machine's automation names it.
struct ShownWindow {
  DWORD pid = 0;
  std::string window;  // "0x..."
};

// Waits until a process whose image is `image` shows a window in which
// `selector` names an element a user can act on (in its page or a frame's).
// Nothing when `ended` (asked between looks, and which may wait a little)
// says the run ended first, or after two minutes.
std::optional<ShownWindow> WaitForWindowWith(const std::wstring& image, const std::string& selector,
                                             const std::function<bool()>& ended);
// The windows of the process as the machine's automation lists them: each
// with its class, screen rectangle, owner or parent and whether it shows.
nlohmann::json WindowsOf(DWORD pid);
// What a user does there: clicks the element, or closes the window as Alt+F4 does.
void ClickIn(const ShownWindow& shown, const std::string& selector);
void CloseWindow(const ShownWindow& shown);
// Whether `selector` names an element of the window that a user can act on now.
bool CanActIn(const ShownWindow& shown, const std::string& selector);
// The window's document as the machine's automation dumps it (texts included).
nlohmann::json DumpOf(const ShownWindow& shown);
// The text of the shown element with this id, in the window's page or a shown
// frame's; nothing when no shown element has it.
std::optional<std::string> TextIn(const ShownWindow& shown, const std::string& id);

// A user's step: once `shows` names an element to act on, click `click`
// there, or close that window as Alt+F4 does when `click` is null. A click
// whose handling asks a question (a balloon's close button) is `answeredLater`:
// the next steps answer it while it waits.
struct UserStep {
  const char* shows;
  const char* click;
  bool answeredLater = false;
};

// A user closes the welcome page's window, answers that the installation is
// not to go on, and finishes on the interrupted page: the run ends cancelled.
const std::vector<UserStep>& LeavingTheWelcomePage();

// Takes the steps in the windows of `image` while `ended` (as for
// WaitForWindowWith) says the run goes on; false, with a failure of the test,
// at the first step that does not come or cannot be taken.
bool TakeSteps(const std::wstring& image, const std::vector<UserStep>& steps,
               const std::function<bool()>& ended);

// Runs `winsim run COMMANDLINE` while a user takes the steps in the windows
// of `image`; the exit code. A step that does not come (the machine's
// processes are ended at once then, with what the run shows in the failure),
// or a run that does not end within two minutes of the last step, fails the
// test.
int RunAsUser(const std::wstring& commandLine, const std::wstring& image, const std::vector<UserStep>& steps);

// A process of the machine that holds the named mutex until it is ended, started and holding it; null,
// with a failure of the test, when it could not take it.
HANDLE HoldMutex(const std::wstring& name);

// A test that stops early ends the machine's runs before it waits for them:
// declared after the run's future, it goes first.
struct EndsTheRun {
  ~EndsTheRun();
};

class InstallerTest : public winsim::testing::MachineTest {
 protected:
  // The installer of the build, as a Windows path.
  std::wstring Installer() const;
  // The text of all log files of the runs so far.
  std::string LogText() const;
  // The log threshold of the next runs ("installer_log_level").
  void SetLogLevel(const std::wstring& level);
  // A copy of the build's installer inside the machine, at C:\inst\Quorvel20.exe,
  // for runs that change it or leave files beside it (a crash dump); answers its path.
  std::wstring InstallerInMachine();
  // A copy of the installer at C:\inst\Quorvel20.exe carrying `configuration`
  // as its embedded configuration (none when empty); answers its path.
  std::wstring InstallerWithConfiguration(const std::string& configuration);
  // Installs the build's 64-bit Main package (its default features) from C:\Packages.
  void InstallMain();
  // Makes `viewer` (a host program, placed as C:\Tools\viewer.exe) the
  // application that opens .json files, started as "viewer.exe wait <file>".
  void AssociateJsonViewer(const std::filesystem::path& viewer);
};

// Moves the folder `folder` (a Windows path) to "<folder> elsewhere", puts a file `name` of "not a package"
// bytes there and makes `folder` a junction to it, as a user who could write its parent would; answers that
// file's host path.
std::filesystem::path LinkFolderElsewhere(const std::wstring& folder, const std::string& name);

}  // namespace installer_test
