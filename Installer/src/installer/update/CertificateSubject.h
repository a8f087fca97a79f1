// The subject of a certificate as Windows writes it in X.500 form
// ("C=DE, O=Maker, CN=Maker"), the form in which signers are compared.
#pragma once

#include <string>

#include <winsim/trust.h>

namespace TrelisInstaller {

// Empty for no certificate or no name.
std::wstring GetCertificateSubjectName(PCCERT_CONTEXT certificate);

}  // namespace TrelisInstaller
