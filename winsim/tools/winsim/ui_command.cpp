// `winsim ui`: drives the windows of running programs that serve the
// automation, and shows or changes the machine's notification area and
// monitors.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "commands.h"

using nlohmann::json;

namespace winsim::tool {
namespace {

constexpr const char* kUiUsage =
    "usage: winsim ui windows PID | dump PID HWND | click PID HWND SELECTOR | close PID HWND\n"
    "       winsim ui set PID HWND SELECTOR VALUE | keys PID HWND SELECTOR KEYS\n"
    "       winsim ui answer PID HWND BUTTON (a number, or ok, cancel, abort, retry, ignore, yes, no,\n"
    "                                        tryagain, continue) | folder PID HWND PATH\n"
    "       winsim ui wait PID [window TITLE-OR-CLASS | HWND SELECTOR] [--timeout SECONDS]\n"
    "       winsim ui tray | tray-click PID HWND ID left|right | restart-shell | monitors JSON\n"
    "       winsim ui serve [--port N]   (the screen in a browser, at the address it prints)\n";

int UiUsage() {
  std::cerr << kUiUsage;
  return 2;
}

// A decimal number of 0 to `max`, nothing else.
unsigned long Number(const std::string& text, unsigned long max, const char* what) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign, blank or "0x" and stops at the first other character, so "12x" shows
  // by its end pointer. A value above `max`, such as 4294967296 for a process id, is refused
  // instead of being cut by the caller's cast.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
    throw std::invalid_argument(std::string("bad ") + what + " \"" + text + "\"");
  return value;
}

LONG Coordinate(const json& rect, const char* name) {
  const json& value = rect.at(name);
  // A fraction such as 1920.5 is refused, not rounded. The value is compared as 64 bits with the
  // limits of LONG before the cast, which could otherwise change it. A missing name makes at()
  // throw.
  if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<LONG>::min() ||
      value.get<std::int64_t>() > std::numeric_limits<LONG>::max())
    throw std::invalid_argument(std::string("bad monitor coordinate ") + name + " " + value.dump());
  return static_cast<LONG>(value.get<std::int64_t>());
}

int ButtonOf(const std::string& name) {
  static const std::pair<const char*, int> kButtons[] = {
      {"ok", IDOK},       {"cancel", IDCANCEL},     {"abort", IDABORT},
      {"retry", IDRETRY}, {"ignore", IDIGNORE},     {"yes", IDYES},
      {"no", IDNO},       {"tryagain", IDTRYAGAIN}, {"continue", IDCONTINUE}};
  for (const auto& [text, button] : kButtons)
    if (name == text) return button;
  size_t used = 0;
  // Text that is none of the names must be a whole number, for buttons with ids of their own. stoi
  // itself throws for "maybe"; for "6x" it reads one character of two, which the next line
  // refuses.
  const int button = std::stoi(name, &used);
  if (used != name.size()) throw std::invalid_argument("no button \"" + name + "\"");
  return button;
}

// Asks the process until `done` holds for its answer or the time is up;
// meanwhile a process that does not serve yet and a window or element that is
// not there yet count as "not yet". Prints the answer that ended the wait.
int Wait(DWORD pid, const json& request, double seconds, const std::function<bool(const json&)>& done) {
  // Written as a negated condition so that "nan", which stod accepts, is refused too: every
  // comparison with it is false.
  if (!(seconds > 0 && seconds <= 600))
    throw std::invalid_argument("the time-out must lie in (0, 600] seconds");
  // The steady clock keeps the deadline right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::string last = "the process serves no automation";
  for (;;) {
    try {
      // Only AutomationError means "not yet". Any other exception, such as one for an answer that
      // is not JSON, ends the wait at once.
      const json answer = json::parse(ui::SendCommand(pid, request.dump()));
      if (done(answer)) {
        std::cout << answer.dump(1) << "\n";
        return 0;
      }
      last = "not yet: " + answer.dump();
    } catch (const ui::AutomationError& e) {
      last = e.what();
    }
    // Checked after the attempt, so the process is asked at least once however short the time is.
    // The message carries the reason of the last attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "winsim ui wait: nothing after " << seconds << " s (" << last << ")\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int WaitCommand(Args args) {
  double seconds = 10;
  // The time-out is recognised only as the last two arguments and is cut off first, so that the
  // counts below see the rest: "12 window Login --timeout 5" becomes three arguments.
  if (args.size() >= 2 && args[args.size() - 2] == "--timeout") {
    seconds = std::stod(args.back());
    args.resize(args.size() - 2);
  }
  if (args.empty()) return UiUsage();
  const auto pid = static_cast<DWORD>(Number(args[0], std::numeric_limits<DWORD>::max(), "process id"));
  // With a process id alone any answer will do, so this waits just until the process serves the
  // automation.
  if (args.size() == 1) return Wait(pid, {{"verb", "windows"}}, seconds, [](const json&) { return true; });
  // The word "window" in second place decides between the two forms with three arguments; anything
  // else there is taken as a window handle followed by a selector.
  if (args.size() == 3 && args[1] == "window") {
    const std::string name = args[2];
    return Wait(pid, {{"verb", "windows"}}, seconds, [name](const json& windows) {
      // Title or class must match in full. A window without one of these keys counts as having it
      // empty, where at() would throw.
      for (const json& window : windows)
        if (window.value("title", "") == name || window.value("class", "") == name) return true;
      return false;
    });
  }
  if (args.size() == 3)
    return Wait(pid, {{"verb", "find"}, {"window", args[1]}, {"selector", args[2]}}, seconds,
                [](const json& found) { return found == true; });
  return UiUsage();
}

RECT ReadRect(const json& value) {
  return RECT{Coordinate(value, "left"), Coordinate(value, "top"), Coordinate(value, "right"),
              Coordinate(value, "bottom")};
}

std::string Hex(HWND window) {
  std::ostringstream text;
  // A handle is written in hex with its prefix, so 26 becomes "0x1a".
  text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(window);
  return text.str();
}

// Tells every serving process; one that has ended is passed over.
void Broadcast(const json& request) {
  for (DWORD pid : ui::ServingProcesses()) {
    try {
      ui::SendCommand(pid, request.dump());
    } catch (const ui::AutomationError&) {
    }
  }
}

// Prints the process's answer; an action that was done answers nothing, and prints nothing.
int Send(const std::string& pid, const json& request) {
  const auto processId = static_cast<DWORD>(Number(pid, std::numeric_limits<DWORD>::max(), "process id"));
  const std::string answer = ui::SendCommand(processId, request.dump());
  // Parsed without exceptions: text that is not JSON gives a discarded value, which is not null,
  // and is printed as it came. Errors of SendCommand are left to the caller.
  if (!json::parse(answer, nullptr, false).is_null()) std::cout << answer << "\n";
  return 0;
}

}  // namespace

