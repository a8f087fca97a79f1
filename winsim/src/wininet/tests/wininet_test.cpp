#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/host_file.h>
#include <winsim/registry.h>
#include <winsim/testing/http_server.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/testing/tinyproxy.h>
#include <winsim/text.h>
#include <winsim/trust.h>
#include <winsim/wininet.h>

#include "../proxy.h"

namespace {

using winsim::testing::CertificateRequest;
using winsim::testing::TestHttpServer;
using winsim::testing::Tinyproxy;

// Closes a handle at the end of a scope.
struct Closer {
  void operator()(void* handle) const { InternetCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, Closer>;

struct Answer {
  DWORD error = 0;  // of HttpSendRequestW, 0 when it succeeded
  std::wstring status;
  std::string body;
};

class WinInetTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetSetting("/network/isolated", "true");
  }

  // Opens a request on `host`:`port`, sends it and reads the answer.
  Answer Send(const std::wstring& host, INTERNET_PORT port, const std::wstring& verb,
              const std::wstring& object, DWORD flags = 0, DWORD accessType = INTERNET_OPEN_TYPE_DIRECT,
              const std::wstring& proxy = L"", const std::wstring& proxyUser = L"", DWORD securityFlags = 0) {
    Internet session(
        InternetOpenW(L"TestAgent", accessType, proxy.empty() ? nullptr : proxy.c_str(), nullptr, 0));
    Internet connection(
        InternetConnectW(session.get(), host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    LPCWSTR accept[] = {L"text/*", nullptr};
    Internet request(HttpOpenRequestW(connection.get(), verb.c_str(), object.c_str(), L"HTTP/1.0", nullptr,
                                      accept, flags | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI,
                                      0));
    EXPECT_TRUE(request);
    if (!proxyUser.empty()) {
      std::wstring password = L"pw";
      InternetSetOptionW(request.get(), INTERNET_OPTION_PROXY_USERNAME,
                         const_cast<wchar_t*>(proxyUser.c_str()), static_cast<DWORD>(proxyUser.size()));
      InternetSetOptionW(request.get(), INTERNET_OPTION_PROXY_PASSWORD, password.data(),
                         static_cast<DWORD>(password.size()));
    }
    if (securityFlags)
      InternetSetOptionW(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags);
    const std::wstring headers = L"SOAPAction: \"urn:test#Op\"\r\nContent-Type: text/xml; charset=utf-8\r\n";
    std::string body = "<envelope/>";
    Answer answer;
    if (!HttpSendRequestW(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()), body.data(),
                          static_cast<DWORD>(body.size()))) {
      answer.error = GetLastError();
      return answer;
    }
    wchar_t status[16] = {};
    DWORD length = sizeof status;
    EXPECT_TRUE(HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE, status, &length, nullptr));
    answer.status = status;
    char chunk[3];
    DWORD read = 0;
    while (InternetReadFile(request.get(), chunk, sizeof chunk, &read) && read)
      answer.body.append(chunk, read);
    return answer;
  }
};

TEST_F(WinInetTest, SendsTheRequestAsWrittenAndAnyStatusIsAnAnswer) {
  TestHttpServer server;
  server.Serve("/service.asmx", "<answer/>");
  TestHttpServer::Reply failure;
  failure.status = 500;
  failure.body = "fault";
  server.Serve("/fault", failure);
  server.Redirect("/moved", 302, "/service.asmx");
  const INTERNET_PORT port = server.Port();

  Answer answer = Send(L"127.0.0.1", port, L"POST", L"/service.asmx?x=1");
  EXPECT_EQ(answer.error, 0u);
  EXPECT_EQ(answer.status, L"200");
  EXPECT_EQ(answer.body, "<answer/>");
  const auto request = server.Received().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/service.asmx?x=1");
  EXPECT_EQ(request.version, 10);
  EXPECT_EQ(request.Header("User-Agent"), "TestAgent");
  EXPECT_EQ(request.Header("Accept"), "text/*");
  EXPECT_EQ(request.Header("SOAPAction"), "\"urn:test#Op\"");
  EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(request.Header("Content-Length"), "11");
  EXPECT_EQ(request.body, "<envelope/>");

  answer = Send(L"127.0.0.1", port, L"POST", L"/fault");
  EXPECT_EQ(answer.status, L"500");
  EXPECT_EQ(answer.body, "fault");
  EXPECT_EQ(Send(L"127.0.0.1", port, L"POST", L"/missing").status, L"404");
  // A POST's redirect reaches the caller; a GET's is followed.
  EXPECT_EQ(Send(L"127.0.0.1", port, L"POST", L"/moved").status, L"302");
  EXPECT_EQ(server.Requests("/service.asmx"), 1);
  answer = Send(L"127.0.0.1", port, L"GET", L"/moved");
  EXPECT_EQ(answer.status, L"200");
  EXPECT_EQ(server.Requests("/service.asmx"), 2);
}

TEST_F(WinInetTest, FailuresGiveTheirInternetErrors) {
  TestHttpServer server;
  TestHttpServer::Reply silent;
  silent.hang = true;
  server.Serve("/silent", silent);
  SetSetting("/wininet/timeoutsMs", "300");
  EXPECT_EQ(Send(L"unknown.test", 80, L"POST", L"/").error, ERROR_INTERNET_NAME_NOT_RESOLVED);
  EXPECT_EQ(Send(L"127.0.0.1", winsim::testing::FreeLoopbackPort(), L"POST", L"/").error,
            ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_EQ(Send(L"127.0.0.1", server.Port(), L"POST", L"/silent").error, ERROR_INTERNET_TIMEOUT);
}

TEST_F(WinInetTest, ClosingTheRequestEndsItsSendOnAnotherThread) {
  TestHttpServer server;
  TestHttpServer::Reply silent;
  silent.hang = true;
  server.Serve("/silent", silent);
  Internet session(InternetOpenW(L"TestAgent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  Internet connection(InternetConnectW(session.get(), L"127.0.0.1", server.Port(), nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, 0));
  HINTERNET request = HttpOpenRequestW(connection.get(), L"POST", L"/silent", L"HTTP/1.0", nullptr, nullptr,
                                       INTERNET_FLAG_NO_UI, 0);
  ASSERT_TRUE(request);
  DWORD error = 0;
  std::thread sender([&] {
    if (!HttpSendRequestW(request, nullptr, 0, nullptr, 0)) error = GetLastError();
  });
  while (server.Requests("/silent") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(InternetCloseHandle(request));
  sender.join();
  EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_FALSE(InternetCloseHandle(request)) << "closed once";
}

// A body of announced length goes in parts, each sent before its write
// returns; a write past the length and an end before it fail.
TEST_F(WinInetTest, ABodyWrittenInPartsArrivesWholeAndKeepsItsLength) {
  TestHttpServer server;
  server.Serve("/upload", "<answer/>");
  Internet session(InternetOpenW(L"TestAgent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  Internet connection(InternetConnectW(session.get(), L"127.0.0.1", server.Port(), nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, 0));
  const auto begin = [&](DWORD total) {
    Internet request(
        HttpOpenRequestW(connection.get(), L"POST", L"/upload", nullptr, nullptr, nullptr, 0, 0));
    INTERNET_BUFFERSW buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.lpcszHeader = L"Content-Type: text/xml\r\n";
    buffers.dwHeadersLength = static_cast<DWORD>(-1);
    buffers.dwBufferTotal = total;
    EXPECT_TRUE(HttpSendRequestExW(request.get(), &buffers, nullptr, 0, 0));
    return request;
  };
  const auto write = [](HINTERNET request, const std::string& bytes) {
    DWORD written = 0;
    return InternetWriteFile(request, bytes.data(), static_cast<DWORD>(bytes.size()), &written) &&
           written == bytes.size();
  };

  const std::string part(100000, 'p');
  Internet request = begin(2 * part.size() + 3);
  EXPECT_TRUE(write(request.get(), part));
  EXPECT_TRUE(write(request.get(), "end"));
  EXPECT_TRUE(write(request.get(), part));
  EXPECT_FALSE(write(request.get(), "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(HttpEndRequestW(request.get(), nullptr, 0, 0));
  char answer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(InternetReadFile(request.get(), answer, sizeof answer, &read));
  EXPECT_EQ(std::string(answer, read), "<answer/>");
  const auto received = server.Received().back();
  EXPECT_EQ(received.Header("Content-Length"), std::to_string(2 * part.size() + 3));
  EXPECT_EQ(received.Header("Content-Type"), "text/xml");
  EXPECT_TRUE(received.body == part + "end" + part);

  request = begin(10);
  EXPECT_TRUE(write(request.get(), "short"));
  EXPECT_FALSE(HttpEndRequestW(request.get(), nullptr, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
}

TEST_F(WinInetTest, SecureRequestsCheckThePeerAgainstTheMachinesRoots) {
  winsim::testing::TestPki pki;
  const auto root = pki.Root("root", "/CN=WinINet Test Root");
  const auto other = pki.Root("other", "/CN=Other Root");
  const auto serverAuth = [](const char* subject) {
    return CertificateRequest(subject).Usage("serverAuth").AltName("DNS:geo.test");
  };
  const auto good = pki.Issue("good", root, serverAuth("/CN=geo.test"));
  const auto stranger = pki.Issue("stranger", other, serverAuth("/CN=geo.test"));
  const auto expired =
      pki.Issue("expired", root, serverAuth("/CN=geo.test").Validity("20200101000000Z", "20210101000000Z"));
  winsim::trust::AddRoots(*winsim::hostfile::Read(root.certificate));

  const struct {
    const char* name;
    winsim::testing::TestIdentity identity;
    std::wstring host;
    DWORD securityFlags;
    DWORD error;
  } cases[] = {
      {"trusted", good, L"geo.test", 0, 0},
      {"unknown root", stranger, L"geo.test", 0, ERROR_INTERNET_INVALID_CA},
      {"unknown root ignored", stranger, L"geo.test", SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0},
      {"other name", good, L"127.0.0.1", 0, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"other name ignored", good, L"127.0.0.1", SECURITY_FLAG_IGNORE_CERT_CN_INVALID, 0},
      {"expired", expired, L"geo.test", 0, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(c.identity.certificate, c.identity.key);
    server.Serve("/ipservice.asmx", "ok");
    SetSetting("/network/endpoints",
               R"({"geo.test:443": "127.0.0.1:)" + std::to_string(server.Port()) + R"("})");
    const INTERNET_PORT port = c.host == L"geo.test" ? INTERNET_DEFAULT_HTTPS_PORT : server.Port();
    const Answer answer = Send(c.host, port, L"POST", L"/ipservice.asmx", INTERNET_FLAG_SECURE,
                               INTERNET_OPEN_TYPE_DIRECT, L"", L"", c.securityFlags);
    EXPECT_EQ(answer.error, c.error);
    if (!c.error) {
      EXPECT_EQ(answer.body, "ok");
    }
  }
}

TEST_F(WinInetTest, ProxiesOfTheSessionOrOfTheUsersSettingsAskForCredentials) {
  TestHttpServer server;
  server.Serve("/x", "through");
  Tinyproxy proxy("user", "pw");
  const std::wstring proxyText = L"127.0.0.1:" + std::to_wstring(proxy.Port());
  const INTERNET_PORT port = server.Port();

  // A 407 is an answer; with the proxy's credentials set the request passes.
  const Answer refused = Send(L"127.0.0.1", port, L"GET", L"/x", 0, INTERNET_OPEN_TYPE_PROXY, proxyText);
  EXPECT_EQ(refused.error, 0u);
  EXPECT_EQ(refused.status, L"407");
  EXPECT_EQ(server.Requests("/x"), 0);
  const Answer passed =
      Send(L"127.0.0.1", port, L"GET", L"/x", 0, INTERNET_OPEN_TYPE_PROXY, proxyText, L"user");
  EXPECT_EQ(passed.status, L"200");
  EXPECT_EQ(passed.body, "through");
  EXPECT_EQ(proxy.Requests(), 2);

  // The user's fixed proxy with its bypass list.
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                      0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const DWORD enable = 1;
  const std::wstring server_ = L"http=" + proxyText + L";https=" + proxyText;
  const std::wstring bypass = L"*.local.test;<local>";
  RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
  RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server_.c_str()),
                 static_cast<DWORD>((server_.size() + 1) * sizeof(wchar_t)));
  RegSetValueExW(key, L"ProxyOverride", 0, REG_SZ, reinterpret_cast<const BYTE*>(bypass.c_str()),
                 static_cast<DWORD>((bypass.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  SetSetting("/network/hosts", R"({"svc.test": "127.0.0.1", "a.local.test": "127.0.0.1"})");
  EXPECT_EQ(Send(L"svc.test", port, L"GET", L"/x", 0, INTERNET_OPEN_TYPE_PRECONFIG).status, L"407");
  EXPECT_EQ(proxy.Requests(), 3);
  EXPECT_EQ(Send(L"a.local.test", port, L"GET", L"/x", 0, INTERNET_OPEN_TYPE_PRECONFIG).status, L"200");
  EXPECT_EQ(Send(L"localhost", port, L"GET", L"/x", 0, INTERNET_OPEN_TYPE_PRECONFIG).status, L"200");
  EXPECT_EQ(proxy.Requests(), 3);
  // A tunnel the proxy refuses without credentials is an answer too.
  EXPECT_EQ(Send(L"svc.test", port, L"GET", L"/x", INTERNET_FLAG_SECURE, INTERNET_OPEN_TYPE_PRECONFIG).status,
            L"407");
}

TEST(WinInetProxy, BypassPatternsMatchWithoutCaseAndManyStarsCostLittle) {
  winsim::wininet::Session session;
  session.accessType = INTERNET_OPEN_TYPE_PROXY;
  session.proxy = L"proxy.test:8080";
  const std::wstring stars = std::wstring(25, L'*') + L"z";
  const struct {
    std::wstring bypass;
    std::wstring host;
    bool bypassed;
  } cases[] = {
      {L"*.Local.TEST", L"a.local.test", true},
      {L"*.local.test", L"local.test", false},
      {L"a*b*c", L"aXbYc", true},
      {L"a*b*c", L"aXbYcd", false},
      {L"<local>", L"intranet", true},
      {stars, std::wstring(60, L'a') + L"z", true},
      {stars, std::wstring(60, L'a'), false},
  };
  for (const auto& c : cases) {
    session.bypass = c.bypass;
    EXPECT_EQ(winsim::wininet::ProxyFor(session, L"http", c.host, L"http://" + c.host + L"/"),
              c.bypassed ? "" : "proxy.test:8080")
        << winsim::ToUtf8(c.bypass) << " " << winsim::ToUtf8(c.host);
  }
}

TEST_F(WinInetTest, HandlesOptionsAndTheErrorDialog) {
  HINTERNET session = InternetOpenW(L"A", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  DWORD timeout = 1234;
  ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  HINTERNET connection =
      InternetConnectW(session, L"h.test", 0, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestW(connection, L"POST", L"/", nullptr, nullptr, nullptr, 0, 0);
  DWORD value = 0;
  DWORD length = sizeof value;
  ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, &length));
  EXPECT_EQ(value, 1234u);
  length = sizeof value;
  ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &value, &length));
  EXPECT_EQ(value, 60000u);
  EXPECT_FALSE(InternetReadFile(connection, &value, 1, &length));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  length = sizeof value;
  EXPECT_FALSE(
      HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &value, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);

  EXPECT_EQ(InternetErrorDlg(nullptr, request, ERROR_INTERNET_INCORRECT_PASSWORD, 0, nullptr),
            ERROR_CANCELLED);
  SetSetting("/dialogs", R"([{"caption": "Windows Security", "answer": 1}])");
  EXPECT_EQ(InternetErrorDlg(nullptr, request, ERROR_INTERNET_INCORRECT_PASSWORD, 0, nullptr),
            ERROR_INTERNET_FORCE_RETRY);

  // Closing the session closes what was opened from it.
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetCloseHandle(connection));
}

TEST_F(WinInetTest, CracksHttpUrls) {
  const struct {
    std::wstring url;
    BOOL ok;
    INTERNET_SCHEME scheme;
    std::wstring host;
    INTERNET_PORT port;
    std::wstring path, extra, user;
  } cases[] = {
      {L"http://geo.test/ipservice.asmx", TRUE, INTERNET_SCHEME_HTTP, L"geo.test", 80, L"/ipservice.asmx",
       L"", L""},
      {L"https://geo.test/a?b=1#c", TRUE, INTERNET_SCHEME_HTTPS, L"geo.test", 443, L"/a", L"?b=1#c", L""},
      {L"HTTP://u:p@h.test:8080", TRUE, INTERNET_SCHEME_HTTP, L"h.test", 8080, L"", L"", L"u"},
      {L"ftp://h.test/", FALSE, INTERNET_SCHEME_UNKNOWN, L"", 0, L"", L"", L""},
      {L"http://h.test:99999/", FALSE, INTERNET_SCHEME_UNKNOWN, L"", 0, L"", L"", L""},
      {L"no url", FALSE, INTERNET_SCHEME_UNKNOWN, L"", 0, L"", L"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[64];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwUserNameLength = 1;
    ASSERT_EQ(InternetCrackUrlW(c.url.c_str(), 0, 0, &parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_EQ(std::wstring(host), c.host);
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_EQ(std::wstring(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength), c.path);
    EXPECT_EQ(std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength),
              c.extra);
    EXPECT_EQ(std::wstring(parts.lpszUserName ? parts.lpszUserName : L"", parts.dwUserNameLength), c.user);
  }
  URL_COMPONENTSW small{};
  small.dwStructSize = sizeof small;
  wchar_t tiny[4];
  small.lpszHostName = tiny;
  small.dwHostNameLength = 4;
  EXPECT_FALSE(InternetCrackUrlW(L"http://geo.test/", 0, 0, &small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
