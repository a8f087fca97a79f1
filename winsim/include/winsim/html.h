// The HTML engine of the simulated machine: documents parsed from pages,
// CSS selectors, attributes, element states, style attributes, widget values
// and behaviour events, reached through the engine calls below.
//
// A window gets a document with LoadHtml; every further file the page names
// (style sheets, included pages, frame pages) is asked of the window's host
// callback (LOAD_DATA) and answered with DataReady while the callback runs,
// so frames and includes are loaded before the loading call returns. Nothing
// is ever fetched from the network.
//
// Markup keeps its nesting as written: a `frame` may stand outside a frameset
// and holds its loaded document as its only child; `option`s nest inside a
// tree `select`; a tag closed with "/>" is empty. The attributes ".name" and
// "#name" add a class and set the id. `<include src="page.htm"/>` is replaced
// by the body of that page. Markup nested deeper than kMaxNesting, or with a
// tag of more than kMaxTagAttributes attributes, is cut there (an Error message). Selections stay inside one
// document; parents and events lead out of a frame into the document around it.
//
// There is no layout: a page declares its minimum size with the CSS
// properties min-width and min-height (pixels) on its root element or body,
// and GetMinWidth/GetMinHeight report them. Element locations are that size.
//
// Handles: an HELEMENT stays valid while it is in a document or while
// UseElement references on it are held, also after its window is gone
// (GetElementHwnd then answers no window). Calls run on the window's thread.
//
// Messages of the engine (a bad selector, a cut document, a file the page
// names that nobody delivered) go to the sink set with SetMessageSink; without
// one they are written to stderr.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <winsim/types.h>
#include <winsim/user.h>

