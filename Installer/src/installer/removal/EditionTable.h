// What each earlier edition of the product left on the machine: one row per
// edition, the single source of the edition tags' data and of test fixtures.
#pragma once

#include <string>
#include <vector>

namespace RemovalTool {

// The earlier editions, in the order of every table of the removers.
enum class EditionId { Q2021, Q2020, Q2019, Q2018, Q2017, Q2016, Q2015_6, Q2015, Q2014, Q2013, Q2012 };

// Module ids shared by all editions.
enum ModuleId : int {
  kMainModule = 0,
  kOcrModule = 1,
  kMainModuleX64 = 2,
  kOcrModuleX64 = 3,
  kManagerModule = 4
};

struct ModuleRow {
  int id;
  const wchar_t* upgradeCode;  // braced, upper case
  const wchar_t* name;
};

struct ServiceRow {
  const wchar_t* serviceName;
  const wchar_t* programFile;  // without folder
};

struct EditionData {
  EditionId id;
  const wchar_t* productName;  // names folders, software keys and shortcuts
  std::vector<ModuleRow> modules;
  std::vector<ServiceRow> services;
  std::vector<const wchar_t*> serviceKeyNames;  // keys under SYSTEM\CurrentControlSet\Services
  const wchar_t* uninstallEntry;                // name under ...\CurrentVersion\Uninstall
  const wchar_t* managerFolder;                 // empty: no manager module
  unsigned managerVersion;                      // first version number a found manager must have; 0: any
  const wchar_t* companyFolder;
};

const EditionData& Edition(EditionId id);
// The eleven editions in table order.
const std::vector<EditionId>& AllEditions();

}  // namespace RemovalTool
