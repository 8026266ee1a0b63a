#include "checks/checker.h"

#include <algorithm>
#include <charconv>

#include "forecourt/fp_record.h"

namespace vantor::checks {
namespace {

constexpr int kCalling = 4;
constexpr int kPreAuthorized = 5;
// A storm is this many seconds in a row over the bound.
constexpr int kStormSeconds = 5;
constexpr std::int64_t kMinuteMs = 60000;

int Number(std::string_view text, int fallback = -1) {
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() ? v : fallback;
}

// The number in "Calling(4)".
int StateOf(std::string_view text) {
  const auto open = text.rfind('(');
  if (open == std::string_view::npos || text.size() < open + 2) return -1;
  return Number(text.substr(open + 1, text.size() - open - 2));
}

std::string AddressOf(std::string_view client) {
  const auto colon = client.rfind(':');
  return std::string(colon == std::string_view::npos ? client : client.substr(0, colon));
}

bool IsRequest(const wire::DecodedFrame& d) { return d.verdict == wire::FrameVerdict::Ok && d.name != "Heartbeat"; }

// A message's name that is a request's (not a heartbeat, nor what a frame that is not one
// is called: "UnknownCode", "Truncated", ...).
bool IsRequestName(std::string_view name) {
  if (name.empty() || name == "Heartbeat") return false;
  for (const wire::FrameVerdict v :
       {wire::FrameVerdict::UnknownCode, wire::FrameVerdict::BadChecksum, wire::FrameVerdict::BadLength,
        wire::FrameVerdict::Truncated, wire::FrameVerdict::Malformed})
    if (name == wire::VerdictName(v)) return false;
  return true;
}

// The program takes a frame whose checksum or length field is wrong apart all the same:
// it is the request its message names.
bool HandledAnyway(const wire::DecodedFrame& d) {
  return d.verdict == wire::FrameVerdict::BadChecksum || d.verdict == wire::FrameVerdict::BadLength;
}

// Why a request was refused, from the point's facts at the moment of the refusal.
std::string RefusalReason(std::string_view request, int fp, const PointFacts& p) {
  if (fp > 0 && !p.configured) return "fuelling point " + std::to_string(fp) + " is not configured";
  if (request == "AuthorizeRequest" || request == "PrepayRequest") {
    if (p.state != 2 && p.state != kCalling)
      return "the point is " + StateName(p.state) + "; it can be authorised only while Idle or Calling";
    return "the grade is not one of the grades announced";
  }
  if (request == "DeauthorizeRequest") {
    if (p.state != kPreAuthorized) return "the point is " + StateName(p.state) + ", not PreAuthorized";
    return "the point is locked by POS " + std::to_string(p.lock);
  }
  if (request == "ClearTransRequest") return "the sale is locked by POS " + std::to_string(p.lock);
  return "the request was rejected";
}

}  // namespace

std::string StateName(int state) {
  if (state < 0 || state > 255) return "unknown";
  return forecourt::StateName(static_cast<std::uint8_t>(state));
}

void Checker::ConnectionsGone() {
  connections_.clear();
  handling_.clear();
}

void Checker::Raise(std::string code, Severity severity, std::int64_t nowMs, std::string_view client, int fp, int trans,
                    std::string detail, std::vector<std::uint64_t> entries) {
  Finding f;
  f.id = nextId_++;
  f.code = std::move(code);
  f.severity = severity;
  f.timeMs = nowMs;
  f.client = std::string(client);
  f.fp = fp;
  f.trans = trans;
  f.detail = std::move(detail);
  std::erase(entries, 0u);
  f.entries = std::move(entries);
  // Kept first: whoever hears of it finds it among the findings.
  findings_.push_back(std::move(f));
  while (findings_.size() > kMaxFindings) findings_.pop_front();
  if (sink_) sink_(findings_.back());
}

int Checker::LoggedOn() const {
  return static_cast<int>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return c.second.loggedOn; }));
}

