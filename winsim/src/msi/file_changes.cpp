#include "file_changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "folder_removal.h"
#include "step_trap.h"

namespace winsim::msi {
namespace {

namespace fs = std::filesystem;

constexpr char kJournalName[] = "journal";
// A journal names each file of an install once or twice: far below this.
constexpr std::uint64_t kJournalLimit = 256u << 20;

// Paths are kept as Windows paths, so that the journal stays valid for the
// machine wherever its folder is; each is written as "<bytes>:<text>".
std::string WindowsText(const fs::path& path) {
  return path.empty() ? std::string() : ToUtf8(Machine::Current().WindowsPath(path));
}

std::string Encode(FileChange::Kind kind, const std::string& path, const std::string& backup) {
  return static_cast<char>(kind) + (' ' + std::to_string(path.size()) + ':' + path) +
         (' ' + std::to_string(backup.size()) + ':' + backup) + '\n';
}

std::string Encode(const FileChange& change) {
  return Encode(change.kind, WindowsText(change.path), WindowsText(change.backup));
}

// The Windows text of a file's path, its folder's worked out once for the files of the same folder that
// follow it: `folder` keeps the last folder, host path and text.
std::string FileText(const fs::path& file, std::pair<fs::path, std::string>& folder) {
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return WindowsText(file);
  if (folder.second.empty() || folder.first.native() != file.parent_path().native())
    folder = {file.parent_path(), WindowsText(file.parent_path())};
  const std::string& text = folder.second;
  return text + (text.ends_with('\\') ? "" : "\\") + ToUtf8(FromUtf8(name.string()));
}

// The key of a change journalled ahead: its kind and path.
std::string AheadKey(FileChange::Kind kind, const fs::path& path) {
  return static_cast<char>(kind) + path.native();
}

// A path of a journal: on one of the machine's drives (not the host's root
// through Z:), without ".." steps.
std::optional<fs::path> HostPathOf(const std::string& text) {
  if (text.empty()) return fs::path();
  const std::wstring path = FromUtf8(text);
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\' || std::towupper(path[0]) == L'Z')
    return std::nullopt;
  for (size_t start = 3; start <= path.size();) {
    const size_t end = std::min(path.find(L'\\', start), path.size());
    if (path.compare(start, end - start, L"..") == 0) return std::nullopt;
    start = end + 1;
  }
  try {
    return Machine::Current().HostPath(path);
  } catch (const MachineError&) {
    return std::nullopt;
  }
}

// Reads "<bytes>:<text>" after a blank at `at`.
std::optional<std::string> ReadPath(std::string_view journal, size_t& at) {
  if (at >= journal.size() || journal[at] != ' ') return std::nullopt;
  const size_t colon = journal.find(':', ++at);
  if (colon == std::string_view::npos || colon == at || colon - at > 6) return std::nullopt;
  size_t length = 0;
  for (size_t i = at; i < colon; ++i) {
    if (journal[i] < '0' || journal[i] > '9') return std::nullopt;
    length = length * 10 + static_cast<size_t>(journal[i] - '0');
  }
  if (journal.size() - colon - 1 < length) return std::nullopt;
  at = colon + 1 + length;
  return std::string(journal.substr(colon + 1, length));
}

bool Known(char kind) {
  return std::string_view("capdrm").find(kind) != std::string_view::npos;
}

bool KeepsBackup(char kind) {
  return kind == static_cast<char>(FileChange::Kind::kReplaced) ||
         kind == static_cast<char>(FileChange::Kind::kRemoved) ||
         kind == static_cast<char>(FileChange::Kind::kFolderMoved);
}

// The type of a folder's entry, as the listing gives it or else as one look at it does.
unsigned char EntryType(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat st;
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
}

// Host paths by their text, as the removal made them, for looking many up.
using PathTexts = std::unordered_set<std::string>;

PathTexts TextsOf(const std::vector<fs::path>& paths) {
  PathTexts texts;
  texts.reserve(paths.size());
  for (const fs::path& path : paths) texts.insert(path.native());
  return texts;
}

// Whether the host path `folder` is a folder (not a link to one) that holds nothing but files of `files` and
// folders of `removable` that hold the same; the answers are kept in `known`. One listing a folder, no look
// at a file.
bool GoesWhole(const std::string& folder, const PathTexts& files, const PathTexts& removable,
               std::map<std::string, bool>& known, InstallFolders& folders) {
  if (const auto found = known.find(folder); found != known.end()) return found->second;
  bool whole = false;
  const HeldFolder held = folders.Find(folder);
  const int fd = held ? ::openat(held->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir) {
    whole = true;
    while (whole) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        whole = errno == 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + '/' + std::string(name);
      const unsigned char type = EntryType(dir, *entry);
      whole = type == DT_DIR ? removable.contains(path) && GoesWhole(path, files, removable, known, folders)
                             : type == DT_REG && files.contains(path);
    }
    ::closedir(dir);
  } else if (fd >= 0) {
    ::close(fd);
  }
  return known[folder] = whole;
}

// The folder and the folders above it that are not there (a link is), the folder first.
std::vector<fs::path> MissingFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path f = folder; !f.empty() && !fs::exists(fs::symlink_status(f, ec)); f = f.parent_path()) {
    missing.push_back(f);
    if (f == f.parent_path()) break;
  }
  return missing;
}

