// Verifying the signature of a large signed file, against openssl hashing the
// same bytes; the verification streams the file, so its peak memory stays
// flat however large the file is.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <winsim/machine.h>
#include <winsim/testing/machine_test.h>
#include <winsim/testing/pki.h>
#include <winsim/trust.h>

namespace {

// 500 MiB, or 524,288,000 bytes: exactly 500 of the 1 MiB blocks that WriteLargeFile writes, so
// the file does not overshoot this size.
constexpr std::size_t kFileBytes = 500u << 20;
constexpr int kRounds = 3;
constexpr double kGoal = 1.2;
constexpr long kMemoryLimitKiB = 64 * 1024;  // growth allowed while verifying

// Returns the shortest of the rounds in milliseconds, which leaves out rounds slowed by other
// work. The huge start value gives way to the first real time.
template <typename F>
double Best(F&& f) {
  double best = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that never falls, so the difference of two
// readings shows only growth beyond the earlier peak.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void WriteLargeFile(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  unsigned state = 12345;
  // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps by definition,
  // and the top byte of each state becomes the next character.
  for (char& c : block) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  // Signing takes executables only: the file starts as one.
  std::copy_n(
      "\x7f"
      "ELF",
      4, block.begin());
  for (std::size_t written = 0; written < kFileBytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Verifies the embedded signature once, without UI or revocation checks, and returns the status; 0
// means success.
LONG VerifyOnce(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(nullptr, &action, &data);
  // The verify call leaves state behind in `data`. The close call must get the same structure to
  // free it, and its own result is not the answer.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return result;
}

}  // namespace

int main() {
  winsim::testing::TempDir machineFolder;
  winsim::Machine::Init(machineFolder.path());
  winsim::Machine& machine = winsim::Machine::Use(machineFolder.path());

  winsim::testing::TestPki pki;
  const auto root = pki.Root("root", "/CN=Bench Root");
  const auto signer =
      pki.Issue("signer", root, winsim::testing::CertificateRequest("/O=Maker/CN=Bench Signer"));
  // The test root has to be among the machine's roots before verification, since the signer's
  // certificate chains up to it.
  std::ifstream rootPem(root.certificate);
  winsim::trust::AddRoots(std::string(std::istreambuf_iterator<char>(rootPem), {}));

  const std::wstring path = L"C:\\bench\\large.exe";
  const std::filesystem::path host = machine.HostPath(path);
  std::filesystem::create_directories(host.parent_path());
  WriteLargeFile(host);
  winsim::trust::SignFile(host, signer.certificate, signer.key);

  // The time includes starting a shell and openssl, which is small beside hashing 500 MiB.
  const std::string digest =
      "openssl dgst -sha256 " + winsim::testing::ShellQuoted(host.string()) + " >/dev/null";
  const double openssl = Best([&] {
    if (std::system(digest.c_str()) != 0) std::fprintf(stderr, "openssl dgst failed\n");
  });

  // Read after the file is written and signed, so only what verification adds above the peak so
  // far counts. The openssl runs are child processes and do not enter this figure.
  const long memoryBefore = PeakResidentKiB();
  LONG result = -1;
  const double verify = Best([&] { result = VerifyOnce(path); });
  const long growth = PeakResidentKiB() - memoryBefore;

  std::printf("file: %zu MB, verification result 0x%08lX\n", kFileBytes >> 20,
              static_cast<unsigned long>(result));
  std::printf("openssl dgst -sha256: %.1f ms\nWinVerifyTrust: %.1f ms\npeak memory growth: %ld KiB\n",
              openssl, verify, growth);
  std::printf("verify: ratio %.2f (goal %.1f)\n", verify / openssl, kGoal);
  // Success needs a valid signature and growth below 64 MiB; the time ratio is reported only.
  return result == 0 && growth < kMemoryLimitKiB ? 0 : 1;
}
