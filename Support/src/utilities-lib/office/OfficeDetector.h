// Whether an Office application of a given version and bitness is installed:
// first among the Windows Installer products (Office product-code layout and
// the application's feature), then, from Office 2010 on, in the click-to-run
// registration.
#pragma once

class OfficeDetector {
 public:
  // application: 0 Outlook, 1 Word, 2 Excel, 3 PowerPoint, 4 Publisher.
  // versionKind: 0 Office 2003, 1 2007, 2 2010, 3 2013, 4 2016 and later.
  // bitness: 0 the 32-bit edition, 1 the 64-bit edition.
  // Registry failures other than a missing key or value are thrown as
  // WinCommon::WinException.
  static bool IsInstalled(int application, int versionKind, int bitness);
};
