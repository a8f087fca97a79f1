/*
 * Turns window messages into mouse, key and behaviour events without geometry: the pointer and
 * focus elements stored in WindowState take the place of hit testing. HandleInput picks a routine
 * by message; the routine applies the built-in effect, such as a checked box or a typed character,
 * and sends events through Dispatch. PostEvent queues a record and posts a message, and
 * DeliverPosted takes one record for each message that arrives. Pointer, focus and queue each hold
 * references on their elements.
 */
#include "input.h"

#include <winsim/user.h>

#include "cascade.h"
#include "handlers.h"
#include "widgets.h"

namespace html {
namespace {

// Mouse events carry a position, and without layout they all report this same one.
constexpr int kClientX = 1, kClientY = 1;

// The control a press on `e` works: the nearest button, checkbox, link or
// option around it (itself included) within its document.
Element* ControlOf(Element* e) {
  // A press on a span inside a button finds the button. The climb ends at the document's root, so
  // a control around a frame is not found from inside it.
  for (Element* a = e; a; a = a->DocumentParent()) {
    Widget widget = WidgetOf(a);
    if (widget == Widget::Button || widget == Widget::Checkbox || widget == Widget::Link ||
        widget == Widget::Option)
      return a;
  }
  return nullptr;
}

bool Fire(Element* target, Element* control, UINT cmd) {
  BehaviorEventParams params{cmd, target, control, BY_MOUSE_CLICK};
  return Dispatch(target, HANDLE_BEHAVIOR_EVENT, &params);
}

bool Mouse(Element* target, UINT cmd) {
  MouseParams params{cmd, target, kClientX, kClientY, 1};
  return Dispatch(target, HANDLE_MOUSE, &params);
}

void ButtonDown(WindowState& w) {
  Element* target = w.pointer;
  // A disabled or hidden target gets no mouse event at all, not merely no press.
  if (!target || IsBlocked(w, target)) return;
  Mouse(target, MOUSE_DOWN);
  Element* control = ControlOf(target);
  // Links and options have no press event; they act on release.
  if (control && (WidgetOf(control) == Widget::Button || WidgetOf(control) == Widget::Checkbox))
    Fire(target, control, BUTTON_PRESS);
}

void ButtonUp(WindowState& w) {
  Element* target = w.pointer;
  if (!target || IsBlocked(w, target)) return;
  // Handlers run several times below and may drop the target from the tree or the pointer; this
  // keeps it valid until the end.
  AddRef(target);
  Element* control = ControlOf(target);
  Widget widget = control ? WidgetOf(control) : Widget::Plain;
  Element* select = widget == Widget::Option ? SelectOf(control) : nullptr;
  UINT mouse = MOUSE_UP;
  // Flipped before any event is sent, so handlers of both the mouse event and the click read the
  // new state.
  if (widget == Widget::Checkbox) control->state ^= STATE_CHECKED;
  if (select && IsCheckTree(select)) {
    ToggleTreeOption(control);
    // In a check tree the toggle is complete at this point; the mouse event says so with this bit,
    // and no selection event follows.
    mouse |= HANDLED;
  } else if (select) {
    SelectOption(select, control);
  }
  Mouse(target, mouse);
  // Sent even when a handler took the mouse event, whose answer is not looked at.
  if (widget == Widget::Button || widget == Widget::Checkbox) Fire(target, control, BUTTON_CLICK);
  if (widget == Widget::Link) Fire(target, control, HYPERLINK_CLICK);
  // Goes to the select, with the chosen option as its source.
  if (select && !IsCheckTree(select)) Fire(select, control, SELECT_SELECTION_CHANGED);
  Release(target);
}

bool Key(Element* target, UINT cmd, UINT code) {
  KeyParams params{cmd, target, code, 0};
  return Dispatch(target, HANDLE_KEY, &params);
}

// Typing into a text input when no handler took the key: characters append
// (digits only in number inputs), Enter appends a line break in a text area,
// Backspace erases the last one.
void Edit(WindowState& w, UINT message, UINT code) {
  Element* target = w.focus;
  if (!target || IsBlocked(w, target)) return;
  AddRef(target);
  bool handled = Key(target, message == WM_CHAR ? KEY_CHAR : message == WM_KEYDOWN ? KEY_DOWN : KEY_UP, code);
  if (!handled && message != WM_KEYUP && WidgetOf(target) == Widget::TextInput) {
    // Read after the key event, so a value that a handler has just changed is the one edited.
    auto value = std::get<std::wstring>(WidgetValue(target).data);
    std::wstring before = value;
    const std::wstring* type = target->FindAttribute("type");
    bool digitsOnly = type && (*type == L"number" || *type == L"integer");
    // Codes below 0x20 are left out because Backspace and Enter also arrive as WM_CHAR, with codes
    // 8 and 13, and are dealt with at WM_KEYDOWN. In a number input holding "4", typing 2 gives
    // "42" and typing x changes nothing.
    if (message == WM_CHAR && code >= 0x20 && (!digitsOnly || (code >= L'0' && code <= L'9'))) {
      value.push_back(static_cast<wchar_t>(code));
    } else if (message == WM_KEYDOWN && code == VK_RETURN && target->tag == "textarea") {
      value.push_back(L'\n');
    } else if (message == WM_KEYDOWN && code == VK_BACK && !value.empty()) {
      value.pop_back();
    }
    // Keys without effect, such as Backspace in an empty input, send no change event.
    if (value != before) {
      target->editValue = value;
      Fire(target, target, EDIT_VALUE_CHANGED);
    }
  }
  Release(target);
}

void DeliverPosted(WindowState& w) {
  if (w.posted.empty()) return;
  PostedEvent event = w.posted.front();
  // Taken off the queue before the dispatch, so a handler that pumps messages cannot deliver the
  // same event again.
  w.posted.pop_front();
  BehaviorEventParams params{event.cmd, event.target, event.source, event.reason};
  Dispatch(event.target, HANDLE_BEHAVIOR_EVENT, &params);
  Release(event.target);
  if (event.source) Release(event.source);
}

void Replace(Element*& slot, Element* e) {
  // The new reference comes before the old one is released: when both are the same element, its
  // count must not touch zero in between.
  if (e) AddRef(e);
  if (slot) Release(slot);
  slot = e;
}

}  // namespace

bool IsShownIn(const WindowState& w, const Element* e) {
  // Climbs across frames. An element taken out of the tree ends at some other top and counts as
  // not shown.
  const Element* top = e;
  while (top->parent) top = top->parent;
  return top == w.root && IsShown(e, w.mediaVars);
}

bool IsBlocked(const WindowState& w, const Element* e) {
  for (const Element* a = e; a; a = a->parent)
    if (a->state & STATE_DISABLED) return true;
  return !IsShownIn(w, e);
}

void SetPointer(WindowState& w, Element* e) {
  Replace(w.pointer, e);
}
void SetFocus(WindowState& w, Element* e) {
  Replace(w.focus, e);
}

// Registered numbers belong to the machine, which tests change: not kept here.
UINT PostedEventMessage() {
  return RegisterWindowMessageW(L"winsim html posted event");
}

UINT AutomationMessage() {
  return RegisterWindowMessageW(L"winsim html automation");
}

bool HandleInput(WindowState& w, UINT message, UINT_PTR wParam, LONG_PTR lParam, LONG_PTR& result) {
  result = 0;
  if (message == WM_NCHITTEST) {
    result = HTCLIENT;
    int level = 0;
    // Climbs from the pointer, across frames. The non-caption-area attribute ends the search on
    // levels 0 to 9 only, and is tested before the role on the same element. With it at level 3
    // and the caption at 5 the answer is HTCLIENT; with it at level 10 and the caption at 12,
    // HTCAPTION.
    for (Element* e = w.pointer; e; e = e->parent, ++level) {
      if (level < 10 && e->FindAttribute("non-caption-area")) break;
      const std::wstring* role = e->FindAttribute("role");
      if (role && *role == L"window-caption") {
        result = HTCAPTION;
        break;
      }
    }
  } else if (message == WM_LBUTTONDOWN) {
    ButtonDown(w);
  } else if (message == WM_LBUTTONUP) {
    ButtonUp(w);
  } else if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_CHAR) {
    Edit(w, message, static_cast<UINT>(wParam));
  } else if (message == PostedEventMessage()) {
    DeliverPosted(w);
  } else {
    return false;
  }
  // True means the message is one of these kinds, even if no element was there to receive it.
  return true;
}

