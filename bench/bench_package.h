// The package of the Windows Installer benchmarks: 2,000 files of 30,000
// bytes (60 MB) in 20 folders, one component each, all in one feature, built
// by wixl into a work folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>

namespace bench {

inline constexpr int kFolders = 20;
inline constexpr int kFilesPerFolder = 100;
inline constexpr std::size_t kFileBytes = 30000;
inline constexpr wchar_t kUpgradeCode[] = L"{6C1E0B35-3E0D-4B8F-9F7A-2A1C5D0E4B11}";

// Files of mixed content: half repeats a short pattern, half does not.
inline void WritePayload(const std::filesystem::path& folder) {
  unsigned state = 2024;
  std::vector<char> bytes(kFileBytes);
  for (int d = 0; d < kFolders; ++d) {
    std::filesystem::create_directories(folder / std::to_string(d));
    for (int f = 0; f < kFilesPerFolder; ++f) {
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i < bytes.size() / 2 ? static_cast<char>('a' + (i + f) % 26)
                                        : static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
      std::ofstream(folder / std::to_string(d) / ("file" + std::to_string(f) + ".dat"), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

// Sources are named relative to the folder of the .wxs file, as wixl wants.
inline void WriteSource(const std::filesystem::path& wxs) {
  std::ofstream out(wxs);
  out << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Bench Package" Language="1033" Version="1.0.0.0" Manufacturer="Maker"
           UpgradeCode="6C1E0B35-3E0D-4B8F-9F7A-2A1C5D0E4B11">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="bench.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder">
      <Directory Id="INSTALL_FOLDER" Name="Bench">
)";
  for (int d = 0; d < kFolders; ++d) {
    out << "        <Directory Id=\"d" << d << "\" Name=\"" << d << "\">\n";
    for (int f = 0; f < kFilesPerFolder; ++f)
      out << "          <Component Id=\"c" << d << '_' << f << "\" Guid=\"*\"><File Id=\"f" << d << '_' << f
          << "\" Name=\"file" << f << ".dat\" Source=\"payload/" << d << "/file" << f
          << ".dat\" KeyPath=\"yes\"/></Component>\n";
    out << "        </Directory>\n";
  }
  out << "      </Directory></Directory></Directory>\n    <Feature Id=\"Main\" Level=\"1\">\n";
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFilesPerFolder; ++f)
      out << "      <ComponentRef Id=\"c" << d << '_' << f << "\"/>\n";
  out << "    </Feature>\n  </Product>\n</Wix>\n";
}

// Writes the payload and the source into `work` and builds `work`/bench.msi.
inline std::filesystem::path BuildPackage(const std::filesystem::path& work) {
  WritePayload(work / "payload");
  WriteSource(work / "bench.wxs");
  const std::filesystem::path package = work / "bench.msi";
  winsim::testing::RunShell("wixl -o " + winsim::testing::ShellQuoted(package.string()) + " " +
                            winsim::testing::ShellQuoted((work / "bench.wxs").string()));
  return package;
}

}  // namespace bench
