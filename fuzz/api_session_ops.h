#pragma once
// The input language of the api_session fuzz target, shared by the target and the seed
// writer. An input is a list of steps of four bytes each, [op, a, b, c]: op % kOpCount
// picks the step, a, b and c are its arguments; a raw step takes b more bytes after its
// four. Nothing in an input is a size or an index that can be out of range: every field
// is taken modulo what it chooses from.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vantor::fuzz::session {

inline constexpr int kApiSlots = 4;  // kept-alive API connections at most
inline constexpr int kPosSlots = 4;  // POS connections: channels 1, 2, 5 and a second one on 2
inline constexpr int kPosChannel[kPosSlots] = {1, 2, 5, 2};

enum Op : std::uint8_t {
  kOpen,       // a: API slot. Opens the connection (nothing when it is open).
  kClose,      // a: API slot, bit 2: orderly (else a reset).
  kRequest,    // a: API slot | flags (kFlag...), b: call (ApiCall), c: its argument.
  kPos,        // a: POS slot | corruption << 2 (PosDamage), b: request (PosCall), c: its argument.
  kPosClose,   // a: POS slot, bit 2: orderly (else a reset).
  kRun,        // the event loop until idle, then for a % 8 more milliseconds.
  kFlowSteps,  // 1 + a % 16 flow steps of the simulator at once.
  kRaw,        // a: API slot; b: how many bytes follow, sent as they are.
  kUpgrade,    // a: API slot, b: variant (UpgradeVariant bits): a WebSocket upgrade request.
  kWsFrame,    // a: API slot, b: kind (ping, close, text, long text): a frame on an upgraded slot.
  kFlowTimer,  // a bit 0: the simulator's flow timer runs (else it stops); b: speed 1 + b % 100.
  kOpCount
};

// Flags of a request (bits 2..7 of a).
inline constexpr std::uint8_t kFlagClose = 1 << 2;     // Connection: close
inline constexpr std::uint8_t kFlagNoToken = 1 << 3;   // without the token
inline constexpr std::uint8_t kFlagBadHost = 1 << 4;   // a Host that is not the API's
inline constexpr std::uint8_t kFlagContinue = 1 << 5;  // Expect: 100-continue
inline constexpr std::uint8_t kFlagChunked = 1 << 6;   // the body chunked
inline constexpr std::uint8_t kFlagSplit = 1 << 7;     // sent in two pieces, the event loop run between

// The calls of the control API a request step makes (b % kApiCallCount); c picks the
// point, nozzle, timeout, body or variant as each says in api_session_requests.cpp.
enum ApiCall : std::uint8_t {
  kJournalWait,
  kJournalDelete,
  kJournalGet,
  kJournalVerify,
  kConfigPut,
  kReset,
  kClear,
  kLift,
  kFlow,
  kHangup,
  kDispense,
  kPointWait,
  kView,
  kSpeedPut,
  kFaultPost,
  kFaultDelete,
  kFaultsDelete,
  kScenarioPost,
  kScenarioGet,
  kScenarioDelete,
  kScenarioConfirm,
  kRecordingPost,
  kRecordingDelete,
  kGeneratorPost,
  kGeneratorDelete,
  kChecksDelete,
  kChecksConfigPut,
  kApiCallCount
};

// The POS requests a POS step sends (b % kPosCallCount).
enum PosCall : std::uint8_t {
  kLogon,
  kStatus,
  kTransStatus,
  kAuthorize,
  kAuthorizeVolume,
  kPrepay,
  kDeauthorize,
  kEmergencyStop,
  kEmergencyRelease,
  kFuellingData,
  kReadTrans,
  kUnlockTrans,
  kClearTrans,
  kInfo,
  kPriceChange,
  kAnyCode,
  kPosCallCount
};

// What is done to a POS frame ((a >> 2) % 8): 0..3 nothing.
enum PosDamage : std::uint8_t { kWhole = 0, kFlipByte = 4, kBadChecksum = 5, kCut = 6, kNoisePrefix = 7 };

// Upgrade variants: bits 0..1 the query, bits 2..3 the origin (none, own, foreign), bits
// 4..5 the token (header, subprotocol, none), bit 6 a wrong WebSocket version, bit 7 no key.
inline constexpr std::uint8_t kUpgradeForeignOrigin = 2 << 2;

inline std::vector<std::uint8_t> Step(Op op, std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t c = 0) {
  return {static_cast<std::uint8_t>(op), a, b, c};
}

inline std::vector<std::uint8_t> Steps(std::initializer_list<std::vector<std::uint8_t>> steps) {
  std::vector<std::uint8_t> out;
  for (const auto& s : steps) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace vantor::fuzz::session
