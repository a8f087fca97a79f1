// The automation for other processes: each serving process listens on
// <root>/system/ui/<pid>.sock (a folder only its owner may enter); a request
// is one JSON line, the reply one JSON line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <winsim/desktop.h>
#include <winsim/machine.h>
#include <winsim/process.h>
#include <winsim/text.h>
#include <winsim/ui_automation.h>
#include <winsim/user.h>

using nlohmann::json;

namespace winsim::ui {
namespace {

std::filesystem::path SocketFolder() {
  return Machine::Current().SystemDir() / "ui";
}

std::filesystem::path SocketOf(DWORD processId) {
  return SocketFolder() / (std::to_string(processId) + ".sock");
}

sockaddr_un AddressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) throw AutomationError("socket path too long: " + text);
  text.copy(address.sun_path, text.size());
  return address;
}

std::string HexOf(HWND window) {
  std::ostringstream text;
  text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(window);
  return text.str();
}

HWND WindowOf(const json& request) {
  return reinterpret_cast<HWND>(std::stoull(request.at("window").get<std::string>(), nullptr, 16));
}

json Serve(const json& request) {
  const std::string verb = request.at("verb").get<std::string>();
  if (verb == "windows") {
    json list = json::array();
    for (const auto& entry : Windows()) {
      json item{{"window", HexOf(entry.window)},
                {"class", ToUtf8(entry.className)},
                {"title", ToUtf8(entry.title)},
                {"document", entry.hasDocument}};
      if (const auto box = winsim::user::FindMessageBox(entry.window)) item["text"] = ToUtf8(box->text);
      list.push_back(item);
    }
    return list;
  }
  if (verb == "dump") return json::parse(Dump(WindowOf(request)));
  if (verb == "click") {
    Click(WindowOf(request), request.at("selector").get<std::string>());
    return nullptr;
  }
  if (verb == "set" || verb == "keys") {
    const std::wstring text = FromUtf8(request.at(verb == "set" ? "value" : "keys").get<std::string>());
    if (verb == "set") {
      SetValue(WindowOf(request), request.at("selector").get<std::string>(), text);
    } else {
      PressKeys(WindowOf(request), request.at("selector").get<std::string>(), text);
    }
    return nullptr;
  }
  if (verb == "find") return CanAct(WindowOf(request), request.at("selector").get<std::string>());
  if (verb == "answer") {
    AnswerBox(WindowOf(request), request.at("button").get<int>());
    return nullptr;
  }
  if (verb == "close") {
    Close(WindowOf(request));
    return nullptr;
  }
  if (verb == "tray-click") {
    const UINT button =
        request.value("button", std::string("left")) == "right" ? WM_RBUTTONUP : WM_LBUTTONDOWN;
    if (!winsim::user::ClickNotifyIcon(WindowOf(request), request.value("id", UINT{0}), button))
      throw AutomationError("no such icon");
    return nullptr;
  }
  if (verb == "taskbar-created") {
    winsim::user::PostTaskbarCreated();
    return nullptr;
  }
  if (verb == "display-change") {
    winsim::user::SendDisplayChange();
    return nullptr;
  }
  throw AutomationError("unknown request \"" + verb + "\"");
}

void ServeConnection(int connection) {
  std::string line;
  char c = 0;
  while (line.size() < (1u << 20) && ::read(connection, &c, 1) == 1 && c != '\n') line.push_back(c);
  json reply;
  try {
    reply = {{"ok", true}, {"result", Serve(json::parse(line))}};
  } catch (const std::exception& e) {
    reply = {{"ok", false}, {"error", e.what()}};
  }
  const std::string text = reply.dump() + "\n";
  [[maybe_unused]] const auto written = ::write(connection, text.data(), text.size());
  ::close(connection);
}

}  // namespace

void StartCommandServer() {
  std::filesystem::create_directories(SocketFolder());
  ::chmod(SocketFolder().c_str(), 0700);
  const auto path = SocketOf(GetCurrentProcessId());
  std::filesystem::remove(path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0)
    throw AutomationError("cannot serve on " + path.string());
  // The socket goes with the process (a killed process leaves it; senders
  // then find nobody listening).
  static struct Remover {
    std::filesystem::path path;
    ~Remover() {
      std::error_code error;
      if (!path.empty()) std::filesystem::remove(path, error);
    }
  } remover;
  remover.path = path;
  std::thread([listener] {
    for (;;) {
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::thread(ServeConnection, connection).detach();
    }
  }).detach();
}

std::vector<DWORD> ServingProcesses() {
  std::vector<DWORD> serving;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(SocketFolder(), error))
    if (entry.path().extension() == ".sock") serving.push_back(std::stoul(entry.path().stem().string()));
  return serving;
}

std::string SendCommand(DWORD processId, const std::string& request) {
  const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(SocketOf(processId));
  if (connection < 0 ||
      ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (connection >= 0) ::close(connection);
    throw AutomationError("process " + std::to_string(processId) + " serves no automation");
  }
  const std::string line = request + "\n";
  [[maybe_unused]] const auto written = ::write(connection, line.data(), line.size());
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(connection);
  const json answer = json::parse(reply, nullptr, false);
  if (!answer.is_object()) throw AutomationError("process " + std::to_string(processId) + " gave no answer");
  if (!answer.value("ok", false)) throw AutomationError(answer.value("error", std::string("failed")));
  return answer["result"].dump(1);
}

}  // namespace winsim::ui
