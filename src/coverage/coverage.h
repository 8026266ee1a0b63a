#pragma once
// How much of the protocol a POS used, read from the journal: every request it sent (by
// name and subcode, and the all-points forms), every reply and broadcast it received (the
// rejections by the request rejected, their reason and the point's state), every point
// state it acted in, every fault kind it lived through, every check that judged it, and
// what of each it never exercised. Pure: entries in, tables out; the journal is read by
// whoever feeds it.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "journal/entry.h"

namespace vantor::coverage {

// One form of a request: its name, its subcode, and whether it named point 0 (all points).
struct RequestForm {
  std::string name;
  int subcode = 0;
  bool allPoints = false;
  bool operator==(const RequestForm&) const = default;
  bool operator<(const RequestForm& o) const {
    return std::tie(name, subcode, allPoints) < std::tie(o.name, o.subcode, o.allPoints);
  }
};

struct RequestUse {
  std::uint64_t count = 0;
  std::set<int> points;  // the points it named (1..)
};

// A rejection the POS received: the request it rejected, the reason the reply gives and
// the state the point was last seen in ("" when none was seen).
struct Rejection {
  std::string request;
  int reason = 0;
  std::string state;
  bool operator==(const Rejection&) const = default;
  bool operator<(const Rejection& o) const {
    return std::tie(request, reason, state) < std::tie(o.request, o.reason, o.state);
  }
};

// How often a check had occasion to judge the POS, and what it found.
struct CheckUse {
  std::uint64_t judged = 0;
  std::uint64_t findings = 0;
};

// The POS connections told apart; more are counted as one "more".
inline constexpr std::size_t kMaxClients = 10000;

struct Coverage {
  std::uint64_t from = 0;         // the first seq looked at
  std::uint64_t next = 0;         // the seq after the last one looked at
  bool truncated = false;         // entries before `from` had gone from the journal
  std::set<std::string> clients;  // "address:port" of every POS connection seen
  bool moreClients = false;       // more than kMaxClients were seen
  std::map<RequestForm, RequestUse> requests;
  std::map<std::string, std::uint64_t> replies;     // replies to one POS, by name
  std::map<Rejection, std::uint64_t> rejections;    // RejectReply, by what it rejected
  std::map<std::string, std::uint64_t> broadcasts;  // frames to every POS, by name
  // The point states the POS sent requests in: state -> request name -> count.
  std::map<std::string, std::map<std::string, std::uint64_t>> states;
  std::map<std::string, std::uint64_t> faults;  // fault actions, by kind
  std::map<std::string, CheckUse> checks;       // every check, by code
};

// What the POS never exercised, of everything it could have.
struct Never {
  std::vector<RequestForm> requests;
  std::vector<std::string> broadcasts;
  std::vector<std::string> states;
  std::vector<std::string> faults;
  std::vector<std::string> checks;
};

// The forms a POS may send: every request of the catalogue with subcode 0, the subcodes
// that read other fields or choose another reply, and the all-points form of the
// fuelling-point control requests.
const std::vector<RequestForm>& KnownRequestForms();
// The messages sent to every POS: the unsolicited messages and the heartbeat.
const std::vector<std::string>& KnownBroadcasts();
// The main states a point can be in, by name.
const std::vector<std::string>& KnownStates();
// The codes of the checks, in the order the README lists them.
const std::vector<std::string>& KnownChecks();

// Reads entries in journal order and keeps the tables.
class Accumulator {
 public:
  explicit Accumulator(std::uint64_t from = 0);

  void Add(const journal::Entry& e);
  // Entries before the next one were lost (the journal dropped or forgot them).
  void MarkTruncated() { coverage_.truncated = true; }
  const Coverage& coverage() const { return coverage_; }

 private:
  void OnReceived(const journal::Entry& e, std::string_view name);
  void OnSent(const journal::Entry& e, std::string_view name);

  Coverage coverage_;
  std::map<int, std::string> pointState_;                  // the state each point was last seen in
  std::map<std::string, int, std::less<>> lastRequestFp_;  // client -> the point of its last request
};

// The coverage of entries [from, end) of a journal in one go.
Coverage Of(const std::vector<const journal::Entry*>& entries, std::uint64_t from, bool truncated);

Never NeverExercised(const Coverage& c);

// The state name of a decoded state field ("Calling(4)" -> "Calling").
std::string StateOf(std::string_view field);

}  // namespace vantor::coverage
