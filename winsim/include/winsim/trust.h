// Code signatures and the machine's trusted root certificates.
//
// The machine trusts the root certificates in <root>/system/trust/roots.pem,
// one PEM bundle that serves both code signatures and TLS peers (pass
// RootBundlePath() to a TLS client as its CA file). `winsim trust add|list|
// remove` changes it.
//
// A signed file (an executable or a Windows Installer package) ends with a
// signature block: a DER CMS SignedData, detached, SHA-256, over every byte
// before the block, carrying the signer's certificate and its intermediates,
// followed by a trailer ("WSIMSIG1", see resource.h). WinVerifyTrust checks
// the digest and the signer's chain up to a trusted root (no revocation
// checks), then that the chain allows code signing.
//
// Tests force a result through machine.json: "/failures/WinVerifyTrust" holds
// the HRESULT (a number) that every verification answers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/types.h>

// Certificates.
inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

struct CERT_INFO;
using HCERTSTORE = void*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

inline constexpr DWORD CERT_NAME_RDN_TYPE = 2;
inline constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;
inline constexpr DWORD CERT_X500_NAME_STR = 3;

// The subject (or with CERT_NAME_ISSUER_FLAG the issuer) of a certificate as
// text. Only CERT_NAME_RDN_TYPE with CERT_X500_NAME_STR (pointed to by
// typePara) gives a name; other requests answer an empty name. Answers the
// characters needed including the terminator (1 for an empty name); with a
// buffer, copies as much as fits and terminates it.
DWORD CertGetNameStringW(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                         DWORD nameSize);

// Trust verification.
inline constexpr DWORD WTD_UI_ALL = 1;
inline constexpr DWORD WTD_UI_NONE = 2;
inline constexpr DWORD WTD_REVOKE_NONE = 0;
inline constexpr DWORD WTD_REVOKE_WHOLECHAIN = 1;
inline constexpr DWORD WTD_CHOICE_FILE = 1;
inline constexpr DWORD WTD_STATEACTION_IGNORE = 0;
inline constexpr DWORD WTD_STATEACTION_VERIFY = 1;
inline constexpr DWORD WTD_STATEACTION_CLOSE = 2;

inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

inline constexpr HRESULT CRYPT_E_FILE_ERROR = static_cast<HRESULT>(0x80092003);
inline constexpr HRESULT TRUST_E_NO_SIGNER_CERT = static_cast<HRESULT>(0x80096002);
inline constexpr HRESULT CERT_E_WRONG_USAGE = static_cast<HRESULT>(0x800B0110);

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;
  GUID* pgKnownSubject;
};

struct WINTRUST_SIGNATURE_SETTINGS;

struct WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
    void* pOther;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  WINTRUST_SIGNATURE_SETTINGS* pSignatureSettings;
};

// What a verification keeps until WTD_STATEACTION_CLOSE: the signer and its
// certificate chain, leaf first.
struct CRYPT_PROVIDER_CERT {
  DWORD cbStruct;
  PCCERT_CONTEXT pCert;
};
struct CRYPT_PROVIDER_SGNR {
  DWORD cbStruct;
  DWORD csCertChain;
  CRYPT_PROVIDER_CERT* pasCertChain;
};
struct CRYPT_PROVIDER_DATA {
  DWORD cbStruct;
  DWORD csSigners;
  CRYPT_PROVIDER_SGNR* pasSigners;
};

// WTD_STATEACTION_VERIFY (or IGNORE) verifies the file (the one open under
// WINTRUST_FILE_INFO::hFile when that is a readable file handle, whatever
// stands at the path by then) and answers 0 or the
// failure; with VERIFY a successful check leaves its state in hWVTStateData
// until a call with WTD_STATEACTION_CLOSE. Records are told apart by the
// offset of their last member, never by byte counts.
LONG WinVerifyTrust(HWND window, GUID* action, LPVOID data);
CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData);
CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* providerData, DWORD signerIndex,
                                                    BOOL counterSigner, DWORD counterSignerIndex);
CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD certificateIndex);

namespace winsim::trust {

class TrustError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Host path of the machine's root bundle (PEM). Computing it touches no file;
// the file is missing or empty while the machine trusts no root, and then no
// certificate chain verifies.
std::filesystem::path RootBundlePath();

struct RootCertificate {
  std::string fingerprint;  // SHA-256 of the DER certificate, lower-case hex
  std::wstring subject;     // as CertGetNameStringW gives it (X.500 form)
  std::string pem;
};
std::vector<RootCertificate> ListRoots();
// Adds the certificates of a PEM text that the machine does not trust yet;
// answers how many were added. Throws TrustError when the text holds none.
std::size_t AddRoots(std::string_view pem);
// Removes the root with this fingerprint (hex, any case); false when absent.
bool RemoveRoot(std::string_view fingerprint);

// A certificate's subject in Windows' X.500 text form, from its DER bytes;
// throws TrustError when they are no certificate.
std::wstring SubjectName(std::string_view der);

// Signs a host file in place: replaces its signature block (or appends one)
// with a block made from the PEM signer certificate, its PEM private key and
// optional PEM intermediates. The file is replaced atomically. Throws
// TrustError.
void SignFile(const std::filesystem::path& hostPath, const std::filesystem::path& certificatePem,
              const std::filesystem::path& keyPem, const std::filesystem::path& chainPem = {});

}  // namespace winsim::trust
