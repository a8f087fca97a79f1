// The shell link object: a .lnk file in the Shell Link binary format, with
// the target's local path in its link information and the description,
// working folder and arguments as Unicode strings.
#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <winsim/errortext.h>
#include <winsim/file_creator.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/process.h>
#include <winsim/shell.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include "shell_link.h"

namespace winsim::shell {
namespace {

// Link flags.
constexpr DWORD kHasLinkInfo = 0x2;
// This bit and the next two each announce one counted string. The strings carry no tag, so a
// reader relies on these bits and on the order name, working folder, arguments.
constexpr DWORD kHasName = 0x4;
constexpr DWORD kHasWorkingDir = 0x10;
constexpr DWORD kHasArguments = 0x20;
// Makes readers take the counted strings as UTF-16 and not as text in the ANSI code page.
constexpr DWORD kIsUnicode = 0x80;
constexpr DWORD kVolumeIdAndLocalBasePath = 0x1;
constexpr DWORD kShowNormal = 1;

// Builds the file by appending. Integers are copied as they lie in memory, so the little-endian
// order of the format depends on a little-endian host.
class Bytes {
 public:
  void U16(WORD v) { Put(&v, 2); }
  void U32(DWORD v) { Put(&v, 4); }
  // Written field by field: the first three fields are integers in the host's byte order, the last
  // eight bytes go out as they stand.
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Put(g.Data4, 8);
  }
  void Put(const void* data, size_t size) { bytes_.append(static_cast<const char*>(data), size); }
  void Text(const std::string& text) { bytes_.append(text).push_back('\0'); }
  void Wide(const std::wstring& text) { bytes_.append(ToUtf16Le(text)).append(2, '\0'); }
  // A counted string of the string data: its length in UTF-16 units, then the units.
  void Counted(const std::wstring& text) {
    // Converted before counting, because the count is of UTF-16 units and not of characters or
    // bytes: "abc" becomes 6 bytes, so the count is 3.
    const std::string units = ToUtf16Le(text);
    U16(static_cast<WORD>(units.size() / 2));
    bytes_.append(units);
  }
  // Overwrites four bytes that must already have been appended; it does not grow the buffer.
  void PatchU32(size_t at, DWORD v) { std::memcpy(bytes_.data() + at, &v, 4); }
  size_t size() const { return bytes_.size(); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

// The first call asks for the size, the second converts. A length of -1 makes the size include the
// terminator, which pop_back removes: "abc" gives 4, then three characters. A failed conversion
// gives an empty string.
std::string Ansi(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(), size, nullptr, nullptr);
  if (!ansi.empty()) ansi.pop_back();
  return ansi;
}

// The link information: the target's drive (a volume record) and local path,
// in the ANSI code page and in Unicode.
void LinkInfo(Bytes& out, const std::wstring& target) {
  // For D:\Apps\app.exe this is D:\, with the trailing backslash that GetDriveTypeW expects.
  const std::wstring root = std::wstring(1, target.empty() ? L'C' : target[0]) + L":\\";
  Bytes volume;
  volume.U32(0);  // size, patched below
  volume.U32(GetDriveTypeW(root.c_str()));
  volume.U32(0);     // serial number
  volume.U32(0x10);  // label offset: an empty ANSI label follows
  volume.Text("");
  // The size counts its own field: four fields of 4 bytes and the label's null make 17. The label
  // offset, 16, points at that null.
  volume.PatchU32(0, static_cast<DWORD>(volume.size()));

  // Nine fields of 4 bytes, written below from total to unicodeSuffixOffset. This size also tells
  // a reader that the two Unicode offsets are present.
  constexpr DWORD headerSize = 0x24;
  // Offsets count from the start of the link information and must follow the order of the writes
  // below. For C:\a.exe, 8 characters long, the volume is at 36, the path at 53, its suffix at 62,
  // the Unicode path at 63, its suffix at 81, and the total is 83.
  const DWORD volumeOffset = headerSize;
  const DWORD pathOffset = volumeOffset + static_cast<DWORD>(volume.size());
  const std::string ansiPath = Ansi(target);
  const DWORD suffixOffset = pathOffset + static_cast<DWORD>(ansiPath.size() + 1);
  const DWORD unicodePathOffset = suffixOffset + 1;
  const DWORD unicodeSuffixOffset = unicodePathOffset + static_cast<DWORD>(ToUtf16Le(target).size() + 2);
  const DWORD total = unicodeSuffixOffset + 2;

  out.U32(total);
  out.U32(headerSize);
  out.U32(kVolumeIdAndLocalBasePath);
  out.U32(volumeOffset);
  out.U32(pathOffset);
  out.U32(0);  // no network location
  out.U32(suffixOffset);
  out.U32(unicodePathOffset);
  out.U32(unicodeSuffixOffset);
  out.Put(volume.str().data(), volume.size());
  out.Text(ansiPath);
  // The suffix is empty since the base path already holds the whole target; a reader joins the
  // two.
  out.Text("");
  out.Wide(target);
  out.Wide(L"");
}

// The setters fill the string fields and mark the object dirty; both forms of Save write out the
// same Serialize result, and differ in what they remember and when they clear the mark.
class ShellLink final : public com::Object<IShellLinkW, IPersistFile, IPersistStream> {
 public:
  HRESULT GetPath(LPWSTR file, int fileChars, WIN32_FIND_DATAW* findData, DWORD) override {
    // The find data comes back zeroed; the path is the one thing handed out about the target.
    if (findData) *findData = {};
    return Copy(path_, file, fileChars);
  }
  HRESULT GetDescription(LPWSTR name, int nameChars) override { return Copy(description_, name, nameChars); }
  HRESULT SetDescription(LPCWSTR name) override { return Set(description_, name); }
  HRESULT GetWorkingDirectory(LPWSTR dir, int dirChars) override { return Copy(workingDir_, dir, dirChars); }
  HRESULT SetWorkingDirectory(LPCWSTR dir) override { return Set(workingDir_, dir); }
  HRESULT GetArguments(LPWSTR args, int argsChars) override { return Copy(arguments_, args, argsChars); }
  HRESULT SetArguments(LPCWSTR args) override { return Set(arguments_, args); }
  HRESULT SetPath(LPCWSTR file) override {
    // Null is refused here, while the other setters take it as an empty string.
    if (!file) return E_INVALIDARG;
    return Set(path_, file);
  }

  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
    // A null name means the remembered file; if there is none, the save fails before touching the
    // disk.
    const std::wstring target = fileName ? std::wstring(fileName) : file_;
    if (target.empty()) return E_INVALIDARG;
    if (const HRESULT hr = Write(target); FAILED(hr)) return hr;
    if (remember) file_ = target;
    // Saving a copy, with a name given and remember false, leaves dirty_ alone, because the
    // object's own file still lacks the changes.
    if (remember || !fileName) dirty_ = false;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    const std::string bytes = Serialize();
    ULONG written = 0;
    if (const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        FAILED(hr))
      return hr;
    // A stream may succeed with fewer bytes than asked; a link cut short counts as a failure and
    // the object stays dirty.
    if (written != bytes.size()) return E_FAIL;
    if (clearDirty) dirty_ = false;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* fileName) override {
    if (!fileName) return E_POINTER;
    *fileName = nullptr;
    if (file_.empty()) return S_FALSE;
    // Room for the terminator too. The caller owns the memory and frees it with CoTaskMemFree.
    const size_t bytes = (file_.size() + 1) * sizeof(wchar_t);
    *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*fileName) return E_OUTOFMEMORY;
    std::memcpy(*fileName, file_.c_str(), bytes);
    return S_OK;
  }

