// What every fetch of a module package shares: the user's text of a network
// failure, the check of the name the server gives, and the download under a
// working name that takes the package's name only when whole and checked.
#pragma once

#include <functional>
#include <string>

#include <winsim/types.h>

#include "cache/HeldPackage.h"
#include "fs/FolderHandle.h"
#include "http/Errors.h"
#include "install/PackageCheck.h"

class Downloader;

namespace TrelisInstaller {

// The user's text of a network failure while fetching to `packagePath`: the
// code's text (a full drive names the package's drive), with the advice to
// check the connection where it helps.
std::wstring NetworkErrorMessage(const http::rest_error& e, const std::wstring& packagePath);

// The file-name part of a Windows path.
std::wstring FileNameOf(const std::wstring& path);

// Throws unless the server's path ends in a plain package name (".msi", none
// of the characters a Windows file name cannot hold).
void CheckServerName(const std::wstring& path);

// Refuses (throws) the package file `name` of `folder`, open under `held`,
// or answers what it read of the package's tables: the checks read the file
// through `held`, which stays open until the check returned, and read
// anything by its path only while that path still leads to `held`
// (FolderHandle::StillLeadsTo). With PackageScope::Signature only what a
// file must pass to take a package's name is checked, its signature, and
// the answer holds no tables.
using PackageCheck = std::function<PackageTables(const FSUtilBase::FolderHandle& folder,
                                                 const std::wstring& name, HANDLE held, PackageScope scope)>;

// Downloads the downloader's URL to `path` + ".download" (made anew in the
// package's folder, which is opened once without following a link, and held
// from then on), hands that whole file to `check` for its signature and only
// then renames it, still held, to `path`, replacing what was there. The
// package is then opened anew through the folder's handle, read-only, handed
// to `check` whole on that handle and answered, held, with what that check
// read of its tables (HeldPackage::tables()). However it ends otherwise (a
// failure, a cancel, a refusal), the working file goes and nothing is left
// at `path` that the checks did not pass on the file held.
HeldPackage FetchPackage(Downloader& downloader, const std::wstring& path, const PackageCheck& check);

}  // namespace TrelisInstaller
