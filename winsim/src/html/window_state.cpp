/*
 * Keeps the table from window handle to WindowState, with the message sink, behind one
 * process-wide mutex. Records are handed out as shared pointers, so one in use outlives its
 * removal from the table. Removal has two steps: the record leaves the table under the lock, then
 * Forget cuts its documents loose, drops its references and fails the waiting automation requests
 * outside it. RunRequest is the other end of such a request, taking it by id and completing its
 * promise.
 */
#include "window_state.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>

#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

namespace html {
namespace {

// A local static is made on first use, so it is ready even for calls made during static
// initialisation.
std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}

std::map<HWND, std::shared_ptr<WindowState>>& Windows() {
  static std::map<HWND, std::shared_ptr<WindowState>> windows;
  return windows;
}

MessageSink& Sink() {
  static MessageSink sink;
  return sink;
}

// A process that makes windows serves the automation to other processes
// (`winsim ui`) from its first window on; without the socket it serves none.
void ServeAutomation() {
  try {
    winsim::ui::StartCommandServer();
  } catch (const std::exception& e) {
    Report(L"Error", L"the automation is not served: " + winsim::FromUtf8(e.what()));
  }
}

// The comma expression installs the hook while statics are initialised; the constant itself
// carries no information.
[[maybe_unused]] const bool kServesAutomation = (winsim::user::SetFirstWindowHook(&ServeAutomation), true);
// A window that goes without WM_DESTROY (its thread ended) is forgotten as it goes.
[[maybe_unused]] const bool kForgetsGoneWindows = (winsim::user::SetWindowGoneHook(&RemoveWindow), true);

void ReleaseSlot(Element*& slot) {
  Element* e = slot;
  // Emptied before the release, so that code run by Release finds no pointer to an element that is
  // going away.
  slot = nullptr;
  if (e) Release(e);
}

void Forget(const std::shared_ptr<WindowState>& w) {
  for (auto& weak : w->documents)
    if (auto document = weak.lock()) document->hwnd = nullptr;
  ReleaseSlot(w->pointer);
  ReleaseSlot(w->focus);
  for (auto& event : w->posted) {
    Release(event.target);
    Release(event.source);
  }
  w->posted.clear();
  ReleaseSlot(w->root);
  std::map<LONG_PTR, std::shared_ptr<AutomationRequest>> requests;
  {
    // Setting `gone` and taking the requests under one lock leaves no gap: a request is either
    // swept up here or its sender, checking under the same mutex, sees the window gone.
    std::lock_guard lock(w->requestsMutex);
    w->gone = true;
    requests.swap(w->requests);
  }
  if (requests.empty()) return;
  std::ostringstream text;
  text << "window 0x" << std::hex << reinterpret_cast<std::uintptr_t>(w->hwnd) << " is gone";
  for (auto& [id, request] : requests)
    request->done.set_exception(std::make_exception_ptr(winsim::ui::AutomationError(text.str())));
}

}  // namespace

std::shared_ptr<WindowState> WindowOf(HWND hwnd) {
  std::lock_guard lock(Lock());
  auto it = Windows().find(hwnd);
  return it == Windows().end() ? nullptr : it->second;
}

std::shared_ptr<WindowState> WindowOfElement(const Element* e) {
  return e && e->document && e->document->hwnd ? WindowOf(e->document->hwnd) : nullptr;
}

std::shared_ptr<WindowState> AddWindow(HWND hwnd) {
  std::lock_guard lock(Lock());
  // A second call for the same window returns the existing record unchanged.
  auto& w = Windows()[hwnd];
  if (!w) {
    w = std::make_shared<WindowState>();
    w->hwnd = hwnd;
  }
  return w;
}

void RemoveWindow(HWND hwnd) {
  std::shared_ptr<WindowState> w;
  {
    std::lock_guard lock(Lock());
    auto it = Windows().find(hwnd);
    if (it == Windows().end()) return;
    w = it->second;
    Windows().erase(it);
  }
  // Runs after the lock is released, since the mutex is not recursive and code reached from Forget
  // may come back to WindowOf or Report.
  Forget(w);
}

void RemoveAllWindows() {
  std::map<HWND, std::shared_ptr<WindowState>> windows;
  {
    std::lock_guard lock(Lock());
    windows.swap(Windows());
  }
  for (auto& [hwnd, w] : windows) Forget(w);
}

bool RunRequest(WindowState& w, LONG_PTR id) {
  std::shared_ptr<AutomationRequest> request;
  {
    std::lock_guard lock(w.requestsMutex);
    auto it = w.requests.find(id);
    if (it == w.requests.end()) return false;
    request = it->second;
    // Taken out before it runs, so it runs once, and a Forget during the work can't complete the
    // same promise a second time.
    w.requests.erase(it);
  }
  try {
    request->work();
    request->done.set_value();
  } catch (...) {
    // The work's exception travels to the requester through the future instead of ending the
    // window's thread.
    request->done.set_exception(std::current_exception());
  }
  return true;
}

void SetRoot(WindowState& w, Element* root) {
  Element* old = w.root;
  // The new root is in place before the old one is released. No reference is added, as the
  // caller's passes to the window.
  w.root = root;
  if (old) Release(old);
}

void SetMessageSink(MessageSink sink) {
  std::lock_guard lock(Lock());
  Sink() = std::move(sink);
}

void Report(std::wstring_view severity, std::wstring_view text) {
  MessageSink sink;
  {
    std::lock_guard lock(Lock());
    // The sink is copied under the lock and called outside it, so a sink may itself call Report or
    // SetMessageSink.
    sink = Sink();
  }
  if (sink) {
    sink(severity, text);
  } else {
    std::cerr << "html " << winsim::ToUtf8(severity) << ": " << winsim::ToUtf8(text) << '\n';
  }
}

}  // namespace html
