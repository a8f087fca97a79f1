// How the simulated machine wants this application to behave: machine.json
// "/programs/<image path>" (the path compared without case), an object of
//   "stopUserApps": "S_OK" (default), "missing" (the method is not offered),
//                   or an HRESULT in hex ("0x800704C7") answered to a careful stop
//   "exit":         true (default): a stop that succeeds closes the window and
//                   ends the program; false: it answers and keeps running
//   "hibernated":   true: the instance data says the instance is hibernated
#pragma once

#include <string>

#include <winsim/errors.h>

namespace QuorvelApp {

struct AppSettings {
  bool offersStop = true;
  HRESULT carefulStopAnswer = S_OK;
  bool exitOnStop = true;
  bool hibernated = false;
};

// The settings for the program at `imagePath`; the defaults for a missing or
// malformed entry.
AppSettings LoadAppSettings(const std::wstring& imagePath);

}  // namespace QuorvelApp
