#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <winsim/host_file.h>

#include "resource_fixture.h"

namespace winsim::testing {
namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
};

Result Winsim(const std::string& arguments) {
  const std::string command = std::string(WINSIM_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WEXITSTATUS(status), out};
}

class RcCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir.path() / "app.exe";
    hostfile::WriteAtomic(exe, std::string("\x7f"
                                           "ELF",
                                           4) +
                                   "code");
  }
  void Put(const std::string& relative, const std::string& bytes) {
    fs::create_directories((dir.path() / "res" / relative).parent_path());
    hostfile::WriteAtomic(dir.path() / "res" / relative, bytes);
  }
  std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }
  TempDir dir;
  fs::path exe;
};

TEST_F(RcCommandTest, AddVersionListExtract) {
  Put("settings/10005/0", "{\"a\": 1}");
  Put("DOWNLOAD/10000/0", "{}");
  Put("ui-data/ui/main.htm/0", "<html/>");
  ASSERT_EQ(Winsim("rc add " + Q(exe) + " " + Q(dir.path() / "res")).code, 0);
  ASSERT_EQ(Winsim("rc version " + Q(exe) + " 20.0.10.3187 ProductName='Quorvel 20'").code, 0);

  const Result list = Winsim("rc list " + Q(exe));
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "DOWNLOAD/10000/0 2\nSETTINGS/10005/0 8\nUI-DATA/UI/MAIN.HTM/0 7\nVERSION/1/0 " +
                          std::to_string(resource::Image::Load(exe).Resources().at("VERSION/1/0").size()) +
                          "\nproduct version 20.0.10.3187\nfile version 20.0.10.3187\n");

  EXPECT_EQ(Winsim("rc extract " + Q(exe) + " Settings/10005/0 -").out, "{\"a\": 1}");
  ASSERT_EQ(Winsim("rc extract " + Q(exe) + " ui-data/ui/main.htm/0 " + Q(dir.path() / "page.htm")).code, 0);
  EXPECT_EQ(*hostfile::Read(dir.path() / "page.htm"), "<html/>");
  EXPECT_EQ(Winsim("rc extract " + Q(exe) + " settings/10006/0 -").code, 1);

  ASSERT_EQ(Winsim("rc version " + Q(exe) + " 20.0.10.3187 --file-version 20.0.1.1").code, 0);
  EXPECT_NE(Winsim("rc list " + Q(exe)).out.find("file version 20.0.1.1\n"), std::string::npos);
}

TEST_F(RcCommandTest, BadInputIsRefusedAndChangesNothing) {
  Put("settings/10005", "no language");
  const std::string before = *hostfile::Read(exe);
  EXPECT_EQ(Winsim("rc add " + Q(exe) + " " + Q(dir.path() / "res")).code, 1);
  EXPECT_EQ(Winsim("rc version " + Q(exe) + " 20.0.10").code, 1);
  EXPECT_EQ(Winsim("rc list " + Q(dir.path() / "missing.exe")).code, 1);
  EXPECT_EQ(Winsim("rc frobnicate").code, 2);
  EXPECT_EQ(*hostfile::Read(exe), before);
}

}  // namespace
}  // namespace winsim::testing
