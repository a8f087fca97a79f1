// The COM objects of a type library read from IDL text.
#pragma once

#include <memory>

#include "typelib_model.h"

namespace winsim::com::typelib {

// A new library object (one reference) over `library`.
ITypeLib* MakeTypeLib(std::shared_ptr<const Library> library);
// The model behind a library object of winsim; null for another object.
std::shared_ptr<const Library> ModelOf(ITypeLib* lib);

// Calls `function` of the interface on `instance` through its virtual
// function table, with `params` as the IDispatch caller gave them.
HRESULT InvokeFunction(void* instance, const Function& function, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError);

}  // namespace winsim::com::typelib
