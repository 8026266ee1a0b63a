#include "wire/message_codes.h"

#include <array>

namespace vantor::wire {
namespace {

// Codes missing from the catalogue keep an empty name. An entry above kHighestRequestCode would
// index past the array and stop the build.
constexpr std::array<std::string_view, kHighestRequestCode + 1> MakeNames() {
  std::array<std::string_view, kHighestRequestCode + 1> t{};
#define VANTOR_REQUEST_NAME(code, name) t[code] = #name;
  VANTOR_REQUEST_CATALOGUE(VANTOR_REQUEST_NAME)
#undef VANTOR_REQUEST_NAME
  return t;
}

constexpr auto kNames = MakeNames();

}  // namespace

std::string_view RequestName(int code) {
  if (code < 0 || code > kHighestRequestCode) return {};
  return kNames[static_cast<std::size_t>(code)];
}

std::string ReplyName(int requestCode) {
  const std::string_view name = RequestName(requestCode);
  if (name.empty()) return {};
  constexpr std::string_view kSuffix = "Request";
  const std::string_view stem = name.ends_with(kSuffix) ? name.substr(0, name.size() - kSuffix.size()) : name;
  return std::string(stem) + "Reply";
}

}  // namespace vantor::wire
