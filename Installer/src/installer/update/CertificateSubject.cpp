/*
 * Asks Windows for the subject's length, then fills a string of that size; no certificate or an
 * empty name gives an empty string.
 */
#include "update/CertificateSubject.h"

namespace TrelisInstaller {

std::wstring GetCertificateSubjectName(PCCERT_CONTEXT certificate) {
  if (!certificate) return {};
  DWORD strType = CERT_X500_NAME_STR;
  const DWORD length = CertGetNameStringW(certificate, CERT_NAME_RDN_TYPE, 0, &strType, nullptr, 0);
  if (length < 2) return {};
  std::wstring subject(length, L'\0');
  const DWORD written =
      CertGetNameStringW(certificate, CERT_NAME_RDN_TYPE, 0, &strType, subject.data(), length);
  if (written < 2) return {};
  // The count includes the terminating null: 11 written leaves 10 characters.
  subject.resize(written - 1);
  return subject;
}

}  // namespace TrelisInstaller
