// Resources of executables and their version information.
//
// An executable is an ELF file with an appended resource section: a zip
// archive whose entries are named TYPE/NAME/LANG ("SETTINGS/10005/0",
// "VERSION/1/0"), followed by a fixed trailer that locates it. A signature
// block with its own trailer may follow the resource section; it covers every
// byte before it, so changing the resources of a signed file breaks its
// signature (the block is kept as it is).
//
// Tests make BeginUpdateResourceW, UpdateResourceW and EndUpdateResourceW fail
// through machine.json: "/failures/<call>" true (the call's usual error) or an
// error code.
//
// Type and name texts are matched without regard to case and stored in upper
// case; integer types and names (MAKEINTRESOURCEW) are stored as decimal
// numbers, the predefined types by their names (RT_VERSION as "VERSION").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <winsim/types.h>

using HRSRC = struct HRSRC__*;
using PUINT = UINT*;

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_FONTDIR MAKEINTRESOURCEW(7)
#define RT_FONT MAKEINTRESOURCEW(8)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEW(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_HTML MAKEINTRESOURCEW(23)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

inline constexpr WORD VS_VERSION_INFO = 1;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE = 0x00000040;

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_APP = 0x00000001;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// Resources of a module: the running executable (GetModuleHandleW(nullptr) or
// a null module) or a file loaded with LoadLibraryExW as a data file.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resourceData);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Loads another executable's resources (LOAD_LIBRARY_AS_DATAFILE or
// LOAD_LIBRARY_AS_IMAGE_RESOURCE); its code cannot be loaded
// (ERROR_BAD_EXE_FORMAT). The same unchanged file gives the same module.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);

// Resource updates collect changes and write a new file at the end (to a
// temporary file that replaces the old one), keeping the program bytes, the
// other resources (unless deleteExisting) and a signature block.
HANDLE BeginUpdateResourceW(LPCWSTR fileName, BOOL deleteExisting);
// Null data with size 0 removes the resource.
BOOL UpdateResourceW(HANDLE update, LPCWSTR type, LPCWSTR name, WORD language, LPVOID data, DWORD size);
BOOL EndUpdateResourceW(HANDLE update, BOOL discard);

// The VERSION resource (VS_VERSIONINFO layout, UTF-16LE texts).
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// "\\" gives the VS_FIXEDFILEINFO; "\\StringFileInfo\\040904b0\\ProductVersion"
// a wide text (length in characters with the terminator); other paths the
// value's bytes.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);

namespace winsim::resource {

// A failure with the Windows error code that the calls report.
class ResourceError : public std::runtime_error {
 public:
  ResourceError(DWORD code, const std::string& what) : std::runtime_error(what), code_(code) {}
  DWORD code() const { return code_; }

 private:
  DWORD code_;
};

// Trailer magics: 8 bytes after a little-endian 64-bit length of the block before them.
inline constexpr std::string_view kSectionMagic{"WSIMRSC1", 8};
inline constexpr std::string_view kSignatureMagic{"WSIMSIG1", 8};
inline constexpr size_t kTrailerSize = 16;
// The trailer of a block of `length` bytes.
std::string Trailer(std::uint64_t length, std::string_view magic);

// Where the parts of an executable file lie.
struct Layout {
  std::uint64_t programSize = 0;                                     // bytes before the resource section
  std::optional<std::pair<std::uint64_t, std::uint64_t>> section;    // zip offset and size
  std::uint64_t signedSize = 0;                                      // bytes before the signature block
  std::optional<std::pair<std::uint64_t, std::uint64_t>> signature;  // block offset and size
};
// Throws ResourceError(ERROR_BAD_EXE_FORMAT) when a trailer points outside the file.
Layout Locate(std::string_view image);

// The entry name of a resource: "TYPE/NAME/LANG".
std::string Key(LPCWSTR type, LPCWSTR name, WORD language);
// Splits an entry name; false when it is not TYPE/NAME/LANG with a numeric language.
bool SplitKey(std::string_view key, std::string* type, std::string* name, WORD* language);
// The entry name for texts as a user writes them ("settings/10005/0").
std::optional<std::string> NormalizeKey(std::string_view text);

// The resources of an executable file on the host, reading only its resource
// section. Throws ResourceError as Image::Load does.
std::map<std::string, std::string> ReadResources(const std::filesystem::path& hostPath);
// The names and sizes of those resources, inflating none of them.
std::map<std::string, std::uint64_t> ListResources(const std::filesystem::path& hostPath);
// One of those resources, inflating only that one; nothing when there is no
// resource of that name.
std::optional<std::string> ReadResource(const std::filesystem::path& hostPath, const std::string& key);
// The resource a chooser names among the names and sizes of all of them (an empty name for none), from one
// read of the section.
using ResourceChooser = std::function<std::string(const std::map<std::string, std::uint64_t>&)>;
std::optional<std::string> ReadResource(const std::filesystem::path& hostPath, const ResourceChooser& choose);

// The resources of an executable file on the host, for changing them.
class Image {
 public:
  // Throws ResourceError (ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT, ...).
  static Image Load(const std::filesystem::path& hostPath);

  const std::map<std::string, std::string>& Resources() const { return resources_; }
  void Set(const std::string& key, std::string data) { resources_[key] = std::move(data); }
  void Remove(const std::string& key) { resources_.erase(key); }
  void Clear() { resources_.clear(); }
  // Writes the program bytes, the resources and the signature block to a
  // temporary file that replaces `hostPath`; keeps the file's permissions.
  void Save(const std::filesystem::path& hostPath) const;

 private:
  std::string program_;
  std::string signatureBlock_;  // with its trailer
  std::map<std::string, std::string> resources_;
};

// A version record and its VS_VERSIONINFO bytes.
struct VersionRecord {
  WORD fileVersion[4] = {0, 0, 0, 0};
  WORD productVersion[4] = {0, 0, 0, 0};
  // The string table "040904b0" (U.S. English, Unicode), in order.
  std::vector<std::pair<std::wstring, std::wstring>> strings;
};
std::string MakeVersionInfo(const VersionRecord& record);
// The block that GetFileVersionInfoW fills from a VERSION resource, for
// VerQueryValueW; nothing when the record's own length exceeds the resource.
std::optional<std::vector<char>> VersionBlock(std::string_view resource);
// Parses "20.0.10.3187"; false unless four numbers up to 65535.
bool ParseVersion(std::string_view text, WORD (&version)[4]);

}  // namespace winsim::resource