namespace html {

struct Element;
using HELEMENT = Element*;

inline constexpr int kMaxNesting = 512;
inline constexpr int kMaxTagAttributes = 1000;

enum DomResult : int {
  DOM_OK = 0,
  DOM_INVALID_HWND = 1,
  DOM_INVALID_HANDLE = 2,
  DOM_PASSIVE_HANDLE = 3,  // the element is in no document
  DOM_INVALID_PARAMETER = 4,
  DOM_OPERATION_FAILED = 5,
};

// Element states.
inline constexpr UINT STATE_CURRENT = 0x20;  // the selected option of a dropdown select
inline constexpr UINT STATE_CHECKED = 0x40;
inline constexpr UINT STATE_DISABLED = 0x80;
inline constexpr UINT STATE_INCOMPLETE = 0x800;  // a tree option with some checked children

// Engine options (SetOption).
inline constexpr UINT OPTION_SCRIPT_RUNTIME_FEATURES = 8;
inline constexpr UINT OPTION_DEBUG_MODE = 10;
inline constexpr UINT OPTION_ALPHA_WINDOW = 12;

// ---------------------------------------------------------------- values

// An engine value: nothing, a boolean, an integer, a text or a map of values.
struct Value {
  std::variant<std::monostate, bool, int, std::wstring, std::map<std::wstring, Value>> data;
  bool operator==(const Value&) const = default;
};

inline constexpr UINT VALUE_UNIT_STRING = 0;

UINT ValueInit(Value* value);
UINT ValueClear(Value* value);
UINT ValueCopy(Value* destination, const Value* source);
UINT ValueStringDataSet(Value* value, const wchar_t* chars, UINT length, UINT units);
UINT ValueStringData(const Value* value, const wchar_t** chars, UINT* length);
UINT ValueIntDataSet(Value* value, int number);
UINT ValueIntData(const Value* value, int* number);
// Makes `map` a map (when it is not one) and sets key -> item.
UINT ValueSetValueToKey(Value* map, const Value* key, const Value* item);
inline constexpr UINT VALUE_OK = 0;
inline constexpr UINT VALUE_BAD_TYPE = 1;

// ---------------------------------------------------------------- host callbacks

inline constexpr UINT SC_LOAD_DATA = 1;
inline constexpr UINT SC_DATA_LOADED = 2;
inline constexpr UINT SC_ATTACH_BEHAVIOR = 4;
inline constexpr UINT SC_ENGINE_DESTROYED = 5;
inline constexpr UINT SC_POSTED_NOTIFICATION = 6;
inline constexpr UINT SC_GRAPHICS_CRITICAL_FAILURE = 7;

// Answers to SC_LOAD_DATA.
inline constexpr UINT LOAD_OK = 0;       // the engine loads the address itself (here: nothing)
inline constexpr UINT LOAD_DISCARD = 1;  // the host handled it

struct CallbackNotification {
  UINT code;
  HWND hwnd;
};

struct LoadDataNotification : CallbackNotification {
  const wchar_t* uri;  // absolute address ("app://base/ui/styles/main.css")
  HELEMENT requester;  // the element that names the file (null for the page itself)
};

using HostCallback = UINT (*)(CallbackNotification* notification, void* param);

BOOL SetCallback(HWND hwnd, HostCallback callback, void* param);
BOOL SetOption(HWND hwnd, UINT option, UINT_PTR value);
// Loads markup into the window; `baseUrl` resolves the page's relative addresses.
BOOL LoadHtml(HWND hwnd, const BYTE* html, UINT size, const wchar_t* baseUrl);
// Loads a page by address through the host callback (the engine itself fetches nothing).
BOOL LoadFile(HWND hwnd, const wchar_t* url);
// Answers the LOAD_DATA request being handled for `uri`.
BOOL DataReady(HWND hwnd, const wchar_t* uri, const BYTE* data, UINT size);
BOOL UpdateWindow(HWND hwnd);
UINT GetMinWidth(HWND hwnd);
UINT GetMinHeight(HWND hwnd, UINT width);
// Media variables of the window (a map of name -> text); frames share them.
BOOL SetMediaVars(HWND hwnd, const Value* mediaVars);
// The engine's view of the window's messages. The window procedure passes
// every message; `handled` is set to TRUE when the engine consumed it.
// WM_DESTROY releases the window's documents.
LONG_PTR ProcND(HWND hwnd, UINT message, UINT_PTR wParam, LONG_PTR lParam, BOOL* handled);
// Ends the engine's process-wide state: every document is released.
void Shutdown();

using MessageSink = std::function<void(std::wstring_view severity, std::wstring_view text)>;
void SetMessageSink(MessageSink sink);

// ---------------------------------------------------------------- events

// Event groups.
inline constexpr UINT HANDLE_INITIALIZATION = 0x0000;
inline constexpr UINT HANDLE_MOUSE = 0x0001;
inline constexpr UINT HANDLE_KEY = 0x0002;
inline constexpr UINT HANDLE_FOCUS = 0x0004;
inline constexpr UINT HANDLE_BEHAVIOR_EVENT = 0x0100;
inline constexpr UINT HANDLE_ALL = 0xFFFF;

// Flags added to event commands.
inline constexpr UINT SINKING = 0x8000;
inline constexpr UINT HANDLED = 0x10000;

struct InitializationParams {
  UINT cmd;  // BEHAVIOR_DETACH or BEHAVIOR_ATTACH
};
inline constexpr UINT BEHAVIOR_DETACH = 0;
inline constexpr UINT BEHAVIOR_ATTACH = 1;

inline constexpr UINT MOUSE_ENTER = 0;
inline constexpr UINT MOUSE_LEAVE = 1;
inline constexpr UINT MOUSE_MOVE = 2;
inline constexpr UINT MOUSE_UP = 3;
inline constexpr UINT MOUSE_DOWN = 4;
struct MouseParams {
  UINT cmd;
  HELEMENT target;
  int x, y;  // position in the window's client area
  UINT buttonState;
};

inline constexpr UINT KEY_DOWN = 0;
inline constexpr UINT KEY_UP = 1;
inline constexpr UINT KEY_CHAR = 2;
struct KeyParams {
  UINT cmd;
  HELEMENT target;
  UINT keyCode;  // virtual key for KEY_DOWN/KEY_UP, the character for KEY_CHAR
  UINT altState;
};

inline constexpr UINT FOCUS_LOST = 0;
inline constexpr UINT FOCUS_GOT = 1;
struct FocusParams {
  UINT cmd;
  HELEMENT target;
};

// Behaviour events.
inline constexpr UINT BUTTON_CLICK = 0;
inline constexpr UINT BUTTON_PRESS = 1;
inline constexpr UINT BUTTON_STATE_CHANGED = 2;
inline constexpr UINT EDIT_VALUE_CHANGED = 4;
inline constexpr UINT SELECT_SELECTION_CHANGED = 5;
// Sent to the root when the window first shows on screen, posted to an element whose
// visibility or display style changes.
inline constexpr UINT VISUAL_STATUS_CHANGED = 0x11;
inline constexpr UINT HYPERLINK_CLICK = 0x80;
// Reasons.
inline constexpr UINT_PTR BY_MOUSE_CLICK = 0;
inline constexpr UINT_PTR BY_KEY_CLICK = 1;
inline constexpr UINT_PTR BY_CODE = 2;

struct BehaviorEventParams {
  UINT cmd;
  HELEMENT heTarget;  // the element the event happened on (a changed select)
  HELEMENT he;        // the source element (the control; a select's chosen option)
  UINT_PTR reason;
};

// An event procedure answers TRUE when it handled the event. `group` tells
// which parameter record `params` points to.
using ElementEventProc = BOOL (*)(void* tag, HELEMENT he, UINT group, void* params);

// Receives the events of every element of the window, frames included.
BOOL WindowAttachEventHandler(HWND hwnd, ElementEventProc proc, void* tag, UINT subscription);
BOOL WindowDetachEventHandler(HWND hwnd, ElementEventProc proc, void* tag);
// Receives the events of the element and its descendants. The procedure is
// first asked with HANDLE_INITIALIZATION/BEHAVIOR_ATTACH; a subscription is
// asked by calling it with group kSubscriptionRequest and a UINT* to fill.
inline constexpr UINT kSubscriptionRequest = 0xFFFFFFFF;
DomResult AttachEventHandler(HELEMENT he, ElementEventProc proc, void* tag);
DomResult DetachEventHandler(HELEMENT he, ElementEventProc proc, void* tag);

// Sends a behaviour event at once: sinking from the window handler down to
// the element (cmd | SINKING), then bubbling up to the window handler; a
// handler answering TRUE ends it.
DomResult SendEvent(HELEMENT he, UINT cmd, HELEMENT heSource, UINT_PTR reason, BOOL* handled);
// Queues the event behind the window's pending messages; it is sent when the
// window procedure hands the engine's message to ProcND.
DomResult PostEvent(HELEMENT he, UINT cmd, HELEMENT heSource, UINT_PTR reason);

// The C++ form of an event procedure: derive, override the hooks, and pass
// Proc with the object as tag.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  static BOOL Proc(void* tag, HELEMENT he, UINT group, void* params);

