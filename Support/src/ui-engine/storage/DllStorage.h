// The page storage of the resources of type "UI-DATA" embedded in a module,
// named by their "/"-separated relative paths (compared without case).
#pragma once

#include <winsim/types.h>

#include "storage/IStorage.h"

namespace GuiFramework {

class DllStorageItem : public IStorageItem {
 public:
  // The empty item.
  DllStorageItem() = default;
  // Points at the resource's bytes in the module image; throws
  // std::runtime_error when the resource cannot be found or is empty.
  DllStorageItem(HMODULE module, const std::wstring& name);

  std::uint32_t GetSize() const override { return size_; }
  const void* GetData() const override { return data_; }

 private:
  const void* data_ = nullptr;
  std::uint32_t size_ = 0;
};

class DllStorage : public IStorage {
 public:
  explicit DllStorage(HMODULE module) : module_(module) {}
  // The empty item (and an Error line) when the resource cannot be read.
  std::shared_ptr<IStorageItem> Load(const std::wstring& path) override;
  virtual ~DllStorage() = default;

 private:
  HMODULE module_;
};

}  // namespace GuiFramework
