/*
 * Judges what POS connections do and turns each fault into a finding. Frames from a POS go through
 * OnFrame to OnRequest, which remembers the connection's latest request before checking it; frames
 * sent out then update the points, sales and locks, and are matched to that remembered request. So
 * a connection must be announced before its frames, and a request must be fed before its reply or
 * the broadcasts it causes. Faults that show only as time passes are found by Tick. The paths all
 * end in Raise, and flags kept beside the watched state stop a lasting fault from being raised on
 * every event.
 */
#include "checks/checker.h"

#include <algorithm>
#include <charconv>

#include "forecourt/fp_record.h"
#include "forecourt/point_states.h"

namespace vantor::checks {
namespace {

constexpr int kCalling = 4;
constexpr int kBroadcastChannel = 2;
constexpr std::int64_t kMinuteMs = 60000;

// Reads leading digits only, so "12x" gives 12. Empty text, a leading space or a value too large
// for an int gives the fallback, which callers choose to suit the field: -1 for unreadable, 0 for
// no sale.
int Number(std::string_view text, int fallback = -1) {
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() ? v : fallback;
}

// The number in "Calling(4)".
int StateOf(std::string_view text) {
  // For "Calling(4)" the bracket is at 7 and the size is 10, so one character from position 8 is
  // taken: "4". The last character is dropped without looking at it, as the closing bracket. Text
  // that ends right at the bracket gives -1.
  const auto open = text.rfind('(');
  if (open == std::string_view::npos || text.size() < open + 2) return -1;
  return Number(text.substr(open + 1, text.size() - open - 2));
}

// Cuts at the last colon, so an address that holds colons itself stays whole; text without a colon
// is returned as it is.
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
  // Works by elimination: an unconfigured point explains any refusal, then the point's state is
  // tried, and what is left when the state would have allowed the request is taken as the cause.
  // The order of the tests therefore decides the text.
  if (fp > 0 && !p.configured) return "fuelling point " + std::to_string(fp) + " is not configured";
  if (request == "AuthorizeRequest" || request == "PrepayRequest") {
    if (!forecourt::InSet(forecourt::kAuthorisable, static_cast<std::uint8_t>(p.state)))
      return "the point is " + StateName(p.state) + "; it can be authorised only while Idle or Calling";
    return "the grade is not one of the grades announced";
  }
  if (request == "DeauthorizeRequest") {
    if (!forecourt::InSet(forecourt::kDeauthorisable, static_cast<std::uint8_t>(p.state)))
      return "the point is " + StateName(p.state) + ", not PreAuthorized";
    return "the point is locked by POS " + std::to_string(p.lock);
  }
  if (request == "ClearTransRequest") return "the sale is locked by POS " + std::to_string(p.lock);
  return "the request was rejected";
}

}  // namespace

std::string StateName(int state) {
  // The range is checked before the cast to one byte, which would otherwise wrap: 260 would become
  // 4 and read as Calling. The -1 of a point not yet heard of gives "unknown".
  if (state < 0 || state > 255) return "unknown";
  return forecourt::StateName(static_cast<std::uint8_t>(state));
}

// handling_ goes too, so that a later notice is not blamed on a client that is gone. The address
// table stays: connections opened before still count towards reconnect churn.
void Checker::ConnectionsGone() {
  connections_.clear();
  handling_.clear();
}

