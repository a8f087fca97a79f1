// WinVerifyTrust: the digest of a signed file and the chain of its signer up
// to the machine's roots, and the state that a verification keeps until it is
// closed.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/trust.h>

#include "openssl_util.h"
#include "signed_file.h"

namespace fs = std::filesystem;

namespace winsim::trust {
namespace {

// What a successful verification keeps: the signer's chain as certificate contexts.
struct VerificationState {
  // Each member points into the one before: contexts into ders, certificates into contexts, signer
  // into certificates, data into signer. No vector may change once the next is filled, and the
  // object must not be copied or moved, so it lives on the heap.
  std::vector<std::string> ders;
  std::vector<CERT_CONTEXT> contexts;
  std::vector<CRYPT_PROVIDER_CERT> certificates;
  CRYPT_PROVIDER_SGNR signer{};
  CRYPT_PROVIDER_DATA data{};
};

// Open states; a handle that is not here is refused rather than followed.
std::mutex statesMutex;
// Owns its entries through raw pointers, from Keep until Release. Hold statesMutex for any access.
std::set<VerificationState*> states;

std::unique_ptr<VerificationState> MakeState(STACK_OF(X509) * chain) {
  auto state = std::make_unique<VerificationState>();
  const int count = sk_X509_num(chain);
  // Keeps the order of the chain, signer first. One loop fills one vector completely before the
  // next loop takes addresses, since a push_back may move the elements.
  for (int i = 0; i < count; ++i) state->ders.push_back(ToDer(sk_X509_value(chain, i)));
  for (auto& der : state->ders)
    state->contexts.push_back({X509_ASN_ENCODING, reinterpret_cast<BYTE*>(der.data()),
                               static_cast<DWORD>(der.size()), nullptr, nullptr});
  for (const auto& context : state->contexts)
    state->certificates.push_back({sizeof(CRYPT_PROVIDER_CERT), &context});
  state->signer = {sizeof(CRYPT_PROVIDER_SGNR), static_cast<DWORD>(state->certificates.size()),
                   state->certificates.data()};
  // The 1 is the number of signers, and WTHelperGetProvSignerFromChain checks its index against
  // it.
  state->data = {sizeof(CRYPT_PROVIDER_DATA), 1, &state->signer};
  return state;
}

// The handle given to the caller is the address of the state. Ownership passes to the set, so a
// state that is not closed stays in memory.
HANDLE Keep(std::unique_ptr<VerificationState> state) {
  std::lock_guard lock(statesMutex);
  return *states.insert(state.release()).first;
}

void Release(HANDLE handle) {
  std::lock_guard lock(statesMutex);
  // The handle is compared, not followed, so null, foreign or already closed handles do nothing.
  const auto it = states.find(static_cast<VerificationState*>(handle));
  if (it == states.end()) return;
  delete *it;
  states.erase(it);
}

std::optional<HRESULT> ForcedResult() {
  const auto setting = Machine::Current().Setting("/failures/WinVerifyTrust");
  if (!setting) return std::nullopt;
  // With exceptions turned off, text that is not JSON gives a discarded value, which fails the
  // integer test below and forces nothing.
  const auto value = nlohmann::json::parse(*setting, nullptr, false);
  // Goes through DWORD to keep the bit pattern: 2148204809 becomes 0x800B0109, a negative HRESULT.
  // A setting of 0 is a forced result as well.
  if (value.is_number_integer()) return static_cast<HRESULT>(static_cast<DWORD>(value.get<long long>()));
  return std::nullopt;
}

// Several OpenSSL reasons share one Windows code. Those not listed end in the general
// TRUST_E_SUBJECT_NOT_TRUSTED.
HRESULT ChainError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    // A self-signed certificate was reached that is not among the machine's roots, for example one
    // carried in the signature.
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    // The chain stops early because an issuer is neither carried in the signature nor among the
    // roots.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_E_CHAINING;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    default:
      return TRUST_E_SUBJECT_NOT_TRUSTED;
  }
}

