// The bug report after a crash: the user's description and the crash dump
// go to the bug-tracking service in one "AddBug" call; once the service has
// accepted the report, the run's log is uploaded under the new bug's id and
// the dump is cleaned up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "crash/ServiceBugTracking.h"

namespace TrelisInstaller {

// The product a report is about, as its texts name it.
inline constexpr wchar_t kProductName[] = L"Quorvel 20";

// Sends the report synchronously. Throws only what entering the thread's
// apartment throws; failures of the service are logged.
void _SendReport(std::wstring description);

// The record for `escapedDescription`: the texts always; the dump's name
// and bytes when the dump exists.
void FillAddBugParameter(ServiceBugTracking::AddBugParameter& parameter,
                         const std::wstring& escapedDescription);

// A regular file of at most 64 MiB as an attachment, read through the
// bounded reader in pieces each time the call is sent; nothing when it cannot
// be opened or is empty.
std::optional<ServiceBugTracking::Attachment> FileAttachment(const std::wstring& path);

// "&", double quote, apostrophe, "<" and ">" as XML entities, in that order.
std::wstring EscapeXmlText(const std::wstring& text);

// Uploads the files as a form under the bug id; true when the service took
// them. Never throws.
bool _SendReportAttachments(std::int32_t bugId, std::vector<std::wstring> files);

}  // namespace TrelisInstaller
