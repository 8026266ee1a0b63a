#pragma once
// Every kind of fault, one unit each (a file of this folder), as kinds.cpp lists them.
#include "faults/kind.h"

namespace vantor::faults::kinds {

// Channel faults that act on frames.
const Kind& Delay();
const Kind& Split();
const Kind& Corrupt();
const Kind& Drop();
const Kind& Silent();
const Kind& Reject();
const Kind& Reply();
const Kind& Duplicate();
const Kind& Reorder();
const Kind& Bandwidth();
// Channel faults that act on connections.
const Kind& Disconnect();
const Kind& Refuse();
const Kind& Cut();
const Kind& Close();
const Kind& HalfOpen();
// Point faults.
const Kind& Offline();
const Kind& Error();
const Kind& Stuck();
const Kind& PriceMismatch();

}  // namespace vantor::faults::kinds
