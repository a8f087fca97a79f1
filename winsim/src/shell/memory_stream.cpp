// The stream over memory that SHCreateMemStream makes: its bytes grow as they
// are written past the end, and reading stops at the end.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <winsim/errors.h>
#include <winsim/shell.h>

namespace winsim::shell {
namespace {

// Reads and writes share one position, which Seek may put past the end of bytes_.
class MemoryStream final : public com::Object<IStream> {
 public:
  MemoryStream(const BYTE* initial, UINT size)
      : bytes_(initial ? std::string(reinterpret_cast<const char*>(initial), size) : std::string()) {}

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (!buffer && size) return E_POINTER;
    // The test keeps the unsigned subtraction from wrapping when the position is past the end.
    // With 10 bytes, position 8 and size 5, count is 2 and the result S_FALSE.
    const std::size_t count =
        position_ < bytes_.size() ? std::min<std::size_t>(size, bytes_.size() - position_) : 0;
    if (count) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (read) *read = static_cast<ULONG>(count);
    return count == size ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (!buffer && size) return E_POINTER;
    if (written) *written = 0;
    try {
      // A gap left by Seek is filled with zeros: 4 bytes, position 6 and size 2 give 8 bytes, of
      // which 4 and 5 are zero. When memory runs out, the bytes and the position stay as they
      // were.
      if (bytes_.size() < position_ + size) bytes_.resize(position_ + size);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (size) std::memcpy(bytes_.data() + position_, buffer, size);
    position_ += size;
    if (written) *written = size;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR)
      base = static_cast<LONGLONG>(position_);
    else if (origin == STREAM_SEEK_END)
      base = static_cast<LONGLONG>(bytes_.size());
    else if (origin != STREAM_SEEK_SET)
      return E_INVALIDARG;
    // Refuses a target before the start and leaves the position alone: from base 3, a move of -3
    // is taken and -4 is not.
    if (move.QuadPart < -base) return E_INVALIDARG;
    position_ = static_cast<std::size_t>(base + move.QuadPart);
    if (position) position->QuadPart = position_;
    return S_OK;
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace
}  // namespace winsim::shell

// Null when memory runs out, be it for the object or for its copy of the initial bytes.
IStream* SHCreateMemStream(const BYTE* initial, UINT size) {
  try {
    return new winsim::shell::MemoryStream(initial, size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
