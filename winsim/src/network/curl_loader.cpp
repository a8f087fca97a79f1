// The libcurl functions the programs use, standing in for the library until its first use: a
// program links these instead of libcurl, and the library (with the thirty libraries it needs)
// is loaded with the first call that needs it. A run that makes no transfer never loads it.
//
// curl_global_init before the load is recorded and replayed once the library is in; a matching
// curl_global_cleanup before the load takes the record back. When the library cannot be loaded,
// the calls fail as libcurl's own do when it is out of memory: no handle, no list, an error code.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <winsim/library_symbol.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <type_traits>

namespace winsim::network {
namespace {

// Defines libcurl's functions as forwarders through a table of pointers that is filled from the
// real library at run time. Functions that can start a piece of work go through Library(), which
// loads on demand; those that take an existing handle go through Call or Release, which never
// load. Loader makes a single attempt under its mutex and publishes the finished table through an
// atomic flag, so forwarded calls read it without locking. A new function needs a member in the
// table, a lookup in FindAll and a forwarder at the end.
constexpr const char* kLibrary = "libcurl.so.4";

// The types are taken from the header's declarations, so a pointer cannot drift from its
// prototype. decltype does not evaluate its operand, so naming the functions here calls nothing.
// The pointers may be used only after the loader has set loaded_.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_global_cleanup) global_cleanup = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_mime_init) mime_init = nullptr;
  decltype(&::curl_mime_addpart) mime_addpart = nullptr;
  decltype(&::curl_mime_name) mime_name = nullptr;
  decltype(&::curl_mime_data) mime_data = nullptr;
  decltype(&::curl_mime_filedata) mime_filedata = nullptr;
  decltype(&::curl_mime_filename) mime_filename = nullptr;
  decltype(&::curl_mime_type) mime_type = nullptr;
  decltype(&::curl_mime_free) mime_free = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

using winsim::FindSymbol;

// Every function or none: a library without one of them is not used at all.
bool FindAll(void* handle, CurlLibrary& curl) {
  // The chain stops at the first missing name, when members before it can already be filled. A
  // non-null pointer therefore does not show that the library is usable; loaded_ does.
  return FindSymbol(handle, "curl_global_init", curl.global_init) &&
         FindSymbol(handle, "curl_global_cleanup", curl.global_cleanup) &&
         FindSymbol(handle, "curl_easy_init", curl.easy_init) &&
         FindSymbol(handle, "curl_easy_setopt", curl.easy_setopt) &&
         FindSymbol(handle, "curl_easy_getinfo", curl.easy_getinfo) &&
         FindSymbol(handle, "curl_easy_perform", curl.easy_perform) &&
         FindSymbol(handle, "curl_easy_pause", curl.easy_pause) &&
         FindSymbol(handle, "curl_easy_cleanup", curl.easy_cleanup) &&
         FindSymbol(handle, "curl_easy_strerror", curl.easy_strerror) &&
         FindSymbol(handle, "curl_free", curl.free) &&
         FindSymbol(handle, "curl_slist_append", curl.slist_append) &&
         FindSymbol(handle, "curl_slist_free_all", curl.slist_free_all) &&
         FindSymbol(handle, "curl_mime_init", curl.mime_init) &&
         FindSymbol(handle, "curl_mime_addpart", curl.mime_addpart) &&
         FindSymbol(handle, "curl_mime_name", curl.mime_name) &&
         FindSymbol(handle, "curl_mime_data", curl.mime_data) &&
         FindSymbol(handle, "curl_mime_filedata", curl.mime_filedata) &&
         FindSymbol(handle, "curl_mime_filename", curl.mime_filename) &&
         FindSymbol(handle, "curl_mime_type", curl.mime_type) &&
         FindSymbol(handle, "curl_mime_free", curl.mime_free) &&
         FindSymbol(handle, "curl_multi_init", curl.multi_init) &&
         FindSymbol(handle, "curl_multi_add_handle", curl.multi_add_handle) &&
         FindSymbol(handle, "curl_multi_remove_handle", curl.multi_remove_handle) &&
         FindSymbol(handle, "curl_multi_perform", curl.multi_perform) &&
         FindSymbol(handle, "curl_multi_poll", curl.multi_poll) &&
         FindSymbol(handle, "curl_multi_info_read", curl.multi_info_read) &&
         FindSymbol(handle, "curl_multi_cleanup", curl.multi_cleanup) &&
         FindSymbol(handle, "curl_url", curl.url) && FindSymbol(handle, "curl_url_set", curl.url_set) &&
         FindSymbol(handle, "curl_url_get", curl.url_get) &&
         FindSymbol(handle, "curl_url_cleanup", curl.url_cleanup);
}

// The library's state: loaded (or tried), and the global initialisations asked before the load.
class Loader {
 public:
  // The loaded library, or null when it cannot be loaded; loads it on the first call.
  const CurlLibrary* Library() {
    // Held during the whole load, so threads that arrive together wait for one attempt and then
    // share its result.
    std::lock_guard lock(mutex_);
    if (!tried_) Load();
    return LoadedLibrary();
  }