 private:
  static HRESULT Copy(const std::wstring& value, LPWSTR buffer, int chars) {
    if (!buffer || chars <= 0) return E_INVALIDARG;
    // chars includes the terminator, and a longer value is cut while the result is still S_OK:
    // with chars 4, "abcdef" comes back as "abc".
    const size_t n = std::min(value.size(), static_cast<size_t>(chars - 1));
    value.copy(buffer, n);
    buffer[n] = 0;
    return S_OK;
  }
  // Null empties the field. The object becomes dirty even when the value is the same as before.
  HRESULT Set(std::wstring& field, LPCWSTR value) {
    field = value ? value : L"";
    dirty_ = true;
    return S_OK;
  }

  std::string Serialize() const {
    WIN32_FILE_ATTRIBUTE_DATA target{};
    // The result is not checked, so a target that cannot be looked up does not stop the save; the
    // structure was zeroed for that case.
    GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &target);
    // Settled before any output, since the flags stand in the header ahead of the blocks they
    // announce. The same bits then decide below which blocks are written.
    DWORD flags = kIsUnicode;
    if (!path_.empty()) flags |= kHasLinkInfo;
    if (!description_.empty()) flags |= kHasName;
    if (!workingDir_.empty()) flags |= kHasWorkingDir;
    if (!arguments_.empty()) flags |= kHasArguments;

