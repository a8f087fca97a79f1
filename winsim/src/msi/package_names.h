// The names a package gives the files and folders it installs, checked before
// an install writes anything: a name from a package's tables must stay one
// component of the folder it is meant for.
#pragma once

#include "package.h"

namespace winsim::msi {

// Throws PackageError (1603) naming the table, the row and the value of the
// first name that is not a valid file name (the Filename type: no \ / : * ? " < > |
// or control character, no dot or blank at its end, no device name, at most
// 255 characters), of a Directory row's DefaultDir part that is neither such a
// name nor ".", and of a File key that could not name a staged copy (the
// Identifier type).
void CheckPackageNames(const Package& package);

}  // namespace winsim::msi
