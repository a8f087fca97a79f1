/*
 * Takes Windows command lines apart, builds them from arguments, and keeps the line of the current
 * process. ProgramToken reads the program name under its own simpler quoting rule, and Split
 * applies the backslash and quote rules to the rest; Join and Quote are the reverse. The process's
 * line is one shared string under a mutex, set explicitly or built on the first GetCommandLineW
 * from the environment or the host's arguments. CommandLineToArgvW packs the result of Split into
 * a single memory block.
 */
#include <winsim/cmdline.h>
#include <winsim/module.h>
#include <winsim/spawn.h>
#include <winsim/text.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace winsim::cmdline {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::mutex g_mutex;
// Null until first set or asked for. It is never deleted, so static destructors can still read it.
std::wstring* g_commandLine = nullptr;

std::wstring HostCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> args;
  size_t start = 0;
  while (start < raw.size()) {
    // The arguments in /proc/self/cmdline each end in a null byte. If the last one lacks it,
    // substr takes what is left and the loop ends.
    const size_t end = raw.find('\0', start);
    args.push_back(FromUtf8(raw.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  wchar_t exe[4096];
  const DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
  // The host's first argument may be any name, so the module path replaces it. A result of 4096
  // means the path was cut off, and then the original stays.
  if (!args.empty() && n > 0 && n < 4096) args[0] = std::wstring(exe, n);
  return Join(args);
}

std::wstring InitialCommandLine() {
  const char* line = std::getenv(spawn::kCommandLineVar);
  const char* parent = std::getenv(spawn::kParentVar);
  // Environment variables are inherited further down, so the line counts only if the recorded
  // parent is the actual one. In a grandchild the ids differ and the host's arguments are used.
  if (line && parent && std::atoi(parent) == static_cast<int>(::getppid())) return FromUtf8(line);
  return HostCommandLine();
}

}  // namespace

// Backslashes are ordinary characters here, so a quoted path may end in one. A missing closing
// quote takes the rest of the line. rest starts at the next nonblank character.
std::wstring ProgramToken(std::wstring_view line, std::wstring* rest) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  std::wstring token;
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') token += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) token += line[i++];
  }
  if (rest) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    *rest = std::wstring(line.substr(i));
  }
  return token;
}

std::vector<std::wstring> Split(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::wstring rest;
  const size_t first = line.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return args;
  args.push_back(ProgramToken(line, &rest));
  size_t i = 0;
  while (true) {
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    if (i >= rest.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < rest.size()) {
      if (!quoted && IsBlank(rest[i])) break;
      if (rest[i] == L'\\') {
        size_t slashes = 0;
        while (i < rest.size() && rest[i] == L'\\') ++slashes, ++i;
        // Backslashes are special only before a quote: each pair gives one, and an odd one makes
        // the quote literal. Three and a quote give one backslash and a quote character. After an
        // even count the quote stays for the next pass, which toggles quoting.
        if (i < rest.size() && rest[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (rest[i] == L'"') {
        // Inside quotes a doubled quote stands for one quote character, and quoting goes on.
        if (quoted && i + 1 < rest.size() && rest[i + 1] == L'"') {
          arg += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += rest[i++];
    }
    // Added even when empty, so a bare pair of quotes yields an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

std::wstring Quote(std::wstring_view arg) {
  // An empty argument needs quotes too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      // Doubles the pending backslashes and adds one to escape the quote, so one backslash before
      // a quote becomes three.
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      out.append(slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') out += c;
  }
  // The closing quote follows directly, so trailing backslashes are doubled to keep them from
  // escaping it.
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring Join(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += L' ';
    // The program name is wrapped without doubling backslashes, because ProgramToken does not
    // treat them as escapes.
    if (i == 0 && arguments[0].find(L'"') == std::wstring::npos)
      out += arguments[0].find_first_of(L" \t") == std::wstring::npos && !arguments[0].empty()
                 ? arguments[0]
                 : L"\"" + arguments[0] + L"\"";
    else
      out += Quote(arguments[i]);
  }
  return out;
}

void SetProcessCommandLine(std::wstring commandLine) {
  std::lock_guard lock(g_mutex);
  if (!g_commandLine) g_commandLine = new std::wstring;
  *g_commandLine = std::move(commandLine);
}

}  // namespace winsim::cmdline

LPWSTR GetCommandLineW() {
  using namespace winsim::cmdline;
  std::lock_guard lock(g_mutex);
  // Skipped if SetProcessCommandLine ran first.
  if (!g_commandLine) g_commandLine = new std::wstring(InitialCommandLine());
  return g_commandLine->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* numArgs) {
  if (!numArgs) return nullptr;
  std::vector<std::wstring> args;
  // With no line given, the module's path is the sole argument.
  if (!cmdLine || !*cmdLine) {
    wchar_t exe[4096];
    const DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
    args.emplace_back(exe, n);
  } else {
    args = winsim::cmdline::Split(cmdLine);
  }
  // The pointer table has one extra entry, and the texts follow it. For "a" and "bc" that is 3 * 8
  // + (2 + 3) * 4 = 44 bytes with 8-byte pointers and 4-byte characters.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args) bytes += (a.size() + 1) * sizeof(wchar_t);
  // calloc zeroes the block, which leaves the extra table entry as the closing null pointer.
  auto* block = static_cast<char*>(std::calloc(1, bytes));
  if (!block) return nullptr;
  auto** table = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (size_t i = 0; i < args.size(); ++i) {
    table[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(wchar_t));
    text += args[i].size() + 1;
  }
  *numArgs = static_cast<int>(args.size());
  return table;
}

