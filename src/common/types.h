#pragma once
#include <cstdint>
#include <vector>

namespace vantor {

// One message body or one encoded frame.
using TData = std::vector<std::uint8_t>;

}  // namespace vantor
