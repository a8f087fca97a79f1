// An MSI package read into memory: the tables that installs use, and the
// files of its embedded cabinets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::msi {

// A package that cannot be read: `code` is the Windows Installer result
// (1619 missing, 1620 not a package).
class PackageError : public std::runtime_error {
 public:
  PackageError(UINT code, const std::string& what) : std::runtime_error(what), code(code) {}
  UINT code;
};

struct DirectoryRow {
  std::wstring id, parent, defaultDir;
};
struct ComponentRow {
  std::wstring id, guid, directory;
  int attributes = 0;
  std::wstring condition, keyPath;
};
struct FeatureRow {
  std::wstring id, parent;
  int level = 1;
};
struct FileRow {
  std::wstring id, component, name;  // the long name
  std::uint64_t size = 0;
  int sequence = 0;
};
struct RegistryRow {
  std::wstring id;
  int root = 0;
  std::wstring key, name, value, component;
  bool hasName = false, hasValue = false;
};
struct UpgradeRow {
  std::wstring upgradeCode, versionMin, versionMax;
  int attributes = 0;
  std::wstring actionProperty;
};
struct ActionRow {
  std::wstring action, condition;
  int sequence = 0;
};
struct LaunchConditionRow {
  std::wstring condition, description;
};

class Package {
 public:
  // Reads the package at the host path.
  static std::shared_ptr<const Package> Open(const std::filesystem::path& path);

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

  // Extracts the files whose ids `wanted` accepts from the embedded cabinets
  // into `folder`, each named by its file id. Throws PackageError (1335) for a
  // cabinet that cannot be read.
  void ExtractFiles(const std::filesystem::path& folder,
                    const std::function<bool(const std::wstring& fileId)>& wanted) const;
};

}  // namespace winsim::msi
