// A folder of an install swapped for a link to a folder outside the machine's drives: while the install
// writes its files, and before the product's removal. Nothing is written, replaced or deleted there, and the
// install that lost its folder fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/testing/hostile_places.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>

#include "quiet_engine_test.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kProduct[] = L"{4D7A2C61-0E3B-4F58-9A14-6B2E8C0D3F71}";
constexpr wchar_t kUpgradeCode[] = L"{9E0F3B72-5C1A-4D86-8B27-1F4A6C9D2E05}";
constexpr wchar_t kFolder[] = L"C:\\Program Files (x86)\\Many\\";
constexpr wchar_t kSwapped[] = L"C:\\Program Files (x86)\\Many\\d3";
constexpr int kFolders = 6;
constexpr int kFilesPerFolder = 100;
// Past the size the engine inflates into memory: the cabinet is extracted straight to the files' places.
constexpr std::size_t kLargeFileBytes = 5u << 20;
// The files of the swapped folder that the user's folder has too: one the install writes before the swap,
// one it writes after it.
const std::vector<std::string> kUsersNames = {"file300.dat", "file399.dat"};

// Builds a package of kFolders folders of kFilesPerFolder small files in `work`, with a large file in the
// first folder when `large`; answers its path.
fs::path BuildPackage(const fs::path& work, bool large) {
  std::ofstream wxs(work / "many.wxs");
  wxs << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="4D7A2C61-0E3B-4F58-9A14-6B2E8C0D3F71" Name="Many Files" Language="1033" Version="1.0.0"
           Manufacturer="Maker" UpgradeCode="9E0F3B72-5C1A-4D86-8B27-1F4A6C9D2E05">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="many.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder">
      <Directory Id="INSTALL_FOLDER" Name="Many">
)";
  std::string refs;
  for (int d = 0; d < kFolders; ++d) {
    wxs << "        <Directory Id=\"d" << d << "\" Name=\"d" << d << "\">\n";
    for (int f = d * kFilesPerFolder; f < (d + 1) * kFilesPerFolder; ++f) {
      const std::string name = "file" + std::to_string(f) + ".dat";
      std::ofstream(work / name) << "the product's " << name;
      wxs << "          <Component Id=\"c" << f << "\" Guid=\"*\"><File Id=\"f" << f << "\" Name=\"" << name
          << "\" Source=\"" << name << "\" KeyPath=\"yes\"/></Component>\n";
      refs += "      <ComponentRef Id=\"c" + std::to_string(f) + "\"/>\n";
    }
    if (d == 0 && large) {
      std::ofstream(work / "large.dat") << std::string(kLargeFileBytes, 'x');
      wxs << "          <Component Id=\"large\" Guid=\"*\"><File Id=\"large\" Name=\"large.dat\" "
             "Source=\"large.dat\" KeyPath=\"yes\"/></Component>\n";
      refs += "      <ComponentRef Id=\"large\"/>\n";
    }
    wxs << "        </Directory>\n";
  }
  wxs << "      </Directory></Directory></Directory>\n    <Feature Id=\"Main\" Level=\"1\">\n"
      << refs << "    </Feature>\n  </Product>\n</Wix>\n";
  wxs.close();
  const fs::path package = work / "many.msi";
  winsim::testing::RunShell("cd " + winsim::testing::ShellQuoted(work.string()) +
                            " && wixl -o many.msi many.wxs");
  return package;
}

// The entries of a host folder and what each file holds; a link as "-> <target>", a folder as "<folder>".
std::map<std::string, std::string> Entries(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] =
          "<folder of " +
          std::to_string(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator())) + ">";
    else
      entries[name] = winsim::hostfile::Read(entry.path()).value_or("<unreadable>");
  }
  return entries;
}

class SwappedFolderTest : public QuietEngineTest {
 protected:
  static void SetUpTestSuite() {
    work_ = new winsim::testing::TempDir;
    for (const bool large : {false, true}) {
      const fs::path work = work_->path() / (large ? "large" : "small");
      fs::create_directories(work);
      packages_[large] = BuildPackage(work, large);
    }
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }

