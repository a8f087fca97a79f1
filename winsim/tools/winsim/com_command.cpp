// `winsim com invoke`: creates an object of a class and calls its members
// through IDispatch, printing each call's HRESULT.
#include <cstdio>
#include <iostream>

#include <winsim/cmdline.h>
#include <winsim/com.h>
#include <winsim/comdef.h>
#include <winsim/machine.h>
#include <winsim/module.h>
#include <winsim/process.h>
#include <winsim/security.h>
#include <winsim/sync.h>
#include <winsim/text.h>

#include "commands.h"

namespace winsim::tool {
namespace {

// Options are read only ahead of CLSID, and each "--" after it starts another call on the same
// object.
constexpr char kComUsage[] =
    "usage: winsim com invoke [--elevate] [--low] CLSID METHOD [ARG...] [-- METHOD [ARG...]]...\n";

// HRESULT is signed, so it is cast to unsigned for printing: E_NOINTERFACE comes out as
// 0x80004002. The text always takes ten characters and a terminator, which the 16 hold.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Runs this command again at low integrity and answers its exit code.
int RunLow(const Args& args) {
  // Windows paths run to at most 32767 characters, so this buffer holds the longest path with its
  // terminator.
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  // The program's path is quoted by hand, since it may hold blanks; each argument passes through
  // cmdline::Quote so that it reaches the new run as one argument.
  std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" com invoke";
  for (const std::string& arg : args) commandLine += L" " + cmdline::Quote(FromUtf8(arg));
  process::LaunchOptions options;
  options.commandLine = commandLine;
  // The new run itself starts unelevated even with --elevate: that switch travels in the
  // arguments, and the new run then asks for the elevated object from its low level.
  options.elevated = false;
  options.integrityLevel = SECURITY_MANDATORY_LOW_RID;
  // The run in its place prints on this command's console.
  options.inheritStandardStreams = true;
  HANDLE child = process::Launch(options);
  if (!child) {
    std::cerr << "winsim com: cannot start the low-integrity run\n";
    return 1;
  }
  // The exit code counts only once the process has ended; before that GetExitCodeProcess answers
  // STILL_ACTIVE.
  WaitForSingleObject(child, INFINITE);
  // Starts as a failure, so the command does not report success when the exit code cannot be read.
  DWORD code = 1;
  GetExitCodeProcess(child, &code);
  CloseHandle(child);
  return static_cast<int>(code);
}

// One call by name with text arguments; prints "METHOD 0x........[ result]".
bool Call(IDispatch* object, const std::string& method, const std::vector<std::string>& args) {
  const std::wstring name = FromUtf8(method);
  // GetIDsOfNames takes non-const strings but only reads them, hence the cast. The entry points
  // into `name`, which must outlive the call.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  DISPID id = DISPID_UNKNOWN;
  // When the object does not know the name, Invoke is skipped and this HRESULT is the one printed,
  // for example 0x80020006 for DISP_E_UNKNOWNNAME.
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  _variant_t result;
  if (SUCCEEDED(hr)) {
    std::vector<_variant_t> values;
    // IDispatch expects the arguments last to first: "a b c" is stored as c, b, a. Each goes over
    // as a string, and turning it into a number or a boolean is left to the called object.
    for (auto it = args.rbegin(); it != args.rend(); ++it) values.emplace_back(FromUtf8(*it).c_str());
    // `params` only points into `values`, so the vector must stay unchanged until Invoke returns.
    // There are no named arguments.
    DISPPARAMS params{values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    EXCEPINFO exception{};
    hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.GetAddress(), &exception, nullptr);
    // A method's own failure comes back inside the exception.
    if (hr == DISP_E_EXCEPTION && exception.scode) hr = exception.scode;
    // The caller owns the exception's strings. SysFreeString accepts null, so this also holds when
    // there was no exception and the structure is still zeroed.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  std::cout << method << " " << Hex(hr);
  // A method without a result leaves VT_EMPTY and prints its HRESULT alone. VARIANT_ALPHABOOL
  // makes a boolean print as a word instead of -1 or 0. A result with no text form, such as most
  // objects, is left out without failing the call.
  if (SUCCEEDED(hr) && result.vt != VT_EMPTY) {
    _variant_t text;
    if (SUCCEEDED(VariantChangeType(&text, &result, VARIANT_ALPHABOOL, VT_BSTR)))
      std::cout << " " << ToUtf8(text.bstrVal ? text.bstrVal : L"");
  }
  std::cout << "\n";
  return SUCCEEDED(hr);
}

// Reads the switches, then either hands the rest to RunLow or activates the class here and makes
// the calls in order. Answers 2 for arguments it cannot use, 1 when the activation or a call
// failed, and 0 when every call succeeded.
int Invoke(const Args& all) {
  bool elevate = false;
  bool low = false;
  size_t i = 0;
  // Stops at the first argument without leading dashes, which is the CLSID, so the "--" separators
  // after it are left for the grouping below. A "--" ahead of the CLSID is an unknown switch and
  // ends in the usage.
  for (; i < all.size() && all[i].starts_with("--"); ++i) {
    if (all[i] == "--elevate") {
      elevate = true;
    } else if (all[i] == "--low") {
      low = true;
    } else {
      std::cerr << kComUsage;
      return 2;
    }
  }
  if (all.size() < i + 2) {
    std::cerr << kComUsage;
    return 2;
  }
  if (low) {
    // `rest` starts at the CLSID, which drops --low: were it passed on, each run would start
    // another one. --elevate is put back because the new run has to see it.
    Args rest(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
    if (elevate) rest.insert(rest.begin(), "--elevate");
    return RunLow(rest);
  }
  CLSID clsid{};
  // Checked for the elevated case as well, although the moniker below uses the text and not
  // `clsid`: a malformed CLSID thus ends with 2 before COM is started.
  if (FAILED(CLSIDFromString(FromUtf8(all[i]).c_str(), &clsid))) {
    std::cerr << "winsim com: \"" << all[i] << "\" is no CLSID\n";
    return 2;
  }
  // The calls: METHOD [ARG...] groups separated by "--".
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  // "CLSID Add 1 2 -- Get" becomes Add with 1 and 2, then Get with nothing. The first word that is
  // not "--" either follows the CLSID directly or follows a "--", so it opens a group and back()
  // never meets an empty list. Doubled separators add no empty call.
  for (size_t j = i + 1; j < all.size(); ++j) {
    if (all[j] == "--") continue;
    if (j == i + 1 || all[j - 1] == "--")
      calls.push_back({all[j], {}});
    else
      calls.back().second.push_back(all[j]);
  }
  // Reached when nothing but "--" follows the CLSID, which the count check above lets through.
  if (calls.empty()) {
    std::cerr << kComUsage;
    return 2;
  }

  Machine::Current();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int code = 0;
  {
    // The block ends the smart pointer's life, and so releases the object, before CoUninitialize;
    // a release after that would call into COM when it is already shut down for this thread.
    IDispatchPtr object;
    // The elevated object comes through the elevation moniker. Without elevation only a local
    // server is accepted, so a class that is registered solely as an in-process DLL fails to
    // activate.
    const HRESULT hr = elevate ? CoGetObject((L"Elevation:Administrator!new:" + FromUtf8(all[i])).c_str(),
                                             nullptr, IID_IDispatch, reinterpret_cast<void**>(&object))
                               : CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                                  reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
      std::cout << "activation " << Hex(hr) << "\n";
      code = 1;
    } else {
      // A failed call sets the exit code but does not stop the loop, so the output has one line
      // for each call asked for.
      for (const auto& [method, args] : calls)
        if (!Call(object, method, args)) code = 1;
    }
  }
  CoUninitialize();
  return code;
}

}  // namespace

// Looks for a help request before anything else, then passes on what follows "invoke".
int ComCommand(const Args& args) {
  if (PrintedHelp(args, kComUsage)) return 0;
  if (args.empty() || args[0] != "invoke") {
    std::cerr << kComUsage;
    return 2;
  }
  return Invoke(Args(args.begin() + 1, args.end()));
}

}  // namespace winsim::tool
