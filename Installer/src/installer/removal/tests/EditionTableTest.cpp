// The edition table against a list written down separately, so that a wrong
// row cannot agree with itself.
#include <gtest/gtest.h>

#include <set>

#include "removal/EditionTraits.h"

namespace RemovalTool {
namespace {

struct Expected {
  EditionId id;
  const wchar_t* productName;
  std::vector<int> moduleIds;
  std::wstring managerModule;
  std::vector<std::pair<std::wstring, std::wstring>> services;  // in table order
  std::vector<std::wstring> serviceKeys;
  std::wstring uninstallEntry;
  std::wstring managerFolder;
  std::wstring companyFolder;
};

const std::wstring kNewCompany = L"Velmora Document Systems Limited";

std::vector<std::pair<std::wstring, std::wstring>> Three(const std::wstring& year,
                                                         const std::wstring& crash) {
  return {{L"Quorvel " + year, L"quorvel-svc.exe"},
          {crash, L"quorvel-crash-svc.exe"},
          {L"Quorvel " + year + L" Tessel", L"tessel-svc.exe"}};
}

std::vector<std::pair<std::wstring, std::wstring>> Two(const std::wstring& year) {
  return {{L"Quorvel " + year + L" Helper Service", L"QuorvelHelper.exe"},
          {L"Quorvel " + year + L" Service", L"QuorvelConverter.exe"}};
}

const std::vector<Expected>& Rows() {
  static const std::vector<Expected> rows{
      {EditionId::Q2021,
       L"Quorvel 2021",
       {0, 1, 2, 3},
       L"",
       Three(L"2021", L"Quorvel 2021 Crash Handler"),
       {L"Quorvel 2021", L"Quorvel 2021 Tessel", L"Quorvel 2021 Update Service"},
       L"Quorvel2021",
       L"",
       kNewCompany},
      {EditionId::Q2020,
       L"Quorvel 2020",
       {0, 1, 2, 3},
       L"",
       Three(L"2020", L"Quorvel 2020 Crash Handler"),
       {L"Quorvel 2020", L"Quorvel 2020 Tessel", L"Quorvel 2020 Update Service"},
       L"Quorvel2020",
       L"",
       kNewCompany},
      {EditionId::Q2019,
       L"Quorvel 2019",
       {0, 1, 2, 3},
       L"",
       Three(L"2019", L"Quorvel 2019 Crash Handler"),
       {L"Quorvel 2019", L"Quorvel 2019 Tessel", L"Quorvel 2019 Update Service"},
       L"Quorvel2019",
       L"",
       kNewCompany},
      {EditionId::Q2018,
       L"Quorvel 2018",
       {0, 1, 2, 3, 4},
       L"Quorvel 2018 Manager",
       Three(L"2018", L"Quorvel 2018 Crash Handler"),
       {L"Quorvel 2018 Manager", L"Quorvel 2018", L"Quorvel 2018 Tessel", L"Quorvel 2018 CrashHandler",
        L"Quorvel 2018 Crash Handler", L"Quorvel 2018 Update Service"},
       L"Quorvel2018",
       L"Quorvel 2018 Manager",
       kNewCompany},
      {EditionId::Q2017,
       L"Quorvel 2017",
       {0, 1, 2, 3, 4},
       L"Quorvel 2017 Manager",
       Three(L"2017", L"Quorvel 2017 Crash Handler"),
       {L"Quorvel 2017", L"Quorvel 2017 Tessel", L"Quorvel 2017 Crash Handler", L"Quorvel 2017 Manager"},
       L"Quorvel2017",
       L"Quorvel 2017 Manager",
       kNewCompany},
      {EditionId::Q2016,
       L"Quorvel 2016",
       {0, 1, 2, 3, 4},
       L"Quorvel 2016 Manager",
       Three(L"2016", L"Quorvel 2016 Crash Handler"),
       {},
       L"Quorvel2016",
       L"Quorvel Manager",
       L"Velmora"},
      {EditionId::Q2015_6,
       L"Quorvel 2015",
       {0, 1},
       L"",
       {{L"Quorvel 2015", L"quorvel-svc.exe"},
        {L"Quorvel 2015 Tessel", L"tessel-svc.exe"},
        {L"Velmora", L"quorvel-crash-svc.exe"}},
       {},
       L"Quorvel2015_6",
       L"",
       L"Velmora"},
      {EditionId::Q2015,
       L"Quorvel 2015",
       {0},
       L"",
       Two(L"2015"),
       {},
       L"{DE1CB11F-621E-46FF-A5FD-6847A92F96BE}",
       L"",
       L"Velmora"},
      {EditionId::Q2014,
       L"Quorvel 2014",
       {0},
       L"",
       Two(L"2014"),
       {},
       L"{7377A1C9-F6AA-4401-8C85-01D0A0C3E3ED}",
       L"",
       L"Velmora"},
      {EditionId::Q2013,
       L"Quorvel 2013",
       {0},
       L"",
       Two(L"2013"),
       {},
       L"{7377A1C9-F6AA-4401-8C85-01D0A0C3E3ED}",
       L"",
       L"Velmora"},
      {EditionId::Q2012,
       L"Quorvel 2012",
       {0},
       L"",
       Two(L"2012"),
       {},
       L"{7377A1C9-F6AA-4401-8C85-01D0A0C3E3ED}",
       L"",
       L"Velmora"},
  };
  return rows;
}

// The 33 upgrade codes, edition after edition, module after module.
const std::vector<std::wstring> kUpgradeCodes{
    L"{D17F7D97-3388-4820-BE6F-E52F3A45E497}", L"{4C2A266F-D40E-473E-8412-AA444F6DDECF}",
    L"{A01F609C-C750-49E6-9E77-2F91C255CC90}", L"{31997645-80CD-46DC-A68A-C9DFD46F60B4}",
    L"{3C8F55FE-915E-4B0D-AA88-84043F4733CB}", L"{D602C730-8AD5-4FD7-AF09-0B4BE52272FE}",
    L"{A7DBC24F-D314-46B0-A9C9-6F772962CD5A}", L"{4C255622-5655-4972-9FF0-D067610084D4}",
    L"{B2434526-5DB8-4C1A-8F51-C90FD67B8297}", L"{8A9B7E43-6574-4E6F-8609-C707DB1810C0}",
    L"{BF892B63-8ABA-46C4-AB39-277B533CC19A}", L"{097E9994-83CC-4377-9B87-A9E02036AE56}",
    L"{7A67E88D-4399-4F7D-A989-3AC3B3AB654D}", L"{591AA5DC-3805-4AAD-8E66-BD9602A2EE24}",
    L"{C4E4A736-2B89-4F76-B867-D90C0D08EF7F}", L"{036DC36C-A496-496E-9ECC-D8A336E7C68D}",
    L"{10C1E12F-4D1B-41FD-8D53-6A1184D85666}", L"{53D8EE0C-72A0-4EAC-A6C0-9454BA07CB94}",
    L"{9D76D5D4-BDEF-40CF-9599-6D4E8D495C45}", L"{6473FBB2-4962-4815-9B30-B74666A130AF}",
    L"{D93185F6-DA93-4F24-BB08-C6AE239B5E53}", L"{A581C785-3B06-419F-B61C-BA5F901BA58B}",
    L"{F280C4D4-5FA9-49A0-AD69-07C38A0D6D07}", L"{762407C8-40BB-429B-AE6E-84033F84F016}",
    L"{3344F7B5-9F06-4582-9A52-1E5868106990}", L"{BB577D7C-A66C-4839-AFA3-ED25EBD25C0C}",
    L"{317E4100-4034-40BE-B141-278C61661E9B}", L"{DF88070A-5377-49C3-9550-DD44CA003B1A}",
    L"{8A6BBF8D-15D8-4375-925D-0EFB2CAAB557}", L"{3DA81101-6037-4A38-AAED-9F54E84153C8}",
    L"{F57D9F98-2187-4919-96BA-80F1ABEB4004}", L"{69190F95-9963-4910-8C69-5330E03F0076}",
    L"{9568E052-5515-4901-B357-8945E14768E5}"};

const wchar_t* const kModuleNames[] = {L"Main module", L"OCR module", L"Main module X64", L"OCR module X64"};

TEST(EditionTableTest, EveryEditionHoldsWhatItLeftOnTheMachine) {
  ASSERT_EQ(AllEditions().size(), Rows().size());
  std::vector<std::wstring> upgradeCodes;
  for (size_t i = 0; i < Rows().size(); ++i) {
    const Expected& row = Rows()[i];
    const EditionData& data = Edition(AllEditions()[i]);
    SCOPED_TRACE(row.productName);
    EXPECT_EQ(data.id, row.id);
    EXPECT_EQ(data.productName, std::wstring(row.productName));
    std::vector<int> ids;
    for (const auto& [id, module] : GetModules(row.id)) {
      ids.push_back(id);
      upgradeCodes.push_back(module.first);
      EXPECT_EQ(module.second, id == kManagerModule ? row.managerModule : kModuleNames[id]);
    }
    EXPECT_EQ(ids, row.moduleIds);
    const ServiceTable table = GetServices(row.id);
    const std::vector<std::pair<std::wstring, std::wstring>> services(table.begin(), table.end());
    EXPECT_EQ(services, row.services);
    EXPECT_EQ(GetRegistryProductNames(row.id), row.serviceKeys);
    EXPECT_EQ(data.uninstallEntry, row.uninstallEntry);
    EXPECT_EQ(data.managerFolder, row.managerFolder);
    EXPECT_EQ(data.companyFolder, row.companyFolder);
  }
  EXPECT_EQ(upgradeCodes, kUpgradeCodes);
  EXPECT_EQ(std::set<std::wstring>(upgradeCodes.begin(), upgradeCodes.end()).size(), 33u) << "all distinct";
  EXPECT_EQ(kNewCompany.size(), 32u);
  EXPECT_EQ(Edition(EditionId::Q2017).managerVersion, 15u);
  EXPECT_EQ(Edition(EditionId::Q2018).managerVersion, 16u);
  EXPECT_EQ(GetAddinDllList(),
            (std::vector<std::wstring>{
                L"quorvelactivedoc.dll", L"quorvel-preview.dll", L"tessel-ie-helper.dll",
                L"tessel-ie-plugin.dll", L"tessel-word-plugin.dll", L"tessel-excel-plugin.dll",
                L"tessel-outlook-plugin.dll", L"tessel-powerpoint-plugin.dll", L"tessel-publisher-plugin.dll",
                L"tessel-shell-menu.dll", L"quorvel-shell-menu.dll"}));
}

}  // namespace
}  // namespace RemovalTool
