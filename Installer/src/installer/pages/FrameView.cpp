/*
 * Writes the log line for the FrameView template, whose header then needs no include of the log.
 */
#include "pages/FrameView.h"

#include "log/Log.h"

namespace TrelisInstaller {

void LogFrameViewShown(const std::wstring& pagePath) {
  LOG_INST(Debug) << L"show frame view " << pagePath;
}

}  // namespace TrelisInstaller
