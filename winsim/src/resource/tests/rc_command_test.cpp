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

// Goes through the shell, with error output merged into out so that tests can match messages too.
// The pipe is read to its end before pclose collects the exit status.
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
    // The literal is split because E is a hex digit and would otherwise become part of the \x7f
    // escape.
    hostfile::WriteAtomic(exe, std::string("\x7f"
                                           "ELF",
                                           4) +
                                   "code");
  }
  // The path below res spells the key: folders for type and name, and a file named after the
  // language.
  void Put(const std::string& relative, const std::string& bytes) {
    fs::create_directories((dir.path() / "res" / relative).parent_path());
    hostfile::WriteAtomic(dir.path() / "res" / relative, bytes);
  }
  // Quotes a path for the shell; it must not contain a single quote itself.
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
  // The keys come out upper-cased and sorted, each with its size in bytes. The version record's
  // size is read back from the image rather than fixed here.
  EXPECT_EQ(list.out, "DOWNLOAD/10000/0 2\nSETTINGS/10005/0 8\nUI-DATA/UI/MAIN.HTM/0 7\nVERSION/1/0 " +
                          std::to_string(resource::Image::Load(exe).Resources().at("VERSION/1/0").size()) +
                          "\nproduct version 20.0.10.3187\nfile version 20.0.10.3187\n");

  EXPECT_EQ(Winsim("rc extract " + Q(exe) + " Settings/10005/0 -").out, "{\"a\": 1}");
  // An assertion, since the next check dereferences the file's content.
  ASSERT_EQ(Winsim("rc extract " + Q(exe) + " ui-data/ui/main.htm/0 " + Q(dir.path() / "page.htm")).code, 0);
  EXPECT_EQ(*hostfile::Read(dir.path() / "page.htm"), "<html/>");
  EXPECT_EQ(Winsim("rc extract " + Q(exe) + " settings/10006/0 -").code, 1);
  ASSERT_EQ(Winsim("rc extract " + Q(exe) + " download/10000/0 " + Q(dir.path() / "a") +
                   " settings/10005/0 " + Q(dir.path() / "b"))
                .code,
            0);
  EXPECT_EQ(*hostfile::Read(dir.path() / "a"), "{}");
  EXPECT_EQ(*hostfile::Read(dir.path() / "b"), "{\"a\": 1}");
  // The first pair is valid and the second names a missing key; the command must fail without
  // leaving the first output, c, behind.
  EXPECT_EQ(Winsim("rc extract " + Q(exe) + " download/10000/0 " + Q(dir.path() / "c") +
                   " settings/10006/0 " + Q(dir.path() / "d"))
                .code,
            1);
  EXPECT_FALSE(fs::exists(dir.path() / "c"));

  // Without the option, both versions were the same in the listing above; here only the file
  // version differs.
  ASSERT_EQ(Winsim("rc version " + Q(exe) + " 20.0.10.3187 --file-version 20.0.1.1").code, 0);
  EXPECT_NE(Winsim("rc list " + Q(exe)).out.find("file version 20.0.1.1\n"), std::string::npos);
}

TEST_F(RcCommandTest, BadInputIsRefusedAndChangesNothing) {
  // With one slash the path has no language part, so it cannot be split into a key.
  Put("settings/10005", "no language");
  const std::string before = *hostfile::Read(exe);
  EXPECT_EQ(Winsim("rc add " + Q(exe) + " " + Q(dir.path() / "res")).code, 1);
  EXPECT_EQ(Winsim("rc version " + Q(exe) + " 20.0.10").code, 1);
  EXPECT_EQ(Winsim("rc list " + Q(dir.path() / "missing.exe")).code, 1);
  // An unknown subcommand exits with 2, unlike the 1 of a command that fails.
  EXPECT_EQ(Winsim("rc frobnicate").code, 2);
  EXPECT_EQ(*hostfile::Read(exe), before);
}

TEST_F(RcCommandTest, DamagedResourcesAreReported) {
  // The entry holds no data but declares 2^61 bytes, and the listing must stop at that claim.
  hostfile::WriteAtomic(exe, *hostfile::Read(exe) + SectionDeclaring("VERSION/1/0", std::uint64_t{1} << 61));
  const Result huge = Winsim("rc list " + Q(exe));
  EXPECT_EQ(huge.code, 1);
  EXPECT_NE(huge.out.find("winsim rc: resource VERSION/1/0 declares an impossible size"), std::string::npos)
      << huge.out;

  // A text root whose length goes far beyond the record's 16 bytes.
  Put("version/1/0", std::string("\xff\xff\x01\x00\x01\x00V\x00S\x00\x00\x00A\x00\x00\x00", 16));
  // Starts again from a plain program, dropping the section with the impossible size before
  // adding.
  hostfile::WriteAtomic(exe, std::string("\x7f"
                                         "ELF",
                                         4) +
                                 "code");
  ASSERT_EQ(Winsim("rc add " + Q(exe) + " " + Q(dir.path() / "res")).code, 0);
  const Result damaged = Winsim("rc list " + Q(exe));
  // A damaged version record is only reported: the entry is still listed and the command succeeds.
  EXPECT_EQ(damaged.code, 0);
  EXPECT_EQ(damaged.out, "VERSION/1/0 16\nversion record damaged\n");
}

}  // namespace
}  // namespace winsim::testing
