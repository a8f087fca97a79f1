/*
 * Asks WinVerifyTrust whether a file's embedded signature holds, then compares the signer's
 * subject with the expected one or with the trusted publishers. A Verification object carries the
 * WinTrust state from the verify call, through reading the signer's certificate, to the close call
 * in its destructor. That order matters, because the certificate is found through the state.
 */
#include "update/SignatureCheck.h"

#include <cstddef>

#include <winsim/errors.h>
#include <winsim/handles.h>
#include <winsim/trust.h>

#include "log/Log.h"
#include "update/CertificateSubject.h"
#include "update/TrustedPublishers.h"

namespace TrelisInstaller {
namespace {

// The verification state of one check, closed whatever the outcome.
class Verification {
 public:
  Verification(HANDLE file, const std::wstring& filePath) {
    file_.cbStruct = sizeof(WINTRUST_FILE_INFO);
    // Only the pointer is kept, so the path string must outlive this object.
    file_.pcwszFilePath = filePath.c_str();
    file_.hFile = file;
    // The size stops before pSignatureSettings, which tells WinTrust that this member is not
    // supplied.
    data_.cbStruct = offsetof(WINTRUST_DATA, pSignatureSettings);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
  }
  ~Verification() {
    // State opened by the VERIFY action is freed only by a second call with CLOSE on the same
    // data; this also runs when verification failed.
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action_, &data_);
  }
  // data_.pFile points at this object's own file_, and a copy would also close the same state
  // twice.
  Verification(const Verification&) = delete;
  Verification& operator=(const Verification&) = delete;

  LONG Verify() { return WinVerifyTrust(reinterpret_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_); }

  // The signing certificate of signer 0, or null.
  PCCERT_CONTEXT SignerCertificate() const {
    // The certificate belongs to the state data: it is valid until the destructor closes that
    // state, and the caller must not free it. Each lookup that yields null makes the result null.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    return certificate ? certificate->pCert : nullptr;
  }

 private:
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
};

const wchar_t* NamedResult(LONG result) {
  switch (result) {
    case TRUST_E_NOSIGNATURE:
      return L"TRUST_E_NOSIGNATURE";
    case CRYPT_E_FILE_ERROR:
      return L"CRYPT_E_FILE_ERROR";
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
      return L"TRUST_E_SUBJECT_FORM_UNKNOWN";
    case TRUST_E_BAD_DIGEST:
      return L"TRUST_E_BAD_DIGEST";
    case TRUST_E_PROVIDER_UNKNOWN:
      return L"TRUST_E_PROVIDER_UNKNOWN";
    default:
      return nullptr;
  }
}

}  // namespace

bool CheckSignature(const std::wstring& filePath, const std::wstring& expectedSubject) {
  // With a null handle WinTrust opens the file by its path.
  return CheckSignature(nullptr, filePath, expectedSubject);
}

bool CheckSignature(HANDLE file, const std::wstring& filePath, const std::wstring& expectedSubject) {
  Verification verification(file, filePath);
  const LONG result = verification.Verify();
  if (result != 0) {
    if (const wchar_t* name = NamedResult(result))
      LOG_INST(Error) << L"Bad Signature (" << name << L"): " << filePath;
    else
      LOG_INST(Error) << L"Bad Signature: " << static_cast<long>(result);
    return false;
  }
  const std::wstring subject = GetCertificateSubjectName(verification.SignerCertificate());
  // A signer without a readable subject is refused before either comparison.
  if (subject.empty()) return false;
  // A named signer is the sole one accepted; the trusted publishers are not consulted then.
  if (!expectedSubject.empty()) return subject == expectedSubject;
  return TrustedPublishers::Contains(subject);
}

}  // namespace TrelisInstaller
