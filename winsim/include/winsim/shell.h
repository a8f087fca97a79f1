// The desktop shell: its automation objects (the shell-windows collection,
// the desktop's browser and view, the folder view's application object with
// its ShellExecute) and ShellExecuteExW/ShellExecuteW.
//
// The desktop shell runs while an "explorer.exe" is in the machine's process
// table. Programs started through the desktop's application object run as the
// desktop user: unelevated, with the shell as their parent. ShellExecuteExW
// starts them from the caller, with the caller's elevation ("runas": elevated,
// which only an administrator gets). Documents and URLs open with the command
// of their class under HKEY_CLASSES_ROOT (".ext" or the URL scheme, then
// <class>\shell\<verb>\command, "%1" standing for the file).
#pragma once

#include <vector>

#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/files.h>
#include <winsim/types.h>
#include <winsim/user.h>  // show commands

// ---------------------------------------------------------------------------
// Automation objects of the shell.

inline constexpr int SWC_EXPLORER = 0;
inline constexpr int SWC_BROWSER = 1;
inline constexpr int SWC_3RDPARTY = 2;
inline constexpr int SWC_CALLBACK = 4;
inline constexpr int SWC_DESKTOP = 8;
inline constexpr int SWFO_NEEDDISPATCH = 1;
inline constexpr int SWFO_INCLUDEPENDING = 2;
inline constexpr int SWFO_COOKIEPASSED = 4;
inline constexpr UINT SVGIO_BACKGROUND = 0;
inline constexpr UINT SVGIO_SELECTION = 1;

struct IShellView;

struct IServiceProvider : IUnknown {
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

 protected:
  ~IServiceProvider() = default;
};

struct IShellWindows : IDispatch {
  virtual HRESULT get_Count(LONG* count) = 0;
  // The window of a location; `dispatch` (with SWFO_NEEDDISPATCH) is null and
  // the answer S_FALSE when there is none.
  virtual HRESULT FindWindowSW(VARIANT* location, VARIANT* locationRoot, int windowClass, LONG* window,
                               int options, IDispatch** dispatch) = 0;

 protected:
  ~IShellWindows() = default;
};

struct IShellBrowser : IUnknown {
  virtual HRESULT QueryActiveShellView(IShellView** view) = 0;

 protected:
  ~IShellBrowser() = default;
};

struct IShellView : IUnknown {
  virtual HRESULT GetItemObject(UINT item, REFIID iid, void** object) = 0;

 protected:
  ~IShellView() = default;
};

struct IShellFolderViewDual : IDispatch {
  virtual HRESULT get_Application(IDispatch** application) = 0;

 protected:
  ~IShellFolderViewDual() = default;
};

struct IShellDispatch : IDispatch {
 protected:
  ~IShellDispatch() = default;
};

struct IShellDispatch2 : IShellDispatch {
  // Starts `file` with the arguments, folder and verb (string variants; empty
  // or absent for none, the default verb when the verb is empty) as the
  // desktop user. S_OK once the request is accepted; a program that then
  // fails to start is not reported back.
  virtual HRESULT ShellExecute(BSTR file, VARIANT arguments, VARIANT directory, VARIANT operation,
                               VARIANT show) = 0;

 protected:
  ~IShellDispatch2() = default;
};

