// The form: a magic text, the cached file's identity, the tables (numbers
// little-endian, texts as a 32-bit byte count and UTF-8, each table as a
// 32-bit row count and its rows), and a 64-bit FNV-1a hash of all that.
#include "package_tables.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#include <winsim/host_file.h>
#include <winsim/path_at.h>
#include <winsim/text.h>

namespace winsim::msi {
namespace {

namespace fs = std::filesystem;

// A change to the fields or their order needs another magic: an older form would still match its
// hash and its file, and would be read with its fields shifted.
constexpr std::string_view kMagic{"WSMSITB\x01", 8};
// Every row holds at least one text or number of four bytes: a row count above a quarter of the bytes left
// is damage.
constexpr std::size_t kMinRowBytes = 4;

// The cached file as the form is bound to it.
struct Identity {
  // All five must agree. The change time also catches a file rewritten with its modification time
  // put back.
  std::uint64_t device = 0, file = 0, size = 0, modified = 0, changed = 0;
  bool operator==(const Identity&) const = default;
};

std::uint64_t Nanoseconds(const timespec& time) {
  // 2 seconds and 5 nanoseconds give 2000000005. The result is only compared for equality.
  return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u + static_cast<std::uint64_t>(time.tv_nsec);
}

// The identity of a regular file of one name, looked at through a descriptor opened without following a
// link; nothing for anything else.
std::optional<Identity> IdentityOf(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe of that name; the type is checked just after,
  // on the descriptor, so it is the opened file that is judged.
  const hostfile::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    return std::nullopt;
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

std::uint64_t Hash(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  // The bytes are taken as unsigned, or one above 0x7F would be sign-extended and alter the upper
  // bits too.
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
  return hash;
}

// Drops const, so one Fields overload serves both the writer's const rows and the rows the reader
// fills.
template <class T, class Row>
concept RowOf = std::same_as<std::remove_const_t<T>, Row>;

// The fields of each kind of row, in the form's order.
auto Fields(RowOf<DirectoryRow> auto& r) {
  // The tie holds references: the writer reads through them and the reader assigns through them,
  // so both follow this one order.
  return std::tie(r.id, r.parent, r.defaultDir);
}
auto Fields(RowOf<ComponentRow> auto& r) {
  return std::tie(r.id, r.guid, r.directory, r.attributes, r.condition, r.keyPath);
}
auto Fields(RowOf<FeatureRow> auto& r) {
  return std::tie(r.id, r.parent, r.level);
}
auto Fields(RowOf<FileRow> auto& r) {
  return std::tie(r.id, r.component, r.name, r.size, r.sequence, r.fileName, r.version);
}
auto Fields(RowOf<RegistryRow> auto& r) {
  return std::tie(r.id, r.root, r.key, r.name, r.value, r.component, r.hasName, r.hasValue);
}
auto Fields(RowOf<UpgradeRow> auto& r) {
  return std::tie(r.upgradeCode, r.versionMin, r.versionMax, r.attributes, r.actionProperty);
}
auto Fields(RowOf<ActionRow> auto& r) {
  return std::tie(r.action, r.condition, r.sequence);
}
auto Fields(RowOf<LaunchConditionRow> auto& r) {
  return std::tie(r.condition, r.description);
}
template <class Pair>
requires RowOf<Pair, std::pair<std::wstring, std::wstring>>
auto Fields(Pair& r) {
  return std::tie(r.first, r.second);
}
auto Fields(RowOf<std::wstring> auto& r) {
  return std::tie(r);
}

class FormWriter {
 public:
  void Put(std::uint64_t value) { Bytes(value, 8); }
  // Through 32 unsigned bits, -1 becomes four 0xFF bytes, and the reader's casts turn it back into
  // -1.
  void Put(int value) { Bytes(static_cast<std::uint32_t>(value), 4); }
  void Put(bool value) { bytes_ += value ? '\1' : '\0'; }
  void Put(const std::wstring& text) {
    const std::string utf8 = ToUtf8(text);
    // The count is of UTF-8 bytes, not characters: a text of U+00E9 alone is written as 2 and two
    // bytes.
    Bytes(utf8.size(), 4);
    bytes_ += utf8;
  }
  template <class Row>
  void Put(const std::vector<Row>& rows) {
    Bytes(rows.size(), 4);
    // The comma fold puts the fields strictly from left to right, as the reader gets them.
    for (const Row& row : rows) std::apply([this](const auto&... field) { (Put(field), ...); }, Fields(row));
  }
  std::string Finish() {
    // The hash is worked out before Put appends it, so it covers all bytes but its own. The text
    // is then moved out, which ends the writer's use.
    Put(Hash(bytes_));
    return std::move(bytes_);
  }
  std::string& bytes() { return bytes_; }

 private:
  void Bytes(std::uint64_t value, int count) {
    // Lowest byte first: 258 in four bytes is 2, 1, 0, 0.
    for (int i = 0; i < count; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  std::string bytes_;
};

// Reads the form front to back; any field past its end, or a count that the bytes left cannot hold, marks
// it damaged.
class FormReader {
 public:
  // Keeps only a view, so the bytes must outlive the reader.
  explicit FormReader(std::string_view bytes) : rest_(bytes) {}

  bool Damaged() const { return damaged_; }
  bool AtEnd() const { return rest_.empty(); }
  std::string_view Take(std::size_t count) {
    // Damage sticks: later reads take nothing and give zeros and empty texts, so the caller can
    // read all fields and ask Damaged once at the end.
    if (damaged_ || rest_.size() < count) {
      damaged_ = true;
      return {};
    }
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }
  std::uint64_t Number(int count) {
    std::uint64_t value = 0;
    const std::string_view bytes = Take(count);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
  }
  void Get(std::uint64_t& value) { value = Number(8); }
  void Get(int& value) { value = static_cast<int>(static_cast<std::uint32_t>(Number(4))); }
  void Get(bool& value) {
    const std::uint64_t byte = Number(1);
    // The writer puts only 0 or 1, so another byte is damage.
    if (byte > 1) damaged_ = true;
    value = byte == 1;
  }
  void Get(std::wstring& text) { text = FromUtf8(Take(static_cast<std::size_t>(Number(4)))); }
  template <class Row>
  void Get(std::vector<Row>& rows) {
    const std::size_t count = static_cast<std::size_t>(Number(4));
    // Checked before the resize, so a damaged count cannot ask for a huge allocation: with 40
    // bytes left, more than 10 rows are refused.
    if (count > rest_.size() / kMinRowBytes) damaged_ = true;
    if (damaged_) return;
    rows.resize(count);
    for (Row& row : rows) std::apply([this](auto&... field) { (Get(field), ...); }, Fields(row));
  }

 private:
  std::string_view rest_;
  bool damaged_ = false;
};

// The order must be the one GetIdentity reads.
void PutIdentity(FormWriter& form, const Identity& identity) {
  for (const std::uint64_t field :
       {identity.device, identity.file, identity.size, identity.modified, identity.changed})
    form.Put(field);
}

Identity GetIdentity(FormReader& form) {
  Identity identity;
  for (std::uint64_t* field :
       {&identity.device, &identity.file, &identity.size, &identity.modified, &identity.changed})
    form.Get(*field);
  return identity;
}

}  // namespace

std::wstring TablesPath(const std::wstring& cachedPackage) {
  return cachedPackage + L".tables";
}

void WriteTables(const Package& package, const fs::path& cachedPackage, const fs::path& tables) {
  const std::optional<Identity> identity = IdentityOf(cachedPackage);
  if (!identity)
    throw fs::filesystem_error("the cached package is not a plain file", cachedPackage,
                               std::make_error_code(std::errc::invalid_argument));
  FormWriter form;
  form.bytes() += kMagic;
  PutIdentity(form, *identity);
  // Copied into a vector of pairs, the shape for which Put and Fields have a form.
  form.Put(std::vector<std::pair<std::wstring, std::wstring>>(package.properties.begin(),
                                                              package.properties.end()));
  form.Put(package.packageCode);
  form.Put(package.is64Bit);
  form.Put(package.directories);
  form.Put(package.components);
  form.Put(package.features);
  form.Put(package.featureComponents);
  form.Put(package.files);
  form.Put(package.registry);
  form.Put(package.upgrades);
  form.Put(package.executeSequence);
  form.Put(package.customActions);
  form.Put(package.launchConditions);
  form.Put(package.cabinets);
  const std::string bytes = form.Finish();
  // The size includes the hash, as does the limit ReadTables puts on the whole file.
  if (bytes.size() > kMaxTablesBytes) return;
  hostfile::WriteAtomic(tables, bytes);
}

std::shared_ptr<const Package> ReadTables(const fs::path& cachedPackage, const fs::path& tables) {
  const std::optional<std::string> bytes = hostfile::Read(tables, kMaxTablesBytes);
  // Magic and hash take 16 bytes; anything shorter would make the subtraction below wrap or leave
  // no room for the magic.
  if (!bytes || bytes->size() < kMagic.size() + 8) return nullptr;
  const std::string_view body = std::string_view(*bytes).substr(0, bytes->size() - 8);
  FormReader hash(std::string_view(*bytes).substr(body.size()));
  if (!body.starts_with(kMagic) || hash.Number(8) != Hash(body)) return nullptr;

  FormReader form(body.substr(kMagic.size()));
  const Identity identity = GetIdentity(form);
  // Compared before any table is decoded, so a form for a file since changed costs no more work. A
  // cached file that is gone or not plain has no identity and never matches.
  if (form.Damaged() || IdentityOf(cachedPackage) != identity) return nullptr;
  Package package;
  package.path = cachedPackage;
  std::vector<std::pair<std::wstring, std::wstring>> properties;
  // From here the order must be exactly that of WriteTables, since the form carries no field
  // names.
  form.Get(properties);
  package.properties.insert(properties.begin(), properties.end());
  form.Get(package.packageCode);
  form.Get(package.is64Bit);
  form.Get(package.directories);
  form.Get(package.components);
  form.Get(package.features);
  form.Get(package.featureComponents);
  form.Get(package.files);
  form.Get(package.registry);
  form.Get(package.upgrades);
  form.Get(package.executeSequence);
  form.Get(package.customActions);
  form.Get(package.launchConditions);
  form.Get(package.cabinets);
  // Bytes left over mean the form and this reader disagree on the layout, so the tables are
  // dropped even though each field could be read.
  if (form.Damaged() || !form.AtEnd()) return nullptr;
  return Package::FromTables(std::move(package));
}

}  // namespace winsim::msi
