// One run of the install engine: a package with a command line, from the
// checks before it starts to its commit or rollback.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <winsim/types.h>

namespace winsim::msi {

// NAME=VALUE pairs separated by blanks; a value may be quoted ("" inside the
// quotes is one quote). Nothing for a token that is not a pair.
std::optional<std::map<std::wstring, std::wstring>> ParseCommandLine(const std::wstring& text);

// Installs, changes, repairs or removes (REMOVE=ALL) with the package at the
// Windows path. Answers the Windows Installer result; an exception that the
// external handler threw is rethrown after the install has been rolled back.
UINT RunInstall(const std::wstring& packagePath, const std::map<std::wstring, std::wstring>& properties);

// Undoes the changes of an install that was killed, as every install call does
// first, for the calls that end without an install (a product that is not
// installed). Nothing while another install runs: that one has undone them.
void FinishInterruptedInstall();

}  // namespace winsim::msi