inline constexpr CLSID CLSID_ShellWindows{
    0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
inline constexpr IID IID_IShellWindows{
    0x85CB6900, 0x4D95, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
inline constexpr IID IID_IServiceProvider{
    0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
inline constexpr GUID SID_STopLevelBrowser{
    0x4C96BE40, 0x915C, 0x11CF, {0x99, 0xD3, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};
inline constexpr IID IID_IShellBrowser{
    0x000214E2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellView{
    0x000214E3, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellFolderViewDual{
    0xE7A1AF80, 0x4D96, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};
inline constexpr IID IID_IShellDispatch{
    0xD8F015C0, 0xC278, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID IID_IShellDispatch2{
    0xA4C6892C, 0x3BA9, 0x11D2, {0x9D, 0xEA, 0x00, 0xC0, 0x4F, 0xB1, 0x61, 0x62}};

WINSIM_COM_INTERFACE(IServiceProvider, IUnknown, IID_IServiceProvider);
WINSIM_COM_INTERFACE(IShellWindows, IDispatch, IID_IShellWindows);
WINSIM_COM_INTERFACE(IShellBrowser, IUnknown, IID_IShellBrowser);
WINSIM_COM_INTERFACE(IShellView, IUnknown, IID_IShellView);
WINSIM_COM_INTERFACE(IShellFolderViewDual, IDispatch, IID_IShellFolderViewDual);
WINSIM_COM_INTERFACE(IShellDispatch, IDispatch, IID_IShellDispatch);
WINSIM_COM_INTERFACE(IShellDispatch2, IShellDispatch, IID_IShellDispatch2);

_COM_SMARTPTR_TYPEDEF(IServiceProvider, IID_IServiceProvider);
_COM_SMARTPTR_TYPEDEF(IShellWindows, IID_IShellWindows);
_COM_SMARTPTR_TYPEDEF(IShellBrowser, IID_IShellBrowser);
_COM_SMARTPTR_TYPEDEF(IShellView, IID_IShellView);
_COM_SMARTPTR_TYPEDEF(IShellFolderViewDual, IID_IShellFolderViewDual);
_COM_SMARTPTR_TYPEDEF(IShellDispatch2, IID_IShellDispatch2);

// ---------------------------------------------------------------------------
// Shell links: CLSID_ShellLink, created in process, writes .lnk files in the
// Shell Link binary format (header, link information with the target's local
// path and its volume, Unicode strings). Save writes the file whole through a
// temporary file; a missing folder gives 0x80070003, a read-only file
// E_ACCESSDENIED and a file held open without write sharing 0x80070020.
// IPersistStream's Save writes the same bytes to a stream.

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* fileName) = 0;

 protected:
  ~IPersistFile() = default;
};

// A stream of bytes: SHCreateMemStream makes one over memory.
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

struct IStream : ISequentialStream {
  // A position before the start gives E_INVALIDARG.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;

 protected:
  ~IStream() = default;
};

// A shell link saves the bytes of its .lnk file to a stream, so that its
// caller can write them where and how it chooses.
struct IPersistStream : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;

 protected:
  ~IPersistStream() = default;
};

// A new stream over a copy of the `size` bytes at `initial` (none when null),
// positioned at its start, with one reference; null when out of memory.
IStream* SHCreateMemStream(const BYTE* initial, UINT size);

struct IShellLinkW : IUnknown {
  virtual HRESULT GetPath(LPWSTR file, int fileChars, WIN32_FIND_DATAW* findData, DWORD flags) = 0;
  virtual HRESULT GetDescription(LPWSTR name, int nameChars) = 0;
  virtual HRESULT SetDescription(LPCWSTR name) = 0;
  virtual HRESULT GetWorkingDirectory(LPWSTR dir, int dirChars) = 0;
  virtual HRESULT SetWorkingDirectory(LPCWSTR dir) = 0;
  virtual HRESULT GetArguments(LPWSTR args, int argsChars) = 0;
  // A null text clears the arguments.
  virtual HRESULT SetArguments(LPCWSTR args) = 0;
  virtual HRESULT SetPath(LPCWSTR file) = 0;

 protected:
  ~IShellLinkW() = default;
};

inline constexpr CLSID CLSID_ShellLink{
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersist{
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistFile{
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IShellLinkW{
    0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ISequentialStream{
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream{
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStream{
    0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

WINSIM_COM_INTERFACE(IPersist, IUnknown, IID_IPersist);
WINSIM_COM_INTERFACE(IPersistFile, IPersist, IID_IPersistFile);
WINSIM_COM_INTERFACE(IShellLinkW, IUnknown, IID_IShellLinkW);
WINSIM_COM_INTERFACE(ISequentialStream, IUnknown, IID_ISequentialStream);
WINSIM_COM_INTERFACE(IStream, ISequentialStream, IID_IStream);
WINSIM_COM_INTERFACE(IPersistStream, IPersist, IID_IPersistStream);

_COM_SMARTPTR_TYPEDEF(IPersistFile, IID_IPersistFile);
_COM_SMARTPTR_TYPEDEF(IShellLinkW, IID_IShellLinkW);
_COM_SMARTPTR_TYPEDEF(IStream, IID_IStream);
_COM_SMARTPTR_TYPEDEF(IPersistStream, IID_IPersistStream);

// ---------------------------------------------------------------------------
// Change notifications: recorded in the machine (nothing listens).

inline constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_PATHW = 0x0005;
inline constexpr UINT SHCNF_FLUSH = 0x1000;
inline constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;

void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

namespace winsim::shell {

struct ChangeNotification {
  LONG eventId;
  UINT flags;
};
// The notifications sent on this machine, oldest first.
std::vector<ChangeNotification> ChangeNotifications();

}  // namespace winsim::shell

// ---------------------------------------------------------------------------
// Shell execution.

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;

// Results of ShellExecuteW at or below 32.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;

inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// FALSE with ERROR_FILE_NOT_FOUND, ERROR_NO_ASSOCIATION, ERROR_CANCELLED
// ("runas" by a user who is not an administrator), ...; hInstApp holds the
// ShellExecuteW result. With SEE_MASK_NOCLOSEPROCESS, hProcess is the started
// process.
BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info);
// Above 32 on success, else an SE_ERR_ code.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT show);

// URL texts.
inline constexpr DWORD URL_ESCAPE_SPACES_ONLY = 0x04000000;

// Escapes `url` into `escaped`, whose size in characters `escapedSize` gives.
// This machine knows the form URL_ESCAPE_SPACES_ONLY (every blank becomes
// "%20", nothing else changes); other flags give E_INVALIDARG. S_OK stores
// the length written (without the terminator); a buffer that is too small
// gives E_POINTER and the size needed (with the terminator).
HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, LPDWORD escapedSize, DWORD flags);

// ---------------------------------------------------------------------------
// The folder browser.

// An item list of this machine names one file-system folder: a record of
// its size, the path's WCHARs with their terminator, and a zero size.
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
using LPBROWSEINFOW = BROWSEINFOW*;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
// Callback messages: lParam null, then the selection's item list.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
// Sent to the browser: lParam 0 disables OK, else enables it.
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;

// Runs the modal browser (winsim/user.h tells how it is answered). The
// chosen folder's item list (free it with CoTaskMemFree), its name in
// pszDisplayName; null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
// The folder of an item list into `path` (MAX_PATH characters); FALSE and
// an empty text for a null list or a path of MAX_PATH characters or more.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
