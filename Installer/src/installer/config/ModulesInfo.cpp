/*
 * Keeps a fixed table of modules keyed by id and answers lookups by id, name or upgrade code from
 * it. A lookup that finds nothing returns an empty text or tavr::None instead of throwing.
 */
#include "config/ModulesInfo.h"

#include "proc/ProcUtil.h"

const ModulesInfo& GetModulesInfo() {
  // In each entry the x64 code comes before the x86 one. Both are plain texts, so the compiler
  // would not notice a swap.
  static const ModulesInfo modules{
      {tavr::Main,
       {tavr::Main, L"main", L"quorvel-20-startup-", L"{F962586D-284E-48D5-BB48-0B3156CC7837}",
        L"{1C37F4D5-BC79-4CD3-861C-2F90B65F8656}"}},
      {tavr::Edit,
       {tavr::Edit, L"edit", L"quorvel-20-edit-module-", L"{37F179E7-3298-4CF6-9A06-C9850E4A70C5}",
        L"{707CB63D-ADAB-481B-9564-7A39579D4889}"}},
      {tavr::OCR,
       {tavr::OCR, L"ocr", L"quorvel-20-ocr-module-", L"{4C525780-851C-4C70-A29C-0A23526F58F1}",
        L"{7A77C0EC-3198-4310-AABA-F39741443349}"}},
  };
  return modules;
}

const std::wstring& GetMainModuleName() {
  return GetModulesInfo().at(tavr::Main).name;
}

std::wstring GetModuleUpgradeCode(tavr::ModulesConfiguration id) {
  const auto found = GetModulesInfo().find(id);
  // A combination of modules is not a key of the table and ends here.
  if (found == GetModulesInfo().end()) return {};
  return Is64BitOS() ? found->second.x64UpgradeCode : found->second.x86UpgradeCode;
}

std::wstring GetModuleNameByUpgradeCode(const std::wstring& code) {
  if (code.empty()) return {};
  for (const auto& [id, module] : GetModulesInfo())
    if (code == module.x86UpgradeCode || code == module.x64UpgradeCode) return module.name;
  return {};
}

tavr::ModulesConfiguration GetModuleIdByName(const std::wstring& name) {
  for (const auto& [id, module] : GetModulesInfo())
    if (name == module.name) return id;
  return tavr::None;
}