// An entry as its held folder and its name there; no folder when a name on the way is missing or a link.
struct HeldEntry {
  HeldFolder folder;
  std::string name;
};

HeldEntry HeldEntryOf(InstallFolders& folders, const fs::path& path) {
  return {folders.Find(path.parent_path()), path.filename().string()};
}

bool IsThere(const HeldEntry& entry) {
  struct stat st;
  return entry.folder && ::fstatat(entry.folder->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Rename(const HeldEntry& from, const HeldEntry& to) {
  return from.folder && to.folder &&
         ::renameat(from.folder->get(), from.name.c_str(), to.folder->get(), to.name.c_str()) == 0;
}

void RenameOrThrow(const HeldEntry& from, const HeldEntry& to, const fs::path& source,
                   const fs::path& target) {
  if (!Rename(from, to))
    throw fs::filesystem_error(
        "rename", source, target,
        std::error_code(from.folder && to.folder ? errno : ENOENT, std::generic_category()));
}

// Whether the held folder holds nothing.
bool IsEmpty(const HeldFolder& folder) {
  const int fd = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// A folder made again for an undo; none when a link stands on the way.
HeldFolder MakeAgain(InstallFolders& folders, const fs::path& folder) {
  try {
    return folders.Make(folder);
  } catch (const FolderLinkError&) {
    return nullptr;
  } catch (const fs::filesystem_error&) {
    return nullptr;
  }
}

void UndoChange(const FileChange& change, InstallFolders& folders) {
  const HeldEntry entry = HeldEntryOf(folders, change.path);
  switch (change.kind) {
    case FileChange::Kind::kFolderCreated:
      // Only while empty.
      if (entry.folder && ::unlinkat(entry.folder->get(), entry.name.c_str(), AT_REMOVEDIR) == 0)
        folders.Forget(change.path);
      break;
    case FileChange::Kind::kAdded:
      if (entry.folder) ::unlinkat(entry.folder->get(), entry.name.c_str(), 0);
      break;
    case FileChange::Kind::kReplaced:
      // Nothing was replaced yet when the backup is not there.
      if (const HeldEntry backup = HeldEntryOf(folders, change.backup); IsThere(backup) && entry.folder) {
        ::unlinkat(entry.folder->get(), entry.name.c_str(), 0);
        Rename(backup, entry);
      }
      break;
    case FileChange::Kind::kRemoved:
    case FileChange::Kind::kFolderMoved:
      if (const HeldEntry backup = HeldEntryOf(folders, change.backup); IsThere(backup))
        Rename(backup, {MakeAgain(folders, change.path.parent_path()), entry.name});
      break;
    case FileChange::Kind::kFolderRemoved:
      MakeAgain(folders, change.path);
      break;
  }
}

}  // namespace

FileChanges::FileChanges(fs::path backupFolder, std::function<void(const fs::path&)> beforeFirstChange,
                         InstallFolders& folders)
    : backupFolder_(std::move(backupFolder)),
      folders_(folders),
      beforeFirstChange_(std::move(beforeFirstChange)),
      trappedStep_(TrappedStep()) {}

FileChanges::~FileChanges() {
  if (journal_ >= 0) ::close(journal_);
  RemoveFolderTree(backupFolder_);
}

void FileChanges::OpenJournal() {
  if (journal_ >= 0) return;
  const HeldFolder backups = folders_.Make(backupFolder_);
  const fs::path path = backupFolder_ / kJournalName;
  journal_ = ::openat(backups->get(), kJournalName,
                      O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journal_ < 0)
    throw fs::filesystem_error("cannot create the install journal", path,
                               std::error_code(errno, std::generic_category()));
  // The empty journal is not synced: the sync of each entry, made before its change, carries it too.
  beforeFirstChange_(backupFolder_);
}

// The entries are on the disk before their changes are made, so that a power cut cannot leave a change that
// the journal does not name.
void FileChanges::Append(const std::string& records) {
  OpenJournal();
  for (size_t written = 0; written < records.size();) {
    const ssize_t n = ::write(journal_, records.data() + written, records.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw fs::filesystem_error("cannot write the install journal", backupFolder_,
                                 std::error_code(errno, std::generic_category()));
    written += static_cast<size_t>(n);
  }
  if (::fdatasync(journal_) != 0)
    throw fs::filesystem_error("cannot write the install journal", backupFolder_,
                               std::error_code(errno, std::generic_category()));
}

void FileChanges::Record(FileChange change) {
  EndAtStep(trappedStep_);
  if (ahead_.erase(AheadKey(change.kind, change.path)) == 0) Append(Encode(change));
  CountJournalledStep();
  changes_.push_back(std::move(change));
}

void FileChanges::AddedAhead(const std::vector<fs::path>& folders, const std::vector<fs::path>& files) {
  std::vector<FileChange> added;
  std::set<fs::path> seen;
  for (const fs::path& folder : folders) {
    const std::vector<fs::path> missing = MissingFolders(folder);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (seen.insert(*it).second) added.push_back({FileChange::Kind::kFolderCreated, *it, {}});
  }
  if (added.empty() && files.empty()) return;
  EndAtStep(trappedStep_);
  std::string records;
  for (const FileChange& change : added) records += Encode(change);
  std::pair<fs::path, std::string> folder;
  for (const fs::path& file : files) records += Encode(FileChange::Kind::kAdded, FileText(file, folder), {});
  Append(records);
  ahead_.reserve(ahead_.size() + added.size() + files.size());
  changes_.reserve(changes_.size() + added.size() + files.size());
  for (const FileChange& change : added) ahead_.emplace(AheadKey(change.kind, change.path), fs::path());
  for (const fs::path& file : files) ahead_.emplace(AheadKey(FileChange::Kind::kAdded, file), fs::path());
}

void FileChanges::RemovalsAhead(const std::vector<fs::path>& files, const std::vector<fs::path>& folders,
                                const fs::path& stop) {
  if (files.empty()) return;
  // The folders moved by an earlier removal are gone: what is there now is another's.
  std::erase_if(wholeFolders_, [](const auto& folder) { return folder.second.moved; });
  lastParent_.reset();
  std::vector<fs::path> removable;
  std::set<fs::path> seen;
  for (const fs::path& start : folders)
    for (fs::path folder = start; !folder.empty() && folder != stop && folder != folder.parent_path() &&
                                  seen.insert(folder).second && folders_.Find(folder);
         folder = folder.parent_path())
      removable.push_back(folder);
  // A folder goes whole when its parent does not.
  const PathTexts fileSet = TextsOf(files);
  const PathTexts removableSet = TextsOf(removable);
  std::map<std::string, bool> known;
  std::vector<FileChange> removals;
  for (const fs::path& folder : removable)
    if (GoesWhole(folder.native(), fileSet, removableSet, known, folders_) &&
        !(removableSet.contains(folder.parent_path().native()) &&
          GoesWhole(folder.parent_path().native(), fileSet, removableSet, known, folders_))) {
      removals.push_back({FileChange::Kind::kFolderMoved, folder, Backup()});
      wholeFolders_.emplace(folder.native(), WholeFolder{removals.back().backup});
    }
  for (const fs::path& file : files)
    if (!WholeFolderOf(file.native())) removals.push_back({FileChange::Kind::kRemoved, file, Backup()});
  for (const fs::path& folder : removable)
    if (!WholeFolderOf(folder.native())) removals.push_back({FileChange::Kind::kFolderRemoved, folder, {}});
  EndAtStep(trappedStep_);
  std::string records;
  for (const FileChange& removal : removals) records += Encode(removal);
  Append(records);
  for (FileChange& removal : removals)
    ahead_.emplace(AheadKey(removal.kind, removal.path), std::move(removal.backup));
}

std::pair<const std::string, FileChanges::WholeFolder>* FileChanges::WholeFolderOf(std::string_view path) {
  if (wholeFolders_.empty()) return nullptr;
  if (const auto found = wholeFolders_.find(path); found != wholeFolders_.end()) return &*found;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return nullptr;
  const std::string_view parent = path.substr(0, slash == 0 ? 1 : slash);
  if (parent == path) return nullptr;
  // Files come folder by folder: the answer for the last one's folder serves the next.
  if (lastParent_ && lastParent_->first == parent) return lastParent_->second;
  auto* whole = WholeFolderOf(parent);
  lastParent_.emplace(std::string(parent), whole);
  return whole;
}

void FileChanges::MoveWhole(std::pair<const std::string, WholeFolder>& folder) {
  if (folder.second.moved) return;
  Record({FileChange::Kind::kFolderMoved, folder.first, folder.second.backup});
  const fs::path path = folder.first;
  // A link now in the folder's place is moved, never followed; with a link above it there is nothing to move.
  if (const HeldEntry entry = HeldEntryOf(folders_, path); entry.folder)
    RenameOrThrow(entry, HeldEntryOf(folders_, folder.second.backup), path, folder.second.backup);
  folders_.Forget(path);
  folder.second.moved = true;
}

fs::path FileChanges::Backup() {
  return backupFolder_ / ("rbf" + std::to_string(++backups_) + ".rbf");
}

void FileChanges::CreateFolders(const fs::path& folder) {
  const std::vector<fs::path> missing = MissingFolders(folder);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    Record({FileChange::Kind::kFolderCreated, *it, {}});
  folders_.Make(folder);
}

void FileChanges::Place(const fs::path& source, const fs::path& target) {
  const HeldEntry entry = HeldEntryOf(folders_, target);
  if (IsThere(entry)) {
    const fs::path backup = Backup();
    Record({FileChange::Kind::kReplaced, target, backup});
    RenameOrThrow(entry, HeldEntryOf(folders_, backup), target, backup);
  } else {
    Added(target);
  }
  RenameOrThrow(HeldEntryOf(folders_, source), entry, source, target);
}

void FileChanges::Added(const fs::path& file) {
  Record({FileChange::Kind::kAdded, file, {}});
}

bool FileChanges::Remove(const fs::path& file) {
  if (const auto whole = WholeFolderOf(file.native())) {
    MoveWhole(*whole);
    return true;
  }
  const HeldEntry entry = HeldEntryOf(folders_, file);
  struct stat st;
  if (!entry.folder || ::fstatat(entry.folder->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  const auto ahead = ahead_.find(AheadKey(FileChange::Kind::kRemoved, file));
  const fs::path backup = ahead != ahead_.end() ? ahead->second : Backup();
  Record({FileChange::Kind::kRemoved, file, backup});
  RenameOrThrow(entry, HeldEntryOf(folders_, backup), file, backup);
  return true;
}

void FileChanges::RemoveEmptyFolders(fs::path folder, const fs::path& stop) {
  // A folder that goes whole has gone, or goes now: the walk goes on above it. What the walk left there stays
  // while this removal goes on, so the next folder in it has nothing to walk.
  if (const auto whole = WholeFolderOf(folder.native())) {
    if (whole->second.walkedAbove) return;
    MoveWhole(*whole);
    whole->second.walkedAbove = true;
    folder = fs::path(whole->first).parent_path();
  }
  while (!folder.empty() && folder != stop && folder != folder.parent_path()) {
    const HeldFolder held = folders_.Find(folder);
    const HeldEntry entry = HeldEntryOf(folders_, folder);
    if (!held || !entry.folder || !IsEmpty(held)) return;
    Record({FileChange::Kind::kFolderRemoved, folder, {}});
    // A link swapped into the folder's place is not a folder: it stays, and so does what it leads to.
    if (::unlinkat(entry.folder->get(), entry.name.c_str(), AT_REMOVEDIR) != 0) return;
    folders_.Forget(folder);
    folder = folder.parent_path();
  }
}

void FileChanges::Undo(const std::function<void()>& progress) {
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    UndoChange(*it, folders_);
    progress();
  }
  changes_.clear();
}

void FileChanges::Commit() {
  changes_.clear();
  if (journal_ >= 0) ::close(journal_);
  journal_ = -1;
  RemoveFolderTree(backupFolder_);
}

void UndoJournal(const fs::path& backupFolder) {
  const std::string journal = hostfile::Read(backupFolder / kJournalName, kJournalLimit).value_or("");
  std::vector<FileChange> changes;
  for (size_t at = 0; at < journal.size();) {
    const char kind = journal[at++];
    const auto path = ReadPath(journal, at);
    const auto backup = ReadPath(journal, at);
    if (!Known(kind) || !path || !backup || at >= journal.size() || journal[at] != '\n') break;
    ++at;
    const auto hostPath = HostPathOf(*path);
    const auto hostBackup = HostPathOf(*backup);
    if (!hostPath || hostPath->empty() || !hostBackup) continue;
    const bool keeps = KeepsBackup(kind);
    if (keeps != !hostBackup->empty()) continue;
    if (keeps && hostBackup->parent_path() != backupFolder) continue;
    changes.push_back({static_cast<FileChange::Kind>(kind), *hostPath, *hostBackup});
  }
  // The run may have been killed while it wrote an added file: its writer's temporaries go with it, one
  // listing a folder.
  InstallFolders folders;
  std::map<fs::path, std::set<std::string>> added;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    UndoChange(*it, folders);
    if (it->kind == FileChange::Kind::kAdded)
      added[it->path.parent_path()].insert(it->path.filename().string());
  }
  for (const auto& [folder, names] : added)
    if (const HeldFolder held = folders.Find(folder)) hostfile::RemoveTemporaries(PathIn(held, "."), names);
}

}  // namespace winsim::msi
