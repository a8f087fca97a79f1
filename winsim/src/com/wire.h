// The messages between a local server and its clients: frames of at most
// kMaxFrame bytes (a 32-bit length, then the body) over a stream socket, and
// the values inside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <winsim/com.h>

namespace winsim::com::wire {

inline constexpr std::uint32_t kMaxFrame = 1u << 20;
// Caps of the counts inside a frame.
inline constexpr std::uint32_t kMaxArguments = 64;
inline constexpr std::uint32_t kMaxText = kMaxFrame / sizeof(wchar_t);

enum class Op : std::uint8_t { CreateInstance = 1, GetIDsOfNames = 2, Invoke = 3, Release = 4, Ping = 5 };

class Writer {
 public:
  void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Raw(&v, sizeof v); }
  void U32(std::uint32_t v) { Raw(&v, sizeof v); }
  void U64(std::uint64_t v) { Raw(&v, sizeof v); }
  void Guid(const GUID& g) { Raw(&g, sizeof g); }
  void Text(const wchar_t* text, std::uint32_t length);
  void Text(const std::wstring& text) { Text(text.data(), static_cast<std::uint32_t>(text.size())); }
  // A value of the types that travel; DISP_E_BADVARTYPE for others.
  HRESULT Variant(const VARIANT& v);
  const std::string& Bytes() const { return bytes_; }

 private:
  void Raw(const void* data, size_t size) { bytes_.append(static_cast<const char*>(data), size); }
  std::string bytes_;
};

// Reads a frame's body; every read past its end or of a bad value marks the
// reader failed and answers zero or empty.
class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  GUID Guid();
  std::wstring Text();
  // A BSTR in `v` (cleared first); false on a bad value.
  bool Variant(VARIANT& v);
  bool Ok() const { return ok_; }
  bool AtEnd() const { return ok_ && offset_ == bytes_.size(); }

 private:
  bool Raw(void* data, size_t size);
  std::string bytes_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// Whole frames over a socket. Send answers false when the peer is gone;
// Receive answers nothing when it is gone or sent a length over kMaxFrame.
bool Send(int fd, const std::string& body);
std::optional<std::string> Receive(int fd);

}  // namespace winsim::com::wire
