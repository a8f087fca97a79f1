/*
 * Gathers windows and tray icons from the processes that serve the automation into one JSON
 * screen, and carries requests for a page, a file or an input to a single process. Requests that
 * name a process pass ProcessOf and Existing first, so process and window were there just before
 * the command leaves through Send. Screen passes over what fails to answer, while Page, File and
 * Act turn a failure into a RequestError through Refuse. Nothing about the windows is kept between
 * calls.
 */
#include "mirror_screen.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

#include "base64_text.h"

using nlohmann::json;

namespace winsim::tool::mirror {
namespace {

// A process id as the mirror's addresses and requests give it.
DWORD ProcessOf(const std::string& text) {
  DWORD value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end test is what makes "12a"
  // a 400. A number too large for DWORD comes back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw RequestError(400, "bad process \"" + text + "\"");
  const auto serving = ui::ServingProcesses();
  if (std::find(serving.begin(), serving.end(), value) == serving.end())
    throw RequestError(404, "no process " + text + " serves the automation");
  return value;
}

// Accepts "0x" and one to sixteen hex digits, enough for a 64-bit handle: "0x1f" passes, "0x" and
// "1f" do not. The cast is needed because isxdigit is undefined for a negative char.
bool IsWindowText(const std::string& text) {
  return text.size() > 2 && text.size() <= 18 && text[0] == '0' && text[1] == 'x' &&
         std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// One round trip, JSON text out and parsed JSON back. AutomationError is left to the callers,
// since Screen skips a failing window where Act must report it.
json Send(DWORD pid, const json& request) {
  return json::parse(ui::SendCommand(pid, request.dump()));
}

// The process's windows; a process that has ended in the meantime has none.
json WindowsOf(DWORD pid) {
  try {
    return Send(pid, {{"verb", "windows"}});
  } catch (const ui::AutomationError&) {
    return json::array();
  }
}

// The window as the process lists it, or a 404.
json Existing(DWORD pid, const std::string& window) {
  if (!IsWindowText(window)) throw RequestError(400, "bad window \"" + window + "\"");
  // Handles are compared as text, so a request must spell one just as the process lists it.
  for (const json& entry : WindowsOf(pid))
    if (entry.value("window", "") == window) return entry;
  throw RequestError(404, "no window " + window + " in process " + std::to_string(pid));
}

// The buttons of a message box of this type, as IDs with their labels.
json Buttons(UINT type) {
  static const std::vector<std::vector<std::pair<int, const char*>>> kSets = {
      {{IDOK, "OK"}},
      {{IDOK, "OK"}, {IDCANCEL, "Cancel"}},
      {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}},
      {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}},
      {{IDYES, "Yes"}, {IDNO, "No"}},
      {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}},
      {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "Try Again"}, {IDCONTINUE, "Continue"}},
  };
  // The low four bits choose the button set and the other flags are ignored: 0x24 gives 4, Yes and
  // No. Values past the last set, 7 to 15, fall back to the single OK.
  const size_t set = type & 0xF;
  json buttons = json::array();
  for (const auto& [id, label] : kSets[set < kSets.size() ? set : 0])
    buttons.push_back({{"id", id}, {"label", label}});
  return buttons;
}

// A status for what the process said about a request on its window.
[[noreturn]] void Refuse(const ui::AutomationError& e) {
  const std::string text = e.what();
  // The status is picked by phrases in the process's message, so rewording a message there can
  // change the status here. A text with "disabled" gives 409, but one that also says "is gone"
  // gives 404, because that test comes first; a text with none of the phrases gives 400.
  const bool gone =
      text.find("is gone") != std::string::npos || text.find("no element") != std::string::npos ||
      text.find("holds no page") != std::string::npos || text.find("no file") != std::string::npos ||
      text.find("no such icon") != std::string::npos ||
      text.find("is no open message box") != std::string::npos;
  const bool busy = text.find("disabled") != std::string::npos || text.find("hidden") != std::string::npos;
  throw RequestError(gone ? 404 : busy ? 409 : 400, text);
}

