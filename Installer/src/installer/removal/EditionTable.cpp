/*
 * Holds the fixed data of the eleven earlier editions: module upgrade codes, service names and
 * programs, registry names and folder names. Small builder functions make the module and service
 * rows that several editions share in shape. Edition finds a row by the numeric value of its
 * EditionId, so the enum and the rows must keep the same order. The table and the edition list are
 * built on first use, only read afterwards and not freed, so references to them stay valid until
 * the process ends.
 */
#include "removal/EditionTable.h"

#include <array>

namespace RemovalTool {
namespace {

// The companyFolder of editions 2017 to 2021, which names a folder in the user's application data.
// It carries no edition year, so these editions share one folder.
constexpr wchar_t kCompany[] = L"Velmora Document Systems Limited";
// The companyFolder of the 2016 edition and those before it. The Q2015_6 row has the same text as
// a service name, but as a literal of its own, so a change here does not reach it.
constexpr wchar_t kOldCompany[] = L"Velmora";

// All parameters have the same type, so two swapped codes still compile: the order is main, OCR,
// then the same pair for X64. The codes go to Windows Installer as they stand and must keep their
// braces.
std::vector<ModuleRow> FourModules(const wchar_t* main, const wchar_t* ocr, const wchar_t* main64,
                                   const wchar_t* ocr64) {
  return {{kMainModule, main, L"Main module"},
          {kOcrModule, ocr, L"OCR module"},
          {kMainModuleX64, main64, L"Main module X64"},
          {kOcrModuleX64, ocr64, L"OCR module X64"}};
}

// Takes the list by value, so the result of FourModules is extended and handed back. The name is a
// parameter because it carries the edition's year, while the other four names are fixed.
std::vector<ModuleRow> WithManager(std::vector<ModuleRow> modules, const wchar_t* code, const wchar_t* name) {
  modules.push_back({kManagerModule, code, name});
  return modules;
}

// Only the service names differ between editions; the program files are the same. The folder is
// added later: with Program Files at C:\Program Files, the first row of Q2021 leads to C:\Program
// Files\Quorvel 2021\quorvel-svc.exe.
std::vector<ServiceRow> ThreeServices(const wchar_t* main, const wchar_t* crash, const wchar_t* tessel) {
  return {{main, L"quorvel-svc.exe"}, {crash, L"quorvel-crash-svc.exe"}, {tessel, L"tessel-svc.exe"}};
}

std::vector<ServiceRow> TwoServices(const wchar_t* helper, const wchar_t* service) {
  return {{helper, L"QuorvelHelper.exe"}, {service, L"QuorvelConverter.exe"}};
}

// The Q2015 entry is a braced code, whereas from Q2015_6 on the Uninstall key has a plain name
// such as Quorvel2021.
constexpr wchar_t kUninstall2015[] = L"{DE1CB11F-621E-46FF-A5FD-6847A92F96BE}";
// Shared by the 2012, 2013 and 2014 rows. The presence of this Uninstall key therefore does not
// tell which of the three is installed, and GetRegistryKeys lists it for each of them.
constexpr wchar_t kUninstall2012To2014[] = L"{7377A1C9-F6AA-4401-8C85-01D0A0C3E3ED}";

// Never destroyed: the earlier-edition finder's thread may still read it
// while the process's statics are torn down at exit.
const std::array<EditionData, 11>& Table() {
  // The language makes this initialisation happen once even when several threads arrive together.
  // Q2015_6 and Q2015 have the same product name, hence the same folders, software keys and
  // shortcuts, but different upgrade codes and services. Rows from 2016 back have no service key
  // names, so GetRegistryKeys finds no service keys for them. The 2016 row has a manager folder
  // with version 0, which accepts a manager of any version.
  static const auto* const table = new std::array<EditionData, 11>{{
      {EditionId::Q2021,
       L"Quorvel 2021",
       FourModules(L"{D17F7D97-3388-4820-BE6F-E52F3A45E497}", L"{4C2A266F-D40E-473E-8412-AA444F6DDECF}",
                   L"{A01F609C-C750-49E6-9E77-2F91C255CC90}", L"{31997645-80CD-46DC-A68A-C9DFD46F60B4}"),
       ThreeServices(L"Quorvel 2021", L"Quorvel 2021 Crash Handler", L"Quorvel 2021 Tessel"),
       {L"Quorvel 2021", L"Quorvel 2021 Tessel", L"Quorvel 2021 Update Service"},
       L"Quorvel2021",
       L"",
       0,
       kCompany},
      {EditionId::Q2020,
       L"Quorvel 2020",
       FourModules(L"{3C8F55FE-915E-4B0D-AA88-84043F4733CB}", L"{D602C730-8AD5-4FD7-AF09-0B4BE52272FE}",
                   L"{A7DBC24F-D314-46B0-A9C9-6F772962CD5A}", L"{4C255622-5655-4972-9FF0-D067610084D4}"),
       ThreeServices(L"Quorvel 2020", L"Quorvel 2020 Crash Handler", L"Quorvel 2020 Tessel"),
       {L"Quorvel 2020", L"Quorvel 2020 Tessel", L"Quorvel 2020 Update Service"},
       L"Quorvel2020",
       L"",
       0,
       kCompany},
      {EditionId::Q2019,
       L"Quorvel 2019",
       FourModules(L"{B2434526-5DB8-4C1A-8F51-C90FD67B8297}", L"{8A9B7E43-6574-4E6F-8609-C707DB1810C0}",
                   L"{BF892B63-8ABA-46C4-AB39-277B533CC19A}", L"{097E9994-83CC-4377-9B87-A9E02036AE56}"),
       ThreeServices(L"Quorvel 2019", L"Quorvel 2019 Crash Handler", L"Quorvel 2019 Tessel"),
       {L"Quorvel 2019", L"Quorvel 2019 Tessel", L"Quorvel 2019 Update Service"},
       L"Quorvel2019",
       L"",
       0,
       kCompany},
      {EditionId::Q2018,
       L"Quorvel 2018",
       WithManager(
           FourModules(L"{7A67E88D-4399-4F7D-A989-3AC3B3AB654D}", L"{591AA5DC-3805-4AAD-8E66-BD9602A2EE24}",
                       L"{C4E4A736-2B89-4F76-B867-D90C0D08EF7F}", L"{036DC36C-A496-496E-9ECC-D8A336E7C68D}"),
           L"{10C1E12F-4D1B-41FD-8D53-6A1184D85666}", L"Quorvel 2018 Manager"),
       ThreeServices(L"Quorvel 2018", L"Quorvel 2018 Crash Handler", L"Quorvel 2018 Tessel"),
       {L"Quorvel 2018 Manager", L"Quorvel 2018", L"Quorvel 2018 Tessel", L"Quorvel 2018 CrashHandler",
        L"Quorvel 2018 Crash Handler", L"Quorvel 2018 Update Service"},
       L"Quorvel2018",
       L"Quorvel 2018 Manager",
       16,
       kCompany},
      {EditionId::Q2017,
       L"Quorvel 2017",
       WithManager(
           FourModules(L"{53D8EE0C-72A0-4EAC-A6C0-9454BA07CB94}", L"{9D76D5D4-BDEF-40CF-9599-6D4E8D495C45}",
                       L"{6473FBB2-4962-4815-9B30-B74666A130AF}", L"{D93185F6-DA93-4F24-BB08-C6AE239B5E53}"),
           L"{A581C785-3B06-419F-B61C-BA5F901BA58B}", L"Quorvel 2017 Manager"),
       ThreeServices(L"Quorvel 2017", L"Quorvel 2017 Crash Handler", L"Quorvel 2017 Tessel"),
       {L"Quorvel 2017", L"Quorvel 2017 Tessel", L"Quorvel 2017 Crash Handler", L"Quorvel 2017 Manager"},
       L"Quorvel2017",
       L"Quorvel 2017 Manager",
       15,
       kCompany},
      {EditionId::Q2016,
       L"Quorvel 2016",
       WithManager(
           FourModules(L"{F280C4D4-5FA9-49A0-AD69-07C38A0D6D07}", L"{762407C8-40BB-429B-AE6E-84033F84F016}",
                       L"{3344F7B5-9F06-4582-9A52-1E5868106990}", L"{BB577D7C-A66C-4839-AFA3-ED25EBD25C0C}"),
           L"{317E4100-4034-40BE-B141-278C61661E9B}", L"Quorvel 2016 Manager"),
       ThreeServices(L"Quorvel 2016", L"Quorvel 2016 Crash Handler", L"Quorvel 2016 Tessel"),
       {},
       L"Quorvel2016",
       L"Quorvel Manager",
       0,
       kOldCompany},
      {EditionId::Q2015_6,
       L"Quorvel 2015",
       {{kMainModule, L"{DF88070A-5377-49C3-9550-DD44CA003B1A}", L"Main module"},
        {kOcrModule, L"{8A6BBF8D-15D8-4375-925D-0EFB2CAAB557}", L"OCR module"}},
       ThreeServices(L"Quorvel 2015", L"Velmora", L"Quorvel 2015 Tessel"),
       {},
       L"Quorvel2015_6",
       L"",
       0,
       kOldCompany},
      {EditionId::Q2015,
       L"Quorvel 2015",
       {{kMainModule, L"{3DA81101-6037-4A38-AAED-9F54E84153C8}", L"Main module"}},
       TwoServices(L"Quorvel 2015 Helper Service", L"Quorvel 2015 Service"),
       {},
       kUninstall2015,
       L"",
       0,
       kOldCompany},
      {EditionId::Q2014,
       L"Quorvel 2014",
       {{kMainModule, L"{F57D9F98-2187-4919-96BA-80F1ABEB4004}", L"Main module"}},
       TwoServices(L"Quorvel 2014 Helper Service", L"Quorvel 2014 Service"),
       {},
       kUninstall2012To2014,
       L"",
       0,
       kOldCompany},
      {EditionId::Q2013,
       L"Quorvel 2013",
       {{kMainModule, L"{69190F95-9963-4910-8C69-5330E03F0076}", L"Main module"}},
       TwoServices(L"Quorvel 2013 Helper Service", L"Quorvel 2013 Service"),
       {},
       kUninstall2012To2014,
       L"",
       0,
       kOldCompany},
      {EditionId::Q2012,
       L"Quorvel 2012",
       {{kMainModule, L"{9568E052-5515-4901-B357-8945E14768E5}", L"Main module"}},
       TwoServices(L"Quorvel 2012 Helper Service", L"Quorvel 2012 Service"),
       {},
       kUninstall2012To2014,
       L"",
       0,
       kOldCompany},
  }};
  return *table;
}

}  // namespace

const EditionData& Edition(EditionId id) {
  // The enum value is the index: Q2021 is 0 and Q2012 is 10, the last of the eleven rows. The
  // index is not checked, so id must be one of the declared values. A new edition needs the enum,
  // the array size, the rows and AllEditions changed together.
  return Table()[static_cast<size_t>(id)];
}

const std::vector<EditionId>& AllEditions() {
  // A list separate from the table: an edition added only there would be missed by code that walks
  // this one.
  static const auto* const all =
      new std::vector<EditionId>{EditionId::Q2021, EditionId::Q2020, EditionId::Q2019,   EditionId::Q2018,
                                 EditionId::Q2017, EditionId::Q2016, EditionId::Q2015_6, EditionId::Q2015,
                                 EditionId::Q2014, EditionId::Q2013, EditionId::Q2012};
  return *all;
}

}  // namespace RemovalTool
