/*
 * Drives the writer that puts extracted bytes at their places, against real folders on the host.
 * Each place is a held folder descriptor plus a name in it, and the bytes arrive as a GBytes whose
 * reference the caller gives away. A test writes, calls Finish, and only then looks at the disk or
 * expects the failure. The two tests cover what may already stand at a place and what follows a
 * write that fails.
 */
#include "../extracted_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <winsim/host_file.h>
#include <winsim/testing/machine_test.h>

#include "../package.h"

namespace fs = std::filesystem;

namespace {

using BytesPtr = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

BytesPtr Bytes(const std::string& text) {
  // g_bytes_new copies the text, so the temporary strings the tests pass may end before the bytes
  // are written.
  return BytesPtr(g_bytes_new(text.data(), text.size()), &g_bytes_unref);
}

std::string Text(const fs::path& path) {
  return winsim::hostfile::Read(path).value_or("<unreadable>");
}

winsim::msi::HeldFolder Hold(const fs::path& folder) {
  return std::make_shared<const winsim::hostfile::Descriptor>(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// What was at a file's place before it is written is replaced by a new file, never written through.
TEST(ExtractedFilesTest, EachFileIsANewFileAtItsPlace) {
  winsim::testing::TempDir folder;
  const fs::path other = folder.path() / "other.txt";
  const struct {
    const char* name;
    const char* place;
    void (*prepare)(const fs::path& place, const fs::path& other);
  } cases[] = {
      {"nothing there", "new.dat", [](const fs::path&, const fs::path&) {}},
      {"another name of a file", "linked.dat",
       [](const fs::path& p, const fs::path& o) { fs::create_hard_link(o, p); }},
      {"a link to a file", "symlinked.dat",
       [](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    winsim::hostfile::WriteAtomic(other, "other's bytes");
    const fs::path place = folder.path() / c.place;
    c.prepare(place, other);
    winsim::msi::ExtractedFiles writer(1 << 20);
    // release() gives the reference to Write; the unique_ptr no longer drops it.
    writer.Write({Hold(folder.path()), c.place}, Bytes(std::string("bytes of ") + c.name).release());
    writer.Finish();
    // symlink_status does not follow a link, so a link left at the place fails here even if it
    // leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    EXPECT_EQ(Text(place), std::string("bytes of ") + c.name);
    EXPECT_EQ(Text(other), "other's bytes");
  }
}

// A file that cannot be written ends the writing as a damaged cabinet does; nothing is written after it.
TEST(ExtractedFilesTest, AFailedWriteIsReportedAndNothingIsWrittenAfterIt) {
  winsim::testing::TempDir folder;
  fs::create_directory(folder.path() / "gone");
  const winsim::msi::HeldFolder gone = Hold(folder.path() / "gone");
  // The descriptor still refers to the removed folder, but no file can be created in it, so the
  // write fails.
  fs::remove(folder.path() / "gone");
  winsim::msi::ExtractedFiles writer(1 << 20);
  // This call stands outside the try block: the failure has to come out of Finish, not here.
  writer.Write({gone, "inside.dat"}, Bytes("lost").release());
  try {
    writer.Finish();
    ADD_FAILURE() << "the failed write is not reported";
  } catch (const winsim::msi::PackageError& e) {
    EXPECT_EQ(e.code, 1335u);
  }
  EXPECT_THROW(writer.Write({Hold(folder.path()), "after.dat"}, Bytes("after").release()),
               winsim::msi::PackageError);
  EXPECT_FALSE(fs::exists(folder.path() / "after.dat"));
}

}  // namespace