void Checker::OnConnection(std::string_view client, int channel, bool connected, std::int64_t nowMs) {
  if (!connected) {
    if (const auto it = connections_.find(client); it != connections_.end()) connections_.erase(it);
    return;
  }
  Connection fresh;
  fresh.channel = channel;
  connections_[std::string(client)] = std::move(fresh);
  Address& a = addresses_[AddressOf(client)];
  a.opened.push_back(nowMs);
  while (!a.opened.empty() && a.opened.front() <= nowMs - kMinuteMs) a.opened.pop_front();
  const auto count = static_cast<int>(a.opened.size());
  if (count <= thresholds_.reconnectsPerMin) {
    a.said = false;
  } else if (!a.said) {
    a.said = true;
    Raise("reconnect-churn", Severity::Warning, nowMs, client, -1, -1,
          AddressOf(client) + " opened " + std::to_string(count) + " connections within a minute (more than " +
              std::to_string(thresholds_.reconnectsPerMin) + "); a POS keeps its connections open",
          {});
  }
  // Keep the table of addresses small: those quiet for a minute go.
  std::erase_if(addresses_, [&](const auto& e) { return e.second.opened.empty(); });
}

void Checker::OnFrame(const SeenFrame& f) {
  const wire::DecodedFrame& d = f.decoded;
  if (f.received) {
    const auto it = connections_.find(f.client);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    handling_ = std::string(f.client);
    if (d.verdict != wire::FrameVerdict::Ok) {
      Raise("malformed-frame", Severity::Error, f.timeMs, f.client, d.fp, -1,
            std::string(wire::VerdictName(d.verdict)) + " frame on APC" + std::to_string(f.channel) + ": " +
                wire::SummaryOf(d),
            {f.seq});
      if (const std::string name = d.Field("message"); HandledAnyway(d) && IsRequestName(name)) OnRequest(f, c, name);
      return;
    }
    if (IsRequest(d)) OnRequest(f, c, d.name);
    return;
  }
  if (d.name == "RejectReply" && !f.client.empty()) OnRefusal(f);
  if (d.name == "FpStatusMessage" || d.name == "FpStatusReply") OnPointState(f);
  if (f.client.empty()) OnBroadcast(f);
}

void Checker::OnRequest(const SeenFrame& f, Connection& c, const std::string& name) {
  const wire::DecodedFrame& d = f.decoded;
  c.request = name;
  c.requestFp = d.fp;
  c.requestSeq = f.seq;
  if (name == "Logon") {
    if (!c.loggedOn && LoggedOn() == 0) {
      // Points already calling are judged from the first logon on.
      for (auto& [fp, p] : points_seen_)
        if (p.state == kCalling) p.callingSince = std::max(p.callingSince, f.timeMs);
    }
    c.loggedOn = true;
    return;
  }
  if (!c.loggedOn && !c.noLogonSaid) {
    c.noLogonSaid = true;
    Raise("no-logon", Severity::Error, f.timeMs, f.client, d.fp, -1,
          name + " on APC" + std::to_string(f.channel) + " before any logon on that connection", {f.seq});
  }
  if (d.fp > 0 && points_) {
    // A request for a point that does not exist is not answered at all.
    const PointFacts p = points_(d.fp);
    if (!p.configured && p.state < 0)
      Raise("request-refused", Severity::Warning, f.timeMs, f.client, d.fp, -1,
            name + " for fuelling point " + std::to_string(d.fp) + " not answered: fuelling point " +
                std::to_string(d.fp) + " is not configured",
            {f.seq});
  }
  if (name == "FpStatusRequest") CountPoll(f, c);
}

void Checker::CountPoll(const SeenFrame& f, Connection& c) {
  const std::int64_t second = f.timeMs / 1000;
  if (second != c.second) {
    // The second counted before is over.
    if (c.polls > thresholds_.pollPerS) {
      c.overRun = c.lastOver == c.second - 1 ? c.overRun + 1 : 1;
      c.lastOver = c.second;
    }
    if (c.lastOver < second - 1) {
      c.overRun = 0;
      c.stormSaid = false;
    }
    c.second = second;
    c.polls = 0;
  }
  ++c.polls;
  c.pollSeqs.push_back(f.seq);
  if (c.pollSeqs.size() > kStormSeconds) c.pollSeqs.erase(c.pollSeqs.begin());
  if (c.polls != thresholds_.pollPerS + 1 || c.stormSaid) return;
  // This second is over the bound too: a storm once the run is long enough.
  const int run = c.lastOver == second - 1 ? c.overRun + 1 : 1;
  if (run < kStormSeconds) return;
  c.stormSaid = true;
  Raise("polling-storm", Severity::Warning, f.timeMs, f.client, -1, -1,
        "more than " + std::to_string(thresholds_.pollPerS) + " status requests a second for " +
            std::to_string(kStormSeconds) + " s; the status broadcasts on APC2 already tell every change",
        c.pollSeqs);
}

