// The local-server side of COM: class objects offered to other processes, the
// server process's reference count, and the socket through which clients
// create and call objects. Work for an object runs in the apartment of the
// thread that registered its class.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <winsim/com.h>
#include <winsim/process.h>
#include <winsim/user.h>

#include "apartment.h"
#include "call_security.h"
#include "running_classes.h"
#include "wire.h"

namespace winsim::com {
namespace {

// Offers this process's class factories to other processes over one listening socket. Registering
// a class opens the socket on first use, starts the accepting thread and, unless the class is
// suspended, publishes it for clients to find. Each accepted connection gets its own thread, which
// reads requests one at a time, checks the caller's access where a class is created or called, and
// runs the COM work in the home of the registering thread. Registrations and the process count are
// shared under one mutex; served objects belong to their connection and are released when it ends.
constexpr int kMaxConnections = 64;

// Where an object's work runs: on its single-threaded apartment's thread, or
// on the calling thread for the multithreaded apartment.
struct Home {
  // Only used when sta is true; multithreaded work runs on the connection's own thread.
  DWORD threadId = 0;
  bool sta = false;

  // Callers pass lambdas that capture their locals by reference, so the work must be over when
  // this returns. They also preset their result to RPC_E_DISCONNECTED, which stands if the work
  // never ran.
  bool Run(const std::function<void()>& work) const {
    if (!sta) {
      work();
      return true;
    }
    return user::RunOnThread(threadId, work);
  }
};

// Has to be called on the registering thread, because it records the current thread and its
// apartment.
Home ThisHome() {
  return Home{GetCurrentThreadId(), InSingleThreadedApartment()};
}

// One registration. The factory pointer owns the reference that Register got from QueryInterface
// and Revoke gives back. A suspended entry is unpublished, and CreateInstance passes over it.
struct ClassEntry {
  DWORD cookie = 0;
  CLSID clsid{};
  IClassFactory* factory = nullptr;
  Home home;
  bool suspended = false;
};

// Owns one reference to the object. The home and class are copied from the registration, so the
// object can still be called and access-checked after its class is revoked.
struct ServedObject {
  IDispatch* object = nullptr;
  Home home;
  CLSID clsid{};
};

// Lives on the stack of Serve and is used by that thread alone, so it needs no lock. Ids start at
// 1, count up and mean nothing on another connection.
struct Connection {
  int fd = -1;
  DWORD peerPid = 0;
  std::map<std::uint64_t, ServedObject> objects;
  std::uint64_t nextId = 1;
};

class Server {
 public:
  static Server& Get() {
    static Server* server = new Server;  // its threads may outlive static destruction
    return *server;
  }

  HRESULT Register(REFCLSID clsid, IUnknown* object, DWORD flags, DWORD* cookie) {
    IClassFactory* factory = nullptr;
    if (FAILED(object->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory))))
      return E_NOINTERFACE;
    std::lock_guard lock(mutex_);
    // The socket must be listening before the class is published, or a client could find a name
    // that nobody answers.
    if (!Listening()) {
      factory->Release();
      return E_OUTOFMEMORY;
    }
    ClassEntry entry;
    entry.cookie = nextCookie_++;
    entry.clsid = clsid;
    entry.factory = factory;
    entry.home = ThisHome();
    entry.suspended = (flags & REGCLS_SUSPENDED) != 0;
    // A class registered with REGCLS_SUSPENDED stays hidden until Resume publishes it, which lets
    // a server register several classes before clients reach the first.
    if (!entry.suspended) running::Publish(clsid, elevated_, socketName_);
    classes_.push_back(entry);
    *cookie = entry.cookie;
    return S_OK;
  }

  HRESULT Resume() {
    std::lock_guard lock(mutex_);
    for (ClassEntry& entry : classes_) {
      // Skipping active entries keeps a class from being published twice. Entries suspended by
      // ReleaseProcess come back here as well.
      if (!entry.suspended) continue;
      entry.suspended = false;
      running::Publish(entry.clsid, elevated_, socketName_);
    }
    return S_OK;
  }

