// The minidump of a process whose threads this process may trace.
#pragma once

#include <string>

#include "minidump_request.h"

namespace winsim::crash {

// The whole dump; throws std::runtime_error when the process cannot be read.
// The threads other than the excepting one (when its context is given) are
// stopped while they are read and let go before it returns.
std::string WriteMinidump(const DumpRequest& request);

}  // namespace winsim::crash
