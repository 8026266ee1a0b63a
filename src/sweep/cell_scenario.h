#pragma once
// The scenarios a sweep runs, written as the scenario reader takes them, so that the
// scenario runner does the prompts, the isolation (the faults removed, the forecourt
// cleared with the numbering going on) and the judging of each, as for any scenario.
//
// Every one makes the same sale, the ready-made suite's postpay sale: a customer lifts a
// nozzle of the point, the POS authorises it, the customer takes the volume and hangs up,
// the POS reads and clears the sale, and says, asked through a prompt, what it booked.
// The baseline makes it plainly; a cell first switches its fault on (and runs what the
// fault needs beside the sale), gives the POS's recovery the bound instead of the checks'
// act time, and the sale's steps have the bound each.
#include <string>

#include "checks/finding.h"
#include "sweep/fault_kinds.h"
#include "sweep/settings.h"

namespace vantor::sweep {

// The name the sweep's scenarios are read under (their "file").
inline constexpr const char* kScenarioName = "sweep";

// The baseline sale, from which the sweep learns the requests the POS uses.
std::string BaselineText(const Settings& s);
// One cell: the kind's fault aimed at the request once, during the sale. `now`: the
// checks' thresholds in force, which the cell only ever loosens.
std::string CellText(const Settings& s, const Aim& aim, const FaultKind& kind, const checks::Thresholds& now);

}  // namespace vantor::sweep
