// Message boxes and folder browsers without a screen: a "#32770" window of
// the calling thread, a modal loop that dispatches the thread's messages, and
// an answer from the machine's "dialogs" rules, the automation or the default
// button.
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <sstream>

#include <nlohmann/json.hpp>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/text.h>

#include "user_internal.h"

using nlohmann::json;

namespace winsim::user {
namespace {

// Runs message boxes and folder browsers as hidden windows whose answers are kept in one table. A
// box is opened and entered in g_boxes, the machine's rules are asked, and an answer they give is
// posted to the box; RunBox then dispatches messages until BoxProcedure has stored one. When the
// rules leave it open, the loop waits for AnswerMessageBox. Finished boxes are appended to a
// record file, which Decide reads back to step through a rule's list of answers. g_boxesMutex
// guards the table and is released before hooks run or messages are sent.
constexpr const wchar_t* kBoxClass = kDialogClass;

struct OpenBox {
  MessageBoxInfo info;
  // 0 means not answered yet; button ids start at 1, so none is mistaken for it.
  int answer = 0;
  std::function<void(HWND, const std::wstring&)> selected;  // a browser's
  std::wstring ruleFolder;                                  // the folder a rule chose
};

// A browser's own messages: select the folder lParam points to; the rule's
// folder and OK.
constexpr UINT kSelectFolder = WM_USER + 0x3A00;
constexpr UINT kRuleAnswer = WM_USER + 0x3A01;
constexpr wchar_t kBrowserCaption[] = L"Browse For Folder";

std::mutex g_boxesMutex;
std::map<HWND, OpenBox> g_boxes;

// The low four bits of the type pick the set, listed in the order DefaultButton counts in. The
// arrays are static, so the span stays valid after the return. An unknown set gives an empty span.
std::span<const int> Buttons(UINT type) {
  static constexpr int kOk[] = {IDOK};
  static constexpr int kOkCancel[] = {IDOK, IDCANCEL};
  static constexpr int kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
  static constexpr int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL};
  static constexpr int kYesNo[] = {IDYES, IDNO};
  static constexpr int kRetryCancel[] = {IDRETRY, IDCANCEL};
  static constexpr int kCancelTryContinue[] = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
  switch (type & 0xF) {
    case MB_OK:
      return kOk;
    case MB_OKCANCEL:
      return kOkCancel;
    case MB_ABORTRETRYIGNORE:
      return kAbortRetryIgnore;
    case MB_YESNOCANCEL:
      return kYesNoCancel;
    case MB_YESNO:
      return kYesNo;
    case MB_RETRYCANCEL:
      return kRetryCancel;
    case MB_CANCELTRYCONTINUE:
      return kCancelTryContinue;
    default:
      return {};
  }
}

bool HasButton(UINT type, int button) {
  for (int candidate : Buttons(type))
    if (candidate == button) return true;
  return false;
}

// Bits 8 to 11 hold the default button's place, counted from 0. For 0x104, MB_YESNO with
// MB_DEFBUTTON2, the index is 1 and the result IDNO; an index past the end gives the first button.
// The type must name a known set, as front() needs a button: MessageBoxW turns others away before
// it gets here.
int DefaultButton(UINT type) {
  const auto buttons = Buttons(type);
  const std::size_t index = (type >> 8) & 0xF;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

std::filesystem::path RecordFile() {
  return Machine::Current().SystemDir() / "message_boxes.jsonl";
}

// How the machine's rules answer a box: a button, nothing (the automation
// answers) or the default button when no rule matches.
struct Decision {
  std::optional<int> button;
  // Index of the rule that matched, -1 when none did; it goes into the record.
  int rule = -1;
};

// Takes the first rule that fits. A caption must be equal, a text need only occur within the box's
// text, and a key the rule leaves out fits any box.
Decision Decide(const MessageBoxInfo& box) {
  const auto text = Machine::Current().Setting("/dialogs");
  // Parses without exceptions: broken JSON gives a discarded value, which is no array and so leads
  // to the default button.
  const json rules = text ? json::parse(*text, nullptr, false) : json();
  if (!rules.is_array()) return {DefaultButton(box.type)};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const json& rule = rules[i];
    if (!rule.is_object()) continue;
    if (rule.contains("caption") &&
        !(rule["caption"].is_string() && FromUtf8(rule["caption"].get<std::string>()) == box.caption))
      continue;
    if (rule.contains("text") &&
        !(rule["text"].is_string() &&
          box.text.find(FromUtf8(rule["text"].get<std::string>())) != std::wstring::npos))
      continue;
    // A rule with a folder is meant for browsers and is left to DecideFolder.
    if (rule.contains("folder")) continue;
    const json& answer = rule.value("answer", json());
    if (answer == "automation") return {std::nullopt, static_cast<int>(i)};
    int button = DefaultButton(box.type);
    if (answer.is_number_integer()) button = answer.get<int>();
    if (answer.is_array() && !answer.empty()) {
      std::size_t earlier = 0;
      // A list answers one box after the other. With [6, 7] the first match finds no earlier
      // record and takes 6, the second takes 7, and later ones stay at the last entry. The count
      // comes from the record file, so boxes of other processes on the machine count too.
      for (const auto& record : RecordedMessageBoxes()) earlier += record.rule == static_cast<int>(i) ? 1 : 0;
      const json& pick = answer[std::min(earlier, answer.size() - 1)];
      if (pick.is_number_integer()) button = pick.get<int>();
    }
    // BoxProcedure ignores a button the box does not have, which would leave the loop waiting; the
    // default takes its place.
    return {HasButton(box.type, button) ? button : DefaultButton(box.type), static_cast<int>(i)};
  }
  return {DefaultButton(box.type)};
}

// How the rules answer a browser: a folder to choose, nothing (the
// automation answers) or Cancel (an empty folder).
struct FolderDecision {
  std::optional<std::wstring> folder;
  int rule = -1;
};

// Matches caption and text as Decide does, but stops only at a rule that names a folder or leaves
// the answer to the automation. Without such a rule, or with a folder that is not a string, the
// browser is cancelled.
FolderDecision DecideFolder(const MessageBoxInfo& box) {
  const auto text = Machine::Current().Setting("/dialogs");
  const json rules = text ? json::parse(*text, nullptr, false) : json();
  if (!rules.is_array()) return {std::wstring()};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const json& rule = rules[i];
    if (!rule.is_object()) continue;
    if (rule.contains("caption") &&
        !(rule["caption"].is_string() && FromUtf8(rule["caption"].get<std::string>()) == box.caption))
      continue;
    if (rule.contains("text") &&
        !(rule["text"].is_string() &&
          box.text.find(FromUtf8(rule["text"].get<std::string>())) != std::wstring::npos))
      continue;
    if (rule.value("answer", json()) == "automation") return {std::nullopt, static_cast<int>(i)};
    if (!rule.contains("folder")) continue;
    const json& folder = rule["folder"];
    return {folder.is_string() ? FromUtf8(folder.get<std::string>()) : std::wstring(), static_cast<int>(i)};
  }
  return {std::wstring()};
}

