// Frames and values of the local-server messages.
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace winsim::com::wire {
namespace {

// send may take only part of the data, so the loop continues from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return; without it SIGPIPE could end the process.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A peer that closes in the middle gives recv 0 and thus false. A size of 0 succeeds without
// touching the socket, which lets an empty body through.
bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writer and Reader both use this list, so they accept the same types. Interface pointers are left
// out because an address means nothing in another process.
bool Travels(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Writer::Text(const wchar_t* text, std::uint32_t length) {
  // The prefix counts characters, not bytes: with a 4-byte wchar_t, three characters take 4 + 12
  // bytes.
  U32(length);
  Raw(text, length * sizeof(wchar_t));
}

HRESULT Writer::Variant(const VARIANT& v) {
  // Tested before anything is written, so a refused value leaves the body unchanged.
  if (!Travels(v.vt)) return DISP_E_BADVARTYPE;
  U16(v.vt);
  if (v.vt == VT_BSTR) {
    // A null BSTR travels as empty text and arrives as an empty, non-null string.
    if (v.bstrVal)
      Text(v.bstrVal, SysStringLen(v.bstrVal));
    else
      Text(L"", 0);
  } else if (v.vt != VT_EMPTY && v.vt != VT_NULL) {
    // The full 8 bytes are sent whatever the type's width, so the reader needs no size per type.
    U64(v.ullVal);
  }
  return S_OK;
}

bool Reader::Raw(void* data, size_t size) {
  // offset_ never passes the end, so the subtraction cannot wrap. Failure is sticky, and zeroing
  // the target gives the callers' uninitialized locals a defined value.
  if (!ok_ || bytes_.size() - offset_ < size) {
    ok_ = false;
    std::memset(data, 0, size);
    return false;
  }
  std::memcpy(data, bytes_.data() + offset_, size);
  offset_ += size;
  return true;
}

std::uint8_t Reader::U8() {
  std::uint8_t v;
  Raw(&v, sizeof v);
  return v;
}

std::uint16_t Reader::U16() {
  std::uint16_t v;
  Raw(&v, sizeof v);
  return v;
}

std::uint32_t Reader::U32() {
  std::uint32_t v;
  Raw(&v, sizeof v);
  return v;
}

std::uint64_t Reader::U64() {
  std::uint64_t v;
  Raw(&v, sizeof v);
  return v;
}

GUID Reader::Guid() {
  GUID g;
  Raw(&g, sizeof g);
  return g;
}

std::wstring Reader::Text() {
  const std::uint32_t length = U32();
  // Dividing the remaining bytes avoids overflow and rejects a false length before allocating: 10
  // bytes left hold 2 characters of 4 bytes, so a length of 3 fails.
  if (!ok_ || length > kMaxText || (bytes_.size() - offset_) / sizeof(wchar_t) < length) {
    ok_ = false;
    return {};
  }
  std::wstring text(length, L'\0');
  Raw(text.data(), length * sizeof(wchar_t));
  return text;
}

bool Reader::Variant(VARIANT& v) {
  // Frees the old value, so v must already be a valid variant.
  VariantClear(&v);
  const VARTYPE vt = U16();
  if (!ok_ || !Travels(vt)) {
    ok_ = false;
    return false;
  }
  if (vt == VT_BSTR) {
    const std::wstring text = Text();
    if (!ok_) return false;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) {
      ok_ = false;
      return false;
    }
  } else if (vt != VT_EMPTY && vt != VT_NULL) {
    v.ullVal = U64();
  }
  // Set last, so a string that fails to arrive leaves v as VT_EMPTY and a later clear does not
  // free a bad pointer.
  v.vt = vt;
  return ok_;
}

bool Send(int fd, const std::string& body) {
  if (body.size() > kMaxFrame) return false;
  const std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += body;
  return WriteAll(fd, frame.data(), frame.size());
}

std::optional<std::string> Receive(int fd) {
  std::uint32_t length = 0;
  // The length is checked before the body is allocated. After a refusal the body is still unread
  // in the stream, so the next read would not start at a frame.
  if (!ReadAll(fd, reinterpret_cast<char*>(&length), sizeof length) || length > kMaxFrame)
    return std::nullopt;
  std::string body(length, '\0');
  if (!ReadAll(fd, body.data(), length)) return std::nullopt;
  return body;
}

}  // namespace winsim::com::wire