// Each finding is raised through here, so ids are unique and ascending. The sink gets a reference
// to the stored finding, not to a copy, so entries it sets are kept.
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
  // Callers pass 0 for a journal entry they do not have, such as the request behind a refusal
  // whose connection has closed.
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
    // Found first and erased by iterator, since the map is searched with a string_view without
    // building a string.
    if (const auto it = connections_.find(client); it != connections_.end()) connections_.erase(it);
    return;
  }
  Connection fresh;
  fresh.channel = channel;
  // Replaces whatever was kept under the same client, so a reopened connection starts logged off
  // with no request and no polls. History that must outlive a connection is kept by address
  // instead.
  connections_[std::string(client)] = std::move(fresh);
  Address& a = addresses_[AddressOf(client)];
  a.opened.push_back(nowMs);
  while (!a.opened.empty() && a.opened.front() <= nowMs - kMinuteMs) a.opened.pop_front();
  const auto count = static_cast<int>(a.opened.size());
  // With a bound of 20, the 21st opening within a minute raises the finding. Further ones stay
  // silent until an opening finds 20 or fewer in the window, which arms it again.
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
    // Frames of a connection that was never announced, or is already closed, are not judged.
    if (it == connections_.end()) return;
    Connection& c = it->second;
    // Set before the request is judged, and left in place afterwards: the clear and lock
    // broadcasts that follow carry no client, and this is how they are traced to one.
    handling_ = std::string(f.client);
    if (d.verdict != wire::FrameVerdict::Ok) {
      Raise("malformed-frame", Severity::Error, f.timeMs, f.client, d.fp, -1,
            std::string(wire::VerdictName(d.verdict)) + " frame on APC" + std::to_string(f.channel) + ": " +
                wire::SummaryOf(d),
            {f.seq});
      // A frame with a wrong checksum or length has its own finding by now, but still counts as a
      // request; otherwise its logon or clear would be missed and later frames misjudged. Its name
      // comes from the "message" field, as d.name does not hold it here.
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
  // Stored before any check or early return, because OnRefusal and OnClearNotice read these fields
  // when the answer comes. Only the latest request is kept for each connection.
  c.request = name;
  c.requestFp = d.fp;
  c.requestSeq = f.seq;
  c.requestTrans = Number(d.Field("trans"), 0);
  CheckActing(f, name);
  if (name == "Logon") {
    // Must be tested before loggedOn is set below, or the count would never be 0. A point calling
    // since 10 s, with the first logon at 50 s, is then judged from 50 s, and a 30 s bound runs
    // out at 80 s.
    if (!c.loggedOn && LoggedOn() == 0) {
      // Points already calling are judged from the first logon on.
      for (auto& [fp, p] : points_seen_)
        if (p.state == kCalling) p.callingSince = std::max(p.callingSince, f.timeMs);
    }
    c.loggedOn = true;
    CheckLogon(f);
    return;
  }
  // Said once for each connection. The request is still checked further, so it can raise other
  // findings too.
  if (!c.loggedOn && !c.noLogonSaid) {
    c.noLogonSaid = true;
    Raise("no-logon", Severity::Error, f.timeMs, f.client, d.fp, -1,
          name + " on APC" + std::to_string(f.channel) + " before any logon on that connection", {f.seq});
  }
  if (d.fp > 0 && points_) {
    // A request for a point that does not exist is not answered at all.
    const PointFacts p = points_(d.fp);
    // Raised here because no RejectReply will come to lead to OnRefusal. A point that is
    // unconfigured but has a known state is left to that path.
    if (!p.configured && p.state < 0)
      Raise("request-refused", Severity::Warning, f.timeMs, f.client, d.fp, -1,
            name + " for fuelling point " + std::to_string(d.fp) + " not answered: fuelling point " +
                std::to_string(d.fp) + " is not configured",
            {f.seq});
    // The buffer as it stands before the clear is carried out (a frame is seen before it
    // is handled): what the clear then takes.
    if (name == "ClearTransRequest") c.clearBuffered = p.buffered;
  }
  if (name == "FpStatusRequest") CountPoll(f, c);
  if (name == "ReadTransRequest" && d.fp > 0) ledger_.Read(d.fp, c.requestTrans);
  if (name == "FpTransStatusRequest" && d.fp > 0) ledger_.ReadBuffered(d.fp);
}

