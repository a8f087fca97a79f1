// The objects of a task definition: registration info, principal, settings,
// triggers and actions, all views of one TaskData.
#pragma once

#include <memory>

#include <winsim/taskschd.h>

#include "definition.h"

namespace winsim::taskschd {

// A new definition object over `data` (one reference for the caller).
ITaskDefinition* NewDefinition(std::shared_ptr<TaskData> data);
// The data behind a definition object of this area; null for another object.
std::shared_ptr<TaskData> DataOf(ITaskDefinition* definition);

}  // namespace winsim::taskschd
