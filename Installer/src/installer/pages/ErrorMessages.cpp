/*
 * Turns a numeric error code into a translated message for the user. The range of the code selects
 * the source: below 100 the curl codes, 400 to 599 the HTTP statuses, and for the rest a switch
 * over the installer's own codes. The lookups return whether they produced a text, and
 * GetErrorMessage reduces a failed lookup or a standard exception to an empty string.
 */
#include "pages/ErrorMessages.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include <boost/format.hpp>

#include "l10n/Localizer.h"
#include "l10n/Translated.h"

namespace TrelisInstaller {
namespace {

constexpr wchar_t kCheckConnection[] =
    L"Please, check your internet connection, firewall and security settings and try again later.";
// boost::format does not expand markers inside its arguments, so the %1% passes through Joined
// unchanged and is still in the text that GetErrorMessageText returns.
constexpr wchar_t kCheckDiskSpace[] = L"Please, make sure you have enough space available on the %1% disk.";

// Two translated parts joined by one blank (the joining format is not translated).
std::wstring Joined(const wchar_t* first, const wchar_t* second) {
  return (boost::wformat(L"%s %s") % Translated(first) % Translated(second)).str();
}

// Looks for a text of the code's own first, then in the group that shares one SSL message: 28 is
// found in the first table, 60 only in the second. For a code in neither, `text` stays as it was.
bool GetCurlErrorText(std::uint64_t code, std::wstring& text) {
  static const std::pair<std::uint64_t, const wchar_t*> kTexts[] = {
      {5, L"Unable to resolve proxy."},
      {6, L"Unable to resolve host."},
      {7, L"Failed to connect to remote host or proxy."},
      {18, L"A file transfer was shorter or larger than expected."},
      {28, L"Operation timeout."},
      {42, L"An operation was cancelled by a user."},
      {52, L"Nothing was returned from the server."},
      {55, L"Failed sending data to the server."},
      {56, L"Failure with receiving network data."},
  };
  static const std::uint64_t kSslFailures[] = {35, 53, 54, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91};
  for (const auto& [known, id] : kTexts) {
    if (known == code) {
      text = Translated(id);
      // An empty translation counts as no message.
      return !text.empty();
    }
  }
  if (std::find(std::begin(kSslFailures), std::end(kSslFailures), code) != std::end(kSslFailures)) {
    text = Translated(L"Unable to establish SSL connection.");
    return !text.empty();
  }
  return false;
}

// Untranslated, 404 gives "HTTP Error 404. The server cannot find the requested resource.", while
// an unlisted status such as 418 gives only the general part with its trailing blank.
bool GetHttpErrorText(std::uint64_t code, std::wstring& text) {
  static const std::pair<std::uint64_t, const wchar_t*> kStatuses[] = {
      {400, L"Bad request."},
      {401, L"Unauthorized."},
      {403,
       L"The server is refusing to give the requested resource because the client does not have access "
       L"rights "
       L"to the content."},
      {404, L"The server cannot find the requested resource."},
      {405, L"The request method is not supported by the target resource."},
      {407, L"Authentication is needed to be done by a proxy"},
      {408, L"Request timeout."},
      {410, L"The requested content has been permanently deleted from server."},
      {500, L"Internal server error."},
      {502, L"Bad gateway."},
      {503, L"Service Temporarily Unavailable."},
      {504, L"Gateway timeout."},
      {507, L"Insufficient storage."},
  };
  // The cast cannot lose anything, since the caller passes only codes from 400 to 599.
  text = (boost::wformat(Translated(L"HTTP Error %d.")) % static_cast<int>(code)).str() + L" ";
  for (const auto& [known, id] : kStatuses)
    if (known == code) text += Translated(id);
  return !text.empty();
}

}  // namespace

bool GetErrorMessageText(std::uint64_t code, std::wstring& text) {
  // Zero also takes this branch and, being in neither curl table, yields no message.
  if (code < 100) return GetCurlErrorText(code, text);
  if (code >= 400 && code <= 599) return GetHttpErrorText(code, text);
  switch (code) {
    case 101:
      text = Joined(L"Error during download initializing.", kCheckConnection);
      break;
    case 103:
    case 104:
      text = Translated(L"Invalid installation package name.");
      break;
    case 105:
      text = Joined(L"A problem occurred during the download process.", kCheckDiskSpace);
      break;
    case 106:
      text = Joined(L"Failed to download installation package.", kCheckConnection);
      break;
    case 16201:
      text = Translated(L"The installation process was interrupted. Signature is invalid.");
      break;
    case 16202:
      text = Translated(L"Module has already been installed (the same or higher version).");
      break;
    case 16203:
      text = Joined(L"A problem occurred during the installation process.", kCheckDiskSpace);
      break;
    case 16204:
      text = Translated(L"Version doesn't match");
      break;
    case 16205:
      text = Translated(L"Main module is not installed");
      break;
    default:
      // Unknown codes leave `text` untouched, so GetErrorMessage returns an empty string for them.
      return false;
  }
  return !text.empty();
}

// Callers must take an empty result as "no message". The handler is needed because boost::format
// throws on a malformed format string, which a faulty translation could supply, and an exception
// leaving a noexcept function ends the program.
std::wstring GetErrorMessage(std::uint64_t code) noexcept {
  try {
    std::wstring text;
    if (GetErrorMessageText(code, text)) return text;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace TrelisInstaller
