// Version records: the VS_VERSIONINFO layout and the version calls.
//
// The block that GetFileVersionInfoW fills is the resource's bytes followed by
// a scratch area in which VerQueryValueW places wide copies of the UTF-16
// texts it answers (twice the size of the resource: one wide character per
// UTF-16 unit, each at twice the offset of its text).
#include <charconv>
#include <cstring>

#include <winsim/errors.h>
#include <winsim/resource.h>
#include <winsim/text.h>

#include "resource_internal.h"

namespace winsim::resource {
namespace {

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
constexpr size_t Align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

struct Node {
  std::u16string key;
  std::string value;
  WORD valueLength = 0;  // bytes, or characters with the terminator for text
  WORD type = 0;         // 0 binary, 1 text
  std::vector<Node> children;
};

void PutWord(std::string& out, size_t at, WORD value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

WORD GetWord(const unsigned char* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

std::string Utf16Bytes(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

// Writes a node as three WORDs, the key with its terminator, padding, the value, then the
// children. A text node with key "A" and value "b" takes 6 + 2 + 2 = 10 bytes, padded to 12, and 4
// for the value: 16 in all.
std::string Serialize(const Node& node) {
  std::string out(6, '\0');
  out += Utf16Bytes(node.key);
  out.append(2, '\0');
  out.resize(Align4(out.size()), '\0');
  out += node.value;
  for (const Node& child : node.children) {
    // Each child starts at a multiple of four, so padding worked out from the child's own start is
    // also right within the whole record. The padding counts towards this node's length, not the
    // child's.
    out.resize(Align4(out.size()), '\0');
    out += Serialize(child);
  }
  // The length covers the children, so it can be filled in only once they have been written.
  PutWord(out, 0, static_cast<WORD>(out.size()));
  PutWord(out, 2, node.valueLength);
  PutWord(out, 4, node.type);
  return out;
}

Node TextNode(std::wstring_view key, std::wstring_view value) {
  Node node{ToUtf16(key), {}, 0, 1, {}};
  const std::u16string units = ToUtf16(value);
  node.value = Utf16Bytes(units);
  node.value.append(2, '\0');
  // Counted in characters, not bytes: "20.0.10.3187" has 12 units and gives 13, while its value
  // takes 26 bytes.
  node.valueLength = static_cast<WORD>(units.size() + 1);
  return node;
}

// A node of a version block as it lies in memory.
struct View {
  // Offsets count from the start of the block, and end is one past the node's last byte.
  size_t offset = 0, end = 0;
  std::u16string key;
  size_t valueOffset = 0, valueBytes = 0;
  WORD valueLength = 0, type = 0;
  size_t childrenOffset = 0;
};

// Reads one node without going beyond limit, and gives nothing when the header does not fit, the
// length is under 6 or passes the limit, or the key has no terminator inside the node.
std::optional<View> ReadNode(const unsigned char* base, size_t offset, size_t limit) {
  if (offset + 6 > limit) return std::nullopt;
  View view;
  view.offset = offset;
  const WORD length = GetWord(base + offset);
  view.valueLength = GetWord(base + offset + 2);
  view.type = GetWord(base + offset + 4);
  view.end = offset + length;
  if (length < 6 || view.end > limit) return std::nullopt;
  size_t p = offset + 6;
  for (; p + 2 <= view.end; p += 2) {
    const WORD unit = GetWord(base + p);
    if (!unit) break;
    view.key += static_cast<char16_t>(unit);
  }
  if (p + 2 > view.end) return std::nullopt;
  view.valueOffset = Align4(p + 2);
  // Text lengths are in characters of two bytes, binary ones in bytes.
  view.valueBytes = view.type == 1 ? size_t{view.valueLength} * 2 : view.valueLength;
  // A value that would run past the node is treated as absent, so callers never read outside it.
  if (view.valueOffset + view.valueBytes > view.end) view.valueBytes = 0;
  view.childrenOffset = Align4(view.valueOffset + view.valueBytes);
  return view;
}

// Walks the children in order and returns the first whose key matches, ignoring case. ReadNode
// accepts no length under 6, so each step moves forward and the loop ends. A malformed child ends
// the search, since the next one cannot be located without its length.
std::optional<View> Child(const unsigned char* base, const View& parent, std::u16string_view key) {
  for (size_t at = parent.childrenOffset; at < parent.end;) {
    const auto child = ReadNode(base, at, parent.end);
    if (!child) return std::nullopt;
    if (EqualsNoCase(FromUtf16(child->key), FromUtf16(key))) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

// True when the root's length lies within the resource, so that the nodes
// VerQueryValueW reads (each within its parent) stay inside the block.
bool IsWholeRecord(std::string_view resource) {
  // Six bytes are needed before the header can be read at all. A resource longer than the length
  // it declares is accepted.
  return resource.size() >= 6 &&
         GetWord(reinterpret_cast<const unsigned char*>(resource.data())) <= resource.size();
}

// The VERSION resource of a file; sets the last error when there is none.
std::optional<std::string> VersionResource(LPCWSTR fileName) {
  const auto hostPath = HostPathOf(fileName);
  if (!hostPath) return std::nullopt;
  try {
    const std::string prefix = "VERSION/" + std::to_string(VS_VERSION_INFO) + "/";
    bool any = false;
    const auto found = ReadResource(*hostPath, [&](const std::map<std::string, std::uint64_t>& resources) {
      // Remembered so that a miss can tell a file with no resources from one that has some but no
      // version.
      any = !resources.empty();
      const std::string* key = nullptr;
      for (const auto& entry : resources) {
        if (entry.first.rfind(prefix, 0) != 0) continue;
        // Language 0 is preferred; otherwise the first match in the map's text order is kept. With
        // 1031 and 1033 present, 1031 is used.
        if (!key || entry.first == prefix + "0") key = &entry.first;
      }
      return key ? *key : std::string();
    });
    if (!found) {
      SetLastError(any ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
      return std::nullopt;
    }
    if (!IsWholeRecord(*found)) {
      SetLastError(ERROR_INVALID_DATA);
      return std::nullopt;
    }
    return *found;
  } catch (...) {
    SetLastError(CodeOfCurrentException());
    return std::nullopt;
  }
}

// Room for the resource and for a wide copy of each text (one spare character).
DWORD BlockSize(size_t resourceSize) {
  // A resource of 10 bytes needs 12 + 20 + 8 = 40. A text at offset v is copied to 2v within the
  // scratch area, and since a wide character here is twice as large as a UTF-16 unit, copies of
  // separate texts cannot overlap.
  return static_cast<DWORD>(Align4(resourceSize) + 2 * resourceSize + 8);
}

}  // namespace

// Builds the tree from the leaves up, because each node is copied into its parent: the strings
// must be in the table before the table goes into StringFileInfo.
std::string MakeVersionInfo(const VersionRecord& record) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = (DWORD{record.fileVersion[0]} << 16) | record.fileVersion[1];
  fixed.dwFileVersionLS = (DWORD{record.fileVersion[2]} << 16) | record.fileVersion[3];
  fixed.dwProductVersionMS = (DWORD{record.productVersion[0]} << 16) | record.productVersion[1];
  fixed.dwProductVersionLS = (DWORD{record.productVersion[2]} << 16) | record.productVersion[3];
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = VFT_APP;
  std::string fixedBytes;
  // Written field by field, lowest byte first, so the result does not depend on the host's byte
  // order. The 13 fields give 52 bytes, the size of VS_FIXEDFILEINFO.
  for (const DWORD field :
       {fixed.dwSignature, fixed.dwStrucVersion, fixed.dwFileVersionMS, fixed.dwFileVersionLS,
        fixed.dwProductVersionMS, fixed.dwProductVersionLS, fixed.dwFileFlagsMask, fixed.dwFileFlags,
        fixed.dwFileOS, fixed.dwFileType, fixed.dwFileSubtype, fixed.dwFileDateMS, fixed.dwFileDateLS})
    for (int i = 0; i < 4; ++i) fixedBytes += static_cast<char>((field >> (8 * i)) & 0xFF);

  Node table{u"040904b0", {}, 0, 1, {}};
  for (const auto& [name, value] : record.strings) table.children.push_back(TextNode(name, value));
  Node strings{u"StringFileInfo", {}, 0, 1, {table}};
  // Language 0x0409 and code page 0x04b0 as two little-endian WORDs, which have to agree with the
  // table's name, 040904b0.
  Node translation{u"Translation", std::string("\x09\x04\xb0\x04", 4), 4, 0, {}};
  Node vars{u"VarFileInfo", {}, 0, 1, {translation}};
  Node root{u"VS_VERSION_INFO", fixedBytes, static_cast<WORD>(fixedBytes.size()), 0, {strings, vars}};
  return Serialize(root);
}

std::optional<std::vector<char>> VersionBlock(std::string_view resource) {
  if (!IsWholeRecord(resource)) return std::nullopt;
  // The vector starts zeroed, so the scratch area is clear until a text is queried.
  std::vector<char> block(BlockSize(resource.size()));
  std::memcpy(block.data(), resource.data(), resource.size());
  return block;
}

// Takes exactly four numbers separated by dots, each at most 65535. They are gathered in parts
// first, so version is left untouched when the text is refused.
bool ParseVersion(std::string_view text, WORD (&version)[4]) {
  WORD parts[4];
  for (int i = 0; i < 4; ++i) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value > 0xFFFF) return false;
    parts[i] = static_cast<WORD>(value);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (i < 3) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  // Anything after the fourth number, such as a space or a further ".1", makes the text invalid.
  if (!text.empty()) return false;
  std::memcpy(version, parts, sizeof parts);
  return true;
}

}  // namespace winsim::resource

using namespace winsim::resource;

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  const auto resource = VersionResource(fileName);
  return resource ? BlockSize(resource->size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto resource = VersionResource(fileName);
  if (!resource) return FALSE;
  // Room for the resource alone is not enough, because VerQueryValueW later writes into the
  // scratch area behind it.
  if (size < BlockSize(resource->size())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(data, 0, size);
  std::memcpy(data, resource->data(), resource->size());
  return TRUE;
}

// Follows the path down the tree and answers with a pointer into the caller's block, so the answer
// lasts only as long as that block. The block must come from GetFileVersionInfoW or VersionBlock,
// which provide the scratch area for texts.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
  if (length) *length = 0;
  if (!block || !subBlock || !buffer) return FALSE;
  auto* base = static_cast<unsigned char*>(const_cast<void*>(block));
  auto node = ReadNode(base, 0, GetWord(base));
  const std::wstring path = subBlock;
  for (size_t start = 0; node && start <= path.size();) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    // Empty parts are skipped, so a lone backslash stays at the root and yields the fixed
    // information. For "\VarFileInfo\Translation" the search descends twice.
    if (end > start) node = Child(base, *node, winsim::ToUtf16(path.substr(start, end - start)));
    start = end + 1;
  }
  // A node that exists but has no value, such as StringFileInfo, is reported like a missing one.
  if (!node || node->valueBytes == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (node->type == 1) {
    std::u16string units;
    for (size_t i = 0; i + 2 <= node->valueBytes; i += 2) {
      const WORD unit = GetWord(base + node->valueOffset + i);
      if (!unit) break;
      units += static_cast<char16_t>(unit);
    }
    const std::wstring text = winsim::FromUtf16(units);
    // The scratch area starts after the root's declared length, which is never more than the
    // resource size that BlockSize used. Each text has its own place there, so pointers from
    // earlier queries stay valid, and asking again rewrites the same characters.
    auto* wide = reinterpret_cast<wchar_t*>(base + Align4(GetWord(base)) + 2 * node->valueOffset);
    std::memcpy(wide, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *buffer = wide;
    if (length) *length = static_cast<UINT>(text.size() + 1);
    return TRUE;
  }
  *buffer = base + node->valueOffset;
  if (length) *length = static_cast<UINT>(node->valueBytes);
  return TRUE;
}
