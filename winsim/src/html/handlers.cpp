/*
 * Keeps the handler lists of windows and elements and calls them as an event travels. Dispatch
 * fixes the path from the target to the outermost root, then runs it downwards and upwards until a
 * handler answers true. The lists are copied before they are called, so handlers may attach or
 * detach during an event. Proc, at the end, turns the plain callback back into method calls on the
 * EventHandler passed as tag.
 */
#include "handlers.h"

#include <algorithm>

#include "window_state.h"

namespace html {
namespace {

// Initialization reaches a handler whatever groups it subscribed to; the other groups need their
// bit set.
bool Wants(const HandlerEntry& h, UINT group) {
  return group == HANDLE_INITIALIZATION || (h.groups & group);
}

// Calls in order of attachment and stops at the first true. The list must not change meanwhile,
// which is why Dispatch passes copies.
bool Call(const std::vector<HandlerEntry>& handlers, HELEMENT he, UINT group, void* params) {
  for (const HandlerEntry& h : handlers)
    if (Wants(h, group) && h.proc(h.tag, he, group, params)) return true;
  return false;
}

void Notify(const HandlerEntry& h, HELEMENT he, UINT cmd) {
  InitializationParams params{cmd};
  h.proc(h.tag, he, HANDLE_INITIALIZATION, &params);
}

}  // namespace

void DetachAllHandlers(Element* e) {
  // The list is emptied before the calls, so a handler that detaches itself in response finds no
  // entry and is not told twice.
  auto handlers = std::move(e->handlers);
  e->handlers.clear();
  for (const HandlerEntry& h : handlers) Notify(h, e, BEHAVIOR_DETACH);
}

bool Dispatch(Element* target, UINT group, void* params) {
  auto* cmd = static_cast<UINT*>(params);
  // One record serves both passes, so the plain command is kept: it goes down with SINKING added
  // and is put back before bubbling.
  const UINT base = *cmd;
  std::vector<Element*> path;  // target first, outermost root last
  // Follows parent rather than DocumentParent, which carries the event across frame borders. The
  // references keep the path valid even when a handler removes elements from the tree.
  for (Element* e = target; e; e = e->parent) {
    AddRef(e);
    path.push_back(e);
  }
  auto window = WindowOfElement(target);
  auto windowHandlers = window ? window->handlers : std::vector<HandlerEntry>();
  bool handled = false;
  *cmd = base | SINKING;
  handled = Call(windowHandlers, target, group, params);
  for (auto it = path.rbegin(); !handled && it != path.rend(); ++it) {
    // Copied when the event reaches the element, so a handler attached to it earlier in the same
    // dispatch still takes part.
    auto handlers = (*it)->handlers;
    handled = Call(handlers, *it, group, params);
  }
  *cmd = base;
  for (auto it = path.begin(); !handled && it != path.end(); ++it) {
    auto handlers = (*it)->handlers;
    handled = Call(handlers, *it, group, params);
  }
  // Window handlers see an unhandled event twice, first with SINKING and last without it, both
  // times with the target as the element.
  if (!handled) handled = Call(windowHandlers, target, group, params);
  for (Element* e : path) Release(e);
  return handled;
}

BOOL WindowAttachEventHandler(HWND hwnd, ElementEventProc proc, void* tag, UINT subscription) {
  if (!proc) return FALSE;
  // Unlike elements, windows send no subscription request and no attach notice; the groups are the
  // caller's.
  auto w = AddWindow(hwnd);
  w->handlers.push_back({proc, tag, subscription});
  return TRUE;
}

BOOL WindowDetachEventHandler(HWND hwnd, ElementEventProc proc, void* tag) {
  auto w = WindowOf(hwnd);
  if (!w) return FALSE;
  auto& list = w->handlers;
  // Both proc and tag must match, and only the first match goes: a pair attached twice needs two
  // detaches.
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const HandlerEntry& h) { return h.proc == proc && h.tag == tag; });
  if (it == list.end()) return FALSE;
  list.erase(it);
  return TRUE;
}

DomResult AttachEventHandler(HELEMENT he, ElementEventProc proc, void* tag) {
  if (!he || !proc) return DOM_INVALID_PARAMETER;
  UINT groups = HANDLE_ALL;
  // The handler may narrow the groups from the HANDLE_ALL it is offered. If it answers false it is
  // not attached, yet the result is DOM_OK.
  if (!proc(tag, he, kSubscriptionRequest, &groups)) return DOM_OK;
  HandlerEntry entry{proc, tag, groups};
  he->handlers.push_back(entry);
  Notify(entry, he, BEHAVIOR_ATTACH);
  return DOM_OK;
}

DomResult DetachEventHandler(HELEMENT he, ElementEventProc proc, void* tag) {
  if (!he) return DOM_INVALID_HANDLE;
  auto& list = he->handlers;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const HandlerEntry& h) { return h.proc == proc && h.tag == tag; });
  if (it == list.end()) return DOM_INVALID_PARAMETER;
  // Copied because erase invalidates the iterator, and the notice is sent only once the entry is
  // out of the list.
  HandlerEntry entry = *it;
  list.erase(it);
  Notify(entry, he, BEHAVIOR_DETACH);
  return DOM_OK;
}

DomResult SendEvent(HELEMENT he, UINT cmd, HELEMENT heSource, UINT_PTR reason, BOOL* handled) {
  if (!he) return DOM_INVALID_HANDLE;
  BehaviorEventParams params{cmd, he, heSource ? heSource : he, reason};
  bool result = Dispatch(he, HANDLE_BEHAVIOR_EVENT, &params);
  if (handled) *handled = result ? TRUE : FALSE;
  return DOM_OK;
}

BOOL EventHandler::Proc(void* tag, HELEMENT he, UINT group, void* params) {
  auto* self = static_cast<EventHandler*>(tag);
  switch (group) {
    case kSubscriptionRequest:
      return self->Subscription(he, *static_cast<UINT*>(params));
    case HANDLE_INITIALIZATION:
      // The notices sent from here carry only the attach or detach command, so the other branch
      // means detach.
      if (static_cast<InitializationParams*>(params)->cmd == BEHAVIOR_ATTACH) {
        self->Attached(he);
      } else {
        self->Detached(he);
      }
      return TRUE;
    case HANDLE_MOUSE:
      return self->OnMouse(he, *static_cast<MouseParams*>(params));
    case HANDLE_KEY:
      return self->OnKey(he, *static_cast<KeyParams*>(params));
    case HANDLE_FOCUS:
      return self->OnFocus(he, *static_cast<FocusParams*>(params));
    case HANDLE_BEHAVIOR_EVENT:
      return self->OnEvent(he, *static_cast<BehaviorEventParams*>(params));
    default:
      return FALSE;
  }
}

}  // namespace html
