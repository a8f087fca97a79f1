// The product's update task as a removal ended part way left it in earlier
// versions of the installer: registered and switched off.
#pragma once

namespace installer_test {

// Switches the product's registered update task off; false when there is none.
bool SwitchTaskOff();

}  // namespace installer_test
