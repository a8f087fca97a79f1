// The parts of a file that a signature concerns: what kind of file it is,
// how many bytes the signature covers and the signature block itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/bio.h>

#include <winsim/types.h>

namespace winsim::trust {

// Executables (ELF) and Windows Installer packages (compound files) can be signed.
enum class SubjectForm { Executable, Package, Unknown };
SubjectForm FormOf(std::string_view head);

struct SignedFileLayout {
  SubjectForm form = SubjectForm::Unknown;
  std::uint64_t signedSize = 0;      // bytes the signature covers
  std::optional<std::string> block;  // the signature block (DER), when the file has a usable one
};

// A file opened once, for reading, with a read-only mapping of it: everything
// a check reads comes from this one file, whatever is put at its path
// meanwhile. Only a regular file is readable (a FIFO is refused without
// waiting on it).
class SubjectFile {
 public:
  explicit SubjectFile(const std::filesystem::path& path);
  ~SubjectFile();
  SubjectFile(const SubjectFile&) = delete;
  SubjectFile& operator=(const SubjectFile&) = delete;

  bool readable() const { return readable_; }
  int fd() const { return fd_; }
  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

 private:
  int fd_ = -1;
  bool readable_ = false;
  const char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// Reads only the head and the tail of the file. Returns CRYPT_E_FILE_ERROR
// when it cannot be read, else 0 and the layout. A block longer than any real
// signature is treated as absent, so a damaged trailer allocates nothing; so
// is a block whose signed bytes end in a second signature trailer.
HRESULT ReadLayout(const SubjectFile& file, SignedFileLayout& layout);

// A source BIO that reads the first `size` bytes of the file in pieces; the
// BIO owns its stream. Null when the file is not readable.
BIO* NewFilePrefixBio(const SubjectFile& file, std::uint64_t size);

}  // namespace winsim::trust
