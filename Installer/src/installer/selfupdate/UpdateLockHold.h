// The update lock as one step of the self-update chain holds it: given up
// when the step ends by any way, or earlier, just before the last step starts
// the installed copy.
#pragma once

namespace TrelisInstaller {

class UpdateLockHold {
 public:
  UpdateLockHold() = default;
  ~UpdateLockHold();
  UpdateLockHold(const UpdateLockHold&) = delete;
  UpdateLockHold& operator=(const UpdateLockHold&) = delete;

  // Gives the lock up now; the end of the step then leaves it alone.
  void Release();

 private:
  bool released_ = false;
};

}  // namespace TrelisInstaller
