// The tables kept beside a cached package: read back as the package's database
// has them, refused whenever they are not exactly those the engine wrote for
// that very file, and a change or removal through them leaves the machine as
// one through the package does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/reg_file.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "../package.h"
#include "../package_tables.h"
#include "demo_packages.h"
#include "quiet_engine_test.h"

namespace {

namespace fs = std::filesystem;
using winsim::msi::Package;
using winsim::msi::ReadTables;

class KeptTables : public QuietEngineTest {
 protected:
  void TearDown() override {
    MsiEnableLogW(0, nullptr, 0);
    QuietEngineTest::TearDown();
  }

  UINT Install(const std::string& name) {
    return MsiInstallProductW(machine().WindowsPath(fs::path(TEST_PACKAGES_DIR) / (name + ".msi")).c_str(),
                              L"");
  }
  static bool Installed() {
    DWORD chars = 0;
    return MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_VERSIONSTRING, nullptr, &chars) == ERROR_SUCCESS;
  }
  // The host paths of the product's cached package and of the tables kept beside it.
  fs::path Cached() {
    wchar_t path[512];
    DWORD chars = 512;
    if (MsiGetProductInfoW(kDemo1, INSTALLPROPERTY_LOCALPACKAGE, path, &chars) != ERROR_SUCCESS) return {};
    return Host(path);
  }
  fs::path Tables() { return Cached().native() + ".tables"; }
  std::vector<std::string> InstallerFolder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(L"C:\\Windows\\Installer")))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Removes the product with a log; answers whether the log says the kept tables were read.
  bool RemoveReadingTables() {
    MsiEnableLogW(INSTALLLOGMODE_VERBOSE, L"C:\\remove.log", 0);
    EXPECT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
    MsiEnableLogW(0, nullptr, 0);
    const std::string log = winsim::hostfile::Read(Host(L"C:\\remove.log")).value_or("");
    fs::remove(Host(L"C:\\remove.log"));
    return log.find("are read from") != std::string::npos;
  }

  // The registry's values with their keys (keys without values left out) and every file of drive C: with its
  // bytes, but for what differs between two installs of one package: the name of the cached copy, and the
  // tables kept beside it.
  std::string Snapshot() {
    std::string text;
    for (const wchar_t* root : {L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"}) {
      std::istringstream exported(
          winsim::ToUtf8(winsim::FromUtf16Le(winsim::regfile::Export(root, KEY_WOW64_64KEY))));
      std::string key;
      for (std::string line; std::getline(exported, line);) {
        if (line.starts_with("[")) {
          key = line;
        } else if (line.size() > 1 && line.find("LocalPackage") == std::string::npos &&
                   line.find("PackageName") == std::string::npos) {
          text += key + line + "\n";
        }
      }
    }
    std::vector<std::string> entries;
    const fs::path drive = Host(L"C:\\");
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
      const std::string name = fs::relative(entry.path(), drive).string();
      if (name.starts_with("Windows/Installer/")) continue;
      entries.push_back(
          name + " " +
          (entry.is_directory() ? "<folder>" : winsim::hostfile::Read(entry.path()).value_or("?")));
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) text += entry + "\n";
    return text;
  }
};

// Rows are found by id, the first of an id given twice, and a component's files come in table order.
TEST(PackageIndex, FindsRowsByIdAndTheFilesOfAComponentInTableOrder) {
  Package tables;
  for (const auto& [id, guid] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"c1", L"{1}"}, {L"c2", L"{2}"}, {L"c1", L"{3}"}}) {
    winsim::msi::ComponentRow component;
    component.id = id;
    component.guid = guid;
    tables.components.push_back(component);
  }
  for (const auto& [id, component] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"f1", L"c1"}, {L"f2", L"c2"}, {L"f3", L"c1"}, {L"f1", L"c2"}, {L"f4", L"c1"}}) {
    winsim::msi::FileRow file;
    file.id = id;
    file.component = component;
    tables.files.push_back(file);
  }
  const auto package = Package::FromTables(std::move(tables));
  const auto names = [&](const std::wstring& component) {
    std::vector<std::wstring> found;
    for (const winsim::msi::FileRow* file : package->FilesOf(component)) found.push_back(file->id);
    return found;
  };
  EXPECT_EQ(names(L"c1"), (std::vector<std::wstring>{L"f1", L"f3", L"f4"}));
  EXPECT_EQ(names(L"c2"), (std::vector<std::wstring>{L"f2", L"f1"}));
  EXPECT_EQ(names(L"C1"), std::vector<std::wstring>{});
  ASSERT_TRUE(package->FindFile(L"f1"));
  EXPECT_EQ(package->FindFile(L"f1")->component, L"c1");
  EXPECT_FALSE(package->FindFile(L"f5"));
  ASSERT_TRUE(package->FindComponent(L"c1"));
  EXPECT_EQ(package->FindComponent(L"c1")->guid, L"{1}");
  EXPECT_FALSE(package->FindComponent(L"c3"));
}

