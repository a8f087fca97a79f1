// The HTTP client on libcurl's easy interface: one transfer handle for the
// client's whole life, so options one operation sets stay for the next one
// unless it sets them again. One thread uses a client at a time; Request and
// the setters hold the client's mutex.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "http/Client.h"
#include "http/Settings.h"

namespace http {

class ClientImpl : public Client {
 public:
  // An empty settings pointer: no user agent, no proxies, peers verified
  // against the machine's trusted roots.
  explicit ClientImpl(std::shared_ptr<Settings> settings);
  ~ClientImpl() override;

  void SetAuthType(AuthType type) override;
  void SetCredentials(const std::wstring& user, const std::wstring& password) override;
  void SetProxyCredentials(const std::wstring& user, const std::wstring& password) override;
  void SetCookie(const std::string& cookie) override;
  void TestConnection(const std::string& url) override;
  Response Request(const http::Request& request, ReadCallback read = nullptr, void* readData = nullptr,
                   std::int64_t uploadSize = -1, WriteCallback write = nullptr, void* writeData = nullptr,
                   ProgressCallback progress = nullptr, void* progressData = nullptr) override;
  ContentInfo GetContentInfo(const std::string& url, const ProgressFunction& progress = {}) override;
  DownloadResult DownloadFile(const std::string& url, const std::wstring& file,
                              const ProgressFunction& progress, const DownloadBounds& bounds = {}) override;
  DownloadResult DownloadFile(const std::string& url, HANDLE file, const std::wstring& name,
                              const ProgressFunction& progress, const DownloadBounds& bounds = {}) override;
  bool PostForm(const std::string& url, const Form& form, const ProgressFunction& progress) override;
  int Pause(bool pause) override;

  struct Handle;  // the easy handle and what the machine's network keeps for it

 private:
  void ApplySslOptions();
  // The transfer through the settings' proxies; libcurl's result. `rewind`
  // runs before every attempt; every attempt ends by `deadline` when one is given.
  int Perform(const std::string& url, const std::function<void()>& rewind = {},
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
  std::shared_ptr<Settings> settings_;
};

}  // namespace http