void Checker::CheckLogon(const SeenFrame& f) {
  // Only a logon whose APC byte is 2 is answered with the configuration, every point's
  // state and the buffered sales; on the broadcast channel any other is a mistake.
  const int apc = Number(f.decoded.Field("apc"), 2);
  // A logon without a readable APC byte was given 2 above, so it raises nothing.
  if (f.channel != kBroadcastChannel || apc == kBroadcastChannel) return;
  Raise("logon-wrong-channel", Severity::Error, f.timeMs, f.client, -1, -1,
        "logon #" + std::to_string(f.seq) + " on APC2 names channel " + std::to_string(apc) +
            " (its APC byte): only a logon with APC byte 2 is sent the configuration, the states of the points and "
            "the buffered sales, so this POS never hears of them",
        {f.seq});
}

// Measures how long the POS took to do what was waiting for it, first for calling points and then
// for prompts. One request may settle several of them.
void Checker::CheckActing(const SeenFrame& f, const std::string& name) {
  const int fp = f.decoded.fp;
  // Strictly more than the bound: with 2000 ms, an answer after exactly 2000 ms is in time.
  const auto late = [&](std::int64_t since) { return f.timeMs - since > thresholds_.actMs; };
  const auto seconds = [&](std::int64_t since) {
    // Rounds to the nearest tenth in whole numbers: 2349 ms gives 2399 / 100 = 23, shown as "2.3
    // s", and 2350 ms gives 24, "2.4 s".
    const std::int64_t tenths = (f.timeMs - since + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  };
  const std::string bound = "; the bound is " + std::to_string(thresholds_.actMs) + " ms";
  // A point that calls waits for its authorisation.
  if (name == "AuthorizeRequest" || name == "PrepayRequest") {
    for (auto& [point, p] : points_seen_) {
      // A request with point 0 covers every calling point. The acted flag is set even when the
      // answer was in time, so a second authorisation during the same call is not measured against
      // the call's start.
      if ((fp != 0 && fp != point) || p.state != kCalling || p.acted) continue;
      p.acted = true;
      if (!late(p.callingSince) || LoggedOn() == 0) continue;
      Raise("slow-to-act", Severity::Warning, f.timeMs, f.client, point, -1,
            "fuelling point " + std::to_string(point) + " was authorised " + seconds(p.callingSince) +
                " after it started calling (status #" + std::to_string(p.statusSeq) + ", " + name + " #" +
                std::to_string(f.seq) + ")" + bound,
            {p.statusSeq, f.seq});
    }
  }
  // What a prompt asked for.
  for (auto a = actions_.begin(); a != actions_.end();) {
    // A point of 0 on the action, or no point on the request, matches any point. Requests timed
    // before the prompt do not count.
    const bool carries = std::find(a->requests.begin(), a->requests.end(), name) != a->requests.end() &&
                         (a->fp == 0 || fp <= 0 || fp == a->fp) && f.timeMs >= a->sinceMs;
    if (!carries) {
      ++a;
      continue;
    }
    if (late(a->sinceMs))
      Raise("slow-to-act", Severity::Warning, f.timeMs, f.client, a->fp > 0 ? a->fp : -1, -1,
            "prompt " + std::to_string(a->prompt) + " (" + a->what + ") was carried out " + seconds(a->sinceMs) +
                " after it was given (" + name + " #" + std::to_string(f.seq) + ")" + bound,
            {f.seq});
    // Removed whether late or in time, so each prompt is judged by the first request that fits.
    // erase returns the next element, so the loop must not advance here.
    a = actions_.erase(a);
  }
}

void Checker::ExpectAction(ExpectedAction action) {
  // A prompt that is never carried out is forgotten with its scenario; these few bound it
  // meanwhile.
  constexpr std::size_t kMaxActions = 64;
  // When full, the oldest expectation gives way and is never judged.
  if (actions_.size() >= kMaxActions) actions_.erase(actions_.begin());
  actions_.push_back(std::move(action));
}

void Checker::CountPoll(const SeenFrame& f, Connection& c) {
  const int fp = f.decoded.fp;
  if (fp <= 0) return;
  const std::int64_t windowMs = thresholds_.pollWindowS * 1000LL;
  // With 5 a second over 2 s the limit is 10, so the 11th request inside one window is a storm.
  // Short bursts above 5 in one second pass.
  const auto limit = static_cast<std::size_t>(thresholds_.pollPerS) * static_cast<std::size_t>(thresholds_.pollWindowS);
  Connection::Polls& p = c.polls[fp];
  while (!p.within.empty() && p.within.front().first <= f.timeMs - windowMs) p.within.pop_front();
  // Quiet for a whole window: a new storm is said again.
  if (p.within.empty()) p.said = false;
  p.within.emplace_back(f.timeMs, f.seq);
  // One more than the limit is enough to prove a storm, so the queue stays bounded however fast a
  // POS polls.
  if (p.within.size() > limit + 1) p.within.pop_front();
  if (p.within.size() <= limit || p.said) return;
  p.said = true;
  // The first and the last few of the window's requests.
  std::vector<std::uint64_t> seqs;
  // With 11 requests this keeps indexes 0 to 4 and 6 to 10 and leaves out only index 5. With 10 or
  // fewer, all are kept.
  for (std::size_t i = 0; i < p.within.size(); ++i)
    if (i < 5 || i + 5 >= p.within.size()) seqs.push_back(p.within[i].second);
  Raise("polling-storm", Severity::Warning, f.timeMs, f.client, fp, -1,
        "fuelling point " + std::to_string(fp) + " polled " + std::to_string(p.within.size()) + " times within " +
            std::to_string(thresholds_.pollWindowS) + " s (#" + std::to_string(p.within.front().second) + " to #" +
            std::to_string(f.seq) + "), more than " + std::to_string(thresholds_.pollPerS) +
            " status requests a second; the status broadcasts on APC2 already tell every change",
        std::move(seqs));
}

// The reply is matched to the connection's last request. If the connection is already gone, the
// finding is still raised, but speaks of "a request" without a point.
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
  // A state that cannot be read leaves the point as last known, so it neither ends nor restarts a
  // call.
  if (fp <= 0 || state < 0) return;
  Point& p = points_seen_[fp];
  // Only the change into Calling starts a call. A repeated Calling, for example in answer to a
  // poll, keeps the first time and the flags, so polling cannot put off the bound.
  if (state == kCalling && p.state != kCalling) {
    p.callingSince = f.timeMs;
    p.statusSeq = f.seq;
    p.said = false;
    p.acted = false;
  }
  // Stored last, because the test above needs the previous state.
  p.state = state;
}

