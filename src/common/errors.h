#pragma once
// Error kinds of the system. Every error carries a text; the receive path and the
// application's uncaught-error handler log that text.
#include <stdexcept>
#include <string>

namespace vantor {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value could not be converted (a request field that is missing, a negative number
// handed to a BCD writer).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A state or configuration file could not be opened, read or written.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vantor
