#include "service/ServiceErrors.h"

#include <utility>

#include <winsim/errors.h>

namespace WindowsSystemWrapers {

ServiceErrors::ServiceErrors(std::string message)
    : message_(std::move(message)), lastError_(GetLastError()) {}

}  // namespace WindowsSystemWrapers
