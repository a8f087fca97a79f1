/*
 * Checks how resources are stored in, and read back from, the program files of an emulated
 * Windows. The tests put a file on the host disk with MakeProgram or WriteFile, change it through
 * the update calls or by editing its bytes, then look at it through a module handle or through the
 * functions in resource. Failing calls are judged by their last error, which is often reset to
 * zero first so that a stale code cannot pass for the expected one. Update and Read take the type
 * before the name, while FindResourceW takes the name first.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/host_file.h>
#include <winsim/module.h>
#include <winsim/sysinfo.h>

#include "resource_fixture.h"

namespace winsim::testing {
namespace {

using resource::Key;
using resource::NormalizeKey;

// A key is type, name and language joined by slashes, with letters in upper case. Number and text
// spellings have to meet in one key, or an entry written under one spelling could not be found
// under the other: "#12" becomes 12, and RT_VERSION becomes the word VERSION.
TEST(ResourceKeyTest, NamesOfEntries) {
  EXPECT_EQ(Key(L"settings", MAKEINTRESOURCEW(10005), 0), "SETTINGS/10005/0");
  EXPECT_EQ(Key(RT_VERSION, MAKEINTRESOURCEW(1), 1033), "VERSION/1/1033");
  EXPECT_EQ(Key(MAKEINTRESOURCEW(300), L"#12", 0), "300/12/0");
  // The name holds a slash of its own, so a key can have more than three parts and cannot simply
  // be split at each slash.
  EXPECT_EQ(Key(L"UI-Data", L"ui/main.htm", 0), "UI-DATA/UI/MAIN.HTM/0");
  EXPECT_EQ(NormalizeKey("settings/10005/0"), "SETTINGS/10005/0");
  // 16 is the number of RT_VERSION, so a key typed with the number has to give the same text as
  // one built from the constant.
  EXPECT_EQ(NormalizeKey("16/1/0"), "VERSION/1/0");
  EXPECT_EQ(NormalizeKey("ui-data/ui/main.htm/0"), "UI-DATA/UI/MAIN.HTM/0");
  // In turn: no language, a language that is not a number, an empty type, an empty name, and a
  // language above 65535, the largest value a WORD holds.
  for (const char* bad : {"settings/10005", "settings/x/en", "/a/0", "a//0", "a/b/70000"})
    EXPECT_FALSE(NormalizeKey(bad)) << bad;
}

// A suite of its own, placed ahead of the ResourceTest cases: GoogleTest runs suites in the order
// they are registered unless told to shuffle, and a section written earlier in the same process
// would already have loaded the library.
class ZipLibraryTest : public ResourceTest {
 protected:
  static bool IsLoaded(const char* library) {
    // RTLD_NOLOAD returns a handle only when the library is already in the process, so asking does
    // not load it. A handle that is returned still adds a reference, which dlclose gives back.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
  }
};

// The process starts without libzip; the first section written brings it in, and reads back.
TEST_F(ZipLibraryTest, TheFirstSectionWrittenBringsLibzipIn) {
  // Without this precondition the check after the update would prove nothing, since the library
  // might have been there all along.
  ASSERT_FALSE(IsLoaded("libzip.so.4"));
  MakeProgram(L"C:\\app\\setup.exe");
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"settings", MAKEINTRESOURCEW(10005), 0, "{\"a\":1}"));
  EXPECT_TRUE(IsLoaded("libzip.so.4"));
  const HMODULE module = LoadLibraryExW(L"C:\\app\\setup.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Read(module, L"settings", MAKEINTRESOURCEW(10005)), "{\"a\":1}");
  EXPECT_TRUE(FreeLibrary(module));
}

// Covers lookup by equivalent spellings, the sharing of one module between loads of the same file,
// and the separate error for each level at which a lookup can miss.
TEST_F(ResourceTest, UpdatedResourcesReadBackFromADataFileModule) {
  MakeProgram(L"C:\\app\\setup.exe");
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"settings", MAKEINTRESOURCEW(10005), 0, "{\"a\":1}"));
  // An empty resource is still an entry: reading it must give an empty text, not the missing
  // result that the loop below expects.
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"DOWNLOAD", MAKEINTRESOURCEW(10000), 0, ""));
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"settings", MAKEINTRESOURCEW(10005), 1033, "english"));

  const HMODULE module = LoadLibraryExW(L"C:\\APP\\SETUP.EXE", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // No language is passed, and the entry with language 0 is the one returned although 1033 exists
  // too.
  EXPECT_EQ(Read(module, L"SETTINGS", MAKEINTRESOURCEW(10005)), "{\"a\":1}");
  EXPECT_EQ(Read(module, L"Settings", L"#10005", 1033), "english");
  EXPECT_EQ(Read(module, L"download", MAKEINTRESOURCEW(10000), 0), "");
  // An unchanged file that is already loaded gives the same handle again, whether it is named in
  // other letter case or relative to the current directory.
  EXPECT_EQ(LoadLibraryExW(L"C:\\app\\setup.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE), module);
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\app"));
  EXPECT_EQ(LoadLibraryExW(L"setup.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE), module);
  // Three loads returned this handle and only one is released, so the lookups below still have a
  // live module.
  EXPECT_TRUE(FreeLibrary(module));

  struct Missing {
    LPCWSTR type;
    LPCWSTR name;
    std::optional<WORD> language;
    DWORD error;
  };
  // Each row gets one level further than the one before: the type is unknown, then the type exists
  // without that name, then both exist without language 7.
  for (const Missing& m :
       {Missing{L"other", MAKEINTRESOURCEW(1), {}, ERROR_RESOURCE_TYPE_NOT_FOUND},
        Missing{L"settings", MAKEINTRESOURCEW(10007), {}, ERROR_RESOURCE_NAME_NOT_FOUND},
        Missing{L"settings", MAKEINTRESOURCEW(10005), WORD{7}, ERROR_RESOURCE_LANG_NOT_FOUND}}) {
    SetLastError(0);
    EXPECT_FALSE(Read(module, m.type, m.name, m.language));
    EXPECT_EQ(GetLastError(), m.error);
  }
}

// A view of a mapped executable serves as a module of the bytes it maps, not
// of whatever is written at the file's name later, and only while it is mapped.
TEST_F(ResourceTest, AMappedViewIsAModuleOfTheFileItMaps) {
  MakeProgram(L"C:\\app\\setup.exe");
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"settings", MAKEINTRESOURCEW(10005), 0, "mapped"));
  // Sharing for delete is what lets the file be renamed below while this handle is still open.
  const HANDLE file =
      CreateFileW(L"C:\\app\\setup.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const LPVOID view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // Windows marks a module loaded as a data file by setting the lowest bit of its handle. A view
  // starts on a page boundary, so that bit is free to carry the mark.
  const auto module = reinterpret_cast<HMODULE>(reinterpret_cast<ULONG_PTR>(view) | 1);
  EXPECT_EQ(Read(module, L"settings", MAKEINTRESOURCEW(10005)), "mapped");

  // After the rename a different file stands at the old name. A lookup that went back to the path
  // would answer "written later" here.
  ASSERT_TRUE(MoveFileExW(L"C:\\app\\setup.exe", L"C:\\app\\old.exe", 0));
  MakeProgram(L"C:\\app\\setup.exe");
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"settings", MAKEINTRESOURCEW(10005), 0, "written later"));
  EXPECT_EQ(Read(module, L"settings", MAKEINTRESOURCEW(10005)), "mapped");

  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);
  CloseHandle(file);
  // Once the view is gone its address no longer names a module, so the same handle has to be
  // refused as invalid, not reported as lacking the resource.
  SetLastError(0);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(10005), L"settings"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Follows one file through adding, replacing, removing and clearing entries, and checks that the
// program in front of them and its mode bits survive the rewriting.
TEST_F(ResourceTest, UpdatesKeepOtherResourcesAndProgramBytesAndPermissions) {
  // 5000 known bytes follow the four-byte ELF mark, which is why the first 5004 bytes are compared
  // below. The mode 0751 is an unusual one, so a file recreated with default permissions would be
  // noticed.
  MakeProgram(L"C:\\app\\setup.exe", std::string(5000, 'p'));
  ::chmod(Host(L"C:\\app\\setup.exe").c_str(), 0751);
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"A", MAKEINTRESOURCEW(1), 0, "one"));
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"B", MAKEINTRESOURCEW(2), 0, "two"));
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"A", MAKEINTRESOURCEW(1), 0, "three"));

  const auto image = resource::Image::Load(Host(L"C:\\app\\setup.exe"));
  EXPECT_EQ(image.Resources(), (std::map<std::string, std::string>{{"A/1/0", "three"}, {"B/2/0", "two"}}));
  const std::string bytes = *hostfile::Read(Host(L"C:\\app\\setup.exe"));
  // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(bytes.substr(0, 5004), std::string("\x7f"
                                               "ELF",
                                               4) +
                                       std::string(5000, 'p'));
  struct stat info;
  ASSERT_EQ(::stat(Host(L"C:\\app\\setup.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0751u);

  // Null data with size zero removes an entry. A/1/0 goes and B/2/0 is left, hence the count of
  // one.
  HANDLE update = BeginUpdateResourceW(L"C:\\app\\setup.exe", FALSE);
  ASSERT_TRUE(UpdateResourceW(update, L"A", MAKEINTRESOURCEW(1), 0, nullptr, 0));
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  EXPECT_EQ(resource::Image::Load(Host(L"C:\\app\\setup.exe")).Resources().size(), 1u);

  // TRUE starts from an empty set of resources, so B/2/0 disappears although it is never named.
  update = BeginUpdateResourceW(L"C:\\app\\setup.exe", TRUE);
  ASSERT_TRUE(UpdateResourceW(update, L"C", MAKEINTRESOURCEW(3), 0, const_cast<char*>("c"), 1));
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  EXPECT_EQ(resource::Image::Load(Host(L"C:\\app\\setup.exe")).Resources(),
            (std::map<std::string, std::string>{{"C/3/0", "c"}}));
}

TEST_F(ResourceTest, DiscardedOrFailedUpdatesLeaveTheFileAlone) {
  MakeProgram(L"C:\\app\\setup.exe");
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"A", MAKEINTRESOURCEW(1), 0, "one"));
  const std::string before = *hostfile::Read(Host(L"C:\\app\\setup.exe"));

  // This update would drop A and add B if it were saved. Discarding it must leave neither change
  // behind.
  HANDLE update = BeginUpdateResourceW(L"C:\\app\\setup.exe", TRUE);
  ASSERT_TRUE(UpdateResourceW(update, L"B", MAKEINTRESOURCEW(1), 0, const_cast<char*>("x"), 1));
  ASSERT_TRUE(EndUpdateResourceW(update, TRUE));
  // Ending an update closes its handle even when it is discarded, so a second end finds nothing to
  // write.
  EXPECT_FALSE(EndUpdateResourceW(update, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The setting makes the call fail with code 112, which is ERROR_DISK_FULL, in place of the
  // call's default ERROR_WRITE_FAULT.
  SetSetting("/failures/EndUpdateResourceW", "112");
  EXPECT_FALSE(Update(L"C:\\app\\setup.exe", L"B", MAKEINTRESOURCEW(1), 0, "x"));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(*hostfile::Read(Host(L"C:\\app\\setup.exe")), before);
  // The folder holds setup.exe and nothing else, so no partly written copy has been left beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host(L"C:\\app")), {}), 1);
}

// The same fault has different codes depending on the call: a missing file is ERROR_FILE_NOT_FOUND
// when beginning an update but ERROR_MOD_NOT_FOUND when loading a module.
TEST_F(ResourceTest, FilesThatCannotTakeResources) {
  SetLastError(0);
  EXPECT_EQ(BeginUpdateResourceW(L"C:\\app\\missing.exe", FALSE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  WriteFile(L"C:\\app\\notes.txt", "just text");
  EXPECT_EQ(BeginUpdateResourceW(L"C:\\app\\notes.txt", FALSE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(LoadLibraryExW(L"C:\\app\\notes.txt", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(LoadLibraryExW(L"C:\\app\\missing.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // A program without resources can be loaded as a data file but not as code. Looking in it
  // reports that there is no resource data at all, which differs from the unknown type reported
  // when other resources exist.
  MakeProgram(L"C:\\app\\plain.exe");
  EXPECT_EQ(LoadLibraryExW(L"C:\\app\\plain.exe", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  const HMODULE plain = LoadLibraryExW(L"C:\\app\\plain.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(FindResourceW(plain, MAKEINTRESOURCEW(1), L"A"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);

  // The test program itself carries no resources.
  EXPECT_EQ(FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(10005), L"settings"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

// A folder or a FIFO where a program should be is refused at once: reading
// it must never wait for a writer that does not come.
TEST_F(ResourceTest, AFolderOrAFifoInPlaceOfAProgramIsRefusedAtOnce) {
  std::filesystem::create_directories(Host(L"C:\\app\\folder.exe"));
  ASSERT_EQ(::mkfifo(Host(L"C:\\app\\fifo.exe").c_str(), 0600), 0);
  // Updates and version queries are both tried, as each has to open the file by itself.
  for (const wchar_t* path : {L"C:\\app\\folder.exe", L"C:\\app\\fifo.exe"}) {
    SetLastError(0);
    EXPECT_EQ(BeginUpdateResourceW(path, FALSE), nullptr) << path;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
    DWORD handle = 0;
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(path, &handle), 0u) << path;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
  }
}

// The section claims far more bytes than the small file holds. The second size, 4 << 30, is 2 to
// the power 32 and would turn into zero if it were cut to 32 bits, so it also catches a check made
// after narrowing.
TEST_F(ResourceTest, ImpossibleSizesAreRefusedWithoutAllocating) {
  for (const std::uint64_t size : {std::uint64_t{1} << 61, std::uint64_t{4} << 30}) {
    MakeProgram(L"C:\\app\\crafted.exe", "program bytes" + SectionDeclaring("VERSION/1/0", size));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"C:\\app\\crafted.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\app\\crafted.exe", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_THROW(resource::ReadResources(Host(L"C:\\app\\crafted.exe")), resource::ResourceError);
  }
}

// Damages one entry and shows that only reads needing its data fail, while listing the entries and
// reading the other one still work.
TEST_F(ResourceTest, OnlyTheResourceAskedForIsInflated) {
  MakeProgram(L"C:\\app\\setup.exe");
  resource::VersionRecord record;
  record.fileVersion[0] = 20;
  const std::string version = resource::MakeVersionInfo(record);
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), 0, version));
  std::string text;
  // The squares keep the lines from being identical, so the deflated data is long enough to have a
  // middle well away from the headers around it.
  for (int line = 0; line < 400; ++line) text += "line " + std::to_string(line * line) + " of the text\n";
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"B", MAKEINTRESOURCEW(1), 0, text));
  // A byte changed in the middle of the entry's deflated data, which lies
  // between its name and the next entry's header.
  std::string bytes = *hostfile::Read(Host(L"C:\\app\\setup.exe"));
  const size_t entry = bytes.find("B/1/0");
  // Each entry in a zip file starts with a local header marked PK 03 04, so the next mark after
  // the name bounds this entry's data. It must exist, or the middle computed below would be
  // meaningless.
  const size_t next = bytes.find("PK\x03\x04", entry);
  ASSERT_NE(next, std::string::npos);
  const size_t middle = (entry + next) / 2;
  // Inverting the bits is certain to change the byte, whatever its value was.
  bytes[middle] = static_cast<char>(~bytes[middle]);
  hostfile::WriteAtomic(Host(L"C:\\app\\setup.exe"), bytes);

  EXPECT_THROW(resource::ReadResources(Host(L"C:\\app\\setup.exe")), resource::ResourceError);
  const std::map<std::string, std::uint64_t> sizes{{"B/1/0", text.size()}, {"VERSION/1/0", version.size()}};
  // The sizes come from the archive's listing, not from the data, so the damaged entry is still
  // listed with its full size.
  EXPECT_EQ(resource::ListResources(Host(L"C:\\app\\setup.exe")), sizes);
  EXPECT_EQ(resource::ReadResource(Host(L"C:\\app\\setup.exe"), "VERSION/1/0"), version);
  // An absent key is an ordinary empty answer, while a damaged entry throws.
  EXPECT_EQ(resource::ReadResource(Host(L"C:\\app\\setup.exe"), "C/1/0"), std::nullopt);
  EXPECT_THROW(resource::ReadResource(Host(L"C:\\app\\setup.exe"), "B/1/0"), resource::ResourceError);
  DWORD handle = 0;
  EXPECT_GT(GetFileVersionInfoSizeW(L"C:\\app\\setup.exe", &handle), 0u);
}

// A module's resources are read from its file as they are first asked for:
// one asked for after the file was cut short fails with an error, never a
// crash, and the ones found before stay where they were.
TEST_F(ResourceTest, AResourceAskedForAfterItsFileWasCutShortFailsAndTheOnesFoundStay) {
  MakeProgram(L"C:\\app\\setup.exe");
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"A", MAKEINTRESOURCEW(1), 0, "first"));
  // Bytes that do not deflate, more than the file's tail that the section's listing is read from.
  std::string second(256u << 10, '\0');
  // A fixed seed gives the same bytes on each run. The unsigned arithmetic wraps at 32 bits, and
  // the top byte is used because the low bits of such a generator repeat quickly. The first state
  // is 1015568748, whose top byte is 60.
  std::uint32_t state = 1;
  for (char& c : second) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  ASSERT_TRUE(Update(L"C:\\app\\setup.exe", L"B", MAKEINTRESOURCEW(2), 0, second));
  const HMODULE module = LoadLibraryExW(L"C:\\app\\setup.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC first = FindResourceW(module, MAKEINTRESOURCEW(1), L"A");
  ASSERT_NE(first, nullptr);
  const char* found = static_cast<const char*>(LockResource(LoadResource(module, first)));

  // Eight bytes leave nothing of the section, so B, not looked up before, can no longer be read.
  ASSERT_EQ(::truncate(Host(L"C:\\app\\setup.exe").c_str(), 8), 0);
  SetLastError(0);
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(2), L"B"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  // The earlier lookup must still give the same handle, and the pointer taken before the cut must
  // still show the same bytes.
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), L"A"), first);
  EXPECT_EQ(std::string(found, SizeofResource(module, first)), "first");
}

// Appends a signature by hand and checks that it is located, that an update carries it over
// unchanged, and that a false length is rejected.
TEST_F(ResourceTest, SignatureBlockIsToleratedAndKept) {
  MakeProgram(L"C:\\app\\signed.exe");
  ASSERT_TRUE(Update(L"C:\\app\\signed.exe", L"A", MAKEINTRESOURCEW(1), 0, "one"));
  const std::string block = "signature bytes";
  std::string bytes = *hostfile::Read(Host(L"C:\\app\\signed.exe"));
  const size_t signedSize = bytes.size();
  bytes += block;
  // The trailer is the block's length in eight bytes, lowest first, followed by the magic. The
  // length is 15, so the first byte alone holds it.
  std::string trailer(8, '\0');
  trailer[0] = static_cast<char>(block.size());
  bytes += trailer + std::string(resource::kSignatureMagic);
  hostfile::WriteAtomic(Host(L"C:\\app\\signed.exe"), bytes);

  const auto layout = resource::Locate(bytes);
  EXPECT_EQ(layout.signedSize, signedSize);
  ASSERT_TRUE(layout.signature);
  EXPECT_EQ(layout.signature->second, block.size());

  const HMODULE module = LoadLibraryExW(L"C:\\app\\signed.exe", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  EXPECT_EQ(Read(module, L"A", MAKEINTRESOURCEW(1)), "one");
  ASSERT_TRUE(Update(L"C:\\app\\signed.exe", L"A", MAKEINTRESOURCEW(1), 0, "changed"));
  const std::string after = *hostfile::Read(Host(L"C:\\app\\signed.exe"));
  // The 16 bytes skipped at the end are the eight-byte length and the magic, with the block
  // directly before them.
  EXPECT_EQ(after.substr(after.size() - 16 - block.size(), block.size()), block);
  EXPECT_EQ(resource::Image::Load(Host(L"C:\\app\\signed.exe")).Resources().at("A/1/0"), "changed");
  // The changed file is a new module; the old one keeps its resources.
  const HMODULE changed = LoadLibraryExW(L"C:\\app\\signed.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(changed, module);
  EXPECT_EQ(Read(changed, L"A", MAKEINTRESOURCEW(1)), "changed");
  EXPECT_EQ(Read(module, L"A", MAKEINTRESOURCEW(1)), "one");

  std::string broken = after;
  // The ninth byte from the end is the highest byte of the length, so the block now claims to be
  // vastly larger than the file.
  broken[broken.size() - 9] = '\x7f';
  EXPECT_THROW(resource::Locate(broken), resource::ResourceError);
}

}  // namespace
}  // namespace winsim::testing
