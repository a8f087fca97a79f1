// What a hostile user leaves beside a file that a program of the machine is
// about to write whole: links at the temporary names earlier writers used
// ("<name>.tmp.<pid>.<n>", n 0-29, for the next `pids` process ids) and at a
// name the test forces on the writer, all pointing at a victim file; the
// temporary of a writer that was killed; and the temporary of a writer still
// at work, held open without sharing while the object lives.
//
//   WriterTraps traps(L"C:\\inst\\download-params.json", 400);
//   RunTheWriter();
//   traps.ExpectIntact();
#pragma once

#include <filesystem>
#include <string>

#include <winsim/types.h>

namespace installer_test {

class WriterTraps {
 public:
  // `forcedDigits`: the 16 hexadecimal digits of the temporary name the
  // writer is made to use, or empty.
  WriterTraps(const std::wstring& target, int pids, const std::wstring& forcedDigits = L"");
  ~WriterTraps();
  WriterTraps(const WriterTraps&) = delete;
  WriterTraps& operator=(const WriterTraps&) = delete;

  // After a write: the victim as it was, every old-form link still a link,
  // the killed writer's temporary and the forced name's link gone, the live
  // writer's temporary kept, the target a regular file.
  void ExpectIntact() const;

 private:
  std::filesystem::path target_;
  std::filesystem::path victim_;
  std::filesystem::path killed_;
  std::filesystem::path live_;
  std::filesystem::path forced_;
  int firstPid_ = 0;
  int pids_ = 0;
  HANDLE liveHandle_;
};

}  // namespace installer_test
