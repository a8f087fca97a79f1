// The file changes of an install, kept so that they can be undone: new
// files, files replaced or removed (moved aside into a backup folder on the
// same drive), folders created, and folders removed whole (moved aside in one
// piece). Each change is made through the install's held folders: nothing is
// written, moved or deleted through a link in place of a folder, and a file
// or folder below such a link counts as not there. Each change is written to a journal in the
// backup folder before it is made, so that the changes of a killed install
// can be undone by the next one. Commit drops the backups and the journal;
// Undo puts every file back as it was, newest change first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "install_folders.h"

namespace winsim::msi {

// A change as the journal keeps it.
struct FileChange {
  enum class Kind : char {
    kFolderCreated = 'c',
    kAdded = 'a',
    kReplaced = 'p',
    kRemoved = 'r',
    kFolderRemoved = 'd',
    kFolderMoved = 'm'
  };
  Kind kind = Kind::kAdded;
  std::filesystem::path path;    // host path of the file or folder changed
  std::filesystem::path backup;  // host path of what is kept (kReplaced, kRemoved, kFolderMoved)
};

class FileChanges {
 public:
  // `backupFolder`: a host folder of its own on the drive of the changed
  // files. `beforeFirstChange` is called once, with the folder, when the
  // journal has been created and before the first change is made. `folders`
  // outlives the object.
  FileChanges(std::filesystem::path backupFolder,
              std::function<void(const std::filesystem::path&)> beforeFirstChange, InstallFolders& folders);
  ~FileChanges();
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;

  // Creates the folder and the missing folders above it, remembering them.
  void CreateFolders(const std::filesystem::path& folder);
  // Moves `source` to `target` (whose folder has been made), replacing (and
  // keeping) what is there.
  void Place(const std::filesystem::path& source, const std::filesystem::path& target);
  // Records a file about to be written where there is none: undoing removes it.
  void Added(const std::filesystem::path& file);
  // Journals the folders an action is about to create (those of `folders`
  // missing now, and the missing folders above them) and the files it is
  // about to write where there are none, all with one sync; CreateFolders()
  // and Added() of each of them then write no entry of their own. Undoing one
  // that was not made yet finds nothing to remove.
  void AddedAhead(const std::vector<std::filesystem::path>& folders,
                  const std::vector<std::filesystem::path>& files);
  // Journals the removals an action is about to make, all with one sync: the
  // files, each with the backup it will be moved to, and with them the folders
  // that RemoveEmptyFolders(folder, stop) may remove for `folders` (those there
  // now). Remove() and RemoveEmptyFolders() then write no entry of their own
  // for them. A folder that goes whole (it holds nothing but those files and
  // such folders, none of them a link) is journalled as one move instead:
  // the first Remove() of a file in it moves the whole folder aside, in one
  // rename. Undoing a removal that was not made yet finds no backup to put
  // back, or the folder still there.
  void RemovalsAhead(const std::vector<std::filesystem::path>& files,
                     const std::vector<std::filesystem::path>& folders, const std::filesystem::path& stop);
  // Moves the file aside; false when it is not there.
  bool Remove(const std::filesystem::path& file);
  // Removes the folder and its empty parents up to (not including) `stop`
  // while they are empty. For a folder in one that goes whole, the walk goes
  // up from that one, once for all the folders in it.
  void RemoveEmptyFolders(std::filesystem::path folder, const std::filesystem::path& stop);

  size_t Count() const { return changes_.size(); }
  // Whether a change has been recorded (the journal exists).
  bool Started() const { return journal_ >= 0; }
  // Undoes the changes; `progress` is called once per change undone.
  void Undo(const std::function<void()>& progress);
  void Commit();

 private:
  void Record(FileChange change);
  void OpenJournal();
  void Append(const std::string& records);
  std::filesystem::path Backup();
  struct WholeFolder {
    std::filesystem::path backup;
    bool moved = false;
    bool walkedAbove = false;  // RemoveEmptyFolders() has gone up from it
  };
  // The folder journalled to be moved whole that is the host path `path` or holds it; nullptr when none is.
  std::pair<const std::string, WholeFolder>* WholeFolderOf(std::string_view path);
  // Moves the folder aside, once.
  void MoveWhole(std::pair<const std::string, WholeFolder>& folder);

  std::filesystem::path backupFolder_;
  InstallFolders& folders_;
  std::function<void(const std::filesystem::path&)> beforeFirstChange_;
  std::vector<FileChange> changes_;
  // Changes journalled ahead and not made yet, by the kind's letter followed by the path: their backups.
  std::unordered_map<std::string, std::filesystem::path> ahead_;
  // The folders journalled to be moved whole, by their host paths.
  std::map<std::string, WholeFolder, std::less<>> wholeFolders_;
  // The folder WholeFolderOf() looked up last for a path in it, and its answer.
  std::optional<std::pair<std::string, std::pair<const std::string, WholeFolder>*>> lastParent_;
  int journal_ = -1;
  size_t backups_ = 0;
  std::uint64_t trappedStep_;  // the step the machine's kill trap is set on, read once
};

// Undoes the changes that the journal in `backupFolder` records (a torn last
// record is ignored), newest first, through folders opened as an install's are. Records naming paths outside
// the machine's drives, or backups outside the folder, are skipped.
void UndoJournal(const std::filesystem::path& backupFolder);

}  // namespace winsim::msi
