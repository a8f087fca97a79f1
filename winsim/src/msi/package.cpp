// Reading packages with libmsi and their cabinets with libgcab.
#include "package.h"

#include <fcntl.h>
#include <libgcab.h>
#include <libmsi.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <winsim/errors.h>
#include <winsim/machine.h>
#include <winsim/path_at.h>
#include <winsim/text.h>

#include "extracted_files.h"
#include "gobject_ptr.h"

namespace winsim::msi {
namespace {

// Owns the GError that a GLib-style call may set. GLib expects the location to be null on entry,
// so one Error can serve several calls only as long as a failure ends the function, as it does in
// ExtractFiles.
struct Error {
  GError* e = nullptr;
  ~Error() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

// Fields count from 1. A null field and an empty one both give empty text; a caller that must tell
// them apart asks libmsi_record_is_null itself, as the Registry table does. The string from libmsi
// is a copy that has to be freed here.
std::wstring FieldText(LibmsiRecord* record, guint field) {
  if (libmsi_record_is_null(record, field)) return {};
  gchar* text = libmsi_record_get_string(record, field);
  std::wstring wide = text ? FromUtf8(text) : std::wstring();
  g_free(text);
  return wide;
}

// Hands every record of a query of `table` to `row`; none when the table is missing. Throws
// PackageLimitError (1603) for a table of more rows than the engine reads.
template <class Row>
void ForEachRecord(LibmsiDatabase* db, const char* table, const char* sql, Row&& row) {
  Error error;
  GObjectPtr<LibmsiQuery> query(libmsi_query_new(db, sql, error.out()));
  // A query that cannot be prepared or executed is taken as a missing table, so optional tables
  // need no check by the caller.
  if (!query) return;
  if (!libmsi_query_execute(query.get(), nullptr, error.out())) return;
  for (std::size_t rows = 0;; ++rows) {
    Error fetchError;
    GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), fetchError.out()));
    if (!record) break;
    // Tested after a successful fetch: a table of exactly 16384 rows passes, and the next row
    // throws before `row` sees it.
    if (rows == kMaxTableRows)
      throw PackageLimitError(ERROR_INSTALL_FAILURE, "table " + std::string(table) +
                                                         ": the table holds more than " +
                                                         std::to_string(kMaxTableRows) + " rows");
    row(record.get());
  }
  libmsi_query_close(query.get(), nullptr);
}

