// The COM objects of a type library read from IDL text.
#pragma once

#include <memory>

#include "typelib_model.h"

namespace winsim::com::typelib {

// A new library object (one reference) over `library`.
ITypeLib* MakeTypeLib(std::shared_ptr<const Library> library);
// The model behind a library object of winsim; null for another object.
std::shared_ptr<const Library> ModelOf(ITypeLib* lib);

// A value converted to a parameter's type `vt` (VT_VARIANT: copied);
// DISP_E_BADVARTYPE for a type no parameter has, DISP_E_OVERFLOW for a
// number out of the type's range.
HRESULT CoerceArgument(const VARIANT& in, VARTYPE vt, VARIANT& out);

// Calls `function` of the interface on `instance` through its virtual
// function table, with `params` as the IDispatch caller gave them.
HRESULT InvokeFunction(void* instance, const Function& function, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError);

}  // namespace winsim::com::typelib
