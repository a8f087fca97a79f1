// One run of the install engine over a package, as its actions share it: the sequence and the properties
// (session.cpp), the plan of what changes (session_planning.cpp), the files (session_files.cpp), the
// registration and the cached package (session_registration.cpp), and the undo (session_rollback.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/types.h>

#include "file_changes.h"
#include "install_folders.h"
#include "package.h"
#include "registration_writer.h"
#include "ui.h"

namespace winsim::msi {

inline constexpr int kTicksPerItem = 1000;
// The registration's share of the execution phase: even the smallest install
// announces a phase of several thousand ticks, as Windows does.
inline constexpr int kRegistrationTicks = 10000;

inline std::wstring WithSlash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// Up to eight hexadecimal digits at random, for the names of the engine's temporary and cached files.
std::wstring RandomName();

// The package at the Windows path: a cached package is read from the tables kept beside it when they are
// those of that very file and of its product's registered package, else it is opened.
std::shared_ptr<const Package> OpenPackage(const std::wstring& path, Messenger& messenger);

// Removes a cached package and the tables kept beside it, the tables first: a package left without its
// tables is opened as any other.
void DeleteCachedPackage(const std::wstring& path);

// A file to write, a file to remove and a value to write or remove.
struct FileOp {
  std::wstring fileId, name, folder;  // folder: Windows path with a trailing backslash
  std::uint64_t size = 0;
};

struct RegistryOp {
  int root = 0;
  bool view64 = false;
  std::wstring key, name, data;
};

// An installed product that this run removes (uninstall, or a major upgrade).
struct RemovedProduct {
  std::wstring productCode, upgradeCode;
  std::wstring localPackage;
  std::vector<std::wstring> files;  // Windows paths
  std::vector<RegistryOp> values;
  std::vector<std::wstring> folders;
};

// A removal's files as the machine has them: their host paths, and whether an open handle holds each.
struct RemovedFiles {
  std::vector<std::filesystem::path> hosts;
  std::vector<bool> held;
  std::vector<std::filesystem::path> folders;  // by folder of the removal
  std::filesystem::path stop;                  // where the walk up from a folder ends
};

class Session {
 public:
  Session(Messenger& messenger, std::wstring packagePath, std::map<std::wstring, std::wstring> commandLine)
      : msg_(messenger), packagePath_(std::move(packagePath)), commandLine_(std::move(commandLine)) {}

  UINT Run();

 private:
  void SetUpProperties();
  std::wstring Prop(const std::wstring& name) const {
    const auto found = props_.find(name);
    return found == props_.end() ? std::wstring() : found->second;
  }
  std::wstring Format(const std::wstring& text) const;
  bool Condition(const std::wstring& condition) const;

  void RunAction(const ActionRow& action);
  void Dwell(const std::wstring& action);
  void FindRelatedProducts();
  void LaunchConditions();
  void CostFinalize();
  void InstallValidate();
  // Error 1310 while the machine refuses to write `file` (a Windows path); a
  // cancel ends the install.
  void CheckWritable(const std::wstring& file);
  [[noreturn]] void OutOfDiskSpace(const std::wstring& root, std::uint64_t required, std::uint64_t available);
  void InstallInitialize();
  void RemoveExistingProducts();
  void RemoveExistingProductsAfterCommit();
  std::vector<RemovedProduct> PlanUpgrades(bool keepShared);
  void RemoveProductFiles(const std::vector<RemovedProduct>& products, FileChanges& changes);
  bool ExecutionPhaseRemovesUpgrades() const;
  RemovedFiles RemovalsAhead(const RemovedProduct& removal, FileChanges& changes);
  void RemoveFiles();
  void InstallFiles();
  void RegistryActions(bool write);
  void InstallFinalize();

  void ResolveDirectories();
  void ChooseFeatures();
  void Plan();
  RemovedProduct PlanRemoval(const std::wstring& productCode, const std::set<std::wstring>& keptComponents,
                             const std::set<std::wstring>& removedComponents);
  std::wstring KeyPath(const ComponentRow& component) const;
  bool ReinstallsFile(const FileRow& file, const std::wstring& path) const;
  bool ReinstallsValue(int root) const;
  void StartPhase(std::uint64_t ticks);
  void Report(std::uint64_t ticks);
  std::unique_ptr<FileChanges> NewChanges();
  const std::wstring& LocalPackage();
  bool CopiesPackage() {
    LocalPackage();
    return copiesPackage_;
  }
  void StartPackageCopy();
  void KeepTables();
  void Rollback();
  void RecordDelayedMoves();
  bool HeldOpen(const std::wstring& path) const;
  // Error 1310 for a folder of the install that is a link or a file, or that was moved away while the
  // install wrote into it.
  void RefuseFolder(const std::filesystem::path& folder, const std::wstring& why);
  void LogLinksMet();

  Messenger& msg_;
  std::wstring packagePath_;
  std::map<std::wstring, std::wstring> commandLine_;
  std::shared_ptr<const Package> pkg_;
  std::map<std::wstring, std::wstring> props_;
  std::wstring productCode_;
  bool installed_ = false;  // this product is installed
  bool uninstall_ = false;

  bool costed_ = false, planned_ = false;
  std::map<std::wstring, std::wstring> dirs_;  // directory id -> Windows path with backslash
  std::map<std::wstring, bool> featureLocal_, featureWasLocal_;
  std::set<std::wstring> components_, componentsBefore_;  // component ids
  // The clients of this product's components when it is installed, by component code: product -> key path.
  ComponentClients installedClients_;
  std::vector<FileOp> installFiles_;
  std::vector<RegistryOp> writeValues_;
  RemovedProduct ownRemoval_;
  std::vector<std::wstring> upgradeTargets_;  // the installed products that RemoveExistingProducts removes
  std::vector<RemovedProduct> upgraded_;      // those removed with this product's own changes
  bool filesRemoved_ = false, filesInstalled_ = false, upgradesRemoved_ = false;
  std::set<std::wstring> actionsReported_;

  InstallFolders folders_;  // held while the changes that work in them are
  std::unique_ptr<FileChanges> changes_;
  std::optional<std::wstring> localPackage_;  // Windows path of the product's cached copy of the package
  bool copiesPackage_ = false;                // that copy is made by this run
  std::wstring lostPackage_;  // the cached copy the product had and lost, which the new one replaces
  std::future<void> packageCopy_;
  std::unique_ptr<FileChanges> afterCommitChanges_;  // the removal of upgraded products after the commit
  std::vector<std::pair<std::wstring, std::wstring>> delayedMoves_;  // source, target ("" deletes)
  std::uint64_t executionTotal_ = 0;
  std::uint64_t phaseTotal_ = 0, phaseDone_ = 0, bytesPerTick_ = 1;  // phaseTotal_, phaseDone_: as planned
  bool executing_ = false;
  bool committed_ = false;
  UINT result_ = ERROR_SUCCESS;
};

}  // namespace winsim::msi
