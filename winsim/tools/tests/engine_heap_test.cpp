// The heap settings the installer engine's tool starts with: the host
// allocator reads them from the environment at the tool's start.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <winsim/spawn.h>
#include <winsim/testing/machine_test.h>

namespace {

constexpr char kEngineTunables[] =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:glibc.malloc.trim_threshold=134217728";

struct StartCase {
  const char* name;
  const wchar_t* program;            // a Windows path that resolves to a tool, or empty for a host program
  const char* given;                 // GLIBC_TUNABLES the starter passes on, or null
  std::optional<std::string> tunes;  // what the program starts with
};

void PrintTo(const StartCase& start, std::ostream* out) {
  *out << start.name;
}

const StartCase kStarts[] = {
    {"Msiexec", L"C:\\Windows\\System32\\msiexec.exe", nullptr, kEngineTunables},
    {"MsiexecOfSysWow64", L"C:\\Windows\\SysWOW64\\msiexec.exe", nullptr, kEngineTunables},
    {"MsiexecAfterTheStartersOwn", L"C:\\Windows\\System32\\msiexec.exe", "glibc.malloc.perturb=7",
     std::string("glibc.malloc.perturb=7:") + kEngineTunables},
    {"AnotherTool", L"C:\\Windows\\System32\\regsvr32.exe", nullptr, std::nullopt},
    {"AnotherToolKeepsTheStartersOwn", L"C:\\Windows\\System32\\regsvr32.exe", "glibc.malloc.perturb=7",
     "glibc.malloc.perturb=7"},
    {"AHostProgramNamedLikeTheTool", L"", nullptr, std::nullopt},
};

class EngineHeapTest : public winsim::testing::MachineTest,
                       public ::testing::WithParamInterface<StartCase> {};

TEST_P(EngineHeapTest, TheEnginesToolAloneStartsWithItsHeapSettings) {
  const StartCase& start = GetParam();
  winsim::spawn::Options options;
  if (*start.program) {
    const auto tool = winsim::spawn::SystemProgram(start.program);
    ASSERT_TRUE(tool) << "the tool is built";
    options.hostProgram = *tool;
  } else {
    options.hostProgram = root() / "msiexec";
  }
  options.clearEnvironment = true;
  if (start.given) options.environment["GLIBC_TUNABLES"] = start.given;
  const auto env = winsim::spawn::StartEnvironment(options);
  const auto found = env.find("GLIBC_TUNABLES");
  EXPECT_EQ(found == env.end() ? std::nullopt : std::optional<std::string>(found->second), start.tunes);
}

INSTANTIATE_TEST_SUITE_P(Starts, EngineHeapTest, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
