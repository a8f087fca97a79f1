// The product's daily update task in the Task Scheduler library:
// \Corvanel Software\Quorvel 20\Installer updater starts the installed
// installer copy with "/check-updates" every day and every four hours after
// that, with the highest rights of the interactive user.
//
// Each operation initialises COM (single-threaded apartment) on the calling
// thread for its duration, logs and swallows every scheduler failure and
// answers whether it succeeded.
#pragma once

namespace TrelisInstaller {

// Registers the task, replacing one of that name.
bool AddTask();
// Deletes the task, then the product's and the maker's folders when empty.
bool RemoveTask();
// While the product's main module is installed, switches its registered task
// on again when it is off (a removal of an earlier version, ended part way,
// left it so); true when it did.
bool EnableTaskOfInstalledProduct();
// Stops the task's running instances; false when there is no task.
bool StopTask();
// Whether the task is registered.
bool HasTask();
// Whether the task is registered and switched on.
bool IsTaskEnabled();

}  // namespace TrelisInstaller
