/*
 * Runs msiexec command lines on the machine and judges them by exit code, log text, installed
 * files and registration. Each test starts with the demo package in C:\src and nothing installed
 * by the fixture; installs, repairs and removals then build on one another within a test, so their
 * order matters. Several tests delete or damage the cached package, its tables or the source to
 * show which copy a later run falls back on. The last test goes through the host's shell and the
 * winsim program instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/process.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>

#include "demo_packages.h"
#include "msiexec_run.h"

namespace {

namespace fs = std::filesystem;

class MsiexecTool : public winsim::testing::MachineTest {
 protected:
  // The machine must be set up before the installer service is registered and before Host can
  // place the package on its drive C:.
  void SetUp() override {
    MachineTest::SetUp();
    winsim::msi::RegisterInstallerService();
    fs::create_directories(Host(L"C:\\src"));
    fs::copy_file(fs::path(TEST_PACKAGES_DIR) / "demo-1.0.msi", Host(L"C:\\src\\demo-1.0.msi"));
  }
};

TEST_F(MsiexecTool, InstallsRepairsAndUninstalls) {
  ASSERT_EQ(Msiexec(L"/i C:\\src\\demo-1.0.msi /qn /norestart /l*v C:\\install.log COLOR=\"dark red\""),
            ERROR_SUCCESS);
  EXPECT_TRUE(DemoInstalled());
  const std::string log = winsim::hostfile::Read(Host(L"C:\\install.log")).value_or("");
  // The quotes keep the blank inside one argument and are not part of the property's value.
  EXPECT_NE(log.find("Property(S): COLOR = dark red"), std::string::npos);

  const fs::path core = Host(L"C:\\Program Files\\Demo Viewer\\core.txt");
  // The p in /fp replaces a file only when it is missing, so the file has to go first for the
  // repair to show.
  fs::remove(core);
  EXPECT_EQ(Msiexec(L"/quiet /fp \"C:\\src\\demo-1.0.msi\" MSIRESTARTMANAGERCONTROL=0"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(core));

  EXPECT_EQ(Msiexec(std::wstring(L"/quiet /norestart /uninstall ") + kDemo1), ERROR_SUCCESS);
  EXPECT_FALSE(DemoInstalled());
  EXPECT_FALSE(fs::exists(core));
}

TEST_F(MsiexecTool, AnswersWindowsCodes) {
  // None of these lines may install anything. The rows share one machine, and if a bad line naming
  // the demo package installed it, the later /fp row would find the product instead of answering
  // ERROR_UNKNOWN_PRODUCT.
  const struct {
    const wchar_t* arguments;
    DWORD expected;
  } cases[] = {
      {L"", ERROR_INVALID_COMMAND_LINE},
      {L"/bogus C:\\src\\demo-1.0.msi", ERROR_INVALID_COMMAND_LINE},
      {L"/i", ERROR_INVALID_COMMAND_LINE},
      {L"/i /qn", ERROR_INVALID_COMMAND_LINE},
      {L"/i C:\\src\\demo-1.0.msi COLOR", ERROR_INVALID_COMMAND_LINE},
      {L"/lz C:\\x.log /i C:\\src\\demo-1.0.msi", ERROR_INVALID_COMMAND_LINE},
      {L"/i C:\\src\\missing.msi /qn", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {L"/x {00000000-1111-2222-3333-444444444444} /qn", ERROR_UNKNOWN_PRODUCT},
      {L"/fp C:\\src\\demo-1.0.msi /qn", ERROR_UNKNOWN_PRODUCT},
      {L"/fpz C:\\src\\demo-1.0.msi /qn", ERROR_INVALID_COMMAND_LINE},
      {L"/log C:\\x.log /i C:\\src\\missing.msi /qn", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {L"/?", ERROR_SUCCESS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Msiexec(c.arguments), c.expected) << testing::PrintToString(std::wstring(c.arguments));
}

TEST_F(MsiexecTool, AnUninstallWithoutCachedPackageOrSourceChangesNothing) {
  ASSERT_EQ(Msiexec(L"/i C:\\src\\demo-1.0.msi /qn"), ERROR_SUCCESS);
  wchar_t cached[512];
  DWORD chars = 512;
  ASSERT_EQ(MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
  fs::remove(Host(cached));
  // The product code may follow /x without a blank. With the cached copy gone, the removal falls
  // back on the package in C:\src.
  EXPECT_EQ(Msiexec(std::wstring(L"/x") + kDemo1 + L" /qn"), ERROR_SUCCESS) << "the source is still there";
  ASSERT_EQ(Msiexec(L"/i C:\\src\\demo-1.0.msi /qn"), ERROR_SUCCESS);
  // The earlier call replaced the capacity with the path's length, which would leave no room for
  // the null if passed in again.
  chars = 512;
  ASSERT_EQ(MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
  fs::remove(Host(cached));
  // Now neither the cached copy nor the source is left, so the removal must fail before it touches
  // the files or the registration.
  fs::remove(Host(L"C:\\src\\demo-1.0.msi"));
  EXPECT_EQ(Msiexec(std::wstring(L"/x") + kDemo1 + L" /qn"), ERROR_INSTALL_SOURCE_ABSENT);
  EXPECT_TRUE(DemoInstalled());
  EXPECT_TRUE(fs::exists(Host(L"C:\\Program Files\\Demo Viewer\\core.txt")));
}

TEST_F(MsiexecTool, ARepairWithoutCachedPackageReadsTheSource) {
  ASSERT_EQ(Msiexec(L"/i C:\\src\\demo-1.0.msi /qn"), ERROR_SUCCESS);
  wchar_t cached[512];
  DWORD chars = 512;
  ASSERT_EQ(MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
  fs::remove(Host(cached));
  // Kept before cached is overwritten below. The check that the file exists gives the last
  // expectation its meaning, since a file that was never there would also count as gone.
  const fs::path lostTables = Host(std::wstring(cached) + L".tables");
  ASSERT_TRUE(fs::exists(lostTables));
  const fs::path core = Host(L"C:\\Program Files\\Demo Viewer\\core.txt");
  fs::remove(core);
  EXPECT_EQ(Msiexec(std::wstring(L"/f ") + kDemo1 + L" /qn"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(core));
  chars = 512;
  // Asks for the path again because the repair caches the package under another name: the new
  // tables must exist while those beside the old name must not.
  ASSERT_EQ(MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(Host(cached))) << "cached again";
  EXPECT_TRUE(fs::exists(Host(std::wstring(cached) + L".tables")));
  EXPECT_FALSE(fs::exists(lostTables)) << "the tables of the lost copy are gone with it";
}

// A removal reads the tables kept beside the cached package rather than the package; with those tables
// damaged it reads the package. Either way nothing of the product is left, its cached package and tables
// included.
TEST_F(MsiexecTool, ARemovalReadsTheTablesKeptWithTheCachedPackage) {
  // Both rounds use one machine; the second can install afresh because the first ends with
  // everything removed.
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged tables" : "tables as written");
    ASSERT_EQ(Msiexec(L"/i C:\\src\\demo-1.0.msi /qn"), ERROR_SUCCESS);
    wchar_t cached[512];
    DWORD chars = 512;
    ASSERT_EQ(MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_LOCALPACKAGE, cached, &chars), ERROR_SUCCESS);
    const fs::path tables = Host(std::wstring(cached) + L".tables");
    std::string bytes = winsim::hostfile::Read(tables).value_or("");
    // A file that cannot be read gives an empty text and stops the test here, before a middle byte
    // is changed.
    ASSERT_GT(bytes.size(), 100u);
    if (damaged) {
      // Flips one bit and keeps the size, so the damage shows only in the content, not in the
      // length.
      bytes[bytes.size() / 2] ^= 0x20;
      winsim::hostfile::WriteAtomic(tables, bytes);
    }
    EXPECT_EQ(Msiexec(std::wstring(L"/x ") + kDemo1 + L" /qn /l*v C:\\remove.log"), ERROR_SUCCESS);
    const std::string log = winsim::hostfile::Read(Host(L"C:\\remove.log")).value_or("");
    // The log has this phrase only when the removal used the tables; in the damaged round it must
    // be missing.
    EXPECT_EQ(log.find("are read from") != std::string::npos, !damaged) << log;
    EXPECT_FALSE(DemoInstalled());
    EXPECT_FALSE(fs::exists(Host(kDemoFolder)));
    // is_empty throws for a path that does not exist, so the folder itself has to remain.
    EXPECT_TRUE(fs::is_empty(Host(L"C:\\Windows\\Installer")));
  }
}

// /package is /i; the restart switches leave the user interface as it is,
// which the install's UILevel property tells.
TEST_F(MsiexecTool, SwitchesMeanWhatWindowsMakesOfThem) {
  // The rows run in order on one machine: an install, two repairs that need it, then the removal.
  // Level 5 is the full interface, 3 the basic one of /passive and 2 none, from /qn.
  const struct {
    const wchar_t* arguments;
    const char* uiLevel;
  } cases[] = {
      {L"/package C:\\src\\demo-1.0.msi /norestart", "5"},
      {L"/fp C:\\src\\demo-1.0.msi /promptrestart", "5"},
      {L"/fp C:\\src\\demo-1.0.msi /passive", "3"},
      {L"/x C:\\src\\demo-1.0.msi /qn /forcerestart", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.arguments)));
    // Keeps an earlier row's log from satisfying this one; removing a file that is not there is no
    // error, as in the first row.
    fs::remove(Host(L"C:\\install.log"));
    EXPECT_EQ(Msiexec(std::wstring(c.arguments) + L" /l*v C:\\install.log"), ERROR_SUCCESS);
    const std::string log = winsim::hostfile::Read(Host(L"C:\\install.log")).value_or("");
    EXPECT_NE(log.find(std::string("Property(S): UILevel = ") + c.uiLevel + "\n"), std::string::npos);
  }
  EXPECT_FALSE(DemoInstalled());
}

TEST_F(MsiexecTool, WinsimRunEndsACodeAboveEightBitsWithOneFailureStatusAndTellsItInFull) {
  const fs::path codeFile = Host(L"C:\\code.txt");
  // The shell joins error output to the pipe and then prints winsim's own exit status as the last
  // line.
  const std::string command = "'" + std::string(WINSIM_BIN_DIR) + "/winsim' run --exit-code-file '" +
                              codeFile.string() + "' msiexec /bogus 2>&1; echo \"status $?\"";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  ::pclose(pipe);
  // msiexec's usage for the bad command line, then the whole code.
  EXPECT_EQ(output.rfind("usage: msiexec ", 0), 0u) << output;
  // A host exit status has eight bits. Cut down to them, 1639 would show as 103 (1639 - 6 * 256),
  // so 255 stands for any such code and the full number is printed and written to the file.
  const std::string end = "\nexit code 1639\nstatus 255\n";
  // The min keeps the start position from wrapping around when the output is shorter than the
  // expected end.
  EXPECT_EQ(output.substr(output.size() - std::min(output.size(), end.size())), end) << output;
  EXPECT_EQ(winsim::hostfile::Read(codeFile), "1639\n");
}

}  // namespace
