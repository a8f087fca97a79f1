// The finder of earlier editions: what it finds, what the user's choice
// removes and reports, what a chosen edition shares with one that stays, and
// its calls from several threads during a search.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <winsim/text.h>

#include "EditionMachine.h"
#include "log/testing/LogCapture.h"
#include "registry/Registry.h"
#include "removal/EditionFolders.h"
#include "removal/EditionTraits.h"
#include "removal/PrevProductRemover.h"

namespace RemovalTool {
namespace {

namespace Registry = WinCommon::Registry;
namespace fs = std::filesystem;
using pdfproducts::ProductID;

class RecordingReport : public IUpgradeReport {
 public:
  void SetUpgradeInfo(const std::wstring& product, const std::wstring&, const std::wstring& installationId,
                      const std::wstring& params, const std::wstring& status) override {
    std::lock_guard lock(mutex_);
    upgrades.push_back(winsim::ToUtf8(product + L"|" + installationId + L"|" + params + L"|" + status));
  }
  void AppendUninstalledModule(const std::wstring& name, const std::wstring&, const std::wstring&,
                               const std::wstring&, const std::wstring& product) override {
    std::lock_guard lock(mutex_);
    modules.push_back(winsim::ToUtf8(product + L"|" + name));
  }
  std::vector<std::string> upgrades, modules;

 private:
  std::mutex mutex_;
};

class FinderTest : public testing::EditionMachine {
 protected:
  void SetUp() override {
    EditionMachine::SetUp();
    report_ = std::make_shared<RecordingReport>();
    finder_ = CreatePrevProductRemover(report_);
  }
  void TearDown() override {
    finder_.reset();
    EditionMachine::TearDown();
  }
  bool Exists(const std::wstring& path) { return fs::exists(fs::symlink_status(Host(path))); }

  std::shared_ptr<RecordingReport> report_;
  std::unique_ptr<IPrevProductRemover> finder_;
};

TEST_F(FinderTest, WithoutASearchNothingIsFoundOrRemoved) {
  InstallEdition(EditionId::Q2014);
  EXPECT_FALSE(finder_->HasProducts());
  EXPECT_TRUE(finder_->GetProducts().empty());
  finder_->SelectProduct(ProductID::Quorvel2014, true);
  finder_->Uninstall();
  EXPECT_TRUE(report_->upgrades.empty());
  EXPECT_FALSE(GetInstalledModules(EditionId::Q2014).empty());
}

TEST_F(FinderTest, ChosenEditionsGoAndAreReportedTheOthersStay) {
  InstallEdition(EditionId::Q2021);
  InstallEdition(EditionId::Q2014);
  InstallEdition(EditionId::Q2012);
  ASSERT_NO_THROW(testing::StartEdition(EditionId::Q2021));
  LogCapture log;
  finder_->StartGatheringProducts();
  finder_->StartGatheringProducts();
  const IPrevProductRemover::ProductMap found = finder_->GetProducts();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found.contains(ProductID::Quorvel2012));
  EXPECT_TRUE(found.contains(ProductID::Quorvel2014));
  EXPECT_TRUE(found.contains(ProductID::Quorvel2021));
  EXPECT_FALSE(found.at(ProductID::Quorvel2021).selectionSet);
  finder_->SelectProduct(ProductID::Quorvel2021, true);
  finder_->SelectProduct(ProductID::Quorvel2014, true);
  finder_->SelectProduct(ProductID::Quorvel2019, true);  // not found: ignored
  EXPECT_FALSE(finder_->IsSelectionConfirmed());
  finder_->ConfirmSelection();
  EXPECT_TRUE(finder_->IsSelectionConfirmed());
  finder_->Uninstall();

  EXPECT_EQ(report_->upgrades,
            (std::vector<std::string>{"Quorvel 2014|{ID-Quorvel 2014}|utm_source=Quorvel 2014|uninstall",
                                      "Quorvel 2021|{ID-Quorvel 2021}|utm_source=Quorvel 2021|uninstall"}));
  EXPECT_EQ(report_->modules,
            (std::vector<std::string>{"Quorvel 2014|Main module", "Quorvel 2021|OCR module X64",
                                      "Quorvel 2021|Main module X64", "Quorvel 2021|OCR module",
                                      "Quorvel 2021|Main module"}));
  EXPECT_TRUE(GetInstalledModules(EditionId::Q2021).empty());
  EXPECT_TRUE(GetInstalledModules(EditionId::Q2014).empty());
  EXPECT_FALSE(GetInstalledModules(EditionId::Q2012).empty()) << "not chosen";
  // 2012 keeps the Programs and Features key it shares with 2014, and its folders.
  EXPECT_TRUE(
      Registry::KeyExistsEx(HKEY_LOCAL_MACHINE,
                            std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
                                Edition(EditionId::Q2012).uninstallEntry,
                            Registry::Key32));
  EXPECT_TRUE(Exists(L"C:\\Program Files (x86)\\Quorvel 2012\\quorvel.exe"));
  EXPECT_FALSE(Exists(L"C:\\Program Files (x86)\\Quorvel 2014"));
  EXPECT_TRUE(Exists(CompanyAppDataFolder(Edition(EditionId::Q2012)))) << "2012 of the same maker stays";

