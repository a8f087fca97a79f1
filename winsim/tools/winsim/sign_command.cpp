// `winsim sign` and `winsim verify`: code signatures of files on the host.
#include <cstdio>
#include <iostream>
#include <map>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "commands.h"
#include "file_argument.h"

namespace fs = std::filesystem;

namespace winsim::tool {
namespace {

std::string ResultName(LONG result) {
  static const std::map<LONG, const char*> names{
      {0, "valid"},
      {TRUST_E_NOSIGNATURE, "TRUST_E_NOSIGNATURE"},
      {TRUST_E_SUBJECT_FORM_UNKNOWN, "TRUST_E_SUBJECT_FORM_UNKNOWN"},
      {TRUST_E_PROVIDER_UNKNOWN, "TRUST_E_PROVIDER_UNKNOWN"},
      {TRUST_E_SUBJECT_NOT_TRUSTED, "TRUST_E_SUBJECT_NOT_TRUSTED"},
      {TRUST_E_BAD_DIGEST, "TRUST_E_BAD_DIGEST"},
      {TRUST_E_NO_SIGNER_CERT, "TRUST_E_NO_SIGNER_CERT"},
      {CRYPT_E_FILE_ERROR, "CRYPT_E_FILE_ERROR"},
      {CERT_E_EXPIRED, "CERT_E_EXPIRED"},
      {CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT"},
      {CERT_E_CHAINING, "CERT_E_CHAINING"},
      {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE"},
  };
  // VerifyCommand prints the number next to this name, so a result outside the table can still be
  // identified.
  const auto it = names.find(result);
  return it == names.end() ? "unknown result" : it->second;
}

// The signer's subject of a verification that holds its state.
std::wstring SignerSubject(HANDLE state) {
  // Reads from the state that WinVerifyTrust keeps after WTD_STATEACTION_VERIFY, so it must be
  // called before the state is closed. Index 0 of the chain is the signer's own certificate.
  CRYPT_PROVIDER_SGNR* signer =
      WTHelperGetProvSignerFromChain(WTHelperProvDataFromStateData(state), 0, FALSE, 0);
  CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
  if (!certificate) return {};
  DWORD strType = CERT_X500_NAME_STR;
  // The first call has no buffer and returns the length with the ending zero: 8 for "CN=Test". The
  // second fills the buffer, and the resize to 7 drops the zero, which would otherwise stay part
  // of the string.
  const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_RDN_TYPE, 0, &strType, nullptr, 0);
  std::wstring subject(length, L'\0');
  CertGetNameStringW(certificate->pCert, CERT_NAME_RDN_TYPE, 0, &strType, subject.data(), length);
  subject.resize(length - 1);
  return subject;
}

constexpr const char* kSignUsage = "usage: winsim sign FILE --cert PEM --key PEM [--chain PEM]\n";
constexpr const char* kVerifyUsage = "usage: winsim verify FILE\n";

// A switch where a file is expected.
bool IsDashed(const std::string& argument) {
  return argument.starts_with("-");
}

}  // namespace

int SignCommand(const Args& args) {
  if (PrintedHelp(args, kSignUsage)) return 0;
  // FILE and complete pairs of option and value always make an odd count: "a.exe --cert c.pem
  // --key k.pem" is 5. An even count means that a value or the file is missing, and a dash in
  // front means that the options came first.
  if (args.empty() || args.size() % 2 == 0 || IsDashed(args[0])) {
    std::cerr << kSignUsage;
    return 2;
  }
  std::map<std::string, fs::path> options;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] != "--cert" && args[i] != "--key" && args[i] != "--chain") {
      std::cerr << "winsim sign: unknown option " << args[i] << "\n" << kSignUsage;
      return 2;
    }
    // An option given twice keeps its last value.
    options[args[i]] = FileArgument(args[i + 1]);
  }
  if (!options.count("--cert") || !options.count("--key")) {
    std::cerr << "winsim sign: --cert and --key are needed\n";
    return 2;
  }
  // Without --chain the map makes an empty path here, which stands for no chain.
  trust::SignFile(FileArgument(args[0]), options["--cert"], options["--key"], options["--chain"]);
  return 0;
}

int VerifyCommand(const Args& args) {
  if (PrintedHelp(args, kVerifyUsage)) return 0;
  if (args.size() != 1 || IsDashed(args[0])) {
    std::cerr << kVerifyUsage;
    return 2;
  }
  const std::wstring path = Machine::Current().WindowsPath(fs::absolute(FileArgument(args[0])));
  // The structure only points to the characters of `path`, and `data` points to the structure, so
  // both must stay alive until the closing call below.
  WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), path.c_str(), nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(WINTRUST_DATA);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  char code[16];
  // The cast shows a negative result as its usual eight hex digits, such as 0x800B0100 for
  // TRUST_E_NOSIGNATURE.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  std::cout << code << " " << ResultName(result) << "\n";
  // The subject is read only for a valid signature, and before the next call releases the state it
  // comes from.
  if (result == 0) std::cout << "subject: " << ToUtf8(SignerSubject(data.hWVTStateData)) << "\n";
  // The state from the first call has to be closed whatever the result was, with the same action
  // and data. The return value of this call is ignored, as the answer is already in `result`.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  // The exit status separates the cases for scripts: 0 for valid, 1 for any other result and 2 for
  // wrong usage.
  return result == 0 ? 0 : 1;
}

}  // namespace winsim::tool
