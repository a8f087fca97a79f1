/*
 * Sends a crash report to the bug tracking service, then uploads the current log to the bug it
 * created. _SendReport runs the sequence: it escapes the description, fills the SOAP parameter
 * with product details and the crash dump if one exists, and uses the bug id from the answer for
 * the log upload. The dump travels as a callback that reads the file in pieces during the send,
 * not as a copy in memory. Failures are logged and end in a return.
 */
#include "crash/BugReport.h"

#include <winsim/com.h>
#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/handles.h>
#include <winsim/machine.h>
#include <winsim/text.h>
#include <winsim/trust.h>

#include <boost/format.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string_view>

#include "commandline/CommandLine.h"
#include "crash/CrashDump.h"
#include "folders/UiLanguage.h"
#include "fs/SmallFileReader.h"
#include "http/ClientImpl.h"
#include "http/Errors.h"
#include "log/Log.h"
#include "options/IOptions.h"
#include "os/ComInitializer.h"
#include "proxy/InternetSettings.h"
#include "soap/WinINetSoapClient.h"
#include "version/FileVersion.h"

namespace TrelisInstaller {
namespace {

using ServiceBugTracking::AddBugParameter;
using ServiceBugTracking::AddBugResult;

// 64 MiB, or 67,108,864 bytes. Both opens in FileAttachment pass this limit, so the first check
// and the later send follow the same bound.
constexpr std::uint64_t kMaxDumpBytes = 64u << 20;
// The bytes read from the dump at once.
constexpr std::size_t kDumpPiece = 64u << 10;

// The search resumes after the inserted text. Otherwise replacing "&" with "&amp;" would find its
// own ampersand again and never end. An empty `from` would not end either, so callers must pass
// some text.
std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Accepts both kinds of separator. A path without one is returned whole, and one ending in a
// separator gives an empty name.
std::wstring FileNameOf(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The upload's HTTP settings: verification as the run's own requests have it
// (the upload carries the whole log), the user's proxies looked up afresh.
class CrashHandlerHttpSettings : public http::Settings {
 public:
  std::string UserAgent() const override {
    return (boost::format("%s Installer %s") % winsim::ToUtf8(kProductName) %
            Config::FileVersion::InstallerVersion().ToString())
        .str();
  }
  bool VerifyPeer() const override { return Options::IsVerifyPeer(); }
  std::string CaInfo() const override {
    // Without peer verification no root bundle is named; otherwise its location is turned into a
    // Windows path.
    if (!VerifyPeer()) return {};
    return winsim::ToUtf8(winsim::Machine::Current().WindowsPath(winsim::trust::RootBundlePath()));
  }
  std::vector<http::ProxyEntry> GetProxies(const std::string& url) const override {
    WinCommon::ProxyList list;
    WinCommon::InternetSettings().GetProxyListForURL(winsim::FromUtf8(url), list);
    std::vector<http::ProxyEntry> proxies;
    for (const auto& entry : list) proxies.push_back({entry.port, winsim::ToUtf8(entry.host)});
    return proxies;
  }
  http::ProxyCredentials GetProxyCredentials(const http::ProxyEntry&) const override { return {}; }
};

http::FormEntry Part(const std::string& name, const std::string& contents) {
  return {{http::FormPartType::Name, name}, {http::FormPartType::Contents, contents}};
}

// Gives the digits without a prefix, so the caller writes "0x" itself. The unsigned cast keeps a
// failure code at its 32 bits: E_FAIL gives 80004005.
std::string Hex(HRESULT hr) {
  std::ostringstream out;
  out << std::hex << static_cast<std::uint32_t>(hr);
  return out.str();
}

}  // namespace

// The ampersand must be replaced first. Done later, it would escape the entities made by the other
// steps, turning "<" into "&amp;lt;". In this order "a<b & c" becomes "a&lt;b &amp; c". Calling it
// on text already escaped escapes it again.
std::wstring EscapeXmlText(const std::wstring& text) {
  std::wstring escaped = Replace(text, L"&", L"&amp;");
  escaped = Replace(escaped, L"\"", L"&quot;");
  escaped = Replace(escaped, L"'", L"&apos;");
  escaped = Replace(escaped, L"<", L"&lt;");
  return Replace(escaped, L">", L"&gt;");
}

// Describes a file as a size and a reading callback. A file that is empty, does not open or raises
// a read error gives no attachment, so the report can still go out without it. The callback holds
// its own copies of path and size, because it runs after this function has returned.
std::optional<ServiceBugTracking::Attachment> FileAttachment(const std::wstring& path) {
  std::uint64_t size = 0;
  try {
    const auto file = FSUtilBase::BoundedFileReader::Open(path, kMaxDumpBytes);
    if (!file || file->Size() == 0) return std::nullopt;
    size = file->Size();
  } catch (const FSUtilBase::FileReadError& e) {
    LOG_INST(Warning) << "The crash dump is not attached: " << e.what();
    return std::nullopt;
  }
  // Each send reads the file afresh; one that changed since is not sent.
  const auto read = [path, size](const std::function<bool(std::string_view)>& take) {
    try {
      auto file = FSUtilBase::BoundedFileReader::Open(path, kMaxDumpBytes);
      // The size has already been handed out with the attachment, so a file of another length
      // could no longer match what was announced.
      if (!file || file->Size() != size) return false;
      std::string piece(kDumpPiece, '\0');
      // A read of zero bytes ends the loop. Each piece passes on only the bytes actually read:
      // with full reads, 100,000 bytes arrive as 65,536 and then 34,464. A false from the receiver
      // stops the send.
      while (const std::size_t read = file->Read(piece.data(), piece.size()))
        if (!take(std::string_view(piece.data(), read))) return false;
      return true;
    } catch (const FSUtilBase::FileReadError& e) {
      LOG_INST(Error) << "The crash dump could not be read: " << e.what();
      return false;
    }
  };
  return ServiceBugTracking::Attachment{size, read};
}

// The description goes in as given, so the caller must already have passed it through
// EscapeXmlText.
void FillAddBugParameter(AddBugParameter& parameter, const std::wstring& escapedDescription) {
  parameter.Title = std::wstring(kProductName) + L" Installer Crash Report";
  parameter.Description = escapedDescription;
  parameter.ProductName = std::wstring(kProductName) + L" Installer";
  parameter.ProductVersion = Config::FileVersion::InstallerVersion().ToWString();
  parameter.CurrLan = LanguageToCode(GetUiLanguage());
  const std::wstring dump = GetCrashDumpPath();
  // Without a dump file the attachment name and data are left as they were, and the report
  // consists of text alone.
  if (GetFileAttributesW(dump.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  parameter.AttachName = GetCrashDumpFileName();
  parameter.Data = FileAttachment(dump);
}

// Posts the files as one multipart form tied to bugId. Missing files are skipped, and the form is
// still sent if none remain. Exceptions are caught and logged here, so the caller sees only true
// or false.
bool _SendReportAttachments(std::int32_t bugId, std::vector<std::wstring> files) {
  try {
    std::shared_ptr<http::Client> client =
        std::make_shared<http::ClientImpl>(std::make_shared<CrashHandlerHttpSettings>());
    if (!client) {
      LOG_INST(Error) << "Failed to send crash report attachment: Failed to create http client.";
      return false;
    }
    http::Request request;
    request.method = "POST";
    request.url = ServiceBugTracking::AttachmentUrl();
    for (const std::wstring& file : files) {
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      // The File part needs the full path, while the name given to the server is only the last
      // component, without the local folders.
      request.form.push_back({{http::FormPartType::Name, "sendfile[]"},
                              {http::FormPartType::File, winsim::ToUtf8(file)},
                              {http::FormPartType::FileName, winsim::ToUtf8(FileNameOf(file))}});
      request.form.push_back(Part("filename", winsim::ToUtf8(FileNameOf(file))));
      request.form.push_back(Part("submit", "send"));
    }
    request.form.push_back(Part("bugId", std::to_string(bugId)));
    request.form.push_back(Part("productName", winsim::ToUtf8(kProductName) + " Installer"));
    // True is returned only if both the request and the status check finish without throwing.
    http::CheckResponseStatus(client->Request(request));
    return true;
  } catch (const http::cancel_error&) {
    // A cancel is logged as a warning and the other failures as errors; all of them then reach the
    // final return of false.
    LOG_INST(Warning) << "Canceled send crash report attachments.";
  } catch (const http::server_error& e) {
    LOG_INST(Error) << "Failed to send crash report attachments."
                    << " ServerError:" << e.code << " Message: " << Log::Excerpt(e.message);
  } catch (const http::connection_error& e) {
    LOG_INST(Error) << "Failed to send crash report attachments."
                    << " ConnectionError:" << e.code << " Message: " << e.message;
  } catch (const std::exception& e) {
    LOG_INST(Error) << "Failed to send crash report attachments. "
                    << " InternalError:" << e.what();
  } catch (...) {
    LOG_INST(Error) << "Failed to send crash report attachments"
                    << " UnknowError!";
  }
  return false;
}

void _SendReport(std::wstring description) {
  // The mark is added before escaping, so prefix and description are escaped together, once.
  if (CommandLine::Instance().HasParam(L"/action_make_crash"))
    description = (boost::wformat(L"TEST: %s") % description).str();
  // COM has to be ready before the SOAP client is created. Declared first, the apartment is also
  // released last, after the service in the inner block is gone.
  const ComInitializer apartment(COINIT_APARTMENTTHREADED);
  AddBugResult result;
  HRESULT hr = S_OK;
  {
    ServiceBugTracking::CServiceBugTrackingT<WinCommon::WinINetSoapClient> service;
    AddBugParameter parameter;
    FillAddBugParameter(parameter, EscapeXmlText(description));
    LOG_INST(Debug) << L"Sending crash report to " << ServiceBugTracking::ServiceUrl() << L" ...";
    hr = service.AddBug(std::move(parameter), &result);
  }
  if (FAILED(hr)) {
    LOG_INST(Error) << "Failed to send crash report, error: 0x" << Hex(hr);
    return;
  }
  // The call itself can succeed while the service refuses the report. The reason is then in
  // Message, which may be absent and is logged as empty text.
  if (!result.Result) {
    LOG_INST(Error) << L"Failed to send crash report, error: "
                    << Log::Excerpt(winsim::ToUtf8(result.Message.value_or(L"")));
    return;
  }
  const auto logger = Log::GetLogger();
  // With no logger the name stays empty, and the upload is skipped.
  const std::wstring log = logger ? logger->GetCurrentFileName() : std::wstring();
  if (!log.empty() && GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES) {
    LOG_INST(Debug) << L"Uploading current log " << FileNameOf(log) << L" to "
                    << winsim::FromUtf8(ServiceBugTracking::AttachmentUrl()) << L" to bugId " << result.Id;
    // The result is not used: the report has already been accepted, so a failed log upload does
    // not hold back the cleanup.
    _SendReportAttachments(result.Id, {log});
  }
  // Reached only after the service accepted the report. Both failure branches return earlier and
  // so skip the cleanup.
  CleanupCrashDumpIfNeed();
}

}  // namespace TrelisInstaller
