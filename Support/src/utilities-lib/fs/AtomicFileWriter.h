// The one way to write a whole file: the bytes go to a new temporary file in
// the target's folder, which is flushed to disk and then moved over the
// target, so that readers and a killed process only ever see the old or the
// new file.
//
// The target's folder is opened from its drive's root one folder at a time,
// never through a link, and every later step goes through that folder's
// handle: a folder on the way that is a link or junction (one a user planted
// to send the write elsewhere) fails the write.
//
// The temporary, "<name>.tmp.<16 hexadecimal digits>", gets an unpredictable
// name and is created only where nothing (not even a link) stands; it is held
// without sharing from its creation until it was moved over the target.
// Temporaries of that form that nobody holds (left by a writer that was
// killed) are removed before each write.
#pragma once

#include <string>
#include <string_view>

namespace FSUtilBase {

// Who may use the new file; a list of its own is set before any byte is
// written.
enum class FileAccess {
  Inherited,           // what the folder gives its files
  OwnerOnly,           // the file's owner alone
  AdministratorsOnly,  // SYSTEM and the administrators change it, the users read it
  SharedByEveryone,  // every user reads and writes its data; only its owner and the administrators delete it
  // The owner and list of the file the write replaces, read through that
  // file's handle (a link standing at the name is not followed: the link's
  // own are taken); a new file gets OwnerOnly's list.
  AsReplacedElseOwnerOnly,
};

// Writes `bytes` as the whole file at the full Windows path `path`, whose
// folder must exist. Throws std::runtime_error ("Failed to write <path>:
// <reason>"); the target is unchanged then.
void WriteFileAtomic(const std::wstring& path, std::string_view bytes,
                     FileAccess access = FileAccess::Inherited);

// For tests: the 16 hexadecimal digits of the next temporary names in place of
// random ones (empty: random again).
void SetTemporaryNameForTesting(std::wstring digits);

}  // namespace FSUtilBase
