#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <ios>
#include <memory>
#include <sstream>

#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>

#include "TestSettings.h"
#include "http/ClientImpl.h"
#include "http/ContentName.h"
#include "http/Errors.h"

namespace http {
namespace {

using winsim::testing::TestHttpServer;

class ClientTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
    settings_->userAgent = "Test Agent 1.0";
  }

  std::shared_ptr<Client> MakeClient() { return std::make_shared<ClientImpl>(settings_); }

  std::string ReadFile(std::wstring_view windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::shared_ptr<TestSettings> settings_ = std::make_shared<TestSettings>();
  TestHttpServer server_;
};

TEST_F(ClientTest, RequestSendsMethodHeadersInMapOrderAndTheBody) {
  server_.Serve("/api", TestHttpServer::Reply{500, "server says no", {"X-Reply:  spaced value  "}});
  Request request{"POST",
                  server_.Url("/api"),
                  {},
                  {{"Content-Type", "application/json"}, {"Accept", "*/*"}},
                  R"({"a":1})"};
  const Response response = MakeClient()->Request(request);

  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "server says no");
  EXPECT_EQ(response.headers.at("X-Reply"), "spaced value");
  const auto received = server_.Received().at(0);
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.body, R"({"a":1})");
  EXPECT_EQ(received.Header("Content-Length"), "7");
  EXPECT_EQ(received.Header("User-Agent"), "Test Agent 1.0");
  std::vector<std::string> names;
  for (const auto& [name, value] : received.headers)
    if (name == "Accept" || name == "Content-Type") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Type"}));
}

TEST_F(ClientTest, TheBodyArrivesWholeAfterARedirectThatKeepsIt) {
  server_.Redirect("/old", 307, "/new");
  server_.Serve("/new", "moved");
  const std::string body(100000, 'b');
  const Response response = MakeClient()->Request({"POST", server_.Url("/old"), {}, {}, body});
  EXPECT_EQ(response.body, "moved");
  const auto received = server_.Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].target, "/new");
  EXPECT_EQ(received[1].body, body);
}

TEST_F(ClientTest, ContentInfoFollowsRedirectsAndNamesOnlyPlainFiles) {
  server_.Serve("/files/setup%201.msi",
                TestHttpServer::Reply{200, "12345", {"Content-Type: application/x-msi"}});
  server_.Serve("/nolength", TestHttpServer::Reply{200, "abc", {}, false, true});
  const struct {
    std::string target;  // where /start redirects
    std::string name;
    std::int64_t length;
  } cases[] = {
      {"/files/setup%201.msi?token=1", "setup%201.msi", 5},
      {"/files/", "", 9},
      {"/files/a:b", "", 9},
      {"/nolength", "nolength", -1},
  };
  for (const auto& c : cases) {
    server_.Redirect("/start", 302, c.target);
    const ContentInfo info = MakeClient()->GetContentInfo(server_.Url("/start"));
    EXPECT_EQ(info.url, server_.Url(c.target)) << c.target;
    EXPECT_EQ(info.name, c.name) << c.target;
    EXPECT_EQ(info.length, c.length) << c.target;
  }
  EXPECT_EQ(server_.Received().back().method, "HEAD");
}

TEST_F(ClientTest, ContentInfoEndsWhenItsProgressFunctionSaysSo) {
  TestHttpServer::Reply hang;
  hang.hang = true;
  server_.Serve("/hang", hang);
  std::atomic<bool> cancel{false};
  server_.OnRequest([&](const TestHttpServer::Request&) { cancel = true; });
  EXPECT_THROW(
      MakeClient()->GetContentInfo(server_.Url("/hang"), [&](double, double) { return !cancel.load(); }),
      cancel_error);
}

