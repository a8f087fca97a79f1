#include <winsim/ui_automation.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/user.h>

#include "cascade.h"
#include "handlers.h"
#include "input.h"
#include "loader.h"
#include "mirror.h"
#include "selector.h"
#include "widgets.h"
#include "window_state.h"

namespace winsim::ui {
namespace {

using html::Element;
using html::WindowState;

constexpr std::chrono::milliseconds kDefaultAutomationTimeout{10'000};

std::string Hex(HWND window) {
  std::ostringstream text;
  text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(window);
  return text.str();
}

// The window went. One whose thread ended took no WM_DESTROY: the engine
// forgets it here, and the requests still queued for it end.
[[noreturn]] void Gone(HWND window) {
  html::RemoveWindow(window);
  throw AutomationError("window " + Hex(window) + " is gone");
}

// The engine's record of the window, or an error that says why there is none.
std::shared_ptr<WindowState> StateOf(HWND window) {
  auto w = html::WindowOf(window);
  if (!IsWindow(window)) Gone(window);
  if (!w) throw AutomationError("window " + Hex(window) + " shows no document");
  return w;
}

// Thrown by a request's long work where it finds the request cut (EndIfCut).
class RequestCut : public std::exception {};

// Ends the thread's request where it runs once it is cut: given up, or its
// budget of selector matching spent.
void EndIfCut() {
  if (html::MatchingCut()) throw RequestCut();
}

// Runs `work` with its budget of selector matching; a request that spends it,
// or that its requester gave up, ends with an error rather than an answer
// made of matches cut short.
std::string Bounded(const std::function<std::string(WindowState&)>& work, WindowState& w,
                    const std::atomic<bool>* givenUp) {
  html::MatchScope scope(html::MatchScope::kOperationSteps, {givenUp});
  std::string result;
  try {
    result = work(w);
  } catch (const RequestCut&) {
  }
  if (givenUp && *givenUp) throw AutomationError("the request was given up");
  if (scope.Cut())
    throw AutomationError("the request passes its budget of " + std::to_string(scope.steps()) +
                          " selector matching steps");
  return result;
}

// The time a request may take: the automation time-out from its start.
struct RequestTime {
  std::chrono::milliseconds timeout = AutomationTimeout();
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + timeout;
};

// Runs `work` on the window's thread and waits for it, at most until the
// request's deadline. The work owns what it uses: when the wait ends first, a
// work still queued is withdrawn and one already running is given up, and
// ends where it notices.
std::string RunOn(HWND window, std::function<std::string(WindowState&)> work, const RequestTime& time = {}) {
  auto w = StateOf(window);
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) return Bounded(work, *w, nullptr);
  static std::atomic<LONG_PTR> nextId{1};
  auto request = std::make_shared<html::AutomationRequest>();
  auto result = std::make_shared<std::string>();
  request->work = [w, work = std::move(work), result, givenUp = &request->givenUp] {
    *result = Bounded(work, *w, givenUp);
  };
  auto answer = request->done.get_future();
  LONG_PTR id = nextId++;
  {
    std::unique_lock lock(w->requestsMutex);
    if (w->gone) {
      lock.unlock();
      Gone(window);
    }
    w->requests[id] = request;
  }
  if (!PostMessageW(window, html::AutomationMessage(), 0, id)) {
    {
      std::lock_guard lock(w->requestsMutex);
      w->requests.erase(id);
    }
    Gone(window);
  }
  // Withdraws the request; false when the window's thread has taken it already.
  const auto withdrawn = [&w, id] {
    std::lock_guard lock(w->requestsMutex);
    return w->requests.erase(id) == 1;
  };
  // The wait ends at the time-out, or as the window goes with the request
  // still queued (destroyed, or taken by the end of its thread): the engine
  // then ends the request with an error.
  if (answer.wait_until(time.deadline) != std::future_status::ready) {
    request->givenUp = true;
    withdrawn();
    throw AutomationError("window " + Hex(window) + " did not answer within " +
                          std::to_string(time.timeout.count()) + " ms");
  }
  answer.get();
  return *result;
}

// The roots of the window's document and of its frames' documents.
std::vector<Element*> Roots(WindowState& w) {
  if (!w.root) throw AutomationError("the window shows no document");
  std::vector<Element*> roots{w.root};
  for (size_t i = 0; i < roots.size(); ++i)
    html::ForEachDescendant(roots[i], [&](Element* e) {
      if (e->tag == "frame" && !e->children.empty()) roots.push_back(e->children.front());
      return true;
    });
  return roots;
}

// The first shown and enabled match in the window's documents (the window's
// own first, then its frames'); an error names why nothing qualifies.
Element* Target(WindowState& w, const std::string& selector) {
  auto list = html::ParseSelectorList(selector);
  if (!list) throw AutomationError("bad selector \"" + selector + "\"");
  std::vector<Element*> matches;
  for (Element* root : Roots(w))
    html::ForEachDescendant(root, [&](Element* e) {
      if (html::Matches(*list, e)) matches.push_back(e);
      return true;
    });
  if (matches.empty()) throw AutomationError("no element matches \"" + selector + "\"");
  bool shown = false;
  for (Element* e : matches) {
    if (!html::IsBlocked(w, e)) return e;
    shown = shown || html::IsShownIn(w, e);
  }
  throw AutomationError("\"" + selector + "\" is " + (shown ? "disabled" : "hidden"));
}

Element* FindHandle(WindowState& w, ElementHandle handle) {
  Element* found = nullptr;
  for (Element* root : Roots(w)) {
    if (root->handle == static_cast<std::uint64_t>(handle)) return root;
    html::ForEachDescendant(root, [&](Element* e) {
      if (e->handle == static_cast<std::uint64_t>(handle)) found = e;
      return found == nullptr;
    });
    if (found) return found;
  }
  throw AutomationError("no element " + std::to_string(static_cast<std::uint64_t>(handle)) +
                        " in the window");
}

Element* Target(WindowState& w, ElementHandle handle) {
  Element* e = FindHandle(w, handle);
  if (!html::IsBlocked(w, e)) return e;
  throw AutomationError("element " + std::to_string(static_cast<std::uint64_t>(handle)) + " is " +
                        (html::IsShownIn(w, e) ? "disabled" : "hidden"));
}

void Fire(Element* target, Element* source, UINT cmd) {
  html::BehaviorEventParams params{cmd, target, source, html::BY_CODE};
  html::Dispatch(target, html::HANDLE_BEHAVIOR_EVENT, &params);
}

// The element without its element children: tag, attributes, state, value.
nlohmann::json DumpNode(const Element* e, bool visible) {
  nlohmann::json node{{"tag", e->tag}};
  nlohmann::json attributes = nlohmann::json::object();
  const bool password = html::IsPassword(e);
  for (const auto& a : e->attributes)
    attributes[a.name] =
        password && a.name == "value" && !a.value.empty() ? html::kPasswordMask : ToUtf8(a.value);
  if (!attributes.empty()) node["attributes"] = attributes;
  if (e->state) node["state"] = e->state;
  node["visible"] = visible;
  html::Widget widget = html::WidgetOf(e);
  if (widget != html::Widget::Plain && widget != html::Widget::Button && widget != html::Widget::Link) {
    html::Value value = html::WidgetValue(e);
    if (auto* i = std::get_if<int>(&value.data)) node["value"] = *i;
    if (auto* s = std::get_if<std::wstring>(&value.data))
      node["value"] = password && !s->empty() ? html::kPasswordMask : ToUtf8(*s);
  }
  return node;
}

// The window's document, frames' documents included. The walk keeps its own
// stack, so the depth of pages and frames never reaches the thread's stack,
// and hands each element's visibility down, so that it takes time in
// proportion to the number of elements; a request cut ends it at the next.
nlohmann::json DumpDocument(const WindowState& w) {
  struct Pending {
    const Element* element;
    html::Shown shown;
    nlohmann::json node;
    nlohmann::json children = nlohmann::json::array();
    std::size_t next = 0;
    bool elementChildren = false;
  };
  std::vector<Pending> stack;
  const html::Shown rootShown = html::ShownBelow({}, w.root, w.mediaVars);
  stack.push_back({w.root, rootShown, DumpNode(w.root, rootShown.Visible())});
  for (;;) {
    EndIfCut();
    Pending& current = stack.back();
    const Element* e = current.element;
    if (current.next < e->children.size()) {
      const Element* child = e->children[current.next++];
      if (!child->IsElement()) continue;
      current.elementChildren = true;
      const html::Shown shown = html::ShownBelow(current.shown, child, w.mediaVars);
      stack.push_back({child, shown, DumpNode(child, shown.Visible())});
      continue;
    }
    if (!current.children.empty()) current.node["children"] = std::move(current.children);
    if (!current.elementChildren) {
      std::wstring text = html::TextOf(e);
      if (!text.empty()) current.node["text"] = ToUtf8(text);
    }
    nlohmann::json done = std::move(current.node);
    stack.pop_back();
    if (stack.empty()) return done;
    Pending& parent = stack.back();
    // A child of another document is a frame's page.
    if (e->document == parent.element->document)
      parent.children.push_back(std::move(done));
    else
      parent.node["document"] = std::move(done);
  }
}

// The value as nlohmann::json's dump(1) writes it, without its recursion, and
// with levels deeper than kDeepestIndent indented as that level: the text of a
// deep tree grows in proportion to the tree, not to the square of its depth.
// A request cut ends the writing at the next value.
constexpr std::size_t kDeepestIndent = 64;

std::string IndentedText(const nlohmann::json& top) {
  const auto indent = [](std::size_t depth) { return std::string(std::min(depth, kDeepestIndent), ' '); };
  struct Open {
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;
    bool first = true;
  };
  std::string text;
  std::vector<Open> stack;
  const auto write = [&](const nlohmann::json& value) {
    if (value.is_structured() && !value.empty()) {
      text += value.is_object() ? '{' : '[';
      stack.push_back({&value, value.cbegin()});
    } else {
      text += value.dump();
    }
  };
  write(top);
  while (!stack.empty()) {
    EndIfCut();
    Open& open = stack.back();
    if (open.next == open.value->cend()) {
      const char close = open.value->is_object() ? '}' : ']';
      stack.pop_back();
      text += '\n' + indent(stack.size()) + close;
      continue;
    }
    text += open.first ? "\n" : ",\n";
    open.first = false;
    text += indent(stack.size());
    if (open.value->is_object()) text += nlohmann::json(open.next.key()).dump() + ": ";
    const nlohmann::json& value = *open.next++;
    write(value);
  }
  return text;
}

UINT KeyCode(const std::wstring& name) {
  if (name == L"BACK") return VK_BACK;
  if (name == L"DELETE") return VK_DELETE;
  if (name == L"ENTER") return VK_RETURN;
  if (name == L"TAB") return VK_TAB;
  throw AutomationError("unknown key {" + ToUtf8(name) + "}");
}

}  // namespace

std::chrono::milliseconds AutomationTimeout() {
  const auto text = Machine::Current().Setting("/ui/automationTimeoutMs");
  const auto value = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > 0 && value.get<std::uint64_t>() <= 3'600'000)
    return std::chrono::milliseconds(value.get<std::uint64_t>());
  return kDefaultAutomationTimeout;
}

