// The product application's automation object "WSLib.WndInfoStorage": the
// running application answers the installer through it (close its windows,
// an instance's data, reload the plug-ins). Both ids belong to the
// application's type library; the installer reaches the methods by name.
#pragma once

#include <winsim/com.h>

namespace WSLib {

// {6A1E2B9C-4F7D-4C1A-9E55-2D8B3C7F1A01}
inline constexpr CLSID CLSID_WndInfoStorage{
    0x6a1e2b9c, 0x4f7d, 0x4c1a, {0x9e, 0x55, 0x2d, 0x8b, 0x3c, 0x7f, 0x1a, 0x01}};
// {6A1E2B9C-4F7D-4C1A-9E55-2D8B3C7F1A02}
inline constexpr IID IID_IWndInfoStorage{
    0x6a1e2b9c, 0x4f7d, 0x4c1a, {0x9e, 0x55, 0x2d, 0x8b, 0x3c, 0x7f, 0x1a, 0x02}};

// GetAppInstanceData(BSTR key, LONG processId, [out, retval] BSTR* xml).
inline constexpr wchar_t kGetAppInstanceData[] = L"GetAppInstanceData";
// StopUserApps(VARIANT_BOOL carefully, LONG timeoutMs).
inline constexpr wchar_t kStopUserApps[] = L"StopUserApps";
// RescanPlugins().
inline constexpr wchar_t kRescanPlugins[] = L"RescanPlugins";

}  // namespace WSLib
