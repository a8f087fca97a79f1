/*
 * Pairs CoInitializeEx with CoUninitialize through a flag that records whether this object owes
 * the second call.
 */
#include "os/ComInitializer.h"

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/errors.h>

ComInitializer::ComInitializer(DWORD concurrencyModel) {
  const HRESULT hr = CoInitializeEx(nullptr, concurrencyModel);
  // S_FALSE means COM was already initialised in this model; that call counts too and needs its
  // own CoUninitialize.
  if (hr == S_OK || hr == S_FALSE)
    uninitialize_ = true;
  else if (hr != RPC_E_CHANGED_MODE)
    throw _com_error(hr);
}

ComInitializer::~ComInitializer() {
  if (uninitialize_) CoUninitialize();
}