  // The loaded library without loading it; null before the first use.
  const CurlLibrary* LoadedLibrary() const {
    // The acquire pairs with the release in Load: whoever sees true also sees the filled table,
    // which does not change afterwards.
    return loaded_.load(std::memory_order_acquire) ? &curl_ : nullptr;
  }

  // Before the load this succeeds without touching the library, so a library that cannot be loaded
  // shows itself only at a later call.
  CURLcode GlobalInit(long flags) {
    std::lock_guard lock(mutex_);
    // Relaxed is enough here, because loaded_ is written under the same mutex.
    if (loaded_.load(std::memory_order_relaxed)) return curl_.global_init(flags);
    // The single attempt has failed, so nothing would ever replay a record.
    if (tried_) return CURLE_FAILED_INIT;
    // Flags are merged and calls are counted: inits with flags 1 and 2 leave flags 3 and count 2,
    // and the load then calls global_init(3) twice. The count matters because libcurl expects one
    // cleanup for each successful init.
    pendingFlags_ |= flags;
    ++pendingInits_;
    return CURLE_OK;
  }

  void GlobalCleanup() {
    std::lock_guard lock(mutex_);
    if (loaded_.load(std::memory_order_relaxed)) {
      curl_.global_cleanup();
    } else if (pendingInits_ > 0) {
      // Takes back the count but not the flags, which stay merged. With nothing recorded, a
      // cleanup has no effect.
      --pendingInits_;
    }
  }

 private:
  // The caller holds mutex_. Every early return leaves loaded_ false, and with it the library
  // unused.
  void Load() {
    // Set before anything can fail, so that a failed attempt is not repeated by each later call.
    tried_ = true;
    // RTLD_NOW makes unresolved symbols fail here, where it can be reported, and not in the middle
    // of a transfer. RTLD_LOCAL keeps the library's names out of the lookup of libraries loaded
    // later. The handle is not closed, since the table points into the library.
    void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    if (!FindAll(handle, curl_)) return;
    // Replayed before the library is published, so no other call can reach it uninitialised. With
    // no init recorded the loop does nothing, and curl_easy_init does the global initialisation
    // itself, as libcurl documents.
    for (; pendingInits_ > 0; --pendingInits_) {
      if (curl_.global_init(pendingFlags_) != CURLE_OK) return;
    }
    // Must stay the last step: from here on other threads use the table without the mutex.
    loaded_.store(true, std::memory_order_release);
  }