  HRESULT Revoke(DWORD cookie) {
    IClassFactory* factory = nullptr;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(classes_.begin(), classes_.end(),
                                   [&](const ClassEntry& e) { return e.cookie == cookie; });
      if (it == classes_.end()) return CO_E_OBJNOTREG;
      // A suspended entry was never published or has already been withdrawn, so there is nothing
      // to take back.
      if (!it->suspended) running::Withdraw(it->clsid, elevated_);
      factory = it->factory;
      classes_.erase(it);
    }
    // Released after the lock is gone: the factory's destructor may call back into this server,
    // and std::mutex cannot be locked twice by one thread.
    factory->Release();
    return S_OK;
  }

  ULONG AddRefProcess() {
    std::lock_guard lock(mutex_);
    return ++refs_;
  }

  ULONG ReleaseProcess() {
    std::lock_guard lock(mutex_);
    // The count is unsigned, so an extra release at zero must not wrap it round.
    if (refs_ > 0) --refs_;
    // At zero the classes are suspended and withdrawn under the same lock, so no new object can be
    // started through them while the process shuts down. Objects already served keep working.
    if (refs_ == 0) {
      for (ClassEntry& entry : classes_) {
        if (entry.suspended) continue;
        entry.suspended = true;
        running::Withdraw(entry.clsid, elevated_);
      }
    }
    return refs_;
  }

 private:
  Server() : elevated_(process::CurrentProcess().elevated) {}

  // Opens the socket and starts accepting (under the lock); false when it cannot.
  bool Listening() {
    if (listenFd_ >= 0) return true;
    // The process id keeps the names of running servers apart: process 4321 listens on "s4321".
    const std::string name = "s" + std::to_string(GetCurrentProcessId());
    try {
      listenFd_ = running::Listen(running::SocketFolder() / name);
    } catch (const std::exception&) {
      listenFd_ = -1;
    }
    if (listenFd_ < 0) return false;
    socketName_ = name;
    // The thread gets its own copy of the descriptor because listenFd_ is guarded by the mutex.
    // Detaching is possible because the Server object is never destroyed.
    std::thread([this, fd = listenFd_] { Accept(fd); }).detach();
    return true;
  }

  void Accept(int listenFd) {
    for (;;) {
      // SOCK_CLOEXEC keeps a program started by this process from inheriting the connection and
      // holding it open.
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // The place is reserved before the test, and fetch_add returns the count before it. With 63
      // connections it returns 63 and the new one becomes the 64th; with 64 it returns 64, so the
      // place is given back and the socket closed.
      if (connections_.fetch_add(1) >= kMaxConnections) {
        --connections_;
        ::close(fd);
        continue;
      }
      std::thread([this, fd] {
        Serve(fd);
        --connections_;
      }).detach();
    }
  }

  void Serve(int fd) {
    Connection connection;
    connection.fd = fd;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel reports the peer's process id, so the access checks do not depend on anything the
    // client writes in a request.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) connection.peerPid = peer.pid;
    while (const auto body = wire::Receive(fd)) {
      wire::Reader request(*body);
      const auto reply = Handle(connection, request);
      // A request without a reply is dropped and the connection goes on; only a failed send or the
      // end of input leaves the loop.
      if (reply && !wire::Send(fd, *reply)) break;
    }
    ::close(fd);
    // The client ended or went away: its references go.
    for (const auto& [id, object] : connection.objects) {
      IDispatch* dispatch = object.object;
      // The last release may run the object's destructor, which belongs in the object's apartment
      // and not on this connection thread.
      object.home.Run([dispatch] { dispatch->Release(); });
    }
  }

  // The reply to one request; nothing for a message that makes no sense (dropped).
  std::optional<std::string> Handle(Connection& connection, wire::Reader& request) {
    const auto op = static_cast<wire::Op>(request.U8());
    switch (op) {
      case wire::Op::CreateInstance:
        return CreateInstance(connection, request);
      case wire::Op::GetIDsOfNames:
        return GetIDsOfNames(connection, request);
      case wire::Op::Invoke:
        return Invoke(connection, request);
      case wire::Op::Release:
        return Release(connection, request);
      case wire::Op::Ping: {
        if (!request.AtEnd()) return std::nullopt;
        wire::Writer reply;
        reply.U32(static_cast<std::uint32_t>(S_OK));
        return reply.Bytes();
      }
    }
    return std::nullopt;
  }

  static std::string HresultReply(HRESULT hr) {
    wire::Writer reply;
    reply.U32(static_cast<std::uint32_t>(hr));
    return reply.Bytes();
  }

  std::optional<std::string> CreateInstance(Connection& connection, wire::Reader& request) {
    const CLSID clsid = request.Guid();
    const IID iid = request.Guid();
    if (!request.AtEnd()) return std::nullopt;
    // Checked before the lookup, so a refused caller gets the same answer whether or not the class
    // is registered.
    if (!MayCall(connection, clsid)) return HresultReply(E_ACCESSDENIED);
    IClassFactory* factory = nullptr;
    Home home;
    {
      std::lock_guard lock(mutex_);
      for (const ClassEntry& entry : classes_) {
        if (entry.clsid != clsid || entry.suspended) continue;
        factory = entry.factory;
        // The reference is taken under the lock, since Revoke may drop the registration's own one
        // as soon as the lock is free.
        factory->AddRef();
        home = entry.home;
        break;
      }
    }
    if (!factory) return HresultReply(CO_E_SERVER_STOPPING);
    HRESULT hr = RPC_E_DISCONNECTED;
    IDispatch* dispatch = nullptr;
    // Runs without the mutex: the home thread may itself be waiting for it in Register or Revoke,
    // and the factory may call the server's functions.
    home.Run([&] {
      IUnknown* object = nullptr;
      hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
      if (SUCCEEDED(hr)) {
        void* asked = nullptr;
        // Only tests that the object supports the interface the client asked for; the pointer is
        // released at once. What is kept is IDispatch, through which later calls go, so an object
        // without it fails here.
        hr = object->QueryInterface(iid, &asked);
        if (SUCCEEDED(hr)) {
          static_cast<IUnknown*>(asked)->Release();
          hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        }
        object->Release();
      }
      factory->Release();
    });
    wire::Writer reply;
    reply.U32(static_cast<std::uint32_t>(hr));
    // An id follows the status only on success; a failure reply is the status alone, the same
    // shape as HresultReply.
    if (SUCCEEDED(hr)) {
      const std::uint64_t id = connection.nextId++;
      connection.objects[id] = ServedObject{dispatch, home, clsid};
      reply.U64(id);
    }
    return reply.Bytes();
  }

  // The caller, a process of the machine, may call objects of the class.
  bool MayCall(const Connection& connection, REFCLSID clsid) const {
    // Looked up again for each check, so a caller whose process is no longer found is refused.
    const auto caller = process::FindProcess(connection.peerPid);
    return caller &&
           security::Allowed(*caller, clsid, L"AccessPermission",
                             security::COM_RIGHTS_EXECUTE | security::COM_RIGHTS_EXECUTE_LOCAL, elevated_, 0);
  }

  // The pointer is valid until the entry is erased, which only this connection's own thread does.
  const ServedObject* FindObject(Connection& connection, std::uint64_t id) {
    const auto it = connection.objects.find(id);
    return it == connection.objects.end() ? nullptr : &it->second;
  }

  std::optional<std::string> GetIDsOfNames(Connection& connection, wire::Reader& request) {
    const std::uint64_t id = request.U64();
    const std::uint32_t count = request.U32();
    // The count comes from the client, so it is bounded before it drives the loop and the
    // allocations.
    if (!request.Ok() || count == 0 || count > wire::kMaxArguments) return std::nullopt;
    std::vector<std::wstring> names;
    for (std::uint32_t i = 0; i < count; ++i) names.push_back(request.Text());
    const auto* object = FindObject(connection, id);
    if (!request.AtEnd() || !object) return std::nullopt;
    std::vector<LPOLESTR> pointers;
    // The pointers are taken once names has stopped growing; another push_back could move the
    // strings and leave them dangling.
    for (auto& name : names) pointers.push_back(name.data());
    // The reply carries count ids whatever the status, so refused or unfinished calls send
    // DISPID_UNKNOWN for each name.
    std::vector<DISPID> ids(count, DISPID_UNKNOWN);
    HRESULT hr = E_ACCESSDENIED;
    if (MayCall(connection, object->clsid)) {
      hr = RPC_E_DISCONNECTED;
      object->home.Run(
          [&] { hr = object->object->GetIDsOfNames(IID_NULL, pointers.data(), count, 0, ids.data()); });
    }
    wire::Writer reply;
    reply.U32(static_cast<std::uint32_t>(hr));
    for (DISPID dispid : ids) reply.U32(static_cast<std::uint32_t>(dispid));
    return reply.Bytes();
  }

  std::optional<std::string> Invoke(Connection& connection, wire::Reader& request);

  std::optional<std::string> Release(Connection& connection, wire::Reader& request) {
    const std::uint64_t id = request.U64();
    const auto it = connection.objects.find(id);
    if (!request.AtEnd() || it == connection.objects.end()) return std::nullopt;
    IDispatch* dispatch = it->second.object;
    // The object is released in its home before the entry goes, because the home is read from that
    // entry.
    it->second.home.Run([dispatch] { dispatch->Release(); });
    connection.objects.erase(it);
    return HresultReply(S_OK);
  }

  const bool elevated_;
  // Guards the registrations, the cookie counter, the process count, the listening descriptor and
  // the socket name. connections_ is atomic instead, as connection threads change it without the
  // lock.
  std::mutex mutex_;
  std::vector<ClassEntry> classes_;
  DWORD nextCookie_ = 1;
  ULONG refs_ = 0;
  int listenFd_ = -1;
  std::string socketName_;
  std::atomic<int> connections_{0};
};

