// The `winsim` command: creates and inspects simulated machines and runs
// programs on them.
#include <cstring>
#include <exception>
#include <iostream>
#include <map>

#include "commands.h"

namespace {

using Command = int (*)(const winsim::tool::Args&);

const std::map<std::string, std::pair<Command, const char*>>& Commands() {
  using namespace winsim::tool;
  static const std::map<std::string, std::pair<Command, const char*>> commands{
      {"cred", {CredCommand, "cred add|list|delete      the user's generic credentials"}},
      {"init",
       {InitCommand, "init [--root DIR]        create a machine folder (defaults for what is missing)"}},
      {"info", {InfoCommand, "info                     print the machine's settings"}},
      {"ps",
       {PsCommand,
        "ps [--all]               the running processes; with --all every start, exit codes included"}},
      {"rc", {RcCommand, "rc add|version|list|extract   resources and version record of an executable"}},
      {"reboot",
       {RebootCommand, "reboot                   carry out the file operations pending until restart"}},
      {"reg",
       {RegCommand,
        "reg OPERATION ...         query, add, delete, export or import registry keys (as reg.exe)"}},
      {"sign", {SignCommand, "sign FILE --cert PEM --key PEM [--chain PEM]   sign an executable or package"}},
      {"verify",
       {VerifyCommand, "verify FILE              check a file's signature (exit 0 only when valid)"}},
      {"trust", {TrustCommand, "trust add|list|remove      the machine's trusted root certificates"}},
      {"ui",
       {UiCommand,
        "ui VERB ...              drive the windows of running programs; the notification area and "
        "monitors"}},
      {"run",
       {RunCommand,
        "run [--low] COMMANDLINE  run a program with exactly this Windows command line (--low: at low "
        "integrity)"}},
      {"schtasks",
       {SchtasksCommand, "schtasks /query|/create|/delete ...   scheduled tasks (as schtasks.exe)"}},
  };
  return commands;
}

void Usage(std::ostream& out) {
  out << "usage: winsim COMMAND [ARGS]\n\nThe machine is the folder named by WINSIM_ROOT "
         "(default: $XDG_DATA_HOME/winsim/default).\n\nCommands:\n";
  for (const auto& [name, entry] : Commands()) out << "  " << entry.second << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  const auto it = Commands().find(argv[1]);
  if (it == Commands().end()) {
    std::cerr << "winsim: unknown command \"" << argv[1] << "\"\n";
    Usage(std::cerr);
    return 2;
  }
  try {
    return it->second.first(winsim::tool::Args(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "winsim " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
