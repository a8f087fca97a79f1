// The local COM server program of the tests (winsim_com_test_server): its
// class and the members of its objects, reached through IDispatch.
#pragma once

#include <winsim/com.h>

namespace winsim::testing {

// {6F1C2A90-3B7E-4D51-9A0C-58E2B4D7C301}
inline constexpr CLSID kTestServerClass{
    0x6F1C2A90, 0x3B7E, 0x4D51, {0x9A, 0x0C, 0x58, 0xE2, 0xB4, 0xD7, 0xC3, 0x01}};

// Members by name (compared without case) and dispatch id:
//   Echo(text) 1           the text
//   Add(a, b) 2            a + b (VT_I4)
//   OnMainThread 3         VARIANT_TRUE when the call runs on the thread that registered the class
//   Fail(description) 4    E_FAIL with an error object holding the description
//   WaitInModalLoop 5      serves messages in a nested loop until EndModalLoop
//   EndModalLoop 6         ends that loop
//   ProcessId 7            the server's process id
//   Elevated 8             VARIANT_TRUE when the server runs elevated
// The server ends when its last object is released. With "-single" besides
// "-Embedding" (a registration's command line may carry it) it runs once per
// machine: a second server ends at once with 18, and the first registers its
// class half a second after its start.
//
// Its other command lines:
//   -client [-elevate CLSID]
//            creates an object of the server (with -elevate: of the class
//            CLSID, through the elevation moniker), sets the event
//            "winsim-test-client-ready" and waits to be ended; when the
//            creation fails, ends with its HRESULT
//   /RegServer, /UnregServer
//            runs its registration script (REGISTRY 101) for registration
//            or removal; the exit code is the HRESULT

}  // namespace winsim::testing
