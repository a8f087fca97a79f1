/*
 * Checks which host file a path on the tool's command line stands for. One test maps single
 * arguments in process; the other runs the built tool through a shell, has it write or read one
 * file under three spellings, and judges the runs by exit code and by what they leave on the
 * machine.
 */
#include "file_argument.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>

namespace {

namespace fs = std::filesystem;

class FileArgumentTest : public winsim::testing::MachineTest {
 protected:
  // Runs the tool with the machine's WINSIM_ROOT; answers its exit code.
  static int Tool(const std::string& args) {
    FILE* pipe = ::popen((std::string(WINSIM_TOOL) + " " + args + " 2>&1").c_str(), "r");
    std::array<char, 4096> buffer{};
    // The output is thrown away but read to its end, so the tool neither blocks on a full pipe nor
    // writes to a closed one.
    while (std::fread(buffer.data(), 1, buffer.size(), pipe) > 0) {
    }
    return WEXITSTATUS(::pclose(pipe));
  }
  // The three spellings of one file on drive C: the machine's path, the
  // host's root as drive Z:, and the host path.
  std::array<std::string, 3> Spellings(const std::string& name) const {
    // Widens the name char by char, which is right for ASCII names only.
    const fs::path host = Host(L"C:\\" + std::wstring(name.begin(), name.end()));
    return {"C:\\" + name, "Z:" + host.string(), host.string()};
  }
  // Single quotes keep the shell from taking the backslashes as escapes; the text must hold no
  // single quote itself.
  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
};

TEST_F(FileArgumentTest, ADriveLetterNamesTheMachineAndAnythingElseTheHost) {
  EXPECT_EQ(winsim::tool::FileArgument("C:\\Users\\a.reg"), Host(L"C:\\Users\\a.reg"));
  EXPECT_EQ(winsim::tool::FileArgument("c:\\Users\\a.reg"), Host(L"C:\\Users\\a.reg"));
  EXPECT_EQ(winsim::tool::FileArgument("Z:\\tmp\\a.reg"), fs::path("/tmp/a.reg"));
  EXPECT_EQ(winsim::tool::FileArgument("/tmp/a.reg"), fs::path("/tmp/a.reg"));
  EXPECT_EQ(winsim::tool::FileArgument("a.reg"), fs::path("a.reg"));
  // A digit is no drive letter, so the whole text stays a relative host path.
  EXPECT_EQ(winsim::tool::FileArgument("1:\\a.reg"), fs::path("1:\\a.reg"));
}

TEST_F(FileArgumentTest, EveryToolReadsAndWritesTheSameFileUnderEachSpelling) {
  const std::string keyText = "'HKCU\\Software\\Spelling'";
  ASSERT_EQ(Tool("reg add " + keyText + " /v Name /d value /f"), 0);
  for (const std::string& spelling : Spellings("exported.reg")) {
    SCOPED_TRACE(spelling);
    // With the last round's file gone, the check below proves that this spelling wrote it.
    fs::remove(Host(L"C:\\exported.reg"));
    EXPECT_EQ(Tool("reg export " + keyText + " " + Quoted(spelling) + " /y"), 0);
    EXPECT_TRUE(fs::exists(Host(L"C:\\exported.reg")));
    // With the key gone, the query succeeds only if the import read the file back.
    EXPECT_EQ(Tool("reg delete " + keyText + " /f"), 0);
    EXPECT_EQ(Tool("reg import " + Quoted(spelling)), 0);
    EXPECT_EQ(Tool("reg query " + keyText + " /v Name"), 0);
  }

  winsim::testing::TestPki pki;
  const auto root = pki.Root("root", "/CN=Spelling Root");
  fs::copy_file(root.certificate, Host(L"C:\\root.pem"));
  for (const std::string& spelling : Spellings("root.pem")) {
    SCOPED_TRACE(spelling);
    // The rounds share one machine, so adding the same certificate again must succeed too.
    EXPECT_EQ(Tool("trust add " + Quoted(spelling)), 0);
  }
  EXPECT_NE(Tool("trust add 'C:\\missing.pem'"), 0);

  WriteFile(L"C:\\task.xml",
            "<?xml version=\"1.0\"?>\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
            "  <Actions Context=\"Author\"><Exec><Command>C:\\x.exe</Command></Exec></Actions>\n"
            "</Task>\n");
  for (const std::string& spelling : Spellings("task.xml")) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(Tool("schtasks /create /tn Spelling /xml " + Quoted(spelling) + " /f"), 0);
    EXPECT_EQ(Tool("schtasks /query /tn Spelling"), 0);
    // Clears the task so that the next round's query cannot find this round's.
    EXPECT_EQ(Tool("schtasks /delete /tn Spelling /f"), 0);
  }
}

}  // namespace
