// The `winsim` command: creates and inspects simulated machines and runs
// programs on them.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using Command = int (*)(const winsim::tool::Args&);

// The table is built on first use and is one object for the whole run, so iterators from separate
// calls can be compared, as main does with find and end. The map sorts by name, which gives the
// order of the usage text and decides between equally near names in NearestCommand.
const std::map<std::string, std::pair<Command, const char*>>& Commands() {
  using namespace winsim::tool;
  static const std::map<std::string, std::pair<Command, const char*>> commands{
      {"com",
       {ComCommand,
        "com invoke [--elevate] [--low] CLSID METHOD [ARG...] [-- METHOD [ARG...]]...   call a COM class's "
        "members, one HRESULT per call"}},
      {"cred", {CredCommand, "cred add|list|delete      the user's generic credentials"}},
      {"eventlog", {EventlogCommand, "eventlog list [--log NAME] [--xml]   the machine's event records"}},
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
       {SchtasksCommand, "schtasks [/query|/create|/delete ...]   scheduled tasks (as schtasks.exe)"}},
  };
  return commands;
}

// Goes to the standard output when the user asked for it and to the error output after a mistake;
// the caller chooses.
void Usage(std::ostream& out) {
  out << "usage: winsim COMMAND [ARGS]\n       winsim help COMMAND\n\nThe machine is the folder named by "
         "WINSIM_ROOT "
         "(default: $XDG_DATA_HOME/winsim/default).\n\nCommands:\n";
  for (const auto& [name, entry] : Commands()) out << "  " << entry.second << "\n";
}

// The number of single-letter edits between two names.
size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is enough. After round i, row[j] is the distance between
  // the first i letters of `a` and the first j of `b`. The starting row stands for an empty `a`:
  // reaching j letters takes j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value for j - 1, which the row itself no longer holds once that
    // cell is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The cheapest of dropping a letter of `a`, inserting one of `b`, or replacing one, which is
      // free when the letters are equal. "rgg" to "reg" costs 1; two swapped letters, "rnu" for
      // "run", cost 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The command a mistyped name most likely meant; empty when none is close.
std::string NearestCommand(const std::string& typed) {
  std::string nearest;
  // Starting at 3 admits only names at most two edits away. The comparison is strict, so on a tie
  // the first in alphabetical order stays: "ru" is one edit from both "rc" and "run" and yields
  // "rc".
  size_t best = 3;
  for (const auto& [name, entry] : Commands()) {
    const size_t distance = EditDistance(typed, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

}  // namespace

// Picks the command by name and answers its exit code. A missing or unknown command gives 2, and
// an exception that leaves a command gives 1.
int main(int argc, char** argv) {
  // "winsim help COMMAND" is "winsim COMMAND --help".
  const bool helpOfCommand = argc == 3 && std::strcmp(argv[1], "help") == 0;
  // Without arguments the usage is an error: error output and code 2. Asked for, it goes to the
  // standard output with code 0. "winsim help reg" passes on to the command, while "winsim help"
  // alone, or with more than one word after it, prints the general usage.
  if (argc < 2 || (winsim::tool::AsksForHelp(argv[1]) && !helpOfCommand)) {
    Usage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  const std::string name = helpOfCommand ? argv[2] : argv[1];
  const auto it = Commands().find(name);
  // Also reached by "winsim help" with an unknown name, since `name` is then the word after
  // "help".
  if (it == Commands().end()) {
    std::cerr << "winsim: unknown command \"" << name << "\"\n";
    if (const std::string nearest = NearestCommand(name); !nearest.empty())
      std::cerr << "winsim: did you mean \"" << nearest << "\"?\n";
    Usage(std::cerr);
    return 2;
  }
  // Drops the program's and the command's names: "winsim reg query X" passes "query" and "X". For
  // the help form, a lone "--help" is one of the shapes that PrintedHelp recognizes.
  const winsim::tool::Args args =
      helpOfCommand ? winsim::tool::Args{"--help"} : winsim::tool::Args(argv + 2, argv + argc);
  // An exception from a command becomes one line on the error output, with the command's name in
  // front, instead of terminating the process.
  try {
    return it->second.first(args);
  } catch (const std::exception& e) {
    std::cerr << "winsim " << name << ": " << e.what() << "\n";
    return 1;
  }
}
