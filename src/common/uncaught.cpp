#include "common/uncaught.h"

#include <cstdio>
#include <utility>

namespace vantor {
namespace {

UncaughtHandler& Handler() {
  static UncaughtHandler handler;
  return handler;
}

std::string TextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

void SetUncaughtExceptionHandler(UncaughtHandler handler) { Handler() = std::move(handler); }

void HandleUncaughtException(std::exception_ptr error) {
  const std::string text = TextOf(std::move(error));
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
