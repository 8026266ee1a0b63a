// GET /metrics: one snapshot of the figures, written out in the Prometheus text format.
#include "api/metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "api/api_server.h"
#include "api/event_stream.h"
#include "api/loop_lag.h"
#include "logging/log_to_file.h"
#include "protocol/protocol_server.h"
#include "wire/message_codes.h"

namespace vantor::api {
namespace {

using protocol::ApcClass;
using protocol::CountedDirection;

// Writes a double as the shortest text that reads back to the same value, so 0.25 stays "0.25".
std::string Number(double v) {
  // Whole values (byte counts, seconds since the epoch) without an exponent.
  if (v == std::floor(v) && std::fabs(v) < 9e15) return std::to_string(static_cast<long long>(v));
  // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars writes
  // no terminating null, hence the length taken from r.ptr.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The integer overloads keep counters exact; through a double, values above 2^53 could lose their
// last digits.
std::string Number(std::uint64_t v) { return std::to_string(v); }
std::string Number(std::int64_t v) { return std::to_string(v); }

// A label value with backslash, double quote and line end escaped.
std::string Escaped(std::string_view v) {
  std::string out;
  for (const char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' ? std::string_view("\\n") : std::string_view(&c, 1);
  }
  return out;
}

// Collects the text in one buffer, in the order of the calls. Call Family once for a metric and
// then all its Samples before the next Family, because the format wants the lines of one metric
// together. Names and help texts go in unescaped and must hold no line break; label values are
// escaped.
class Writer {
 public:
  void Family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // One sample; labels as name and value pairs.
  void Sample(const char* name, std::initializer_list<std::pair<const char*, std::string>> labels,
              const std::string& value) {
    out_ += name;
    // Without labels the braces are left out, giving a line such as "vantor_sales_total 5".
    if (labels.size() > 0) {
      out_ += '{';
      bool first = true;
      for (const auto& [label, v] : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += label;
        out_ += "=\"";
        out_ += Escaped(v);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += value;
    out_ += '\n';
  }
  // Moves the buffer out, so this is the last call on a Writer.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// One counter family of frames in one direction: a series per channel and message name
// (kinds that share a name are added up), only those that have counted something.
void FrameFamily(Writer& w, const MetricsSnapshot& m, CountedDirection dir, const char* name, const char* help) {
  w.Family(name, "counter", help);
  // The family's HELP and TYPE lines are already written, so without counters it appears with no
  // samples.
  if (!m.counters) return;
  for (std::size_t slot = 0; slot < protocol::kCountedChannels.size(); ++slot) {
    // Gathers per channel before writing, because two kinds or two APC classes may lead to the
    // same name, and a series with the same labels may appear only once in the output. The map
    // also gives the series a steady order by name.
    std::map<std::string, std::uint64_t> byName;
    const auto& perApc = m.counters->frames[slot][static_cast<std::size_t>(dir)];
    for (std::size_t apc = 0; apc < perApc.size(); ++apc)
      for (int kind = 0; kind < protocol::kFrameKinds; ++kind)
        if (const std::uint64_t n = perApc[apc][static_cast<std::size_t>(kind)])
          byName[CountedMessageName(dir, static_cast<ApcClass>(apc), kind)] += n;
    for (const auto& [message, n] : byName)
      w.Sample(name, {{"channel", std::to_string(protocol::kCountedChannels[slot])}, {"message", message}}, Number(n));
  }
}

// The POS's reply latency as a histogram a series per request kind, in seconds (the
// buckets are cumulative, as Prometheus wants them).
void LatencyFamily(Writer& w, const MetricsSnapshot& m) {
  constexpr const char* kName = "vantor_pos_reply_latency_seconds";
  w.Family(kName, "histogram",
           "How long after the frame it answers the POS sent each request (the latest frame about the request's point "
           "it heard), by request.");
  if (!m.replyLatency) return;
  for (const auto& [request, h] : *m.replyLatency) {
    // Turns the separate bucket counts into running sums: counts of 2, 0 and 3 are written as 2, 2
    // and 5.
    std::uint64_t below = 0;
    for (std::size_t b = 0; b < h.buckets.size(); ++b) {
      below += h.buckets[b];
      // There is one bucket more than there are bounds; that last one takes the label +Inf. Bounds
      // are in milliseconds and the label in seconds, so 250 would become "0.25".
      const std::string le = b < latency::kBucketsMs.size() ? Number(latency::kBucketsMs[b] / 1000.0) : "+Inf";
      w.Sample("vantor_pos_reply_latency_seconds_bucket", {{"request", request}, {"le", le}}, Number(below));
    }
    w.Sample("vantor_pos_reply_latency_seconds_sum", {{"request", request}}, Number(h.sumMs / 1000.0));
    w.Sample("vantor_pos_reply_latency_seconds_count", {{"request", request}}, Number(h.count));
  }
}

}  // namespace

// Names a counted frame for the message label. The kinds that are not a message code are settled
// first, because the cast to a byte below is only right for 0 to 255. What is left is named by
// direction and reply bit, with a few codes named apart from the general reply names.
std::string CountedMessageName(CountedDirection dir, ApcClass apc, int kind) {
  if (kind == protocol::kHeartbeatKind) return "Heartbeat";
  if (kind < 0 || kind > 255) return "Malformed";
  const auto code = static_cast<std::uint8_t>(kind);
  std::string name;
  // Received frames are named as requests whether or not the reply bit is set; a frame going out
  // is named so only when the bit is clear.
  if (dir == CountedDirection::Received || !(code & wire::kReplyBit)) {
    name = std::string(wire::RequestName(code));
  } else if (code == wire::kRejectCode) {
    name = "RejectReply";
  } else if (code == wire::kMasterResetCode) {
    name = "MasterResetNotice";
  } else if (code == wire::kConfigCode) {
    name = "ConfigMessage";
  } else {
    const int request = code & ~wire::kReplyBit;
    // The same code means an answer or an unprompted message depending on the APC class, so these
    // two status codes get another name when unsolicited.
    const bool unsolicited = apc == ApcClass::Unsolicited;
    if (unsolicited && request == static_cast<int>(wire::RequestCode::FpStatusRequest))
      name = "FpStatusMessage";
    else if (unsolicited && request == static_cast<int>(wire::RequestCode::FpTransStatusRequest))
      name = "TransactionMessage";
    else
      name = wire::ReplyName(request);
  }
  // Codes without a name share this one, so FrameFamily adds them up in a single series per
  // channel.
  return name.empty() ? "UnknownCode" : name;
}

// Builds the whole page from the snapshot alone, apart from the fixed tables of channels and fault
// kinds. Null pointers in the snapshot are allowed: the frame, latency and findings families then
// have no samples, while accepted connections and sales are written as 0.
std::string MetricsText(const MetricsSnapshot& m) {
  Writer w;
  w.Family("vantor_info", "gauge", "The running program's version.");
  w.Sample("vantor_info", {{"version", m.version}}, "1");

  FrameFamily(w, m, CountedDirection::Received, "vantor_frames_received_total",
              "Frames received from POS clients, by channel and message.");
  FrameFamily(w, m, CountedDirection::Sent, "vantor_frames_sent_total",
              "Frames sent to one POS client, by channel and message.");
  FrameFamily(w, m, CountedDirection::Broadcast, "vantor_broadcasts_total",
              "Frames sent to every POS client of a channel (broadcasts and heartbeats), by channel and message.");

  w.Family("vantor_channel_listening", "gauge", "Whether a POS channel listens (1) or not (0).");
  // The index s means the same channel in kCountedChannels, listening, connectionsOpen and
  // accepted, so their order must stay in step.
  for (std::size_t s = 0; s < 3; ++s)
    w.Sample("vantor_channel_listening", {{"channel", std::to_string(protocol::kCountedChannels[s])}},
             m.listening[s] ? "1" : "0");
  w.Family("vantor_pos_connections", "gauge", "POS connections open, by channel.");
  for (std::size_t s = 0; s < 3; ++s)
    w.Sample("vantor_pos_connections", {{"channel", std::to_string(protocol::kCountedChannels[s])}},
             Number(m.connectionsOpen[s]));
  w.Family("vantor_pos_connections_accepted_total", "counter", "POS connections accepted, by channel.");
  for (std::size_t s = 0; s < 3; ++s)
    w.Sample("vantor_pos_connections_accepted_total", {{"channel", std::to_string(protocol::kCountedChannels[s])}},
             Number(m.counters ? m.counters->accepted[s] : std::uint64_t{0}));

  w.Family("vantor_sales_total", "counter", "Sales stored as transactions.");
  w.Sample("vantor_sales_total", {}, Number(m.counters ? m.counters->sales : std::uint64_t{0}));

  w.Family("vantor_faults_active", "gauge", "Injected faults switched on, by kind.");
  // Every kind is written, also at 0, so its series exists before the first fault of that kind.
  for (int k = 0; k < kFaultKindCount; ++k)
    w.Sample("vantor_faults_active", {{"kind", std::string(faults::KindName(static_cast<faults::FaultKind>(k)))}},
             Number(m.faultsActive[static_cast<std::size_t>(k)]));
  w.Family("vantor_fault_actions_total", "counter", "Times an injected fault acted, by kind.");
  for (int k = 0; k < kFaultKindCount; ++k)
    w.Sample("vantor_fault_actions_total", {{"kind", std::string(faults::KindName(static_cast<faults::FaultKind>(k)))}},
             Number(m.faultActions[static_cast<std::size_t>(k)]));

  // Findings raised since the start, by code (forgetting them through the API does not
  // take them back); a code appears once it was raised.
  w.Family("vantor_findings_total", "counter", "Findings the checks raised about the POS traffic, by code.");
  if (m.findings)
    for (const auto& [code, n] : *m.findings) w.Sample("vantor_findings_total", {{"code", code}}, Number(n));
  LatencyFamily(w, m);
  w.Family("vantor_event_stream_listeners", "gauge", "Listeners on the API's event stream.");
  w.Sample("vantor_event_stream_listeners", {}, Number(m.eventListeners));
  w.Family("vantor_event_stream_buffer_bytes", "gauge",
           "Bytes the event stream holds for its listeners: its buffers and what waits to be sent to them.");
  w.Sample("vantor_event_stream_buffer_bytes", {}, Number(m.eventStreamBytes));
  w.Family("vantor_traffic_log_written_bytes_total", "counter",
           "Bytes written to the traffic log and the log writer's own file.");
  w.Sample("vantor_traffic_log_written_bytes_total", {}, Number(m.logBytesWritten));
  w.Family("vantor_event_loop_lag_max_seconds", "gauge",
           "The worst lateness of the event loop in the last minute (every POS reply waits as long).");
  w.Sample("vantor_event_loop_lag_max_seconds", {}, Number(m.worstLoopLagS));

  // A negative value stands for a figure that could not be read; the metric is then left out
  // altogether, header included, instead of showing a false number.
  const auto process = [&](const char* name, const char* type, const char* help, double v) {
    if (v < 0) return;
    w.Family(name, type, help);
    w.Sample(name, {}, Number(v));
  };
  process("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", m.residentBytes);
  process("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.", m.cpuSeconds);
  process("process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.",
          m.startTimeS);
  process("process_open_fds", "gauge", "Number of open file descriptors.", m.openFds);
  return w.Take();
}

// Fills the process figures from /proc. The start time takes two steps: ticks since boot from
// /proc/self/stat, then the boot time from /proc/stat.
void ReadProcessFigures(MetricsSnapshot& m) {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  const auto close = stat.rfind(')');
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (close != std::string::npos && ticks > 0) {
    // Skips the closing parenthesis and the blank after it, so the first word read is the state.
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Field 3 (state) is the first here; utime and stime are 14 and 15, starttime 22, rss 24.
    for (int n = 3; in >> field; ++n) {
      if (n == 14) m.cpuSeconds = std::stod(field) / ticks;
      // Adds to what field 14 has just set: at 100 ticks a second, 250 user and 50 system ticks
      // give 3 seconds.
      if (n == 15) m.cpuSeconds += std::stod(field) / ticks;
      if (n == 22) m.startTimeS = std::stod(field) / ticks;
      if (n == 24) {
        // The resident size is counted in pages: 1000 pages of 4096 bytes are 4096000 bytes.
        m.residentBytes = std::stod(field) * page;
        break;
      }
    }
  }
  // The start time above counts from boot.
  std::ifstream procStat("/proc/stat");
  bool booted = false;
  for (std::string key; procStat >> key;) {
    if (key == "btime") {
      double btime = 0;
      procStat >> btime;
      // Added only when the start was read, so that a negative "unknown" is not turned into a
      // plausible time.
      if (m.startTimeS >= 0) m.startTimeS += btime;
      booted = true;
      break;
    }
  }
  // Without the boot time the figure would be seconds since boot, not since the epoch, so it is
  // marked unknown.
  if (!booted) m.startTimeS = -1;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int n = 0;
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    m.openFds = n - 1;  // not the one that reads the folder
  }
}

// Gathers the snapshot and renders it within the same call. Several members only point at live
// data of the emulator and this server, so the snapshot must not be kept beyond the call.
ApiResponse ApiServer::GetMetrics(const ApiRequest& r) {
  if (!r.query.isEmpty()) return Error(400, "this route takes no parameters");
  MetricsSnapshot m;
  m.version = VANTOR_VERSION;
  m.counters = &emulator_.counters();
  // Without a running server the channel figures keep the snapshot's initial values.
  if (const protocol::TProtocolServer* srv = emulator_.server()) {
    for (std::size_t s = 0; s < 3; ++s) {
      const int channel = protocol::kCountedChannels[s];
      m.listening[s] = srv->ChannelPort(channel) != 0;
      if (const net::TSimpleTCPServer* tcp = srv->APCSRV(channel)) m.connectionsOpen[s] = tcp->Connections().Count();
    }
  }
  // Counts entries, so two faults of one kind give 2.
  for (const faults::Fault& f : emulator_.faults().faults()) ++m.faultsActive[static_cast<std::size_t>(f.kind)];
  m.faultActions = faultActions_;
  m.findings = &findingsByCode_;
  // Asking is what makes the figures read the journal entries added since the last request. With
  // the journal off the pointer is not set, and the histogram has no samples.
  if (emulator_.journal().on()) m.replyLatency = &figures_->ReplyLatencies(emulator_.journal());
  m.eventListeners = events_->ListenerCount();
  m.eventStreamBytes = static_cast<std::int64_t>(events_->BufferedBytes());
  m.logBytesWritten = logging::TLogFileObj::BytesWrittenByProcess();
  m.worstLoopLagS = static_cast<double>(loopLag_->WorstLastMinuteMs()) / 1000.0;
  ReadProcessFigures(m);
  return ApiResponse::Text(kMetricsContentType, QByteArray::fromStdString(MetricsText(m)));
}

}  // namespace vantor::api
