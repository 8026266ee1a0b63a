#pragma once
// A gesture the façade has done, as its watchers hear of it (a recording of a session,
// for one): what was done, to which point, with which figures, and whether a person did
// it or a program acting for customers (the customer generator, a scenario).
#include <cstdint>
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
  // The gestures done are numbered from 1 in the order they were done (they are told a
  // little later: see Emulator::gesturesDone).
  std::uint64_t seq = 0;
};

}  // namespace vantor::emulator
