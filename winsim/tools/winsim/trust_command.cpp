// `winsim trust`: the machine's trusted root certificates.
#include <iostream>

#include <winsim/host_file.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include "commands.h"
#include "file_argument.h"

namespace winsim::tool {
namespace {

constexpr const char* kTrustUsage =
    "usage: winsim trust add PEM...          trust the certificates of PEM files as roots\n"
    "       winsim trust list                one line per root: SHA-256 fingerprint and subject\n"
    "       winsim trust remove FINGERPRINT  stop trusting a root\n";

int TrustUsage() {
  std::cerr << kTrustUsage;
  return 2;
}

}  // namespace

int TrustCommand(const Args& args) {
  if (PrintedHelp(args, kTrustUsage)) return 0;
  if (args.empty()) return TrustUsage();
  const std::string& operation = args[0];
  if (operation == "add" && args.size() >= 2) {
    // The files are added one by one. If the third cannot be read, the exception ends the command
    // and the roots of the first two stay added.
    for (size_t i = 1; i < args.size(); ++i) {
      const auto pem = hostfile::Read(FileArgument(args[i]));
      if (!pem) throw std::runtime_error("cannot read " + args[i]);
      trust::AddRoots(*pem);
    }
    return 0;
  }
  if (operation == "list" && args.size() == 1) {
    for (const auto& root : trust::ListRoots())
      std::cout << root.fingerprint << "  " << ToUtf8(root.subject) << "\n";
    return 0;
  }
  if (operation == "remove" && args.size() == 2) {
    // A fingerprint that matches no root is reported with status 1, distinct from the 2 for wrong
    // usage.
    if (trust::RemoveRoot(args[1])) return 0;
    std::cerr << "winsim trust: no root " << args[1] << "\n";
    return 1;
  }
  // A known operation with the wrong number of arguments, such as "add" without a file, also ends
  // up here because each branch checks its count.
  return TrustUsage();
}

}  // namespace winsim::tool
