#pragma once
// Reading a set of faults from a file (--faults FILE): a JSON array of fault objects.
#include <string>

#include "faults/fault.h"

namespace vantor::faults {

// The faults of the file, or what is wrong with it (a file that cannot be read, bad
// JSON, or the first bad fault, named by its place and field).
FaultSetParse LoadFaultFile(const std::string& path);

}  // namespace vantor::faults
