// Runs FindProxyForURL of a proxy auto-configuration script.
//
// The script runs in a fresh JavaScript heap that holds nothing but the
// standard PAC helper functions: it has no file, process or network access
// (name lookups go through the machine's resolver), its memory is capped and
// it is stopped when it runs past its time limit.
#pragma once

#include <chrono>
#include <string>

namespace winsim::winhttp {

struct PacOutcome {
  enum class Kind { Answer, ScriptError, TimedOut };
  Kind kind = Kind::ScriptError;
  std::string text;  // FindProxyForURL's answer, or the error's description
};

PacOutcome RunFindProxyForUrl(const std::string& script, const std::string& url, const std::string& host,
                              std::chrono::milliseconds limit);

}  // namespace winsim::winhttp
