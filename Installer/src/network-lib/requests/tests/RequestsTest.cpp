#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <winsim/errors.h>
#include <winsim/registry.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>

#include "TestSettings.h"
#include "http/Errors.h"
#include "requests/SetupLog.h"
#include "requests/UpdateService.h"

namespace {

using winsim::testing::TestHttpServer;

// "https://name/path" -> "name".
std::string HostOf(const std::string& url) {
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

// The production and stage services answer from one HTTPS server with a
// self-signed certificate (these tests do not verify peers), reached through
// the machine's endpoint map.
class RequestsTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
    production_ = HostOf(GetUpdateServiceUrl(false));
    stage_ = HostOf(GetUpdateServiceUrl(true));
    const auto key = folder_.path() / "key.pem";
    const auto certificate = folder_.path() / "certificate.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
        "-subj /CN=services -keyout '" +
        key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    server_ = std::make_unique<TestHttpServer>(certificate, key);
    settings_->verifyPeer = false;
    const std::string target = "127.0.0.1:" + std::to_string(server_->Port());
    SetSetting("/network/endpoints", R"({")" + production_ + R"(:443": ")" + target + R"(", ")" + stage_ +
                                         R"(:443": ")" + target + R"("})");
  }

  void SetDevMode(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvel 20\\settings", 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"installer dev mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);
  }

  winsim::testing::TempDir folder_;
  std::shared_ptr<http::TestSettings> settings_ = std::make_shared<http::TestSettings>();
  std::unique_ptr<TestHttpServer> server_;
  std::string production_;
  std::string stage_;
};

TEST_F(RequestsTest, DevModeAndChoiceSelectTheServiceAndItsToken) {
  server_->Serve("/api/v1/products/info", R"({"downloadLink":"fake"})");
  server_->Serve("/api/v1/setup/log", "");
  const struct {
    int registry;  // -1: no value
    std::optional<bool> choice;
    bool stage;
  } cases[] = {
      {-1, std::nullopt, false}, {0, std::nullopt, false}, {1, std::nullopt, true},
      {1, false, false},         {0, true, true},
  };
  for (const auto& c : cases) {
    if (c.registry >= 0) SetDevMode(static_cast<DWORD>(c.registry));
    Request_CheckForUpdates("", "", "", settings_, c.choice);
    Request_SetupLog("[]", settings_, c.choice);
    const auto received = server_->Received();
    const auto& update = received[received.size() - 2];
    const auto& log = received.back();
    const std::string host = c.stage ? stage_ : production_;
    EXPECT_EQ(update.Header("Host"), host) << c.registry;
    EXPECT_EQ(log.Header("Host"), host) << c.registry;
    EXPECT_EQ(log.Header("Authorization"), GetSetupLogToken(c.stage));
  }
  EXPECT_NE(GetSetupLogToken(true), GetSetupLogToken(false));
  for (const bool stage : {false, true}) {
    const std::string token = GetSetupLogToken(stage);
    EXPECT_EQ(token.size(), 95u);
    EXPECT_EQ(token.substr(0, 7), "Bearer ");
    EXPECT_EQ(token.substr(93), "==");
  }
}

TEST_F(RequestsTest, TheUpdateQuestionIsCompactJsonInItsMemberOrder) {
  server_->Serve("/api/v1/products/info", R"({"version":{"major":20},"downloadLink":"https://x/"})");
  const auto reply =
      Request_CheckForUpdates("cfg-\xC3\xA9", "https://dl.test/base/", "a=1&b=2", settings_, false);
  EXPECT_EQ(reply.dump(), R"({"version":{"major":20},"downloadLink":"https://x/"})");
  std::string replyUrl;
  Request_CheckForUpdates("", "", "", settings_, false, &replyUrl);
  EXPECT_EQ(replyUrl, GetUpdateServiceUrl(false));

  const auto received = server_->Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "POST");
  const std::string full = received[0].body;
  EXPECT_EQ(full.substr(0, 14), R"({"productId":")");
  EXPECT_EQ(full.substr(50), R"(","version":"20.0.10.3187","downloadUrl":"https://dl.test/base/",)"
                             R"("configId":"cfg-)"
                             "\xC3\xA9"
                             R"(","dwldParams":"a=1&b=2"})");
  const auto bare = nlohmann::ordered_json::parse(received[1].body);
  std::vector<std::string> members;
  for (const auto& [name, value] : bare.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"productId", "version", "downloadUrl"}));
  EXPECT_EQ(bare["downloadUrl"].get<std::string>().back(), '/');
  std::vector<std::string> order;
  for (const auto& [name, value] : received[0].headers)
    if (name == "Accept" || name == "Content-Type") order.push_back(name + ": " + value);
  EXPECT_EQ(order, (std::vector<std::string>{"Accept: application/json", "Content-Type: application/json"}));
}

TEST_F(RequestsTest, StatusesDecideTheOutcome) {
  const struct {
    int status;
    const char* body;
    int outcome;  // 1 true, 0 false, -1 server_error
    const char* message;
  } cases[] = {
      {200, "", 1, ""},
      {204, "", 0, ""},
      {401, "unauthorized", -1, "unauthorized"},
      {503, "", -1, "HTTP Error 503 (Service Temporarily Unavailable)"},
  };
  for (const auto& c : cases) {
    server_->Serve("/api/v1/setup/log", TestHttpServer::Reply{c.status, c.body});
    try {
      EXPECT_EQ(Request_SetupLog(R"([{"event":1}])", settings_, false), c.outcome == 1) << c.status;
      EXPECT_NE(c.outcome, -1) << c.status;
    } catch (const http::server_error& e) {
      EXPECT_EQ(c.outcome, -1) << c.status;
      EXPECT_EQ(e.code, c.status);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  const auto log = server_->Received().back();
  EXPECT_EQ(log.body, R"([{"event":1}])");
  std::vector<std::string> order;
  for (const auto& [name, value] : log.headers)
    if (name == "Authorization" || name == "Content-Type" || name == "accept") order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"Authorization", "Content-Type", "accept"}));

  server_->Serve("/api/v1/products/info", TestHttpServer::Reply{503, ""});
  EXPECT_THROW(Request_CheckForUpdates("", "", "", settings_, false), http::server_error);
  server_->Serve("/api/v1/products/info", "<html>not json</html>");
  EXPECT_THROW(Request_CheckForUpdates("", "", "", settings_, false), nlohmann::json::parse_error);
}

TEST_F(RequestsTest, HostileUpdateRepliesFailTypedAndTheirTextIsCut) {
  server_->Serve("/api/v1/products/info", std::string(200000, '['));
  EXPECT_THROW(Request_CheckForUpdates("", "", "", settings_, false), nlohmann::json::parse_error);

  TestHttpServer::Reply bomb;
  bomb.body = std::string(3 << 20, ' ');
  bomb.gzip = true;
  server_->Serve("/api/v1/products/info", bomb);
  EXPECT_THROW(Request_CheckForUpdates("", "", "", settings_, false), http::connection_error);
  server_->Serve("/api/v1/setup/log", bomb);
  EXPECT_THROW(Request_SetupLog("[]", settings_, false), http::connection_error);

  server_->Serve("/api/v1/products/info", TestHttpServer::Reply{503, std::string(100000, 'e')});
  try {
    Request_CheckForUpdates("", "", "", settings_, false);
    ADD_FAILURE();
  } catch (const http::server_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(512, 'e') + "... (100000 bytes)");
  }
}

}  // namespace
