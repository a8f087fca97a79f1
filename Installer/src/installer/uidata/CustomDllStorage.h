// The installer's page storage: the "UI-DATA" resources of its executable,
// reached by paths written with "/" or "\" (also doubled) in any case.
#pragma once

#include "storage/DllStorage.h"

namespace TrelisInstaller {

class CustomDllStorage : public GuiFramework::DllStorage {
 public:
  explicit CustomDllStorage(HMODULE module) : DllStorage(module) {}
  // No item at all for an empty path.
  std::shared_ptr<GuiFramework::IStorageItem> Load(const std::wstring& path) override;
};

}  // namespace TrelisInstaller