// Wants a drive letter, a colon and a slash: "C:\Data" passes, "C:" and "Data" do not.
bool IsAbsoluteFolder(const std::wstring& path) {
  return path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
         (path[2] == L'\\' || path[2] == L'/');
}

// Selects the folder on the box's thread: the browser's own rule for OK,
// then the owner's hook.
void Select(HWND box, const std::wstring& folder) {
  // Copied out so that the hook runs without the lock: it may send kBrowserEnableOk back to the
  // box, whose handling takes the same mutex and would deadlock.
  std::function<void(HWND, const std::wstring&)> selected;
  {
    std::lock_guard lock(g_boxesMutex);
    const auto it = g_boxes.find(box);
    if (it == g_boxes.end() || !it->second.info.folderBrowser) return;
    it->second.info.folder = folder;
    // Set before the hook runs, so that the hook has the last word on whether OK is enabled.
    it->second.info.okEnabled = IsAbsoluteFolder(folder);
    selected = it->second.selected;
  }
  if (selected) selected(box, folder);
}

bool OkRefused(const OpenBox& box, int button) {
  return box.info.folderBrowser && button == IDOK && !box.info.okEnabled;
}

void Record(const MessageBoxInfo& box, int answer, int rule) {
  const json line{{"process", GetCurrentProcessId()},
                  {"caption", ToUtf8(box.caption)},
                  {"text", ToUtf8(box.text)},
                  {"type", box.type},
                  {"answer", answer},
                  {"rule", rule}};
  // dump() escapes line breaks inside strings, so a box with a text of several lines still takes
  // one line, as RecordedMessageBoxes expects.
  const std::string bytes = line.dump() + "\n";
  std::error_code error;
  std::filesystem::create_directories(RecordFile().parent_path(), error);
  hostfile::AppendLine(RecordFile(), bytes);
}

