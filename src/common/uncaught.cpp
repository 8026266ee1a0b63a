#include "common/uncaught.h"

#include <cstdio>
#include <utility>

namespace vantor {
namespace {

UncaughtHandler& Handler() {
  static UncaughtHandler handler;
  return handler;
}

}  // namespace

std::string ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void SetUncaughtExceptionHandler(UncaughtHandler handler) { Handler() = std::move(handler); }

void HandleUncaughtException(std::exception_ptr error) {
  const std::string text = ExceptionText(std::move(error));
  try {
    if (Handler()) {
      Handler()(text);
      return;
    }
  } catch (...) {
    // The handler itself failed (for example the log cannot be written): fall through.
  }
  std::fprintf(stderr, "UNCAUGHT EXCEPTION: %s\n", text.c_str());
}

}  // namespace vantor
