// The silent install of the product from the demo service on a fresh
// machine: generated signed packages of Main (2,000 files, 60 MB), Edit and
// OCR (20 MB each), downloaded, verified, installed and registered by
// `Quorvel20.exe /quiet` through `winsim run`. The floor, in the same run:
// curl of the three packages from the same service, `openssl cms -verify` of
// each signature block and `gcab -x` of each cabinet. Each round takes a fresh
// machine and service; the medians are compared. The installer's peak memory
// must stay within 64 MiB in every round.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <winsim/machine.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/text.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 1.4;
// Each round installs on a fresh machine and measures the floor against the same service.
constexpr int kRounds = 3;
constexpr long kMemoryLimitKiB = 64 * 1024;
constexpr char kVersion[] = "20.0.10.3187";

using winsim::testing::RunShell;
using winsim::testing::ShellQuoted;

struct Module {
  const char* name;
  const char* prefix;
  const char* productName;
  const char* upgradeCode;
  int files;
  std::size_t fileBytes;
};
const Module kModules[] = {
    {"main", "quorvel-20-startup-", "Quorvel 20", "F962586D-284E-48D5-BB48-0B3156CC7837", 2000, 30000},
    {"edit", "quorvel-20-edit-module-", "Quorvel 20 Edit module", "37F179E7-3298-4CF6-9A06-C9850E4A70C5", 200,
     100000},
    {"ocr", "quorvel-20-ocr-module-", "Quorvel 20 OCR module", "4C525780-851C-4C70-A29C-0A23526F58F1", 200,
     100000},
};

// Main's features for 64-bit Windows, as the product's package names them.
std::vector<std::string> MainFeatures() {
  std::ifstream in(MODULE_WXS);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::vector<std::string> features;
  const std::regex feature("<Feature Id=\"([a-z0-9_]+)\"");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), feature); it != std::sregex_iterator();
       ++it)
    features.push_back((*it)[1]);
  return features;
}