std::vector<WindowEntry> Windows() {
  std::vector<WindowEntry> entries;
  for (const auto& info : winsim::user::ListWindows())
    entries.push_back(
        {info.window, info.threadId, info.className, info.title, html::WindowOf(info.window) != nullptr});
  return entries;
}

std::string Dump(HWND window) {
  return RunOn(window, [window](WindowState& w) {
    nlohmann::json dump{{"window", Hex(window)}};
    if (w.root) dump["document"] = DumpDocument(w);
    return IndentedText(dump);
  });
}

namespace {

using Pick = std::function<Element*(WindowState&)>;

Pick BySelector(const std::string& selector) {
  return [selector](WindowState& w) { return Target(w, selector); };
}

Pick ByHandle(ElementHandle handle) {
  return [handle](WindowState& w) { return Target(w, handle); };
}

// `what` names the element in an error: the selector in quotes, or "element N".
void ClickOn(HWND window, const Pick& pick, const std::string& what) {
  RunOn(window, [window, pick, what](WindowState& w) {
    Element* e = pick(w);
    html::SetPointer(w, e);
    const LPARAM screen = MAKELPARAM(1, 1);
    if (SendMessageW(window, WM_NCHITTEST, 0, screen) != HTCLIENT)
      throw AutomationError(what + " is part of the window's caption");
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, screen);
    SendMessageW(window, WM_LBUTTONUP, 0, screen);
    return std::string();
  });
}