void Checker::OnBroadcast(const SeenFrame& f) {
  const wire::DecodedFrame& d = f.decoded;
  if (d.name == "TransactionMessage") {
    // The last argument tells the ledger whether any connection was logged on when the sale was
    // announced.
    ledger_.Finished(d.fp, Number(d.Field("trans"), 0), f.timeMs, f.seq, LoggedOn() > 0);
  } else if (d.name == "TransClearNotice") {
    OnClearNotice(f);
    locks_.erase(d.fp);
  } else if (d.name == "TransStatusNotice") {
    // Lock 0 means released. Any other value starts a fresh record, with its time and said flag
    // reset, blamed on the client whose request was handled last.
    const int pos = Number(d.Field("lock"), 0);
    if (pos == 0)
      locks_.erase(d.fp);
    else
      locks_[d.fp] = Lock{pos, Number(d.Field("trans"), 0), handling_, f.timeMs, f.seq, false};
  }
}

void Checker::OnClearNotice(const SeenFrame& f) {
  const int fp = f.decoded.fp;
  // The clear being answered: the request of the connection being handled.
  const auto it = connections_.find(handling_);
  // The notice itself names no requester. If the last request handled was not a clear, the ledger
  // is given no named sale, an unknown buffer (-1) and no request entry.
  const bool byRequest = it != connections_.end() && it->second.request == "ClearTransRequest";
  const int named = byRequest ? it->second.requestTrans : 0;
  const int buffered = byRequest ? it->second.clearBuffered : -1;
  const std::uint64_t requestSeq = byRequest ? it->second.requestSeq : 0;
  // Read before Cleared records this clear, so that the text below can name the earlier one that
  // took the sale.
  const SaleClear before = ledger_.LastClear(fp);
  const SaleClear c = ledger_.Cleared(fp, named, buffered, requestSeq);
  const std::string point = "fuelling point " + std::to_string(fp);
  const std::string request = "ClearTransRequest #" + std::to_string(requestSeq);
  // No sale was there to clear. A sale deleted by a forecourt reset is excused, since the POS
  // could not know it was gone.
  if (c.trans == 0 && !c.deletedByReset) {
    std::string detail = request + " for " + point +
                         (named > 0 ? " (sale " + std::to_string(named) + ")" : std::string()) +
                         " cleared nothing: no sale was buffered";
    if (before.trans != 0)
      detail +=
          " (sale " + std::to_string(before.trans) + " was cleared already, by #" + std::to_string(before.seq) + ")";
    detail += "; the clear shifts the point's history, so the previous sale number is lost";
    Raise("clear-without-sale", Severity::Error, f.timeMs, handling_, fp, named > 0 ? named : -1, std::move(detail),
          {requestSeq, f.seq});
    return;
  }
  // Only a sale the ledger knows can be called unread; for others there is no proof either way.
  if (c.trans != 0 && c.known && !c.wasRead)
    Raise("cleared-unread", Severity::Error, f.timeMs, handling_, fp, c.trans,
          "sale " + std::to_string(c.trans) + " of " + point + " cleared by " + request +
              " without being read after it was finished (transaction message #" + std::to_string(c.saleSeq) +
              "): the POS cannot have booked its volume and amount",
          {c.saleSeq, requestSeq});
}

