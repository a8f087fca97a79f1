// The resource section of an executable file: locating it, reading its zip
// archive and writing a new file with changed resources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/resource.h>
#include <winsim/zip_library.h>

#include "resource_internal.h"

namespace fs = std::filesystem;

namespace winsim::resource {
namespace {

// Fixed time stamp of the archive entries, so that equal resources give equal files.
constexpr time_t kEntryTime = 946684800;  // 2000-01-01

// Reads eight bytes, lowest first, so `bytes` must hold at least eight. For 2C 01 and six zeros
// the value stays 0 down to index 2, becomes 1 at index 1 and 1 * 256 + 44 = 300 at index 0.
std::uint64_t ReadLength(std::string_view bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The length that a trailer with `magic` gives for the block before it.
std::optional<std::uint64_t> TrailerLength(std::string_view trailer, std::string_view magic) {
  if (trailer.size() != kTrailerSize || trailer.substr(8) != magic) return std::nullopt;
  return ReadLength(trailer.substr(0, 8));
}

// The block before a trailer with `magic` that ends at `end`, if there is one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> BlockBefore(std::string_view image, std::uint64_t end,
                                                                   std::string_view magic) {
  if (end < kTrailerSize) return std::nullopt;
  const auto length = TrailerLength(image.substr(end - kTrailerSize, kTrailerSize), magic);
  if (!length) return std::nullopt;
  // Compared by subtraction, which cannot wrap since `end` is at least kTrailerSize; adding a huge
  // length to the trailer's size could wrap and pass.
  if (*length > end - kTrailerSize)
    throw ResourceError(ERROR_BAD_EXE_FORMAT, "a trailer of the file points outside it");
  return std::make_pair(end - kTrailerSize - *length, *length);
}

// The literal is in two pieces because a hex escape takes in as many hex digits as follow, and the
// E of ELF is one.
bool IsElf(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) ==
                                  "\x7f"
                                  "ELF";
}

DWORD ErrnoCode(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// The most that the resources of one file may hold together; a deflated entry
// cannot grow more than about 1032 times either (the format's limit), so no
// declared size is taken on trust.
constexpr zip_uint64_t kMaxResourceSize = 256u << 20;
constexpr zip_uint64_t kMaxDeflateRatio = 1032;

// Both sizes must be known. An entry of 10 compressed bytes may declare at most 10 * 1032 + 64 =
// 10384 bytes; the 64 leaves room for tiny entries. The compressed size is held against the
// section's first, which keeps the product small enough not to overflow.
void CheckDeclaredSize(const zip_stat_t& stat, std::size_t sectionSize) {
  const bool known = (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE);
  const bool fits = known && stat.comp_size <= sectionSize && stat.size <= kMaxResourceSize &&
                    stat.size <= stat.comp_size * kMaxDeflateRatio + 64;
  if (!fits)
    throw ResourceError(ERROR_BAD_EXE_FORMAT,
                        std::string("resource ") + stat.name + " declares an impossible size");
}

}  // namespace

// Discards rather than closes: closing would write changes back, and these archives are opened to
// be read.
struct ZipDeleter {
  void operator()(zip_t* archive) const { Zip().discard(archive); }
};

// An opened resource section whose entries' declared sizes were checked;
// an entry's bytes are inflated only when asked for.
class SectionArchive {
 public:
  // `bytes` must outlive the archive.
  explicit SectionArchive(std::string_view bytes) {
    zip_error_t error;
    Zip().error_init(&error);
    zip_source_t* source = Zip().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) throw ResourceError(ERROR_NOT_ENOUGH_MEMORY, Zip().error_strerror(&error));
    Open(source, bytes.size());
  }
  // The section where it lies in the file; the archive reads what it needs from there, and keeps the file.
  explicit SectionArchive(SectionInFile section) {
    zip_error_t error;
    Zip().error_init(&error);
    zip_source_t* source = Zip().source_filep_create(section.file.get(), section.offset,
                                                     static_cast<zip_int64_t>(section.length), &error);
    if (!source) throw ResourceError(ERROR_NOT_ENOUGH_MEMORY, Zip().error_strerror(&error));
    // Released only once the source exists. Until then `section` still closes the file if creating
    // the source fails; if it kept the file any longer, the file would be closed twice.
    section.file.release();  // the source closes it
    Open(source, section.length);
  }