    Bytes out;
    // The fields from here to the last zero before the link information add up to 76 bytes, 0x4C.
    // Adding or dropping one would shift everything that follows.
    out.U32(0x4C);  // header size
    out.Guid(CLSID_ShellLink);
    out.U32(flags);
    out.U32(target.dwFileAttributes);
    for (const FILETIME& t : {target.ftCreationTime, target.ftLastAccessTime, target.ftLastWriteTime}) {
      out.U32(t.dwLowDateTime);
      out.U32(t.dwHighDateTime);
    }
    out.U32(target.nFileSizeLow);
    out.U32(0);  // icon index
    out.U32(kShowNormal);
    out.U16(0);  // hot key
    out.U16(0);
    out.U32(0);
    out.U32(0);
    if (flags & kHasLinkInfo) LinkInfo(out, path_);
    if (flags & kHasName) out.Counted(description_);
    if (flags & kHasWorkingDir) out.Counted(workingDir_);
    if (flags & kHasArguments) out.Counted(arguments_);
    out.U32(0);  // terminal block of the extra data
    return out.str();
  }

  // Checks run from the folder to the file, so that each obstacle gets its own code, and nothing
  // is written until they have passed.
  HRESULT Write(const std::wstring& file) const {
    const std::wstring folder = winpath::Parent(file);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // Failure to get attributes is taken to mean that no file is there yet, which also decides
    // below whose shortcut this is.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return E_ACCESSDENIED;
      // Replacing needs the rights (and sharing) of a writer of the file.
      HANDLE probe =
          CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
      // The probe was needed for its error alone. It opens the existing file without truncating
      // it, so a refusal leaves the old link whole.
      CloseHandle(probe);
    }
    try {
      const std::filesystem::path host = files::ResolveHostPath(file);
      // A new shortcut is its maker's; one written over keeps the creator it had.
      const bool user = attributes == INVALID_FILE_ATTRIBUTES ? !process::CurrentProcess().elevated
                                                              : creator::Of(host).has_value();
      // The old file's creator is looked up above, before this replaces the file; KeepUserOf then
      // marks the one just written.
      hostfile::WriteAtomic(host, Serialize());
      if (user) KeepUserOf(host);
    } catch (const std::exception&) {
      // Standard exceptions end here, as callers of a COM method expect an HRESULT and not a
      // throw.
      return E_ACCESSDENIED;
    }
    return S_OK;
  }

  static void KeepUserOf(const std::filesystem::path& host) {
    // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps the open from
    // waiting on a pipe. When the open fails, the mark is left out and the save still succeeds.
    const hostfile::Descriptor written(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (written.ok()) creator::KeepUser(written.get());
  }

  std::wstring path_, description_, workingDir_, arguments_;
  // The file last saved with remember set, empty until then; GetCurFile and a Save without a name
  // use it.
  std::wstring file_;
  bool dirty_ = false;
};

}  // namespace

// Registered for CLSID_ShellLink in objects.cpp. Aggregation is refused before an object is made.
HRESULT CreateShellLink(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return com::Give(new ShellLink, iid, object);
}

}  // namespace winsim::shell
