/*
 * Builds the message for a failed start: head "H", code 5 and args "/x" give "H, error=5 (system
 * text), exec params: ", the installer's file name and " /x".
 */
#include "selfupdate/StartFailure.h"

#include "errors/ErrorText.h"
#include "folders/ProductFolders.h"

namespace TrelisInstaller {

std::wstring StartFailureText(const std::wstring& head, DWORD code, DWORD language,
                              const std::wstring& args) {
  std::wstring text = head;
  if (code != 0)
    text += L", error=" + std::to_wstring(code) + L" (" + WinCommon::ErrorCodeToTextW(code, language) + L")";
  return text + L", exec params: " + GetInstallerFileName() + L" " + args;
}

}  // namespace TrelisInstaller
