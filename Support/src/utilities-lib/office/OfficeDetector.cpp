/*
 * Takes Windows Installer product codes apart by character position and falls back on registry
 * values when no product settles the question. The enumeration hands each code to the test for its
 * version kind, which checks the fixed parts first and then looks for a stand-alone or edition
 * identifier together with the application's feature. The constant tables drive these tests: an
 * application or version kind without an entry makes the lookup fail and the test answer false.
 * The registry test runs once the enumeration has ended without a decision.
 */
#include "office/OfficeDetector.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/msi.h>
#include <winsim/registry.h>

#include "registry/Registry.h"

namespace {

// The Windows Installer feature that holds each application's files, and its
// value name in the click-to-run registration.
const std::map<int, std::wstring> kFeatureNames = {
    {0, L"OUTLOOKFiles"}, {1, L"WORDFiles"}, {2, L"EXCELFiles"}, {3, L"PPTFiles"}, {4, L"PubPrimary"}};
const std::map<int, std::wstring> kClickToRunNames = {
    {0, L"Outlook"}, {1, L"Word"}, {2, L"Excel"}, {3, L"PowerPoint"}, {4, L"Publisher"}};

// Product identifiers of the stand-alone applications, by (application, version kind).
const std::map<std::pair<int, int>, std::wstring> kApplicationIds = [] {
  // The first text of each pair is the two-character form used for version kind 0, the second the
  // four-character form shared by kinds 1 to 4.
  const std::map<int, std::pair<std::wstring, std::wstring>> ids = {{0, {L"1A", L"001A"}},
                                                                    {1, {L"1B", L"001B"}},
                                                                    {2, {L"16", L"0016"}},
                                                                    {3, {L"18", L"0018"}},
                                                                    {4, {L"19", L"0019"}}};
  std::map<std::pair<int, int>, std::wstring> table;
  for (const auto& [application, id] : ids) {
    table[{application, 0}] = id.first;
    for (int kind = 1; kind <= 4; ++kind) table[{application, kind}] = id.second;
  }
  return table;
}();

// Product identifiers of the editions that bundle several applications, by version kind.
const std::map<int, std::vector<std::wstring>> kEditionIds = {
    {0, {L"11", L"12", L"13", L"CA", L"E3"}},
    {1, {L"0011", L"0012", L"0013", L"0014", L"0020", L"002E", L"002F", L"0030", L"0031", L"0033", L"0035"}},
    {2, {L"0011", L"0012", L"0013", L"0014", L"002F"}},
    {3, {L"0011", L"0012", L"0013", L"0014", L"002F"}},
    {4, {L"0011", L"0012", L"0013", L"0014", L"002F"}},
};

// Compared with the two characters at position 3 of a product code. Kind 0 has no entry, because
// its codes carry the product identifier at that position instead.
const std::map<int, std::wstring> kVersionNumbers = {{1, L"12"}, {2, L"14"}, {3, L"15"}, {4, L"16"}};
// Kinds 0 and 1 have no entry, so the click-to-run test answers false for them.
const std::map<int, std::wstring> kClickToRunVersions = {{2, L"14.0"}, {3, L"15.0"}, {4, L"16.0"}};

// Runs from position 9 up to the closing brace of a product code.
const std::wstring kOffice2003Tail = L"-6000-11D3-8CFE-0150048383C9";
// Eleven characters, compared from position 26, so the first character of the last group, at
// position 25, takes no part in the match.
const std::wstring kOfficeTail = L"000000FF1CE";
const std::wstring kOfficeRoot = L"SOFTWARE\\Microsoft\\Office";
const std::wstring kClickToRunApplications = L"ClickToRunStore\\Applications";

// The characters of the product code at [position, position + length), or an
// empty text when the code is too short.
std::wstring Slice(const std::wstring& productCode, size_t position, size_t length) {
  return position + length <= productCode.size() ? productCode.substr(position, length) : std::wstring();
}

// Local and run-from-source features count as installed; any other state, such as advertised or
// absent, does not.
bool FeatureInstalled(const std::wstring& productCode, int application) {
  const auto feature = kFeatureNames.find(application);
  if (feature == kFeatureNames.end()) return false;
  const INSTALLSTATE state = MsiQueryFeatureStateW(productCode.c_str(), feature->second.c_str());
  return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_SOURCE;
}

bool IdentifierMatches(const std::wstring& productCode, size_t position, const std::wstring& id,
                       int application) {
  return Slice(productCode, position, id.size()) == id && FeatureInstalled(productCode, application);
}

// The application's own product or one of the editions that bundle it, with
// the application's feature installed.
bool ProductIdMatches(const std::wstring& productCode, int application, int versionKind) {
  // Positions count the opening brace as 0. In {90160000-0011-0000-0000-0000000FF1CE} the
  // identifier 0011 starts at 10, after the first dash; in the kind 0 layout two characters at 3
  // hold it.
  const size_t position = versionKind == 0 ? 3 : 10;
  const auto id = kApplicationIds.find({application, versionKind});
  if (id != kApplicationIds.end() && IdentifierMatches(productCode, position, id->second, application))
    return true;
  const auto editions = kEditionIds.find(versionKind);
  if (editions == kEditionIds.end()) return false;
  // An edition identifier alone proves nothing about one application, so each candidate must also
  // pass the feature query.
  for (const std::wstring& edition : editions->second)
    if (IdentifierMatches(productCode, position, edition, application)) return true;
  return false;
}

bool MatchesOffice2003(const std::wstring& productCode, int application) {
  return Slice(productCode, 9, kOffice2003Tail.size()) == kOffice2003Tail &&
         ProductIdMatches(productCode, application, 0);
}

// For {90160000-0011-0000-0000-0000000FF1CE} and kind 4, the tail at 26 fits, the digits at 3 are
// 16, and the identifier 0011 is in the edition list; the feature state then decides.
bool MatchesOffice(const std::wstring& productCode, int application, int versionKind) {
  const auto version = kVersionNumbers.find(versionKind);
  return version != kVersionNumbers.end() && Slice(productCode, 26, kOfficeTail.size()) == kOfficeTail &&
         Slice(productCode, 3, 2) == version->second &&
         ProductIdMatches(productCode, application, versionKind);
}

// The digit opens the fourth group of the code. A bitness other than 0 or 1 matches neither digit.
bool MatchesBitness(const std::wstring& productCode, int bitness) {
  const std::wstring digit = Slice(productCode, 20, 1);
  return (bitness == 0 && digit == L"0") || (bitness == 1 && digit == L"1");
}

bool InstalledByClickToRun(int application, int versionKind, int bitness) {
  const auto version = kClickToRunVersions.find(versionKind);
  const auto name = kClickToRunNames.find(application);
  if (version == kClickToRunVersions.end() || name == kClickToRunNames.end()) return false;
  // Publisher is looked up for kind 4 alone, even if an older registration names it.
  if (application == 4 && versionKind != 4) return false;
  if (bitness != 0 && bitness != 1) return false;
  const auto view = bitness == 1 ? WinCommon::Registry::Key64 : WinCommon::Registry::Default;
  const std::wstring key = kOfficeRoot + L"\\" + version->second + L"\\" + kClickToRunApplications;
  if (!WinCommon::Registry::KeyExistsEx(HKEY_LOCAL_MACHINE, key, view)) return false;
  if (!WinCommon::Registry::ValueExistEx(HKEY_LOCAL_MACHINE, key, name->second, view)) return false;
  std::wstring path;
  WinCommon::Registry::LoadStringEx(HKEY_LOCAL_MACHINE, key, name->second, path, view);
  // A registration can outlive its program, so the registered path must also exist on disk.
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool OfficeDetector::IsInstalled(int application, int versionKind, int bitness) {
  // A product code has 38 characters with its braces, plus the terminating null.
  wchar_t buffer[39];
  for (DWORD index = 0;; ++index) {
    // Any answer but success ends the enumeration; the click-to-run test follows.
    if (MsiEnumProductsW(index, buffer) != ERROR_SUCCESS) break;
    const std::wstring productCode = buffer;
    if (versionKind == 0) {
      // With another bitness the loop goes on, and the final click-to-run test is false for kind 0
      // too.
      if (MatchesOffice2003(productCode, application) && bitness == 0) return true;
    } else if (versionKind >= 1 && versionKind <= 4) {
      // The first matching product settles the answer: if its bitness differs, the result is false
      // without looking at later products or at click-to-run.
      if (MatchesOffice(productCode, application, versionKind)) return MatchesBitness(productCode, bitness);
    }
  }
  return InstalledByClickToRun(application, versionKind, bitness);
}