TEST(ContentNameTest, OnlyPlainFileNamesAreTaken) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://h/x/setup.msi?a=1#b", "setup.msi"},
      {"https://h/x/", ""},
      {"https://h/x/.", ""},
      {"https://h/x/..", ""},
      {"https://h/x\\y.msi", "y.msi"},
      {"https://h/a%2F..", "a%2F.."},
      {"https://h/a<b", ""},
      {"https://h/a\tb", ""},
      {"https://h/a|b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameOfUrl(c.url), c.name) << c.url;
}

// A download asks for the bytes as they are; a server that compresses them
// all the same has them stored as sent, never inflated on the drive.
TEST_F(ClientTest, DownloadStreamsToTheFileWithProgressAsSent) {
  TestHttpServer::Reply reply;
  reply.body = std::string(300000, 'z');
  reply.gzip = true;
  server_.Serve("/file.bin", reply);
  std::filesystem::create_directories(Host(L"C:\\dl"));
  int calls = 0;
  double last = 0;
  const DownloadResult result =
      MakeClient()->DownloadFile(server_.Url("/file.bin"), L"C:\\dl\\file.bin", [&](double, double received) {
        ++calls;
        last = received;
        return true;
      });
  EXPECT_EQ(result.status, 200);
  const std::string stored = ReadFile(L"C:\\dl\\file.bin");
  EXPECT_TRUE(stored.starts_with("\x1f\x8b")) << "the gzip stream as sent";
  EXPECT_LT(stored.size(), 10000u);
  EXPECT_GT(calls, 0);
  EXPECT_GT(last, 0);
  EXPECT_EQ(server_.Received().back().Header("Accept-Encoding"), "identity")
      << "the announced length is what lands on the drive";
}

TEST_F(ClientTest, DownloadFailuresAreTypedAndNeverSuccess) {
  std::filesystem::create_directories(Host(L"C:\\dl"));
  server_.Serve("/big", TestHttpServer::Reply{200, std::string(200000, 'x')});
  server_.Redirect("/loop", 302, "/loop");
  server_.Redirect("/ftp", 302, "ftp://127.0.0.1/file");
  TestHttpServer::Reply stall;
  stall.generatedBytes = 1000;
  stall.stallAfter = 10;
  server_.Serve("/stall", stall);
  TestHttpServer::Reply trickle;
  trickle.generatedBytes = 100000;
  trickle.trickleMilliseconds = 100;
  server_.Serve("/trickle", trickle);
  SetSetting("/network/stallSeconds", "1");
  const struct {
    std::string url;
    int code;
  } cases[] = {
      {server_.Url("/missing"), 404}, {server_.Url("/loop"), 47},    {server_.Url("/ftp"), 1},
      {server_.Url("/stall"), 28},    {server_.Url("/trickle"), 28}, {"", 3},
  };
  for (const auto& c : cases) {
    try {
      MakeClient()->DownloadFile(c.url, L"C:\\dl\\out.bin", nullptr);
      ADD_FAILURE() << c.url << " succeeded";
    } catch (const rest_error& e) {
      EXPECT_EQ(e.code, c.code) << c.url << ": " << e.what();
    }
  }
  EXPECT_THROW(MakeClient()->DownloadFile(server_.Url("/big"), L"C:\\dl\\out.bin",
                                          [](double, double) { return false; }),
               cancel_error);
  const int before = server_.Requests("/big");
  EXPECT_THROW(MakeClient()->DownloadFile(server_.Url("/big"), L"C:\\missing\\out.bin", nullptr),
               std::ios_base::failure);
  // Nothing is written through a folder that is a link.
  std::filesystem::create_directories(Host(L"C:\\victim"));
  std::filesystem::create_directory_symlink(Host(L"C:\\victim"), Host(L"C:\\linked"));
  EXPECT_THROW(MakeClient()->DownloadFile(server_.Url("/big"), L"C:\\linked\\out.bin", nullptr),
               std::ios_base::failure);
  EXPECT_TRUE(std::filesystem::is_empty(Host(L"C:\\victim")));
  // A file that another writer holds open is not written into.
  const HANDLE writer = CreateFileW(L"C:\\dl\\out.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_THROW(MakeClient()->DownloadFile(server_.Url("/big"), L"C:\\dl\\out.bin", nullptr),
               std::ios_base::failure);
  CloseHandle(writer);
  EXPECT_EQ(server_.Requests("/big"), before);
}

