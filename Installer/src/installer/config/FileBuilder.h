// The "-build" tool run: writes a configured copy of the running installer.
//
//   Quorvel20.exe -build TARGET -jc CONFIG.json MARK1 MARK2 "name=value" ... [/js-err-log=REPORT]
//
// The configuration document must carry matching signatures and meet the
// embedded validation rules; the quoted name=value tokens after MARK1 and
// MARK2 become the download parameters. The copy is made beside the target
// and takes the target's name only once its resources are written, so a
// failed run leaves no target behind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <winsim/types.h>

namespace TrelisInstaller {

// The run's result code (0 written; 1 bad arguments; 2 copy failed; 3 no
// configuration; 4 configuration invalid; 6 own path unknown; 7 resources not
// written; 9 signatures do not match; 11 configuration unreadable; 12 target
// exists), or nothing when the command line asks for no build.
std::optional<int> BuildFile(HMODULE instance);

// The configuration document's text when its signatures match and it meets
// the rules (code 0); empty otherwise, with code 4, 9 or 11.
std::string GetAppConfigContent(const std::wstring& path, int& code);

// The raw download-parameter text of the command line: what follows the
// texts of arguments 5 and 6, without the first "/js-err-log" switch that has a
// value: its whole token as Windows splits the line, and the blank before it.
std::wstring _GetDownloadParamsText(const std::vector<std::wstring>& arguments);
// The JSON object (two-blank indent, names in byte order) of the quoted
// name=value tokens of the raw text.
std::string _MakeDownloadParamsJson(const std::wstring& rawText);

}  // namespace TrelisInstaller
