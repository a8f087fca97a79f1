// Writes the files of a cabinet, inflated into memory one by one, to their places on a thread of its own, so
// that inflating the next file and writing the last one overlap. What waits to be written is bounded: a
// file is queued only while the queue holds less than the limit, else the caller waits.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "install_folders.h"

namespace winsim::msi {

class ExtractedFiles {
 public:
  explicit ExtractedFiles(std::size_t pendingLimit);
  // Drops what was not written yet and waits for the file being written.
  ~ExtractedFiles();
  ExtractedFiles(const ExtractedFiles&) = delete;
  ExtractedFiles& operator=(const ExtractedFiles&) = delete;

  // Queues `bytes` to be written as the file `place` (its folder held until then); the caller's reference
  // passes to the writer, which drops it once the file is written. Throws the PackageError (1335) of a write
  // that failed: nothing more is written then.
  void Write(FilePlace place, GBytes* bytes);
  // Waits until everything queued is written; throws the failure of the first write that failed.
  void Finish();

 private:
  struct Pending {
    FilePlace place;
    GBytes* bytes;
  };

  void WriteThread();
  void ThrowFailure() const;

  const std::size_t pendingLimit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  std::size_t pendingBytes_ = 0;
  bool writing_ = false;  // the thread holds a file taken off the queue
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace winsim::msi
