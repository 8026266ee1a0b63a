#pragma once
// A gesture the façade has done, as its watchers hear of it (a recording of a session,
// for one): what was done, to which point, with which figures, and whether a person did
// it or a program acting for customers (the customer generator, a scenario).
#include <optional>

#include "faults/fault.h"
#include "simulator/fuelling.h"
#include "simulator/simulator_model.h"

namespace vantor::emulator {

struct Gesture {
  enum class Kind { Lift, Flow, HangUp, Dispense, AddFault };
  Kind kind = Kind::Lift;
  int fp = 0;
  int nozzle = 0;                             // Lift
  int rate = 0;                               // Flow
  simulator::FlowLimits target;               // Dispense: the volume or the amount asked
  std::optional<simulator::BookedSale> sale;  // HangUp, Dispense: the sale booked
  faults::Fault fault;                        // AddFault, with its id
  bool byHand = true;
};

}  // namespace vantor::emulator