// Text that is empty, does not start with a number or does not fit an int gives 0 instead of an
// exception. Parsing stops at the first character that is not a digit, so "12ab" gives 12.
int Number(const std::wstring& text) {
  try {
    return text.empty() ? 0 : std::stoi(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// "short|long" names keep the long one.
std::wstring LongName(const std::wstring& name) {
  const size_t bar = name.find(L'|');
  // "PROGRA~1|Program Files" gives "Program Files"; a name without a bar is returned whole.
  return bar == std::wstring::npos ? name : name.substr(bar + 1);
}

// The package file, opened once: whatever is put at its name later, what is read and copied of the package
// comes from this very file.
hostfile::Descriptor OpenFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting when the name belongs to a pipe. The type is then
  // checked on the descriptor and not on the path, so the file checked is the file that was
  // opened.
  hostfile::Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw PackageError(ERROR_INSTALL_PACKAGE_OPEN_FAILED, path.string() + ": no such package");
  return file;
}

// A host path that opens the very file a descriptor of this process holds.
std::filesystem::path HeldPath(const hostfile::Descriptor& file) {
  // Valid only while `file` stays open, as the number may afterwards belong to another file.
  return std::filesystem::path("/proc/self/fd") / std::to_string(file.get());
}

// The database of the package file at `path`, read through `file` when it is held.
GObjectPtr<LibmsiDatabase> OpenDatabase(const std::filesystem::path& path, const hostfile::Descriptor& file) {
  // `opened` is filled only when no file is held. It lives to the end of the function because the
  // path made from its number must work while libmsi opens the database.
  const hostfile::Descriptor opened = file.ok() ? hostfile::Descriptor() : OpenFile(path);
  const std::filesystem::path source = HeldPath(file.ok() ? file : opened);
  Error error;
  GObjectPtr<LibmsiDatabase> db(
      libmsi_database_new(source.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, error.out()));
  // Names the package's own path, since the descriptor path would tell a reader nothing.
  if (!db) throw PackageError(ERROR_INSTALL_PACKAGE_INVALID, path.string() + ": " + error.text());
  return db;
}

}  // namespace

struct Package::Database {
  // Declared before `db`, so it is closed after the database has been released. It holds nothing
  // for a package made by FromTables.
  hostfile::Descriptor file;  // the package file, held from Open on
  // Null after FromTables until ExtractFiles first opens it.
  GObjectPtr<LibmsiDatabase> db;
};

// Holds the file first, then reads the summary and the tables through it, and builds the indexes
// once the rows are complete. A package without a summary or a ProductCode is refused; other
// tables may be missing and leave their lists empty.
std::shared_ptr<const Package> Package::Open(const std::filesystem::path& path) {
  auto package = std::make_shared<Package>();
  package->database_ = std::make_shared<Database>();
  package->database_->file = OpenFile(path);
  package->database_->db = OpenDatabase(path, package->database_->file);
  const auto& db = package->database_->db;
  package->path = path;

  Error error;
  GObjectPtr<LibmsiSummaryInfo> summary(libmsi_summary_info_new(db.get(), 0, error.out()));
  if (!summary) throw PackageError(ERROR_INSTALL_PACKAGE_INVALID, path.string() + ": no summary");
  const gchar* templ = libmsi_summary_info_get_string(summary.get(), LIBMSI_PROPERTY_TEMPLATE, nullptr);
  const gchar* uuid = libmsi_summary_info_get_string(summary.get(), LIBMSI_PROPERTY_UUID, nullptr);
  // The platform is the part before the semicolon: "x64;1033" gives "x64". Without a semicolon
  // find returns npos and the whole text is taken.
  const std::string platform = templ ? std::string(templ).substr(0, std::string(templ).find(';')) : "";
  package->is64Bit = platform == "x64" || platform == "Intel64" || platform == "Arm64";
  package->packageCode = uuid ? ToUpper(FromUtf8(uuid)) : L"";

  ForEachRecord(db.get(), "Property", "SELECT `Property`, `Value` FROM `Property`",
                [&](LibmsiRecord* r) { package->properties[FieldText(r, 1)] = FieldText(r, 2); });
  if (package->Property(L"ProductCode").empty())
    throw PackageError(ERROR_INSTALL_PACKAGE_INVALID, path.string() + ": no ProductCode");

  ForEachRecord(db.get(), "Directory",
                "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`",
                [&](LibmsiRecord* r) {
                  package->directories.push_back({FieldText(r, 1), FieldText(r, 2), FieldText(r, 3)});
                });
  ForEachRecord(db.get(), "Component",
                "SELECT `Component`, `ComponentId`, `Directory_`, `Attributes`, `Condition`, `KeyPath` "
                "FROM `Component`",
                [&](LibmsiRecord* r) {
                  package->components.push_back({FieldText(r, 1), ToUpper(FieldText(r, 2)), FieldText(r, 3),
                                                 Number(FieldText(r, 4)), FieldText(r, 5), FieldText(r, 6)});
                });
  ForEachRecord(db.get(), "Feature", "SELECT `Feature`, `Feature_Parent`, `Level` FROM `Feature`",
                [&](LibmsiRecord* r) {
                  package->features.push_back({FieldText(r, 1), FieldText(r, 2), Number(FieldText(r, 3))});
                });
  ForEachRecord(
      db.get(), "FeatureComponents", "SELECT `Feature_`, `Component_` FROM `FeatureComponents`",
      [&](LibmsiRecord* r) { package->featureComponents.emplace_back(FieldText(r, 1), FieldText(r, 2)); });
  ForEachRecord(db.get(), "File",
                "SELECT `File`, `Component_`, `FileName`, `FileSize`, `Sequence`, `Version` FROM `File`",
                [&](LibmsiRecord* r) {
                  std::wstring fileName = FieldText(r, 3);
                  // Worked out before the row is built, because `fileName` is moved into that same
                  // row.
                  std::wstring name = LongName(fileName);
                  package->files.push_back({FieldText(r, 1), FieldText(r, 2), std::move(name),
                                            static_cast<std::uint64_t>(Number(FieldText(r, 4))),
                                            Number(FieldText(r, 5)), std::move(fileName), FieldText(r, 6)});
                });
  ForEachRecord(db.get(), "Registry",
                "SELECT `Registry`, `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`",
                [&](LibmsiRecord* r) {
                  RegistryRow row{FieldText(r, 1), libmsi_record_get_int(r, 2),
                                  FieldText(r, 3), FieldText(r, 4),
                                  FieldText(r, 5), FieldText(r, 6)};
                  // FieldText gives empty text for null too, so these flags keep a null name or
                  // value distinct from an empty one.
                  row.hasName = !libmsi_record_is_null(r, 4);
                  row.hasValue = !libmsi_record_is_null(r, 5);
                  package->registry.push_back(std::move(row));
                });
  ForEachRecord(
      db.get(), "Upgrade",
      "SELECT `UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty` FROM `Upgrade`",
      [&](LibmsiRecord* r) {
        package->upgrades.push_back({ToUpper(FieldText(r, 1)), FieldText(r, 2), FieldText(r, 3),
                                     Number(FieldText(r, 4)), FieldText(r, 5)});
      });
  ForEachRecord(db.get(), "InstallExecuteSequence",
                "SELECT `Action`, `Condition`, `Sequence` FROM `InstallExecuteSequence`",
                [&](LibmsiRecord* r) {
                  // Rows with a zero or negative sequence are left out, and so are those without a
                  // number, which Number turns into 0.
                  if (const int sequence = Number(FieldText(r, 3)); sequence > 0)
                    package->executeSequence.push_back({FieldText(r, 1), FieldText(r, 2), sequence});
                });
  // The stable sort keeps table order among actions that share a sequence number.
  std::stable_sort(package->executeSequence.begin(), package->executeSequence.end(),
                   [](const ActionRow& a, const ActionRow& b) { return a.sequence < b.sequence; });
  ForEachRecord(db.get(), "CustomAction", "SELECT `Action` FROM `CustomAction`",
                [&](LibmsiRecord* r) { package->customActions.push_back(FieldText(r, 1)); });
  ForEachRecord(db.get(), "LaunchCondition", "SELECT `Condition`, `Description` FROM `LaunchCondition`",
                [&](LibmsiRecord* r) {
                  package->launchConditions.push_back({FieldText(r, 1), FieldText(r, 2)});
                });
  ForEachRecord(db.get(), "Media", "SELECT `Cabinet` FROM `Media`", [&](LibmsiRecord* r) {
    // A leading "#" marks a cabinet embedded as a stream: "#data.cab" is kept as "data.cab". Names
    // of external cabinets, empty names and a lone "#" are passed over.
    if (std::wstring cabinet = FieldText(r, 1); cabinet.size() > 1 && cabinet[0] == L'#')
      package->cabinets.push_back(cabinet.substr(1));
  });
  package->Index();
  return package;
}

// The package moved in may bring a database and indexes along. It gets a new, empty Database, so
// it does not share one with its source, and the indexes are cleared because Index adds to what is
// there: a second run would list a component's files twice.
std::shared_ptr<const Package> Package::FromTables(Package tables) {
  auto package = std::make_shared<Package>(std::move(tables));
  package->database_ = std::make_shared<Database>();
  package->componentIndex_.clear();
  package->fileIndex_.clear();
  package->componentFiles_.clear();
  package->Index();
  return package;
}

// Must run after `components` and `files` are complete. It stores positions and not pointers, so
// the indexes stay right when the package is moved. For a repeated id emplace keeps the first row,
// while componentFiles_ lists both file rows.
void Package::Index() {
  componentIndex_.reserve(components.size());
  fileIndex_.reserve(files.size());
  for (size_t i = 0; i < components.size(); ++i) componentIndex_.emplace(components[i].id, i);
  for (size_t i = 0; i < files.size(); ++i) {
    fileIndex_.emplace(files[i].id, i);
    componentFiles_[files[i].component].push_back(i);
  }
}

// The pointer leads into `components`, so it is valid while the package lives and that list is
// unchanged.
const ComponentRow* Package::FindComponent(const std::wstring& id) const {
  const auto found = componentIndex_.find(id);
  return found == componentIndex_.end() ? nullptr : &components[found->second];
}

const FileRow* Package::FindFile(const std::wstring& id) const {
  const auto found = fileIndex_.find(id);
  return found == fileIndex_.end() ? nullptr : &files[found->second];
}

// An unknown component and one without files both give an empty list. The pointers lead into
// `files`.
std::vector<const FileRow*> Package::FilesOf(const std::wstring& componentId) const {
  std::vector<const FileRow*> rows;
  if (const auto found = componentFiles_.find(componentId); found != componentFiles_.end())
    for (const size_t i : found->second) rows.push_back(&files[i]);
  return rows;
}

// A property that is missing cannot be told here from one that is empty.
std::wstring Package::Property(const std::wstring& name) const {
  const auto found = properties.find(name);
  return found == properties.end() ? std::wstring() : found->second;
}

namespace {

// A cabinet whose files are all this small is inflated into memory file by file, each file written to its
// place while the next one is inflated; with a larger file it is extracted straight to the files' places.
constexpr std::size_t kLargestInflatedFile = 4u << 20;
// What may wait to be written of a cabinet inflated into memory.
constexpr std::size_t kPendingBytes = 2u << 20;

// State shared by ExtractFiles and its callback SelectFile, passed through the C library as a
// plain pointer. `failure` carries an exception past the library's frames, and `inflated`
// remembers the one file whose bytes are still to be handed on.
struct ExtractContext {
  const Package::Destination* destination = nullptr;
  std::exception_ptr failure{};
  GCancellable* cancellable = nullptr;
  ExtractedFiles* writer = nullptr;  // null when the extraction writes the files itself
  GCabFile* inflated = nullptr;      // the file last given a place, inflated whole once the next is asked for
  FilePlace inflatedPlace{};
};

// The number of files the cabinet holds.
std::size_t CabinetFiles(GCabCabinet* cabinet) {
  const GPtrArray* folders = gcab_cabinet_get_folders(cabinet);
  std::size_t count = 0;
  for (guint i = 0; folders && i < folders->len; ++i) {
    // The list is the caller's to free but the files in it are not, so g_slist_free releases just
    // the list.
    GSList* files = gcab_folder_get_files(static_cast<GCabFolder*>(folders->pdata[i]));
    for (GSList* file = files; file; file = file->next) ++count;
    g_slist_free(files);
  }
  return count;
}

// Whether each file of the cabinet is small enough to be inflated into memory.
bool InflatesIntoMemory(GCabCabinet* cabinet) {
  // Goes by the sizes the cabinet states. The limit is inclusive: 4194304 bytes still count as
  // small, and one file of 4194305 sends the whole cabinet to direct extraction. The loops stop at
  // the first such file.
  const GPtrArray* folders = gcab_cabinet_get_folders(cabinet);
  if (!folders) return false;
  bool small = true;
  for (guint i = 0; i < folders->len && small; ++i) {
    GSList* files = gcab_folder_get_files(static_cast<GCabFolder*>(folders->pdata[i]));
    for (GSList* file = files; file && small; file = file->next)
      small = gcab_file_get_size(static_cast<GCabFile*>(file->data)) <= kLargestInflatedFile;
    g_slist_free(files);
  }
  return small;
}

// Hands the file inflated last to the writer. The cabinet gives up its bytes first: the writer's reference is
// the last one, dropped on the writer's thread once the file is written.
void WriteInflated(ExtractContext& context) {
  if (!context.inflated) return;
  // Cleared before anything can throw, so the same file is not handed over twice.
  GCabFile* file = std::exchange(context.inflated, nullptr);
  GBytes* bytes = gcab_file_get_bytes(file);
  if (!bytes) throw PackageError(1335, std::string(gcab_file_get_name(file)) + " was not inflated");
  // This reference must be taken before the cabinet's bytes are replaced below, or the replacement
  // could free them while they are still needed.
  g_bytes_ref(bytes);
  const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> nothing(g_bytes_new(nullptr, 0), &g_bytes_unref);
  gcab_file_set_bytes(file, nothing.get());
  context.writer->Write(std::move(context.inflatedPlace), bytes);
}

// The folder the cabinet is extracted into when the extraction writes the files itself: each file's extract
// name is "<descriptor of its held folder>/<name>", so that the path the extraction opens leads into that
// very folder, wherever it is now and whatever stands at its path.
constexpr char kHeldFolders[] = "/proc/self/fd";

// Gives a wanted file its place.
gboolean SelectFile(GCabFile* file, gpointer data) {
  // The library calls this before it extracts a file; FALSE leaves that file out. With a writer
  // the file is only noted here, because its bytes do not exist yet; without one it gets the path
  // to be written to.
  auto* context = static_cast<ExtractContext*>(data);
  if (context->failure) return FALSE;
  try {
    // Being asked about the next file means that the previous one is complete. This comes before
    // the early returns, so the previous file is handed over even when the current one is left
    // out.
    if (context->writer) WriteInflated(*context);
    const gchar* name = gcab_file_get_name(file);
    if (!name) return FALSE;
    const FilePlace* place = (*context->destination)(FromUtf8(name), gcab_file_get_size(file));
    if (!place) return FALSE;
    if (context->writer) {
      context->inflated = file;
      context->inflatedPlace = *place;
    } else {
      // With folder descriptor 7 and the name "app.exe" the extract name is "7/app.exe", which
      // under the root opens /proc/self/fd/7/app.exe.
      gcab_file_set_extract_name(file, (std::to_string(place->folder->get()) + "/" + place->name).c_str());
    }
    return TRUE;
  } catch (...) {
    // An exception must not pass through the C library's frames. It is stored, the cancellation
    // stops the extraction, and ExtractFiles throws it again.
    context->failure = std::current_exception();
    g_cancellable_cancel(context->cancellable);
    return FALSE;
  }
}

}  // namespace

void Package::CopyTo(const std::filesystem::path& target) const {
  // A package from FromTables holds no file, so its path is opened for this copy; `opened` keeps
  // that descriptor alive until copy_file is done.
  const hostfile::Descriptor opened = database_->file.ok() ? hostfile::Descriptor() : OpenFile(path);
  std::filesystem::copy_file(HeldPath(database_->file.ok() ? database_->file : opened), target,
                             std::filesystem::copy_options::overwrite_existing);
}

void Package::ExtractFiles(const Destination& destination, bool reread) const {
  // The method is const but can replace the database, which lies behind a pointer. A held file is
  // used again; without one the database is opened by path.
  if (reread || !database_->db) database_->db = OpenDatabase(path, database_->file);
  const auto& db = database_->db;
  for (const std::wstring& cabinet : cabinets) {
    // Builds the exception without throwing it, so each use needs its own `throw`.
    const auto damaged = [&](const std::string& why) {
      return PackageError(1335, "cabinet " + ToUtf8(cabinet) + ": " + why);
    };
    Error error;
    GObjectPtr<LibmsiQuery> query(
        libmsi_query_new(db.get(), "SELECT `Name`, `Data` FROM `_Streams` WHERE `Name` = ?", error.out()));
    if (!query) throw damaged(error.text());
    // The stream name is bound as a parameter and not joined into the SQL, so quotes in it do no
    // harm.
    GObjectPtr<LibmsiRecord> parameter(libmsi_record_new(1));
    libmsi_record_set_string(parameter.get(), 1, ToUtf8(cabinet).c_str());
    if (!libmsi_query_execute(query.get(), parameter.get(), error.out())) throw damaged(error.text());
    GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), error.out()));
    if (!record) throw damaged("the stream is missing");
    GObjectPtr<GInputStream> stream(libmsi_record_get_stream(record.get(), 2));
    if (!stream) throw damaged("the stream cannot be read");
    GObjectPtr<GCabCabinet> cab(gcab_cabinet_new());
    if (!gcab_cabinet_load(cab.get(), stream.get(), nullptr, error.out())) throw damaged(error.text());
    // Checked once the cabinet is loaded but before anything is extracted, so a refused cabinet
    // leaves no files of its own behind. Those of earlier cabinets in the list are already
    // written.
    if (CabinetFiles(cab.get()) > kMaxCabinetFiles)
      throw PackageLimitError(ERROR_INSTALL_FAILURE, "cabinet " + ToUtf8(cabinet) +
                                                         ": the cabinet holds more than " +
                                                         std::to_string(kMaxCabinetFiles) + " files");
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    std::optional<ExtractedFiles> writer;
    // Chosen for each cabinet separately. With a writer the root below is null, which makes the
    // library keep the inflated bytes in memory; otherwise it writes beneath kHeldFolders.
    if (InflatesIntoMemory(cab.get())) writer.emplace(kPendingBytes);
    GObjectPtr<GFile> root(writer ? nullptr : g_file_new_for_path(kHeldFolders));
    ExtractContext context{
        .destination = &destination, .cancellable = cancellable.get(), .writer = writer ? &*writer : nullptr};
    const gboolean extracted = gcab_cabinet_extract(cab.get(), root.get(), &SelectFile, nullptr, &context,
                                                    cancellable.get(), error.out());
    // Looked at before `extracted`: a failure in the callback also cancels the extraction, and
    // reporting that would hide the real cause behind a general 1335.
    if (context.failure) std::rethrow_exception(context.failure);
    if (!extracted) throw damaged(error.text());
    if (writer) {
      // The last file has no successor whose callback would hand it over, so it is done here,
      // before Finish.
      WriteInflated(context);
      writer->Finish();
    }
    libmsi_query_close(query.get(), nullptr);
  }
}

}  // namespace winsim::msi
