// An MSI package read into memory: the tables that installs use, and the
// files of its embedded cabinets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <winsim/types.h>

#include "install_folders.h"

namespace winsim::msi {

// A package that cannot be read: `code` is the Windows Installer result
// (1619 missing, 1620 not a package).
class PackageError : public std::runtime_error {
 public:
  PackageError(UINT code, const std::string& what) : std::runtime_error(what), code(code) {}
  UINT code;
};

// A package past one of the engine's bounds (1603): reading it again does not help.
class PackageLimitError : public PackageError {
 public:
  using PackageError::PackageError;
};

// The most rows the engine reads of a table, and the most files it takes in a cabinet: a package past them
// is refused (1603) before its rows or files cost memory and time in proportion.
inline constexpr std::size_t kMaxTableRows = 16384;
inline constexpr std::size_t kMaxCabinetFiles = 16384;

struct DirectoryRow {
  std::wstring id, parent, defaultDir;
  bool operator==(const DirectoryRow&) const = default;
};
struct ComponentRow {
  std::wstring id, guid, directory;
  int attributes = 0;
  std::wstring condition, keyPath;
  bool operator==(const ComponentRow&) const = default;
};
struct FeatureRow {
  std::wstring id, parent;
  int level = 1;
  bool operator==(const FeatureRow&) const = default;
};
struct FileRow {
  std::wstring id, component, name;  // the long name
  std::uint64_t size = 0;
  int sequence = 0;
  std::wstring fileName;  // the FileName column as the package gives it: "short|long" or one name
  std::wstring version;   // "1.2.3.4"; empty for an unversioned file
  bool operator==(const FileRow&) const = default;
};
struct RegistryRow {
  std::wstring id;
  int root = 0;
  std::wstring key, name, value, component;
  bool hasName = false, hasValue = false;
  bool operator==(const RegistryRow&) const = default;
};
struct UpgradeRow {
  std::wstring upgradeCode, versionMin, versionMax;
  int attributes = 0;
  std::wstring actionProperty;
  bool operator==(const UpgradeRow&) const = default;
};
struct ActionRow {
  std::wstring action, condition;
  int sequence = 0;
  bool operator==(const ActionRow&) const = default;
};
struct LaunchConditionRow {
  std::wstring condition, description;
  bool operator==(const LaunchConditionRow&) const = default;
};

class Package {
 public:
  // Reads the package at the host path.
  static std::shared_ptr<const Package> Open(const std::filesystem::path& path);
  // A package whose tables were read elsewhere (the engine's own copy of a cached package's tables), at
  // `tables.path`; its database is opened when its cabinets are first extracted.
  static std::shared_ptr<const Package> FromTables(Package tables);

  std::filesystem::path path;
  std::map<std::wstring, std::wstring> properties;  // the Property table
  std::wstring packageCode;                         // the summary's revision number
  bool is64Bit = false;                             // Template "x64"
  std::vector<DirectoryRow> directories;
  std::vector<ComponentRow> components;
  std::vector<FeatureRow> features;
  std::vector<std::pair<std::wstring, std::wstring>> featureComponents;  // feature, component
  std::vector<FileRow> files;
  std::vector<RegistryRow> registry;
  std::vector<UpgradeRow> upgrades;
  std::vector<ActionRow> executeSequence;  // ascending by sequence
  std::vector<std::wstring> customActions;
  std::vector<LaunchConditionRow> launchConditions;
  std::vector<std::wstring> cabinets;  // embedded cabinet stream names

  std::wstring Property(const std::wstring& name) const;
  // The row of a component or a file by its id; nullptr when there is none.
  const ComponentRow* FindComponent(const std::wstring& id) const;
  const FileRow* FindFile(const std::wstring& id) const;
  // The files of a component, in table order.
  std::vector<const FileRow*> FilesOf(const std::wstring& componentId) const;

  // Copies the package file to the host path `target`, replacing what is there: the file Open read, whatever
  // has been put at its name since. Throws std::filesystem::filesystem_error when the copy fails.
  void CopyTo(const std::filesystem::path& target) const;

  // Extracts the files of the embedded cabinets to the places that
  // `destination` gives for their file ids and their sizes in the cabinet
  // (nullptr: the file is left out; a place given stays valid until the
  // extraction ends): each file is written as its name in its held folder,
  // never through a link. `reread` opens the database of the file Open read
  // again rather than reading through the database that Open opened (a retry
  // after a read error). Throws PackageError (1335) for a cabinet that cannot
  // be read or a file that cannot be written, PackageLimitError for a cabinet
  // of more files than the engine takes; what `destination` throws ends the
  // extraction.
  using Destination = std::function<const FilePlace*(const std::wstring& fileId, std::uint64_t size)>;
  void ExtractFiles(const Destination& destination, bool reread = false) const;

 private:
  struct Database;  // the package's database, open while the package is

  void Index();

  std::shared_ptr<Database> database_;

  // Positions in `components` and `files` by id, and the files of each component.
  std::unordered_map<std::wstring, size_t> componentIndex_, fileIndex_;
  std::unordered_map<std::wstring, std::vector<size_t>> componentFiles_;
};

}  // namespace winsim::msi
