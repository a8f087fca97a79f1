// `winsim reg import` tells a file it does not take for its size from one it cannot read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>

namespace {

namespace fs = std::filesystem;

class RegImportTest : public winsim::testing::MachineTest {
 protected:
  // Runs `winsim reg import FILE`; answers the exit code and what it wrote on its error output.
  static int Import(const std::string& file, std::string& errors) {
    FILE* pipe =
        ::popen((std::string(WINSIM_TOOL) + " reg import '" + file + "' 2>&1 >/dev/null").c_str(), "r");
    std::array<char, 4096> buffer{};
    errors.clear();
    while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      errors.append(buffer.data(), n);
    return WEXITSTATUS(::pclose(pipe));
  }
};

TEST_F(RegImportTest, AFileOverTheLimitIsTooLargeAndOneThatCannotBeReadIsNot) {
  constexpr std::size_t kLimit = 16u << 20;
  const std::string cannotOpen = "ERROR: Error opening the file. There may be a disk or file system error.\n";
  WriteFile(L"C:\\large.reg", std::string(kLimit + 1, ';'));
  WriteFile(L"C:\\limit.reg", std::string(kLimit, ';'));
  fs::create_symlink(Host(L"C:\\large.reg"), Host(L"C:\\link.reg"));
  const struct {
    const char* file;
    const char* errors;
    bool whole;  // else the errors start with that text
  } cases[] = {
      {"C:\\large.reg", "ERROR: C:\\large.reg is too large: a file to import holds at most 16 MiB.\n", true},
      {"C:\\limit.reg", "ERROR: C:\\limit.reg, ", false},
      {"C:\\missing.reg", cannotOpen.c_str(), true},
      {"C:\\link.reg", cannotOpen.c_str(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string errors;
    EXPECT_EQ(Import(c.file, errors), 1);
    if (c.whole)
      EXPECT_EQ(errors, c.errors);
    else
      EXPECT_EQ(errors.rfind(c.errors, 0), 0u) << errors;
  }
}

}  // namespace
