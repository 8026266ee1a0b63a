#pragma once
// Fault objects: the misbehaviours a tester can switch on to see how a POS copes with a
// controller that answers late, sends frames in pieces, garbles them, drops the link or
// whose pumps fail. One fault is one JSON object, the same in the control API and in a
// --faults file:
//
//   {"kind": "delay", "channel": 1, "ms": 300}            optional "maxMs", "broadcasts"
//   {"kind": "split", "channel": 1, "bytes": 5, "gapMs": 20}
//   {"kind": "corrupt", "channel": 1, "every": 3, "what": "checksum"}   or "length"
//   {"kind": "drop", "channel": 1, "every": 2}
//   {"kind": "silent", "channel": 1}
//   {"kind": "disconnect", "channel": 1, "when": "now"}   or "next"
//   {"kind": "refuse", "channel": 0, "seconds": 5}
//   {"kind": "reject", "channel": 1}                      the rejection reply, not handled
//   {"kind": "reply", "channel": 1, "bodyHex": "01840000"} this body (framed) instead
//   {"kind": "duplicate", "channel": 1}, {"kind": "reorder", "channel": 1}
//   {"kind": "bandwidth", "channel": 1, "bytesPerS": 50}
//   {"kind": "cut", "channel": 1, "bytes": 40}
//   {"kind": "close", "channel": 1, "how": "orderly"}     or "reset"
//   {"kind": "halfOpen", "channel": 1}
//   {"kind": "offline", "fp": 3}, {"kind": "error", "fp": 3}   optional "enforce": true
//   {"kind": "stuck", "fp": 3}
//   {"kind": "priceMismatch", "fp": 3, "delta": 0.01}
//
// `channel` is 1, 2, 5 or 0 for all; every channel fault takes an optional `client`
// ("address:port") that limits it to one POS connection. An optional "version" (1 or 2)
// may be given; an "id" is ignored (the registry gives every fault its own).
//
// Version 2 aims and limits a fault: every kind takes `afterS` (switched on that long
// after it is added) and `forS` (ends, "expired", that long after it is switched on); the
// kinds that act on frames or connections one at a time take `times` (ends, "done", after
// acting that often), `probability` (0..1, the chance to act on each frame it could act
// on) with `seed` (the same draws run after run); those that act on frames take `match`
// (src/matching), which a reply fault applies to the request being answered.
//
// Parsing is pure: a JSON object in, a fault or the first thing wrong with it out. What
// each kind takes, and what it does, is that kind's own unit (kind.h, kinds/).
#include <QByteArray>
#include <QJsonObject>
#include "matching/match.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::faults {

enum class FaultKind {
  Delay,
  Split,
  Corrupt,
  Drop,
  Silent,
  Disconnect,
  Refuse,
  Offline,
  Error,
  Stuck,
  Reject,
  Reply,
  Duplicate,
  Reorder,
  Bandwidth,
  Cut,
  Close,
  HalfOpen,
  PriceMismatch,
};
inline constexpr int kFaultKindCount = static_cast<int>(FaultKind::PriceMismatch) + 1;
enum class CorruptField { Checksum, Length };
enum class DisconnectWhen { Now, Next };
// How a connection the emulator closes ends: with a reset (queued bytes dropped, RST) or
// orderly (what is queued is sent, then FIN).
enum class CloseHow { Reset, Orderly };

// One POS connection: its IPv4 address and its own (remote) port.
struct ClientEndpoint {
  std::string address;
  std::uint16_t port = 0;
  bool operator==(const ClientEndpoint&) const = default;
};

struct Fault {
  int id = 0;  // 0 until the registry lists it
  FaultKind kind = FaultKind::Delay;
  int channel = 0;                       // 1, 2, 5 or 0 for all (channel faults)
  std::optional<ClientEndpoint> client;  // channel faults: one connection only
  int ms = 0;                            // delay: fixed delay, or the low end of the range
  int maxMs = 0;                         // delay: high end of a random range; 0 = fixed
  bool broadcasts = false;               // delay: broadcasts are held too
  int bytes = 0;                         // split: piece size
  int gapMs = 0;                         // split: pause between pieces
  int every = 0;                         // corrupt, drop: one frame in `every`
  CorruptField what = CorruptField::Checksum;
  DisconnectWhen when = DisconnectWhen::Now;
  int seconds = 0;  // refuse: how long new connections are refused
  int fp = 0;       // point faults: the fuelling point
  // Version 2.
  std::optional<matching::Match> match;  // frame faults: the frame (or request) it acts on
  int times = 0;                         // acts this often, then ends; 0: no limit
  int afterMs = 0;                       // switched on this long after it is added
  int forMs = 0;                         // ends this long after it is switched on; 0: never
  double probability = 1;                // the chance to act on each frame it could act on
  std::optional<std::uint32_t> seed;     // the draws repeat run after run
  std::string body;                      // reply: the body's bytes, before framing
  int bytesPerS = 0;                     // bandwidth
  CloseHow how = CloseHow::Reset;        // close
  bool enforce = false;                  // offline, error: the point refuses and halts
  int deltaMilli = 0;                    // priceMismatch: thousandths of a price unit
  bool operator==(const Fault&) const = default;
};

// At most this many faults are active at once (each one is looked at for every frame),
// and a set of faults holds at most as many.
inline constexpr int kMaxActiveFaults = 64;

// The kind's JSON name ("delay", ...), and back (nullopt for an unknown name).
std::string_view KindName(FaultKind kind);
std::optional<FaultKind> KindFromName(std::string_view name);
// Whether the fault acts on a fuelling point (offline, error, stuck, priceMismatch)
// rather than a channel.
bool IsPointFault(FaultKind kind);
// The fields a kind takes, required ones first, for forms that ask for them.
struct KindFields {
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
};
KindFields FieldsOf(FaultKind kind);
// Every kind, in the order of the enumeration.
std::vector<FaultKind> AllKinds();

// A fault or the reason there is none; the reason names the field at fault.
struct FaultParse {
  std::optional<Fault> fault;
  std::string error;
};
FaultParse ParseFault(const QJsonObject& object);
// A body of the control API: one JSON object.
FaultParse ParseFaultJson(const QByteArray& json);

// A set of faults: a JSON array of fault objects. All or nothing: the first bad one
// makes the whole set an error ("fault 2: ms: ..."), counted from 1.
struct FaultSetParse {
  std::vector<Fault> faults;
  std::string error;
  bool ok() const { return error.empty(); }
};
FaultSetParse ParseFaultSet(const QByteArray& json);

// "address:port" with a dotted IPv4 address and a port 1..65535.
std::optional<ClientEndpoint> ParseClientEndpoint(std::string_view text);
std::string ClientText(const ClientEndpoint& client);

// The fault as JSON, with its id when it has one; ParseFault reads it back.
QJsonObject FaultToJson(const Fault& fault);
// One line for logs and lists: `delay 300 ms on APC1`, `offline fp 3`, ...
std::string Describe(const Fault& fault);

}  // namespace vantor::faults