void SetValueOf(HWND window, const Pick& pick, const std::wstring& value) {
  RunOn(window, [pick, value](WindowState& w) {
    Element* e = pick(w);
    html::SetWidgetValue(e, html::Value{value});
    switch (html::WidgetOf(e)) {
      case html::Widget::TextInput:
      case html::Widget::Progress:
        Fire(e, e, html::EDIT_VALUE_CHANGED);
        break;
      case html::Widget::Select: {
        Element* current = e;
        html::ForEachDescendant(e, [&](Element* option) {
          if (!(option->state & html::STATE_CURRENT)) return true;
          current = option;
          return false;
        });
        Fire(e, current, html::SELECT_SELECTION_CHANGED);
        break;
      }
      case html::Widget::Checkbox:
      case html::Widget::Option:
        Fire(e, e, html::BUTTON_STATE_CHANGED);
        break;
      default:
        break;
    }
    return std::string();
  });
}

void PressKeysOn(HWND window, const Pick& pick, const std::wstring& keys) {
  RunOn(window, [window, pick, keys](WindowState& w) {
    html::SetFocus(w, pick(w));
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == L'{') {
        size_t close = keys.find(L'}', i);
        if (close == std::wstring::npos)
          throw AutomationError("unclosed key name in \"" + ToUtf8(keys) + "\"");
        UINT code = KeyCode(keys.substr(i + 1, close - i - 1));
        SendMessageW(window, WM_KEYDOWN, code, 0);
        SendMessageW(window, WM_KEYUP, code, 0);
        i = close;
      } else {
        SendMessageW(window, WM_CHAR, keys[i], 0);
      }
    }
    return std::string();
  });
}

