/*
 * Turns the components of a key path, as a 32-bit view names it, into the components the key is
 * stored under. SplitPath cuts a path into components; MachinePath32 and UsersPath32 take such a
 * list without its root key and give back either the same list or one with a Wow6432Node component
 * put in; JoinPath makes text of a list again. The functions depend on nothing but their arguments
 * and two constant tables, and names are compared without regard to case.
 */
#include "views.h"

#include <winsim/text.h>

namespace winsim::registry {

namespace {

// Subkeys of HKLM\SOFTWARE that both views share (Classes is handled on its own).
constexpr std::wstring_view kSharedSoftwareKeys[] = {
    L"Clients",
    L"Microsoft\\COM3",
    L"Microsoft\\Cryptography\\Calais\\Current",
    L"Microsoft\\Cryptography\\Calais\\Readers",
    L"Microsoft\\Cryptography\\Services",
    L"Microsoft\\CTF\\SystemShared",
    L"Microsoft\\CTF\\TIP",
    L"Microsoft\\DFS",
    L"Microsoft\\Driver Signing",
    L"Microsoft\\EnterpriseCertificates",
    L"Microsoft\\EventSystem",
    L"Microsoft\\MSMQ",
    L"Microsoft\\Non-Driver Signing",
    L"Microsoft\\Notepad\\DefaultFonts",
    L"Microsoft\\OLE",
    L"Microsoft\\RAS",
    L"Microsoft\\RPC",
    L"Microsoft\\Shared Tools\\MSInfo",
    L"Microsoft\\SystemCertificates",
    L"Microsoft\\TermServLicensing",
    L"Microsoft\\Transaction Server",
    L"Microsoft\\Windows\\CurrentVersion\\App Paths",
    L"Microsoft\\Windows\\CurrentVersion\\Control Panel\\Cursors\\Schemes",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons",
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap",
    L"Microsoft\\Windows\\CurrentVersion\\Group Policy",
    L"Microsoft\\Windows\\CurrentVersion\\Policies",
    L"Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
    L"Microsoft\\Windows\\CurrentVersion\\Setup",
    L"Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations",
    L"Microsoft\\Windows NT\\CurrentVersion\\Console",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontDpi",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontLink",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontMapper",
    L"Microsoft\\Windows NT\\CurrentVersion\\Fonts",
    L"Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
    L"Microsoft\\Windows NT\\CurrentVersion\\Gre_Initialize",
    L"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
    L"Microsoft\\Windows NT\\CurrentVersion\\LanguagePack",
    L"Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
    L"Microsoft\\Windows NT\\CurrentVersion\\Perflib",
    L"Microsoft\\Windows NT\\CurrentVersion\\Ports",
    L"Microsoft\\Windows NT\\CurrentVersion\\Print",
    L"Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
    L"Microsoft\\Windows NT\\CurrentVersion\\Time Zones",
    L"Policies",
    L"RegisteredApplications",
    L"WOW6432Node",
};

// Subkeys of a Classes key that each view keeps apart.
constexpr std::wstring_view kRedirectedClassesKeys[] = {
    L"AppID", L"CLSID", L"DirectShow", L"Interface", L"Media Type", L"MediaFoundation",
};

// Compares the prefix component by component in place: this runs for every machine key a 32-bit view opens.
bool StartsWith(const Path& path, size_t from, std::wstring_view prefix) {
  // With `from` 1, the prefix Microsoft\RPC against SOFTWARE, Microsoft, RPC, Extensions matches
  // at indexes 1 and 2 and answers true. Against SOFTWARE, Microsoft it runs out of path at index
  // 2 and answers false, so the parent of a shared key does not count as shared.
  size_t matched = 0;
  size_t pos = 0;
  while (pos <= prefix.size()) {
    size_t next = prefix.find(L'\\', pos);
    if (next == std::wstring_view::npos) next = prefix.size();
    if (next > pos) {
      if (from + matched >= path.size() ||
          !EqualsNoCase(path[from + matched], prefix.substr(pos, next - pos)))
        return false;
      ++matched;
    }
    pos = next + 1;
  }
  // A prefix without components matches nothing, rather than every path.
  return matched > 0;
}

// Inserts "Wow6432Node" below a Classes key at `classes` when the next component is redirected.
Path RedirectClasses(const Path& logical, size_t classes) {
  // The Classes key itself has no next component to look up, so it stays where it is.
  if (logical.size() <= classes + 1) return logical;
  for (auto name : kRedirectedClassesKeys) {
    if (EqualsNoCase(logical[classes + 1], name)) {
      // With `classes` 1, SOFTWARE, Classes, CLSID, X becomes SOFTWARE, Classes, Wow6432Node,
      // CLSID, X.
      Path out(logical.begin(), logical.begin() + static_cast<std::ptrdiff_t>(classes) + 1);
      out.push_back(L"Wow6432Node");
      out.insert(out.end(), logical.begin() + static_cast<std::ptrdiff_t>(classes) + 1, logical.end());
      return out;
    }
  }
  // A path that already goes through Wow6432Node also ends here, as the table lacks that name, so
  // it is not redirected twice.
  return logical;
}

}  // namespace

Path SplitPath(std::wstring_view path) {
  Path parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find(L'\\', pos);
    if (next == std::wstring_view::npos) next = path.size();
    // Equal positions mean an empty component: "A\\B\" gives A and B, and an empty path gives an
    // empty list.
    if (next > pos) parts.emplace_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

std::wstring JoinPath(const Path& path) {
  std::wstring out;
  for (const auto& part : path) {
    if (!out.empty()) out += L'\\';
    out += part;
  }
  return out;
}

Path MachinePath32(const Path& logical) {
  if (logical.empty() || !EqualsNoCase(logical[0], L"SOFTWARE")) return logical;
  // Must come before the table of shared keys: Classes is not in it, so the whole branch would
  // otherwise move below WOW6432Node.
  if (logical.size() >= 2 && EqualsNoCase(logical[1], L"Classes")) return RedirectClasses(logical, 1);
  for (auto shared : kSharedSoftwareKeys)
    if (StartsWith(logical, 1, shared)) return logical;
  // SOFTWARE, Foo becomes SOFTWARE, WOW6432Node, Foo, and SOFTWARE alone becomes SOFTWARE,
  // WOW6432Node. The table lists WOW6432Node itself, so a path mapped once comes back unchanged
  // from a second call.
  Path out{logical[0], L"WOW6432Node"};
  out.insert(out.end(), logical.begin() + 1, logical.end());
  return out;
}

Path UsersPath32(const Path& logical) {
  // Index 0 is the key of the user, whatever its name, so Software and Classes are looked for at 1
  // and 2.
  if (logical.size() >= 3 && EqualsNoCase(logical[1], L"Software") && EqualsNoCase(logical[2], L"Classes"))
    return RedirectClasses(logical, 2);
  return logical;
}

}  // namespace winsim::registry