int UiCommand(const Args& args) {
  if (args.empty()) return UiUsage();
  const std::string& verb = args[0];
  // Comes before the help check so that "ui serve --help" reaches the server program, which has
  // its own usage text. On success the call does not return, as the server replaces this process.
  if (verb == "serve") return RunServeProgram(Args(args.begin() + 1, args.end()));
  if (PrintedHelp(args, kUiUsage)) return 0;
  if (verb == "windows" && args.size() == 2) return Send(args[1], {{"verb", "windows"}});
  if ((verb == "dump" || verb == "close") && args.size() == 3)
    return Send(args[1], {{"verb", verb}, {"window", args[2]}});
  // Window and selector are passed on as typed and are left to the process to interpret; only the
  // process id is checked on this side.
  if (verb == "click" && args.size() == 4)
    return Send(args[1], {{"verb", "click"}, {"window", args[2]}, {"selector", args[3]}});
  if (verb == "set" && args.size() == 5)
    return Send(args[1], {{"verb", "set"}, {"window", args[2]}, {"selector", args[3]}, {"value", args[4]}});
  if (verb == "keys" && args.size() == 5)
    return Send(args[1], {{"verb", "keys"}, {"window", args[2]}, {"selector", args[3]}, {"keys", args[4]}});
  if (verb == "answer" && args.size() == 4)
    return Send(args[1], {{"verb", "answer"}, {"window", args[2]}, {"button", ButtonOf(args[3])}});
  if (verb == "folder" && args.size() == 4)
    return Send(args[1], {{"verb", "folder"}, {"window", args[2]}, {"folder", args[3]}});
  if (verb == "wait") return WaitCommand(Args(args.begin() + 1, args.end()));
  if (verb == "tray-click" && args.size() == 5)
    return Send(args[1], {{"verb", "tray-click"},
                          {"window", args[2]},
                          {"id", Number(args[3], std::numeric_limits<UINT>::max(), "icon id")},
                          {"button", args[4]}});
  if (verb == "tray" && args.size() == 1) {
    json list = json::array();
    // The notification area is read directly, not through a process, so this works without a
    // process id. An empty area prints an empty array.
    for (const auto& icon : user::NotificationArea())
      list.push_back({{"process", icon.processId},
                      {"window", Hex(icon.window)},
                      {"id", icon.id},
                      {"tip", ToUtf8(icon.tip)},
                      {"balloonText", ToUtf8(icon.balloonText)},
                      {"balloonTitle", ToUtf8(icon.balloonTitle)},
                      {"balloonTimeout", icon.balloonTimeout}});
    std::cout << list.dump(1) << "\n";
    return 0;
  }
  if (verb == "restart-shell" && args.size() == 1) {
    // The restart comes first, so that a program that reacts to the broadcast finds the shell
    // already restarted.
    user::RestartShell();
    Broadcast({{"verb", "taskbar-created"}});
    return 0;
  }
  if (verb == "monitors" && args.size() == 2) {
    std::vector<user::Monitor> monitors;
    for (const json& entry : json::parse(args[1]))
      monitors.push_back({ReadRect(entry.at("rect")), ReadRect(entry.value("workArea", entry.at("rect")))});
    user::ChangeMonitors(monitors);
    // Sent after the change, so that a program asking for the monitors in response sees the new
    // ones.
    Broadcast({{"verb", "display-change"}});
    return 0;
  }
  // Reached by an unknown verb and also by a known one with the wrong number of arguments, since
  // each branch tests both.
  return UiUsage();
}

}  // namespace winsim::tool
