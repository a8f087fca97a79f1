// The code-signing subjects that CheckSignature accepts when no particular
// signer is asked for, in the X.500 text form of GetCertificateSubjectName.
//
// The list starts with the subjects the build accepts and grows when the
// update service names further publishers (only from a source the process can
// trust, see UpdaterImpl). Nothing removes an entry; the same subject may
// stand twice. Any thread may read or add.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TrelisInstaller::TrustedPublishers {

std::vector<std::wstring> List();
void Add(std::wstring subject);
// True when an entry equals the subject exactly (same characters, same case).
bool Contains(std::wstring_view subject);

}  // namespace TrelisInstaller::TrustedPublishers
