// Downloads one URL into one file with a percentage progress, a free-space
// test, cancellation from another thread and timing figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <winsim/types.h>

#include "http/Errors.h"
#include "http/Settings.h"
#include "http/Types.h"

// Codes: 101 no HTTP client, 102 the URL cannot be escaped, 103 no
// destination, 104 the server names no file, 105 too little free space.
class download_error : public http::rest_error {
 public:
  download_error(std::uint32_t code, const std::string& message, const std::string& details,
                 const std::wstring& path);
  std::shared_ptr<http::rest_error> Clone() const override;

  std::wstring path;  // the destination where one applies
};

class Downloader {
 public:
  // Percentage, bytes received, bytes expected.
  using ProgressFunction = std::function<void(unsigned percent, double received, double expected)>;

  Downloader(const std::string& url, ProgressFunction progress, std::shared_ptr<http::Settings> settings);
  Downloader(ProgressFunction progress, std::shared_ptr<http::Settings> settings);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  void SetUrl(const std::string& url);
  // Creates the file's folder when missing.
  const std::wstring& SetDestination(const std::wstring& file);
  // Writes into the empty file open under `file` with write access, which the
  // caller made in a folder it holds, keeps open and closes; `path` names it.
  void SetDestination(HANDLE file, const std::wstring& path);
  // Creates the folder when missing, asks the server and names the
  // destination after the file the URL ends at.
  const std::wstring& GetFileName(const std::wstring& folder);
  // Asks the server for the content's name and length; a cancel ends the
  // question with http::cancel_error.
  const http::ContentInfo& QueryContentInfo();
  // Throws download_error (105 also when the drive fills during the
  // transfer) and the client's exceptions, http::file_error among them. The
  // body is held to the length the server announced (asked first when not
  // yet known), to 2 GiB when it announced none (http::connection_error 63).
  const std::wstring& Download();
  // Ends every later download that runs past two hours (a time-out,
  // http::connection_error 28): for downloads no user watches, who could
  // cancel them. The question before a download has a deadline of its own.
  // Callable from any thread.
  void SetUnattended();
  std::string GetEffectiveUrl() const;
  // What the last question told of the content; empty before the first.
  const http::ContentInfo& GetContentInfo() const;
  // Callable from any thread; a cancelled downloader stays cancelled.
  void Cancel();
  // Pauses (true) or resumes (false) the running transfer at its next
  // progress report; callable from any thread.
  void Pause(bool pause);

  std::uint64_t GetStartTime() const;
  std::uint64_t GetEndTime() const;
  std::int64_t GetDownloadedBytes() const;
  int GetLastPercent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
