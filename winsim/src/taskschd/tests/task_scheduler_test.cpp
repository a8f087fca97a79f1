/*
 * Drives the Task Scheduler's COM interfaces on a simulated machine and checks both the codes they
 * answer and the files they leave in the library's host directory. Most tests take a connected
 * service and its root folder from the fixture, build a daily task and register it under some
 * name. Some place links or broken files in the library directly, going around the interfaces, to
 * see how the service treats them. The last two work on the "Schedule" service instead and check
 * when connecting is refused.
 */
#include <gtest/gtest.h>

#include <winsim/machine.h>
#include <winsim/services.h>
#include <winsim/taskschd.h>
#include <winsim/testing/hostile_files.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class TaskSchedulerTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // S_OK also shows that this is the first initialization on the thread; a repeated one would
    // answer S_FALSE.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    // COM ends before the machine it runs on is torn down. The interface pointers local to a test
    // body are already released by now.
    CoUninitialize();
    MachineTest::TearDown();
  }

  // Uses EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
  // returns void. The four empty variants mean the local machine and the current user.
  ITaskServicePtr Connected() {
    ITaskServicePtr service;
    EXPECT_EQ(service.CreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t()), S_OK);
    return service;
  }

  ITaskFolderPtr RootFolder(ITaskServicePtr service) {
    ITaskFolderPtr root;
    EXPECT_EQ(service->GetFolder(_bstr_t(L"\\"), &root), S_OK);
    return root;
  }

  // A definition of a daily task running `path`, with run level `level`.
  ITaskDefinitionPtr DailyTask(ITaskServicePtr service, const wchar_t* interval = L"PT4H",
                               TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_HIGHEST) {
    ITaskDefinitionPtr task;
    EXPECT_EQ(service->NewTask(0, &task), S_OK);
    IRegistrationInfoPtr info;
    task->get_RegistrationInfo(&info);
    info->put_Author(_bstr_t(L"Author Name"));
    info->put_Version(_bstr_t(L"1.2.3.4"));
    IPrincipalPtr principal;
    task->get_Principal(&principal);
    principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    // S-1-5-4 is the well-known SID of the INTERACTIVE group, in keeping with the interactive
    // token above.
    principal->put_GroupId(_bstr_t(L"S-1-5-4"));
    principal->put_RunLevel(level);
    ITaskSettingsPtr settings;
    task->get_Settings(&settings);
    settings->put_StartWhenAvailable(VARIANT_TRUE);
    ITriggerCollectionPtr triggers;
    task->get_Triggers(&triggers);
    ITriggerPtr trigger;
    EXPECT_EQ(triggers->Create(TASK_TRIGGER_DAILY, &trigger), S_OK);
    // The collection hands out the general trigger interface; the days interval is only on the
    // daily one, so the pointer is converted by asking the object for that interface.
    IDailyTriggerPtr daily(trigger.GetInterfacePtr());
    daily->put_StartBoundary(_bstr_t(L"2026-12-13T10:00:00Z"));
    daily->put_DaysInterval(1);
    IRepetitionPatternPtr repetition;
    daily->get_Repetition(&repetition);
    // The repetition lasts 95 days. The interval comes from the caller, which lets a test pass one
    // that does not fit.
    repetition->put_Duration(_bstr_t(L"P95D"));
    repetition->put_Interval(_bstr_t(interval));
    IActionCollectionPtr actions;
    task->get_Actions(&actions);
    IActionPtr action;
    EXPECT_EQ(actions->Create(TASK_ACTION_EXEC, &action), S_OK);
    // As with the trigger, path and arguments are only on the more specific interface.
    IExecActionPtr exec(action.GetInterfacePtr());
    exec->put_Path(_bstr_t(L"C:\\ProgramData\\App\\app.exe"));
    exec->put_Arguments(_bstr_t(L"/check"));
    return task;
  }

  // Returns the HRESULT unchecked so that tests can expect failures too. TASK_CREATE_OR_UPDATE
  // lets the same name be registered twice, the second replacing the first.
  HRESULT Register(ITaskFolderPtr folder, const wchar_t* name, ITaskDefinitionPtr task,
                   IRegisteredTask** registered = nullptr) {
    return folder->RegisterTaskDefinition(_bstr_t(name), task, TASK_CREATE_OR_UPDATE, _variant_t(),
                                          _variant_t(), TASK_LOGON_INTERACTIVE_TOKEN, _variant_t(L""),
                                          registered);
  }

  // `path` must start with a backslash, as it is appended straight to the library's directory. A
  // file that cannot be opened gives an empty string.
  std::string TaskFile(const wchar_t* path) {
    std::ifstream in(Host(std::wstring(L"C:\\Windows\\System32\\Tasks") + path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // GetErrorInfo hands over the thread's error object and clears it, so a failure's text can be
  // read once, and should be read before another COM call.
  static std::wstring LastErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return L"";
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->Release();
    // The text is copied before SysFreeString frees it, and a null BSTR becomes an empty string.
    std::wstring description = text ? text : L"";
    SysFreeString(text);
    return description;
  }
};

TEST_F(TaskSchedulerTest, RegisteredTaskIsStoredAsTaskXmlInItsFolder) {
  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  ITaskFolderPtr maker, product;
  ASSERT_EQ(root->CreateFolder(_bstr_t(L"Maker"), _variant_t(), &maker), S_OK);
  ASSERT_EQ(maker->CreateFolder(_bstr_t(L"Product"), _variant_t(), &product), S_OK);
  IRegisteredTaskPtr registered;
  ASSERT_EQ(Register(product, L"Updater", DailyTask(service), &registered), S_OK);
  BSTR path = nullptr;
  registered->get_Path(&path);
  EXPECT_STREQ(path, L"\\Maker\\Product\\Updater");
  SysFreeString(path);

  const std::string bytes = TaskFile(L"\\Maker\\Product\\Updater");
  // The size has to be certain before the mark is cut off: substr(2) on a shorter view would
  // throw.
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of UTF-16 little-endian; the XML starts after it.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::wstring xml = winsim::FromUtf16Le(std::string_view(bytes).substr(2));
  // Each fragment is searched for on its own, so the order of the elements and the white space
  // between them stay free.
  for (const wchar_t* expected :
       {L"encoding=\"UTF-16\"", L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"",
        L"<Author>Author Name</Author>", L"<Version>1.2.3.4</Version>",
        L"<URI>\\Maker\\Product\\Updater</URI>", L"<Interval>PT4H</Interval>", L"<Duration>P95D</Duration>",
        L"<StartBoundary>2026-12-13T10:00:00Z</StartBoundary>", L"<DaysInterval>1</DaysInterval>",
        L"<GroupId>S-1-5-4</GroupId>", L"<RunLevel>HighestAvailable</RunLevel>",
        L"<StartWhenAvailable>true</StartWhenAvailable>", L"<Enabled>true</Enabled>",
        L"<Command>C:\\ProgramData\\App\\app.exe</Command>", L"<Arguments>/check</Arguments>"})
    EXPECT_NE(xml.find(expected), std::wstring::npos) << winsim::ToUtf8(expected);

  // Registering again replaces the task; switching it off rewrites its file.
  ASSERT_EQ(Register(product, L"Updater", DailyTask(service)), S_OK);
  // A count of 1 after two registrations of "Updater" shows that the second replaced the first.
  IRegisteredTaskCollectionPtr tasks;
  ASSERT_EQ(product->GetTasks(0, &tasks), S_OK);
  LONG count = 0;
  tasks->get_Count(&count);
  EXPECT_EQ(count, 1);
  IRegisteredTaskPtr task;
  ASSERT_EQ(product->GetTask(_bstr_t(L"Updater"), &task), S_OK);
  ASSERT_EQ(task->put_Enabled(VARIANT_FALSE), S_OK);
  // Starts with the opposite value, so the check passes only if get_Enabled really writes its
  // result.
  VARIANT_BOOL enabled = VARIANT_TRUE;
  ASSERT_EQ(task->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_FALSE);
  // No instance was started, and stopping the task still succeeds.
  EXPECT_EQ(task->Stop(0), S_OK);
}

TEST_F(TaskSchedulerTest, FoldersAreFoundWithoutRegardToCaseAndListedInNameOrder) {
  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  // Created out of order and in mixed case on purpose: a plain comparison of character codes would
  // put "beta" after "Gamma", as capitals come first.
  for (const wchar_t* name : {L"beta", L"Alpha", L"Gamma"})
    ASSERT_EQ(root->CreateFolder(_bstr_t(name), _variant_t(), nullptr), S_OK);
  EXPECT_EQ(root->CreateFolder(_bstr_t(L"ALPHA"), _variant_t(), nullptr),
            HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  // Read right after the failing call, before another one can change the error object.
  EXPECT_EQ(LastErrorDescription(), L"Cannot create a file when that file already exists.");

  ITaskFolderCollectionPtr folders;
  ASSERT_EQ(root->GetFolders(0, &folders), S_OK);
  LONG count = 0;
  folders->get_Count(&count);
  ASSERT_EQ(count, 3);
  std::wstring names;
  // The collection counts from 1, so the last index is `count` itself.
  for (LONG i = 1; i <= count; ++i) {
    ITaskFolderPtr folder;
    ASSERT_EQ(folders->get_Item(_variant_t(static_cast<long>(i)), &folder), S_OK);
    BSTR name = nullptr;
    folder->get_Name(&name);
    names += std::wstring(name) + L";";
    SysFreeString(name);
  }
  EXPECT_EQ(names, L"Alpha;beta;Gamma;");
  ITaskFolderPtr found;
  // A path with a leading backslash counts from the root, and its spelling need not match the
  // stored "Gamma".
  EXPECT_EQ(root->GetFolder(_bstr_t(L"\\GAMMA"), &found), S_OK);
}

// Links in the library lead nowhere: a folder linked outside is neither opened nor written through, a
// task file linked outside is not read, and a link back up is not listed.
TEST_F(TaskSchedulerTest, LinksInTheLibraryAreNeitherFollowedNorWrittenThrough) {
  namespace fs = std::filesystem;
  const fs::path tasks = Host(L"C:\\Windows\\System32\\Tasks");
  const fs::path outside = Host(L"C:\\Users\\Public\\Outside");
  // The library directory is made by hand because the links have to be in place before the service
  // is first used.
  fs::create_directories(tasks);
  fs::create_directories(outside);
  std::ofstream(outside / "Secret") << "not a task";
  // The three links cover different ways out: a folder outside the library, the parent directory,
  // and a single file outside.
  fs::create_directory_symlink(outside, tasks / "Maker");
  fs::create_directory_symlink("..", tasks / "Loop");
  fs::create_symlink(outside / "Secret", tasks / "Planted");

  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  ASSERT_EQ(root->CreateFolder(_bstr_t(L"Real"), _variant_t(), nullptr), S_OK);
  ITaskFolderPtr folder;
  // To a lookup the link is not a folder, hence "not found", yet its name is taken, so creating
  // "Maker" just below answers "already exists".
  EXPECT_EQ(root->GetFolder(_bstr_t(L"\\Maker"), &folder), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(root->CreateFolder(_bstr_t(L"Maker"), _variant_t(), nullptr),
            HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  // Here the link is in the middle of the path. Creation must stop at it, or Product would appear
  // in the outside folder.
  EXPECT_EQ(root->CreateFolder(_bstr_t(L"Maker\\Product"), _variant_t(), nullptr),
            HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
  // Only the failure matters in these calls, not which code it has.
  EXPECT_NE(Register(root, L"Maker\\Updater", DailyTask(service)), S_OK);
  EXPECT_NE(Register(root, L"Planted", DailyTask(service)), S_OK);
  IRegisteredTaskPtr task;
  EXPECT_NE(root->GetTask(_bstr_t(L"Planted"), &task), S_OK);

  ITaskFolderCollectionPtr folders;
  ASSERT_EQ(root->GetFolders(0, &folders), S_OK);
  LONG count = 0;
  folders->get_Count(&count);
  EXPECT_EQ(count, 1) << "only the real folder";
  IRegisteredTaskCollectionPtr registered;
  // Hidden tasks are asked for as well, so a count of 0 means that "Planted" is left out
  // altogether and not merely treated as hidden.
  ASSERT_EQ(root->GetTasks(TASK_ENUM_HIDDEN, &registered), S_OK);
  registered->get_Count(&count);
  EXPECT_EQ(count, 0);

  // The outside folder is the real proof: it must still hold just "Secret" with its old text,
  // whatever codes the calls above returned.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(outside))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"Secret"});
  std::ifstream secret(outside / "Secret");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "not a task");
}

TEST_F(TaskSchedulerTest, FailuresAnswerTheServicesCodes) {
  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  ITaskFolderPtr folder;
  ASSERT_EQ(root->CreateFolder(_bstr_t(L"Maker"), _variant_t(), &folder), S_OK);
  IRegisteredTaskPtr task;

  EXPECT_EQ(folder->GetTask(_bstr_t(L"Missing"), &task), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(folder->DeleteTask(_bstr_t(L"Missing"), 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(root->GetFolder(_bstr_t(L"\\Nowhere"), &folder), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Fetches the folder again, since the failed call before it was given the same pointer to fill.
  EXPECT_EQ(root->GetFolder(_bstr_t(L"\\Maker"), &folder), S_OK);

  // Three intervals that must be refused: one that is no ISO 8601 duration, one of ten seconds,
  // and one of 96 days, which is longer than the 95 days the repetition lasts.
  EXPECT_EQ(Register(folder, L"Bad", DailyTask(service, L"4 hours")), SCHED_E_INVALIDVALUE);
  EXPECT_EQ(Register(folder, L"Bad", DailyTask(service, L"PT10S")), SCHED_E_INVALIDVALUE);
  EXPECT_EQ(Register(folder, L"Bad", DailyTask(service, L"P96D")), SCHED_E_INVALIDVALUE);
  // The double quote is among the characters that IsValidName in store.cpp refuses.
  EXPECT_EQ(Register(folder, L"Bad\"Name", DailyTask(service)), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));

  ASSERT_EQ(Register(folder, L"Updater", DailyTask(service)), S_OK);
  // The order matters: deletion is refused while "Updater" is inside and succeeds once the task is
  // gone. The task is deleted as "updater" to check that case is ignored here too.
  EXPECT_EQ(root->DeleteFolder(_bstr_t(L"Maker"), 0), HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
  ASSERT_EQ(folder->DeleteTask(_bstr_t(L"updater"), 0), S_OK);
  EXPECT_EQ(root->DeleteFolder(_bstr_t(L"Maker"), 0), S_OK);
}

TEST_F(TaskSchedulerTest, HiddenAndDamagedTasks) {
  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  ITaskDefinitionPtr hidden = DailyTask(service);
  ITaskSettingsPtr settings;
  hidden->get_Settings(&settings);
  settings->put_Hidden(VARIANT_TRUE);
  ASSERT_EQ(Register(root, L"Hidden", hidden), S_OK);
  ASSERT_EQ(Register(root, L"Visible", DailyTask(service)), S_OK);
  // Written straight into the library's directory, because registering would never produce such
  // cut-off XML.
  WriteFile(L"C:\\Windows\\System32\\Tasks\\Damaged", "<Task");

  LONG count = 0;
  IRegisteredTaskCollectionPtr tasks;
  ASSERT_EQ(root->GetTasks(0, &tasks), S_OK);
  tasks->get_Count(&count);
  EXPECT_EQ(count, 2);  // "Damaged" and "Visible"
  // The flag adds the hidden task to the two from before, so 2 + 1 = 3.
  ASSERT_EQ(root->GetTasks(TASK_ENUM_HIDDEN, &tasks), S_OK);
  tasks->get_Count(&count);
  EXPECT_EQ(count, 3);

  IRegisteredTaskPtr task;
  // A damaged task is listed and can be deleted, but it cannot be opened.
  EXPECT_EQ(root->GetTask(_bstr_t(L"Damaged"), &task), SCHED_E_MALFORMEDXML);
  EXPECT_EQ(root->GetTask(_bstr_t(L"Visible"), &task), S_OK);
  EXPECT_EQ(root->DeleteTask(_bstr_t(L"Damaged"), 0), S_OK);
}

// Takes over the fixture's helpers and runs its test once for each kind of HostileFile.
class HostileTask : public TaskSchedulerTest,
                    public ::testing::WithParamInterface<winsim::testing::HostileFile> {};

// What stands in a task file's place is a damaged task, read at once, and
// deleting it removes only the entry itself.
TEST_P(HostileTask, IsADamagedTaskAndIsDeletedAlone) {
  using winsim::testing::HostileFile;
  if (GetParam() == HostileFile::SwappedFolder)
    GTEST_SKIP() << "the store is read on the host by winsim itself: no program opens its folder, so no swap "
                    "can come between";
  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  // A properly registered task serves twice: its XML is material for the hostile file, and its
  // survival shows that deleting the other one touched nothing else.
  ASSERT_EQ(Register(root, L"Genuine", DailyTask(service)), S_OK);
  const auto genuine = Host(L"C:\\Windows\\System32\\Tasks\\Genuine");
  std::ifstream in(genuine, std::ios::binary);
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto hostile = Host(L"C:\\Windows\\System32\\Tasks\\Hostile");
  // 1u << 20 is 1,048,576 bytes, the same value as kMaxTaskFileSize in store.h.
  winsim::testing::MakeHostileFile(GetParam(), hostile, 1u << 20, xml);

  IRegisteredTaskPtr task;
  // A folder, or a link the store does not follow, is no task at all.
  if (GetParam() == HostileFile::Folder || GetParam() == HostileFile::LinkToDevice ||
      GetParam() == HostileFile::LinkOutside) {
    // These kinds are not found as tasks, so there is nothing to delete and the test ends after
    // checking the genuine one.
    EXPECT_EQ(root->GetTask(_bstr_t(L"Hostile"), &task), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(root->GetTask(_bstr_t(L"Genuine"), &task), S_OK);
    return;
  }
  EXPECT_EQ(root->GetTask(_bstr_t(L"Hostile"), &task), SCHED_E_MALFORMEDXML);
  EXPECT_EQ(root->DeleteTask(_bstr_t(L"Hostile"), 0), S_OK);
  // symlink_status does not follow links, so a link left behind would still count as existing even
  // if its target were gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(hostile)));
  EXPECT_EQ(root->GetTask(_bstr_t(L"Genuine"), &task), S_OK);
}

// The last argument gives each instance a name made from its kind of file, so a failure shows
// which one it was.
INSTANTIATE_TEST_SUITE_P(Hostile, HostileTask, ::testing::ValuesIn(winsim::testing::HostileFiles()),
                         winsim::testing::HostileFileName);

// DailyTask asks for the highest run level by default, which is refused here. The same name with
// TASK_RUNLEVEL_LUA then succeeds, so the refusal comes from the level and not from registering as
// such.
TEST_F(TaskSchedulerTest, HighestRunLevelNeedsAnAdministrator) {
  SetSetting("/isAdmin", "false");
  ITaskServicePtr service = Connected();
  ITaskFolderPtr root = RootFolder(service);
  EXPECT_EQ(Register(root, L"Task", DailyTask(service)), E_ACCESSDENIED);
  EXPECT_EQ(Register(root, L"Task", DailyTask(service, L"PT4H", TASK_RUNLEVEL_LUA)), S_OK);
}

// Registers the machine's "Schedule" service, stopped until started.
SC_HANDLE RegisterScheduleService(SC_HANDLE manager) {
  // The caller owns the returned handle and closes it. SERVICE_DEMAND_START means that creating
  // the service does not start it.
  return CreateServiceW(manager, L"Schedule", L"Task Scheduler", SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                        L"C:\\Windows\\system32\\svchost.exe -k netsvcs", nullptr, nullptr, nullptr, nullptr,
                        nullptr);
}

TEST_F(TaskSchedulerTest, ConnectFailsWhileTheScheduleServiceIsStopped) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE schedule = RegisterScheduleService(manager);
  ASSERT_NE(schedule, nullptr);
  ITaskServicePtr service;
  // Creating the object works while the service is stopped; the state matters only once Connect is
  // called.
  ASSERT_EQ(service.CreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t()),
            SCHED_E_SERVICE_NOT_RUNNING);
  EXPECT_EQ(LastErrorDescription(), L"The Task Scheduler service is not running.");
  ITaskFolderPtr root;
  // The failed Connect leaves the object unconnected, and asking it for a folder has its own code.
  EXPECT_EQ(service->GetFolder(_bstr_t(L"\\"), &root), HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED));

  ASSERT_TRUE(StartServiceW(schedule, 0, nullptr));
  // The same object connects once the service runs, so the earlier failure is not remembered.
  EXPECT_EQ(service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t()), S_OK);
  CloseServiceHandle(schedule);
  CloseServiceHandle(manager);
}

// A service state that cannot be read says nothing about whether the service
// runs: connecting fails with that error rather than going ahead.
TEST_F(TaskSchedulerTest, ConnectFailsWhenTheScheduleServiceStateCannotBeRead) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE schedule = RegisterScheduleService(manager);
  ASSERT_NE(schedule, nullptr);
  // The service is started first so that being stopped cannot be the reason for the failure below.
  ASSERT_TRUE(StartServiceW(schedule, 0, nullptr));
  // The state is damaged last, after the service manager has finished creating and starting the
  // service.
  WriteFile(L"Z:" + (root() / "system" / "services.json").wstring(), "{ not json");
  ITaskServicePtr service;
  ASSERT_EQ(service.CreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(service->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t()),
            HRESULT_FROM_WIN32(ERROR_FILE_INVALID));
  // Set to true beforehand, so that the expected false must come from the call.
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(service->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  CloseServiceHandle(schedule);
  CloseServiceHandle(manager);
}

}  // namespace
