#pragma once
// The application's handling of errors that escape an event handler: a socket
// notification, a timer tick or a callback. Such an error is passed to one handler,
// which the application sets (the window logs it as "UNCAUGHT EXCEPTION"); the program
// keeps running.
#include <exception>
#include <functional>
#include <string>

namespace vantor {

using UncaughtHandler = std::function<void(const std::string& text)>;

// Replaces the handler; an empty handler restores the default (a line on stderr).
void SetUncaughtExceptionHandler(UncaughtHandler handler);

// The text of an error ("unknown error" for one that carries none).
std::string ExceptionText(std::exception_ptr error);

// Passes the current exception (call inside a catch block) to the handler.
void HandleUncaughtException(std::exception_ptr error);

// Runs fn and passes any exception it throws to the handler. Every entry point from the
// event loop goes through this.
template <class Fn>
void GuardEvent(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
}

}  // namespace vantor
