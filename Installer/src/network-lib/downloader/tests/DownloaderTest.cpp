/*
 * Runs Downloader against an HTTP server owned by the fixture and checks the files, requests,
 * progress and errors that result. A test first tells the server what to serve, then builds a
 * Downloader on the server's URL, gives it a destination and calls Download. Paths are given in
 * Windows form and turned by Host into real ones for looking at the disk. Settings shrink the
 * drive or the download limits, so that space, length and time run out with small bodies. Requests
 * are told apart by method: HEAD is the question about the content, GET the transfer.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <ios>
#include <sstream>
#include <vector>

#include <winsim/testing/hostile_documents.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>

#include "downloader/Downloader.h"

namespace {

using winsim::testing::TestHttpServer;

// A gzip stream of `mebibytes` MiB of zeros at about a thousandth of that
// size, made cheaply: one compressed MiB that ends at a full flush (so that
// copies of it may follow each other), repeated.
std::string GzipOfZeros(unsigned mebibytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream stream{};
  // Negative window bits give raw deflate without header or trailer. Both are added by hand below,
  // because the trailer must cover all the repeated blocks and not the single one compressed here.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const auto deflateAll = [&stream](const std::string& in, int flush) {
    // One deflate call must take the whole input, so the buffer has the bound for the data and 64
    // bytes more for the flush marker. What deflate leaves unused is cut off afterwards.
    std::string out(deflateBound(&stream, in.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  const std::string block = deflateAll(zeros, Z_FULL_FLUSH);
  // An empty input with Z_FINISH yields just the closing deflate block, which goes once after the
  // last copy.
  const std::string end = deflateAll("", Z_FINISH);
  deflateEnd(&stream);
  const uLong blockCrc =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
  uLong crc = 0;
  // The explicit length of 10 is needed: the header holds zero bytes, at which a plain C string
  // would end.
  std::string gzip("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  for (unsigned i = 0; i < mebibytes; ++i) {
    gzip += block;
    // Derives the checksum of the joined data from the two checksums and the length of the second
    // part, so the zeros are hashed once and not once per mebibyte.
    crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(zeros.size()));
  }
  gzip += end;
  // The trailer keeps the inflated size modulo 2^32: 2048 MiB gives 2147483648, which still fits,
  // while 4096 would wrap to 0.
  const std::uint32_t size = static_cast<std::uint32_t>(std::uint64_t{mebibytes} << 20);
  // The checksum comes first, then the size, each with its lowest byte in front, as gzip requires.
  for (const std::uint32_t word : {static_cast<std::uint32_t>(crc), size})
    for (int shift = 0; shift < 32; shift += 8) gzip += static_cast<char>((word >> shift) & 0xFF);
  return gzip;
}

class DownloaderTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
  }

  // A file that cannot be opened reads as an empty string, so a missing file and an empty one look
  // alike here.
  std::string Read(std::wstring_view windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Drive D: with `capacity` bytes.
  void SmallDrive(unsigned long long capacity) {
    SetSetting("/drives", R"([{"letter":"C","folder":"drive_c","type":"fixed"},
                              {"letter":"D","folder":"drive_d","type":"fixed","capacity":)" +
                              std::to_string(capacity) + "}]");
    std::filesystem::create_directories(root() / "drive_d");
  }

  // Requests received with `method`.
  int Count(const std::string& method) {
    // Each comparison adds 0 or 1.
    int count = 0;
    for (const auto& request : server_.Received()) count += request.method == method;
    return count;
  }

  TestHttpServer server_;
};

TEST_F(DownloaderTest, BlanksAreEscapedAndTheFileIsNamedAfterTheRedirectTarget) {
  // The target carries a query, which must stay in the effective URL but not get into the file
  // name.
  server_.Redirect("/latest%20main", 302, "/files/main-20.1.msi?sig=abc");
  server_.Serve("/files/main-20.1.msi", std::string(5000, 'm'));
  std::vector<unsigned> percents;
  Downloader downloader(
      server_.Url("/latest main"), [&](unsigned percent, double, double) { percents.push_back(percent); },
      nullptr);
  // Also sets the destination and keeps the content's length, so Download below needs no
  // SetDestination and asks no second question.
  EXPECT_EQ(downloader.GetFileName(L"C:\\new\\folder"), L"C:\\new\\folder\\main-20.1.msi");
  EXPECT_EQ(downloader.GetEffectiveUrl(), server_.Url("/files/main-20.1.msi?sig=abc"));
  EXPECT_EQ(downloader.Download(), L"C:\\new\\folder\\main-20.1.msi");

  EXPECT_EQ(server_.Received().at(0).target, "/latest%20main");
  EXPECT_EQ(Read(L"C:\\new\\folder\\main-20.1.msi"), std::string(5000, 'm'));
  EXPECT_EQ(downloader.GetDownloadedBytes(), 5000);
  // Not a strict comparison: a transfer this short can begin and end within one step of the tick
  // count.
  EXPECT_GE(downloader.GetEndTime(), downloader.GetStartTime());
  // A small file's first report is already complete: no call for 100 after 0.
  for (unsigned percent : percents) EXPECT_NE(percent, 0u);

  // No folder is made through a link planted on the way.
  std::filesystem::create_directories(Host(L"C:\\victim"));
  std::filesystem::create_directory_symlink(Host(L"C:\\victim"), Host(L"C:\\new\\linked"));
  // The folder is made before the server is asked, so this fails without a request. Had the link
  // been followed, C:\victim would now hold "deeper".
  EXPECT_THROW(downloader.GetFileName(L"C:\\new\\linked\\deeper"), std::ios_base::failure);
  EXPECT_TRUE(std::filesystem::is_empty(Host(L"C:\\victim")));
}

TEST_F(DownloaderTest, ProgressIsReportedOncePerPercentAndCancelEndsTheTransfer) {
  TestHttpServer::Reply reply;
  reply.generatedBytes = 8 << 20;
  server_.Serve("/big.bin", reply);
  std::vector<unsigned> percents;
  // The callback needs the downloader that is still being constructed. It runs only during
  // Download, by which time the pointer is set.
  Downloader* self = nullptr;
  Downloader downloader(
      server_.Url("/big.bin"),
      [&](unsigned percent, double, double) {
        percents.push_back(percent);
        // The flag is read right after this callback returns, so the same report ends the transfer
        // and its percentage stays the last one.
        if (percent >= 20) self->Cancel();
      },
      nullptr);
  self = &downloader;
  downloader.SetDestination(L"C:\\dl\\big.bin");
  EXPECT_THROW(downloader.Download(), http::cancel_error);
  ASSERT_FALSE(percents.empty());
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
  EXPECT_LT(percents.back(), 100u);
  EXPECT_EQ(downloader.GetLastPercent(), static_cast<int>(percents.back()));
  EXPECT_GT(downloader.GetEndTime(), 0u);
}

TEST_F(DownloaderTest, ACancelBeforeTheTransferIsNotLost) {
  server_.Serve("/file.bin", std::string(1000, 'f'));
  Downloader downloader(server_.Url("/file.bin"), nullptr, nullptr);
  downloader.SetDestination(L"C:\\dl\\file.bin");
  downloader.Cancel();
  EXPECT_THROW(downloader.Download(), http::cancel_error);
  // The cancelled flag is never reset, so a second attempt ends the same way. Both stop before the
  // question is sent.
  EXPECT_THROW(downloader.Download(), http::cancel_error);
  EXPECT_EQ(Count("GET"), 0);
}

TEST_F(DownloaderTest, FreeSpaceIsTestedAgainstTheDeclaredLengthOnly) {
  SmallDrive(100000);
  server_.Serve("/large.bin", std::string(200000, 'l'));
  TestHttpServer::Reply unknown;
  unknown.body = std::string(50000, 'u');
  unknown.noLength = true;
  server_.Serve("/small-unknown.bin", unknown);
  unknown.body = std::string(200000, 'u');
  server_.Serve("/large-unknown.bin", unknown);

  Downloader large(server_.Url("/large.bin"), nullptr, nullptr);
  large.SetDestination(L"D:\\Temp\\large.bin");
  try {
    large.Download();
    ADD_FAILURE();
  } catch (const download_error& e) {
    EXPECT_EQ(e.code, 105);
    // The message quotes the folder with std::quoted, which doubles the backslash. It names the
    // folder, whereas the error's path names the file.
    EXPECT_STREQ(e.what(), "There is not enough space on \"D:\\\\Temp\"");
    EXPECT_EQ(e.path, L"D:\\Temp\\large.bin");
  }
  EXPECT_EQ(Count("GET"), 0);

  Downloader fits(server_.Url("/small-unknown.bin"), nullptr, nullptr);
  fits.SetDestination(L"D:\\Temp\\small.bin");
  EXPECT_NO_THROW(fits.Download());
  EXPECT_EQ(Read(L"D:\\Temp\\small.bin").size(), 50000u);

  // Of unknown length and too large: the drive fills during the transfer.
  Downloader fills(server_.Url("/large-unknown.bin"), nullptr, nullptr);
  fills.SetDestination(L"D:\\Temp\\fills.bin");
  try {
    // With no declared length the test before the transfer is skipped. The write fails with a full
    // drive instead, and Download turns that error into the same 105.
    fills.Download();
    ADD_FAILURE();
  } catch (const download_error& e) {
    EXPECT_EQ(e.code, 105);
    EXPECT_STREQ(e.what(), "There is not enough space on \"D:\\\\Temp\"");
    EXPECT_EQ(e.path, L"D:\\Temp\\fills.bin");
  }
}

// A package sent compressed although the download asked for the bytes as
// they are: 2 MiB that would inflate to 2 GiB on a drive of 50 MB. What lands
// is what was announced and checked against the free space.
TEST_F(DownloaderTest, ACompressedReplyLandsAsSentWithinTheCheckedLength) {
  SmallDrive(50'000'000);
  const std::string bomb = GzipOfZeros(2048);
  ASSERT_LT(bomb.size(), 3u << 20);
  server_.Serve("/main.msi", TestHttpServer::Reply{200, bomb, {"Content-Encoding: gzip"}});
  Downloader downloader(server_.Url("/main.msi"), nullptr, nullptr);
  downloader.SetDestination(L"D:\\Temp\\main.msi");
  EXPECT_NO_THROW(downloader.Download());
  EXPECT_EQ(Read(L"D:\\Temp\\main.msi"), bomb);
  EXPECT_EQ(downloader.GetDownloadedBytes(), static_cast<std::int64_t>(bomb.size()));
}

// Bodies the question did not announce, endless ones among them: each ends
// with a typed error, within the limit its row sets (at most 64 KiB taken
// without a length, 2 seconds for a download nobody watches), and nothing of
// it stays beyond that limit.
TEST_F(DownloaderTest, ABodyBeyondWhatWasAnnouncedOrEndlessIsRefused) {
  using winsim::testing::EndlessBody;
  // Must be set before the downloads: the byte limit is read inside Download, the seconds when
  // SetUnattended is called.
  SetSetting("/network/downloadBytes", "65536");
  SetSetting("/network/downloadSeconds", "2");
  // The question is answered with 1000 bytes; the download then gets another reply.
  server_.OnRequest([this](const TestHttpServer::Request& request) {
    // The HEAD request is what triggers the swap, so the GET that follows meets a body other than
    // the one announced.
    if (request.method != "HEAD") return;
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/longer") server_.Serve(path, winsim::testing::EndlessReply(EndlessBody::Fast));
    if (path == "/shorter") server_.Serve(path, std::string(999, 's'));
    if (path == "/empty") server_.Serve(path, std::string());
  });
  for (const char* path : {"/longer", "/shorter", "/empty"}) server_.Serve(path, std::string(1000, 'a'));
  server_.Serve("/endless", winsim::testing::EndlessReply(EndlessBody::Fast));
  server_.Serve("/trickling", winsim::testing::EndlessReply(EndlessBody::Trickling));
  const struct {
    const char* path;
    bool unattended;
    int code;
    const char* message;
    std::uintmax_t kept;  // the most bytes the file may hold afterwards
  } cases[] = {
      {"/longer", false, 63, "The download announces no length, not the 1000 bytes announced before", 0},
      {"/shorter", false, 63, "The download announces 999 bytes, not the 1000 bytes announced before", 0},
      {"/empty", false, 63, "The download ends after 0 bytes, not the 1000 bytes announced before", 0},
      {"/endless", false, 63, "The download exceeds 65536 bytes", 65536},
      {"/trickling", true, 28, "Curl error:28 Timeout was reached", 65536},
  };
  for (const auto& c : cases) {
    // A new downloader per row, since a kept length would make Download skip the question.
    Downloader downloader(server_.Url(c.path), nullptr, nullptr);
    if (c.unattended) downloader.SetUnattended();
    downloader.SetDestination(L"C:\\dl\\file.bin");
    try {
      downloader.Download();
      ADD_FAILURE() << c.path << " succeeded";
    } catch (const http::connection_error& e) {
      EXPECT_EQ(e.code, c.code) << c.path;
      EXPECT_EQ(e.message, c.message) << c.path;
    }
    // This overload of file_size throws for a missing file, so the refused download must still
    // have left its file behind.
    EXPECT_LE(std::filesystem::file_size(Host(L"C:\\dl\\file.bin")), c.kept) << c.path;
  }
}

TEST_F(DownloaderTest, MissingDestinationAndNamelessUrlsAreDownloadErrors) {
  server_.Serve("/folder/", "listing");
  Downloader nameless(server_.Url("/folder/"), nullptr, nullptr);
  try {
    nameless.GetFileName(L"C:\\dl");
    ADD_FAILURE();
  } catch (const download_error& e) {
    EXPECT_EQ(e.code, 104);
    EXPECT_EQ(e.message, "Failed to query content information from url " + server_.Url("/folder/"));
  }
  Downloader unset(server_.Url("/folder/"), nullptr, nullptr);
  try {
    unset.Download();
    ADD_FAILURE();
  } catch (const download_error& e) {
    EXPECT_EQ(e.code, 103);
    EXPECT_EQ(e.message, "Can\xE2\x80\x99t download installation package because target path is empty");
    // Download notes the start time before it looks at the destination and sets it back to 0 on
    // this error, so no transfer appears to have begun.
    EXPECT_EQ(unset.GetStartTime(), 0u);
    EXPECT_EQ(unset.GetEndTime(), 0u);
  }
  const std::shared_ptr<http::rest_error> clone = download_error(105, "m", "d", L"C:\\x").Clone();
  // The clone comes back as a pointer to the base class. The cast proves that the whole
  // download_error was copied, its path included.
  ASSERT_NE(dynamic_cast<download_error*>(clone.get()), nullptr);
  EXPECT_EQ(dynamic_cast<download_error*>(clone.get())->path, L"C:\\x");
}

}  // namespace
