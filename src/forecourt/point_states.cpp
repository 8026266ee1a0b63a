#include "forecourt/point_states.h"

namespace vantor::forecourt {
namespace {

using enum PointEvent;

// The table's short names: states, substate bits, the sets of states a row applies in.
constexpr std::uint8_t Unconf = fpsUnconfigured, Closed = fpsClosed, Idle = fpsIdle, Calling = fpsCalling,
                       PreAuth = fpsPreAuthorized, Starting = fpsStarting, StartPaused = fpsStartingPaused,
                       Fuelling = fpsFuelling, FuelPaused = fpsFuellingPaused, Unavail = fpsUnavailable,
                       UnavailCalling = fpsUnavailableCalling;

constexpr std::uint8_t Bit(int pos) { return static_cast<std::uint8_t>(1u << pos); }
constexpr std::uint8_t Lk = Bit(lockedByPOS), Sup = Bit(isSupervised), Off = Bit(offLine), Es = Bit(eStopped),
                       Free = Bit(hasFreeBuffer), Err = Bit(isInErrorState), Act = Bit(hasActiveGrades),
                       Pre = Bit(isPreset), All = 0xFF;

template <class... S>
constexpr StateSet In(S... states) {
  return States({static_cast<std::uint8_t>(states)...});
}
constexpr StateSet Any = kAnyState;
constexpr std::uint16_t Same = kSameState, No = kRefused;
constexpr std::uint8_t Ann = kAnnounce, Tell = kTellPumps, Grade = kTakeGrade;

// A point open for business: supervised, with a free buffer and active grades (0x52).
constexpr std::uint8_t OpenBits = Sup | Free | Act;
// What the default configuration gives every point it writes (0x54).
constexpr std::uint8_t ResetBits = Off | Free | Act;
// What an authorisation clears, and sets: without a preset, with one, with a prepay's.
constexpr std::uint8_t AuthClear = Lk | Off | Err, AuthSet = Sup | Free | Act, PresetSet = AuthSet | Pre,
                       PrepaySet = PresetSet | Lk;
// What a booked sale clears: the lock, the buffer's room, the preset (and offLine).
constexpr std::uint8_t Sold = Lk | Off | Free | Pre;
// The states a lifted nozzle makes: calling, starting, fuelling and their pauses.
constexpr StateSet NozzleOut = In(Calling, Starting, StartPaused, Fuelling, FuelPaused, UnavailCalling);
// Of those, the ones that come to rest idle, and authorised.
constexpr StateSet RestIdle = In(Calling, Fuelling, FuelPaused), RestAuthorised = In(Starting, StartPaused);
constexpr StateSet Paused = In(StartPaused, FuelPaused);
// A fuelling under way, which open and close leave alone: 6 up to 11, the pauses and the
// values no state has among them.
constexpr StateSet UnderWay = In(6, 7, 8, 9, 10, 11);

// clang-format off
constexpr PointRule kRules[] = {
  // event            from                    whenSet    whenClear to              clear      set        actions
  // A lift where one is allowed: the point calls, starts (taking the nozzle's grade) or
  // calls while unavailable. A nozzle dropped on its point is lifted in any state.
  {Lift,              In(Idle),               0,         0,        Calling,        0,         0,         Ann},
  {Lift,              In(PreAuth),            0,         0,        Starting,       0,         0,         Ann | Grade},
  {Lift,              In(Unavail),            0,         0,        UnavailCalling, 0,         0,         Ann},
  {Drop,              In(Idle),               0,         0,        Calling,        0,         0,         Ann},
  {Drop,              In(PreAuth),            0,         0,        Starting,       0,         0,         Ann | Grade},
  {Drop,              In(Unavail),            0,         0,        UnavailCalling, 0,         0,         Ann},
  {Drop,              Any,                    0,         0,        Same,           0,         0,         Ann},
  // The nozzles go back by hand only while the point is idle or authorised.
  {PutBack,           In(Idle, PreAuth),      0,         0,        Same,           0,         0,         0},
  // Fuel is made to flow only while the point starts or fuels; a flow step runs unless an
  // emergency stop holds the fuelling. Past the start of a fuelling the point fuels.
  {Dispense,          In(Starting, Fuelling), 0,         0,        Same,           0,         0,         0},
  {Flow,              Paused,                 0,         0,        No,             0,         0,         0},
  {Flow,              Any,                    0,         0,        Same,           0,         0,         0},
  {FlowStarts,        Any,                    0,         0,        Fuelling,       0,         0,         Ann},
  // A hang-up without fuel undoes the lift, and an authorisation survives it; one after a
  // fuelling leaves the point unavailable until its sale is cleared.
  {HangUpEmpty,       In(Calling),            0,         0,        Idle,           0,         0,         Ann},
  {HangUpEmpty,       In(Starting),           0,         0,        PreAuth,        0,         0,         Ann},
  {HangUpEmpty,       In(UnavailCalling),     0,         0,        Unavail,        0,         0,         Ann},
  {HangUpEmpty,       Any,                    0,         0,        Same,           0,         0,         Ann},
  {HangUpSold,        Any,                    0,         0,        Unavail,        Sold,      0,         Ann},
  // Authorisations. The requests take them only in kAuthorisable; the one a clear calls
  // after it may come in any state.
  {AuthorisePlain,    In(Idle),               0,         0,        PreAuth,        AuthClear, AuthSet,   Ann},
  {AuthorisePlain,    In(Calling),            0,         0,        Starting,       AuthClear, AuthSet,   Ann},
  {AuthorisePlain,    In(Unavail),            0,         0,        Idle,           AuthClear, AuthSet,   Ann},
  {AuthorisePlain,    Any,                    0,         0,        Same,           AuthClear, AuthSet,   Ann},
  {AuthorisePreset,   In(Idle),               0,         0,        PreAuth,        AuthClear, PresetSet, Ann},
  {AuthorisePreset,   In(Calling),            0,         0,        Starting,       AuthClear, PresetSet, Ann},
  {AuthorisePreset,   In(Unavail),            0,         0,        Idle,           AuthClear, PresetSet, Ann},
  {AuthorisePreset,   Any,                    0,         0,        Same,           AuthClear, PresetSet, Ann},
  {AuthorisePrepay,   In(Idle),               0,         0,        PreAuth,        AuthClear, PrepaySet, Ann},
  {AuthorisePrepay,   In(Calling),            0,         0,        Starting,       AuthClear, PrepaySet, Ann},
  {AuthorisePrepay,   In(Unavail),            0,         0,        Idle,           AuthClear, PrepaySet, Ann},
  {AuthorisePrepay,   Any,                    0,         0,        Same,           AuthClear, PrepaySet, Ann},
  {Deauthorise,       Any,                    0,         0,        Idle,           Lk | Pre,  0,         Ann},
  // The emergency stop holds a start or a fuelling (paused) and makes any other point
  // unavailable; its release resumes them, or leaves the point unavailable while its
  // buffer holds a sale. A second stop, or a release of a point not stopped, is no event.
  {EmergencyStop,     In(Starting),           0,         Es,       StartPaused,    0,         Es,        Ann | Tell},
  {EmergencyStop,     In(Fuelling),           0,         Es,       FuelPaused,     0,         Es,        Ann | Tell},
  {EmergencyStop,     Any,                    0,         Es,       Unavail,        0,         Es,        Ann | Tell},
  {EmergencyRelease,  Any,                    Es,        Free,     Unavail,        Es,        0,         Ann | Tell},
  {EmergencyRelease,  In(StartPaused),        Es | Free, 0,        Starting,       Es,        0,         Ann | Tell},
  {EmergencyRelease,  In(FuelPaused),         Es | Free, 0,        Fuelling,       Es,        0,         Ann | Tell},
  {EmergencyRelease,  Any,                    Es | Free, 0,        Idle,           Es,        0,         Ann | Tell},
  // Open and close give a point at rest its state and the bits of an open point, clearing
  // an emergency stop with them; a fuelling under way is left alone.
  {Open,              UnderWay,               0,         0,        No,             0,         0,         0},
  {Open,              Any,                    0,         0,        Idle,           All,       OpenBits,  Ann},
  {Close,             UnderWay,               0,         0,        No,             0,         0,         0},
  {Close,             Any,                    0,         0,        Closed,         All,       OpenBits,  Ann},
  // The lock of a buffered sale.
  {Lock,              Any,                    0,         0,        Same,           0,         Lk,        Ann},
  {Unlock,            Any,                    0,         0,        Same,           Lk,        0,         Ann},
  // A clear frees the buffer: a point that waited for it can be used (Unavailable becomes
  // Idle, UnavailableCalling Calling) unless an emergency stop holds it; it never
  // authorises anything. The controller's clear only ends the preset and leaves the rest
  // to the authorisation it calls after.
  {Clear,             Any,                    Es,        0,        Same,           Lk | Pre,  Free,      Ann},
  {Clear,             In(Unavail),            0,         0,        Idle,           Lk | Pre,  Free,      Ann},
  {Clear,             In(UnavailCalling),     0,         0,        Calling,        Lk | Pre,  Free,      Ann},
  {Clear,             Any,                    0,         0,        Same,           Lk | Pre,  Free,      Ann},
  {ClearToAuthorise,  Any,                    0,         0,        Same,           Pre,       0,         0},
  // At start no nozzle is lifted: a point that was calling, starting or fuelling comes
  // back with its nozzles in their holsters, and unavailable while its buffer holds a sale
  // or an emergency stop is set.
  {Start,             NozzleOut,              Es,        0,        Unavail,        0,         0,         0},
  {Start,             NozzleOut,              0,         Free,     Unavail,        0,         0,         0},
  {Start,             RestIdle,               0,         0,        Idle,           0,         0,         0},
  {Start,             RestAuthorised,         0,         0,        PreAuth,        0,         0,         0},
  {Start,             In(UnavailCalling),     0,         0,        Unavail,        0,         0,         0},
  {Start,             Any,                    0,         0,        Same,           0,         0,         0},
  // The site's own: a cleared forecourt, the default configuration, a layout without the
  // point.
  {Rest,              Any,                    0,         0,        Idle,           All,       OpenBits,  0},
  {Reset,             Any,                    0,         0,        Idle,           All,       ResetBits, Ann},
  {ResetUnconfigured, Any,                    0,         0,        Unconf,         All,       ResetBits, Ann},
  {Unconfigure,       Any,                    0,         0,        Unconf,         0,         0,         0},
};
// clang-format on

bool Fits(const PointRule& r, PointEvent event, std::uint8_t state, std::uint8_t substates) {
  return r.event == event && InSet(r.from, state) && (substates & r.whenSet) == r.whenSet &&
         (substates & r.whenClear) == 0;
}

}  // namespace

std::span<const PointRule> PointRules() { return kRules; }

PointMove NextPoint(std::uint8_t state, std::uint8_t substates, PointEvent event) {
  for (const PointRule& r : kRules) {
    if (!Fits(r, event, state, substates)) continue;
    if (r.to == kRefused) break;
    return PointMove{true, r.to == kSameState ? state : static_cast<std::uint8_t>(r.to),
                     static_cast<std::uint8_t>((substates & ~r.clear) | r.set), r.actions};
  }
  return PointMove{false, state, substates, 0};
}

PointMove MovePoint(TFpRecord& rec, PointEvent event, std::uint8_t grade) {
  const PointMove m = NextPoint(rec.state, rec.substates, event);
  if (!m.taken) return m;
  rec.state = m.state;
  rec.substates = m.substates;
  if ((m.actions & kTakeGrade) != 0) rec.gradeid = grade;
  return m;
}

}  // namespace vantor::forecourt