  const std::vector<zip_stat_t>& Entries() const { return entries_; }

  // Inflates the entry anew at each call; an index past the entries throws std::out_of_range. The
  // buffer can be sized from the declared size because Open has bounded it, and an entry that
  // yields fewer bytes than declared is refused rather than returned short.
  std::string Inflate(std::size_t index) const {
    const zip_stat_t& stat = entries_.at(index);
    std::unique_ptr<zip_file_t, decltype(ZipLibrary::fclose)> file(
        Zip().fopen_index(archive_.get(), index, 0), Zip().fclose);
    if (!file) throw ResourceError(ERROR_BAD_EXE_FORMAT, "the resource section is damaged");
    std::string data(stat.size, '\0');
    const zip_int64_t read = Zip().fread(file.get(), data.data(), data.size());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
      throw ResourceError(ERROR_BAD_EXE_FORMAT, std::string("resource ") + stat.name + " cannot be read");
    return data;
  }

 private:
  // Opens the archive of a section of `size` bytes from `source`, which it takes.
  void Open(zip_source_t* source, std::size_t size) {
    zip_error_t error;
    Zip().error_init(&error);
    // On success the archive owns `source`; on failure it is still ours and is freed below.
    // ZIP_CHECKCONS has libzip apply stricter consistency checks before anything is read from the
    // archive.
    archive_.reset(Zip().open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive_) {
      // Copied before zip_error_fini, which frees the text that the error holds.
      const std::string what = Zip().error_strerror(&error);
      Zip().source_free(source);
      Zip().error_fini(&error);
      throw ResourceError(ERROR_BAD_EXE_FORMAT, "the resource section is damaged: " + what);
    }
    const zip_int64_t count = Zip().get_num_entries(archive_.get(), 0);
    entries_.resize(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t& stat = entries_[static_cast<std::size_t>(i)];
      if (Zip().stat_index(archive_.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
          !(stat.valid & ZIP_STAT_NAME))
        throw ResourceError(ERROR_BAD_EXE_FORMAT, "the resource section is damaged");
      CheckDeclaredSize(stat, size);
      // The limit holds for the sum too: two entries of 200 MiB pass one by one, but the second
      // brings the total to 400 MiB and is refused. Testing after each addition also keeps the sum
      // from wrapping.
      total += stat.size;
      if (total > kMaxResourceSize)
        throw ResourceError(ERROR_BAD_EXE_FORMAT, "the resources declare more than " +
                                                      std::to_string(kMaxResourceSize) + " bytes in all");
    }
  }

  // The names in `entries_` point into memory of this archive, so they are valid only as long as
  // it is open.
  std::unique_ptr<zip_t, ZipDeleter> archive_;
  std::vector<zip_stat_t> entries_;
};

namespace {

// Inflates the whole archive at once, which Open has limited to kMaxResourceSize bytes; Section
// instead inflates entry by entry.
std::map<std::string, std::string> ReadArchive(const SectionArchive& archive) {
  std::map<std::string, std::string> resources;
  for (std::size_t i = 0; i < archive.Entries().size(); ++i)
    resources[archive.Entries()[i].name] = archive.Inflate(i);
  return resources;
}

// Builds the archive in a memory buffer and reads it back as a string. `resources` must stay
// unchanged until the close, because the entries refer to its data without copying it.
std::string WriteArchive(const std::map<std::string, std::string>& resources) {
  zip_error_t error;
  Zip().error_init(&error);
  zip_source_t* buffer = Zip().source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw ResourceError(ERROR_NOT_ENOUGH_MEMORY, Zip().error_strerror(&error));
  // A second reference: closing the archive gives up one, and this one keeps the buffer alive so
  // that its bytes can be read afterwards.
  Zip().source_keep(buffer);
  zip_t* archive = Zip().open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    // The failed open took no reference, so both are given up here: the one from the creation and
    // the one from zip_source_keep.
    Zip().source_free(buffer);
    Zip().source_free(buffer);
    throw ResourceError(ERROR_NOT_ENOUGH_MEMORY, Zip().error_strerror(&error));
  }
  // Gives up the archive with its reference to the buffer, then our own. Callers build `what`
  // before the call, while the archive that holds the error text still exists.
  auto fail = [&](const std::string& what) {
    Zip().discard(archive);
    Zip().source_free(buffer);
    return ResourceError(ERROR_WRITE_FAULT, what);
  };
  for (const auto& [key, data] : resources) {
    zip_source_t* entry = Zip().source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = entry ? Zip().file_add(archive, key.c_str(), entry, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes the entry's source only when it succeeds; after a failure it must be
      // freed here.
      if (entry) Zip().source_free(entry);
      throw fail("cannot add resource " + key + ": " + Zip().strerror(archive));
    }
    Zip().file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0);
  }
  // The entries are compressed and written here, not in the loop above. A failed close leaves the
  // archive open, so `fail` can still discard it.
  if (Zip().close(archive) != 0)
    throw fail(std::string("cannot write the resource section: ") + Zip().strerror(archive));
  std::string bytes;
  zip_stat_t stat;
  if (Zip().source_stat(buffer, &stat) == 0 && Zip().source_open(buffer) == 0) {
    bytes.resize(stat.size);
    const zip_int64_t read = Zip().source_read(buffer, bytes.data(), bytes.size());
    Zip().source_close(buffer);
    // A short read is turned into an empty string, so that it ends in the same error below as a
    // buffer that could not be opened. Empty can stand for failure because an archive with an
    // entry always has bytes, and Save does not call this without resources.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) bytes.clear();
  }
  Zip().source_free(buffer);
  if (bytes.empty()) throw ResourceError(ERROR_WRITE_FAULT, "cannot write the resource section");
  return bytes;
}

}  // namespace