TEST_F(KeptTables, HoldWhatThePackageHolds) {
  ASSERT_EQ(Install("demo-1.0-versioned"), ERROR_SUCCESS);
  const auto kept = ReadTables(Cached(), Tables());
  ASSERT_TRUE(kept);
  const auto opened = Package::Open(Cached());
  EXPECT_EQ(kept->path, Cached());
  EXPECT_EQ(kept->properties, opened->properties);
  EXPECT_EQ(kept->packageCode, opened->packageCode);
  EXPECT_EQ(kept->is64Bit, opened->is64Bit);
  EXPECT_EQ(kept->directories, opened->directories);
  EXPECT_EQ(kept->components, opened->components);
  EXPECT_EQ(kept->features, opened->features);
  EXPECT_EQ(kept->featureComponents, opened->featureComponents);
  EXPECT_EQ(kept->files, opened->files);
  EXPECT_EQ(kept->registry, opened->registry);
  EXPECT_EQ(kept->upgrades, opened->upgrades);
  EXPECT_EQ(kept->executeSequence, opened->executeSequence);
  EXPECT_EQ(kept->customActions, opened->customActions);
  EXPECT_EQ(kept->launchConditions, opened->launchConditions);
  EXPECT_EQ(kept->cabinets, opened->cabinets);
  ASSERT_EQ(kept->FilesOf(L"core").size(), 1u);
  EXPECT_EQ(kept->FilesOf(L"core")[0]->version, L"1.0.0.0");
  ASSERT_TRUE(kept->FindComponent(L"core"));
  EXPECT_EQ(kept->FindComponent(L"core")->guid, kDemoCoreComponent);
}

// A change of features and a removal read the kept tables (the change extracts its files from the package);
// they leave the machine as when the tables are missing and the package is read, and the removal leaves it
// as it was before the install, the cached package and its tables gone.
TEST_F(KeptTables, AChangeAndARemovalThroughThemDoWhatThePackageDoes) {
  const std::string before = Snapshot();
  std::string changed[2];
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept tables" : "no tables");
    ASSERT_EQ(Install("demo-1.0-versioned"), ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(Tables()));
    if (!kept) fs::remove(Tables());
    MsiEnableLogW(INSTALLLOGMODE_VERBOSE, L"C:\\change.log", 0);
    ASSERT_EQ(MsiConfigureFeatureW(kDemo1, L"Optional", INSTALLSTATE_LOCAL), ERROR_SUCCESS);
    MsiEnableLogW(0, nullptr, 0);
    EXPECT_EQ(winsim::hostfile::Read(Host(L"C:\\change.log")).value_or("").find("are read from") !=
                  std::string::npos,
              kept);
    fs::remove(Host(L"C:\\change.log"));
    EXPECT_TRUE(fs::exists(Host(std::wstring(kDemoFolder) + L"extra\\optional.dat")));
    changed[kept] = Snapshot();
    EXPECT_EQ(RemoveReadingTables(), kept);
    EXPECT_FALSE(Installed());
    EXPECT_EQ(InstallerFolder(), std::vector<std::string>());
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_EQ(changed[true], changed[false]);
}

// A form that is not the one the engine wrote for the cached file as it is now: each reads as none, and the
// removal reads the package instead and leaves nothing of the product.
struct Mismatch {
  const char* name;
  std::function<void(const fs::path& package, const fs::path& tables, const fs::path& elsewhere)> make;
};

void PrintTo(const Mismatch& c, std::ostream* out) {
  *out << c.name;
}

void Flip(const fs::path& file, std::size_t offset) {
  std::string bytes = *winsim::hostfile::Read(file, 64u << 20);
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x20);
  winsim::hostfile::WriteAtomic(file, bytes);
}