void Checker::ForecourtCleared() {
  ledger_.Reset();
  locks_.clear();
  actions_.clear();
  // State -1 makes the next Calling count as a new call, with a new start time and flags, even if
  // the point was calling before. Connections and their logons are untouched.
  for (auto& [fp, p] : points_seen_) {
    p.state = -1;
    p.acted = false;
  }
}

void Checker::Tick(std::int64_t nowMs) {
  for (OpenSale& s : ledger_.open()) {
    // The said flag is kept on the ledger's own entry, hence the loop by reference: each sale is
    // reported once, from the moment its age reaches the bound. 1000LL makes the product 64 bits
    // wide.
    if (!s.watched || s.said || nowMs - s.since < thresholds_.saleClearS * 1000LL) continue;
    s.said = true;
    Raise("sale-not-cleared", Severity::Error, nowMs, {}, s.fp, s.trans,
          "sale " + std::to_string(s.trans) + " of fuelling point " + std::to_string(s.fp) + " is still not cleared " +
              std::to_string((nowMs - s.since) / 1000) + " s after its transaction message #" + std::to_string(s.seq) +
              (s.inBuffer ? "" : ", and a newer sale has taken its place in the buffer") + " (the bound is " +
              std::to_string(thresholds_.saleClearS) + " s)",
          {s.seq});
  }
  for (auto& [fp, l] : locks_) {
    // A lock is reported once for each TransStatusNotice that set it, and against the client
    // recorded then, even if that connection has since closed.
    if (l.said || nowMs - l.since < thresholds_.saleLockS * 1000LL) continue;
    l.said = true;
    Raise("sale-locked-too-long", Severity::Error, nowMs, l.client, fp, l.trans,
          "sale " + std::to_string(l.trans) + " of fuelling point " + std::to_string(fp) + " locked by POS " +
              std::to_string(l.pos) + " for " + std::to_string((nowMs - l.since) / 1000) +
              " s without a clear or an unlock (the bound is " + std::to_string(thresholds_.saleLockS) + " s)",
          {l.seq});
  }
  // Sales and locks above are judged with nobody logged on; an unanswered call is a fault only
  // while some POS is there to answer.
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
