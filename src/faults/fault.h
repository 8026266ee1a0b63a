#pragma once
// Fault objects: the misbehaviours a tester can switch on to see how a POS copes with a
// controller that answers late, sends frames in pieces, garbles them, drops the link or
// whose pumps fail. One fault is one JSON object (version 1), the same in the control
// API and in a --faults file:
//
//   {"kind": "delay", "channel": 1, "ms": 300}            optional "maxMs", "broadcasts"
//   {"kind": "split", "channel": 1, "bytes": 5, "gapMs": 20}
//   {"kind": "corrupt", "channel": 1, "every": 3, "what": "checksum"}   or "length"
//   {"kind": "drop", "channel": 1, "every": 2}
//   {"kind": "silent", "channel": 1}
//   {"kind": "disconnect", "channel": 1, "when": "now"}   or "next"
//   {"kind": "refuse", "channel": 0, "seconds": 5}
//   {"kind": "offline", "fp": 3}, {"kind": "error", "fp": 3}, {"kind": "stuck", "fp": 3}
//
// `channel` is 1, 2, 5 or 0 for all; every channel fault takes an optional `client`
// ("address:port") that limits it to one POS connection. An optional "version": 1 may
// be given; an "id" is ignored (the registry gives every fault its own).
//
// Parsing is pure: a JSON object in, a fault or the first thing wrong with it out.
#include <QByteArray>
#include <QJsonObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::faults {

enum class FaultKind { Delay, Split, Corrupt, Drop, Silent, Disconnect, Refuse, Offline, Error, Stuck };
enum class CorruptField { Checksum, Length };
enum class DisconnectWhen { Now, Next };

// One POS connection: its IPv4 address and its own (remote) port.
struct ClientEndpoint {
  std::string address;
  std::uint16_t port = 0;
  bool operator==(const ClientEndpoint&) const = default;
};

struct Fault {
  int id = 0;  // 0 until the registry lists it
  FaultKind kind = FaultKind::Delay;
  int channel = 0;                        // 1, 2, 5 or 0 for all (channel faults)
  std::optional<ClientEndpoint> client;   // channel faults: one connection only
  int ms = 0;                             // delay: fixed delay, or the low end of the range
  int maxMs = 0;                          // delay: high end of a random range; 0 = fixed
  bool broadcasts = false;                // delay: broadcasts are held too
  int bytes = 0;                          // split: piece size
  int gapMs = 0;                          // split: pause between pieces
  int every = 0;                          // corrupt, drop: one frame in `every`
  CorruptField what = CorruptField::Checksum;
  DisconnectWhen when = DisconnectWhen::Now;
  int seconds = 0;                        // refuse: how long new connections are refused
  int fp = 0;                             // offline, error, stuck: the fuelling point
  bool operator==(const Fault&) const = default;
};

inline constexpr int kMaxDelayMs = 600000;
inline constexpr int kMaxGapMs = 60000;
inline constexpr int kMaxEvery = 1000000;
inline constexpr int kMaxRefuseSeconds = 86400;
inline constexpr int kMaxFaultPoint = 20;
// At most this many faults are active at once (each one is looked at for every frame),
// and a set of faults holds at most as many.
inline constexpr int kMaxActiveFaults = 64;

// The kind's JSON name ("delay", ...), and back (nullopt for an unknown name).
std::string_view KindName(FaultKind kind);
std::optional<FaultKind> KindFromName(std::string_view name);
// Whether the fault acts on a fuelling point (offline, error, stuck) rather than a channel.
bool IsPointFault(FaultKind kind);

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