// An absolute address on the same scheme and host as the document's.
bool SameOrigin(const std::wstring& url, const std::wstring& document) {
  const auto originOf = [](const std::wstring& address) -> std::optional<std::wstring> {
    const size_t scheme = address.find(L"://");
    if (scheme == std::wstring::npos || scheme == 0) return std::nullopt;
    const size_t path = address.find(L'/', scheme + 3);
    return address.substr(0, path);
  };
  const auto origin = originOf(document);
  if (!origin || originOf(url) != origin || url.find(L'\\') != std::wstring::npos) return false;
  // No "." or ".." segment: the address names the file it spells.
  const std::wstring path = url.substr(origin->size(), url.find_first_of(L"?#") - origin->size()) + L"/";
  return path.find(L"/./") == std::wstring::npos && path.find(L"/../") == std::wstring::npos;
}

}  // namespace

void Click(HWND window, const std::string& selector) {
  ClickOn(window, BySelector(selector), "\"" + selector + "\"");
}

void Click(HWND window, ElementHandle element) {
  ClickOn(window, ByHandle(element), "element " + std::to_string(static_cast<std::uint64_t>(element)));
}

void SetValue(HWND window, const std::string& selector, const std::wstring& value) {
  SetValueOf(window, BySelector(selector), value);
}

void SetValue(HWND window, ElementHandle element, const std::wstring& value) {
  SetValueOf(window, ByHandle(element), value);
}

void PressKeys(HWND window, const std::string& selector, const std::wstring& keys) {
  PressKeysOn(window, BySelector(selector), keys);
}

void PressKeys(HWND window, ElementHandle element, const std::wstring& keys) {
  PressKeysOn(window, ByHandle(element), keys);
}

