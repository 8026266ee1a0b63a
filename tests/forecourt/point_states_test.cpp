// The state machine of a fuelling point, walked whole: every event in every state value a
// record can hold (with the substate bits the rules look at, set and clear) against the
// rules of the pumps, the requests and the site as they are written here, case by case,
// apart from the machine's own table.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "forecourt/point_states.h"

using namespace vantor::forecourt;

namespace {

using E = PointEvent;

// Written out by hand, so a bit that moves in the machine shows up as a failure here. The frequent
// 0x52 is kSup, kHfb and kAct together.
constexpr std::uint8_t kLp = 0x01, kSup = 0x02, kOff = 0x04, kEs = 0x08, kHfb = 0x10, kErr = 0x20, kAct = 0x40,
                       kPre = 0x80;

// A new event has to be added here and in Expected. One that has rows but is missing from this
// list fails the row test, since nothing would reach its rows.
const std::vector<PointEvent> kEvents = {
    E::Lift,
    E::Drop,
    E::PutBack,
    E::Dispense,
    E::Flow,
    E::FlowStarts,
    E::HangUpEmpty,
    E::HangUpSold,
    E::AuthorisePlain,
    E::AuthorisePreset,
    E::AuthorisePrepay,
    E::Deauthorise,
    E::EmergencyStop,
    E::EmergencyRelease,
    E::Open,
    E::Close,
    E::Lock,
    E::Unlock,
    E::Clear,
    E::ClearToAuthorise,
    E::Start,
    E::Rest,
    E::Reset,
    E::ResetUnconfigured,
    E::Unconfigure,
};

// Every value a record's state byte can hold that matters: the states, the values no
// state has (3, 8, 11), and values past them.
std::vector<int> StateValues() {
  std::vector<int> out;
  for (int s = 0; s <= 15; ++s) out.push_back(s);
  // 16 is the first value past the run above and 255 the largest a byte holds; looking a state up
  // in a set must cope with both.
  out.insert(out.end(), {16, 200, 255});
  return out;
}

// Substate bytes with the bits the rules look at (eStopped, hasFreeBuffer) in every
// combination, next to others.
const std::vector<int> kSubstates = {0x00, kEs, kHfb, kEs | kHfb, 0x52, 0x5A, 0x42, 0x4A, 0xFF, 0xE7, 0x85};

// taken tells a refusal from a move that is allowed but leaves state and bits as they were.
struct Want {
  bool taken = false;
  int state = 0;
  int substates = 0;
  int actions = 0;
};

// A refusal hands back the state and bits it was given and asks for no action.
Want Refused(int s, int sub) { return {false, s, sub, 0}; }
// A move is announced unless its rule says otherwise; passing 0 makes it a silent one.
Want To(int s, int sub, int actions = kAnnounce) { return {true, s, sub, actions}; }

// The next state of an authorisation: Idle -> PreAuthorized, Calling -> Starting,
// Unavailable -> Idle, any other stays.
int Authorised(int s) {
  switch (s) {
    case fpsIdle: return fpsPreAuthorized;
    case fpsCalling: return fpsStarting;
    case fpsUnavailable: return fpsIdle;
    default: return s;
  }
}

// A lift where one is allowed; -1 elsewhere.
int Lifted(int s) {
  switch (s) {
    case fpsIdle: return fpsCalling;
    case fpsPreAuthorized: return fpsStarting;
    case fpsUnavailable: return fpsUnavailableCalling;
    default: return -1;
  }
}

// Serves Start, which must not leave a point in a state that needs a lifted nozzle.
bool NozzleOut(int s) {
  return s == fpsCalling || s == fpsStarting || s == fpsStartingPaused || s == fpsFuelling || s == fpsFuellingPaused ||
         s == fpsUnavailableCalling;
}

Want Expected(PointEvent e, int s, int sub) {
  const bool stopped = (sub & kEs) != 0;
  const bool free = (sub & kHfb) != 0;
  // Common to the three authorisations: 0xE7 loses 0x25 and gains 0x52, which gives 0xD2. The stop
  // bit and an earlier kPre stay; preset and prepay add their own bits on top.
  const int authorised = (sub & ~(kLp | kOff | kErr)) | kSup | kHfb | kAct;
  switch (e) {
    case E::Lift:
      if (Lifted(s) < 0) return Refused(s, sub);
      return To(Lifted(s), sub, s == fpsPreAuthorized ? kAnnounce | kTakeGrade : kAnnounce);
    case E::Drop:
      // Here Drop parts from Lift: where no lift is possible it is still taken and announced, with
      // the state unchanged.
      if (Lifted(s) < 0) return To(s, sub);
      return To(Lifted(s), sub, s == fpsPreAuthorized ? kAnnounce | kTakeGrade : kAnnounce);
    // PutBack, Dispense and Flow move nothing; their result is only whether the step is allowed in
    // this state.
    case E::PutBack: return s == fpsIdle || s == fpsPreAuthorized ? To(s, sub, 0) : Refused(s, sub);
    case E::Dispense: return s == fpsStarting || s == fpsFuelling ? To(s, sub, 0) : Refused(s, sub);
    case E::Flow: return s == fpsStartingPaused || s == fpsFuellingPaused ? Refused(s, sub) : To(s, sub, 0);
    case E::FlowStarts: return To(fpsFuelling, sub);
    case E::HangUpEmpty:
      if (s == fpsCalling) return To(fpsIdle, sub);
      if (s == fpsStarting) return To(fpsPreAuthorized, sub);
      if (s == fpsUnavailableCalling) return To(fpsUnavailable, sub);
      return To(s, sub);
    // Takes away kHfb, so 0x52 becomes 0x42 and the point stays Unavailable until a Clear gives
    // the bit back.
    case E::HangUpSold: return To(fpsUnavailable, sub & ~(kLp | kOff | kHfb | kPre));
    case E::AuthorisePlain: return To(Authorised(s), authorised);
    case E::AuthorisePreset: return To(Authorised(s), authorised | kPre);
    case E::AuthorisePrepay: return To(Authorised(s), authorised | kPre | kLp);
    case E::Deauthorise: return To(fpsIdle, sub & ~(kLp | kPre));
    case E::EmergencyStop:
      if (stopped) return Refused(s, sub);
      return To(s == fpsStarting   ? fpsStartingPaused
                : s == fpsFuelling ? fpsFuellingPaused
                                   : fpsUnavailable,
                sub | kEs, kAnnounce | kTellPumps);
    case E::EmergencyRelease:
      if (!stopped) return Refused(s, sub);
      // The free buffer is asked first: a paused fuelling with 0x4A goes to Unavailable with 0x42,
      // not back to Fuelling.
      return To(!free                    ? fpsUnavailable
                : s == fpsStartingPaused ? fpsStarting
                : s == fpsFuellingPaused ? fpsFuelling
                                         : fpsIdle,
                sub & ~kEs, kAnnounce | kTellPumps);
    case E::Open:
    case E::Close:
      // The range includes 8 and 11, which no state has; 12 and above are taken like the resting
      // states.
      if (s >= 6 && s <= 11) return Refused(s, sub);
      return To(e == E::Open ? fpsIdle : fpsClosed, 0x52);
    case E::Lock: return To(s, sub | kLp);
    case E::Unlock: return To(s, sub & ~kLp);
    case E::Clear: {
      // 0x42 becomes 0x52. A stopped point gets the same bits but keeps its state, which is left
      // for the release to settle.
      const int after = (sub & ~(kLp | kPre)) | kHfb;
      if (stopped) return To(s, after);
      if (s == fpsUnavailable) return To(fpsIdle, after);
      if (s == fpsUnavailableCalling) return To(fpsCalling, after);
      return To(s, after);
    }
    case E::ClearToAuthorise: return To(s, sub & ~kPre, 0);
    case E::Start:
      if (!NozzleOut(s)) return To(s, sub, 0);
      // Must come before the checks on the state: Starting with 0x52 returns to PreAuthorized, but
      // with 0x42 or 0x5A it ends in Unavailable.
      if (stopped || !free) return To(fpsUnavailable, sub, 0);
      if (s == fpsStarting || s == fpsStartingPaused) return To(fpsPreAuthorized, sub, 0);
      if (s == fpsUnavailableCalling) return To(fpsUnavailable, sub, 0);
      return To(fpsIdle, sub, 0);
    case E::Rest: return To(fpsIdle, 0x52, 0);
    // 0x54 differs from the 0x52 of Rest in two bits: kOff is set and kSup is clear.
    case E::Reset: return To(fpsIdle, 0x54);
    case E::ResetUnconfigured: return To(fpsUnconfigured, 0x54);
    case E::Unconfigure: return To(fpsUnconfigured, sub, 0);
  }
  // Reached by an event without a case above. Its zeros do not match the state and bits of nearly
  // every combination walked, so a forgotten event fails the test.
  return {};
}

std::string Name(PointEvent e, int s, int sub) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "event %d in state %d, substates 0x%02X", static_cast<int>(e), s, sub);
  return buf;
}

