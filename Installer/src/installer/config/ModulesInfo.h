// The module table: the product's three modules (Main, Edit, OCR) with their
// names, package file-name prefixes and the upgrade codes of their 64-bit and
// 32-bit packages. Fixed at build time; the lookups compare texts exactly.
#pragma once

#include <map>
#include <string>

#include "tavr/ModulesConfiguration.h"

struct ModuleInfo {
  tavr::ModulesConfiguration id;
  std::wstring name;
  std::wstring prefix;
  std::wstring x64UpgradeCode;
  std::wstring x86UpgradeCode;
};

using ModulesInfo = std::map<tavr::ModulesConfiguration, ModuleInfo>;

// The table, built on first use and never changed.
const ModulesInfo& GetModulesInfo();

// The Main module's name.
const std::wstring& GetMainModuleName();

// The upgrade code of the module's package for this Windows (x64 on 64-bit
// Windows); empty unless `id` is exactly one module.
std::wstring GetModuleUpgradeCode(tavr::ModulesConfiguration id);
// The name of the module that either upgrade code belongs to; empty when none.
std::wstring GetModuleNameByUpgradeCode(const std::wstring& code);
// 1, 2 or 4 for "main", "edit", "ocr" (exact letter case); 0 otherwise.
tavr::ModulesConfiguration GetModuleIdByName(const std::wstring& name);
