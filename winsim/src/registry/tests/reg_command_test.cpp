/*
 * Runs the `winsim reg` tool as a child process and checks its exit codes, printed text and memory
 * use. Command lines go through a shell, so quoting, pipes and redirections act as they do for a
 * user. The test process and the tool share no memory, only the machine's registry, so some tests
 * write on one side and read on the other. The memory test starts the tool directly, because it
 * needs the resource usage of that one child.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/machine_test.h>

// Handed to posix_spawn so that the tool inherits this process's environment, and with it the
// machine it works on.
extern char** environ;

namespace {

class RegCommandTest : public winsim::testing::MachineTest {
 protected:
  // Runs a shell command line with the machine's WINSIM_ROOT; answers its output and exit code.
  static std::pair<std::string, int> Shell(const std::string& command) {
    // The redirection binds to the last command of the line only; in "echo no | reg ..." that is
    // the tool, whose errors then arrive in the same text as its output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string output;
    // The output is read to its end before pclose waits: a child blocked on a full pipe would
    // otherwise never exit.
    std::array<char, 4096> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // The shell's exit code is that of the last command in a pipeline, so the tool's code is seen
    // even with an echo before it.
    return {output, WEXITSTATUS(status)};
  }
  // The arguments are pasted in unquoted, so callers put single quotes around paths, which keep
  // spaces and backslashes from the shell.
  static std::string Reg(const std::string& args) { return std::string(WINSIM_TOOL) + " reg " + args; }
  // Runs `winsim reg ARGS...` with its output discarded; answers its highest resident size, 0 when it failed.
  static std::uint64_t PeakOfReg(std::vector<std::string> args) {
    // argv needs writable char pointers, hence local strings and arguments taken by value; they
    // must live until posix_spawn returns.
    std::string tool = WINSIM_TOOL, reg = "reg";
    std::vector<char*> argv{tool.data(), reg.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno; zero means that the child was
    // started.
    const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 0;
    int status = 0;
    // wait4 fills in the usage of this child alone. Linux counts ru_maxrss in kilobytes, hence the
    // factor 1024 for bytes.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? static_cast<std::uint64_t>(usage.ru_maxrss) * 1024
                                                         : 0;
  }
};

// The tool works in the 64-bit view unless /reg:32 is given, so Level and the settings subkey end
// up under two different keys of the same name.
TEST_F(RegCommandTest, AddQueryDeleteAndViews) {
  EXPECT_EQ(Shell(Reg("add 'HKLM\\Software\\Quorvel 20' /v Level /d Info /reg:32")).second, 0);
  EXPECT_EQ(
      Shell(Reg("add 'HKLM\\Software\\Quorvel 20\\settings' /v 'Verify Peer' /t REG_DWORD /d 0x10")).second,
      0);
  // The shell passes a\0b on literally; the tool takes \0 as the separator between two strings and
  // prints it the same way.
  EXPECT_EQ(Shell(Reg("add 'HKCU\\Software\\Q' /v M /t REG_MULTI_SZ /d 'a\\0b' /f")).second, 0);
  EXPECT_EQ(Shell(Reg("add 'HKCU\\Software\\Q' /ve /t REG_BINARY /d 00ff")).second, 0);

  EXPECT_EQ(Shell(Reg("query 'HKEY_LOCAL_MACHINE\\Software\\Quorvel 20' /reg:32")).first,
            "\nHKEY_LOCAL_MACHINE\\Software\\Quorvel 20\n    Level    REG_SZ    Info\n\n");
  // This view has no Level: the key's own line is followed directly by the path of its subkey.
  EXPECT_EQ(
      Shell(Reg("query 'HKLM\\Software\\Quorvel 20'")).first,
      "\nHKEY_LOCAL_MACHINE\\Software\\Quorvel 20\nHKEY_LOCAL_MACHINE\\Software\\Quorvel 20\\settings\n");
  // The name is found whatever its case, but printed as it was first written.
  EXPECT_EQ(Shell(Reg("query 'HKLM\\Software\\Quorvel 20\\settings' /v 'verify peer'")).first,
            "\nHKEY_LOCAL_MACHINE\\Software\\Quorvel 20\\settings\n    Verify Peer    REG_DWORD    0x10\n\n");
  EXPECT_EQ(Shell(Reg("query 'HKCU\\Software\\Q'")).first,
            "\nHKEY_CURRENT_USER\\Software\\Q\n    M    REG_MULTI_SZ    a\\0b\n    (Default)    REG_BINARY   "
            " 00FF\n\n");

  const auto missing = Shell(Reg("query 'HKLM\\Software\\Nothing'"));
  EXPECT_EQ(missing.second, 1);
  EXPECT_EQ(missing.first, "ERROR: The system was unable to find the specified registry key or value.\n");
  // 4294967296 is 2^32, one more than a DWORD can hold; it must be refused, not wrapped to 0.
  EXPECT_EQ(Shell(Reg("add 'HKCU\\Software\\Q' /v N /t REG_DWORD /d 4294967296")).second, 1);
  const auto noSeparator = Shell(Reg("add 'HKCU\\Software\\Q' /v E /t REG_MULTI_SZ /s '' /d 'a,b'"));
  EXPECT_EQ(noSeparator.second, 1);
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(noSeparator.first.rfind("ERROR: Invalid syntax", 0), 0u) << noSeparator.first;

  // An existing value is overwritten only when the user agrees.
  EXPECT_EQ(Shell("echo no | " + Reg("add 'HKCU\\Software\\Q' /v M /d x")).second, 1);
  // The answer comes through standard input; without /f the delete goes ahead only after it.
  EXPECT_EQ(Shell("echo yes | " + Reg("delete 'HKCU\\Software\\Q' /v M")).second, 0);
  // A key that cannot go keeps its contents too.
  EXPECT_EQ(Shell(Reg("delete HKCU /f")).second, 1);
  EXPECT_EQ(Shell(Reg("delete 'HKEY_USERS\\.DEFAULT' /f")).second, 1);
  EXPECT_EQ(Shell(Reg("query 'HKEY_USERS\\.DEFAULT\\Software'")).second, 0);
  // The delete reaches the 64-bit key only; the 32-bit one, made with /reg:32 above, must still
  // answer.
  EXPECT_EQ(Shell(Reg("delete 'HKLM\\Software\\Quorvel 20' /f")).second, 0);
  EXPECT_EQ(Shell(Reg("query 'HKLM\\Software\\Quorvel 20' /reg:32")).second, 0);
  EXPECT_EQ(Shell(Reg("query 'HKLM\\Software\\Quorvel 20' /reg:64")).second, 1);
}

TEST_F(RegCommandTest, ExportAndImportFiles) {
  Shell(Reg("add 'HKLM\\Software\\Quorvel 20\\sub' /v B /t REG_BINARY /d 0102"));
  const auto file = root() / "out.reg";
  EXPECT_EQ(Shell(Reg("export 'HKLM\\Software\\Quorvel 20' " + file.string())).second, 0);
  // The file now exists, so the export asks before overwriting; the end of input is no consent and
  // the command fails.
  EXPECT_EQ(Shell(Reg("export 'HKLM\\Software\\Quorvel 20' " + file.string() + " < /dev/null")).second, 1);
  EXPECT_EQ(Shell(Reg("delete 'HKLM\\Software\\Quorvel 20' /f")).second, 0);
  EXPECT_EQ(Shell(Reg("import " + file.string())).second, 0);
  EXPECT_EQ(Shell(Reg("query 'HKLM\\Software\\Quorvel 20\\sub' /v B")).second, 0);

  winsim::hostfile::WriteAtomic(root() / "bad.reg",
                                "REGEDIT4\r\n\r\n[HKLM\\Software\\New]\r\n\"a\"=dword:xyz\r\n");
  const auto bad = Shell(Reg("import " + (root() / "bad.reg").string()));
  EXPECT_EQ(bad.second, 1);
  EXPECT_NE(bad.first.find("line 4"), std::string::npos) << bad.first;
  EXPECT_EQ(Shell(Reg("query 'HKLM\\Software\\New'")).second, 1);
}

// Two processes that add values to one machine at the same time lose nothing.
TEST_F(RegCommandTest, ParallelProcessesLoseNothing) {
  // $P$i stands outside the quotes, so the shell expands it to a1 to a12 in one loop and b1 to b12
  // in the other. A failing add ends its subshell with 1.
  const std::string loop = "for i in $(seq 1 12); do " + Reg("add 'HKLM\\Software\\Race' /v $P$i /d $i /f") +
                           " > /dev/null || exit 1; done";
  // Waiting for each job by number hands on its exit code; a bare wait would answer 0 even after a
  // failure.
  const auto result = Shell("(P=a; " + loop + ") & (P=b; " + loop + ") & wait %1 && wait %2");
  EXPECT_EQ(result.second, 0) << result.first;
  HKEY key = nullptr;
  // The view is named because calls in this process default to the 32-bit one, while the tool
  // wrote to the 64-bit one.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Race", 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(values, 24u);
  RegCloseKey(key);
}

// A process reads the registry while another holds a write transaction open: a reader never waits for a
// writer, and sees what was committed before the writer began.
TEST_F(RegCommandTest, AReaderDoesNotWaitForAWriter) {
  ASSERT_EQ(Shell(Reg("add 'HKLM\\Software\\Q' /v Level /d Info")).second, 0);
  // The child runs while the change to Debug is not yet committed, so it must print Info. A failed
  // ASSERT leaves only the lambda, not the test.
  winsim::registry::Transaction([&] {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Q", 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key), 0);
    const std::wstring debug = L"Debug";
    ASSERT_EQ(RegSetValueExW(key, L"Level", 0, REG_SZ, reinterpret_cast<const BYTE*>(debug.c_str()),
                             static_cast<DWORD>((debug.size() + 1) * sizeof(wchar_t))),
              0);
    RegCloseKey(key);
    EXPECT_EQ(
        Shell(Reg("query 'HKLM\\Software\\Q' /v Level")),
        std::make_pair(std::string("\nHKEY_LOCAL_MACHINE\\Software\\Q\n    Level    REG_SZ    Info\n\n"), 0));
  });
}

// A key of many small values and one large one: each value's buffer is its
// own size, so the query holds the large value about once (its text a few
// times over), not once per value.
TEST_F(RegCommandTest, AQueryHoldsEachValueAtItsOwnSize) {
  // 3 MiB. One buffer of this size for each of some 300 values would take about 900 MiB, far above
  // the 120 MiB allowed below.
  constexpr std::size_t kLargeBytes = 3u << 20;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Values", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, bytes] : winsim::testing::ManySmallValuesAndOneLarge(300, kLargeBytes))
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);

  // A query of the parent key gives the tool's own footprint, which is taken off so that only the
  // values count.
  const std::uint64_t without = PeakOfReg({"query", "HKCU\\Software"});
  const std::uint64_t with = PeakOfReg({"query", "HKCU\\Software\\Values"});
  ASSERT_NE(without, 0u);
  // Zero means that the run failed, and would otherwise pass the upper bound below.
  ASSERT_NE(with, 0u);
  // The large value's bytes, its hexadecimal text wide and narrow: about 40 times its size at most.
  EXPECT_LT(with, without + 40 * kLargeBytes)
      << "peak " << (with >> 20) << " MiB, without the key " << (without >> 20) << " MiB";
}

}  // namespace
