#pragma once
// The state machine of a fuelling point, written once: what every event does to a point's
// main state and substate bits, as one table of (state, event) -> (next state, actions).
// The pumps (the simulator: lifts, flow, hang-ups, the authorisations the server hands
// them), the requests (open, close, the emergency stop and its release, locks, clears) and
// the site (start, reset, layout) all move a point through it; nothing else writes a
// point's state.
//
// An event that has no row for the point's state (and bits) is not taken: nothing changes
// and nothing is announced. A lift out of a state it is not allowed in, an open during a
// fuelling, a second emergency stop are such events.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "forecourt/fp_record.h"

namespace vantor::forecourt {

enum class PointEvent : std::uint8_t {
  // The pumps.
  Lift,         // a nozzle is lifted, where a lift is allowed
  Drop,         // a nozzle dropped on its point's drop target: lifted in any state
  PutBack,      // the nozzles put back in their holsters without a fuelling
  Dispense,     // fuel made to flow (the flow-rate control, a dispense): the point stays
  Flow,         // a flow step of a lifted nozzle: the point stays
  FlowStarts,   // the volume has passed the start of a fuelling
  HangUpEmpty,  // the nozzle hung up with nothing dispensed
  HangUpSold,   // the nozzle hung up after a fuelling: the sale is booked
  // The controller's side: the requests and what they hand to the pumps.
  AuthorisePlain,    // an authorisation without a preset (and the one after a clear)
  AuthorisePreset,   // with a volume or amount preset (any kind but the prepay's)
  AuthorisePrepay,   // a prepay: the preset of kind 3, which also locks the point
  Deauthorise,       // the authorisation ends (the lock with it)
  EmergencyStop,     // an emergency stop is set
  EmergencyRelease,  // and released
  Open,
  Close,
  Lock,              // a POS locks the buffered sale (ReadTransRequest)
  Unlock,            // and releases it (UnlockTransRequest)
  Clear,             // a POS cleared the buffered sale: the buffer is free again
  ClearToAuthorise,  // the controller's clear: the buffer is left to the authorisation after it
  // The site.
  Start,              // the point as loaded at start: its nozzles are in their holsters
  Rest,               // the forecourt cleared: the point at rest, idle
  Reset,              // the default configuration: a configured point
  ResetUnconfigured,  // the default configuration: a point it does not configure
  Unconfigure,        // the layout has no line for the point
};

// What follows a move, besides the new state and bits.
enum PointAction : std::uint8_t {
  kAnnounce = 1u << 0,   // the point's status is broadcast once the move is made
  kTellPumps = 1u << 1,  // the simulator is told (fstop) before that broadcast
  kTakeGrade = 1u << 2,  // the point's grade becomes the lifted nozzle's
};

// A set of main states (values below 16), or every state value.
using StateSet = std::uint16_t;
inline constexpr StateSet kAnyState = 0xFFFF;
constexpr StateSet States(std::initializer_list<std::uint8_t> states) {
  StateSet set = 0;
  for (std::uint8_t s : states) set = static_cast<StateSet>(set | (1u << s));
  return set;
}
constexpr bool InSet(StateSet set, std::uint8_t state) {
  return set == kAnyState || (state < 16 && ((set >> state) & 1u) != 0);
}

// The next main state of a row that keeps the state, and of one that refuses the event.
inline constexpr std::uint16_t kSameState = 0x100;
inline constexpr std::uint16_t kRefused = 0x200;

// One row: the event, in a state of `from` whose substates have every bit of `whenSet`
// and none of `whenClear`, moves the point to `to`, clears the bits of `clear`, then sets
// those of `set`, and is followed by `actions`. The first row that fits an event counts.
struct PointRule {
  PointEvent event;
  StateSet from;
  std::uint8_t whenSet;
  std::uint8_t whenClear;
  std::uint16_t to;  // a main state, kSameState or kRefused
  std::uint8_t clear;
  std::uint8_t set;
  std::uint8_t actions;
};

// Every row, in the order they are looked at.
std::span<const PointRule> PointRules();

// What an event does to a point in a state.
struct PointMove {
  bool taken = false;  // a row fitted and did not refuse the event
  std::uint8_t state = 0;
  std::uint8_t substates = 0;
  std::uint8_t actions = 0;
};
PointMove NextPoint(std::uint8_t state, std::uint8_t substates, PointEvent event);

// Moves a record: its state and substates become the move's, and its grade `grade` where
// the move takes the lifted nozzle's grade. Returns the move.
PointMove MovePoint(TFpRecord& rec, PointEvent event, std::uint8_t grade = 0);

// Whether a point in this state takes the event (a gesture or a request asks before it
// acts).
inline bool Takes(std::uint8_t state, std::uint8_t substates, PointEvent event) {
  return NextPoint(state, substates, event).taken;
}

// The states in which the controller accepts a POS's authorisation, and its
// deauthorisation. In any other state the request is refused.
inline constexpr StateSet kAuthorisable = States({fpsIdle, fpsCalling});
inline constexpr StateSet kDeauthorisable = States({fpsPreAuthorized});

}  // namespace vantor::forecourt
