// A stand-in for the COM server and service programs of installed software.
// Tests copy it to the program's path on the machine.
//   /RegServer    registers a class served by this image (its GUID derived
//                 from the image path) in the view of the image's bitness
//   /UnregServer  deletes the classes (and their AppID keys) whose
//                 LocalServer32 names this image, in that view
// Switches are read without case, with "/" or "-". machine.json
// "/programs/<image path>" (path compared without case) changes the run:
//   {"exitCode": N}  ends at once with N, changing nothing
//   {"hang": true}   never ends by itself
// Any other command line ends with 0.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include <winsim/cmdline.h>
#include <winsim/com.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/registry.h>
#include <winsim/text.h>

namespace {

nlohmann::json ProgramSettings(const std::wstring& image) {
  const auto text = winsim::Machine::Current().Setting("/programs");
  if (!text) return nullptr;
  const auto programs = nlohmann::json::parse(*text, nullptr, false);
  if (!programs.is_object()) return nullptr;
  for (const auto& [name, value] : programs.items())
    if (winsim::EqualsNoCase(winsim::FromUtf8(name), image)) return value;
  return nullptr;
}

// A GUID that stays the same for one image path (FNV-1a over the lower-case path).
GUID ClassOf(const std::wstring& image) {
  const std::string text = winsim::ToUtf8(winsim::ToLower(image));
  std::uint64_t halves[2] = {1469598103934665603ull, 1099511628211ull * 31};
  for (auto& h : halves)
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  GUID guid{};
  std::memcpy(&guid, halves, sizeof guid);
  return guid;
}

}  // namespace

int main() {
  const std::wstring image = winsim::process::CurrentProcess().imagePath;
  const auto settings = ProgramSettings(image);
  if (settings.is_object()) {
    if (settings.value("hang", false))
      while (true) ::pause();
    if (settings.contains("exitCode") && settings["exitCode"].is_number_integer())
      return settings["exitCode"].get<int>();
  }
  const REGSAM view = winsim::process::Is64BitImage(image) ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  const auto args = winsim::cmdline::Split(GetCommandLineW());
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].size() < 2 || (args[i][0] != L'/' && args[i][0] != L'-')) continue;
    const std::wstring option = winsim::ToLower(args[i].substr(1));
    if (option == L"unregserver") winsim::com::RemoveServerClasses(L"LocalServer32", image, view);
    if (option == L"regserver") winsim::com::AddLocalServerClass(ClassOf(image), image, view);
  }
  return 0;
}