TEST(PointStates, EveryEventInEveryStateMovesAsTheRulesSay) {
  for (PointEvent e : kEvents)
    for (int s : StateValues())
      for (int sub : kSubstates) {
        SCOPED_TRACE(Name(e, s, sub));
        const Want want = Expected(e, s, sub);
        const PointMove got = NextPoint(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(sub), e);
        EXPECT_EQ(got.taken, want.taken);
        EXPECT_EQ(got.state, want.state);
        EXPECT_EQ(got.substates, want.substates);
        EXPECT_EQ(got.actions, want.actions);
      }
}

TEST(PointStates, EveryRowOfTheTableDecidesSomeCase) {
  // A row that no state and substates reach first is shadowed by the rows before it.
  std::set<const PointRule*> used;
  // The set keeps addresses of rows, so the walk and the check at the end must both use this one
  // object.
  const auto rules = PointRules();
  for (PointEvent e : kEvents)
    for (int s : StateValues())
      for (int sub = 0; sub <= 0xFF; ++sub)
        for (const PointRule& r : rules) {
          // Repeats the choice by hand: the first row that fits event, state, required bits and
          // forbidden bits decides. It runs over all 256 substate bytes, because the short list
          // could miss the one combination a row needs.
          if (r.event != e || !InSet(r.from, static_cast<std::uint8_t>(s)) || (sub & r.whenSet) != r.whenSet ||
              (sub & r.whenClear) != 0)
            continue;
          used.insert(&r);
          break;
        }
  for (std::size_t i = 0; i < rules.size(); ++i)
    EXPECT_TRUE(used.contains(&rules[i])) << "row " << i << " is never the one that decides";
  for (PointEvent e : kEvents) {
    bool has = false;
    for (const PointRule& r : rules) has |= r.event == e;
    EXPECT_TRUE(has) << "event " << static_cast<int>(e) << " has no row";
  }
}

