#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <winsim/testing/http_server.h>

namespace winsim::network {
namespace {

bool IsLibcurlLoaded() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// The process starts without libcurl, the global initialisation leaves it out, and the first handle
// brings it in; each kind of option value (number, pointer, function, large number) then reaches it
// intact, as does the information asked back.
TEST(CurlLoaderTest, TheLibraryComesInWithTheFirstHandleAndTakesEveryKindOfOption) {
  ASSERT_FALSE(IsLibcurlLoaded());
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
  EXPECT_FALSE(IsLibcurlLoaded());

  testing::TestHttpServer server;
  server.Serve("/x", "contents");
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  EXPECT_TRUE(IsLibcurlLoaded());
  std::string body;
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, server.Url("/x").c_str()), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_0}), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{7}), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_FILESIZE_EXCEEDED);
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{8}), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(body, "contents");
  EXPECT_EQ(server.Received().back().version, 10);
  long status = 0;
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
  EXPECT_EQ(status, 200);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
}

}  // namespace
}  // namespace winsim::network
