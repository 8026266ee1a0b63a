/*
 * Writes frames, fault actions and findings into one journal and feeds the checker with what
 * passes on the channels. A frame is recorded first, so that its sequence number can stamp the hub
 * and accompany it to the checker. The checker answers through OnFinding, which adds an entry of
 * its own. A timer gives the checker the time each second, so it can act without traffic.
 */
#include "emulator/test_bench.h"

#include <QMetaMethod>
#include <chrono>

#include "common/json_text.h"
#include "emulator/event_hub.h"
#include "wire/peer.h"

namespace vantor::emulator {
namespace {

// The fields of a fault's or a finding's entry, in the form of a frame's fields.
void AppendField(std::string& out, std::string_view name, std::string_view kind, const std::string& json) {
  // The list starts as "[", so a length above 1 means a field is already there and a comma is
  // needed. The value goes in as it is and must already be JSON.
  out += out.size() > 1 ? R"(,{"name":")" : R"({"name":")";
  out += name;
  out += R"(","kind":")";
  out += kind;
  out += R"(","value":)";
  out += json;
  out += '}';
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace

std::int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TestBench::TestBench(EventHub& hub, std::size_t journalSize, Clock clock, checks::Checker::Points points)
    : hub_(hub),
      clock_(clock ? std::move(clock) : Clock(SystemClockMs)),
      journal_(journalSize),
      checks_(std::move(points), [this](checks::Finding& f) { OnFinding(f); }) {
  // With the journal off, neither the hub nor the timer is connected, so no frames arrive and no
  // checks run.
  if (!journal_.on()) return;
  hub_.Subscribe(this);
  connect(&tick_, &QTimer::timeout, this, &TestBench::Check);
  tick_.start(1000);
}

TestBench::~TestBench() { hub_.Unsubscribe(this); }

std::uint64_t TestBench::ClearJournal() {
  journal_.Clear();
  return journal_.next();
}

void TestBench::Check() { checks_.Tick(clock_()); }

void TestBench::Record(journal::Entry entry, std::string_view name) {
  journal_.Append(std::move(entry), name);
  // Told only while someone listens (a wait pending, a scenario running): a frame nobody
  // waits for costs no trip through the event loop.
  static const QMetaMethod kAppended = QMetaMethod::fromSignal(&TestBench::appended);
  if (isSignalConnected(kAppended)) appended_.Raise();
}

void TestBench::OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
                        std::span<const std::uint8_t> frame) {
  // The shared pointer keeps the decoded frame alive until the checker has seen it. A frame
  // without a decoded form is neither recorded nor checked.
  const std::shared_ptr<const wire::DecodedFrame> decoded = hub_.Decoded();
  if (!decoded) return;
  journal::Entry e;
  e.timeMs = clock_();
  e.dir = dir == wire::FrameDirection::Received ? journal::Dir::Rx : journal::Dir::Tx;
  e.channel = static_cast<std::uint8_t>(channel);
  e.fp = static_cast<std::int16_t>(decoded->fp);
  if (peer) e.client = peer->address();
  e.data.assign({reinterpret_cast<const char*>(frame.data()), frame.size()});
  // Time and client are copied because the entry is moved into the journal below.
  const std::int64_t time = e.timeMs;
  const std::string who = e.client;
  Record(std::move(e), decoded->name);
  // This must follow Record directly: a finding made by the check appends its own entry, and
  // back() would then no longer be the frame.
  hub_.SetStamp({journal_.back().seq, time});
  checks_.OnFrame(
      checks::SeenFrame{journal_.back().seq, time, channel, who, dir == wire::FrameDirection::Received, *decoded});
}

void TestBench::OnClient(int channel, const wire::Peer& peer, bool connected) {
  checks_.OnConnection(peer.address(), channel, connected, clock_());
}

void TestBench::OnFaultActed(const faults::Fault& fault, const QString& what, const faults::ActedOn& on) {
  if (!journal_.on()) return;
  journal::Entry e;
  e.timeMs = clock_();
  e.dir = journal::Dir::Fault;
  // Where it acted when that is known, else where the fault was aimed.
  e.channel = static_cast<std::uint8_t>(on.channel > 0 ? on.channel : fault.channel);
  // A known point wins: acting on 3 for a fault aimed at 2 records 3. Otherwise a point fault
  // gives its own point, and other kinds give -1.
  e.fp = static_cast<std::int16_t>(on.fp >= 0 ? on.fp : faults::IsPointFault(fault.kind) ? fault.fp : -1);
  if (!on.client.empty())
    e.client = on.client;
  else if (fault.client)
    e.client = fault.client->address + ":" + std::to_string(fault.client->port);
  std::string fields = "[";
  AppendField(fields, "fault", "number", std::to_string(fault.id));
  AppendField(fields, "detail", "text", Quoted(what.toStdString()));
  if (!on.frame.empty()) AppendField(fields, "frame", "text", Quoted(on.frame));
  fields += ']';
  e.data.assign(fields);
  Record(std::move(e), faults::KindName(fault.kind));
}

void TestBench::OnFinding(checks::Finding& f) {
  journal::Entry e;
  // The finding's own time is used, not the clock's.
  e.timeMs = f.timeMs;
  e.dir = journal::Dir::Check;
  e.fp = static_cast<std::int16_t>(f.fp);
  e.client = f.client;
  std::string fields = "[";
  AppendField(fields, "finding", "number", std::to_string(f.id));
  AppendField(fields, "severity", "text", Quoted(checks::SeverityName(f.severity)));
  if (f.trans >= 0) AppendField(fields, "trans", "number", std::to_string(f.trans));
  AppendField(fields, "detail", "text", Quoted(f.detail));
  fields += ']';
  e.data.assign(fields);
  Record(std::move(e), f.code);
  // The finding is copied into the call, since the checker's reference may not last until the
  // signal goes.
  Later(this, [this, f] { Q_EMIT found(f); });
  findingsChanged_.Raise();
}

}  // namespace vantor::emulator