// A certificate with extended key usages must allow code signing (one
// without them allows every usage).
bool AllowsCodeSigning(STACK_OF(X509) * chain) {
  // Looks at the whole chain and not just the signer: an issuer limited to serverAuth makes the
  // answer false as well.
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(certificate) & (XKU_CODE_SIGN | XKU_ANYEKU)))
      return false;
  }
  return true;
}

OsslPtr<X509_STORE> MachineRoots() {
  OsslPtr<X509_STORE> store(X509_STORE_new());
  std::error_code ec;
  const fs::path bundle = RootBundlePath();
  // On error file_size returns the largest value, which passes the > 0 test, so ec is checked too.
  // A missing or empty bundle leaves the store empty, and no chain can then reach a trusted root.
  if (store && fs::file_size(bundle, ec) > 0 && !ec) X509_STORE_load_file(store.get(), bundle.c_str());
  ERR_clear_error();
  return store;
}

// Verifies a file; on success `state` holds the signer's chain.
HRESULT VerifyFile(const fs::path& hostPath, std::unique_ptr<VerificationState>& state) {
  // The checks run in a fixed order, and the first failure decides the result: layout, form,
  // block, DER, digest, signer, chain, usage. A changed file signed with an expired certificate
  // thus reports TRUST_E_BAD_DIGEST.
  const SubjectFile file(hostPath);
  SignedFileLayout layout;
  if (const HRESULT result = ReadLayout(file, layout); result != 0) return result;
  if (layout.form == SubjectForm::Unknown) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (!layout.block) return TRUST_E_NOSIGNATURE;

  // The DER must fill the block exactly: bytes after it would ride along unsigned.
  const auto* der = reinterpret_cast<const unsigned char*>(layout.block->data());
  const auto* end = der + layout.block->size();
  // Parsing moves `der` to the first byte after the structure, which is why it can be compared
  // with `end` afterwards.
  OsslPtr<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &der, static_cast<long>(layout.block->size())));
  if (!cms || der != end || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) < 1) {
    ERR_clear_error();
    return TRUST_E_NOSIGNATURE;
  }

  OsslPtr<BIO> content(NewFilePrefixBio(file, layout.signedSize));
  if (!content) return CRYPT_E_FILE_ERROR;
  // Checks the digest and the signature but not the signer's chain; that follows below, where its
  // errors can be told apart. CMS_BINARY keeps line ends as they are, without which binary content
  // would be hashed wrongly.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    // Read before the queue is cleared, as clearing loses the reason.
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    return reason == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND ? TRUST_E_NO_SIGNER_CERT : TRUST_E_BAD_DIGEST;
  }

  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());  // references, freed without their certificates
  X509* signer = signers && sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (!signer) return TRUST_E_NO_SIGNER_CERT;

  // Holds references of its own. These certificates help to build the chain but are not trusted
  // for being there; trust comes from `roots`.
  CertStack carried(CMS_get1_certs(cms.get()));
  OsslPtr<X509_STORE> roots = MachineRoots();
  OsslPtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!roots || !context || X509_STORE_CTX_init(context.get(), roots.get(), signer, carried.get()) != 1)
    return E_OUTOFMEMORY;
  // Leaves the usage out of the chain check, so that AllowsCodeSigning decides it and it gets its
  // own error code.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(context.get()) != 1) {
    ERR_clear_error();
    return ChainError(X509_STORE_CTX_get_error(context.get()));
  }
  // The chain belongs to `context` and ends with it; MakeState therefore copies the certificates
  // as DER.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  if (!AllowsCodeSigning(chain)) return CERT_E_WRONG_USAGE;
  state = MakeState(chain);
  return 0;
}

}  // namespace
}  // namespace winsim::trust

