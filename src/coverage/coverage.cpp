/*
 * Builds the usage tables of a POS from journal entries, one entry at a time. Accumulator::Add
 * routes an entry by its direction: faults and findings are counted at once, while received and
 * sent frames are decoded as needed and counted by name. Sent status messages update the last
 * known state of each point, and later requests and rejections are filed under that state, so
 * entries must come in journal order. Both frame paths describe the entry in a Seen and run it
 * past one table of check occasions. NeverExercised then compares the tables with what is known to
 * exist.
 */
#include "coverage/coverage.h"

#include <algorithm>
#include <span>

#include "faults/fault.h"
#include "forecourt/fp_record.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/message_codes.h"
#include "wire/request_layout.h"

namespace vantor::coverage {
namespace {

// What one entry was, as the checks' occasions are told apart.
struct Seen {
  bool received = false;       // a frame from a POS
  bool request = false;        // ... that carries a request of the catalogue
  std::string_view name;       // the request's or the message's name
  bool newClient = false;      // the first frame of a connection
  bool becameCalling = false;  // a status that shows a point Calling when it was not
};

// When each check has occasion to judge: the rule it watches for comes up.
struct CheckOccasion {
  const char* code;
  bool (*judges)(const Seen&);
};

// One entry can give several checks occasion: an FpStatusRequest as the first frame of a
// connection counts for malformed-frame, request-refused, polling-storm, no-logon and
// reconnect-churn. The codes are also the keys of the checks table, and their order here is the
// order KnownChecks returns.
constexpr CheckOccasion kCheckOccasions[] = {
    {"malformed-frame", [](const Seen& s) { return s.received; }},
    {"request-refused", [](const Seen& s) { return s.request; }},
    {"sale-not-cleared", [](const Seen& s) { return !s.received && s.name == "TransactionMessage"; }},
    {"sale-locked-too-long", [](const Seen& s) { return !s.received && s.name == "TransStatusNotice"; }},
    {"calling-not-answered", [](const Seen& s) { return s.becameCalling; }},
    {"polling-storm", [](const Seen& s) { return s.request && s.name == "FpStatusRequest"; }},
    {"no-logon", [](const Seen& s) { return s.request; }},
    {"reconnect-churn", [](const Seen& s) { return s.newClient; }},
};

// The fuelling-point control requests take point 0 for every point.
constexpr std::string_view kAllPointRequests[] = {
    "OpenFpRequest",      "CloseFpRequest",       "AuthorizeRequest",           "PrepayRequest",
    "DeauthorizeRequest", "EmergencyStopRequest", "EmergencyStopReleaseRequest"};
// Subcodes that read no other field but choose another reply: the status layouts.
constexpr std::pair<std::string_view, int> kReplySubcodes[] = {{"FpStatusRequest", 1}, {"FpStatusRequest", 2}};

// "AuthorizeRequest(0x24)" -> "AuthorizeRequest".
std::string_view BeforeParen(std::string_view text) { return text.substr(0, text.find('(')); }

// Reads the leading digits and stops at the first other character, so "12(x)" gives 12 and an
// empty text 0. Leaving once the value passes 1000000 keeps it at 10000009 at most, well inside an
// int.
int Number(const std::string& text) {
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return v;
    v = v * 10 + (c - '0');
    if (v > 1000000) return v;
  }
  return v;
}

bool IsRequestName(std::string_view name) {
  for (int code = 0; code <= wire::kHighestRequestCode; ++code)
    if (wire::RequestName(code) == name && !name.empty()) return true;
  return false;
}

wire::DecodedFrame Decode(const journal::Entry& e) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(e.data.data());
  return wire::DecodeFrame(std::span(bytes, e.data.size()), e.decimals(), wire::Summary::Left);
}

}  // namespace

std::string StateOf(std::string_view field) { return std::string(BeforeParen(field)); }

const std::vector<RequestForm>& KnownRequestForms() {
  static const std::vector<RequestForm> forms = [] {
    // The set drops repeats, should fields of one layout share a subcode, and sorts the forms by
    // name, subcode and all-points flag.
    std::set<RequestForm> out;
    for (int code = 0; code <= wire::kHighestRequestCode; ++code) {
      const std::string name(wire::RequestName(code));
      if (name.empty()) continue;
      out.insert({name, 0, false});
      if (const wire::RequestLayout* layout = wire::FindRequestLayout(code))
        for (const wire::FieldLayout& f : layout->fields)
          if (f.subcode != wire::kAnySubcode) out.insert({name, f.subcode, false});
      if (std::find(std::begin(kAllPointRequests), std::end(kAllPointRequests), name) != std::end(kAllPointRequests))
        out.insert({name, 0, true});
    }
    for (const auto& [name, subcode] : kReplySubcodes) out.insert({std::string(name), subcode, false});
    return std::vector<RequestForm>(out.begin(), out.end());
  }();
  return forms;
}

const std::vector<std::string>& KnownBroadcasts() {
  static const std::vector<std::string> names{"FpStatusMessage",  "TransactionMessage", "TransStatusNotice",
                                              "TransClearNotice", "ConfigMessage",      "MasterResetNotice",
                                              "Heartbeat"};
  return names;
}

const std::vector<std::string>& KnownStates() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int s = 0; s <= 13; ++s) {
      const std::string name = forecourt::StateName(static_cast<std::uint8_t>(s));
      if (name != "Unknown") out.push_back(name);
    }
    return out;
  }();
  return names;
}

const std::vector<std::string>& KnownChecks() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> out;
    for (const CheckOccasion& o : kCheckOccasions) out.emplace_back(o.code);
    return out;
  }();
  return codes;
}