// Whether the window stands in the band over the rest (message boxes and
// topmost windows): a child window stands where its top-level window does.
bool InTopBand(const json& windows, const json& entry) {
  const json* top = &entry;
  // Climbs from child to parent within the one process's list. The bound on steps stops parents
  // that name each other in a circle from looping forever; a parent that is not listed ends the
  // climb at the last window found.
  for (size_t step = 0; step < windows.size() && top->value("child", false); ++step) {
    const auto parent = std::find_if(windows.begin(), windows.end(), [&](const json& candidate) {
      return candidate.value("window", "") == top->value("parent", "");
    });
    if (parent == windows.end()) break;
    top = &*parent;
  }
  return top->contains("text") || top->value("topmost", false);
}

// With links "/m/", process 12 and window "0x1f" the result is "/m/w/12/0x1f/".
std::string WindowLinks(const std::string& links, DWORD pid, const std::string& window) {
  return links + "w/" + std::to_string(pid) + "/" + window + "/";
}

}  // namespace

json Screen(const std::string& links) {
  json screen = json::object();
  const auto monitors = user::Monitors();
  const RECT primary = monitors.empty() ? RECT{0, 0, 1024, 768} : monitors.front().rect;
  screen["screen"] = {
      {"left", primary.left}, {"top", primary.top}, {"right", primary.right}, {"bottom", primary.bottom}};
  std::vector<std::tuple<bool, int, DWORD, bool, json>> shown;
  for (DWORD pid : ui::ServingProcesses()) {
    // Kept whole, hidden windows included, because InTopBand may have to climb through a parent
    // that is not itself shown.
    const json listed = WindowsOf(pid);
    for (const json& entry : listed) {
      const bool box = entry.contains("text");
      if (!box && !entry.value("visible", false)) continue;
      json window{{"pid", pid},
                  {"window", entry["window"]},
                  {"class", entry["class"]},
                  {"title", entry["title"]},
                  {"rect", entry["rect"]}};
      for (const char* key : {"owner", "parent"})
        if (entry.contains(key)) window[key] = entry[key];
      if (box) {
        window["kind"] = "box";
        window["text"] = entry["text"];
        window["buttons"] = Buttons(entry.value("type", 0u));
      } else if (entry.value("document", false)) {
        // The page is requested only for its revision. A failure drops this one window and the
        // loop goes on.
        try {
          const json page = Send(pid, {{"verb", "page"},
                                       {"window", entry["window"]},
                                       {"links", WindowLinks(links, pid, entry["window"])}});
          window["kind"] = "page";
          window["revision"] = page["revision"];
        } catch (const ui::AutomationError&) {
          continue;
        }
      } else {
        window["kind"] = "frame";
      }
      shown.emplace_back(InTopBand(listed, entry), entry.value("z", 0), pid, entry.value("child", false),
                         std::move(window));
    }
  }
  // Bottom first: boxes and the topmost band over the rest, then by place, a
  // window's children over it.
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    // false sorts before true, so a window with (false, 9) lies below one with (true, 0). Equal z
    // is settled by process id, then by child after non-child; full ties keep the process's own
    // order, which needs the stable sort.
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b));
  });
  json windows = json::array();
  for (auto& item : shown) {
    json& window = std::get<4>(item);
    // Read before the push, so the layer is the window's own index, 0 for the bottom one.
    window["layer"] = windows.size();
    windows.push_back(std::move(window));
  }
  screen["windows"] = std::move(windows);
  json tray = json::array();
  for (const auto& icon : user::NotificationArea()) {
    std::ostringstream hex;
    // The same "0x" and hex digits that IsWindowText accepts, so a tray-click can send this text
    // back as its window.
    hex << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(icon.window);
    tray.push_back({{"pid", icon.processId},
                    {"window", hex.str()},
                    {"id", icon.id},
                    {"tip", ToUtf8(icon.tip)},
                    {"balloonTitle", ToUtf8(icon.balloonTitle)},
                    {"balloonText", ToUtf8(icon.balloonText)}});
  }
  screen["tray"] = std::move(tray);
  // Without a desktop shell there is no taskbar, and no notification area for the programs' icons.
  screen["shell"] = FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
  return screen;
}