LONG WinVerifyTrust(HWND, GUID* action, LPVOID data) {
  using namespace winsim::trust;
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  // Accepts shorter structures as long as they reach through dwUIContext, which covers the fields
  // read below.
  if (!trust || trust->cbStruct < offsetof(WINTRUST_DATA, dwUIContext) + sizeof(DWORD)) return E_INVALIDARG;
  // Comes before the state action, so closing needs the right action GUID too.
  if (!action || !(*action == WINTRUST_ACTION_GENERIC_VERIFY_V2)) return TRUST_E_PROVIDER_UNKNOWN;
  // Handled before the file and the forced result are looked at: closing needs no pFile, and a
  // forced failure cannot keep a state open.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    Release(trust->hWVTStateData);
    trust->hWVTStateData = nullptr;
    return 0;
  }
  if (trust->dwStateAction != WTD_STATEACTION_VERIFY && trust->dwStateAction != WTD_STATEACTION_IGNORE)
    return E_INVALIDARG;
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || !trust->pFile ||
      trust->pFile->cbStruct < offsetof(WINTRUST_FILE_INFO, pcwszFilePath) + sizeof(LPCWSTR) ||
      !trust->pFile->pcwszFilePath)
    return E_INVALIDARG;
  // Returns before the file is touched and without keeping a state, even when the forced result is
  // 0.
  if (const auto forced = ForcedResult()) return *forced;

  // An open file handle names the file checked; the path then only names it in messages.
  const HANDLE held = trust->pFile->cbStruct >= offsetof(WINTRUST_FILE_INFO, hFile) + sizeof(HANDLE)
                          ? trust->pFile->hFile
                          : nullptr;
  fs::path hostPath;
  // Null and INVALID_HANDLE_VALUE both mean that no handle was given. Any other value must resolve
  // to a file, with no fallback to the path.
  if (held && held != INVALID_HANDLE_VALUE) {
    const std::optional<fs::path> opened = winsim::files::HostPathOfHandle(held);
    if (!opened) return CRYPT_E_FILE_ERROR;
    hostPath = *opened;
  } else {
    try {
      hostPath = winsim::Machine::Current().HostPath(trust->pFile->pcwszFilePath);
    } catch (const winsim::MachineError&) {
      return CRYPT_E_FILE_ERROR;
    }
  }
  std::unique_ptr<VerificationState> state;
  const HRESULT result = VerifyFile(hostPath, state);
  // With WTD_STATEACTION_IGNORE nothing is kept: the state is freed on return, and the caller has
  // nothing to close.
  if (result == 0 && trust->dwStateAction == WTD_STATEACTION_VERIFY)
    trust->hWVTStateData = Keep(std::move(state));
  if (result == 0) winsim::files::SignatureFoundValid(trust->pFile->pcwszFilePath);
  return result;
}

CRYPT_PROVIDER_DATA* WTHelperProvDataFromStateData(HANDLE stateData) {
  using namespace winsim::trust;
  std::lock_guard lock(statesMutex);
  const auto it = states.find(static_cast<VerificationState*>(stateData));
  // The pointer leads into the kept state and is valid until that state is closed. The lock covers
  // the lookup, not the later use.
  return it == states.end() ? nullptr : &(*it)->data;
}

CRYPT_PROVIDER_SGNR* WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* providerData, DWORD signerIndex,
                                                    BOOL counterSigner, DWORD) {
  // Countersigners are not kept, so asking for one gives null, as does an index past the last
  // signer.
  if (!providerData || counterSigner || signerIndex >= providerData->csSigners) return nullptr;
  return &providerData->pasSigners[signerIndex];
}

CRYPT_PROVIDER_CERT* WTHelperGetProvCertFromChain(CRYPT_PROVIDER_SGNR* signer, DWORD certificateIndex) {
  // Index 0 is the signer's certificate, and the last index is the root its chain ended in.
  if (!signer || certificateIndex >= signer->csCertChain) return nullptr;
  return &signer->pasCertChain[certificateIndex];
}
