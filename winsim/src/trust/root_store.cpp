// The machine's trusted root certificates: one PEM bundle in the system folder.
// Changes are made under a file lock and written atomically, so processes of
// one machine that add or remove roots at the same time lose nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <winsim/host_file.h>
#include <winsim/machine.h>
#include <winsim/trust.h>

#include "openssl_util.h"

namespace fs = std::filesystem;

namespace winsim::trust {
namespace {

// Holds the store's lock file locked for the life of the object.
class StoreLock {
 public:
  StoreLock() {
    const fs::path folder = RootBundlePath().parent_path();
    fs::create_directories(folder);
    fd_ = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw TrustError("cannot lock the root store");
  }
  ~StoreLock() { ::close(fd_); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

std::vector<OsslPtr<X509>> ReadRoots() {
  const auto pem = hostfile::Read(RootBundlePath());
  return pem ? ReadPemCertificates(*pem) : std::vector<OsslPtr<X509>>{};
}

void WriteRoots(const std::vector<OsslPtr<X509>>& roots) {
  std::string pem;
  for (const auto& root : roots) pem += ToPem(root.get());
  hostfile::WriteAtomic(RootBundlePath(), pem);
}

}  // namespace

fs::path RootBundlePath() {
  return Machine::Current().SystemDir() / "trust" / "roots.pem";
}

std::vector<RootCertificate> ListRoots() {
  std::vector<RootCertificate> list;
  for (const auto& root : ReadRoots())
    list.push_back({Fingerprint(root.get()), X500Name(X509_get_subject_name(root.get())), ToPem(root.get())});
  return list;
}

std::size_t AddRoots(std::string_view pem) {
  auto added = ReadPemCertificates(pem);
  if (added.empty()) throw TrustError("the text holds no PEM certificate");
  StoreLock lock;
  auto roots = ReadRoots();
  std::size_t count = 0;
  for (auto& certificate : added) {
    const std::string fingerprint = Fingerprint(certificate.get());
    const bool known = std::any_of(roots.begin(), roots.end(), [&](const OsslPtr<X509>& root) {
      return Fingerprint(root.get()) == fingerprint;
    });
    if (known) continue;
    roots.push_back(std::move(certificate));
    ++count;
  }
  if (count) WriteRoots(roots);
  return count;
}

bool RemoveRoot(std::string_view fingerprint) {
  std::string wanted(fingerprint);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  StoreLock lock;
  auto roots = ReadRoots();
  const auto it = std::find_if(roots.begin(), roots.end(),
                               [&](const OsslPtr<X509>& root) { return Fingerprint(root.get()) == wanted; });
  if (it == roots.end()) return false;
  roots.erase(it);
  WriteRoots(roots);
  return true;
}

}  // namespace winsim::trust
