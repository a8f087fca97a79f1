#include "signed_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <winsim/resource.h>
#include <winsim/trust.h>

namespace winsim::trust {
namespace {

constexpr std::uint64_t kMaxBlockSize = 1 << 20;

constexpr std::string_view kElfMagic{
    "\x7f"
    "ELF",
    4};
constexpr std::string_view kCompoundFileMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// The stream's buffer: large enough that a program of tens of megabytes takes few reads, small enough to
// come from memory the process reuses rather than fresh pages for every file checked.
constexpr size_t kReadBuffer = 64 << 10;

struct PrefixSource {
  std::FILE* file = nullptr;
  std::uint64_t remaining = 0;
  std::unique_ptr<char[]> buffer;  // the stream's buffer, freed after the stream is closed
};

int PrefixRead(BIO* bio, char* out, int size) {
  auto* source = static_cast<PrefixSource*>(BIO_get_data(bio));
  if (source->remaining == 0 || size <= 0) return 0;
  const size_t wanted =
      static_cast<size_t>(std::min<std::uint64_t>(source->remaining, static_cast<unsigned>(size)));
  const size_t got = std::fread(out, 1, wanted, source->file);
  source->remaining -= got;
  if (got == 0) {
    source->remaining = 0;  // the file became shorter: the digest will not match
    return -1;
  }
  return static_cast<int>(got);
}

long PrefixControl(BIO* bio, int command, long, void*) {
  auto* source = static_cast<PrefixSource*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_EOF:
      return source->remaining == 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int PrefixDestroy(BIO* bio) {
  if (auto* source = static_cast<PrefixSource*>(BIO_get_data(bio))) {
    if (source->file) std::fclose(source->file);
    delete source;
  }
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* PrefixMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "file prefix");
    BIO_meth_set_read(m, PrefixRead);
    BIO_meth_set_ctrl(m, PrefixControl);
    BIO_meth_set_destroy(m, PrefixDestroy);
    return m;
  }();
  return method;
}

}  // namespace

SubjectFile::SubjectFile(const std::filesystem::path& path) {
  // A FIFO in the file's place opens at once and is refused below.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
  size_ = static_cast<std::uint64_t>(info.st_size);
  readable_ = true;
  if (size_ == 0) return;
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (data == MAP_FAILED) {
    readable_ = false;
    return;
  }
  data_ = static_cast<const char*>(data);
}

SubjectFile::~SubjectFile() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

SubjectForm FormOf(std::string_view head) {
  if (head.substr(0, kElfMagic.size()) == kElfMagic) return SubjectForm::Executable;
  if (head.substr(0, kCompoundFileMagic.size()) == kCompoundFileMagic) return SubjectForm::Package;
  return SubjectForm::Unknown;
}

HRESULT ReadLayout(const SubjectFile& file, SignedFileLayout& layout) {
  if (!file.readable()) return CRYPT_E_FILE_ERROR;
  const std::string_view bytes = file.bytes();
  layout = {};
  layout.form = FormOf(bytes);
  layout.signedSize = bytes.size();
  try {
    const resource::Layout parts = resource::Locate(bytes);
    // A signed part that ends in another signature trailer is a signature wrapped in a second one:
    // only one block is accepted.
    const bool nested = parts.signature && parts.signedSize >= resource::kTrailerSize &&
                        bytes.substr(parts.signedSize - resource::kSignatureMagic.size(),
                                     resource::kSignatureMagic.size()) == resource::kSignatureMagic;
    if (parts.signature && parts.signature->second <= kMaxBlockSize && !nested) {
      layout.signedSize = parts.signedSize;
      layout.block = std::string(bytes.substr(parts.signature->first, parts.signature->second));
    }
  } catch (const resource::ResourceError&) {
    // A trailer that points outside the file: no usable signature.
  }
  return 0;
}

BIO* NewFilePrefixBio(const SubjectFile& subject, std::uint64_t size) {
  if (!subject.readable()) return nullptr;
  // A stream of its own over the same open file, read from the start.
  const int fd = ::fcntl(subject.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  if (::fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  // The digest asks for a few kilobytes at a time; a program is tens of megabytes. The C library sizes
  // a buffer it allocates itself by the file system's block, so the stream gets one of its own, no
  // larger than the bytes to read and left unfilled: the reads fill it.
  const size_t bufferSize = static_cast<size_t>(std::clamp<std::uint64_t>(size, 1, kReadBuffer));
  auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
  std::setvbuf(file, buffer.get(), _IOFBF, bufferSize);
  BIO* bio = BIO_new(PrefixMethod());
  if (!bio) {
    std::fclose(file);
    return nullptr;
  }
  BIO_set_data(bio, new PrefixSource{file, size, std::move(buffer)});
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace winsim::trust
