// The proxy test dialog over the main frame: one header-only request for the
// main module's package with the run's HTTP settings, through the proxy the
// user entered when it is used, and the dialog closed while it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsim/testing/http_server.h>
#include <winsim/testing/tinyproxy.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>

#include <future>

#include <nlohmann/json.hpp>

#include "DownloadServer.h"
#include "PageFlow.h"
#include "options/OptionsImpl.h"
#include "pages/Popups.h"
#include "pages/ProxyView.h"
#include "webdownloader/WebDownloaderData.h"

namespace TrelisInstaller {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using winsim::testing::TestHttpServer;

// The class of the result the dialog shows ("test-success", "test-failed"),
// once it shows one; empty when none comes within the automation's time-out.
std::string ShownResult(HWND popup) {
  const auto deadline = std::chrono::steady_clock::now() + winsim::ui::AutomationTimeout();
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<nlohmann::json> nodes{nlohmann::json::parse(winsim::ui::Dump(popup))["document"]};
    while (!nodes.empty()) {
      const nlohmann::json node = std::move(nodes.back());
      nodes.pop_back();
      const std::string cls = node.contains("attributes") ? node["attributes"].value("class", "") : "";
      if ((cls == "test-success" || cls == "test-failed") && node.value("visible", false)) return cls;
      for (const auto& child : node.value("children", nlohmann::json::array())) nodes.push_back(child);
    }
    std::this_thread::yield();
  }
  return "";
}

class ProxyTestDialogTest : public testing::PageFlowTest {
 protected:
  void SetUp() override {
    PageFlowTest::SetUp();
    download_.Attach(machine());
    StartFlow({{"proxy.htm", L"proxy-settings", &testing::MakeTestedPage<ProxyView, IPageSwitch>}});
    const std::string url = WebDownloaderData::Instance().GetModuleUrl(tavr::Main);
    download_.server().Serve(url.substr(url.find('/', url.find("://") + 3)), "package");
  }
  static void SetRecord(bool use, unsigned short port, const std::string& password) {
    auto record = std::make_shared<Options::ProxyInfo>();
    record->useProxy = use;
    record->requiresAuthentication = true;
    record->ip = "127.0.0.1";
    record->port = std::to_string(port);
    record->user = "anna";
    record->pass = password;
    Options::OptionsImpl::Instance().SetProxyInfo(record);
  }

  installer_test::DownloadServer download_;
};

struct DialogCase {
  const char* name;
  bool use;
  bool closedPort;
  const char* password;
  const char* result;
  bool reached;    // the proxy received the request
  bool forwarded;  // and let it through its authentication
};

std::ostream& operator<<(std::ostream& out, const DialogCase& c) {
  return out << c.name;
}

const DialogCase kDialogCases[] = {
    {"RightCredentialsPassTheProxy", true, false, "s3cret", "test-success", true, true},
    {"WrongCredentialsAreRefused", true, false, "wrong", "test-failed", true, false},
    {"AClosedPortFails", true, true, "s3cret", "test-failed", false, false},
    {"UnusedProxyGetsNothing", false, false, "s3cret", "test-success", false, false},
};

class ProxyTestDialogRowTest : public ProxyTestDialogTest,
                               public ::testing::WithParamInterface<DialogCase> {};

TEST_P(ProxyTestDialogRowTest, ShowsTheResultOfItsRequest) {
  const DialogCase& c = GetParam();
  winsim::testing::Tinyproxy proxy("anna", "s3cret");
  SetRecord(c.use, c.closedPort ? winsim::testing::FreeLoopbackPort() : proxy.Port(), c.password);
  auto shown = std::async(std::launch::async, [] {
    const HWND popup = testing::WaitForWindow("testing-text");
    const std::string result = popup ? ShownResult(popup) : "no dialog";
    if (popup) winsim::ui::Click(popup, "#close");
    return result;
  });
  ShowTestingPopup();
  EXPECT_EQ(shown.get(), c.result);
  EXPECT_EQ(proxy.Requests() > 0, c.reached);
  EXPECT_EQ(proxy.Forwarded() > 0, c.forwarded);
  EXPECT_EQ(download_.server().Received().size(), c.result == std::string("test-success") ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProxyTestDialogRowTest, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProxyTestDialogTest, ClosingWhileTheRequestRunsEndsItWithoutAResult) {
  TestHttpServer silentProxy;
  TestHttpServer::Reply hang;
  hang.hang = true;
  // The tunnel asked for leads where the machine's network sends the download server's name.
  silentProxy.Serve("127.0.0.1:" + std::to_string(download_.server().Port()), hang);
  std::promise<void> received;
  silentProxy.OnRequest([&](const TestHttpServer::Request&) { received.set_value(); });
  SetRecord(true, silentProxy.Port(), "s3cret");
  Show("custom-setup.htm");
  Show("proxy.htm");

  auto closed = std::async(std::launch::async, [&] {
    const HWND popup = testing::WaitForWindow("testing-text");
    ASSERT_NE(popup, nullptr);
    received.get_future().wait();
    winsim::ui::Click(popup, "#close");
  });
  winsim::ui::Click(Window(), "#test-proxy-settings");
  closed.get();
  Pump();
  EXPECT_EQ(silentProxy.Received().size(), 1u);
  EXPECT_THAT(log->Text(), Not(HasSubstr("Proxy test ")));
}

}  // namespace
}  // namespace TrelisInstaller
