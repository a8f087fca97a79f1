// File-system utilities of the installer: the free and total space of drives
// as short numbers, the shell's special folders, the temporary folder, the
// executable's path and the creation time of the Windows folder.
//
// Paths are Windows paths. Nothing here throws to its caller except
// GetModulePath; failures give empty texts and are logged on the "util" channel.
#pragma once

#include <cstdint>
#include <string>

namespace FSUtilBase {

// Unit of a size text; sizes count in powers of 1024.
enum SizeUnit : unsigned {
  Auto = 0,  // the call picks the unit and writes it back
  Bytes = 1,
  KiloBytes = 2,
  MegaBytes = 3,
  GigaBytes = 4,
  TeraBytes = 5,
};

// The drive's free bytes (all of them, not only the caller's quota) in `unit`
// as decimal text; empty when the query fails or nothing is free.
std::wstring GetDiskFreeSpaceText(const std::wstring& folder, SizeUnit& unit);
// The drive's size in `unit` as decimal text; empty when the query fails.
std::wstring GetDiskTotalSpaceText(const std::wstring& folder, SizeUnit& unit);
// Whole units, halves rounded up. Auto picks the largest unit of which the
// size holds at least one and writes it back (a size of 0 stays 0 with Auto);
// a code outside the enumeration gives 0.
std::uint64_t ConvertSizeToUnit(SizeUnit& unit, std::uint64_t bytes);

// The path of a special folder (a CSIDL code); empty on failure.
std::wstring GetSpecialFolderPath(int csidl);
// The temporary folder in its long form, ending with a backslash; empty on failure.
std::wstring GetTempDir();
// The running executable's full path. Throws WinCommon::Exception when it cannot be read.
std::wstring GetModulePath();
// The Windows folder's creation time in seconds since 1970 as upper-case
// hexadecimal text (its low 32 bits, sign-extended); empty when the Windows
// folder cannot be determined.
std::wstring GetWindowsDirCreationTimeHex();

}  // namespace FSUtilBase
