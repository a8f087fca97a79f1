// Automation of the engine's windows, as a test or the `winsim ui` command
// drives them: find windows, read a window's document, click an element, set
// a value, press keys, answer a message box.
//
// Every request on a window runs on the window's thread, handed over through
// its message queue like input (so also while that thread sits in a modal
// loop); the caller waits for the answer, at most AutomationTimeout (a window
// whose thread does not answer fails the request with an AutomationError, and
// a request given up that already runs ends where it runs). On the window's
// own thread a request runs at once. A click rests the simulated pointer on
// the element and sends WM_NCHITTEST and the button messages through the
// window procedure, which hands them to the engine (html::ProcND).
//
// Failures throw AutomationError with a clear text and leave the target as it
// was: a gone window, no matching element, a hidden or disabled one, one in
// the window's caption.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace winsim::ui {

class AutomationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a request waits for the window's thread: machine.json
// "/ui/automationTimeoutMs" (1 ms to one hour), else 10 seconds. A client of
// another process waits that long and 5 seconds more for the reply.
std::chrono::milliseconds AutomationTimeout();

struct WindowEntry {
  HWND window = nullptr;
  DWORD threadId = 0;
  std::wstring className;
  std::wstring title;
  bool hasDocument = false;  // the engine serves it
};
// The windows of this process, oldest first.
std::vector<WindowEntry> Windows();

// The window's document as JSON: every element with its tag, id, classes,
// attributes, states, visibility, widget value and text, frames with their
// documents. A password input's value (and "value" attribute) shows as a
// fixed mask once it holds text.
std::string Dump(HWND window);

// An element by the number the mirror's pages give it ("winsim-handle"): the
// same while the element lives, never reused in the process.
enum class ElementHandle : std::uint64_t {};

// Selectors are searched in the window's document and then in its frames'.
void Click(HWND window, const std::string& selector);
void Click(HWND window, ElementHandle element);
// Sets the widget's value and sends its change event.
void SetValue(HWND window, const std::string& selector, const std::wstring& value);
void SetValue(HWND window, ElementHandle element, const std::wstring& value);
// Gives the element the keys and types `keys`: characters, and "{BACK}",
// "{DELETE}", "{ENTER}", "{TAB}" for those keys.
void PressKeys(HWND window, const std::string& selector, const std::wstring& keys);
void PressKeys(HWND window, ElementHandle element, const std::wstring& keys);
// The window's document, or the document of its frame `frame`, as a page for
// a browser (see the engine's mirror): elements with their handles, states
// as attributes, values, passwords masked. The revision rises whenever the
// window's pages (its frames' included) differ from the last time asked.
// `links` prefixes the addresses of the files and frames the page names.
// The window's thread only copies its documents; the page is written on the
// caller's thread, so that a large page never holds the window's. The copy
// and the writing together take at most AutomationTimeout.
struct MirrorPage {
  std::uint64_t revision = 0;
  std::string html;
};
MirrorPage MirrorDocument(HWND window, const std::string& links, std::optional<ElementHandle> frame = {});
// A file of the window's pages, asked of its host through load-data: an
// absolute address of the same scheme and host as the window's document.
// A sheet (".css") comes translated as the mirror's pages want it.
std::string MirrorFile(HWND window, const std::wstring& url, const std::string& links);

// Asks the window to close as Alt+F4 does: WM_CLOSE, queued to its thread.
void Close(HWND window);
// Clicks a button of an open message box (OK of a folder browser while it
// is disabled is refused).
void AnswerBox(HWND box, int button);
// Selects a folder in an open folder browser, as the user would.
void SelectFolder(HWND box, const std::wstring& folder);
// Whether the selector names an element that Click, SetValue and PressKeys
// would act on now (shown and enabled). A bad selector and a gone window
// throw.
bool CanAct(HWND window, const std::string& selector);

// Serves these requests to other processes (`winsim ui`): a socket
// <root>/system/ui/<pid>.sock in a folder only the owner may enter; one JSON
// request a line ({"verb": "windows" | "dump" | "click" | "set" | "keys" |
// "find" | "answer" | "folder" | "close" | "tray-click" | "taskbar-created" |
// "display-change" | "page" | "file", "window": "0x...", "selector" or
// "element" (a handle), "value", "keys", "id", "button": "left" | "right" | a
// message box button, "folder", "links", "frame", "url"}), one JSON reply. "windows"
// answers each window's class, title, screen rectangle, parent or owner,
// whether it is a child, visible, topmost, its z-order place and, for a
// message box, its text and type; "page" a MirrorPage ({"revision", "html"});
// "file" the bytes in base64. Every
// process that links the engine starts it once, when it creates its first
// window (also a message box or a hidden window). The server keeps a fixed
// number of threads whatever its clients do: a request line must arrive
// within 5 seconds of connecting, at most 64 connections wait for theirs (the
// oldest gives way), and a client that leaves early costs nothing.
void StartCommandServer();
// The processes of the machine that serve the automation.
std::vector<DWORD> ServingProcesses();
// Sends a request to a serving process; its result as JSON text. Throws
// AutomationError with the server's error text, or when no reply came within
// AutomationTimeout and 5 seconds.
std::string SendCommand(DWORD processId, const std::string& request);

}  // namespace winsim::ui
