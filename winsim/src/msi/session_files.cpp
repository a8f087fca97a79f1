// The install engine's files: those it removes, and those it extracts from the package's cabinets.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/held_files.h>
#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "file_changes.h"
#include "install_folders.h"
#include "install_session.h"
#include "interrupted_install.h"
#include "package.h"
#include "package_tables.h"
#include "target_folders.h"
#include "ui.h"

namespace winsim::msi {

namespace {

namespace fs = std::filesystem;

// The bytes free to this process on the drive of `root` ("C:\\"); nothing when they cannot be measured.
std::optional<std::uint64_t> AvailableBytes(const std::wstring& root) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) return std::nullopt;
  return available.QuadPart;
}

// A program file is installed as the host's program it is, so that the
// machine can start it.
void MarkProgram(const std::wstring& name, const FilePlace& place) {
  if (name.size() < 4 || !winpath::Equal(name.substr(name.size() - 4), L".exe")) return;
  std::error_code ec;
  fs::permissions(PathIn(place.folder, place.name),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add | fs::perm_options::nofollow, ec);
}

}  // namespace

void Session::CheckWritable(const std::wstring& file) {
  while (files::IsWriteDenied(file)) {
    const int answer =
        msg_.Error(kRetryCancel | kIconError, L"Error 1310. Error writing to file: " + file +
                                                  L". Verify that you have access to that directory.");
    if (answer != kIdRetry) throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

void Session::OutOfDiskSpace(const std::wstring& root, std::uint64_t required, std::uint64_t available) {
  msg_.Send(INSTALLMESSAGE_OUTOFDISKSPACE, L"Out of disk space -- Volume: '" + root + L"'; required space: " +
                                               std::to_wstring(required / 1024) + L" KB; available space: " +
                                               std::to_wstring(available / 1024) + L" KB");
  msg_.Log(INSTALLLOGMODE_ERROR, L"Error 1309. There is not enough disk space on " + root + L".");
  throw InstallStop(ERROR_INSTALL_FAILURE);
}

bool Session::HeldOpen(const std::wstring& path) const {
  return files::HeldAgainstWriting(std::vector<std::wstring>{path}).front();
}

void Session::RefuseFolder(const fs::path& folder, const std::wstring& why) {
  const std::wstring path = Machine::Current().WindowsPath(folder);
  msg_.Log(INSTALLLOGMODE_VERBOSE,
           L"MSI (s): " + path + L" " + why + L": the install writes nothing through it.");
  msg_.Error(kOk | kIconError, L"Error 1310. Error writing to file: " + path +
                                   L". Verify that you have access to that directory.");
}

// What the run's removals and undo met in place of a folder: they went on without it.
void Session::LogLinksMet() {
  for (const fs::path& link : folders_.LinksMet())
    msg_.Log(INSTALLLOGMODE_VERBOSE, L"MSI (s): " + Machine::Current().WindowsPath(link) +
                                         L" is a link or a file, not a folder: nothing below it is changed.");
}

// Where the sequence puts the action decides how the products it upgrades go.
// Before this product's files and registry changes (also before
// InstallInitialize) each goes whole first; after them, only what this product
// does not install too; both are undone with this product's own changes. After
// InstallFinalize, with this product committed, they go in a run of their own
// that a failure undoes alone.
void Session::RemoveExistingProducts() {
  if (upgradesRemoved_) return;
  if (!planned_) Plan();
  upgradesRemoved_ = true;
  if (committed_) {
    RemoveExistingProductsAfterCommit();
    return;
  }
  const bool scriptStarted = filesRemoved_ || filesInstalled_ || !actionsReported_.empty();
  upgraded_ = PlanUpgrades(scriptStarted);
  RemoveProductFiles(upgraded_, *changes_);
}

void Session::RemoveProductFiles(const std::vector<RemovedProduct>& products, FileChanges& changes) {
  for (const RemovedProduct& product : products) {
    msg_.Notify(INSTALLMESSAGE_ACTIONDATA, L"Product: " + product.productCode);
    const RemovedFiles paths = RemovalsAhead(product, changes);
    for (size_t i = 0; i < product.files.size(); ++i) {
      if (paths.held[i]) {
        delayedMoves_.emplace_back(product.files[i], L"");
      } else {
        changes.Remove(paths.hosts[i]);
      }
      Report(kTicksPerItem);
    }
    for (const fs::path& folder : paths.folders) changes.RemoveEmptyFolders(folder, paths.stop);
    Report(product.values.size() * kTicksPerItem);
  }
}

// Journals the files of a removal that are not held open, and its folders, together ahead of it. Each file's
// and each folder's path is resolved once, before anything moves, the folder of the files of one folder once
// for them; the open handles are read once for all the files.
RemovedFiles Session::RemovalsAhead(const RemovedProduct& removal, FileChanges& changes) {
  RemovedFiles paths;
  paths.hosts = files::ResolveHostPaths(removal.files);
  paths.held = files::HeldAgainstWriting(paths.hosts);
  std::vector<fs::path> removed;
  const bool someHeld = std::ranges::find(paths.held, true) != paths.held.end();
  for (size_t i = 0; someHeld && i < paths.hosts.size(); ++i)
    if (!paths.held[i]) removed.push_back(paths.hosts[i]);
  for (const std::wstring& folder : removal.folders) paths.folders.push_back(files::ResolveHostPath(folder));
  paths.stop = files::ResolveHostPath(L"C:\\");
  changes.RemovalsAhead(someHeld ? removed : paths.hosts, paths.folders, paths.stop);
  return paths;
}

void Session::RemoveFiles() {
  if (filesRemoved_) return;
  filesRemoved_ = true;
  const RemovedFiles paths = RemovalsAhead(ownRemoval_, *changes_);
  for (size_t i = 0; i < ownRemoval_.files.size(); ++i) {
    const std::wstring& file = ownRemoval_.files[i];
    if (msg_.Takes(INSTALLMESSAGE_ACTIONDATA))
      msg_.Notify(INSTALLMESSAGE_ACTIONDATA,
                  L"File: " + winpath::FileName(file) + L", Directory: " + WithSlash(winpath::Parent(file)));
    if (paths.held[i])
      delayedMoves_.emplace_back(file, L"");
    else
      changes_->Remove(paths.hosts[i]);
    Report(kTicksPerItem);
  }
  for (const fs::path& folder : paths.folders) changes_->RemoveEmptyFolders(folder, paths.stop);
}

void Session::InstallFiles() {
  if (filesInstalled_ || installFiles_.empty()) {
    filesInstalled_ = true;
    return;
  }
  filesInstalled_ = true;
  const fs::path staging = RollbackFolder() / ToUtf8(L"x" + RandomName());
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{staging};
  // A file with nothing in its place is written there straight from the cabinet; one that replaces
  // a file is staged first and put in place below, the old one kept for the rollback.
  TargetFolders targets(folders_);
  std::vector<TargetFolders::Target> places;
  std::vector<bool> straight;  // by file: written to its place
  // By file id: where the extraction writes the file, the drive of its place, whether that is its place, and
  // whether the extraction has reached it.
  struct Destination {
    fs::path host;
    wchar_t drive = 0;
    bool direct = false;
    bool extracted = false;
    FilePlace place{};  // the host path's folder, held once it is made
  };
  std::unordered_map<std::wstring, Destination> destinations;
  bool stages = false;  // a file is staged: the staging folder is made
  places.reserve(installFiles_.size());
  destinations.reserve(installFiles_.size());
  for (const FileOp& f : installFiles_) {
    CheckWritable(f.folder + f.name);
    places.push_back(targets.Locate(f.folder, f.name));
    const auto [slot, first] = destinations.try_emplace(f.fileId);
    straight.push_back(!places.back().exists && first);
    if (first) {
      slot->second = {straight.back() ? places.back().host : staging / ToUtf8(f.fileId),
                      winpath::DriveLetter(f.folder), straight.back()};
      stages = stages || !straight.back();
    }
  }
  // The folders to create and the files written straight to their places are journalled together, ahead
  // of the extraction, and with them the cached copy of the package, made while the files are extracted.
  std::vector<fs::path> folders = targets.Hosts();
  std::vector<fs::path> added;
  for (size_t i = 0; i < places.size(); ++i)
    if (straight[i]) added.push_back(places[i].host);
  const bool copiesPackage = !uninstall_ && CopiesPackage();
  if (copiesPackage) {
    added.push_back(files::ResolveHostPath(LocalPackage()));
    folders.push_back(added.back().parent_path());
    added.push_back(files::ResolveHostPath(TablesPath(LocalPackage())));
  }
  changes_->AddedAhead(folders, added);
  for (const fs::path& folder : targets.Hosts()) changes_->CreateFolders(folder);
  if (stages) folders_.Make(staging);
  for (auto& [id, file] : destinations)
    file.place = {folders_.Find(file.host.parent_path()), file.host.filename().string()};
  if (copiesPackage) StartPackageCopy();
  // The free space of a drive is measured once a pass, at its first file, and counted down by what the
  // pass writes to it.
  std::map<wchar_t, std::optional<std::uint64_t>> space;
  std::uint64_t given = 0;  // the files given their places so far
  const auto destination = [&](const std::wstring& id, std::uint64_t size) -> const FilePlace* {
    const auto found = destinations.find(id);
    if (found == destinations.end()) return nullptr;
    Destination& file = found->second;
    // Staged files are written to the drive of their places too.
    auto left = space.find(file.drive);
    if (left == space.end())
      left = space.emplace(file.drive, AvailableBytes(std::wstring(1, file.drive) + L":\\")).first;
    if (left->second) {
      if (*left->second < size) OutOfDiskSpace(std::wstring(1, file.drive) + L":\\", size, *left->second);
      *left->second -= size;
    }
    if (!file.extracted && file.direct) changes_->Added(file.host);
    file.extracted = true;
    files::InstallerWritesFile(++given);
    return &file.place;
  };
  for (bool retry = false;; retry = true) {
    space.clear();
    try {
      pkg_->ExtractFiles(destination, retry);
      break;
    } catch (const PackageLimitError&) {
      throw;
    } catch (const PackageError& e) {
      const int answer =
          msg_.Error(kRetryCancel | kIconError,
                     L"Error 1335. The cabinet file '" + (pkg_->cabinets.empty() ? L"" : pkg_->cabinets[0]) +
                         L"' required for this installation is corrupt and cannot be used. This "
                         L"could indicate a network error, an error reading from the CD-ROM, or a "
                         L"problem with this package.");
      if (answer != kIdRetry) throw InstallStop(ERROR_INSTALL_FAILURE);
    }
  }
  msg_.Notify(INSTALLMESSAGE_PROGRESS, L"1: 1 2: 0 3: 0 ");
  for (size_t i = 0; i < installFiles_.size(); ++i) {
    const FileOp& f = installFiles_[i];
    msg_.Notify(INSTALLMESSAGE_ACTIONDATA,
                L"File: " + f.name + L", Directory: " + f.folder + L", Size: " + std::to_wstring(f.size));
    if (!destinations.at(f.fileId).extracted)
      throw PackageError(1335, "file " + ToUtf8(f.fileId) + " is not in the cabinet");
    MarkProgram(f.name, destinations.at(f.fileId).place);
    if (!straight[i]) {
      const fs::path source = staging / ToUtf8(f.fileId);
      const std::wstring target = f.folder + f.name;
      if (HeldOpen(target)) {
        // A removal that waits for the restart gives way to the replacement.
        std::erase_if(delayedMoves_, [&](const auto& move) {
          return move.second.empty() && winpath::Equal(move.first, target);
        });
        const std::wstring pending = f.folder + L"~" + RandomName() + L".tmp";
        changes_->Place(source, files::ResolveHostPath(pending));
        delayedMoves_.emplace_back(pending, target);
      } else {
        changes_->Place(source, places[i].host);
      }
    }
    Report(f.size);
  }
  // A folder swapped while the files were written took them with it: the product is not where it is recorded.
  if (const std::optional<fs::path> moved = folders_.Moved()) {
    RefuseFolder(*moved, L"no longer stands where the install opened it");
    throw InstallStop(ERROR_INSTALL_FAILURE);
  }
}

}  // namespace winsim::msi
