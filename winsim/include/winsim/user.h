// Windows, window classes, per-thread message queues and message boxes.
//
// Every thread gets its queue on its first call of this area. A window belongs
// to the thread that created it: its window procedure runs on that thread,
// from DispatchMessageW for posted messages and inside SendMessageW (directly
// on the owner thread, or while the owner waits in GetMessageW or in a
// SendMessageW of its own when sent from another thread). Window handles are
// never reused, so a handle of a destroyed window stays invalid. The windows
// of a thread are gone when the thread ends.
//
// Message boxes are answered without a screen: machine.json's "dialogs" lists
// rules, the first one whose "caption" equals the box's caption and whose
// "text" is part of its text decides:
//   {"dialogs": [{"caption": "Installation error", "text": "disk", "answer": [4, 2]},
//                {"answer": "automation"}]}
// A numeric answer (or the n-th of a list, the last one repeated) clicks that
// button; "automation" leaves the box open until someone answers it (see
// AnswerMessageBox); a box that no rule matches gets its default button. Each
// box is recorded in <root>/system/message_boxes.jsonl.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <winsim/types.h>

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using HICON = struct HICON__*;
using HCURSOR = HICON;
using HBRUSH = struct HBRUSH__*;
using HMENU = struct HMENU__*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
  bool operator==(const RECT&) const = default;
};
using HMONITOR = struct HMONITOR__*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))

inline constexpr UINT GW_OWNER = 4;

// The extra bytes of a dialog window.
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = sizeof(LRESULT);
inline constexpr int DWLP_USER = DWLP_DLGPROC + sizeof(DLGPROC);

// An in-memory dialog template: this header, then the menu, the window class
// and the title, each a WORD 0 (none or the default), 0xFFFF and an ordinal,
// or a string of WCHARs ending in 0. The simulated dialogs have no controls.
#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
#pragma pack(pop)
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};

inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr LPARAM MAKELPARAM(int low, int high) {
  return static_cast<LPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* windowClass);

// Sends WM_NCCREATE and WM_CREATE (lParam: the CREATESTRUCTW) before it
// returns; a window procedure answering FALSE / -1 to them fails the call.
// A child window (WS_CHILD) then tells its parent with WM_PARENTNOTIFY
// (WM_CREATE and its id in the high word; lParam the child), unless it has
// WS_EX_NOPARENTNOTIFY. CW_USEDEFAULT places and sizes at 0.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// A child window first tells its parent with WM_PARENTNOTIFY (WM_DESTROY and
// its id in the high word). Sends WM_DESTROY and WM_NCDESTROY, destroys the
// child and owned windows, drops the window's posted messages. Only the owner thread may (else
// ERROR_ACCESS_DENIED).
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// The id of the thread that owns the window (0 and ERROR_INVALID_WINDOW_HANDLE when gone).
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
DWORD GetCurrentThreadId();

// Placement. Top-level windows are placed in screen coordinates, child
// windows relative to their parent. Visibility is the WS_VISIBLE bit of the
// style and minimised the WS_MINIMIZE bit. A size change sends WM_SIZE.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL ScreenToClient(HWND window, POINT* point);
// Answers whether the window was visible before. A change of visibility
// sends WM_SHOWWINDOW (wParam TRUE when shown), as SWP_SHOWWINDOW and
// SWP_HIDEWINDOW of SetWindowPos do; a window that shows also sends it, with
// lParam SW_PARENTOPENING, to its visible child windows (which show with it).
inline constexpr LPARAM SW_PARENTOPENING = 3;
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
// Visible with all its ancestors.
BOOL IsWindowVisible(HWND window);
BOOL IsIconic(HWND window);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
// Answers the previous parent. A null parent makes the window top-level.
HWND SetParent(HWND child, HWND parent);
// The parent of a child window, the owner of a top-level one.
HWND GetParent(HWND window);
// GW_OWNER: the owner of a top-level window (null for a child window).
HWND GetWindow(HWND window, UINT command);
// A window that stands for the screen; as the parent or owner of a new
// top-level window it gives none.
HWND GetDesktopWindow();
// A top-level window of this process by class name (case-insensitive) and,
// unless null, title. "Shell_TrayWnd" without a title is the taskbar while
// the desktop shell runs: the strip of the primary monitor below its work
// area (GetWindowRect, IsWindow).
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// The simulated pointer's position on the screen.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

// Monitors come from machine.json, primary first:
//   {"monitors": [{"rect": {"left": 0, "top": 0, "right": 1920, "bottom": 1080},
//                  "workArea": {"left": 0, "top": 0, "right": 1920, "bottom": 1040}}, ...]}
// Without the member there is one monitor with the machine's work area.
// A monitor's handle stands for its place in that list.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// SPI_GETWORKAREA: the primary monitor's work area into a RECT.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);

