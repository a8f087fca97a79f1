#include <gtest/gtest.h>

#include "proxy/ProxyBypass.h"
#include "proxy/ProxyTextParser.h"

namespace WinCommon {
namespace {

TEST(ProxyTextParser, PicksTheEntriesOfTheScheme) {
  const struct {
    const wchar_t* text;
    const wchar_t* scheme;
    ProxyList expected;
  } cases[] = {
      {L"http=p1:80;https=p2:8443", L"https", {{L"p2", 8443}}},
      {L"http=p1:80;https=p2:8443", L"http", {{L"p1", 80}}},
      {L"p3:3128", L"ftp", {{L"p3", 3128}}},
      {L"http://p4:8080", L"http", {{L"p4", 8080}}},
      {L"https=https://p4:8443", L"https", {{L"p4", 8443}}},
      {L"p5:abc", L"http", {{L"p5", -1}}},
      {L"p5:", L"http", {{L"p5", -1}}},
      {L"p5:8080x", L"http", {{L"p5", 8080}}},
      {L"p5:99999999999", L"http", {{L"p5", -1}}},
      {L"p6", L"http", {{L"p6", -1}}},
      {L"a:1; b:2\tc:3\r\nd:4", L"http", {{L"a", 1}, {L"b", 2}, {L"c", 3}, {L"d", 4}}},
      {L"a:1;a:1", L"http", {{L"a", 1}, {L"a", 1}}},
      {L"HTTP=x:1;https=y:2", L"http", {}},
      {L"ftp=f:21 g:3", L"http", {{L"g", 3}}},
      {L"http=;;", L"http", {}},
      {L"", L"http", {}},
  };
  for (const auto& c : cases) {
    ProxyList list{{L"kept", 1}};
    AppendProxiesForScheme(c.text, c.scheme, list);
    ProxyList expected{{L"kept", 1}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(list, expected) << c.text << " for " << c.scheme;
  }
}

TEST(ProxyTextParser, TheSchemeOfAUrlIsTheTextBeforeItsSeparator) {
  EXPECT_EQ(GetUrlScheme(L"https://a.example/"), L"https");
  EXPECT_EQ(GetUrlScheme(L"HTTP://a.example/"), L"HTTP");
  EXPECT_EQ(GetUrlScheme(L"a.example/path"), L"http");
}

TEST(ProxyBypass, MatchesLocalNamesPatternsSchemesAndPorts) {
  const wchar_t* const list = L"<local>; *.corp.example;10.1.*\thttps://secure.example;www.example.org:8080";
  const struct {
    const wchar_t* url;
    bool bypassed;
  } cases[] = {
      {L"http://intranet/index.html", true},
      {L"http://user@intranet:8080/", true},
      {L"http://build.CORP.example/x", true},
      {L"http://corp.example/", false},
      {L"http://10.1.2.3/", true},
      {L"http://10.2.1.1/", false},
      {L"https://secure.example/", true},
      {L"http://secure.example/", false},
      {L"http://www.example.org:8080/", true},
      {L"http://www.example.org/", false},
      {L"http://www.example.com/?q=intranet", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProxyBypassed(c.url, list), c.bypassed) << c.url;
  EXPECT_FALSE(IsProxyBypassed(L"http://intranet/", L""));
  EXPECT_TRUE(IsProxyBypassed(L"https://www.example.org/", L"www.example.org:443"));
}

}  // namespace
}  // namespace WinCommon
