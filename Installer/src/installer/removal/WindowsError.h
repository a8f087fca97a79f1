// Windows error codes as std::error_code: the message is the system's text
// of the code, the value the code itself.
#pragma once

#include <system_error>

namespace RemovalTool {

const std::error_category& WindowsCategory();

}  // namespace RemovalTool