class KeptTablesMismatch : public KeptTables, public ::testing::WithParamInterface<Mismatch> {};

TEST_P(KeptTablesMismatch, ReadAsNoneAndTheRemovalReadsThePackage) {
  ASSERT_EQ(Install("demo-1.0"), ERROR_SUCCESS);
  ASSERT_TRUE(ReadTables(Cached(), Tables()));
  const fs::path elsewhere = Host(L"C:\\elsewhere");
  fs::create_directories(elsewhere);
  GetParam().make(Cached(), Tables(), elsewhere);
  EXPECT_FALSE(ReadTables(Cached(), Tables()));

  EXPECT_FALSE(RemoveReadingTables());
  EXPECT_FALSE(Installed());
  EXPECT_FALSE(fs::exists(Host(kDemoFolder)));
  EXPECT_EQ(InstallerFolder(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeptTablesMismatch,
    ::testing::Values(
        Mismatch{"Missing", [](auto&, auto& tables, auto&) { fs::remove(tables); }},
        Mismatch{"Truncated",
                 [](auto&, auto& tables, auto&) { fs::resize_file(tables, fs::file_size(tables) - 9); }},
        Mismatch{"OneByteChanged",
                 [](auto&, auto& tables, auto&) { Flip(tables, fs::file_size(tables) / 2); }},
        // A row count that the bytes cannot hold, under a hash made for it.
        Mismatch{"HugeCountRehashed",
                 [](auto&, auto& tables, auto&) {
                   std::string bytes = *winsim::hostfile::Read(tables);
                   bytes.resize(bytes.size() - 8);
                   bytes.replace(48, 4, "\xF0\xFF\xFF\xFF");
                   std::uint64_t hash = 0xcbf29ce484222325u;
                   for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
                   for (int i = 0; i < 8; ++i) bytes += static_cast<char>((hash >> (8 * i)) & 0xFF);
                   winsim::hostfile::WriteAtomic(tables, bytes);
                 }},
        Mismatch{"PackageTouched",
                 [](auto& package, auto&, auto&) {
                   fs::last_write_time(package, fs::last_write_time(package) + std::chrono::seconds(1));
                 }},
        Mismatch{"PackageRewrittenWithItsTimeKept",
                 [](auto& package, auto&, auto&) {
                   const auto time = fs::last_write_time(package);
                   winsim::hostfile::WriteAtomic(package, *winsim::hostfile::Read(package, 64u << 20));
                   fs::last_write_time(package, time);
                 }},
        Mismatch{"PackageIsALink",
                 [](auto& package, auto&, auto& elsewhere) {
                   fs::rename(package, elsewhere / "demo.msi");
                   fs::create_symlink(elsewhere / "demo.msi", package);
                 }},
        Mismatch{"PackageHasASecondName",
                 [](auto& package, auto&, auto& elsewhere) {
                   fs::create_hard_link(package, elsewhere / "demo.msi");
                 }},
        Mismatch{"TablesOfAnotherCopy",
                 [](auto& package, auto& tables, auto& elsewhere) {
                   const fs::path copy = package.parent_path() / "copy.msi";
                   fs::copy_file(package, copy);
                   winsim::msi::WriteTables(*Package::Open(copy), copy, elsewhere / "copy.msi.tables");
                   fs::remove(copy);
                   fs::rename(elsewhere / "copy.msi.tables", tables);
                 }}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

class KeptTablesHostile : public KeptTables,
                          public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// Whatever stands in the tables' place reads as none.
TEST_P(KeptTablesHostile, ReadAsNone) {
  if (GetParam() == winsim::testing::HostileFile::SwappedFolder)
    GTEST_SKIP()
        << "the installer's folder is read on the host by the engine itself: no program opens it, so "
           "no swap can come between";
  ASSERT_EQ(Install("demo-1.0"), ERROR_SUCCESS);
  const std::string genuine = *winsim::hostfile::Read(Tables());
  fs::remove(Tables());
  winsim::testing::MakeHostileFile(GetParam(), Tables(), winsim::msi::kMaxTablesBytes, genuine);
  EXPECT_FALSE(ReadTables(Cached(), Tables()));
}

INSTANTIATE_TEST_SUITE_P(Hostile, KeptTablesHostile, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

}  // namespace
