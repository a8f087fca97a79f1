/*
 * Keeps the registered popup host behind a mutex and sets or clears the fatal error dialog with
 * it.
 */
#include "pages/PopupHost.h"

#include <mutex>

#include "pages/FatalErrorPopup.h"
#include "pages/Popups.h"

namespace TrelisInstaller {
namespace {

std::mutex g_hostMutex;
std::shared_ptr<IPopupHost> g_host;

}  // namespace

void SetPopupHost(std::shared_ptr<IPopupHost> host) {
  // Noted first, because the move below empties `host`.
  const bool registered = host != nullptr;
  {
    // Released before SetFatalErrorDialog is called.
    std::lock_guard lock(g_hostMutex);
    g_host = std::move(host);
  }
  if (registered) {
    SetFatalErrorDialog(&ShowFatalErrorDialog);
  } else {
    SetFatalErrorDialog(nullptr);
  }
}

std::shared_ptr<IPopupHost> GetPopupHost() {
  std::lock_guard lock(g_hostMutex);
  return g_host;
}

}  // namespace TrelisInstaller
