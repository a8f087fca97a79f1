// The version of the running Windows: a code that grows with newer releases
// within each product line, its name and descriptive texts, and whether this
// 32-bit process runs on 64-bit Windows. Immutable once built; the
// process-wide object comes from Instance(), short-lived ones may be built anywhere.
#pragma once

#include <memory>
#include <string>

class OsVersion {
 public:
  OsVersion();
  ~OsVersion();
  OsVersion(const OsVersion&) = delete;
  OsVersion& operator=(const OsVersion&) = delete;

  // The process-wide object, built on first use.
  static const OsVersion& Instance();

  // 0 unknown, 1 XP, 2 Vista, 3 Server 2008, 4 Server 2008 R2, 5 Windows 7,
  // 6 Windows 8, 7 Server 2012, 8 Server 2012 R2, 9 Windows 8.1,
  // 10 Windows 10 and 11, 11 Server 2016 and later, 12 newer than every known release.
  unsigned GetVersion() const;
  std::wstring GetName() const;
  // "<service pack> V<major>.<minor> (build <build>)", without the service pack when there is none.
  std::wstring GetVersionString() const;
  // "Microsoft <name> <version string>", with ", 64-bit" or ", 32-bit" after Windows XP.
  std::wstring GetFullName() const;
  bool IsWow64() const;

 private:
  struct Record;
  std::unique_ptr<Record> record_;
};