TEST(PointStates, AMoveStoresTheStateTheBitsAndTheLiftedGrade) {
  TFpRecord rec = DefaultFpRecord();
  rec.state = fpsPreAuthorized;
  rec.lockId = 3;
  const PointMove m = MovePoint(rec, E::Lift, 4);
  EXPECT_TRUE(m.taken);
  EXPECT_EQ(rec.state, fpsStarting);
  EXPECT_EQ(rec.gradeid, 4);
  EXPECT_EQ(rec.lockId, 3) << "a move touches the state, the bits and the grade alone";

  // A lift of a calling point: refused, nothing changes.
  TFpRecord calling = DefaultFpRecord();
  calling.state = fpsCalling;
  const TFpRecord before = calling;
  // Both checks are needed: the answer must say refused, and the record, grade included, must be
  // as before.
  EXPECT_FALSE(MovePoint(calling, E::Lift, 4).taken);
  EXPECT_EQ(calling, before);

  // A lift out of Idle calls without a grade.
  TFpRecord idle = DefaultFpRecord();
  MovePoint(idle, E::Lift, 4);
  EXPECT_EQ(idle.state, fpsCalling);
  // Only a lift out of PreAuthorized takes the grade, so the 4 passed in is dropped here.
  EXPECT_EQ(idle.gradeid, 0);
}

TEST(PointStates, TheRequestsTakeAnAuthorisationOnlyWhileIdleOrCalling) {
  for (int s : StateValues()) {
    SCOPED_TRACE(s);
    const auto state = static_cast<std::uint8_t>(s);
    // The rules for the Authorise events accept any state, so this set is what holds a request
    // back, for instance while a point is fuelling.
    EXPECT_EQ(InSet(kAuthorisable, state), s == fpsIdle || s == fpsCalling);
    EXPECT_EQ(InSet(kDeauthorisable, state), s == fpsPreAuthorized);
  }
}

}  // namespace
