// The page storage: every file of the user interface (pages, styles, images,
// catalogues, the language list) by its path relative to the UI root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace GuiFramework {

// Read-only bytes of one file, valid while the item lives. The empty item
// (no data, size 0) stands for a file that could not be read.
class IStorageItem {
 public:
  virtual std::uint32_t GetSize() const = 0;
  virtual const void* GetData() const = 0;
  virtual ~IStorageItem() = default;
};

// Owned through a shared pointer made for the concrete storage.
class IStorage {
 public:
  // Never throws for a missing or unreadable file: answers the empty item.
  virtual std::shared_ptr<IStorageItem> Load(const std::wstring& path) = 0;

 protected:
  ~IStorage() = default;
};

}  // namespace GuiFramework
