/*
 * Keeps one process-wide list of accepted signer subjects, made on first use from the built-in
 * entries. The list and its mutex live in one object, and each function locks before touching it.
 */
#include "update/TrustedPublishers.h"

#include <algorithm>
#include <mutex>

namespace TrelisInstaller::TrustedPublishers {
namespace {

struct Publishers {
  std::mutex mutex;
  std::vector<std::wstring> subjects{
#include "TrustedSubjects.inc"
  };
};

Publishers& Instance() {
  static Publishers publishers;
  return publishers;
}

}  // namespace

std::vector<std::wstring> List() {
  auto& publishers = Instance();
  std::lock_guard lock(publishers.mutex);
  // The copy is made under the lock, so a caller can walk it while others add.
  return publishers.subjects;
}

void Add(std::wstring subject) {
  auto& publishers = Instance();
  std::lock_guard lock(publishers.mutex);
  publishers.subjects.push_back(std::move(subject));
}

bool Contains(std::wstring_view subject) {
  auto& publishers = Instance();
  std::lock_guard lock(publishers.mutex);
  return std::find(publishers.subjects.begin(), publishers.subjects.end(), subject) !=
         publishers.subjects.end();
}

}  // namespace TrelisInstaller::TrustedPublishers