// Files of mixed content: half repeats a short pattern, half does not.
void WritePayload(const fs::path& folder, const Module& module) {
  unsigned state = 2024;
  std::vector<char> bytes(module.fileBytes);
  fs::create_directories(folder);
  for (int f = 0; f < module.files; ++f) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = i < bytes.size() / 2 ? static_cast<char>('a' + (i + f) % 26)
                                      : static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(folder / ("file" + std::to_string(f) + ".dat"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// The module's package source: its bulk files in the module's feature (Main:
// "product_feature", with every other feature of Main holding one small file).
void WriteSource(const fs::path& wxs, const Module& module) {
  const bool main = std::string(module.name) == "main";
  const std::string moduleFeature = main ? "product_feature" : std::string(module.name) + "_feature";
  std::ofstream out(wxs);
  out << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name=")"
      << module.productName << R"(" Language="1033" Version=")" << kVersion
      << R"(" Manufacturer="Quorvel Software" UpgradeCode=")" << module.upgradeCode << R"(">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="module.cab" EmbedCab="yes"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of [ProductName] is already installed."/>
    <Property Id="ARPSYSTEMCOMPONENT" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFiles64Folder">
      <Directory Id="INSTALL_FOLDER" Name="Quorvel 20"><Directory Id="MODULE_FOLDER" Name=")"
      << module.name << R"(">
        <Component Id="version" Guid="*" Win64="yes">
          <RegistryValue Root="HKLM" Key="Software\Quorvel 20\)"
      << module.name << R"(" Name="Version" Type="string" Value="[ProductVersion]" KeyPath="yes"/>
        </Component>
)";
  for (int f = 0; f < module.files; ++f)
    out << "        <Component Id=\"c" << f << "\" Guid=\"*\" Win64=\"yes\"><File Id=\"f" << f
        << "\" Name=\"file" << f << ".dat\" Source=\"payload/file" << f
        << ".dat\" KeyPath=\"yes\"/></Component>\n";
  const std::vector<std::string> features = main ? MainFeatures() : std::vector<std::string>{moduleFeature};
  for (const std::string& feature : features)
    if (feature != moduleFeature)
      out << "        <Component Id=\"" << feature << "_c\" Guid=\"*\" Win64=\"yes\"><File Id=\"" << feature
          << "_f\" Name=\"" << feature
          << ".dat\" Source=\"payload/file0.dat\" KeyPath=\"yes\"/></Component>\n";
  out << "      </Directory></Directory></Directory></Directory>\n";
  out << "    <Feature Id=\"" << moduleFeature << "\" Level=\"1\"><ComponentRef Id=\"version\"/>\n";
  for (int f = 0; f < module.files; ++f) out << "      <ComponentRef Id=\"c" << f << "\"/>\n";
  out << "    </Feature>\n";
  for (const std::string& feature : features)
    if (feature != moduleFeature)
      out << "    <Feature Id=\"" << feature << "\" Level=\"1\"><ComponentRef Id=\"" << feature
          << "_c\"/></Feature>\n";
  out << "  </Product>\n</Wix>\n";
}

// Seconds one program run takes; negative when it fails.
double Timed(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Copies the next `length` bytes of `in` to `path` a block at a time. The benchmark keeps its own memory
// small: a program it starts afterwards counts the memory it was started from in its peak.
void CopyPart(std::ifstream& in, std::uint64_t length, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (length > 0) {
    const auto part = static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer.size()));
    in.read(buffer.data(), part);
    out.write(buffer.data(), part);
    length -= static_cast<std::uint64_t>(part);
  }
}

// The signature block and the signed bytes of a signed file, written apart.
void SplitSignature(const fs::path& file, const fs::path& content, const fs::path& block) {
  std::ifstream in(file, std::ios::binary);
  const std::uint64_t size = fs::file_size(file);
  unsigned char trailer[8] = {};
  in.seekg(static_cast<std::streamoff>(size - winsim::resource::kTrailerSize));
  in.read(reinterpret_cast<char*>(trailer), sizeof trailer);
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = (length << 8) | trailer[i];
  in.seekg(0);
  CopyPart(in, size - winsim::resource::kTrailerSize - length, content);
  CopyPart(in, length, block);
}

// A running demo service for one machine; its output is read away while it serves.
struct Service {
  pid_t pid = 0;
  int port = 0;
  std::thread drain;

  Service(const fs::path& machine, const fs::path& packages) {
    // The service's first line is "ready <port>".
    int out[2];
    if (pipe(out) != 0) return;
    std::string service = DEMO_SERVICE, machineArg = "--machine", machinePath = machine.string(),
                packagesArg = "--packages", packagesPath = packages.string();
    char* serviceArgs[] = {service.data(),     machineArg.data(),   machinePath.data(),
                           packagesArg.data(), packagesPath.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid, service.c_str(), &actions, nullptr, serviceArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* serviceOut = spawned == 0 ? fdopen(out[0], "r") : nullptr;
    if (!serviceOut) {
      close(out[0]);
      pid = 0;
      return;
    }
    char word[16] = {};
    if (std::fscanf(serviceOut, "%15s %d", word, &port) != 2 || std::string(word) != "ready") port = 0;
    drain = std::thread([serviceOut] {
      char line[4096];
      while (std::fgets(line, sizeof line, serviceOut)) {
      }
      std::fclose(serviceOut);
    });
  }

  ~Service() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (drain.joinable()) drain.join();
  }
};

struct Round {
  double ours = -1;  // seconds of the installer's run
  double floor = -1;
  long peakKiB = 0;
};

// The installer's run on a fresh machine, then the floor against the same service.
Round RunRound(const fs::path& folder, const fs::path& packages) {
  Round round;
  const fs::path machine = folder / "machine";
  setenv("WINSIM_ROOT", machine.c_str(), 1);
  RunShell(std::string(WINSIM_TOOL) + " init >/dev/null");
  const Service service(machine, packages);
  if (service.port == 0) return round;

  // The installer's run; its peak memory from the usage of the finished run and what it waited for.
  const std::string installer = winsim::ToUtf8(winsim::Machine::Use(machine).WindowsPath(QUORVEL20_EXE));
  std::string tool = WINSIM_TOOL, run = "run", line = "\"" + installer + "\" /quiet";
  char* runArgs[] = {tool.data(), run.data(), line.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t runPid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawn(&runPid, tool.c_str(), nullptr, nullptr, runArgs, environ) != 0 ||
      wait4(runPid, &status, 0, &usage) != runPid)
    return round;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "Quorvel20.exe /quiet failed\n");
    return round;
  }
  round.ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  round.peakKiB = usage.ru_maxrss;

  // The floor: the same downloads, signature checks and extractions.
  const std::string connect =
      "--connect-to download.quorvel.example:443:127.0.0.1:" + std::to_string(service.port);
  const fs::path floor = folder / "floor";
  fs::create_directories(floor);
  double theirs = 0;
  for (const Module& module : kModules) {
    const std::string name = std::string(module.prefix) + kVersion + "-x64.msi";
    const fs::path file = floor / name;
    const double download = Timed("curl -sS -k -L " + connect + " -o " + ShellQuoted(file.string()) +
                                  " https://download.quorvel.example/x64/module/" + module.name);
    SplitSignature(file, floor / "content", floor / "block");
    const double verify = Timed("openssl cms -verify -binary -inform DER -purpose any -in " +
                                ShellQuoted((floor / "block").string()) + " -content " +
                                ShellQuoted((floor / "content").string()) +
                                " -CAfile " SIGNING_ROOT " -out /dev/null 2>/dev/null");
    const fs::path streams = floor / module.name;
    fs::create_directories(streams);
    RunShell("msidump -s -d " + ShellQuoted(streams.string()) + " " + ShellQuoted(file.string()));
    const double extract = Timed("gcab -x -C " + ShellQuoted((streams / "x").string()) + " " +
                                 ShellQuoted((streams / "_Streams" / "module.cab").string()) + " >/dev/null");
    if (download < 0 || verify < 0 || extract < 0) {
      std::fprintf(stderr, "the floor failed for %s\n", module.name);
      return round;
    }
    theirs += download + verify + extract;
  }
  round.floor = theirs;
  return round;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  winsim::testing::TempDir work;
  const fs::path packages = work.path() / "packages";
  fs::create_directories(packages);
  for (const Module& module : kModules) {
    const fs::path source = work.path() / module.name;
    WritePayload(source / "payload", module);
    WriteSource(source / "module.wxs", module);
    const fs::path package = packages / (std::string(module.prefix) + kVersion + "-x64.msi");
    RunShell("cd " + ShellQuoted(source.string()) + " && wixl -a x64 -o " + ShellQuoted(package.string()) +
             " module.wxs");
    RunShell(std::string(WINSIM_TOOL) + " sign " + ShellQuoted(package.string()) + " " + SIGN_ARGS);
    const std::string x86 = std::string(module.prefix) + kVersion + "-x86.msi";
    fs::copy_file(fs::path(SIGNED_PACKAGES_DIR) / x86, packages / x86);
  }

  std::vector<double> ourTimes, floorTimes;
  long peakKiB = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Round result = RunRound(work.path() / ("round" + std::to_string(round)), packages);
    if (result.ours < 0 || result.floor < 0) return 1;
    ourTimes.push_back(result.ours);
    floorTimes.push_back(result.floor);
    peakKiB = std::max(peakKiB, result.peakKiB);
  }
  const double ours = Median(ourTimes), theirs = Median(floorTimes);
  std::printf("packages: Main %d files (%zu MB), Edit and OCR %zu MB each\n", kModules[0].files,
              kModules[0].files * kModules[0].fileBytes / 1000000,
              kModules[1].files * kModules[1].fileBytes / 1000000);
  std::printf("Quorvel20.exe /quiet: %.2f s (median of %d rounds), peak memory %ld KiB (limit %ld)\n", ours,
              kRounds, peakKiB, kMemoryLimitKiB);
  std::printf("curl + openssl cms -verify + gcab -x: %.2f s (median of %d rounds)\n", theirs, kRounds);
  std::printf("install_flow: ratio %.2f (goal %.1f)\n", ours / theirs, kGoal);
  return peakKiB <= kMemoryLimitKiB ? 0 : 1;
}
