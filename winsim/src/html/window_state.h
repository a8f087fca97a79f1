// The engine's record of each window it serves: host callback, event
// handlers, options, media variables and the loaded documents.
#pragma once

#include <atomic>

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winsim/html.h>

#include "element.h"
#include "stylesheet.h"

namespace html {

struct PostedEvent {
  Element* target;  // referenced
  Element* source;  // referenced
  UINT cmd;
  UINT_PTR reason;
};

// A request of the automation, run on the window's thread.
struct AutomationRequest {
  std::function<void()> work;
  std::promise<void> done;
  std::atomic<bool> givenUp{false};  // the requester stopped waiting: the work ends where it can
};

struct WindowState {
  HWND hwnd = nullptr;
  HostCallback callback = nullptr;
  void* callbackParam = nullptr;
  std::vector<HandlerEntry> handlers;
  std::map<UINT, UINT_PTR> options;
  MediaVars mediaVars;
  Element* root = nullptr;  // referenced
  std::vector<std::weak_ptr<Document>> documents;
  // While the host callback answers a load request: where DataReady puts the bytes.
  std::optional<std::string>* pendingData = nullptr;
  Element* pointer = nullptr;  // referenced; where the simulated pointer rests
  Element* focus = nullptr;    // referenced; where keys go
  std::deque<PostedEvent> posted;
  // The mirror's last picture of the window: a hash of its pages, and a
  // number raised whenever that hash changes. The mirror holds the mutex from
  // its copy of the window to its pages, off the window's thread.
  std::mutex mirrorMutex;
  std::size_t mirrorHash = 0;
  std::uint64_t mirrorRevision = 0;
  bool shown = false;  // VISUAL_STATUS_CHANGED of the first show was sent
  // The requests waiting for the window's thread; once the window is gone
  // (`gone`) none is taken any more and those left end with an error.
  std::mutex requestsMutex;
  std::map<LONG_PTR, std::shared_ptr<AutomationRequest>> requests;
  bool gone = false;
};

// Runs the automation request `id` (posted to the window); answers false for none.
bool RunRequest(WindowState& w, LONG_PTR id);

// The window's record, or null when the engine does not serve it.
std::shared_ptr<WindowState> WindowOf(HWND hwnd);
std::shared_ptr<WindowState> WindowOfElement(const Element* e);
std::shared_ptr<WindowState> AddWindow(HWND hwnd);
// Forgets the window: its documents answer no window from now on.
void RemoveWindow(HWND hwnd);
void RemoveAllWindows();

// Replaces the window's document by `root` (referenced by the caller; the window takes it over).
void SetRoot(WindowState& w, Element* root);

void Report(std::wstring_view severity, std::wstring_view text);

}  // namespace html