Accumulator::Accumulator(std::uint64_t from) {
  coverage_.from = from;
  coverage_.next = from;
  // Indexing creates a zero row for each check, which NeverExercised needs: it finds unused checks
  // by walking this table, not the list of codes.
  for (const std::string& code : KnownChecks()) coverage_.checks[code];
}

void Accumulator::Add(const journal::Entry& e) {
  coverage_.next = std::max(coverage_.next, e.seq + 1);
  // A start of 0 stands for not given; the first entry's seq then takes its place.
  if (coverage_.from == 0) coverage_.from = e.seq;
  const std::string& name = e.Name();
  switch (e.dir) {
    case journal::Dir::Fault: ++coverage_.faults[name]; return;
    case journal::Dir::Check: ++coverage_.checks[name].findings; return;
    case journal::Dir::Rx: return OnReceived(e, name);
    case journal::Dir::Tx: return OnSent(e, name);
  }
}

void Accumulator::OnReceived(const journal::Entry& e, std::string_view name) {
  Seen seen;
  seen.received = true;
  // Connections are told apart up to a bound (a reconnect storm makes them without end).
  if (coverage_.clients.size() < kMaxClients)
    seen.newClient = coverage_.clients.insert(e.client).second;
  else
    coverage_.moreClients = true;
  const wire::DecodedFrame d = Decode(e);
  // A frame with a wrong checksum or length is still handled as the request it carries.
  std::string request(IsRequestName(name) ? name : BeforeParen(d.Field("message")));
  if (IsRequestName(request)) {
    seen.request = true;
    // This is a view into the local request string, which has to live until the occasions below
    // have been run.
    seen.name = request;
    RequestForm form{request, Number(d.Field("subcode")), d.fp == 0};
    RequestUse& use = coverage_.requests[form];
    ++use.count;
    if (d.fp > 0) {
      use.points.insert(d.fp);
      // The request is counted under the state last sent for the point, on whichever connection;
      // the empty key collects requests made before a state was seen. Using find keeps the lookup
      // from adding the point to the map.
      const auto it = pointState_.find(d.fp);
      ++coverage_.states[it == pointState_.end() ? std::string() : it->second][request];
    }
    // Emptying the map at the bound keeps it limited; a connection that sends no further request
    // then has its next rejection filed without a state.
    if (lastRequestFp_.size() >= kMaxClients) lastRequestFp_.clear();
    lastRequestFp_[e.client] = d.fp;
  }
  for (const CheckOccasion& o : kCheckOccasions)
    if (o.judges(seen)) ++coverage_.checks[o.code].judged;
}

void Accumulator::OnSent(const journal::Entry& e, std::string_view name) {
  Seen seen;
  seen.name = name;
  const bool broadcast = e.broadcast();
  const bool hasState = name == "FpStatusMessage" || name == "FpStatusReply";
  const bool rejection = name == "RejectReply";
  if (hasState || rejection) {
    const wire::DecodedFrame d = Decode(e);
    if (hasState && d.fp > 0) {
      std::string state = StateOf(d.Field("state"));
      std::string& was = pointState_[d.fp];
      // Compared before the new state is moved in. Statuses Idle, Calling, Calling for one point
      // give one occasion; a point first seen as Calling gives one too, since its stored state
      // starts empty.
      seen.becameCalling = state == "Calling" && was != "Calling";
      was = std::move(state);
    }
    if (rejection) {
      // The rejection names no point: it answers the connection's last request.
      const auto last = lastRequestFp_.find(e.client);
      // -1 stands for a connection with no remembered request. Neither it nor point 0 has a single
      // state to name, so both leave the state empty.
      const int fp = last == lastRequestFp_.end() ? -1 : last->second;
      const auto it = fp > 0 ? pointState_.find(fp) : pointState_.end();
      ++coverage_.rejections[{std::string(BeforeParen(d.Field("rejected"))), Number(d.Field("reason")),
                              it == pointState_.end() ? std::string() : it->second}];
    }
  }
  // A rejection filed above is counted here as well, under its own name.
  if (broadcast)
    ++coverage_.broadcasts[std::string(name)];
  else
    ++coverage_.replies[std::string(name)];
  for (const CheckOccasion& o : kCheckOccasions)
    if (o.judges(seen)) ++coverage_.checks[o.code].judged;
}

Coverage Of(const std::vector<const journal::Entry*>& entries, std::uint64_t from, bool truncated) {
  Accumulator a(from);
  if (truncated) a.MarkTruncated();
  for (const journal::Entry* e : entries) a.Add(*e);
  return a.coverage();
}

Never NeverExercised(const Coverage& c) {
  Never n;
  // Forms must match in full: an AuthorizeRequest for point 0 leaves the form {AuthorizeRequest,
  // 0, false} on the list.
  for (const RequestForm& f : KnownRequestForms())
    if (!c.requests.count(f)) n.requests.push_back(f);
  for (const std::string& b : KnownBroadcasts())
    if (!c.broadcasts.count(b)) n.broadcasts.push_back(b);
  for (const std::string& s : KnownStates())
    if (!c.states.count(s)) n.states.push_back(s);
  for (int k = 0; k < faults::kFaultKindCount; ++k) {
    const std::string kind(faults::KindName(static_cast<faults::FaultKind>(k)));
    if (!c.faults.count(kind)) n.faults.push_back(kind);
  }
  // Walks the rows present in the coverage, so a table without a check's row does not report that
  // check. A finding alone is enough to count as exercised, even with no occasion counted.
  for (const auto& [code, use] : c.checks)
    if (use.judged == 0 && use.findings == 0) n.checks.push_back(code);
  return n;
}

}  // namespace vantor::coverage
