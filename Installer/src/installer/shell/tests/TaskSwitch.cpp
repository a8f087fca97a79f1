/*
 * Disables one registered task through the Task Scheduler's COM interfaces; the first step that
 * fails skips the rest.
 */
#include "TaskSwitch.h"

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/taskschd.h>

namespace installer_test {

bool SwitchTaskOff() {
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool switched = false;
  {
    // The block releases these pointers before CoUninitialize closes COM.
    ITaskServicePtr service;
    ITaskFolderPtr folder;
    IRegisteredTaskPtr task;
    switched = SUCCEEDED(service.CreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER)) &&
               SUCCEEDED(service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t())) &&
               SUCCEEDED(service->GetFolder(_bstr_t(L"\\Corvanel Software\\Quorvel 20"), &folder)) &&
               SUCCEEDED(folder->GetTask(_bstr_t(L"Installer updater"), &task)) &&
               SUCCEEDED(task->put_Enabled(VARIANT_FALSE));
  }
  // S_FALSE, already initialised, also needs this matching call; a failure such as
  // RPC_E_CHANGED_MODE must not get one.
  if (SUCCEEDED(initialised)) CoUninitialize();
  return switched;
}

}  // namespace installer_test
