// What every Task Scheduler object shares: error objects with the system's
// text of a failure, and BSTR in and out.
#pragma once

#include <string>

#include <winsim/com.h>

namespace winsim::taskschd {

// Leaves an error object describing `hr` on the thread and answers `hr`.
HRESULT Fail(HRESULT hr);

// The text of a BSTR (a null BSTR is empty).
std::wstring In(BSTR text);
// A new BSTR of `text` in `out`.
HRESULT Out(const std::wstring& text, BSTR* out);

template <class... Interfaces>
class SchedulerObject : public com::DispatchObject<Interfaces..., ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

}  // namespace winsim::taskschd