TEST_F(ClientTest, AServiceReplyIsCappedAfterDecodingAndEndsByTheDeadline) {
  TestHttpServer::Reply bomb;
  bomb.body = std::string(2 << 20, 'x');
  bomb.gzip = true;
  server_.Serve("/bomb", bomb);
  TestHttpServer::Reply endless;
  endless.generatedBytes = std::uint64_t{1} << 40;
  endless.noLength = true;
  server_.Serve("/endless", endless);
  TestHttpServer::Reply trickle;
  trickle.body = std::string(100, 't');
  trickle.trickleMilliseconds = 500;
  server_.Serve("/trickle", trickle);
  TestHttpServer::Reply whole;
  whole.body = std::string(1 << 20, 'w');
  whole.gzip = true;
  server_.Serve("/whole", whole);
  SetSetting("/network/deadlineSeconds", "1");
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {"/bomb", 63},
      {"/endless", 63},
      {"/trickle", 28},
  };
  for (const auto& c : cases) {
    try {
      MakeClient()->Request({"POST", server_.Url(c.path), {}, {}, "{}"});
      ADD_FAILURE() << c.path << " succeeded";
    } catch (const connection_error& e) {
      EXPECT_EQ(e.code, c.code) << c.path << ": " << e.what();
      EXPECT_EQ(e.details, server_.Url(c.path));
    }
  }
  EXPECT_EQ(MakeClient()->Request({"GET", server_.Url("/whole"), {}, {}, ""}).body, whole.body)
      << "a body of exactly the cap is kept";
}

TEST_F(ClientTest, ANotFoundDownloadNamesTheStatus) {
  std::filesystem::create_directories(Host(L"C:\\dl"));
  try {
    MakeClient()->DownloadFile(server_.Url("/nothing"), L"C:\\dl\\out.bin", nullptr);
    ADD_FAILURE();
  } catch (const server_error& e) {
    EXPECT_STREQ(e.what(), "HTTP Error 404 (Not Found)");
  }
  EXPECT_TRUE(std::filesystem::exists(Host(L"C:\\dl\\out.bin")));
}

TEST_F(ClientTest, PostFormSendsItsPartsAndThrowsForErrorStatuses) {
  WriteFile(L"C:\\report\\dump.txt", "dump contents");
  server_.Serve("/upload", "thanks");
  const Form form = {
      {{FormPartType::Name, "note"}, {FormPartType::Contents, "hello"}},
      {{FormPartType::Name, "file"},
       {FormPartType::File, "C:\\report\\dump.txt"},
       {FormPartType::ContentType, "text/plain"}},
  };
  EXPECT_TRUE(MakeClient()->PostForm(server_.Url("/upload"), form, nullptr));
  const auto body = server_.Received().at(0).body;
  EXPECT_NE(body.find("name=\"note\"\r\n\r\nhello"), std::string::npos);
  EXPECT_NE(body.find("filename=\"dump.txt\"\r\nContent-Type: text/plain\r\n\r\ndump contents"),
            std::string::npos);
  EXPECT_THROW(MakeClient()->PostForm(server_.Url("/nowhere"), form, nullptr), server_error);
}

TEST_F(ClientTest, ConnectionTestSucceedsOnAnOpenPortAndFailsOnAClosedOne) {
  EXPECT_NO_THROW(MakeClient()->TestConnection(server_.Url("/")));
  const std::string closed = "http://127.0.0.1:" + std::to_string(winsim::testing::FreeLoopbackPort()) + "/";
  try {
    MakeClient()->TestConnection(closed);
    ADD_FAILURE();
  } catch (const connection_error& e) {
    EXPECT_EQ(e.code, 7);
    EXPECT_EQ(e.details, closed);
  }
}

}  // namespace
}  // namespace http