DomResult PostEvent(HELEMENT he, UINT cmd, HELEMENT heSource, UINT_PTR reason) {
  if (!he) return DOM_INVALID_HANDLE;
  auto w = WindowOfElement(he);
  if (!w) return DOM_INVALID_HWND;
  AddRef(he);
  if (heSource) AddRef(heSource);
  w->posted.push_back({he, heSource ? heSource : he, cmd, reason});
  // Each record owns two references, one for target and one for source. Without a source the
  // target fills both places and is counted twice, which matches the two releases on delivery or
  // failure.
  if (!heSource) AddRef(he);
  if (!PostMessageW(w->hwnd, PostedEventMessage(), 0, 0)) {
    // Without a message nothing would fetch this record at its turn, and a later message would
    // deliver it instead, so it is taken back.
    PostedEvent event = w->posted.back();
    w->posted.pop_back();
    Release(event.target);
    Release(event.source);
    return DOM_OPERATION_FAILED;
  }
  return DOM_OK;
}

// The point plays no part: the answer is the element under the simulated pointer, or the root when
// the pointer rests on none.
DomResult FindElement(HWND hwnd, POINT point, HELEMENT* he) {
  auto w = WindowOf(hwnd);
  if (!w) return DOM_INVALID_HWND;
  *he = w->pointer ? w->pointer : w->root;
  return DOM_OK;
}

}  // namespace html