  // Guards the attempt and the pending record; loaded_ is also read without it.
  std::mutex mutex_;
  bool tried_ = false;
  std::atomic<bool> loaded_ = false;
  long pendingFlags_ = 0;
  int pendingInits_ = 0;
  // Written only during Load; LoadedLibrary hands out its address, so it has to live as long as
  // the loader.
  CurlLibrary curl_;
};

// Built at the first call, which C++ makes thread-safe, so it also works from the initialisers of
// other static objects.
Loader& GetLoader() {
  static Loader loader;
  return loader;
}

const CurlLibrary* Library() {
  return GetLoader().Library();
}

// Handles and lists exist only once the library is in: the calls on them do not load it, and
// before the load they answer as libcurl does for a handle that is not one.
template <auto Function, typename... Arguments>
using ResultOf = std::invoke_result_t<decltype(CurlLibrary{}.*Function), Arguments...>;

// `unloaded` is the answer while the library is not in. Its type comes from the table member and
// is not deduced, so a plain nullptr fits: for mime_init the result type is curl_mime*, and
// nullptr converts to it. The other arguments are deduced and passed by value.
template <auto Function, typename... Arguments>
ResultOf<Function, Arguments...> Call(ResultOf<Function, Arguments...> unloaded, Arguments... arguments) {
  const CurlLibrary* curl = GetLoader().LoadedLibrary();
  return curl ? (curl->*Function)(arguments...) : unloaded;
}

// For functions without a result: before the load there is nothing the library could have
// allocated, so nothing is released.
template <auto Function, typename... Arguments>
void Release(Arguments... arguments) {
  if (const CurlLibrary* curl = GetLoader().LoadedLibrary()) (curl->*Function)(arguments...);
}

}  // namespace
}  // namespace winsim::network

using winsim::network::Call;
using winsim::network::CurlLibrary;
using winsim::network::GetLoader;
using winsim::network::Library;
using winsim::network::Release;

CURLcode curl_global_init(long flags) {
  return GetLoader().GlobalInit(flags);
}

void curl_global_cleanup() {
  GetLoader().GlobalCleanup();
}

// One of the calls that load the library; a null result is what callers must check for already.
CURL* curl_easy_init() {
  const CurlLibrary* curl = Library();
  return curl ? curl->easy_init() : nullptr;
}

// The value's type follows from the option's number, as in libcurl itself.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  // Named once because each branch forwards to the same member with a differently typed value.
  constexpr auto kSet = &CurlLibrary::easy_setopt;
  va_list arguments;
  va_start(arguments, option);
  CURLcode code;
  // The option types are bases 10000 apart, so the tests must run in ascending order.
  // CURLOPT_TIMEOUT, 13, is read as a long; CURLOPT_URL, 10002, as a pointer;
  // CURLOPT_WRITEFUNCTION, 20011, as a function. va_arg must name the type the caller passed, so a
  // number for a long option has to be passed as a long.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = Call<kSet>(CURLE_BAD_FUNCTION_ARGUMENT, handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = Call<kSet>(CURLE_BAD_FUNCTION_ARGUMENT, handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = Call<kSet>(CURLE_BAD_FUNCTION_ARGUMENT, handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    // curl_off_t is 64 bits wide even where long is not, so these options need a branch of their
    // own.
    code = Call<kSet>(CURLE_BAD_FUNCTION_ARGUMENT, handle, option, va_arg(arguments, curl_off_t));
  } else {
    code = Call<kSet>(CURLE_BAD_FUNCTION_ARGUMENT, handle, option, va_arg(arguments, void*));
  }
  // The branches store their result instead of returning it, because va_end has to run before the
  // function returns.
  va_end(arguments);
  return code;
}

// Every piece of information is written through the pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  // The kind of pointer depends on `info`, but it is only handed on, so one read as void* serves
  // them all.
  void* const target = va_arg(arguments, void*);
  va_end(arguments);
  return Call<&CurlLibrary::easy_getinfo>(CURLE_BAD_FUNCTION_ARGUMENT, handle, info, target);
}

// A null handle left by a failed curl_easy_init ends here with an error code when the library is
// not in.
CURLcode curl_easy_perform(CURL* handle) {
  return Call<&CurlLibrary::easy_perform>(CURLE_BAD_FUNCTION_ARGUMENT, handle);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  return Call<&CurlLibrary::easy_pause>(CURLE_BAD_FUNCTION_ARGUMENT, handle, bitmask);
}

