// MsiSetInternalUI, MsiSetExternalUIW, MsiEnableLogW and the messenger.
#include "ui.h"

#include <ctime>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/machine.h>
#include <winsim/text.h>

namespace winsim::msi {
namespace {

// Keeps one set of interface and log settings for the process and carries an install's messages to
// the log and the external handler. The exported functions change the settings under the mutex; a
// Messenger copies them when it is built, so later changes do not reach it. Messages pass through
// Send, which logs first and then asks the handler; Notify turns a cancel or abort into an
// InstallStop, and Error turns silence into a default button. Once a handler has thrown, it is not
// called again and Send answers cancel.
std::mutex& SettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The caller must hold SettingsMutex for as long as it uses the reference.
UiSettings& Settings() {
  static UiSettings settings;
  return settings;
}

std::wstring DateTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  wchar_t text[64];
  std::wcsftime(text, 64, L"%d.%m.%Y  %H:%M:%S", &local);
  return text;
}

}  // namespace

// Returns a copy made under the lock, so handler, filter and context belong together.
UiSettings CurrentUiSettings() {
  std::lock_guard lock(SettingsMutex());
  return Settings();
}

std::wstring TimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  wchar_t text[16];
  std::wcsftime(text, 16, L"%H:%M:%S", &local);
  return text;
}

// A log that cannot be opened does not stop the install: logOpen_ stays false and nothing is
// written.
Messenger::Messenger() : ui_(CurrentUiSettings()) {
  if (ui_.logFile.empty() || ui_.logMode == 0) return;
  try {
    const auto host = files::ResolveHostPath(ui_.logFile);
    const bool append = ui_.logAttributes & INSTALLLOGATTRIBUTES_APPEND;
    log_.open(host, append ? std::ios::app : std::ios::trunc);
    logOpen_ = log_.is_open();
  } catch (const MachineError&) {
    logOpen_ = false;
  }
  if (logOpen_) WriteLine(L"=== Logging started: " + DateTimeText() + L" ===");
}

Messenger::~Messenger() {
  if (logOpen_) WriteLine(L"=== Logging stopped: " + DateTimeText() + L" ===");
}

// Without the flush attribute, lines may wait in the stream's buffer until it fills or the log
// closes.
void Messenger::WriteLine(const std::wstring& line) {
  log_ << ToUtf8(line) << "\n";
  if (ui_.logAttributes & INSTALLLOGATTRIBUTES_FLUSHEACHLINE) log_.flush();
}

// `modeBit` may hold several bits, and one that the mode shares is enough.
void Messenger::Log(DWORD modeBit, const std::wstring& line) {
  if (logOpen_ && (ui_.logMode & modeBit)) WriteLine(line);
}

void Messenger::LogProperties(const std::map<std::wstring, std::wstring>& properties) {
  if (!logOpen_ || !(ui_.logMode & INSTALLLOGMODE_PROPERTYDUMP)) return;
  for (const auto& [name, value] : properties) WriteLine(L"Property(S): " + name + L" = " + value);
}

namespace {

// The kinds of messages that the log records.
bool Logged(UINT type) {
  switch (type & 0xFF000000) {
    case INSTALLMESSAGE_INFO:
    case INSTALLMESSAGE_ERROR:
    case INSTALLMESSAGE_WARNING:
    case INSTALLMESSAGE_FATALEXIT:
    case INSTALLMESSAGE_OUTOFDISKSPACE:
    case INSTALLMESSAGE_ACTIONDATA:
    case INSTALLMESSAGE_USER:
      return true;
    default:
      return false;
  }
}

// Gives the bit that filters and log modes use for a kind: an error with retry and cancel,
// 0x01000005, shifts to 1 and gives 1 << 1 = 2.
DWORD KindBit(UINT type) {
  return 1u << (type >> 24);
}

}  // namespace

// Has to agree with Send. It stays true after a handler threw, so that callers still send and meet
// the cancel.
bool Messenger::Takes(UINT type) const {
  const DWORD bit = KindBit(type);
  return (Logged(type) && logOpen_ && (ui_.logMode & (bit | INSTALLLOGMODE_VERBOSE))) || handlerException_ ||
         (ui_.handler && (ui_.filter & bit));
}

int Messenger::Send(UINT type, const std::wstring& text) {
  const DWORD bit = KindBit(type);
  // Logged before the handler is asked, so a message that is answered with cancel is in the log
  // too.
  if (Logged(type)) Log(bit | INSTALLLOGMODE_VERBOSE, text);
  if (!ui_.handler || !(ui_.filter & bit) || handlerException_) return handlerException_ ? kIdCancel : 0;
  try {
    return ui_.handler(ui_.context, type, text.c_str());
  } catch (...) {
    // Kept instead of passed on, so the install can end through the same path as a cancel.
    handlerException_ = std::current_exception();
    return kIdCancel;
  }
}

void Messenger::Notify(UINT type, const std::wstring& text) {
  const int answer = Send(type, text);
  if (answer == kIdCancel) throw InstallStop(ERROR_INSTALL_USEREXIT);
  if (answer == kIdAbort) throw InstallStop(ERROR_INSTALL_FAILURE);
}

int Messenger::Error(UINT buttons, const std::wstring& text) {
  const int answer = Send(INSTALLMESSAGE_ERROR | buttons, text);
  if (answer > 0) return answer;
  // Reached for 0 and for negative answers. The mask drops the icon: 0x15 & 0xF is 5,
  // retry/cancel, and gives cancel.
  return (buttons & 0xF) == kRetryCancel ? kIdCancel : kIdOk;
}

}  // namespace winsim::msi

INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window) {
  std::lock_guard lock(winsim::msi::SettingsMutex());
  const INSTALLUILEVEL previous = winsim::msi::Settings().level;
  if (level != INSTALLUILEVEL_NOCHANGE) winsim::msi::Settings().level = level;
  return previous;
}

// All three change under one lock, so no messenger pairs a new handler with an old context.
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, LPVOID context) {
  std::lock_guard lock(winsim::msi::SettingsMutex());
  auto& settings = winsim::msi::Settings();
  const INSTALLUI_HANDLERW previous = settings.handler;
  settings.handler = handler;
  settings.filter = messageFilter;
  settings.context = context;
  return previous;
}

UINT MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD logAttributes) {
  // The folder is checked before any setting changes, so a failing call leaves the previous log in
  // force. The file itself is opened by the messenger.
  if (logFile && *logFile) {
    try {
      const auto host = winsim::files::ResolveHostPath(logFile);
      std::error_code ec;
      if (!std::filesystem::is_directory(host.parent_path(), ec)) return ERROR_INSTALL_LOG_FAILURE;
    } catch (const winsim::MachineError&) {
      return ERROR_INSTALL_LOG_FAILURE;
    }
  }
  std::lock_guard lock(winsim::msi::SettingsMutex());
  auto& settings = winsim::msi::Settings();
  // A null or empty file name turns logging off, whatever mode was passed.
  settings.logMode = logFile && *logFile ? logMode : 0;
  settings.logFile = logFile ? logFile : L"";
  settings.logAttributes = logAttributes;
  return ERROR_SUCCESS;
}
