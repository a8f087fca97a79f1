// Sub-commands of the `winsim` command. Each takes the arguments after its
// name and answers the process exit code.
#pragma once

#include <string>
#include <vector>

namespace winsim::tool {

using Args = std::vector<std::string>;

// Whether the argument asks for a command's usage ("/?", "-?", "--help", "-h", "help").
bool AsksForHelp(const std::string& argument);
// Prints `usage` on the standard output when the arguments ask for it: a help
// argument alone, or a help switch after an operation's name ("cred add /?").
// Answers whether it did.
bool PrintedHelp(const Args& args, const char* usage);

int ComCommand(const Args& args);
int CredCommand(const Args& args);
int EventlogCommand(const Args& args);
int InitCommand(const Args& args);
int InfoCommand(const Args& args);
int RcCommand(const Args& args);
int PsCommand(const Args& args);
int RebootCommand(const Args& args);
int RegCommand(const Args& args);
int RunCommand(const Args& args);
int SchtasksCommand(const Args& args);
// `winsim ui serve [--port N]` in the program winsim-ui-serve: runs until the process is ended.
int ServeCommand(const Args& args);
// `winsim ui serve` in the winsim command: replaces this process with winsim-ui-serve; answers only when
// that program cannot be started.
int RunServeProgram(const Args& args);
int SignCommand(const Args& args);
int TrustCommand(const Args& args);
int UiCommand(const Args& args);
int VerifyCommand(const Args& args);

}  // namespace winsim::tool
