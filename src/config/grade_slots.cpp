/*
 * Maps grade slots to protocol grade ids and back, rebuilding the slot list from the configuration
 * on each call, so a changed name or price can renumber later grades.
 */
#include "config/grade_slots.h"

namespace vantor::config {

std::vector<int> ProtocolGradeSlots(const config::ConfigModel& config) {
  std::vector<int> slots;
  for (int k = 1; k <= config::kGradeCount; ++k) {
    const config::TGrade& g = config.Grades[static_cast<std::size_t>(k)];
    if (!g.name.Empty() && g.price > 0) slots.push_back(k);
  }
  return slots;
}

int SlotOfProtocolGrade(const config::ConfigModel& config, int id) {
  const std::vector<int> slots = ProtocolGradeSlots(config);
  // The range test runs before the cast and index, so zero, negative or too large ids give 0.
  return id >= 1 && static_cast<std::size_t>(id) <= slots.size() ? slots[static_cast<std::size_t>(id - 1)] : 0;
}

std::array<int, kGradeCount + 1> ProtocolGradeIds(const config::ConfigModel& config) {
  std::array<int, kGradeCount + 1> ids{};
  const std::vector<int> slots = ProtocolGradeSlots(config);
  // With slots 1, 3 and 4 listed, ids[3] becomes 2 and ids[2] stays 0.
  for (std::size_t i = 0; i < slots.size(); ++i) ids[static_cast<std::size_t>(slots[i])] = static_cast<int>(i + 1);
  return ids;
}

}  // namespace vantor::config
