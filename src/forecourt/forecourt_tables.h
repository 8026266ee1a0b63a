#pragma once
// The forecourt as the controller sees it. One object per process: it outlives the
// protocol server, so a server created again after a configuration change finds and
// reloads the same tables. Tests make a fresh one each.
#include <cstdint>

#include "forecourt/fp_record.h"
#include "forecourt/grade_table.h"

namespace vantor::forecourt {

struct ForecourtTables {
  FpTable fpTable;
  GradeTable gradeTable;
  // The number the next stored transaction receives, 1..9999.
  std::uint16_t transCounter = 1;
  // Layout of every fuelling-point status message (0, 1 or 2), set by each logon.
  std::uint8_t unsoFpStatusMode = 0;
};

}  // namespace vantor::forecourt
