// The check of the installer's own signature before a flow that runs its
// packages: a broken signature is shown to the user and ends the flow.
#pragma once

namespace TrelisInstaller {

class ISignatureCheck {
 public:
  virtual ~ISignatureCheck() = default;
  // True when the signature verifies; otherwise the user was told.
  virtual bool CheckSignature() = 0;
};

}  // namespace TrelisInstaller