std::string Page(const std::string& pid, const std::string& window, std::uint64_t frame,
                 const std::string& links) {
  const DWORD process = ProcessOf(pid);
  Existing(process, window);
  json request{{"verb", "page"}, {"window", window}, {"links", WindowLinks(links, process, window)}};
  if (frame) request["frame"] = frame;
  try {
    return Send(process, request).at("html").get<std::string>();
  } catch (const ui::AutomationError& e) {
    Refuse(e);
  }
}

std::string File(const std::string& pid, const std::string& window, const std::string& url,
                 const std::string& links) {
  const DWORD process = ProcessOf(pid);
  Existing(process, window);
  try {
    const std::string encoded = Send(process, {{"verb", "file"},
                                               {"window", window},
                                               {"url", url},
                                               {"links", WindowLinks(links, process, window)}})
                                    .get<std::string>();
    auto decoded = DecodeBase64(encoded);
    // RequestError is not an AutomationError, so this 502 passes the catch below unchanged.
    if (!decoded) throw RequestError(502, "the process's answer is not base64");
    return std::move(*decoded);
  } catch (const ui::AutomationError& e) {
    Refuse(e);
  }
}

void Act(const std::string& body) {
  // With exceptions off, malformed text yields a discarded value, which is no object and so ends
  // in the 400 below. The contains tests must stay ahead of the lookups, since operator[] on a
  // const object is undefined for a missing key.
  const json request = json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("pid") || !request["pid"].is_number_unsigned() ||
      !request.contains("window") || !request["window"].is_string() || !request.contains("verb") ||
      !request["verb"].is_string())
    throw RequestError(400, "a request is {\"pid\", \"window\", \"verb\", ...}");
  const std::string verb = request["verb"];
  json command{{"verb", verb}, {"window", request["window"]}};
  // Copies one field after checking its JSON type; a missing or wrongly typed one is a 400. Fields
  // that no branch names never reach the process.
  const auto take = [&](const char* key, bool (json::*is)() const noexcept) {
    if (!request.contains(key) || !(request[key].*is)())
      throw RequestError(400, std::string("bad \"") + key + "\"");
    command[key] = request[key];
  };
  if (verb == "click") {
    take("element", &json::is_number_unsigned);
  } else if (verb == "set") {
    take("element", &json::is_number_unsigned);
    take("value", &json::is_string);
  } else if (verb == "keys") {
    take("element", &json::is_number_unsigned);
    take("keys", &json::is_string);
  } else if (verb == "answer") {
    take("button", &json::is_number_integer);
  } else if (verb == "tray-click") {
    take("id", &json::is_number_unsigned);
    // A missing button counts as left, and the command then states it outright.
    if (request.value("button", std::string("left")) != "left" &&
        request.value("button", std::string()) != "right")
      throw RequestError(400, "bad \"button\"");
    command["button"] = request.value("button", std::string("left"));
  } else {
    throw RequestError(400, "unknown input \"" + verb + "\"");
  }
  if (request["pid"].get<std::uint64_t>() > std::numeric_limits<DWORD>::max())
    throw RequestError(400, "bad process");
  const DWORD process = ProcessOf(std::to_string(request["pid"].get<std::uint64_t>()));
  Existing(process, request["window"]);
  try {
    // The answer is dropped; the caller learns only of a failure.
    Send(process, command);
  } catch (const ui::AutomationError& e) {
    Refuse(e);
  }
}

}  // namespace winsim::tool::mirror
