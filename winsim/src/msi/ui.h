// The process-wide user interface and log settings of installs, and the
// messenger that hands an install's messages to the external handler and
// writes them to the log.
#pragma once

#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <winsim/msi.h>

namespace winsim::msi {

struct UiSettings {
  INSTALLUILEVEL level = INSTALLUILEVEL_DEFAULT;
  INSTALLUI_HANDLERW handler = nullptr;
  DWORD filter = 0;
  LPVOID context = nullptr;
  DWORD logMode = 0;
  std::wstring logFile;
  DWORD logAttributes = 0;
};

UiSettings CurrentUiSettings();

// Ends an install: the Windows Installer result it gives.
class InstallStop {
 public:
  explicit InstallStop(UINT code) : code(code) {}
  UINT code;
};

// Button answers of messages.
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5;
// Button sets in the low bits of an error message.
inline constexpr UINT kOk = 0, kRetryCancel = 5;
inline constexpr UINT kIconError = 0x10, kIconWarning = 0x30;

class Messenger {
 public:
  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // Sends a message to the handler (when its filter takes it) and to the log
  // (when its mode takes it). Answers the handler's answer, 0 when nobody
  // handled it. A handler that throws is answered as IDCANCEL; its exception
  // is kept for the caller of the install.
  int Send(UINT type, const std::wstring& text);
  // Whether a message of `type` goes anywhere (to the handler or to the log) or is answered with the
  // cancel of a handler that threw: a message that is not need not be built.
  bool Takes(UINT type) const;
  // Progress and other messages that a cancel ends: IDCANCEL throws
  // InstallStop(1602), IDABORT InstallStop(1603).
  void Notify(UINT type, const std::wstring& text);
  // An error message: answers the button chosen; with nobody to answer, the
  // default answer of its button set (cancel for retry/cancel, else OK).
  int Error(UINT buttons, const std::wstring& text);

  // A line of the log only (written when the mode has `modeBit`).
  void Log(DWORD modeBit, const std::wstring& line);
  void LogProperties(const std::map<std::wstring, std::wstring>& properties);
  // When the handler threw: its exception.
  std::exception_ptr HandlerException() const { return handlerException_; }

 private:
  void WriteLine(const std::wstring& line);

  UiSettings ui_;
  std::ofstream log_;
  bool logOpen_ = false;
  std::exception_ptr handlerException_;
};

// The local time as "HH:MM:SS".
std::wstring TimeText();

}  // namespace winsim::msi
