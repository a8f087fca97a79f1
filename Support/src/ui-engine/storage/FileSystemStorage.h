// The page storage of a folder: each file mapped read-only while its item
// lives. Paths stay inside the base folder.
#pragma once

#include <winsim/types.h>

#include "storage/IStorage.h"

namespace GuiFramework {

class FileSystemItem : public IStorageItem {
 public:
  // The empty item.
  FileSystemItem() = default;
  // Maps the whole file (Windows path); stays the empty item when it cannot.
  explicit FileSystemItem(std::wstring path);
  ~FileSystemItem() override;
  FileSystemItem(const FileSystemItem&) = delete;
  FileSystemItem& operator=(const FileSystemItem&) = delete;

  std::uint32_t GetSize() const override { return size_; }
  const void* GetData() const override { return view_; }

 private:
  HANDLE file_ = nullptr;
  const void* view_ = nullptr;
  std::uint32_t size_ = 0;
};

class FileSystemStorage : public IStorage {
 public:
  FileSystemStorage();
  ~FileSystemStorage();

  // The folder (Windows path) that relative paths are read from.
  void SetBaseDir(const std::wstring& folder);
  // The empty item (and an Error line) for an absolute path or one that
  // leaves the base folder through "..".
  std::shared_ptr<IStorageItem> Load(const std::wstring& path) override;

 private:
  std::wstring baseDir_;
};

}  // namespace GuiFramework