  std::wstring Package(bool large) { return machine().WindowsPath(packages_.at(large)); }
  static bool Registered() {
    wchar_t code[39];
    return MsiEnumRelatedProductsW(kUpgradeCode, 0, 0, code) == ERROR_SUCCESS;
  }
  std::string Log() const { return winsim::hostfile::Read(Host(L"C:\\install.log")).value_or(""); }
  std::map<std::string, std::string> UsersFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : kUsersNames) files[name] = "the user's own " + name;
    return files;
  }

  static winsim::testing::TempDir* work_;
  static std::map<bool, fs::path> packages_;
};

winsim::testing::TempDir* SwappedFolderTest::work_ = nullptr;
std::map<bool, fs::path> SwappedFolderTest::packages_;

// The files of the swapped folder still to come go where the folder went, never through the link: the
// install fails with error 1310 naming the folder, and its undo leaves the user's files as they were.
class SwappedWhileInstalling : public SwappedFolderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SwappedWhileInstalling, TheInstallFailsAndWritesNothingThroughTheLink) {
  const fs::path outside = winsim::testing::SwapFolderDuringInstall(kSwapped, 350, kUsersNames);
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_VERBOSE | INSTALLLOGMODE_ERROR, L"C:\\install.log", 0),
            ERROR_SUCCESS);
  EXPECT_EQ(MsiInstallProductW(Package(GetParam()).c_str(), L""), ERROR_INSTALL_FAILURE);
  EXPECT_EQ(Entries(outside), UsersFiles());
  EXPECT_FALSE(Registered());
  // The undo took the product's files from where the folder went; the user's link and that folder stay.
  const std::map<std::string, std::string> left = {{"d3", "-> " + outside.string()},
                                                   {"d3.moved", "<folder of 0>"}};
  EXPECT_EQ(Entries(Host(kFolder)), left);
  EXPECT_NE(
      Log().find("MSI (s): C:\\Program Files (x86)\\Many\\d3 no longer stands where the install opened it: "
                 "the install writes nothing through it."),
      std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Error 1310. Error writing to file: C:\\Program Files (x86)\\Many\\d3."),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Extractions, SwappedWhileInstalling, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "StraightToThePlaces" : "InflatedIntoMemory";
                         });

// A folder of the installed product that a user swapped for a link: the removal takes the rest of the
// product, deletes nothing through the link and says why it left it.
TEST_F(SwappedFolderTest, ARemovalDeletesNothingThroughALinkInTheProductsFolder) {
  ASSERT_EQ(MsiInstallProductW(Package(false).c_str(), L""), ERROR_SUCCESS);
  ASSERT_TRUE(Registered());
  const fs::path outside = root() / "elsewhere";
  fs::create_directories(outside);
  for (const auto& [name, text] : UsersFiles()) winsim::hostfile::WriteAtomic(outside / name, text);
  fs::rename(Host(kSwapped), Host(std::wstring(kSwapped) + L".moved"));
  ASSERT_TRUE(winsim::files::CreateJunction(kSwapped, machine().WindowsPath(outside)));

  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_VERBOSE, L"C:\\install.log", 0), ERROR_SUCCESS);
  EXPECT_EQ(MsiConfigureProductExW(kProduct, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
  EXPECT_EQ(Entries(outside), UsersFiles());
  EXPECT_FALSE(Registered());
  const std::map<std::string, std::string> left = {{"d3", "-> " + outside.string()},
                                                   {"d3.moved", "<folder of 100>"}};
  EXPECT_EQ(Entries(Host(kFolder)), left);
  EXPECT_NE(
      Log().find("MSI (s): C:\\Program Files (x86)\\Many\\d3 is a link or a file, not a folder: nothing "
                 "below it is changed."),
      std::string::npos)
      << Log();
}

}  // namespace
