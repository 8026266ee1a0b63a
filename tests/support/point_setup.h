#pragma once
// Test set-up that puts a fuelling point's record straight into a state, as no part of the
// program may: the program moves points only through their state machine
// (forecourt/point_states.h). The names are the operations the controller has for it,
// and for reading two of its bits.
#include <cstdint>

#include "forecourt/forecourt.h"

namespace vantor::test {

inline void SetFpstate(forecourt::Forecourt& fc, int fpid, std::uint8_t state) {
  if (forecourt::TFpRecord* r = fc.Find(fpid)) r->state = state;
}

inline void setGradeId(forecourt::Forecourt& fc, int fpid, std::uint8_t gradeid) {
  if (forecourt::TFpRecord* r = fc.Find(fpid)) r->gradeid = gradeid;
}

// Stores state and substates (unless both are 255, which only reports), then broadcasts
// the point's status.
inline void StateChange(forecourt::Forecourt& fc, int fpid, std::uint8_t state, std::uint8_t substates) {
  forecourt::TFpRecord* r = fc.Find(fpid);
  if (r && !(state == 255 && substates == 255)) {
    r->state = state;
    r->substates = substates;
  }
  fc.StateChange(fpid);
}

// The same with the substate bits as eight flags, bit 0 first.
inline void StateChange(forecourt::Forecourt& fc, int fpid, std::uint8_t state, bool lockedByPOS, bool isSupervised,
                        bool offLine, bool eStopped, bool hasFreeBuffer, bool isInErrorState, bool hasActiveGrades,
                        bool isPreset) {
  const bool flags[8] = {lockedByPOS,   isSupervised,   offLine,         eStopped,
                         hasFreeBuffer, isInErrorState, hasActiveGrades, isPreset};
  std::uint8_t substates = 0;
  for (int b = 0; b < 8; ++b)
    if (flags[b]) substates = static_cast<std::uint8_t>(substates | (1u << b));
  StateChange(fc, fpid, state, substates);
}

inline bool IsEstopped(const forecourt::Forecourt& fc, int fpid) {
  return (fc.GetFpSubState(fpid) & (1u << forecourt::eStopped)) != 0;
}

inline bool HasFreeBuffer(const forecourt::Forecourt& fc, int fpid) {
  return (fc.GetFpSubState(fpid) & (1u << forecourt::hasFreeBuffer)) != 0;
}

}  // namespace vantor::test
