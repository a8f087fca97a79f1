// The helper functions that proxy auto-configuration scripts may call,
// as JavaScript source evaluated before the script. dnsResolve and
// myIpAddress are native functions registered by the script runner.
#pragma once

namespace winsim::winhttp {

extern const char kPacHelpersSource[];

}  // namespace winsim::winhttp
