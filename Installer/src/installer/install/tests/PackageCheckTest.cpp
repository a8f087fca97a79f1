#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "cache/CachedPackageCheck.h"
#include "install/PackageCheck.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kPackage[] =
    L"C:\\ProgramData\\Quorvel 20\\Installation\\quorvel-20-startup-20.0.10.3187-x64.msi";

class PackageCheckTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::trust::AddRoots(*winsim::hostfile::Read(SIGNING_ROOT));
    WriteFile(kPackage, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) +
                                                "/quorvel-20-startup-20.0.10.3187-x64.msi"));
    winsim::trust::SignFile(Host(kPackage), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  }
};

// A package in the data folder that passes its check goes on held, with the
// version and the feature names its check read from the held file; one that
// fails is deleted.
TEST_F(PackageCheckTest, APackageThatPassesGoesOnWithWhatItsCheckRead) {
  const auto held = HoldCachedModulePackage(kPackage, tavr::Main, Config::FileVersion(L"20.0.10.3187"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->tables().version, L"20.0.10.3187");
  for (const wchar_t* feature :
       {L"product_feature", L"viewer_thumbnail_handler_feature", L"word_feature_x86"})
    EXPECT_EQ(held->tables().features.count(feature), 1u) << winsim::ToUtf8(feature);
  EXPECT_EQ(held->tables().features.count(L"edit_feature"), 0u);
}

TEST_F(PackageCheckTest, APackageOfAnotherVersionIsDeleted) {
  EXPECT_FALSE(HoldCachedModulePackage(kPackage, tavr::Main, Config::FileVersion(L"20.0.9.1")));
  EXPECT_FALSE(std::filesystem::exists(Host(kPackage)));
}

// The module's package for 32-bit Windows, with the module's code for it, is
// not the package for this 64-bit Windows.
TEST_F(PackageCheckTest, APackageForAnotherPlatformIsRefusedAsNotTheModulesOwn) {
  constexpr wchar_t kX86[] =
      L"C:\\ProgramData\\Quorvel 20\\Installation\\quorvel-20-edit-module-20.0.10.3187-x64.msi";
  WriteFile(kX86, *winsim::hostfile::Read(std::string(QUORVEL_PACKAGES_DIR) +
                                          "/quorvel-20-edit-module-20.0.10.3187-x86.msi"));
  winsim::trust::SignFile(Host(kX86), SIGNING_CERT, SIGNING_KEY, SIGNING_CHAIN);
  const HeldPackage held = *HoldCachedPackage(kX86, [](const HeldPackage&) { return PackageVerdict::Use; });
  const auto fault = CheckModulePackage(held, tavr::Edit, Config::FileVersion(L"20.0.10.3187"));
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->result, InstallerExitCode::ModuleBadSign);
  EXPECT_EQ(fault->code, 16201);
  EXPECT_EQ(fault->text,
            "The package is the edit module's for the platform \"Intel\", not this Windows' \"x64\".");
}

}  // namespace
}  // namespace TrelisInstaller
