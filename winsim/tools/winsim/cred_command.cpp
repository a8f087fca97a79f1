// `winsim cred`: the generic credentials of the machine's user.
#include <iostream>

#include <winsim/cred.h>
#include <winsim/errors.h>
#include <winsim/text.h>

#include "commands.h"

namespace winsim::tool {
namespace {

constexpr const char* kCredUsage =
    "usage: winsim cred add TARGET USER PASSWORD   store a generic credential (password as UTF-16LE)\n"
    "       winsim cred list                       one line per credential: target and user\n"
    "       winsim cred delete TARGET              remove the generic credential of TARGET\n";

int CredUsage() {
  std::cerr << kCredUsage;
  return 2;
}

// Call this directly after the function that failed: it prints the thread's last error, which
// another API call may replace. Answers 1, while wrong arguments answer 2.
int Failed(const std::string& what) {
  std::cerr << "winsim cred: " << what << " (error " << GetLastError() << ")\n";
  return 1;
}

}  // namespace

// Each operation is taken only with its exact number of arguments; anything else, such as "add"
// without a password, falls through to the usage at the end.
int CredCommand(const Args& args) {
  if (PrintedHelp(args, kCredUsage)) return 0;
  if (args.empty()) return CredUsage();
  const std::string& operation = args[0];
  if (operation == "add" && args.size() == 4) {
    // CREDENTIALW holds non-const pointers into these strings, so they are modifiable copies and
    // must live until CredWriteW returns.
    std::wstring target = FromUtf8(args[1]);
    std::wstring user = FromUtf8(args[2]);
    // Holds the password as bytes and not as wide characters, so size() is already the byte count
    // that CredentialBlobSize wants.
    std::string secret = ToUtf16Le(FromUtf8(args[3]));
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    return CredWriteW(&credential, 0) ? 0 : Failed("cannot store " + args[1]);
  }
  if (operation == "list" && args.size() == 1) {
    DWORD count = 0;
    PCREDENTIALW* credentials = nullptr;
    // Having no credentials is reported as ERROR_NOT_FOUND. For a listing that is an empty result:
    // nothing is printed and the exit code is 0.
    if (!CredEnumerateW(nullptr, 0, &count, &credentials))
      return GetLastError() == ERROR_NOT_FOUND ? 0 : Failed("cannot read the credentials");
    for (DWORD i = 0; i < count; ++i) {
      // A credential may have no user name; its pointer is then null and the column stays empty.
      std::cout << ToUtf8(credentials[i]->TargetName) << "  "
                << (credentials[i]->UserName ? ToUtf8(credentials[i]->UserName) : "") << "\n";
    }
    // The array, the credentials and their strings are one allocation, freed by this single call,
    // so nothing from it may be used afterwards.
    CredFree(credentials);
    return 0;
  }
  // Deletes by target and type together, so a credential of another type with the same target
  // stays.
  if (operation == "delete" && args.size() == 2) {
    const std::wstring target = FromUtf8(args[1]);
    return CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) ? 0 : Failed("no credential " + args[1]);
  }
  return CredUsage();
}

}  // namespace winsim::tool
