// A connection to the WMI namespace "ROOT\CIMV2" for the calling thread, with
// COM initialised for its lifetime, and a query of one property.
#pragma once

#include <memory>
#include <string>

#include <winsim/comdef.h>
#include <winsim/wmi.h>

#include "os/ComInitializer.h"

class WmiConnection {
 public:
  // Initialises COM (single-threaded apartment; a COM failure is thrown as
  // _com_error) and connects; IsConnected tells whether that worked.
  WmiConnection();
  ~WmiConnection();
  WmiConnection(const WmiConnection&) = delete;
  WmiConnection& operator=(const WmiConnection&) = delete;

  bool IsConnected() const { return connected_; }
  IWbemServices* Services() const { return services_; }

 private:
  ComInitializer com_;
  IWbemServices* services_ = nullptr;
  bool connected_ = false;
};

// The property of the first object that the WQL query gives; an empty value
// (VT_EMPTY) when the connection has no namespace, the query fails or finds
// nothing. A failed copy of the value is thrown as _com_error.
_variant_t QueryWmiProperty(WmiConnection& connection, const std::string& query,
                            const std::wstring& property);
