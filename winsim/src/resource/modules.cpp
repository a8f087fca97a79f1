// Modules whose resources can be found: the running executable and files
// loaded as data files.
#include <sys/stat.h>

#include <memory>
#include <mutex>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/resource.h>

#include "resource_internal.h"

namespace fs = std::filesystem;

namespace winsim::resource {
namespace {

// Resources of one module by type, name and language: their entries in the
// module's section, inflated when first found. Never changed once loaded, so
// that found resources stay valid as long as the process runs.
struct Snapshot {
  std::shared_ptr<const Section> section;  // null when the module has none
  std::map<std::string, std::map<std::string, std::map<WORD, std::size_t>>> types;
  std::string fileId;  // size and change time of the file when it was read
};

std::string FileId(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {};
  return std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ino);
}

std::shared_ptr<const Snapshot> MakeSnapshot(std::unique_ptr<Section> section, std::string fileId) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->fileId = std::move(fileId);
  if (section && !section->Keys().empty()) {
    const std::vector<std::string>& keys = section->Keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::string type, name;
      WORD language = 0;
      if (SplitKey(keys[i], &type, &name, &language)) snapshot->types[type][name][language] = i;
    }
    snapshot->section = std::move(section);
  }
  return snapshot;
}

std::shared_ptr<const Snapshot> Read(const fs::path& hostPath) {
  std::string fileId = FileId(hostPath);
  return MakeSnapshot(ReadFileSection(hostPath), std::move(fileId));
}

struct Table {
  std::mutex mutex;
  std::shared_ptr<const Snapshot> executable;
  bool executableRead = false;
  std::map<HMODULE, std::shared_ptr<const Snapshot>> dataFiles;
  std::map<std::string, HMODULE> byPath;
  // Views of mapped files used as modules.
  std::map<HMODULE, std::shared_ptr<const Snapshot>> views;
  ULONG_PTR next = 0x20000000;
};

Table& Modules() {
  static Table* table = new Table;
  return *table;
}

HMODULE Executable() {
  return GetModuleHandleW(nullptr);
}

// The running program's resources come from its own image, as Windows maps
// them: a file put at its path since (a newer copy, or none) is not read.
std::shared_ptr<const Snapshot> ExecutableSnapshot(Table& table) {
  if (!table.executableRead) {
    table.executableRead = true;
    try {
      table.executable = Read("/proc/self/exe");
    } catch (const std::exception&) {
      table.executable.reset();
    }
  }
  return table.executable;
}

// The resources of a mapped view whose address, with the low bit set, is
// `module`; read again for a view mapped there since. Null with the last
// error set for any other module or a view that is no executable.
std::shared_ptr<const Snapshot> ViewSnapshot(Table& table, HMODULE module) {
  const auto address = reinterpret_cast<ULONG_PTR>(module);
  const auto view = (address & 1)
                        ? winsim::files::ViewAt(reinterpret_cast<const void*>(address & ~ULONG_PTR{1}))
                        : std::nullopt;
  if (!view) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string viewId = "view:" + std::to_string(view->serial);
  const auto known = table.views.find(module);
  if (known != table.views.end() && known->second->fileId == viewId) return known->second;
  try {
    auto snapshot = MakeSnapshot(ReadImageSection(view->bytes), viewId);
    table.views[module] = snapshot;
    return snapshot;
  } catch (...) {
    SetLastError(CodeOfCurrentException());
    return nullptr;
  }
}

// The snapshot of a module; null with the last error set when there is none.
std::shared_ptr<const Snapshot> Find(HMODULE module) {
  Table& table = Modules();
  std::lock_guard lock(table.mutex);
  if (!module || module == Executable()) {
    auto snapshot = ExecutableSnapshot(table);
    if (!snapshot) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return snapshot;
  }
  const auto found = table.dataFiles.find(module);
  if (found != table.dataFiles.end()) return found->second;
  return ViewSnapshot(table, module);
}

// The entry of the resource in the module's section; null with the last error set when there is none.
const std::size_t* FindEntry(const Snapshot& snapshot, LPCWSTR type, LPCWSTR name,
                             std::optional<WORD> language) {
  if (!snapshot.section) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::string typeText, nameText;
  SplitKey(Key(type, name, 0), &typeText, &nameText, nullptr);
  const auto byType = snapshot.types.find(typeText);
  if (byType == snapshot.types.end()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const auto byName = byType->second.find(nameText);
  if (byName == byType->second.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto& languages = byName->second;
  if (language) {
    const auto exact = languages.find(*language);
    if (exact != languages.end()) return &exact->second;
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  // Neutral first, then U.S. English, then whatever language there is.
  for (const WORD preferred : {WORD{0}, WORD{0x0409}}) {
    const auto found = languages.find(preferred);
    if (found != languages.end()) return &found->second;
  }
  return &languages.begin()->second;
}

// The bytes of the resource, inflated on first use; null with the last error set.
const std::string* Lookup(const Snapshot& snapshot, LPCWSTR type, LPCWSTR name,
                          std::optional<WORD> language) {
  const std::size_t* entry = FindEntry(snapshot, type, name, language);
  if (!entry) return nullptr;
  try {
    return &snapshot.section->Entry(*entry);
  } catch (...) {
    SetLastError(CodeOfCurrentException());
    return nullptr;
  }
}

HRSRC ToHandle(const std::string* data) {
  return reinterpret_cast<HRSRC>(const_cast<std::string*>(data));
}
const std::string* FromHandle(HRSRC resource) {
  return reinterpret_cast<const std::string*>(resource);
}

}  // namespace
}  // namespace winsim::resource

using namespace winsim::resource;

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const auto snapshot = Find(module);
  if (!snapshot || !name || !type) {
    if (snapshot) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ToHandle(Lookup(*snapshot, type, name, std::nullopt));
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  const auto snapshot = Find(module);
  if (!snapshot || !name || !type) {
    if (snapshot) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ToHandle(Lookup(*snapshot, type, name, language));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<char*>(FromHandle(resource)->data());
}

LPVOID LockResource(HGLOBAL resourceData) {
  return resourceData;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(FromHandle(resource)->size());
}

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  const auto hostPath = HostPathOf(fileName);
  if (!hostPath) return nullptr;
  std::error_code ec;
  if (!fs::is_regular_file(*hostPath, ec)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (!(flags &
        (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))) {
    // Only Windows code could be loaded and run; these files are ELF programs.
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  Table& table = Modules();
  std::lock_guard lock(table.mutex);
  const std::string key = fs::absolute(*hostPath).lexically_normal().string();
  const auto known = table.byPath.find(key);
  if (known != table.byPath.end() && table.dataFiles.at(known->second)->fileId == FileId(*hostPath))
    return known->second;
  try {
    auto snapshot = Read(*hostPath);
    // Data-file modules have the low bit set, as on Windows.
    const HMODULE module = reinterpret_cast<HMODULE>(table.next | 1);
    table.next += 0x10000;
    table.dataFiles[module] = std::move(snapshot);
    table.byPath[key] = module;
    return module;
  } catch (...) {
    SetLastError(CodeOfCurrentException());
    return nullptr;
  }
}