void Checker::OnRefusal(const SeenFrame& f) {
  const auto it = connections_.find(f.client);
  const std::string request = it != connections_.end() ? it->second.request : std::string();
  const int fp = it != connections_.end() ? it->second.requestFp : -1;
  const std::uint64_t requestSeq = it != connections_.end() ? it->second.requestSeq : 0;
  const PointFacts p = points_ && fp > 0 ? points_(fp) : PointFacts{};
  std::string detail = (request.empty() ? std::string("a request") : request);
  if (fp > 0) detail += " for fuelling point " + std::to_string(fp);
  detail += " refused: " + RefusalReason(request, fp, p);
  Raise("request-refused", Severity::Warning, f.timeMs, f.client, fp, -1, std::move(detail), {requestSeq, f.seq});
}

void Checker::OnPointState(const SeenFrame& f) {
  const int fp = f.decoded.fp;
  const int state = StateOf(f.decoded.Field("state"));
  if (fp <= 0 || state < 0) return;
  Point& p = points_seen_[fp];
  if (state == kCalling && p.state != kCalling) {
    p.callingSince = f.timeMs;
    p.statusSeq = f.seq;
    p.said = false;
  }
  p.state = state;
}

void Checker::OnBroadcast(const SeenFrame& f) {
  const wire::DecodedFrame& d = f.decoded;
  if (d.name == "TransactionMessage") {
    sales_.push_back(Sale{d.fp, Number(d.Field("trans"), 0), f.timeMs, f.seq, LoggedOn() > 0, false});
  } else if (d.name == "TransClearNotice") {
    // A clear takes the oldest sale of the point's buffer.
    const auto it = std::find_if(sales_.begin(), sales_.end(), [&](const Sale& s) { return s.fp == d.fp; });
    if (it != sales_.end()) sales_.erase(it);
    locks_.erase(d.fp);
  } else if (d.name == "TransStatusNotice") {
    const int pos = Number(d.Field("lock"), 0);
    if (pos == 0)
      locks_.erase(d.fp);
    else
      locks_[d.fp] = Lock{pos, Number(d.Field("trans"), 0), handling_, f.timeMs, f.seq, false};
  }
}

void Checker::Tick(std::int64_t nowMs) {
  for (Sale& s : sales_) {
    if (!s.watched || s.said || nowMs - s.since < thresholds_.saleClearS * 1000LL) continue;
    s.said = true;
    Raise("sale-not-cleared", Severity::Error, nowMs, {}, s.fp, s.trans,
          "sale " + std::to_string(s.trans) + " of fuelling point " + std::to_string(s.fp) + " is still not cleared " +
              std::to_string((nowMs - s.since) / 1000) + " s after its transaction message (the bound is " +
              std::to_string(thresholds_.saleClearS) + " s)",
          {s.seq});
  }
  for (auto& [fp, l] : locks_) {
    if (l.said || nowMs - l.since < thresholds_.saleLockS * 1000LL) continue;
    l.said = true;
    Raise("sale-locked-too-long", Severity::Error, nowMs, l.client, fp, l.trans,
          "sale " + std::to_string(l.trans) + " of fuelling point " + std::to_string(fp) + " locked by POS " +
              std::to_string(l.pos) + " for " + std::to_string((nowMs - l.since) / 1000) +
              " s without a clear or an unlock (the bound is " + std::to_string(thresholds_.saleLockS) + " s)",
          {l.seq});
  }
  if (LoggedOn() == 0) return;
  for (auto& [fp, p] : points_seen_) {
    if (p.state != kCalling || p.said || nowMs - p.callingSince < thresholds_.callingS * 1000LL) continue;
    p.said = true;
    Raise("calling-not-answered", Severity::Warning, nowMs, {}, fp, -1,
          "fuelling point " + std::to_string(fp) + " has been Calling for " +
              std::to_string((nowMs - p.callingSince) / 1000) + " s while a POS is logged on, and nobody authorised it",
          {p.statusSeq});
  }
}

}  // namespace vantor::checks
