#include "faults/kinds/kinds.h"

#include <array>

namespace vantor::faults {
namespace {

// The one table: a line a kind, in the order of the enumeration (FaultKind).
const std::array<const Kind*, kFaultKindCount>& Table() {
  // clang-format off
  static const std::array<const Kind*, kFaultKindCount> table = {
      &kinds::Delay(),
      &kinds::Split(),
      &kinds::Corrupt(),
      &kinds::Drop(),
      &kinds::Silent(),
      &kinds::Disconnect(),
      &kinds::Refuse(),
      &kinds::Offline(),
      &kinds::Error(),
      &kinds::Stuck(),
      &kinds::Reject(),
      &kinds::Reply(),
      &kinds::Duplicate(),
      &kinds::Reorder(),
      &kinds::Bandwidth(),
      &kinds::Cut(),
      &kinds::Close(),
      &kinds::HalfOpen(),
      &kinds::PriceMismatch(),
  };
  // clang-format on
  return table;
}

}  // namespace

std::span<const Kind* const> Kinds() { return Table(); }

const Kind& KindOf(FaultKind kind) { return *Table()[static_cast<std::size_t>(kind)]; }

const Kind* KindNamed(std::string_view name) {
  for (const Kind* k : Table())
    if (k->name() == name) return k;
  return nullptr;
}

}  // namespace vantor::faults
