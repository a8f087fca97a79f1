/*
 * Finds the host program behind a Windows command line and starts it as a child process.
 * ResolveProgram cuts candidates from the command line and has Probe look for each as a file on
 * the machine or as one of the built-in tools. Start takes its environment from StartEnvironment
 * and returns the child's process id, which Wait needs to collect the exit code. A failed start
 * gives -1 with errno set.
 */
#include <winsim/cmdline.h>
#include <winsim/machine.h>
#include <winsim/spawn.h>
#include <winsim/text.h>
#include <winsim/winpath.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ranges>

extern char** environ;

namespace winsim::spawn {

namespace {

// A built-in tool answers to its name only in one of its two folders.
struct SystemTool {
  const wchar_t* name;
  const wchar_t* folders[2];
  // The host allocator's settings the tool starts with (GLIBC_TUNABLES), or none.
  const char* tunables;
};

// The installer engine builds a package's tables and its registration in many small blocks: its heap
// grows in steps of 64 MiB backed by huge pages where the host offers them, and keeps what it frees up to
// 128 MiB, so that it does not fault in every 4 KiB it grows by.
constexpr const char* kEngineTunables =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:glibc.malloc.trim_threshold=134217728";

constexpr SystemTool kSystemTools[] = {
    {L"msiexec.exe", {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64"}, kEngineTunables},
    {L"regsvr32.exe", {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64"}, nullptr},
    {L"cmd.exe", {L"C:\\Windows\\System32", L"C:\\Windows\\SysWOW64"}, nullptr},
    {L"explorer.exe", {L"C:\\Windows", L"C:\\Windows\\SysWOW64"}, nullptr},
};

// The host's file bears the name without its extension: msiexec.exe is looked for as msiexec in
// the tools folder.
std::filesystem::path ToolPath(const SystemTool& tool) {
  return std::filesystem::path(WINSIM_TOOLS_DIR) / ToUtf8(winpath::Stem(tool.name));
}

std::optional<ResolvedProgram> Probe(const std::wstring& candidate) {
  Machine& machine = Machine::Current();
  std::vector<std::wstring> names{candidate};
  // A name without an extension is tried with .exe first and then as it stands, so "setup" gives
  // "setup.exe" and "setup".
  if (winpath::Extension(candidate).empty()) names.insert(names.begin(), candidate + L".exe");
  std::vector<std::wstring> paths;
  for (const auto& name : names) {
    // A name with a folder part is taken as given. A bare one is looked for in the current folder,
    // then System32, then the Windows folder, and this order decides between files of the same
    // name.
    if (winpath::IsAbsolute(name) || name.find_first_of(L"\\/") != std::wstring::npos) {
      paths.push_back(name);
    } else {
      std::error_code ec;
      paths.push_back(winpath::Join(machine.WindowsPath(std::filesystem::current_path(ec)), name));
      paths.push_back(winpath::Join(L"C:\\Windows\\System32", name));
      paths.push_back(winpath::Join(L"C:\\Windows", name));
    }
  }
  for (const auto& path : paths) {
    // A path the machine can't map to the host throws; that rules out a file there, but the
    // built-in tools and the remaining paths are still tried.
    try {
      const auto host = machine.HostPath(path);
      std::error_code ec;
      if (std::filesystem::is_regular_file(host, ec)) return ResolvedProgram{winpath::Normalize(path), host};
    } catch (const MachineError&) {
    }
    // Reached only when no file was found, so a real file at the path comes before the built-in
    // tool.
    if (auto tool = SystemProgram(path)) return ResolvedProgram{winpath::Normalize(path), *tool};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> SystemProgram(std::wstring_view windowsPath) {
  const std::wstring name = winpath::FileName(windowsPath);
  const std::wstring folder = winpath::Parent(windowsPath);
  for (const auto& tool : kSystemTools) {
    if (!EqualsNoCase(name, tool.name)) continue;
    // Each name stands once in the table, so a wrong folder ends the search at once.
    if (!winpath::Equal(folder, tool.folders[0]) && !winpath::Equal(folder, tool.folders[1]))
      return std::nullopt;
    const std::filesystem::path host = ToolPath(tool);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host, ec)) return std::nullopt;
    return host;
  }
  return std::nullopt;
}

std::optional<ResolvedProgram> ResolveProgram(std::wstring_view commandLine) {
  const size_t first = commandLine.find_first_not_of(L" \t");
  if (first == std::wstring_view::npos) return std::nullopt;
  commandLine.remove_prefix(first);
  // An opening quote leaves a single candidate; the guessing below is for unquoted lines.
  if (commandLine.front() == L'"') return Probe(cmdline::ProgramToken(commandLine));
  size_t pos = 0;
  // Without quotes a blank may belong to the path, so the candidate grows by one word at a time
  // until one resolves. For "C:\My App\run.exe /q" it is first "C:\My", then "C:\My App\run.exe".
  // Two blanks in a row just repeat a candidate with a blank at its end.
  while (true) {
    const size_t blank = commandLine.find_first_of(L" \t", pos);
    const std::wstring candidate(commandLine.substr(0, blank));
    if (auto found = Probe(candidate)) return found;
    if (blank == std::wstring_view::npos) return std::nullopt;
    pos = blank + 1;
  }
}

std::map<std::string, std::string> StartEnvironment(const Options& options) {
  std::map<std::string, std::string> env;
  if (!options.clearEnvironment) {
    for (char** e = environ; e && *e; ++e) {
      // Only the first "=" splits an entry, so a value may contain more of them; an entry without
      // one is dropped.
      const char* eq = std::strchr(*e, '=');
      if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
  }
  for (const auto& [k, v] : options.environment) env[k] = v;
  // Set after the inherited and the caller's variables, so that neither can replace the values the
  // child depends on.
  env["WINSIM_ROOT"] = Machine::Current().Root().string();
  env[kCommandLineVar] = ToUtf8(options.commandLine);
  env[kParentVar] = std::to_string(::getpid());
  for (const auto& tool : kSystemTools) {
    if (!tool.tunables || options.hostProgram != ToolPath(tool)) continue;
    // The tool's settings are added after those already present, joined by the colon that
    // GLIBC_TUNABLES uses as its separator.
    std::string& tunables = env["GLIBC_TUNABLES"];
    tunables += (tunables.empty() ? "" : ":") + std::string(tool.tunables);
  }
  return env;
}

int Start(const Options& options) {
  const std::map<std::string, std::string> env = StartEnvironment(options);
  std::vector<std::string> envText;
  envText.reserve(env.size());
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of envText, which must not change from here until the child
  // is started. The same holds for argText and argv.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = options.hostProgram.string();
  std::vector<std::string> argText{program};
  // Given host arguments replace those of the command line. Otherwise its first word is dropped,
  // since argv[0] is already the host program's path.
  if (options.hostArguments)
    argText.insert(argText.end(), options.hostArguments->begin(), options.hostArguments->end());
  else
    for (const auto& a : cmdline::Split(options.commandLine) | std::views::drop(1))
      argText.push_back(ToUtf8(a));
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream < 3; ++stream) {
    // A negative entry means no stream was given; the child then gets /dev/null, so that
    // descriptors 0 to 2 are open in it.
    const int given = options.standardStreams[static_cast<size_t>(stream)];
    if (given >= 0)
      posix_spawn_file_actions_adddup2(&actions, given, stream);
    else
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
  }
  // Only the child changes its folder, and it does so before the program is executed.
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno, so it is handed on here, after the
    // cleanup.
    errno = rc;
    return -1;
  }
  return pid;
}

int Wait(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal gives 128 plus its number, as shells report it: SIGSEGV, 11, becomes
  // 139.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace winsim::spawn