LRESULT BoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSelectFolder) {
    Select(window, *reinterpret_cast<const std::wstring*>(lParam));
    return 1;
  }
  if (message == kRuleAnswer) {
    std::wstring folder;
    {
      std::lock_guard lock(g_boxesMutex);
      folder = g_boxes[window].ruleFolder;
    }
    // Outside the lock, which Select takes itself and must not hold while the hook runs.
    Select(window, folder);
    std::lock_guard lock(g_boxesMutex);
    OpenBox& box = g_boxes[window];
    // An answer stored while the hook ran is kept. Otherwise the rule's folder is accepted only if
    // OK is still enabled after the hook; if not, the browser is cancelled.
    if (box.answer == 0) box.answer = box.info.okEnabled ? IDOK : IDCANCEL;
    return 0;
  }
  if (message == kBrowserEnableOk) {
    std::lock_guard lock(g_boxesMutex);
    const auto it = g_boxes.find(window);
    if (it != g_boxes.end() && it->second.info.folderBrowser) it->second.info.okEnabled = lParam != 0;
    return 0;
  }
  if (message != WM_COMMAND) return DefWindowProcW(window, message, wParam, lParam);
  std::lock_guard lock(g_boxesMutex);
  const auto it = g_boxes.find(window);
  const int button = static_cast<int>(LOWORD(wParam));
  // The first valid button wins, later ones are dropped. Nothing is closed here: RunBox sees the
  // answer once this message has been dispatched.
  if (it != g_boxes.end() && it->second.answer == 0 && HasButton(it->second.info.type, button) &&
      !OkRefused(it->second, button))
    it->second.answer = button;
  return 0;
}

}  // namespace

// Only the first call registers the class, so each box can call this before it opens its window.
void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW boxClass{};
    boxClass.cbSize = sizeof boxClass;
    boxClass.lpfnWndProc = BoxProcedure;
    boxClass.cbWndExtra = kDialogWindowExtra;
    boxClass.lpszClassName = kBoxClass;
    RegisterClassExW(&boxClass);
  });
}

namespace {

int AnswerOf(HWND box) {
  std::lock_guard lock(g_boxesMutex);
  return g_boxes[box].answer;
}

}  // namespace

std::optional<MessageBoxInfo> FindMessageBox(HWND box) {
  std::lock_guard lock(g_boxesMutex);
  const auto it = g_boxes.find(box);
  // An answered box is hidden from callers, though its entry stays until RunBox removes it.
  if (it == g_boxes.end() || it->second.answer != 0) return std::nullopt;
  return it->second.info;
}

// True means only that the answer was posted. BoxProcedure checks the button and OK again, as the
// box may have changed before the message is handled.
bool AnswerMessageBox(HWND box, int button) {
  const auto info = FindMessageBox(box);
  return info && HasButton(info->type, button) &&
         !(info->folderBrowser && button == IDOK && !info->okEnabled) &&
         PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
}

bool SelectBrowserFolder(HWND box, const std::wstring& folder) {
  // SendMessageW returns only after the box has handled the message, so passing a pointer to the
  // caller's string is enough. The 1 is BoxProcedure's reply to kSelectFolder.
  const auto info = FindMessageBox(box);
  return info && info->folderBrowser &&
         SendMessageW(box, kSelectFolder, 0, reinterpret_cast<LPARAM>(&folder)) == 1;
}

