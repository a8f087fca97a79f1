#include "spawn/SpawnAsUser.h"

#include <exception>

#include <winsim/comdef.h>
#include <winsim/environment.h>

#include "log/Log.h"
#include "os/ComInitializer.h"

bool SpawnAsUser::Execute(const std::wstring& file, const std::wstring& parameters) {
  try {
    LOG_INST(Debug) << L"Executing unelevated " << file << L" command_line = " << parameters;
  } catch (const std::exception&) {
  }
  try {
    return _ShellExecuteOnDesktop(file, parameters, L"", L"");
  } catch (const std::exception& e) {
    LOG_INST(Error) << e.what();
    return false;
  }
}

bool SpawnAsUser::_ShellExecuteOnDesktop(const std::wstring& file, const std::wstring& parameters,
                                         const std::wstring& directory, const std::wstring& operation) {
  ComInitializer com(COINIT_APARTMENTTHREADED);
  IShellFolderViewDualPtr folderView;
  if (!_GetDesktopFolderView(folderView) || !folderView) return false;

  IDispatchPtr application;
  HRESULT hr = folderView->get_Application(&application);
  if (FAILED(hr)) _com_issue_error(hr);
  IShellDispatch2Ptr shell;
  if (FAILED(application.QueryInterface(IID_IShellDispatch2, shell.GetInterfacePtr()))) return false;

  hr = shell->ShellExecute(_bstr_t(file.c_str()), _variant_t(parameters.c_str()),
                           _variant_t(directory.c_str()), _variant_t(operation.c_str()),
                           _variant_t(static_cast<long>(SW_SHOWNORMAL)));
  if (FAILED(hr)) _com_issue_error(hr);
  return hr == S_OK;
}

bool SpawnAsUser::_GetDesktopFolderView(IShellFolderViewDualPtr& folderView) {
  IShellViewPtr view;
  if (!_FindDesktopShellView(view) || !view) return false;

  IDispatchPtr background;
  HRESULT hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background));
  if (FAILED(hr)) _com_issue_error(hr);
  hr = background.QueryInterface(IID_IShellFolderViewDual, folderView.GetInterfacePtr());
  if (FAILED(hr)) _com_issue_error(hr);
  return hr == S_OK;
}

bool SpawnAsUser::_FindDesktopShellView(IShellViewPtr& view) {
  IShellWindowsPtr windows;
  HRESULT hr = windows.CreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) _com_issue_error(hr);

  _variant_t location(static_cast<long>(CSIDL_DESKTOP));
  _variant_t root;
  LONG window = 0;
  IDispatchPtr desktop;
  hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop);
  if (FAILED(hr)) _com_issue_error(hr);
  if (!desktop) return false;

  IServiceProviderPtr provider;
  if (FAILED(desktop.QueryInterface(IID_IServiceProvider, provider.GetInterfacePtr()))) return false;

  IShellBrowserPtr browser;
  hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser));
  if (FAILED(hr)) _com_issue_error(hr);
  IShellViewPtr active;
  hr = browser->QueryActiveShellView(&active);
  if (FAILED(hr)) _com_issue_error(hr);
  hr = active.QueryInterface(IID_IShellView, view.GetInterfacePtr());
  if (FAILED(hr)) _com_issue_error(hr);
  return hr == S_OK;
}
