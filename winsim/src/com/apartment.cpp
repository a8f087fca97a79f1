// Per-thread apartments and the process's COM security.
//
// A thread joins the single-threaded or the multithreaded apartment with
// CoInitializeEx; repeated calls in the same mode count up (S_FALSE) and each
// is matched by a CoUninitialize. While any thread is in the multithreaded
// apartment, threads that never initialised COM belong to it implicitly.
// machine.json's "/failures/CoInitializeEx" makes every call answer that
// HRESULT (true: E_FAIL) without joining an apartment.
#include <atomic>
#include <mutex>

#include <winsim/com.h>
#include <winsim/failures.h>

#include "apartment.h"

namespace {

struct ThreadApartment {
  ULONG inits = 0;
  DWORD mode = COINIT_APARTMENTTHREADED;
};

thread_local ThreadApartment t_apartment;
std::atomic<long> g_multithreadedInits{0};

std::mutex g_securityMutex;
bool g_securitySet = false;

}  // namespace

namespace winsim::com {

bool InApartment() {
  return t_apartment.inits > 0 || g_multithreadedInits.load() > 0;
}

bool InSingleThreadedApartment() {
  return t_apartment.inits > 0 && t_apartment.mode == COINIT_APARTMENTTHREADED;
}

}  // namespace winsim::com

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved) return E_INVALIDARG;
  if (const auto failure = winsim::InjectedFailure("CoInitializeEx", static_cast<DWORD>(E_FAIL)))
    return static_cast<HRESULT>(*failure);
  const DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  ThreadApartment& apartment = t_apartment;
  if (apartment.inits > 0) {
    if (apartment.mode != mode) return RPC_E_CHANGED_MODE;
    ++apartment.inits;
    return S_FALSE;
  }
  apartment.inits = 1;
  apartment.mode = mode;
  if (mode == COINIT_MULTITHREADED) ++g_multithreadedInits;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  if (apartment.inits == 0) return;
  if (--apartment.inits == 0) {
    if (apartment.mode == COINIT_MULTITHREADED) --g_multithreadedInits;
    // The thread's error object belongs to its apartment.
    SetErrorInfo(0, nullptr);
  }
}

HRESULT OleInitialize(LPVOID reserved) {
  if (const auto failure = winsim::InjectedFailure("OleInitialize", static_cast<DWORD>(E_FAIL)))
    return static_cast<HRESULT>(*failure);
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void OleUninitialize() {
  CoUninitialize();
}

HRESULT CoInitializeSecurity(PVOID securityDescriptor, LONG authServiceCount,
                             SOLE_AUTHENTICATION_SERVICE* authServices, void* reserved1, DWORD authnLevel,
                             DWORD impLevel, void* authList, DWORD capabilities, void* reserved3) {
  if (!winsim::com::InApartment()) return CO_E_NOTINITIALIZED;
  if (reserved1 || reserved3 || authServiceCount < -1 || (authServiceCount > 0 && !authServices))
    return E_INVALIDARG;
  if (authnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY || impLevel > RPC_C_IMP_LEVEL_DELEGATE) return E_INVALIDARG;
  std::lock_guard lock(g_securityMutex);
  if (g_securitySet) return RPC_E_TOO_LATE;
  g_securitySet = true;
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnSvc, DWORD authzSvc, OLECHAR* serverPrincName,
                          DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities) {
  if (!proxy) return E_INVALIDARG;
  if (authnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY && authnLevel != RPC_C_AUTHN_DEFAULT) return E_INVALIDARG;
  if (impLevel > RPC_C_IMP_LEVEL_DELEGATE && impLevel != RPC_C_AUTHN_DEFAULT) return E_INVALIDARG;
  return S_OK;
}
