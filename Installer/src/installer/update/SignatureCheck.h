// The code-signature check that every file passes before the installer runs
// or installs it.
#pragma once

#include <string>

namespace TrelisInstaller {

// True when Windows verifies the file's signature and its signer's subject is
// `expectedSubject`, or, when that is empty, one of the trusted publishers.
// Logs why a file fails verification (not an untrusted signer); never throws.
bool CheckSignature(const std::wstring& filePath, const std::wstring& expectedSubject);

}  // namespace TrelisInstaller