 protected:
  virtual void Attached(HELEMENT he) {}
  virtual void Detached(HELEMENT he) {}
  // The event groups wanted; false keeps the handler off the element.
  virtual bool Subscription(HELEMENT he, UINT& groups) {
    groups = HANDLE_ALL;
    return true;
  }
  virtual bool OnMouse(HELEMENT he, MouseParams& params) { return false; }
  virtual bool OnKey(HELEMENT he, KeyParams& params) { return false; }
  virtual bool OnFocus(HELEMENT he, FocusParams& params) { return false; }
  virtual bool OnEvent(HELEMENT he, BehaviorEventParams& params) { return false; }
};

// ---------------------------------------------------------------- input

// There is no layout: the simulated pointer rests on an element (the
// automation puts it there) and FindElement answers that element whatever the
// point. ProcND answers WM_NCHITTEST by it (the caption for an element inside
// a role "window-caption" element unless marked non-caption-area within 10
// levels) and turns button and key messages into events: a button gets
// BUTTON_PRESS then BUTTON_CLICK, a checkbox toggles STATE_CHECKED (and gets
// both), a link HYPERLINK_CLICK, a dropdown option SELECT_SELECTION_CHANGED
// (the select its target, the chosen option its source), a check-tree option
// toggles and its MOUSE_UP carries HANDLED; disabled or hidden elements get
// nothing. Keys go to the focused element; characters typed into an
// unhandled text input change its value (EDIT_VALUE_CHANGED).
DomResult FindElement(HWND hwnd, POINT point, HELEMENT* he);

