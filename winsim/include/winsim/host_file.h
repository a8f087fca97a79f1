// Whole-file reads and atomic writes of host files (temporary file + rename),
// so that a killed process never leaves a half-written file behind.
//
// Files of a machine folder may be written by any user of the host, so reads
// take regular files only (no link as the last component, no folder, FIFO,
// device or socket), never block, and stop one byte past a size limit.
// Writes create their temporary file exclusively under an unpredictable name,
// never through a link, and remove the temporaries that killed writers of the
// same target left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace winsim::hostfile {

// The limit of Read when the caller names none: the machine's own state files
// are small.
inline constexpr std::uint64_t kDefaultReadLimit = 16u << 20;

// The bytes of a regular file of at most `limit` bytes; nothing for a missing
// file, a link, a file of more than one name, a folder, a FIFO, a device, a
// larger file or one that cannot be read.
std::optional<std::string> Read(const std::filesystem::path& path, std::uint64_t limit = kDefaultReadLimit);

// Appends `line` to a regular file in one write, making the file with
// `permissions` when it is missing: lines of concurrent processes never
// interleave. A link, a file of more than one name, a FIFO or a device in the
// file's place is refused without waiting on it. False with errno set when
// the line was not written whole.
bool AppendLine(const std::filesystem::path& path, std::string_view line,
                std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);

// Throws std::filesystem::filesystem_error on failure; the target is untouched then.
// The new file gets `permissions` when given (an executable stays executable),
// else read and write for its owner and read for everyone.
//
// The temporary file, "<name>.tmp.<16 hexadecimal digits>" in the target's
// folder, is locked while it is written; temporaries of that form that nobody
// holds are removed before each write.
void WriteAtomic(const std::filesystem::path& path, std::string_view bytes,
                 std::optional<std::filesystem::perms> permissions = std::nullopt);

// Removes, in one listing of `folder`, the temporaries of the named targets in
// it that no writer holds: what writers killed part way left there.
void RemoveTemporaries(const std::filesystem::path& folder, const std::set<std::string>& targets);

// For tests: the 16 hexadecimal digits of the next temporary names in place of
// random ones (empty: random again).
void SetTemporaryNameForTesting(std::string digits);

// An exclusive lock on a file (created when missing), held while the object
// lives: serialises the threads and processes of a machine over shared state.
// Throws std::filesystem::filesystem_error when the file cannot be opened.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace winsim::hostfile
