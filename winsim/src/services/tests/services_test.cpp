/*
 * Exercises the service control functions end to end against a simulated machine: handles,
 * configuration, state changes, dependencies, deletion and access rights. The fixture opens a
 * manager with full access, and the tests create their services through it and read the results
 * back through the same public calls. Simulated behaviour comes from settings under
 * "/services/<name>", while current states live in the machine's services.json, which some tests
 * remove, damage or watch. Order matters throughout, because a status query itself moves a pending
 * service on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <winsim/errors.h>
#include <winsim/services.h>
#include <winsim/testing/machine_test.h>

namespace {

// Handles put in open_ are closed by the fixture. A test that closes such a handle itself must
// clear open_ afterwards, or TearDown would close it a second time.
class Services : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  // Service handles are closed before the manager, and both before the base class takes the
  // machine down, since closing still works on that machine's state.
  void TearDown() override {
    for (SC_HANDLE h : open_) CloseServiceHandle(h);
    CloseServiceHandle(manager_);
    MachineTest::TearDown();
  }

  // Registers the handle for closing and returns it. A failed creation is recorded as a test
  // failure but does not end the test, so the caller may go on with a null handle.
  SC_HANDLE Create(const wchar_t* name, DWORD startType = SERVICE_DEMAND_START,
                   const wchar_t* dependencies = nullptr) {
    SC_HANDLE h = CreateServiceW(manager_, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 startType, SERVICE_ERROR_NORMAL, L"C:\\Program Files\\Svc\\svc.exe", nullptr,
                                 nullptr, dependencies, nullptr, nullptr);
    EXPECT_NE(h, nullptr) << GetLastError();
    open_.push_back(h);
    return h;
  }

  // Each call counts as one query, so on a pending service two calls in a row can give different
  // answers.
  SERVICE_STATUS Status(SC_HANDLE h) {
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(h, &status)) << GetLastError();
    return status;
  }

  SC_HANDLE manager_ = nullptr;
  std::vector<SC_HANDLE> open_;
};

TEST_F(Services, CreatedServicesLiveInTheRegistryAndCanBeReconfigured) {
  // The dependency list ends with two null characters: one is written out, the other is the
  // literal's own terminator.
  SC_HANDLE h = Create(L"Quorvel 20 Tessel", SERVICE_DEMAND_START, L"RpcSs\0");
  // A second handle, opened under the name in capitals, shows that lookup ignores case and later
  // that both handles see the same configuration.
  SC_HANDLE again = OpenServiceW(manager_, L"QUORVEL 20 TESSEL", SERVICE_QUERY_CONFIG);
  ASSERT_NE(again, nullptr);
  open_.push_back(again);

  // SERVICE_NO_CHANGE and null pointers keep the present values, so just the start type and the
  // display name differ afterwards.
  ASSERT_TRUE(ChangeServiceConfigW(h, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, L"Tessel"));
  DWORD needed = 0;
  // The first call passes no buffer and is expected to fail; it serves to learn the size for the
  // second call.
  EXPECT_FALSE(QueryServiceConfigW(again, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(again, config, needed, &needed));
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_STREQ(config->lpDisplayName, L"Tessel");
  EXPECT_STREQ(config->lpBinaryPathName, L"C:\\Program Files\\Svc\\svc.exe");
  EXPECT_STREQ(config->lpDependencies, L"RpcSs");
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_STOPPED);

  // The same name in lower case is still taken.
  EXPECT_EQ(CreateServiceW(manager_, L"quorvel 20 tessel", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           L"C:\\x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  // Here the service name is new but the display name clashes, again ignoring case, with the
  // "Tessel" set above. That has its own error code.
  EXPECT_EQ(CreateServiceW(manager_, L"Other", L"tessel", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\x.exe", nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
}

// No behaviour is configured, so both counts are 0 and each start or stop reaches its final state
// within the call, with no pending state to wait for.
TEST_F(Services, StartAndStopFollowWindowsStatesAndCodes) {
  SC_HANDLE h = Create(L"msiserver");
  SERVICE_STATUS status{};
  // A newly created service is stopped, so there is nothing to stop yet.
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartServiceW(h, 0, nullptr));
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(Status(h).dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_FALSE(StartServiceW(h, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

  // Disabling is done after the stop, so the refused start below is due to the start type and not
  // to a running service.
  ASSERT_TRUE(ChangeServiceConfigW(h, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(StartServiceW(h, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
}

TEST_F(Services, PendingStatesMoveOnWithEachQuery) {
  // Two start check points give a count of 3. The start itself uses one step and shows check point
  // 1, the first query shows 2, and the second finds the service running.
  SetSetting("/services/Slow", R"({"startCheckpoints": 2, "stopCheckpoints": 3, "waitHint": 200})");
  SC_HANDLE h = Create(L"Slow");
  ASSERT_TRUE(StartServiceW(h, 0, nullptr));
  SERVICE_STATUS_PROCESS process{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process),
                                   sizeof(process), &needed));
  EXPECT_EQ(process.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(process.dwCheckPoint, 2u);
  EXPECT_EQ(process.dwWaitHint, 200u);
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_RUNNING);

  SERVICE_STATUS status{};
  // Three stop check points give a count of 4, and the stop call uses the first step, so its own
  // status already reports check point 1.
  ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(status.dwCheckPoint, 1u);
  // A second stop during the pending stop is refused and takes no step: the next query reports 2,
  // not 3.
  EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // The elements of a braced list are evaluated from left to right, so the two queries yield 2 and
  // then 3 in that order.
  const std::vector<DWORD> checkPoints = {Status(h).dwCheckPoint, Status(h).dwCheckPoint};
  EXPECT_EQ(checkPoints, (std::vector<DWORD>{2, 3}));
  EXPECT_EQ(Status(h).dwCurrentState, SERVICE_STOPPED);

  // Eight bytes are too few for the structure, and the call must report the full size needed.
  EXPECT_FALSE(
      QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&process), 8, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
}

// A hanging stop is accepted but does not finish, whereas a refusing service rejects the stop and
// stays running. The two need different handling by callers.
TEST_F(Services, HangingAndRefusingServices) {
  SetSetting("/services/Hang", R"({"hangOnStop": true, "initialState": "running"})");
  SetSetting("/services/Stubborn", R"({"refuseStop": true, "initialState": "running"})");
  SC_HANDLE hang = Create(L"Hang");
  SC_HANDLE stubborn = Create(L"Stubborn");
  // A service created here starts out stopped whatever machine.json says.
  ASSERT_TRUE(StartServiceW(hang, 0, nullptr));
  ASSERT_TRUE(StartServiceW(stubborn, 0, nullptr));

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(hang, SERVICE_CONTROL_STOP, &status));
  // Six queries in all, two per round. The check point must remain 0, which is how a caller can
  // tell a hang from slow progress.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Status(hang).dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(Status(hang).dwCheckPoint, 0u);
  }
  // A service that refuses to stop also says so beforehand by not listing stop among its accepted
  // controls.
  EXPECT_EQ(Status(stubborn).dwControlsAccepted, 0u);
  EXPECT_FALSE(ControlService(stubborn, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
}

TEST_F(Services, InitialStateFollowsStartTypeOrMachineSettings) {
  // Set against an automatic start type below, so the test shows that the setting wins over the
  // start type.
  SetSetting("/services/Forced", R"({"initialState": "stopped"})");
  // Services declared in the registry alone, as fixtures do.
  Create(L"Auto", SERVICE_AUTO_START);
  Create(L"Forced", SERVICE_AUTO_START);
  // With the file gone, the registry entries remain but no state is recorded, so the next access
  // derives the state afresh from start type and settings.
  std::filesystem::remove(root() / "system" / "services.json");
  SC_HANDLE automatic = OpenServiceW(manager_, L"Auto", SERVICE_QUERY_STATUS);
  SC_HANDLE forced = OpenServiceW(manager_, L"Forced", SERVICE_QUERY_STATUS);
  open_.push_back(automatic);
  open_.push_back(forced);
  // Automatic start without a setting counts as already running, as if the machine had booted.
  EXPECT_EQ(Status(automatic).dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(Status(forced).dwCurrentState, SERVICE_STOPPED);
}

// The chain is Top on Middle on Base, so Top depends on Base indirectly. Both must appear in the
// list for Base.
TEST_F(Services, DependentsMustStopFirstAndAreListedDeepestFirst) {
  SC_HANDLE base = Create(L"Base");
  SC_HANDLE middle = Create(L"Middle", SERVICE_DEMAND_START, L"Base\0");
  SC_HANDLE top = Create(L"Top", SERVICE_DEMAND_START, L"Middle\0");
  ASSERT_TRUE(StartServiceW(top, 0, nullptr));  // starts Middle and Base first
  EXPECT_EQ(Status(base).dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(Status(middle).dwCurrentState, SERVICE_RUNNING);

  DWORD needed = 0, count = 0;
  // This call reports a missing buffer with ERROR_MORE_DATA, unlike the configuration query, which
  // uses ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(EnumDependentServicesW(base, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  std::vector<BYTE> buffer(needed);
  auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
  ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_ACTIVE, list, needed, &needed, &count));
  ASSERT_EQ(count, 2u);
  // Top comes before Middle, so a caller can stop the services in list order without meeting a
  // running dependent.
  EXPECT_STREQ(list[0].lpServiceName, L"Top");
  EXPECT_STREQ(list[1].lpServiceName, L"Middle");

  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(base, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
  // Stopping from the top down clears the way for each next service; Base is accepted once Middle
  // has stopped.
  ASSERT_TRUE(ControlService(top, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(ControlService(middle, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(ControlService(base, SERVICE_CONTROL_STOP, &status));
  // With no active dependents left there is nothing to return, so even a null buffer succeeds.
  EXPECT_TRUE(EnumDependentServicesW(base, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
  EXPECT_EQ(count, 0u);
}

// Deletion only marks the service while handles are open. During that time it can be neither
// deleted again nor started, and its name stays taken.
TEST_F(Services, DeletionWaitsForTheLastHandle) {
  SC_HANDLE h = Create(L"Doomed");
  SC_HANDLE other = OpenServiceW(manager_, L"Doomed", SERVICE_ALL_ACCESS);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(DeleteService(h));
  EXPECT_FALSE(DeleteService(other));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_FALSE(StartServiceW(other, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(CreateServiceW(manager_, L"Doomed", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\x.exe", nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

  // Both handles must go before the service disappears; the check below would still find it if one
  // remained.
  CloseServiceHandle(h);
  CloseServiceHandle(other);
  // Both handles are closed already, so TearDown must not see them.
  open_.clear();
  EXPECT_EQ(OpenServiceW(manager_, L"Doomed", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Four threads open and close the service ten times each, 40 pairs in all. If an update of the
// shared count were lost, the total would be wrong and the deletion at the end would come too
// early or not at all.
TEST_F(Services, HandleCountsSurviveConcurrentUse) {
  SC_HANDLE h = Create(L"Busy");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 10; ++i) {
        SC_HANDLE own = OpenServiceW(manager_, L"Busy", SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(own, &status));
        EXPECT_TRUE(CloseServiceHandle(own));
      }
    });
  for (std::thread& t : threads) t.join();
  // Only the creating handle is left: deleting removes the service when it closes.
  ASSERT_TRUE(DeleteService(h));
  // The manager can no longer open the service after this close, which shows that the 40 pairs
  // left no handle counted.
  CloseServiceHandle(h);
  open_.clear();
  EXPECT_EQ(OpenServiceW(manager_, L"Busy", SERVICE_QUERY_STATUS), nullptr);
}

// The machine's own components ask for a service's state without a handle:
// a settled state is read without the shared state file being written again.
TEST_F(Services, TheMachinesOwnStateQueryWritesNoStateForASettledService) {
  // The start uses one of three steps, the first query below the second, and the next query the
  // last. After that the state is settled.
  SetSetting("/services/Slow", R"({"startCheckpoints": 2})");
  ASSERT_TRUE(StartServiceW(Create(L"Slow"), 0, nullptr));
  DWORD state = 0;
  EXPECT_EQ(winsim::services::QueryServiceState(L"slow", state), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state, SERVICE_START_PENDING);
  EXPECT_EQ(winsim::services::QueryServiceState(L"Slow", state), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state, SERVICE_RUNNING);
  // The state file as it stands: a write replaces it, and then this one has no name left.
  const int held = ::open((root() / "system" / "services.json").c_str(), O_RDONLY | O_CLOEXEC);
  // The open descriptor keeps the old file reachable even if its name is given to a new one, so
  // its link count can be checked afterwards.
  ASSERT_GE(held, 0);
  EXPECT_EQ(winsim::services::QueryServiceState(L"Slow", state), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(state, SERVICE_RUNNING);
  struct stat info {};
  EXPECT_EQ(::fstat(held, &info), 0);
  EXPECT_EQ(info.st_nlink, 1u) << "the state file was written again";
  ::close(held);
  EXPECT_EQ(winsim::services::QueryServiceState(L"Missing", state),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// Damaged content must give an error on queries and starts alike. Starting over with an empty
// state would silently lose the states of all services.
TEST_F(Services, ADamagedStateFileIsReportedAndKept) {
  SC_HANDLE h = Create(L"Fragile");
  const auto file = root() / "system" / "services.json";
  // Written after the service is created, because creating it needs a readable state file.
  WriteFile(L"Z:" + file.wstring(), "{ not json");
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(h, &status));
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  EXPECT_FALSE(StartServiceW(h, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  // The file is read directly from the host to show that the failed calls did not replace it.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
}

// A link at the state's lock file is neither followed nor locked: the call cannot open the state.
TEST_F(Services, ALinkAtTheStateLockIsRefused) {
  SC_HANDLE h = Create(L"Locked");
  const auto lock = root() / "system" / "services.lock";
  // Creating the service has already made the lock file, so it must go before a link can take its
  // name.
  std::filesystem::remove(lock);
  // The target does not exist. If the link were followed on opening, the target would be created,
  // and the last check would find it.
  std::filesystem::create_symlink(root() / "elsewhere", lock);
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(h, &status));
  EXPECT_EQ(GetLastError(), ERROR_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(root() / "elsewhere"));
}

TEST_F(Services, UsersWithoutAdministratorRightsMayOnlyQuery) {
  Create(L"Guarded");
  // Rights are withdrawn after the creation, which needs them. The fixture's manager handle was
  // opened earlier too.
  SetSetting("/isAdmin", "false");
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Connecting is allowed without administrator rights, and such a manager handle is enough to
  // open a service for queries.
  SC_HANDLE connect = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(OpenServiceW(connect, L"Guarded", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE query = OpenServiceW(connect, L"Guarded", SERVICE_QUERY_STATUS);
  ASSERT_NE(query, nullptr);
  // The handle was opened for status queries alone, so starting through it is denied.
  EXPECT_FALSE(StartServiceW(query, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A missing service is reported as missing, not as access denied.
  EXPECT_EQ(OpenServiceW(connect, L"Missing", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(query);
  CloseServiceHandle(connect);
  // The handle was closed on the line above, so a second close must be recognised as invalid.
  EXPECT_FALSE(CloseServiceHandle(connect));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
