// The tables of a cached package, kept beside it in the installer's folder in
// a compact form of the engine's own, so that a later run on that package (a
// removal, a repair, a change of features) reads them without opening the
// package's database.
//
// The form is bound to the cached file as it was when the form was written
// (its device, file number, size and change times): a form that does not
// match the file as it is, or that is damaged, truncated or larger than the
// engine writes, reads as none, and the package is read as any other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "package.h"

namespace winsim::msi {

// The largest form written and read: far above the tables of any package the engine installs.
inline constexpr std::uint64_t kMaxTablesBytes = 64u << 20;

// The Windows path of the tables kept for the cached package at `cachedPackage`.
std::wstring TablesPath(const std::wstring& cachedPackage);

// Writes the tables of `package` for its cached copy at the host path
// `cachedPackage` to `tables`, through the atomic writer. Nothing is written
// for tables larger than the reader takes. Throws std::filesystem::filesystem_error
// when the copy cannot be looked at or the form cannot be written.
void WriteTables(const Package& package, const std::filesystem::path& cachedPackage,
                 const std::filesystem::path& tables);

// The package at the host path `cachedPackage` as the form at `tables` keeps
// it; nullptr when there is no form, or it is not one the engine wrote for
// that file as it is now.
std::shared_ptr<const Package> ReadTables(const std::filesystem::path& cachedPackage,
                                          const std::filesystem::path& tables);

}  // namespace winsim::msi
