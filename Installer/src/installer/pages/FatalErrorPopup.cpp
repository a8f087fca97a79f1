/*
 * Hands the first fatal error of the process to a dialog registered by other code, or to the log
 * when there is none, and turns later calls away.
 */
#include "pages/FatalErrorPopup.h"

#include <atomic>
#include <mutex>

#include "log/Log.h"

namespace TrelisInstaller {
namespace {

constexpr std::uint32_t kShownBit = 1u << 31;
std::atomic<std::uint32_t> g_once{0};

std::mutex g_dialogMutex;
std::function<void(const std::string&, std::uint64_t)> g_dialog;

}  // namespace

void SetFatalErrorDialog(std::function<void(const std::string&, std::uint64_t)> show) {
  std::lock_guard lock(g_dialogMutex);
  g_dialog = std::move(show);
}

int ShowFatalErrorPopup(const std::string& details, std::uint64_t errorCode) {
  // fetch_or returns the bits from before the call, so of several threads calling at once exactly
  // one finds the bit clear. Nothing clears it again, so a first call without a dialog also uses
  // up the one showing.
  if (g_once.fetch_or(kShownBit) & kShownBit) return -1;
  std::function<void(const std::string&, std::uint64_t)> show;
  {
    std::lock_guard lock(g_dialogMutex);
    // Copied under the lock and called after it, so an open dialog does not block
    // SetFatalErrorDialog.
    show = g_dialog;
  }
  if (!show) {
    LOG_INST(Error) << "Installation fatal error " << errorCode << ": " << details
                    << " (no window to show it)";
    return 0;
  }
  show(details, errorCode);
  return 0;
}

}  // namespace TrelisInstaller
