// The Task Scheduler's library on the machine: folders and task files under
// C:\Windows\System32\Tasks. Library paths are "\" for the root and
// "\Folder\Sub\Task" below it; names are found without regard to case and
// kept as they were created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::taskschd {

// A task file larger than this is damaged (real definitions are a few KiB).
inline constexpr std::uint64_t kMaxTaskFileSize = 1u << 20;

struct Entry {
  std::wstring path;  // in the library, with the stored names
  std::filesystem::path host;
};

// The entry that `path` names, relative to `base` unless it starts with "\".
// Answers the HRESULT of a missing one (0x80070002 for the last name,
// 0x80070003 for a missing folder on the way) or of a bad name.
HRESULT FindFolder(const Entry& base, const std::wstring& path, Entry& found);
HRESULT FindTask(const Entry& base, const std::wstring& path, Entry& found);
Entry Root();

// Folders and tasks of a folder in name order (without regard to case).
std::vector<Entry> Subfolders(const Entry& folder);
std::vector<Entry> Tasks(const Entry& folder);

// Creates the folder `path` (relative to `base`, missing folders on the way
// included); 0x800700B7 when a folder or task of that name exists.
HRESULT CreateFolder(const Entry& base, const std::wstring& path, Entry& created);
// Deletes an empty folder; 0x80070091 while it holds folders or tasks.
HRESULT DeleteFolder(const Entry& base, const std::wstring& path);
// The path of a new task `path` relative to `base`, its folder existing.
HRESULT NewTaskEntry(const Entry& base, const std::wstring& path, Entry& task);
// Writes a task file whole; the HRESULT of a failure.
HRESULT WriteTask(const Entry& task, const std::string& bytes);
HRESULT DeleteTask(const Entry& base, const std::wstring& path);

}  // namespace winsim::taskschd
