// The product's data folder is where the elevated runs start the installer
// copy from and delete in, whoever made it first: an elevated run makes it the
// administrators' own before anything uses it.
#pragma once

#include <stdexcept>

namespace TrelisInstaller {

// The data folder could not be made the administrators' own; what() says why.
class DataRootError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens RootDirPath (made where missing) without passing a link and gives the
// folder it opened owner Administrators and the protected list of the
// administrators through that handle; what the folder holds keeps its own
// rights. Throws DataRootError when it cannot.
void SecureDataRoot();

}  // namespace TrelisInstaller
