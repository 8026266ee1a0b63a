#pragma once
// Protocol grades and configuration slots. A POS knows the grades by protocol grade id:
// the configured slots that have a name and a price, counted in slot order, so protocol
// grade i is the i-th of them and a slot without name or price has no id.
#include <array>
#include <vector>

#include "config/config_model.h"

namespace vantor::config {

// The slots (1..8) that are protocol grades, in order: element i - 1 is the slot of
// protocol grade i.
std::vector<int> ProtocolGradeSlots(const config::ConfigModel& config);

// The slot of protocol grade id; 0 when no configured grade has that id.
int SlotOfProtocolGrade(const config::ConfigModel& config, int id);

// The protocol grade id of every slot 1..8 ([slot]; 0 for a slot the POS does not see).
std::array<int, kGradeCount + 1> ProtocolGradeIds(const config::ConfigModel& config);

}  // namespace vantor::config
