// The codes and paths of the demo packages that the Windows Installer tests build.
#pragma once

// Demo Viewer: demo-1.0, demo-2.0 and their variants.
inline constexpr wchar_t kDemo1[] = L"{5A3C1E07-88C2-4E55-A1B6-0D3C1F0E2A10}";
inline constexpr wchar_t kDemo2[] = L"{5A3C1E07-88C2-4E55-A1B6-0D3C1F0E2A20}";
inline constexpr wchar_t kDemoUpgradeCode[] = L"{8A6F9A4C-2D1B-4E3F-9C7A-5B4D3E2F1A0B}";
inline constexpr wchar_t kDemoCoreComponent[] = L"{5A3C1E07-88C2-4E55-A1B6-0D3C1F0E2A11}";
inline constexpr wchar_t kDemoFolder[] = L"C:\\Program Files\\Demo Viewer\\";
inline constexpr wchar_t kDemoCore[] =
    L"C:\\Program Files\\Demo Viewer\\core.txt";  // version 1.0.0.0 in the package

// Upgrade Demo: two versions of one product family.
inline constexpr wchar_t kUpgradeDemo1[] = L"{2E0C7B15-6D3A-4C8E-9F21-7A5B4C3D2E10}";
inline constexpr wchar_t kUpgradeDemo2[] = L"{2E0C7B15-6D3A-4C8E-9F21-7A5B4C3D2E20}";
inline constexpr wchar_t kUpgradeDemoUpgradeCode[] = L"{2E0C7B15-6D3A-4C8E-9F21-7A5B4C3D2E1F}";
inline constexpr wchar_t kUpgradeDemoFolder[] = L"C:\\Program Files\\Upgrade Demo\\";