// Blocks until a message arrives; FALSE for WM_QUIT, -1 for a bad window.
// WM_QUIT comes only once no posted message is left.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
// There is no keyboard layout: key input arrives as WM_CHAR already, so
// nothing is ever translated.
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// One number from 0xC000 per name (compared without case) on the whole machine.
UINT RegisterWindowMessageW(LPCWSTR name);

// A modal dialog box: the window of the template (default class "#32770",
// placed and sized by the template's numbers) is made an owned window of
// `owner`, gets WM_INITDIALOG with `param` and is shown when its style says
// so. Its procedure answers TRUE when it handled a message; the result of a
// handled message is then its DWLP_MSGRESULT. The modal loop disables the
// owner, dispatches the thread's messages until EndDialog, destroys the box
// and enables the owner again; a WM_QUIT it meets ends it (answer 0) and is
// posted again. -1 when the box cannot be made (also machine.json
// "/failures/DialogBoxIndirectParamW").
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM param);
// Hides the box at once, as Windows does; its modal loop ends when it next
// looks, which a modal loop started meanwhile on the thread defers.
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// A modal loop on the calling thread that dispatches its messages until the
// box is answered (see above); answers the button's id.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

inline constexpr int SM_SERVERR2 = 89;
// System metrics of the machine: SM_SERVERR2 is machine.json's "/os/serverR2"
// (0 when absent). Every other index answers 0, as Windows does for an index
// it does not know.
int GetSystemMetrics(int index);
// Icons: LoadIconW finds a GROUP_ICON resource of the module (null with
// ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND when it has
// none); the handle names the module and resource.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT LR_LOADTRANSPARENT = 0x0020;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;
inline constexpr int kDefaultIconSize = 32;
// IMAGE_ICON only: the GROUP_ICON resource at cx by cy (0 with
// LR_DEFAULTSIZE: kDefaultIconSize), one handle per resource and size.
// Other types answer null with ERROR_INVALID_PARAMETER.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
// WM_SETICON (wParam ICON_SMALL or ICON_BIG) keeps the icon in the window
// and answers the previous one; WM_GETICON answers it.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Popup menus. TrackPopupMenu is modal: with machine.json "menus" set to
// "automation" it waits, dispatching the thread's messages, until
// winsim::user::ChooseMenuItem picks an item or dismisses the menu; otherwise
// the menu is dismissed at once. With TPM_RETURNCMD it answers the chosen
// command (0 when dismissed), else it posts WM_COMMAND to the owner.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
HMENU CreatePopupMenu();
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL DestroyMenu(HMENU menu);

// The notification area of the desktop shell, kept in the machine
// (<root>/system/notification_area.json). It exists while an "explorer.exe"
// runs; without one every call fails.
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x01;
inline constexpr UINT NIF_ICON = 0x02;
inline constexpr UINT NIF_TIP = 0x04;
inline constexpr UINT NIF_INFO = 0x10;
struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
// cbSize tells the record's version: sizeof, or the offset of the field
// after its last one (the earlier versions end before guidItem, hBalloonIcon).
// Adding an icon that is there, or changing or deleting one that is not,
// fails.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// DPI awareness of the process: set once (SetProcessDPIAware makes an unset
// process system aware and answers TRUE also when it is set already).
// SetProcessDpiAwareness and GetProcessDpiAwareness are shcore.dll's, reached
// through LoadLibraryW(L"shcore.dll") and GetProcAddress from Windows 8.1 on.
// A second SetProcessDpiAwareness gives E_ACCESSDENIED, a value outside the
// enumeration E_INVALIDARG. GetProcessDpiAwareness reads any process of the
// machine (null: this one); E_INVALIDARG for one that does not run.
enum PROCESS_DPI_AWARENESS {
  PROCESS_DPI_UNAWARE = 0,
  PROCESS_SYSTEM_DPI_AWARE = 1,
  PROCESS_PER_MONITOR_DPI_AWARE = 2,
};
BOOL SetProcessDPIAware();
HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value);
HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* value);

