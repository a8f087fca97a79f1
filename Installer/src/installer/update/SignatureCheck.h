// The code-signature check that every file passes before the installer runs
// or installs it.
#pragma once

#include <string>

#include <winsim/types.h>

namespace TrelisInstaller {

// True when Windows verifies the file's signature and its signer's subject is
// `expectedSubject`, or, when that is empty, one of the trusted publishers.
// Logs why a file fails verification (not an untrusted signer); never throws.
bool CheckSignature(const std::wstring& filePath, const std::wstring& expectedSubject);
// The same check of the file open under `file` (held by the caller), so that
// what is checked is what the caller goes on to use; `filePath` names it in the log.
bool CheckSignature(HANDLE file, const std::wstring& filePath, const std::wstring& expectedSubject);

}  // namespace TrelisInstaller
