// Errors of the translation layer.
#pragma once

#include <stdexcept>
#include <string>

namespace GuiFramework::GetTextLocalization {

namespace _Details {
class _ExceptionBase : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace _Details

class Exception : public _Details::_ExceptionBase {
 public:
  using _ExceptionBase::_ExceptionBase;
};

// what(): "Exception in GuiFramework.GetTextLocalization. Reason: " + reason.
class BadDataException : public Exception {
 public:
  explicit BadDataException(const std::string& reason)
      : Exception("Exception in GuiFramework.GetTextLocalization. Reason: " + reason) {}
};

}  // namespace GuiFramework::GetTextLocalization
