// A machine with the product's signed module packages, a download server
// that offers them, a main window and a progress page that record what the
// maintenance runs tell them.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <winsim/testing/machine_test.h>
#include <winsim/types.h>

#include "DownloadServer.h"
#include "maintenance/ModifyProgressPresenter.h"
#include "maintenance/RepairProgressPresenter.h"
#include "tavr/ModulesConfiguration.h"

namespace TrelisInstaller {

inline constexpr const char* kVersion = "20.0.10.3187";
inline constexpr const char* kOlderVersion = "20.0.9.1";
// Files of the installed product.
inline constexpr wchar_t kProgram[] = L"C:\\Program Files\\Quorvel 20\\quorvel.exe";
inline constexpr wchar_t kPlugin[] = L"C:\\Program Files\\Quorvel 20\\plugins\\word_feature.dat";

std::string PackageName(tavr::ModulesConfiguration module, const std::string& version = kVersion,
                        const std::string& arch = "x64");

// What a page and the main window were told, in order; Wait returns once
// the run ended (a page asked for or a balloon shown).
class RunRecord : public IModifyProgressView, public IRepairProgressView {
 public:
  void Stop() override {}
  void SetInstallingText(const std::wstring& text) override;
  void ShowPage(const std::string& page) override;
  void Balloon(int type);
  // Called on the worker with each status text.
  std::function<void(const std::wstring&)> onText;

  void Wait();
  void Clear();
  std::vector<std::wstring> Texts();
  std::vector<std::string> Pages();
  std::vector<int> Balloons();

 private:
  std::mutex lock_;
  std::condition_variable ended_;
  std::vector<std::wstring> texts_;
  std::vector<std::string> pages_;
  std::vector<int> balloons_;
};

// The "Version" value that the module's package writes under HKLM
// "Software\Quorvel 20\<module>" (64-bit view); empty when there is none.
std::wstring ModuleVersionValue(const std::wstring& module);
// Deletes that value; false when it could not.
bool DeleteModuleVersionValue(const std::wstring& module);

// The product whose install the Windows Installer records as in progress
// (its changes begun, not yet committed or rolled back); empty when none.
std::wstring InstallInProgress();

// Another install in progress on the machine: it holds the Windows
// Installer's machine-wide execution mutex while the object lives.
class AnotherInstall {
 public:
  AnotherInstall();
  ~AnotherInstall();
  AnotherInstall(const AnotherInstall&) = delete;
  AnotherInstall& operator=(const AnotherInstall&) = delete;

 private:
  HANDLE mutex_;
};

// How the server offers a module's package.
struct Offer {
  std::string content;  // the built package served
  bool sign = true;
  bool tamper = false;
  int status = 200;
  std::uint64_t stallAfter = std::numeric_limits<std::uint64_t>::max();
  std::string serverName = "";  // the name the server gives; the package's own when empty
};

class MaintenanceTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Serve(tavr::ModulesConfiguration module, const Offer& offer);
  // Installs the built package (signed, in the data folder) and records it;
  // answers its path.
  std::wstring InstallBuilt(tavr::ModulesConfiguration module, const std::string& version = kVersion,
                            const std::string& arch = "x64", const std::wstring& addLocal = L"ALL");
  // The options made anew, as at the start of a maintenance run.
  void NewRun(unsigned selected);
  // A signed copy of a built package in the data folder.
  std::wstring CachedCopy(const std::string& name);
  // Moves the data folder's files to another folder and makes the data folder
  // a link to it, where a file named `name` stands, of "not a package" bytes;
  // answers that file.
  std::filesystem::path LinkDataFolder(const std::string& name);

  static bool Installed(tavr::ModulesConfiguration module, bool x86 = false);
  static std::wstring Recorded(tavr::ModulesConfiguration module);
  int Downloads() const;

  installer_test::DownloadServer download_;
  winsim::testing::TempDir temp_;
  std::shared_ptr<RunRecord> record_ = std::make_shared<RunRecord>();
};

}  // namespace TrelisInstaller
