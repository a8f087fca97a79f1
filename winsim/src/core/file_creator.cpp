/*
 * Records which simulated user made a host file by storing the SID as UTF-8 text in an extended
 * attribute of that file, and reads it back from there.
 */
#include <winsim/file_creator.h>

#include <sys/xattr.h>

#include <string>

#include <winsim/machine.h>
#include <winsim/text.h>

namespace winsim::creator {
namespace {

constexpr char kAttribute[] = "user.winsim.creator";
// "S-1-5-21-" and at most five more numbers of ten digits.
constexpr std::size_t kMaxSidText = 80;

}  // namespace

void KeepUser(int fd) {
  const std::string sid = ToUtf8(Machine::Current().UserSid());
  ::fsetxattr(fd, kAttribute, sid.data(), sid.size(), 0);
}

std::optional<std::wstring> Of(const std::filesystem::path& hostPath) {
  char sid[kMaxSidText];
  const ssize_t size = ::getxattr(hostPath.c_str(), kAttribute, sid, sizeof sid);
  // A missing attribute, an empty one and one too long for the buffer all count as no known
  // creator.
  if (size <= 0) return std::nullopt;
  return FromUtf8(std::string(sid, static_cast<std::size_t>(size)));
}

}  // namespace winsim::creator