// ---------------------------------------------------------------- elements

DomResult UseElement(HELEMENT he);
DomResult UnuseElement(HELEMENT he);

DomResult GetRootElement(HWND hwnd, HELEMENT* root);
// Calls `callback` for every element below `he` that matches the CSS
// selector (a list), in document order, until it answers TRUE (stop).
using SelectCallback = BOOL (*)(HELEMENT he, void* param);
DomResult SelectElements(HELEMENT he, const char* selector, SelectCallback callback, void* param);
// The element itself or its nearest ancestor, at most `depth` levels up
// (1: the element only, 0: no limit), that matches the selector; null when none.
DomResult SelectParent(HELEMENT he, const char* selector, UINT depth, HELEMENT* found);
DomResult GetChildrenCount(HELEMENT he, UINT* count);
DomResult GetNthChild(HELEMENT he, UINT n, HELEMENT* child);
DomResult GetParentElement(HELEMENT he, HELEMENT* parent);
// The element's window (`rootWindow` is accepted for the call's form; every
// element of a window answers that window). Null when the window is gone or
// the element was never in one.
DomResult GetElementHwnd(HELEMENT he, HWND* hwnd, BOOL rootWindow);
DomResult GetElementType(HELEMENT he, std::string* tag);

// A new element outside any document (referenced once; UnuseElement it).
DomResult CreateElement(const char* tag, const wchar_t* text, HELEMENT* he);
// Inserts `he` under `parent` at `index` (beyond the count: last). A frame
// with a "src" loads its page before this returns.
DomResult InsertElement(HELEMENT he, HELEMENT parent, UINT index);
DomResult DetachElement(HELEMENT he);

// Attribute names compare without case, as HTML's do ("viewState" is the
// markup's "viewstate"); a new attribute keeps its name lowered.
DomResult GetAttributeByName(HELEMENT he, const char* name, std::wstring* value, BOOL* present);
// A null value removes the attribute.
DomResult SetAttributeByName(HELEMENT he, const char* name, const wchar_t* value);

DomResult GetStyleAttribute(HELEMENT he, const char* name, std::wstring* value);
// Sets a style property of the element (overriding its style sheets); a null
// or empty value clears it.
DomResult SetStyleAttribute(HELEMENT he, const char* name, const wchar_t* value);
// Visible when no ancestor (across frames) has display "none" and the
// element's visibility is neither "hidden" nor "collapse".
DomResult IsElementVisible(HELEMENT he, BOOL* visible);

DomResult GetElementState(HELEMENT he, UINT* state);
DomResult SetElementState(HELEMENT he, UINT set, UINT clear, BOOL update);
DomResult UpdateElement(HELEMENT he, BOOL render);

DomResult GetElementText(HELEMENT he, std::wstring* text);
// Replaces the content by one text (a null text empties the element).
DomResult SetElementText(HELEMENT he, const wchar_t* text, UINT length);
// Inner (or outer) markup as UTF-8, as the source wrote it where unchanged.
DomResult GetElementHtml(HELEMENT he, BOOL outer, std::string* html);
inline constexpr UINT SIH_REPLACE_CONTENT = 0;
inline constexpr UINT SIH_INSERT_AT_START = 1;
inline constexpr UINT SIH_APPEND_AFTER_LAST = 2;
DomResult SetElementHtml(HELEMENT he, const BYTE* html, UINT size, UINT where);

// Widget values: checkbox (1 when checked, else 0), select (the selected
// option's value; an integer when it reads as one), input and textarea
// (their text), progress (an integer), any other element (its text).
DomResult GetValue(HELEMENT he, Value* value);
DomResult SetValue(HELEMENT he, const Value* value);

struct ElementRect {
  int left, top, right, bottom;
};
// Box kinds of GetElementLocation's areas (the relation bits are ignored).
inline constexpr UINT MARGIN_BOX = 0x30;
// The element's box at 0,0: the declared minimum size of its document; for
// MARGIN_BOX the element's own declared minimum width and height where it
// has them.
DomResult GetElementLocation(HELEMENT he, ElementRect* rect, UINT areas);

}  // namespace html
