// A package whose tables or cabinet hold more than the engine takes: msiexec refuses it with 1603 and says
// which table or cabinet, before anything is left on the machine; one at the bounds installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>

#include "../package.h"
#include "demo_packages.h"
#include "msiexec_run.h"

namespace {

namespace fs = std::filesystem;
using winsim::msi::kMaxCabinetFiles;
using winsim::msi::kMaxTableRows;
using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

struct BoundCase {
  const char* name;
  std::size_t propertyRows = 0;  // the Property table's rows; 0: as the package has them
  std::size_t fileRows = 0;  // the File table's rows, one-byte files of the core component; 0: as it has them
  std::size_t cabinetFiles = 0;  // the files of the package's cabinet; 0: as it has them
  DWORD code = ERROR_SUCCESS;
  const char* logged = "";  // the log's error line of a refusal
};

void PrintTo(const BoundCase& c, std::ostream* out) {
  *out << c.name;
}

// The demo package's own files, each with its File row.
constexpr std::size_t kDemoFiles = 3;

class PackageBounds : public winsim::testing::MachineTest, public ::testing::WithParamInterface<BoundCase> {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::msi::RegisterInstallerService();
  }

  static std::string Quoted(const fs::path& path) { return ShellQuoted(path.string()); }

  // The rows of a table of the package in the archive form, its three heading lines first.
  static std::string Exported(const fs::path& package, const std::string& table) {
    return RunShell("msiinfo export " + Quoted(package) + " " + table);
  }
  static std::size_t Rows(const std::string& exported) {
    std::size_t lines = 0;
    for (const char c : exported) lines += c == '\n';
    return lines - 3;
  }
  void Import(const fs::path& package, const std::string& table, const std::string& rows) {
    const fs::path file = work_.path() / (table + ".idt");
    winsim::hostfile::WriteAtomic(file, rows);
    RunShell("msibuild " + Quoted(package) + " -i " + Quoted(file));
  }

  // The demo package with the case's rows and files, on drive C:.
  std::wstring Built() {
    const BoundCase& c = GetParam();
    const fs::path package = Host(L"C:\\bounds.msi");
    fs::copy_file(fs::path(TEST_PACKAGES_DIR) / "demo-1.0.msi", package);
    if (c.propertyRows) {
      const std::string rows = Exported(package, "Property");
      Import(package, "Property", rows + winsim::testing::ManyPropertyRows(c.propertyRows - Rows(rows)));
    }
    if (c.fileRows) {
      std::string rows = Exported(package, "File");
      for (std::size_t i = 0; i < c.fileRows - kDemoFiles; ++i)
        rows += "f" + std::to_string(i) + "\tcore\tf" + std::to_string(i) + ".txt\t1\t\t\t512\t" +
                std::to_string(kDemoFiles + 1 + i) + "\r\n";
      Import(package, "File", rows);
      RunShell("msibuild " + Quoted(package) + " -q " +
               ShellQuoted("UPDATE `Media` SET `LastSequence` = " + std::to_string(c.fileRows)));
    }
    if (c.cabinetFiles) {
      const fs::path files = work_.path() / "cabinet";
      winsim::testing::MakeOneByteFiles(files, c.cabinetFiles - kDemoFiles);
      const fs::path cabinet = work_.path() / "demo.cab";
      RunShell("msiinfo extract " + Quoted(package) + " demo.cab > " + Quoted(cabinet));
      RunShell("cd " + Quoted(files) + " && gcab -x " + Quoted(cabinet) + " && gcab -c -z " +
               Quoted(work_.path() / "new.cab") + " *");
      RunShell("msibuild " + Quoted(package) + " -a demo.cab " + Quoted(work_.path() / "new.cab"));
    }
    return L"C:\\bounds.msi";
  }

  winsim::testing::TempDir work_;
};

TEST_P(PackageBounds, APackagePastThemIsRefusedWithTheTableOrCabinetNamed) {
  const BoundCase& c = GetParam();
  const std::wstring package = Built();
  EXPECT_EQ(Msiexec(L"/i " + package + L" /qn /le C:\\install.log"), c.code);
  const std::string log = winsim::hostfile::Read(Host(L"C:\\install.log")).value_or("");
  const fs::path folder = Host(L"C:\\Program Files\\Demo Viewer");
  if (c.code == ERROR_SUCCESS) {
    EXPECT_TRUE(DemoInstalled());
    EXPECT_EQ(log.find("Error "), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(folder / "core.txt"));
    if (c.fileRows) {
      EXPECT_TRUE(fs::is_regular_file(folder / ("f" + std::to_string(c.fileRows - kDemoFiles - 1) + ".txt")));
    }
    return;
  }
  EXPECT_FALSE(DemoInstalled());
  EXPECT_FALSE(fs::exists(folder));
  std::istringstream lines(log);
  std::string errors;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Error ", 0) == 0) errors += line + "\n";
  EXPECT_EQ(errors, std::string(c.logged) + "\n") << log;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PackageBounds,
    ::testing::Values(BoundCase{.name = "PropertyTablePastTheBound",
                                .propertyRows = kMaxTableRows + 1,
                                .code = ERROR_INSTALL_FAILURE,
                                .logged = "Error 1603. table Property: the table holds more than 16384 rows"},
                      BoundCase{.name = "FileTablePastTheBound",
                                .fileRows = kMaxTableRows + 1,
                                .code = ERROR_INSTALL_FAILURE,
                                .logged = "Error 1603. table File: the table holds more than 16384 rows"},
                      BoundCase{
                          .name = "CabinetPastTheBound",
                          .cabinetFiles = kMaxCabinetFiles + 1,
                          .code = ERROR_INSTALL_FAILURE,
                          .logged = "Error 1603. cabinet demo.cab: the cabinet holds more than 16384 files"},
                      BoundCase{.name = "EveryTableAndTheCabinetAtTheBounds",
                                .propertyRows = kMaxTableRows,
                                .fileRows = kMaxTableRows,
                                .cabinetFiles = kMaxCabinetFiles}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

}  // namespace