namespace {

// Opens a box of the calling thread; null when no window could be made.
HWND OpenBoxWindow(OpenBox box) {
  RegisterDialogClass();
  const HWND window = CreateWindowExW(0, kBoxClass, box.info.caption.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                      nullptr, nullptr, nullptr);
  if (!window) return nullptr;
  std::lock_guard lock(g_boxesMutex);
  // The handle is known only now, so messages sent during creation reach BoxProcedure while the
  // box has no entry yet.
  g_boxes[window] = std::move(box);
  return window;
}

// Dispatches the thread's messages until the box is answered (a quit
// message answers `quitAnswer`), then closes it: the answer and the box as
// it was last.
std::pair<int, MessageBoxInfo> RunBox(HWND box, int quitAnswer) {
  std::optional<int> quitCode;
  MSG message{};
  while (AnswerOf(box) == 0) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
      // The loop that waits for the quit message still gets it after the box.
      quitCode = static_cast<int>(message.wParam);
      std::lock_guard lock(g_boxesMutex);
      g_boxes[box].answer = quitAnswer;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  std::pair<int, MessageBoxInfo> result;
  {
    std::lock_guard lock(g_boxesMutex);
    // Answer and details are copied and the entry removed under one lock, so that no change slips
    // in between and the box can no longer be found when its window goes.
    result = {g_boxes[box].answer, g_boxes[box].info};
    g_boxes.erase(box);
  }
  DestroyWindow(box);
  if (quitCode) PostQuitMessage(*quitCode);
  return result;
}

}  // namespace

std::optional<std::wstring> RunFolderBrowser(HWND owner, const std::wstring& title,
                                             const FolderBrowserHooks& hooks) {
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return std::nullopt;
  }
  // OK starts disabled, as no folder is selected yet. The title is stored as the box's text, where
  // rules can match it.
  OpenBox open{MessageBoxInfo{kBrowserCaption, title, MB_OKCANCEL, true, std::wstring(), false}, 0,
               hooks.selected, std::wstring()};
  // Kept for DecideFolder, since `open` is moved into the table on the next line.
  const MessageBoxInfo info = open.info;
  const HWND box = OpenBoxWindow(std::move(open));
  if (!box) return std::nullopt;
  // Runs before a rule's answer is posted, so what the hook sets up comes first and the rule's
  // folder then replaces it.
  if (hooks.initialized) hooks.initialized(box);
  const FolderDecision decision = DecideFolder(info);
  // An empty folder cancels, a named one is stored in the box for kRuleAnswer to pick up, and no
  // value at all leaves the loop waiting for the automation.
  if (decision.folder && decision.folder->empty()) {
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  } else if (decision.folder) {
    {
      std::lock_guard lock(g_boxesMutex);
      g_boxes[box].ruleFolder = *decision.folder;
    }
    PostMessageW(box, kRuleAnswer, 0, 0);
  }
  const auto [answer, last] = RunBox(box, IDCANCEL);
  // The record's text is the chosen folder instead of the title, and empty after Cancel.
  Record(MessageBoxInfo{last.caption, answer == IDOK ? last.folder : std::wstring(), last.type, true,
                        last.folder, last.okEnabled},
         answer, decision.rule);
  if (answer != IDOK) return std::nullopt;
  return last.folder;
}

std::vector<MessageBoxRecord> RecordedMessageBoxes() {
  std::vector<MessageBoxRecord> records;
  std::istringstream in(hostfile::Read(RecordFile()).value_or(std::string()));
  // A missing file gives no records. Lines that are not JSON objects are skipped, and a missing
  // field gets its default, such as -1 for the rule.
  for (std::string line; std::getline(in, line);) {
    const json entry = json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    records.push_back({entry.value("process", DWORD{0}), FromUtf8(entry.value("caption", std::string())),
                       FromUtf8(entry.value("text", std::string())), entry.value("type", UINT{0}),
                       entry.value("answer", 0), entry.value("rule", -1)});
  }
  return records;
}

}  // namespace winsim::user

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  using namespace winsim::user;
  // Checked before a window is opened, with 0 as the result of failure. Past this point the type
  // has at least one button, which DefaultButton relies on.
  if ((owner && !IsWindow(owner)) || Buttons(type).empty()) {
    SetLastError(owner && !IsWindow(owner) ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  const MessageBoxInfo info{
      caption ? caption : L"Error", text ? text : L"", type, false, std::wstring(), true};
  const HWND box = OpenBoxWindow(OpenBox{info, 0, nullptr, std::wstring()});
  if (!box) return 0;
  const Decision decision = Decide(info);
  // The posted answer waits in the thread's queue until RunBox fetches it. Without a button
  // nothing is posted, and the loop runs until the automation answers or a quit message picks the
  // default button.
  if (decision.button) PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(*decision.button), 0);
  const int answer = RunBox(box, DefaultButton(type)).first;
  Record(info, answer, decision.rule);
  return answer;
}