  EXPECT_EQ(log.Count("Product #"), 3u);
  EXPECT_EQ(log.Count("Skip uninstall of Quorvel 2012"), 1u);
  EXPECT_EQ(log.Count("Uninstalling Quorvel 2021 module: "), 4u);
  EXPECT_EQ(log.Count("Terminated C:\\Program Files (x86)\\Quorvel 2021\\quorvel.exe (process "), 1u);
  EXPECT_EQ(log.Count("Terminated C:\\Program Files\\Quorvel 2021\\quorvel.exe (process "), 1u);
}

// Which of the things that 2015 and its sixth update share stay.
struct SharedCase {
  const char* name;
  bool remove2015;
  bool removeUpdate;
};

std::ostream& operator<<(std::ostream& out, const SharedCase& c) {
  return out << c.name;
}

class SharedItemsTest : public FinderTest, public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedItemsTest, WhatTwoEditionsShareGoesOnlyWithBoth) {
  const SharedCase& c = GetParam();
  InstallEdition(EditionId::Q2015_6);
  InstallEdition(EditionId::Q2015);
  finder_->StartGatheringProducts();
  finder_->SelectProduct(ProductID::Quorvel2015, c.remove2015);
  finder_->SelectProduct(ProductID::Quorvel2015_6, c.removeUpdate);
  finder_->Uninstall();
  const bool shared = !(c.remove2015 && c.removeUpdate);
  EXPECT_EQ(GetInstalledModules(EditionId::Q2015).empty(), c.remove2015);
  EXPECT_EQ(GetInstalledModules(EditionId::Q2015_6).empty(), c.removeUpdate);
  EXPECT_EQ(Registry::KeyExists(HKEY_CURRENT_USER, L"Software\\Quorvel 2015"), shared);
  EXPECT_EQ(Exists(L"C:\\ProgramData\\Quorvel 2015"), shared);
  EXPECT_EQ(Exists(L"C:\\Users\\Public\\Desktop\\Quorvel 2015.lnk"), shared);
  EXPECT_EQ(Exists(CompanyAppDataFolder(Edition(EditionId::Q2015))), shared) << "the maker's folder";
  const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  EXPECT_EQ(Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, uninstall + L"Quorvel2015_6", Registry::Key32),
            !c.removeUpdate);
}

INSTANTIATE_TEST_SUITE_P(Choices, SharedItemsTest,
                         ::testing::Values(SharedCase{"Only2015", true, false},
                                           SharedCase{"OnlyTheUpdate", false, true},
                                           SharedCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinderTest, AFailingEditionIsReportedAndTheNextStillGoes) {
  InstallEdition(EditionId::Q2018);
  InstallEdition(EditionId::Q2021);
  SetSetting(
      "/failures/registry",
      R"({"denyWrite": ["HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel2018"]})");
  finder_->StartGatheringProducts();
  finder_->SelectProduct(ProductID::Quorvel2018, true);
  finder_->SelectProduct(ProductID::Quorvel2021, true);
  finder_->Uninstall();
  ASSERT_EQ(report_->upgrades.size(), 2u);
  EXPECT_EQ(report_->upgrades[0].rfind("Quorvel 2018|{ID-Quorvel 2018}|utm_source=Quorvel 2018|", 0), 0u);
  EXPECT_EQ(report_->upgrades[0].find("|uninstall"), std::string::npos) << report_->upgrades[0];
  EXPECT_EQ(report_->upgrades[1], "Quorvel 2021|{ID-Quorvel 2021}|utm_source=Quorvel 2021|uninstall");
  EXPECT_TRUE(GetInstalledModules(EditionId::Q2021).empty());
}

TEST_F(FinderTest, CallsFromSeveralThreadsDuringTheSearchSeeOneSearch) {
  InstallEdition(EditionId::Q2013);
  std::vector<std::thread> threads;
  std::vector<size_t> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([this, i, &seen] {
      finder_->StartGatheringProducts();
      finder_->SelectProduct(ProductID::Quorvel2013, i % 2 == 0);
      seen[i] = finder_->GetProducts().size();
      finder_->HasProducts();
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen, std::vector<size_t>(8, 1));
  EXPECT_TRUE(finder_->GetProducts().at(ProductID::Quorvel2013).selectionSet);
}

}  // namespace
}  // namespace RemovalTool
