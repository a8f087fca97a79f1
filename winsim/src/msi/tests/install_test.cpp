/*
 * Runs whole installs, upgrades, feature changes and removals through the Windows Installer API
 * against a simulated machine, and checks what they leave on drive C: and in the registry. The
 * fixture gives each test a machine with the installer service registered and no message handler
 * or log set. Most tests install a demo package, act on it, and compare the result through the
 * query functions or through a text snapshot of the machine. A recorder set as external handler
 * keeps the messages of an install and can also steer it, since its answer may cancel or abort.
 * Handler and log stay set until they are replaced or cleared, so a test that goes on after using
 * them has to clear them itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <winsim/errors.h>
#include <winsim/files.h>
#include <winsim/host_file.h>
#include <winsim/msi.h>
#include <winsim/reg_file.h>
#include <winsim/registry.h>
#include <winsim/services.h>
#include <winsim/sync.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include "demo_packages.h"

namespace {

namespace fs = std::filesystem;

// One call of the handler. The top byte of the type is the message kind and the lower bits are
// flags, so comparisons mask it with 0xFF000000. The text is a copy, because it is read after the
// handler has returned.
struct Message {
  UINT type;
  std::wstring text;
};

// A handler that records every message and answers with `answer`.
struct MessageRecorder {
  std::vector<Message> messages;
  // 1 is IDOK and lets the install go on; tests put in a function that returns 2 (IDCANCEL) or 3
  // (IDABORT) at a chosen message.
  std::function<int(const Message&)> answer = [](const Message&) { return 1; };

  // The API takes a plain function pointer, so the recorder comes in through the context pointer
  // and must outlive its registration. A null text is kept as an empty one. The message is stored
  // before it is answered, so one that cancels the install is recorded too.
  static int Handle(LPVOID context, UINT type, LPCWSTR text) {
    auto* self = static_cast<MessageRecorder*>(context);
    self->messages.push_back({type, text ? text : L""});
    return self->answer(self->messages.back());
  }
  // Compares the top byte only, so the kind must be one of the INSTALLMESSAGE_ values, which have
  // their lower 24 bits clear. The order of arrival is kept.
  std::vector<Message> Of(UINT kind) const {
    std::vector<Message> found;
    for (const auto& m : messages)
      if ((m.type & 0xFF000000) == kind) found.push_back(m);
    return found;
  }
};

// Clears handler and log both before and after each test: the recorders are locals of the test
// bodies, and a handler left set would point at one that is gone. The service is registered up
// front, so only the test that deletes it sees a machine without it.
class Install : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    winsim::msi::RegisterInstallerService();
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MsiEnableLogW(0, nullptr, 0);
  }
  void TearDown() override {
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MsiEnableLogW(0, nullptr, 0);
    MachineTest::TearDown();
  }

  std::wstring Package(const std::string& name) {
    return machine().WindowsPath(fs::path(TEST_PACKAGES_DIR) / (name + ".msi"));
  }
  UINT InstallPackage(const std::string& name, const wchar_t* commandLine = L"") {
    return MsiInstallProductW(Package(name).c_str(), commandLine);
  }

  // The machine's registry values (with their keys; keys without values are
  // left out) and the files and folders of drive C:.
  std::string Snapshot() {
    // The export is UTF-16LE text; as UTF-8 it can be split with getline, which leaves the
    // carriage return of each line to be taken off below.
    std::istringstream exported(
        winsim::ToUtf8(winsim::FromUtf16Le(winsim::regfile::Export(L"HKEY_LOCAL_MACHINE", KEY_WOW64_64KEY))));
    std::string text, key, line;
    while (std::getline(exported, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // A key line is held back until a value follows it. With [A], then [B], then "x"="1", the
      // second key replaces the first before anything is written, so only [B] and its value reach
      // the text. Clearing the key after writing it keeps a second value from repeating it.
      if (line[0] == '[') {
        key = line;
      } else {
        if (!key.empty()) text += key + "\n";
        key.clear();
        text += line + "\n";
      }
    }
    std::vector<std::string> entries;
    const fs::path drive = Host(L"C:\\");
    // A file is recorded by its relative path and size, such as "a.txt 5", and a folder by its
    // path and a slash. Contents are not part of the snapshot, so a test that cares about the
    // bytes reads the file as well.
    for (const auto& entry : fs::recursive_directory_iterator(drive))
      entries.push_back(fs::relative(entry.path(), drive).string() +
                        (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : "/"));
    // Directory iteration has no fixed order; without sorting, two snapshots of the same drive
    // could differ.
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) text += e + "\n";
    return text;
  }

  // The products that share the demo upgrade code, in the order the API lists them. Indexes must
  // start at 0 and rise by one; the first result other than success ends the list. A code is 38
  // characters with its braces, hence 39 with the terminator.
  static std::vector<std::wstring> Related() {
    std::vector<std::wstring> products;
    wchar_t code[39];
    for (DWORD i = 0; MsiEnumRelatedProductsW(kDemoUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i)
      products.emplace_back(code);
    return products;
  }
  // The count goes in as the buffer's size and comes back as the length without the terminator.
  // Any failure, an unknown product included, gives "?", which tests use to show that a product is
  // no longer registered.
  static std::wstring Info(const wchar_t* product, const wchar_t* property) {
    wchar_t buffer[512];
    DWORD chars = 512;
    return MsiGetProductInfoW(product, property, buffer, &chars) == ERROR_SUCCESS
               ? std::wstring(buffer, chars)
               : L"?";
  }
  // Reads a value of HKEY_LOCAL_MACHINE as text, from the 64-bit view unless told otherwise. A
  // missing key and a missing value give different markers, so a test can tell whether the key
  // itself went. A REG_DWORD comes back in decimal, 1 as "1"; other types are read as a string,
  // and the zeroed buffer ends one stored without a terminator.
  static std::wstring Value(const wchar_t* key, const wchar_t* name, REGSAM view = KEY_WOW64_64KEY) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, &handle) != ERROR_SUCCESS)
      return L"<no key>";
    wchar_t data[512] = {};
    DWORD size = sizeof(data), type = 0;
    const LSTATUS status =
        RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return L"<no value>";
    if (type == REG_DWORD) return std::to_wstring(*reinterpret_cast<DWORD*>(data));
    return data;
  }
  bool Exists(const std::wstring& path) { return fs::exists(Host(path)); }

 public:
  // Public because the failure cases call it through an Install&: a test body is a class derived
  // from Install, and C++ does not let it use protected members through a reference to the base.
  void Set(const std::string& pointer, const std::string& json) { SetSetting(pointer, json); }
};

// Returns what the command writes to its standard output; the exit status is dropped. A pipe that
// cannot be opened gives an empty string, which a caller searching the output sees as text not
// found.
std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST_F(Install, InstallsAProductAndItsUninstallLeavesNothing) {
  const std::string before = Snapshot();
  ASSERT_EQ(InstallPackage("demo-1.0", L"COLOR=red"), ERROR_SUCCESS);

  EXPECT_TRUE(Exists(std::wstring(kDemoFolder) + L"core.txt"));
  EXPECT_TRUE(Exists(std::wstring(kDemoFolder) + L"extra\\extra.dat"));
  EXPECT_FALSE(Exists(std::wstring(kDemoFolder) + L"extra\\optional.dat"));  // its feature's level is above 1
  EXPECT_EQ(Related(), std::vector<std::wstring>{kDemo1});
  EXPECT_EQ(Info(kDemo1, INSTALLPROPERTY_VERSIONSTRING), L"1.0.0.1");
  EXPECT_EQ(Info(kDemo1, INSTALLPROPERTY_PRODUCTNAME), L"Demo Viewer");
  EXPECT_EQ(MsiQueryFeatureStateW(kDemo1, L"Extra"), INSTALLSTATE_LOCAL);
  EXPECT_EQ(MsiQueryFeatureStateW(kDemo1, L"Optional"), INSTALLSTATE_ABSENT);
  EXPECT_EQ(Value(L"Software\\Demo Viewer", L"Color"), L"red");
  EXPECT_EQ(Value(L"Software\\Demo Viewer", L"Folder"), kDemoFolder);
  const std::wstring uninstall =
      std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kDemo1;
  EXPECT_EQ(Value(uninstall.c_str(), L"DisplayVersion"), L"1.0.0.1");
  EXPECT_EQ(Value(uninstall.c_str(), L"SystemComponent"), L"<no value>");

  wchar_t component[39];
  std::vector<std::wstring> components;
  for (DWORD i = 0; MsiEnumComponentsW(i, component) == ERROR_SUCCESS; ++i)
    components.emplace_back(component);
  // Core and Extra are installed and Optional is not, so two components are registered.
  EXPECT_EQ(components.size(), 2u);
  INSTALLSTATE state = INSTALLSTATE_UNKNOWN;
  EXPECT_EQ(MsiQueryComponentStateW(kDemo1, nullptr, MSIINSTALLCONTEXT_MACHINE, kDemoCoreComponent, &state),
            ERROR_SUCCESS);
  EXPECT_EQ(state, INSTALLSTATE_LOCAL);

  // The cached copy is the package: msiinfo reads the same version from it.
  const std::wstring cached = Info(kDemo1, INSTALLPROPERTY_LOCALPACKAGE);
  ASSERT_TRUE(Exists(cached));
  EXPECT_NE(Shell("msiinfo export '" + Host(cached).string() + "' Property").find("ProductVersion\t1.0.0.1"),
            std::string::npos);

  ASSERT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
  // The snapshot covers the whole local-machine registry and the whole drive, so a cached package,
  // an empty folder or a leftover value would each show up as a difference.
  EXPECT_EQ(Snapshot(), before);
}

// An install copies its registration from the registry's log into the registry file before it ends: the
// file alone, copied without its log to a machine of its own, knows the product.
TEST_F(Install, AnInstallLeavesItsRegistrationInTheRegistryFileItself) {
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  const std::vector<std::wstring> products = Related();
  ASSERT_EQ(products.size(), 1u);
  winsim::testing::TempDir copy;
  winsim::Machine::Init(copy.path());
  // Init may already have put a registry file there, so the copy has to be allowed to overwrite
  // it.
  fs::copy_file(machine().RegistryFile(), copy.path() / "registry.db", fs::copy_options::overwrite_existing);
  // From here on the API calls answer from the copied machine. The result is kept in a local and
  // the test's own machine is selected again before the check, so that the fixture's teardown
  // finds the machine it set up.
  winsim::Machine::Use(copy.path());
  const std::wstring version = Info(products[0].c_str(), INSTALLPROPERTY_VERSIONSTRING);
  winsim::Machine::Use(root());
  EXPECT_EQ(version, L"1.0.0.1");
}

// A cabinet of small files is inflated into memory and written file by file; one holding a file of 5 MB is
// extracted straight to the places: either way each file gets its own bytes.
TEST_F(Install, EachFileIsInstalledWithItsOwnBytes) {
  // Leaves room for both packages: the second one alone puts two files of 5 MB on the drive.
  Set("/drives", R"([{"letter": "C", "folder": "drive_c", "capacity": 1000000000}])");
  const fs::path sources(TEST_PACKAGE_SOURCES_DIR);
  const struct {
    const char* package;
    std::vector<std::pair<std::wstring, fs::path>> files;
  } cases[] = {
      {"demo-1.0",
       {{std::wstring(kDemoFolder) + L"core.txt", sources / "core.txt"},
        {std::wstring(kDemoFolder) + L"extra\\extra.dat", sources / "extra.dat"}}},
      {"large-understated",
       {{L"C:\\Program Files\\Large Demo\\large.dat", TEST_LARGE_FILE},
        {L"C:\\Program Files\\Large Demo\\large-copy.dat", TEST_LARGE_FILE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    ASSERT_EQ(InstallPackage(c.package), ERROR_SUCCESS);
    for (const auto& [installed, source] : c.files) {
      SCOPED_TRACE(winsim::ToUtf8(installed));
      const auto bytes = winsim::hostfile::Read(Host(installed));
      // The comparison below dereferences the optional, so a file that is missing has to end the
      // test here.
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, *winsim::hostfile::Read(source));
    }
  }
}

// A user who puts a link at the package's name while it installs does not choose what the installer caches:
// the cached copy is the package that was opened and installed.
TEST_F(Install, TheCachedCopyIsThePackageOpenedWhateverTakesItsNameLater) {
  const std::string package = *winsim::hostfile::Read(fs::path(TEST_PACKAGES_DIR) / "demo-1.0.msi");
  WriteFile(L"C:\\Users\\Public\\Downloads\\setup.msi", package);
  WriteFile(L"C:\\Users\\Public\\Downloads\\chosen.bin", "chosen by the user");
  const fs::path placed = Host(L"C:\\Users\\Public\\Downloads\\setup.msi");
  bool swapped = false;
  MessageRecorder recorder;
  // The swap happens inside the handler, at the first action that starts, so the install is
  // already running from the package when its name begins to lead elsewhere. The flag keeps later
  // actions from renaming the link in turn.
  recorder.answer = [&](const Message& m) {
    if ((m.type & 0xFF000000) == INSTALLMESSAGE_ACTIONSTART && !swapped) {
      fs::rename(placed, placed.parent_path() / "setup.old");
      fs::create_symlink(placed.parent_path() / "chosen.bin", placed);
      swapped = true;
    }
    return 1;
  };
  MsiSetExternalUIW(&MessageRecorder::Handle, 0x7FDF, &recorder);
  ASSERT_EQ(MsiInstallProductW(L"C:\\Users\\Public\\Downloads\\setup.msi", L""), ERROR_SUCCESS);
  // Without this the test would also pass if no action start had arrived and the package had never
  // been replaced.
  ASSERT_TRUE(swapped);
  const std::string cached =
      winsim::hostfile::Read(Host(Info(kDemo1, INSTALLPROPERTY_LOCALPACKAGE))).value_or("");
  // Compared as a bool so that a failure prints the first 24 bytes and not two whole packages.
  EXPECT_TRUE(cached == package) << "the cached copy begins with " << cached.substr(0, 24);
}

// A machine without the installer service gets it from the first install, which then runs.
TEST_F(Install, TheFirstInstallRegistersAMissingInstallerService) {
  // Deletes the service; whether there was one.
  const auto deleteService = [] {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, L"msiserver", DELETE);
    const bool existed = service != nullptr;
    if (service) {
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return existed;
  };
  // SetUp registered the service, so the first call finds one. The second call finds none, which
  // proves the deletion before the install is tried; the last call in this test uses the same
  // answer to show that the service is back.
  ASSERT_TRUE(deleteService());
  ASSERT_FALSE(deleteService()) << "it is gone";
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(std::wstring(kDemoFolder) + L"core.txt"));
  EXPECT_TRUE(deleteService()) << "the install registered it again";
}

TEST_F(Install, MajorUpgradeLeavesOneProductAndADowngradeIsRefused) {
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  // Has to be read before the upgrade: afterwards the old product is unknown and its cache path
  // can no longer be asked for.
  const std::wstring oldCache = Info(kDemo1, INSTALLPROPERTY_LOCALPACKAGE);
  ASSERT_EQ(InstallPackage("demo-2.0"), ERROR_SUCCESS);
  EXPECT_EQ(Related(), std::vector<std::wstring>{kDemo2});
  EXPECT_EQ(Info(kDemo1, INSTALLPROPERTY_VERSIONSTRING), L"?");
  EXPECT_FALSE(Exists(oldCache));
  EXPECT_TRUE(Exists(std::wstring(kDemoFolder) + L"core.txt"));

  const std::string upgraded = Snapshot();
  // Both refusals have to leave the upgraded machine exactly as it is, but they report different
  // codes: the older version ends as a failed install, the rebuilt package as another version of a
  // product already installed.
  EXPECT_EQ(InstallPackage("demo-1.0"), ERROR_INSTALL_FAILURE);
  EXPECT_EQ(Snapshot(), upgraded);
  EXPECT_EQ(InstallPackage("demo-2.0-rebuilt"), ERROR_PRODUCT_VERSION);
  EXPECT_EQ(Snapshot(), upgraded);
}

TEST_F(Install, FeaturesAreAddedAndRemovedThroughTheCachedPackage) {
  ASSERT_EQ(InstallPackage("demo-1.0", L"ADDLOCAL=Optional INSTALL_FOLDER=\"C:\\Demo Folder\""),
            ERROR_SUCCESS);
  EXPECT_TRUE(Exists(L"C:\\Demo Folder\\extra\\optional.dat"));
  // The folder was passed without a closing backslash and is registered with one.
  EXPECT_EQ(Info(kDemo1, INSTALLPROPERTY_INSTALLLOCATION), L"C:\\Demo Folder\\");

  std::vector<std::pair<std::wstring, std::wstring>> features;
  wchar_t feature[39], parent[39];
  for (DWORD i = 0; MsiEnumFeaturesW(kDemo1, i, feature, parent) == ERROR_SUCCESS; ++i)
    features.emplace_back(feature, parent);
  // An empty parent marks a feature at the top of the tree; Extra is the one that lies below
  // another.
  EXPECT_EQ(features, (std::vector<std::pair<std::wstring, std::wstring>>{
                          {L"Core", L""}, {L"Extra", L"Core"}, {L"Optional", L""}}));

  ASSERT_EQ(MsiConfigureFeatureW(kDemo1, L"Extra", INSTALLSTATE_ABSENT), ERROR_SUCCESS);
  EXPECT_EQ(MsiQueryFeatureStateW(kDemo1, L"Extra"), INSTALLSTATE_ABSENT);
  EXPECT_FALSE(Exists(L"C:\\Demo Folder\\extra\\extra.dat"));
  EXPECT_TRUE(Exists(L"C:\\Demo Folder\\extra\\optional.dat"));
  EXPECT_TRUE(Exists(L"C:\\Demo Folder\\core.txt"));
  // Only the product code is passed, neither a package path nor INSTALL_FOLDER. The file therefore
  // has to come from the cached package, and the folder chosen at the first install has to be
  // remembered for it to return to C:\Demo Folder.
  ASSERT_EQ(MsiConfigureFeatureW(kDemo1, L"Extra", INSTALLSTATE_LOCAL), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(L"C:\\Demo Folder\\extra\\extra.dat"));
  EXPECT_EQ(MsiConfigureFeatureW(kDemo1, L"Nope", INSTALLSTATE_LOCAL), ERROR_UNKNOWN_FEATURE);
}

TEST_F(Install, FailuresLeaveTheMachineAsItWas) {
  WriteFile(L"C:\\bad\\empty.msi", "");
  WriteFile(L"C:\\bad\\random.msi", std::string(5000, '\x7f'));
  const std::string demo = *winsim::hostfile::Read(fs::path(TEST_PACKAGES_DIR) / "demo-1.0.msi");
  WriteFile(L"C:\\bad\\truncated.msi", demo.substr(0, demo.size() / 3));
  std::string damaged = demo;
  const size_t cabinet = damaged.find("MSCF");
  ASSERT_NE(cabinet, std::string::npos);
  // Overwrites 60 bytes starting 120 past the cabinet's signature. The signature and the database
  // around the cabinet stay whole, so the package still opens and the install fails only when it
  // extracts; the expected code is an install failure and not an invalid package.
  for (size_t i = cabinet + 120; i < cabinet + 180 && i < damaged.size(); ++i) damaged[i] = '\x55';
  WriteFile(L"C:\\bad\\damaged-cabinet.msi", damaged);

  const struct {
    const char* name;
    std::wstring package;
    const wchar_t* commandLine;
    // Changes the machine for one case. It is empty where the package or the command line alone
    // causes the failure, and calling an empty std::function would throw, hence the test before
    // the call.
    std::function<void(Install&)> prepare;
    UINT expected;
  } cases[] = {
      // First: the service has not been started on this machine yet.
      {"service that does not start", Package("demo-1.0"), L"",
       [](Install& t) { t.Set("/services/msiserver", R"({"startFails": 1058})"); },
       ERROR_INSTALL_SERVICE_FAILURE},
      {"missing package", L"C:\\bad\\missing.msi", L"", {}, ERROR_INSTALL_PACKAGE_OPEN_FAILED},
      {"empty file", L"C:\\bad\\empty.msi", L"", {}, ERROR_INSTALL_PACKAGE_INVALID},
      {"random bytes", L"C:\\bad\\random.msi", L"", {}, ERROR_INSTALL_PACKAGE_INVALID},
      {"truncated package", L"C:\\bad\\truncated.msi", L"", {}, ERROR_INSTALL_PACKAGE_INVALID},
      {"damaged cabinet", L"C:\\bad\\damaged-cabinet.msi", L"", {}, ERROR_INSTALL_FAILURE},
      {"unknown feature", Package("demo-1.0"), L"ADDLOCAL=Core,Nope", {}, ERROR_INSTALL_FAILURE},
      {"custom action", Package("demo-custom-action"), L"", {}, ERROR_INSTALL_FAILURE},
      {"not a property list", Package("demo-1.0"), L"COLOR", {}, ERROR_INVALID_COMMAND_LINE},
      {"unterminated quote", Package("demo-1.0"), L"COLOR=\"red", {}, ERROR_INVALID_COMMAND_LINE},
      {"full drive", Package("demo-1.0"), L"",
       [](Install& t) { t.Set("/drives", R"([{"letter": "C", "folder": "drive_c", "capacity": 1000}])"); },
       ERROR_INSTALL_FAILURE},
      // The File table understates the file: the extraction finds the drive too small.
      {"5 MB file on a 2 MB drive", Package("large-understated"), L"",
       [](Install& t) { t.Set("/drives", R"([{"letter": "C", "folder": "drive_c", "capacity": 2000000}])"); },
       ERROR_INSTALL_FAILURE},
      // Each file fits on the drive; both together do not.
      {"two 5 MB files on an 8 MB drive", Package("large-understated"), L"",
       [](Install& t) { t.Set("/drives", R"([{"letter": "C", "folder": "drive_c", "capacity": 8000000}])"); },
       ERROR_INSTALL_FAILURE},
      {"32-bit machine", Package("demo-1.0"), L"", [](Install& t) { t.Set("/architecture", "\"x86\""); },
       ERROR_INSTALL_PLATFORM_UNSUPPORTED},
      // Error 1310, cancelled: no user answers it.
      {"folder that refuses writes", Package("demo-1.0"), L"",
       [](Install& t) { t.Set("/failures/files", R"({"denyWrite": ["C:\\Program Files\\Demo Viewer"]})"); },
       ERROR_INSTALL_FAILURE},
  };
  // Snapshot and settings are both taken before the case prepares its fault. The settings are put
  // back before the second snapshot, so that a full drive or another architecture does not carry
  // over into the next case; the files and the registry are not restored by the test, since the
  // failed install itself must have left them unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = Snapshot();
    const std::string machineJson = *winsim::hostfile::Read(root() / "machine.json");
    if (c.prepare) c.prepare(*this);
    EXPECT_EQ(MsiInstallProductW(c.package.c_str(), c.commandLine), c.expected);
    SetSetting("", machineJson);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(Install, ASecondInstallAtTheSameTimeIsRefused) {
  HANDLE busy = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A mutex belongs to the thread that took it, and that thread may take it again without waiting.
  // The install must therefore find it held by another thread, as it would with a second
  // installer.
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute");
    SetEvent(busy);
    WaitForSingleObject(done, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  // The install may start only once the other thread owns the mutex; started earlier, it could
  // take the mutex first and succeed.
  WaitForSingleObject(busy, INFINITE);
  EXPECT_EQ(InstallPackage("demo-1.0"), ERROR_INSTALL_ALREADY_RUNNING);
  SetEvent(done);
  // Joining first makes sure that the mutex is released before the second install asks for it.
  holder.join();
  EXPECT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  CloseHandle(busy);
  CloseHandle(done);
}

TEST_F(Install, TheMachineCanShortenTheWaitForABusyInstaller) {
  EXPECT_EQ(winsim::msi::BusyLimitMs(300000), 300000u);
  SetSetting("/msi/busyLimitMs", "1500");
  EXPECT_EQ(winsim::msi::BusyLimitMs(300000), 1500u);
  // A negative number, a number that is too large and a text are all ignored and give the caller's
  // own 300000; the large one is not cut down to a limit.
  for (const char* unusable : {"-1", "3600001", "\"soon\""}) {
    SetSetting("/msi/busyLimitMs", unusable);
    EXPECT_EQ(winsim::msi::BusyLimitMs(300000), 300000u) << unusable;
  }
}

TEST_F(Install, TheHandlerSeesTheMessagesInWindowsOrder) {
  MessageRecorder recorder;
  MsiSetExternalUIW(&MessageRecorder::Handle, 0x7FDF, &recorder);
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);

  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.front().type, INSTALLMESSAGE_INITIALIZE);
  EXPECT_EQ(recorder.messages.back().type, INSTALLMESSAGE_TERMINATE);
  EXPECT_EQ(recorder.Of(INSTALLMESSAGE_COMMONDATA).size(), 3u);
  // Index of the first message of a kind that contains the text, or the number of messages if
  // there is none. A missing message thus counts as coming last, and a comparison that expects it
  // to be the earlier one fails.
  const auto position = [&](UINT kind, const std::wstring& part) {
    const auto it = std::find_if(recorder.messages.begin(), recorder.messages.end(), [&](const Message& m) {
      return (m.type & 0xFF000000) == kind && m.text.find(part) != std::wstring::npos;
    });
    return it - recorder.messages.begin();
  };
  EXPECT_LT(position(INSTALLMESSAGE_ACTIONSTART, L": InstallFiles."),
            position(INSTALLMESSAGE_ACTIONDATA, L"File: core.txt"));
  EXPECT_LT(position(INSTALLMESSAGE_ACTIONDATA, L"File: core.txt"),
            position(INSTALLMESSAGE_INFO, L": InstallFiles. Return value 1."));

  // Each forward phase's reports add up to its total.
  long long total = 0, done = 0, phases = 0;
  // A progress text of type 0 starts a phase with its total, and one of type 2 adds ticks to it.
  // After "1: 0 2: 100 3: 0", the reports "1: 2 2: 60" and "1: 2 2: 40" bring the sum to 100. Each
  // reset checks the phase before it, the first one comparing 0 with 0, and the last phase is
  // checked after the loop. Other types are passed over.
  for (const auto& m : recorder.Of(INSTALLMESSAGE_PROGRESS)) {
    long long type = -1, a = 0, b = 0;
    std::swscanf(m.text.c_str(), L"1: %lld 2: %lld 3: %lld", &type, &a, &b);
    if (type == 0) {
      EXPECT_EQ(done, total);
      // The third field is the direction: 0 is forward, 1 is backward, as a rollback reports it.
      EXPECT_EQ(b, 0) << "no rollback in a successful install";
      total = a;
      done = 0;
      ++phases;
    } else if (type == 2) {
      done += a;
    }
  }
  EXPECT_EQ(phases, 2);
  EXPECT_EQ(done, total);
  EXPECT_GT(total, 0);

  // Takes the place of the first recorder with a filter for progress alone. If the progress
  // messages are as many as all messages received, nothing else came through.
  MessageRecorder filtered;
  MsiSetExternalUIW(&MessageRecorder::Handle, INSTALLLOGMODE_PROGRESS, &filtered);
  ASSERT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
  EXPECT_FALSE(filtered.messages.empty());
  EXPECT_EQ(filtered.Of(INSTALLMESSAGE_PROGRESS).size(), filtered.messages.size());
}

// Windows' progress fields are 32-bit: a package of several times 2 GB counts
// larger ticks, and its phase still adds up.
TEST_F(Install, ProgressFieldsStayWithin32BitsForPackagesOverTwoGigabytes) {
  Set("/drives", R"([{"letter": "C", "folder": "drive_c", "capacity": 1000000000000}])");
  MessageRecorder recorder;
  MsiSetExternalUIW(&MessageRecorder::Handle, 0x7FDF, &recorder);
  ASSERT_EQ(InstallPackage("demo-1.0-big"), ERROR_SUCCESS);
  long long total = 0, done = 0;
  for (const auto& m : recorder.Of(INSTALLMESSAGE_PROGRESS)) {
    // A field that the text does not have keeps its default and so passes the range check.
    long long fields[4] = {-1, 0, 0, 0};
    std::swscanf(m.text.c_str(), L"1: %lld 2: %lld 3: %lld 4: %lld", &fields[0], &fields[1], &fields[2],
                 &fields[3]);
    for (const long long field : fields) EXPECT_LE(field, INT_MAX) << winsim::ToUtf8(m.text);
    if (fields[0] == 0) {
      // Each reset overwrites the total and the sum, so the checks after the loop speak of the
      // last phase only.
      total = fields[1];
      done = 0;
    } else if (fields[0] == 2) {
      done += fields[1];
    }
  }
  // Ticks must not become so large that hardly any are left: the phase still has to count at least
  // 5000 of them.
  EXPECT_GE(total, 5000);
  EXPECT_EQ(done, total);
}

TEST_F(Install, CancelAndAbortRollBackAnUpgradeWithTheOldProduct) {
  // The colour is passed on the command line and ends up in the registry, so the snapshot also
  // shows whether the rollback restores the old product's own value.
  ASSERT_EQ(InstallPackage("demo-1.0", L"COLOR=green"), ERROR_SUCCESS);
  const std::string installed = Snapshot();
  // 2 is IDCANCEL and ends as a user's exit; 3 is IDABORT and ends as a failure. The second round
  // runs on the same machine and relies on the first having rolled back completely.
  for (const auto& [answer, expected] :
       {std::pair{2, ERROR_INSTALL_USEREXIT}, std::pair{3, ERROR_INSTALL_FAILURE}}) {
    MessageRecorder recorder;
    const int reply = answer;
    // Answers only the report of extra.dat, so the upgrade is stopped while it handles files and
    // there is work to undo. Every other message gets 1.
    recorder.answer = [reply](const Message& m) {
      return (m.type & 0xFF000000) == INSTALLMESSAGE_ACTIONDATA && m.text.rfind(L"File: extra.dat", 0) == 0
                 ? reply
                 : 1;
    };
    MsiSetExternalUIW(&MessageRecorder::Handle, 0x7FDF, &recorder);
    EXPECT_EQ(InstallPackage("demo-2.0"), expected);
    EXPECT_EQ(Snapshot(), installed);
    const auto progress = recorder.Of(INSTALLMESSAGE_PROGRESS);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const Message& m) {
      // rfind with position 0 tests for a prefix. The text looked for is a reset, type 0, whose
      // direction field is 1.
      return m.text.rfind(L"1: 0 ", 0) == 0 && m.text.find(L" 3: 1 ") != std::wstring::npos;
    })) << "a backward reset announces the rollback";
  }
  EXPECT_EQ(Related(), std::vector<std::wstring>{kDemo1});
}

// A file that is already there, in another letter case, is replaced, not joined by a second one; the
// rollback brings it back.
TEST_F(Install, AFileAlreadyThereIsReplacedAndComesBackOnRollback) {
  WriteFile(std::wstring(kDemoFolder) + L"CORE.TXT", "left behind");
  const std::string before = Snapshot();
  MessageRecorder recorder;
  recorder.answer = [](const Message& m) {
    return (m.type & 0xFF000000) == INSTALLMESSAGE_ACTIONDATA && m.text.rfind(L"File: extra.dat", 0) == 0 ? 2
                                                                                                          : 1;
  };
  MsiSetExternalUIW(&MessageRecorder::Handle, 0x7FDF, &recorder);
  EXPECT_EQ(InstallPackage("demo-1.0"), ERROR_INSTALL_USEREXIT);
  EXPECT_EQ(Snapshot(), before);
  // The snapshot compares sizes only, so the old contents are checked on their own.
  EXPECT_EQ(winsim::hostfile::Read(Host(std::wstring(kDemoFolder) + L"CORE.TXT")), "left behind");

  // The handler would cancel this install as well.
  MsiSetExternalUIW(nullptr, 0, nullptr);
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Host(kDemoFolder)))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // One entry for the file, still under the letter case it had on the drive. The lookup of
  // core.txt below has to find that same entry, because paths are matched without regard to case.
  EXPECT_EQ(names, (std::vector<std::string>{"CORE.TXT", "extra"}));
  const auto replaced = winsim::hostfile::Read(Host(std::wstring(kDemoFolder) + L"core.txt"));
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, "left behind");
}

TEST_F(Install, AnExceptionOfTheHandlerReachesTheCallerAfterTheRollback) {
  const std::string before = Snapshot();
  // The lambda captures nothing and so converts to the plain function pointer the API takes. It
  // throws at the report of extra.dat, part way through the install, and the exception must leave
  // the API call with its type intact after everything has been undone.
  MsiSetExternalUIW(
      [](LPVOID, UINT type, LPCWSTR text) -> int {
        if ((type & 0xFF000000) == INSTALLMESSAGE_ACTIONDATA &&
            std::wstring(text).rfind(L"File: extra.dat", 0) == 0)
          throw std::runtime_error("handler failed");
        return 1;
      },
      0x7FDF, nullptr);
  EXPECT_THROW(InstallPackage("demo-1.0"), std::runtime_error);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Install, AFileHeldOpenIsReplacedAtRestart) {
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  const std::wstring core = std::wstring(kDemoFolder) + L"core.txt";
  // Shares reading only, so while this handle is open the file can be neither written nor deleted.
  HANDLE held = CreateFileW(core.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The upgrade counts as done and only asks for a restart: the new product is registered although
  // one of its files still waits to be put in place.
  EXPECT_EQ(InstallPackage("demo-2.0"), ERROR_SUCCESS_REBOOT_REQUIRED);
  CloseHandle(held);
  const auto pending = winsim::files::PendingRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].second, L"!\\??\\" + core);
  EXPECT_EQ(Related(), std::vector<std::wstring>{kDemo2});
}

// A removal deletes at the next restart only the files that an open handle
// keeps from being written; a file opened sharing everything goes at once.
TEST_F(Install, ARemovalLeavesOnlyTheFileHeldAgainstWritingToTheRestart) {
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  const std::wstring core = std::wstring(kDemoFolder) + L"core.txt";
  const std::wstring extra = std::wstring(kDemoFolder) + L"extra\\extra.dat";
  HANDLE held = CreateFileW(core.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE shared =
      CreateFileW(extra.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""),
            ERROR_SUCCESS_REBOOT_REQUIRED);
  CloseHandle(held);
  CloseHandle(shared);
  const auto pending = winsim::files::PendingRenames();
  ASSERT_EQ(pending.size(), 1u);
  // An empty target means that the file is deleted at the restart. Closing the handle does not
  // bring that forward, so core.txt is still there below.
  EXPECT_EQ(pending[0], std::make_pair(L"\\??\\" + core, std::wstring()));
  EXPECT_TRUE(Exists(core));
  EXPECT_FALSE(Exists(extra));
  EXPECT_TRUE(Related().empty());
}

// A removal takes only its own files: a folder that holds something else too
// (a file of the user's in it or below it, a link to a folder elsewhere) stays
// with it, and what a link leads to is not touched.
TEST_F(Install, ARemovalKeepsWhatElseItsFoldersHold) {
  const std::wstring extra = std::wstring(kDemoFolder) + L"extra\\";
  const winsim::testing::TempDir outside;
  winsim::hostfile::WriteAtomic(outside.path() / "theirs.txt", "not the product's");
  struct Case {
    const char* name;
    std::function<void()> add;  // after the install
    std::wstring kept;          // stays, with what it leads to
  };
  const Case cases[] = {
      {"a file of the user's next to the product's", [&] { WriteFile(extra + L"mine.txt", "the user's"); },
       extra + L"mine.txt"},
      {"a file of the user's in a folder of its own below the product's",
       [&] { WriteFile(extra + L"notes\\mine.txt", "the user's"); }, extra + L"notes\\mine.txt"},
      {"a link to a folder elsewhere",
       [&] { fs::create_directory_symlink(outside.path(), Host(extra + L"link")); },
       extra + L"link\\theirs.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
    c.add();
    const std::optional<std::string> kept = winsim::hostfile::Read(Host(c.kept));
    // Without this, a file that was never made would compare as equal after the removal, empty
    // optional with empty optional.
    ASSERT_TRUE(kept);
    EXPECT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(std::wstring(kDemoFolder) + L"core.txt"));
    EXPECT_FALSE(Exists(extra + L"extra.dat"));
    EXPECT_EQ(winsim::hostfile::Read(Host(c.kept)), kept);
    // The folder that held the removed files for a rollback must be gone as well once the removal
    // has succeeded.
    EXPECT_FALSE(Exists(L"C:\\Config.Msi"));
    EXPECT_TRUE(Related().empty());
    // The next case installs into the same folder and must not find what this one left. remove_all
    // deletes a link itself and not what it leads to, so the outside folder survives.
    fs::remove_all(Host(kDemoFolder));
  }
}

// A component that another product registered too stays with its file and that product's client value;
// the components the removed product alone used go.
TEST_F(Install, ARemovalKeepsAComponentAnotherProductUses) {
  constexpr wchar_t kOther[] = L"{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";
  const std::wstring coreKey =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components\\" +
      winsim::msi::PackGuid(kDemoCoreComponent);
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, coreKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  const std::wstring theirs = kDemoCore;
  // Registers a second product at the component: the value's name is that product's packed code
  // and its data is the path of the component's key file. The size is in bytes and includes the
  // terminator, as the registry expects of a string.
  ASSERT_EQ(RegSetValueExW(key, winsim::msi::PackGuid(kOther).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(theirs.c_str()),
                           static_cast<DWORD>((theirs.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(kDemoCore));
  EXPECT_FALSE(Exists(std::wstring(kDemoFolder) + L"extra\\extra.dat"));
  // The component's key stays for the other product, and only the removed product's value goes
  // from it. That is why the next line expects a missing value and not a missing key.
  EXPECT_EQ(Value(coreKey.c_str(), winsim::msi::PackGuid(kOther).c_str()), theirs);
  EXPECT_EQ(Value(coreKey.c_str(), winsim::msi::PackGuid(kDemo1).c_str()), L"<no value>");
  wchar_t component[39];
  std::vector<std::wstring> components;
  for (DWORD i = 0; MsiEnumComponentsW(i, component) == ERROR_SUCCESS; ++i)
    components.emplace_back(component);
  EXPECT_EQ(components, std::vector<std::wstring>{kDemoCoreComponent});
}

// A component registered under its packed code in lower case is the same component: its files go with the
// product, and so does its key.
TEST_F(Install, ARemovalFindsAComponentKeyNamedInLowerCase) {
  const std::wstring components =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Components";
  const std::wstring packed = winsim::msi::PackGuid(kDemoCoreComponent);
  ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
  // Kept before the key is deleted, so that the new key can be given the same data as the install
  // wrote.
  const std::wstring keyPath =
      Value((components + L"\\" + packed).c_str(), winsim::msi::PackGuid(kDemo1).c_str());
  ASSERT_EQ(keyPath, kDemoCore);
  HKEY parent = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, components.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &parent),
      ERROR_SUCCESS);
  // The key has to go first. Key names are matched without regard to case, so creating the
  // lower-case name beside it would just open the existing key with its old spelling.
  ASSERT_EQ(RegDeleteTreeW(parent, packed.c_str()), ERROR_SUCCESS);
  HKEY lower = nullptr;
  ASSERT_EQ(RegCreateKeyExW(parent, winsim::ToLower(packed).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &lower, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(lower, winsim::msi::PackGuid(kDemo1).c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(keyPath.c_str()),
                           static_cast<DWORD>((keyPath.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(lower);
  RegCloseKey(parent);

  ASSERT_EQ(MsiConfigureProductExW(kDemo1, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT, L""), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(kDemoCore));
  // Looked up under the original spelling, which would still find the lower-case key if it were
  // there; the marker says that the key is gone, not merely the product's value.
  EXPECT_EQ(Value((components + L"\\" + packed).c_str(), winsim::msi::PackGuid(kDemo1).c_str()), L"<no key>");
}

// A removal tells each file it removes to what takes the action data: a handler whose filter takes it, a
// log whose mode takes it or is verbose; to nothing else.
TEST_F(Install, ARemovalTellsItsFilesToTheHandlerAndTheLogThatTakeThem) {
  // The four cases set handler and log independently: only the handler takes the data, only the
  // log by its mode, only the log because it is verbose, and neither.
  const struct {
    DWORD filter;
    DWORD logMode;
    bool handled;
    bool logged;
  } cases[] = {
      {INSTALLLOGMODE_ACTIONDATA, INSTALLLOGMODE_INFO, true, false},
      {0x7FDF & ~INSTALLLOGMODE_ACTIONDATA, INSTALLLOGMODE_ACTIONDATA, false, true},
      {0, INSTALLLOGMODE_VERBOSE, false, true},
      {0x7FDF & ~INSTALLLOGMODE_ACTIONDATA, INSTALLLOGMODE_INFO, false, false},
  };
  for (const auto& c : cases) {
    // Each case ends with the product removed, so each one installs it again, before the handler
    // and the log are set.
    ASSERT_EQ(InstallPackage("demo-1.0"), ERROR_SUCCESS);
    MessageRecorder recorder;
    MsiSetExternalUIW(&MessageRecorder::Handle, c.filter, &recorder);
    // The same log path serves all cases. Attributes of 0 do not ask for appending, so each log
    // starts anew; otherwise the last case would find the line written by the one before it.
    ASSERT_EQ(MsiEnableLogW(c.logMode, L"C:\\remove.log", 0), ERROR_SUCCESS);
    EXPECT_EQ(InstallPackage("demo-1.0", L"REMOVE=ALL"), ERROR_SUCCESS);
    // Handler and log are cleared before the results are read, which ends the log and keeps the
    // next case's install from reporting to this case's recorder.
    MsiSetExternalUIW(nullptr, 0, nullptr);
    MsiEnableLogW(0, nullptr, 0);
    const auto data = recorder.Of(INSTALLMESSAGE_ACTIONDATA);
    EXPECT_EQ(std::any_of(data.begin(), data.end(),
                          [](const Message& m) { return m.text.starts_with(L"File: core.txt"); }),
              c.handled)
        << c.filter;
    const std::string log = winsim::hostfile::Read(Host(L"C:\\remove.log")).value_or("");
    EXPECT_EQ(log.find("File: core.txt") != std::string::npos, c.logged) << c.logMode;
  }
}

TEST_F(Install, TheLogHoldsActionsAndThePropertiesAsPassed) {
  ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO | INSTALLLOGMODE_PROPERTYDUMP, L"C:\\install.log", 0),
            ERROR_SUCCESS);
  // Inside quotes, a doubled quote stands for one quote. The whole rest is therefore the value of
  // COLOR, a" REBOOT=Force, and no property named REBOOT may come out of it; the log and the
  // registry value are both checked for that.
  ASSERT_EQ(InstallPackage("demo-1.0", L"COLOR=\"a\"\" REBOOT=Force\""), ERROR_SUCCESS);
  const std::string log = *winsim::hostfile::Read(Host(L"C:\\install.log"));
  EXPECT_NE(log.find("Action ended"), std::string::npos);
  EXPECT_NE(log.find(": InstallFiles. Return value 1."), std::string::npos);
  EXPECT_NE(log.find("Property(S): COLOR = a\" REBOOT=Force\n"), std::string::npos);
  EXPECT_EQ(log.find("Property(S): REBOOT"), std::string::npos);
  EXPECT_EQ(Value(L"Software\\Demo Viewer", L"Color"), L"a\" REBOOT=Force");
  // The folder for the log does not exist, and the call that sets the log already reports it, not
  // a later install.
  EXPECT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, L"C:\\no such folder\\x.log", 0), ERROR_INSTALL_LOG_FAILURE);
}

}  // namespace
