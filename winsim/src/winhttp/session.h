// The open WinHTTP session handles of this process and their time-outs.
#pragma once

#include <optional>

#include <winsim/winhttp.h>

namespace winsim::winhttp {

// Time-outs in milliseconds; 0 means no limit.
struct SessionTimeouts {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

// The time-outs of an open session, or nothing for a handle that is not one.
std::optional<SessionTimeouts> FindSession(HINTERNET handle);

}  // namespace winsim::winhttp