// The inverse of ReadLength, followed by the magic: a length of 300 is 0x12C and gives 2C 01 and
// six zeros.
std::string Trailer(std::uint64_t length, std::string_view magic) {
  std::string trailer(8, '\0');
  for (int i = 0; i < 8; ++i) trailer[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  trailer += magic;
  return trailer;
}

// Works back from the end: the signature's trailer comes last, and the section's ends where the
// signature block starts. With trailers of T bytes, a program of 1000, a section of 300 and a
// signature of 50 make 1350 + 2T bytes; the signature is found at 1300 + T, which is signedSize,
// and the section at 1000, which is programSize. Without a signature or a section, the respective
// size reaches to the end of what is left.
Layout Locate(std::string_view image) {
  Layout layout;
  layout.signature = BlockBefore(image, image.size(), kSignatureMagic);
  layout.signedSize = layout.signature ? layout.signature->first : image.size();
  layout.section = BlockBefore(image, layout.signedSize, kSectionMagic);
  layout.programSize = layout.section ? layout.section->first : layout.signedSize;
  return layout;
}

namespace {

// Opens an executable for reading, with its size. Only a regular file is read:
// a folder, FIFO, device or socket at the path is refused without waiting on it.
FilePtr OpenImageFile(const fs::path& hostPath, std::uint64_t& size) {
  // O_NONBLOCK keeps the open itself from waiting for a writer at a FIFO. The type is tested
  // afterwards on the descriptor rather than the path, so it is that of the very file opened.
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    throw ResourceError(error == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoCode(error),
                        "cannot open " + hostPath.string());
  }
  FilePtr file(::fdopen(fd, "rb"));
  // fdopen takes over the descriptor only when it succeeds, so on failure it has to be closed by
  // hand.
  if (!file) {
    ::close(fd);
    throw ResourceError(ERROR_NOT_ENOUGH_MEMORY, "cannot open " + hostPath.string());
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw ResourceError(ERROR_ACCESS_DENIED, "cannot open " + hostPath.string());
  size = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// Where the resource section of an executable file on the host lies, with
// the file open for reading it; nothing when the file has none.
std::optional<SectionInFile> FindSection(const fs::path& hostPath) {
  // Finds the section from the first four bytes and the trailers, without loading the file,
  // following the same layout as Locate.
  std::uint64_t size = 0;
  SectionInFile section{OpenImageFile(hostPath, size), 0, 0};
  auto read = [&section](std::uint64_t offset, std::uint64_t length) {
    std::string bytes(length, '\0');
    if (::fseeko(section.file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), section.file.get()) != bytes.size())
      throw ResourceError(ERROR_READ_FAULT, "cannot read the resource section");
    return bytes;
  };
  // Asking for no more than the file holds makes a file of under four bytes fail as no executable,
  // not as a read error.
  if (!IsElf(read(0, std::min<std::uint64_t>(size, 4))))
    throw ResourceError(ERROR_BAD_EXE_FORMAT, hostPath.string() + " is not an executable");
  // The trailers, read from the end: the signature's (if any), then the section's.
  std::uint64_t end = size;
  if (end >= kTrailerSize) {
    if (const auto length = TrailerLength(read(end - kTrailerSize, kTrailerSize), kSignatureMagic)) {
      if (*length > end - kTrailerSize)
        throw ResourceError(ERROR_BAD_EXE_FORMAT, "a trailer of the file points outside it");
      // Steps over the signature block and its trailer, so that `end` is where the section's
      // trailer would end.
      end -= kTrailerSize + *length;
    }
  }
  // Tested again, as less than a trailer may be left in front of the signature.
  if (end < kTrailerSize) return std::nullopt;
  const auto length = TrailerLength(read(end - kTrailerSize, kTrailerSize), kSectionMagic);
  // A section of length 0 counts as none, like a missing trailer.
  if (!length || *length == 0) return std::nullopt;
  if (*length > end - kTrailerSize)
    throw ResourceError(ERROR_BAD_EXE_FORMAT, "a trailer of the file points outside it");
  section.offset = end - kTrailerSize - *length;
  section.length = *length;
  return section;
}

}  // namespace

// What a Section holds, built once and kept behind a pointer so that it never moves: `archive` may
// be reading from `bytes`. `bytes` has to be declared before `archive`, because members are built
// in that order and destroyed in reverse.
struct Section::State {
  explicit State(std::string sectionBytes) : bytes(std::move(sectionBytes)), archive(bytes) { ListKeys(); }
  explicit State(SectionInFile section) : archive(std::move(section)) { ListKeys(); }
  void ListKeys() {
    // Keeps the archive's order, so the position of a key is also the index that Entry expects.
    for (const zip_stat_t& stat : archive.Entries()) keys.emplace_back(stat.name);
  }
  const std::string bytes;       // the section's bytes, when it was given them rather than its file
  const SectionArchive archive;  // reads `bytes`, or its file
  std::vector<std::string> keys;
  std::mutex mutex;
  std::map<std::size_t, std::string> inflated;  // nodes that never move
};

Section::Section(std::string bytes) : state_(std::make_unique<State>(std::move(bytes))) {}

Section::Section(SectionInFile section) : state_(std::make_unique<State>(std::move(section))) {}

// Defined here, below State, because unique_ptr needs the complete type to delete it.
Section::~Section() = default;

const std::vector<std::string>& Section::Keys() const {
  return state_->keys;
}

// Inflates an entry at its first request and answers later ones from the map. The reference stays
// valid as long as the Section, as nothing is erased from the map. If inflating throws, nothing is
// stored and the next call tries again.
const std::string& Section::Entry(std::size_t index) const {
  // Held while inflating too, not just around the map: the entries are read through one archive,
  // which threads must not use at once.
  std::lock_guard lock(state_->mutex);
  const auto known = state_->inflated.find(index);
  if (known != state_->inflated.end()) return known->second;
  return state_->inflated.emplace(index, state_->archive.Inflate(index)).first->second;
}

std::unique_ptr<Section> ReadFileSection(const fs::path& hostPath) {
  auto section = FindSection(hostPath);
  if (!section) return nullptr;
  return std::make_unique<Section>(std::move(*section));
}

// Copies the section's bytes out of `image`, so the caller may free the image while the Section
// lives on. Returns null for an executable without a section.
std::unique_ptr<Section> ReadImageSection(std::string_view image) {
  if (!IsElf(image)) throw ResourceError(ERROR_BAD_EXE_FORMAT, "not an executable");
  const Layout layout = Locate(image);
  if (!layout.section) return nullptr;
  return std::make_unique<Section>(std::string(image.substr(layout.section->first, layout.section->second)));
}

std::map<std::string, std::string> ReadResources(const fs::path& hostPath) {
  auto section = FindSection(hostPath);
  if (!section) return {};
  return ReadArchive(SectionArchive(std::move(*section)));
}

// Gives the declared sizes, already checked when the archive was opened, without inflating
// anything.
std::map<std::string, std::uint64_t> ListResources(const fs::path& hostPath) {
  auto section = FindSection(hostPath);
  if (!section) return {};
  std::map<std::string, std::uint64_t> sizes;
  const SectionArchive archive(std::move(*section));
  for (const zip_stat_t& stat : archive.Entries()) sizes[stat.name] = stat.size;
  return sizes;
}

// `choose` sees the names and sizes and answers with a key, after which just that entry is
// inflated. It is called with an empty map even when the file has no section. An empty key, or one
// that no entry has, gives nothing.
std::optional<std::string> ReadResource(const fs::path& hostPath, const ResourceChooser& choose) {
  auto section = FindSection(hostPath);
  std::optional<SectionArchive> archive;
  std::map<std::string, std::uint64_t> sizes;
  if (section) {
    archive.emplace(std::move(*section));
    for (const zip_stat_t& stat : archive->Entries()) sizes[stat.name] = stat.size;
  }
  const std::string key = choose(sizes);
  if (key.empty() || !archive) return std::nullopt;
  for (std::size_t i = 0; i < archive->Entries().size(); ++i)
    if (archive->Entries()[i].name == key) return archive->Inflate(i);
  return std::nullopt;
}

std::optional<std::string> ReadResource(const fs::path& hostPath, const std::string& key) {
  return ReadResource(hostPath, [&key](const std::map<std::string, std::uint64_t>& resources) {
    // An empty answer tells the other overload that there is no such resource.
    return resources.count(key) ? key : std::string();
  });
}

// Splits the file into the program, the resources and the signature block, which Save joins again.
// A file that yields fewer bytes than its size on opening is refused.
Image Image::Load(const fs::path& hostPath) {
  std::uint64_t size = 0;
  const FilePtr file = OpenImageFile(hostPath, size);
  std::string bytes(size, '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    throw ResourceError(ERROR_READ_FAULT, "cannot read " + hostPath.string());
  if (!IsElf(bytes)) throw ResourceError(ERROR_BAD_EXE_FORMAT, hostPath.string() + " is not an executable");

  const Layout layout = Locate(bytes);
  Image image;
  // Runs to the end of the file and so includes the signature's trailer, which lets Save append it
  // unchanged.
  if (layout.signature) image.signatureBlock_ = bytes.substr(layout.signature->first);
  // Has to come before `bytes` is cut and moved: the archive reads straight from it, while the
  // resources come out as strings of their own.
  if (layout.section)
    image.resources_ = ReadArchive(
        SectionArchive(std::string_view(bytes).substr(layout.section->first, layout.section->second)));
  // The program is most of the file: kept without a copy.
  bytes.resize(layout.programSize);
  image.program_ = std::move(bytes);
  return image;
}

// Writes program, archive, section trailer and signature block in the order in which Locate
// expects them. Without resources both archive and trailer are left out, so the file then reads as
// having no section.
void Image::Save(const fs::path& hostPath) const {
  const std::string archive = resources_.empty() ? std::string() : WriteArchive(resources_);
  const std::string trailer = resources_.empty() ? std::string() : Trailer(archive.size(), kSectionMagic);
  std::string bytes;
  bytes.reserve(program_.size() + archive.size() + trailer.size() + signatureBlock_.size());
  bytes.append(program_).append(archive).append(trailer).append(signatureBlock_);
  struct stat info;
  // Keeps the permission bits of a file already there, with the mask dropping the file type; a new
  // file gets 0755 so that it can be run.
  const mode_t mode = ::stat(hostPath.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
  try {
    hostfile::WriteAtomic(hostPath, bytes, static_cast<fs::perms>(mode));
  } catch (const fs::filesystem_error& e) {
    throw ResourceError(ErrnoCode(e.code().value()),
                        "cannot write " + hostPath.string() + ": " + e.code().message());
  }
}

}  // namespace winsim::resource