void curl_easy_cleanup(CURL* handle) {
  Release<&CurlLibrary::easy_cleanup>(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  // Needs no handle, so it may be the first call of all and loads the library. The fallback is a
  // literal that the caller must not free.
  const CurlLibrary* curl = Library();
  return curl ? curl->easy_strerror(code) : "libcurl cannot be loaded";
}

void curl_free(void* pointer) {
  Release<&CurlLibrary::free>(pointer);
}

// A list starts from null, so this can be the first call and has to load. On a null result the old
// list is unchanged and still the caller's to free.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const CurlLibrary* curl = Library();
  return curl ? curl->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  Release<&CurlLibrary::slist_free_all>(list);
}

// Creates an object but does not load: it needs an easy handle, and a real one exists only after
// the load.
curl_mime* curl_mime_init(CURL* handle) {
  return Call<&CurlLibrary::mime_init>(nullptr, handle);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
  return Call<&CurlLibrary::mime_addpart>(nullptr, mime);
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
  return Call<&CurlLibrary::mime_name>(CURLE_BAD_FUNCTION_ARGUMENT, part, name);
}

CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
  return Call<&CurlLibrary::mime_data>(CURLE_BAD_FUNCTION_ARGUMENT, part, data, size);
}

CURLcode curl_mime_filedata(curl_mimepart* part, const char* file) {
  return Call<&CurlLibrary::mime_filedata>(CURLE_BAD_FUNCTION_ARGUMENT, part, file);
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* name) {
  return Call<&CurlLibrary::mime_filename>(CURLE_BAD_FUNCTION_ARGUMENT, part, name);
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type) {
  return Call<&CurlLibrary::mime_type>(CURLE_BAD_FUNCTION_ARGUMENT, part, type);
}

void curl_mime_free(curl_mime* mime) {
  Release<&CurlLibrary::mime_free>(mime);
}

// Loads like curl_easy_init, since a program may create its multi handle first.
CURLM* curl_multi_init() {
  const CurlLibrary* curl = Library();
  return curl ? curl->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return Call<&CurlLibrary::multi_add_handle>(CURLM_BAD_HANDLE, multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return Call<&CurlLibrary::multi_remove_handle>(CURLM_BAD_HANDLE, multi, handle);
}

// Without the library `running` is not written, so a loop has to look at the code before the
// count.
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Call<&CurlLibrary::multi_perform>(CURLM_BAD_HANDLE, multi, running);
}

// Without the library this returns at once and does not wait for the timeout; `ready` is left as
// it was.
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout, int* ready) {
  return Call<&CurlLibrary::multi_poll>(CURLM_BAD_HANDLE, multi, extra, count, timeout, ready);
}

// Null is also libcurl's answer for an empty queue, so a reading loop simply ends; `left` is not
// written then.
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return Call<&CurlLibrary::multi_info_read>(nullptr, multi, left);
}

// Goes through Call and not Release, because this cleanup returns a code.
CURLMcode curl_multi_cleanup(CURLM* multi) {
  return Call<&CurlLibrary::multi_cleanup>(CURLM_BAD_HANDLE, multi);
}

// URL handles stand apart from transfers, so parsing a URL alone is enough to load the library.
CURLU* curl_url() {
  const CurlLibrary* curl = Library();
  return curl ? curl->url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return Call<&CurlLibrary::url_set>(CURLUE_BAD_HANDLE, url, part, text, flags);
}

// Without the library `text` is not written. A text from a successful call belongs to the caller,
// who frees it with curl_free.
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  return Call<&CurlLibrary::url_get>(CURLUE_BAD_HANDLE, url, part, text, flags);
}

void curl_url_cleanup(CURLU* url) {
  Release<&CurlLibrary::url_cleanup>(url);
}