MirrorPage MirrorDocument(HWND window, const std::string& links, std::optional<ElementHandle> frame) {
  // The copy and the pages together take at most the time-out, the wait for
  // another picture of the window included.
  const RequestTime time;
  const auto state = StateOf(window);
  std::lock_guard lock(state->mirrorMutex);
  // The window's thread only copies its documents; the copy goes to this
  // thread with the work (it may outlive a timed-out wait).
  auto snapshot = std::make_shared<std::unique_ptr<html::MirrorSnapshot>>();
  RunOn(
      window,
      [snapshot](WindowState& w) {
        *snapshot = std::make_unique<html::MirrorSnapshot>(w);
        return std::string();
      },
      time);
  const html::MirrorSnapshot& copy = **snapshot;
  if (!copy.root()) throw AutomationError("the window shows no document");
  const auto page = [&](const Element* root) {
    auto written = html::MirrorPage(copy, root, links, {nullptr, time.deadline});
    if (!written)
      throw AutomationError("the picture of window " + Hex(window) + " was not written within " +
                            std::to_string(time.timeout.count()) + " ms");
    return std::move(*written);
  };
  std::size_t hash = 0;
  for (const Element* root : copy.documentRoots()) hash = hash * 31 + std::hash<std::string>()(page(root));
  if (hash != state->mirrorHash || state->mirrorRevision == 0) {
    state->mirrorHash = hash;
    ++state->mirrorRevision;
  }
  const Element* root = copy.root();
  if (frame) {
    const Element* holder = copy.Find(static_cast<std::uint64_t>(*frame));
    if (!holder)
      throw AutomationError("no element " + std::to_string(static_cast<std::uint64_t>(*frame)) +
                            " in the window");
    if (holder->tag != "frame" || holder->children.empty())
      throw AutomationError("element " + std::to_string(static_cast<std::uint64_t>(*frame)) +
                            " holds no page");
    root = holder->children.front();
  }
  return MirrorPage{state->mirrorRevision, page(root)};
}

std::string MirrorFile(HWND window, const std::wstring& url, const std::string& links) {
  return RunOn(window, [url, links](WindowState& w) {
    if (!w.root || !SameOrigin(url, w.root->document->url))
      throw AutomationError("\"" + ToUtf8(url) + "\" lies outside the window's pages");
    const auto data = html::RequestData(w, url, nullptr);
    if (!data) throw AutomationError("no file " + ToUtf8(url));
    std::wstring path = url.substr(0, url.find_first_of(L"?#"));
    if (winsim::ToLower(path).ends_with(L".css")) return html::MirrorSheet(*data, url, w.mediaVars, links);
    return *data;
  });
}

void Close(HWND window) {
  // Alt+F4 is input: it reaches the window through its queue, so the
  // window's loop sees a message and can notice that the window went.
  if (!PostMessageW(window, WM_CLOSE, 0, 0)) throw AutomationError("window " + Hex(window) + " is gone");
}

bool CanAct(HWND window, const std::string& selector) {
  if (!html::ParseSelectorList(selector)) throw AutomationError("bad selector \"" + selector + "\"");
  return RunOn(window, [selector](WindowState& w) {
           try {
             Target(w, selector);
             return std::string("1");
           } catch (const AutomationError&) {
             return std::string();
           }
         }) == "1";
}

void AnswerBox(HWND box, int button) {
  if (!winsim::user::FindMessageBox(box))
    throw AutomationError("window " + Hex(box) +
                          " is no open message box; a page's own confirmation is answered by clicking its "
                          "button (winsim ui click PID WINDOW SELECTOR)");
  if (!winsim::user::AnswerMessageBox(box, button))
    throw AutomationError("the message box has no button " + std::to_string(button) + " it can click now");
}

void SelectFolder(HWND box, const std::wstring& folder) {
  if (!winsim::user::SelectBrowserFolder(box, folder))
    throw AutomationError("window " + Hex(box) + " is no open folder browser");
}

}  // namespace winsim::ui
