#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <winsim/testing/machine_test.h>

namespace {

class ToolConventionsTest : public winsim::testing::MachineTest {
 protected:
  // Runs `winsim ARGS` (host shell words); answers the exit code and what it
  // wrote on one of its outputs. `environment` goes before the command (host shell words).
  static int Tool(const std::string& args, bool errorOutput, std::string& text,
                  const std::string& environment = "") {
    const std::string redirect = errorOutput ? " 2>&1 >/dev/null" : " 2>/dev/null";
    FILE* pipe = ::popen((environment + WINSIM_TOOL + " " + args + redirect).c_str(), "r");
    std::array<char, 4096> buffer{};
    text.clear();
    while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) text.append(buffer.data(), n);
    return WEXITSTATUS(::pclose(pipe));
  }
};

// Help as the Windows tools give it (on the standard output, exit code 0),
// their exit codes for a syntax error, and the name a mistyped command meant.
TEST_F(ToolConventionsTest, HelpSyntaxErrorsAndMistypedCommands) {
  WriteFile(L"C:\\task.xml",
            "<?xml version=\"1.0\"?>\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
            "  <Actions Context=\"Author\"><Exec><Command>C:\\x.exe</Command></Exec></Actions>\n"
            "</Task>\n");
  std::string text;
  ASSERT_EQ(Tool("schtasks /create /tn 'Folder\\Daily' /xml 'C:\\task.xml'", false, text), 0) << text;
  const struct {
    const char* args;
    int code;
    bool errorOutput;
    const char* starts;
  } cases[] = {
      {"help", 0, false, "usage: winsim COMMAND"},
      {"'/?'", 0, false, "usage: winsim COMMAND"},
      {"'-?'", 0, false, "usage: winsim COMMAND"},
      {"help run", 0, false, "usage: winsim run"},
      {"help schtask", 2, true, "winsim: unknown command \"schtask\"\nwinsim: did you mean \"schtasks\"?\n"},
      {"", 2, true, "usage: winsim COMMAND"},
      {"schtask /query", 2, true,
       "winsim: unknown command \"schtask\"\nwinsim: did you mean \"schtasks\"?\n"},
      {"reg '/?'", 0, false, "usage: winsim reg query"},
      {"reg query '/?'", 0, false, "usage: winsim reg query"},
      {"schtasks '/?'", 0, false, "usage: winsim schtasks"},
      {"schtasks /query /bogus", 1, true, "ERROR: Invalid syntax.\n"},
      {"schtasks", 0, false, "\\Folder\\Daily\tReady\n"},
      {"schtasks /query /xml", 0, false,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tasks>\n<!-- \\Folder\\Daily -->\n"},
      {"run --help", 0, false, "usage: winsim run"},
      {"run --bogus", 2, true, "usage: winsim run"},
      {"run msiexec '/?'", 0, false, "usage: msiexec"},
      {"run msiexec", 255, true, "usage: msiexec"},
      {"run 'msiexec /bogus'", 255, true, "usage: msiexec"},
      {"run /bin/true", 127, true,
       "winsim run: the program of \"/bin/true\" cannot be found\n"
       "winsim run: host programs are reached as Z:\\bin\\true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Tool(c.args, c.errorOutput, text), c.code);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
  }
}

// A machine folder that cannot be made because a file is on its way is named
// as such, whatever the command.
TEST_F(ToolConventionsTest, AFileOnTheMachinesWayIsNamed) {
  const std::string file = (root() / "file").string();
  std::ofstream(file) << "not a folder";
  const struct {
    std::string machine;
    std::string message;
  } cases[] = {
      {file, "winsim info: " + file + " is not a folder; WINSIM_ROOT names the machine's folder\n"},
      {file + "/machine", "winsim info: " + file + "/machine cannot be a machine's folder: " + file +
                              " on its way is not a folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    std::string text;
    EXPECT_EQ(Tool("info", true, text, "WINSIM_ROOT='" + c.machine + "' "), 1);
    EXPECT_EQ(text, c.message);
  }
}

// Every command prints its usage on the standard output when asked for it
// (exit 0), and refuses a switch it does not know with the usage on the error
// output and its error code.
TEST_F(ToolConventionsTest, EveryCommandHelpsAndRefusesUnknownSwitches) {
  const struct {
    const char* command;
    int unknownSwitchCode;
  } commands[] = {
      {"com", 2},    {"cred", 2},   {"eventlog", 2}, {"init", 2},     {"info", 2},     {"ps", 2},
      {"rc", 2},     {"reboot", 2}, {"reg", 1},      {"run", 2},      {"schtasks", 1}, {"sign", 2},
      {"verify", 2}, {"trust", 2},  {"ui", 2},       {"ui serve", 2},
  };
  const char* const helps[] = {"--help", "'/?'", "'-?'"};
  std::string text;
  for (size_t i = 0; i < std::size(commands); ++i) {
    const std::string command = commands[i].command;
    const std::string usage = "usage: winsim " + command;
    const std::string help = command + " " + helps[i % std::size(helps)];
    EXPECT_EQ(Tool(help, false, text), 0) << help;
    EXPECT_EQ(text.rfind(usage, 0), 0u) << help << ": " << text;
    EXPECT_EQ(Tool(command + " --bogus", true, text), commands[i].unknownSwitchCode) << command;
    EXPECT_NE(text.find(usage), std::string::npos) << command << " --bogus: " << text;
  }
}

}  // namespace