// An argument list as it came: values in DISPPARAMS order, then the ids of the named ones.
struct Arguments {
  // Owned by this struct and cleared in its destructor, which covers every early return in Invoke.
  // Copying is disabled because two copies would clear the same values twice.
  std::vector<VARIANT> values;
  std::vector<DISPID> named;
  Arguments() = default;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

// Goes by the stored length, so embedded nulls survive; a null BSTR becomes an empty text.
std::wstring BstrText(BSTR text) {
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

std::optional<std::string> Server::Invoke(Connection& connection, wire::Reader& request) {
  const std::uint64_t id = request.U64();
  const DISPID dispid = static_cast<DISPID>(request.U32());
  const WORD flags = request.U16();
  const LCID lcid = request.U32();
  const std::uint32_t count = request.U32();
  if (!request.Ok() || count > wire::kMaxArguments) return std::nullopt;
  Arguments arguments;
  arguments.values.resize(count);
  // All values are initialised before any is read: if the second of three fails to parse, the
  // destructor still clears the third, which must hold a valid empty variant.
  for (VARIANT& v : arguments.values) VariantInit(&v);
  for (VARIANT& v : arguments.values)
    if (!request.Variant(v)) return std::nullopt;
  const std::uint32_t namedCount = request.U32();
  if (!request.Ok() || namedCount > count) return std::nullopt;
  for (std::uint32_t i = 0; i < namedCount; ++i)
    arguments.named.push_back(static_cast<DISPID>(request.U32()));
  const bool wantsResult = request.U8() != 0;
  const auto* object = FindObject(connection, id);
  if (!request.AtEnd() || !object) return std::nullopt;

  DISPPARAMS params{arguments.values.data(), arguments.named.data(), count, namedCount};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = RPC_E_DISCONNECTED;
  bool hasErrorInfo = false;
  GUID errorGuid{};
  std::wstring errorSource, errorDescription;
  if (!MayCall(connection, object->clsid)) {
    hr = E_ACCESSDENIED;
  } else {
    object->home.Run([&] {
      // Clears what an earlier call left in this thread's slot, so an error found below belongs to
      // this call. Error information is per thread, so clearing, calling and fetching have to
      // share one piece of work.
      SetErrorInfo(0, nullptr);
      hr = object->object->Invoke(dispid, IID_NULL, lcid, flags, &params, wantsResult ? &result : nullptr,
                                  &exception, &argError);
      // An object may put off filling in its exception texts; they must be completed here, in its
      // home, before the reply reads them.
      if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
      IErrorInfo* info = nullptr;
      if (FAILED(hr) && GetErrorInfo(0, &info) == S_OK && info) {
        hasErrorInfo = true;
        BSTR text = nullptr;
        info->GetGUID(&errorGuid);
        if (SUCCEEDED(info->GetSource(&text))) errorSource = BstrText(text);
        SysFreeString(text);
        // Reset after the free, so that a failing GetDescription does not lead to the source text
        // being freed a second time.
        text = nullptr;
        if (SUCCEEDED(info->GetDescription(&text))) errorDescription = BstrText(text);
        SysFreeString(text);
        info->Release();
      }
    });
  }
  wire::Writer value;
  // The result is encoded on its own first, because the status ahead of it in the reply depends on
  // whether it can be sent.
  const HRESULT valueHr = value.Variant(result);
  VariantClear(&result);
  wire::Writer reply;
  // A failure of the call itself wins; a successful call with a result that cannot be encoded
  // reports the encoding error.
  reply.U32(static_cast<std::uint32_t>(SUCCEEDED(hr) && FAILED(valueHr) ? valueHr : hr));
  // Tells the client whether an encoded result follows. The error fields after it are sent in
  // either case.
  reply.U8(SUCCEEDED(valueHr) ? 1 : 0);
  std::string bytes = reply.Bytes();
  if (SUCCEEDED(valueHr)) bytes += value.Bytes();
  wire::Writer tail;
  tail.U32(argError);
  tail.U32(static_cast<std::uint32_t>(exception.scode));
  tail.U16(exception.wCode);
  tail.Text(BstrText(exception.bstrSource));
  tail.Text(BstrText(exception.bstrDescription));
  tail.U8(hasErrorInfo ? 1 : 0);
  tail.Guid(errorGuid);
  tail.Text(errorSource);
  tail.Text(errorDescription);
  // The caller of Invoke owns the EXCEPINFO strings, so they are freed once copied into the reply.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return bytes + tail.Bytes();
}

}  // namespace
}  // namespace winsim::com

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD flags,
                              LPDWORD cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!winsim::com::InApartment()) return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_LOCAL_SERVER)) return E_INVALIDARG;
  // The queue is made before the class is published, since a client's work may be sent to this
  // thread as soon as Register returns.
  if (winsim::com::InSingleThreadedApartment()) winsim::user::EnsureMessageQueue();
  return winsim::com::Server::Get().Register(clsid, factory, flags, cookie);
}

HRESULT CoResumeClassObjects() {
  return winsim::com::Server::Get().Resume();
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  return winsim::com::Server::Get().Revoke(cookie);
}

ULONG CoAddRefServerProcess() {
  return winsim::com::Server::Get().AddRefProcess();
}

ULONG CoReleaseServerProcess() {
  return winsim::com::Server::Get().ReleaseProcess();
}