namespace winsim::user {

struct NotifyIcon {
  DWORD processId = 0;
  HWND window = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::wstring tip;
  std::wstring balloonText;  // the last balloon
  std::wstring balloonTitle;
  UINT balloonTimeout = 0;
};
std::vector<NotifyIcon> NotificationArea();
// The taskbar starts again: the area is emptied and the registered message
// "TaskbarCreated" is posted to the top-level windows of this process.
void RestartShell();
// A click on an icon: its callback message (wParam the icon's id) with
// WM_LBUTTONDOWN or WM_RBUTTONUP in lParam, posted to its window. False when
// there is no such icon.
bool ClickNotifyIcon(HWND window, UINT id, UINT mouseMessage);

// An open popup menu of this process and its item texts by command.
struct OpenMenu {
  HMENU menu = nullptr;
  std::vector<std::pair<UINT_PTR, std::wstring>> items;
};
std::vector<OpenMenu> OpenMenus();
// Picks the item with `command` (0 dismisses) of an open menu; false when the
// menu is not open or has no such item.
bool ChooseMenuItem(HMENU menu, UINT_PTR command);

struct WindowInfo {
  HWND window = nullptr;
  DWORD threadId = 0;
  std::wstring className;
  std::wstring title;
  RECT rect{};            // on the screen
  HWND parent = nullptr;  // of a child window; the owner of a top-level one
  bool child = false;
  bool visible = false;  // it and its parents are shown
  bool topmost = false;
  // The place of the window's top-level window among this process's, 0 the
  // bottom: the topmost band above the rest, the later created, activated or
  // put on top above the earlier, an owned window above its owner.
  int z = 0;
};
// The windows of this process, oldest first.
std::vector<WindowInfo> ListWindows();
// Runs once per process, on the thread that creates the process's first
// window, before that window exists (the HTML engine starts serving the
// automation there). Set before the first window.
void SetFirstWindowHook(void (*hook)());
// Runs for each window of this process once it is no more, destroyed or
// taken by the end of its thread, after it left the window list (the HTML
// engine forgets it there and ends the requests that wait for it).
void SetWindowGoneHook(void (*hook)(HWND window));

// An open message box of this process ("#32770" windows). A folder browser
// is one too: caption "Browse For Folder", its title as text, OK and Cancel.
struct MessageBoxInfo {
  std::wstring caption;
  std::wstring text;
  UINT type = 0;
  bool folderBrowser = false;
  std::wstring folder;  // a browser's selection
  bool okEnabled = true;
};
std::optional<MessageBoxInfo> FindMessageBox(HWND box);
// Clicks a button of an open box from any thread; false (box unchanged) when
// the window is no open box or has no such button.
bool AnswerMessageBox(HWND box, int button);

// The modal folder browser behind the shell's SHBrowseForFolderW, answered
// like a message box. Selecting a folder enables OK for an absolute path
// (the browser's own rule), then `selected` runs; the owner's procedure may
// then send kBrowserEnableOk (lParam 0 disables, else enables). OK while
// disabled is refused. The "dialogs" rules that answer a browser are those
// with "folder": a path selects it and clicks OK (Cancel when OK is then
// disabled), null cancels; {"answer": "automation"} leaves it open; without
// a rule it is cancelled. Message boxes pass over "folder" rules.
inline constexpr UINT kBrowserEnableOk = WM_USER + 101;
struct FolderBrowserHooks {
  std::function<void(HWND)> initialized;
  std::function<void(HWND, const std::wstring&)> selected;
};
// The chosen folder; empty when cancelled.
std::optional<std::wstring> RunFolderBrowser(HWND owner, const std::wstring& title,
                                             const FolderBrowserHooks& hooks);
// Selects a folder in an open browser, from any thread, and returns once
// `selected` has run; false when the window is no open browser.
bool SelectBrowserFolder(HWND box, const std::wstring& folder);

struct Monitor {
  RECT rect{};
  RECT workArea{};
};
std::vector<Monitor> Monitors();
// Writes the machine's monitors (primary first) and sends WM_DISPLAYCHANGE
// (32 bits per pixel, the primary's width and height) to the top-level
// windows of this process. Throws std::invalid_argument, writing nothing, for
// no monitor or an impossible one: an empty or inverted rectangle, a
// coordinate outside -32768..32767, a work area outside its monitor. Monitors
// read from machine.json pass over such entries.
void ChangeMonitors(const std::vector<Monitor>& monitors);

struct MessageBoxRecord {
  DWORD processId = 0;
  std::wstring caption;
  std::wstring text;
  UINT type = 0;
  int answer = 0;
  int rule = -1;  // the "dialogs" rule that answered; -1 for none
};
// The boxes shown on this machine, in order.
std::vector<MessageBoxRecord> RecordedMessageBoxes();

// Gives the calling thread its message queue now (a thread otherwise gets it
// on its first message call), so that work can be sent to it.
void EnsureMessageQueue();
// Runs `work` on the thread `threadId` while that thread waits for messages
// (GetMessageW, a modal loop, the answer of a message it sent), as a message
// sent to one of its windows would, and returns once it ran. On the thread
// itself it runs at once. False, without running it, when the thread has no
// message queue or has ended.
bool RunOnThread(DWORD threadId, const std::function<void()>& work);

}  // namespace winsim::user
