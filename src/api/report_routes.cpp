// The routes that read the journal for a POS team: the protocol coverage of the POS, the
// journal (or a filtered part of it) as a capture file for Wireshark, and as a message
// sequence chart (the web console's timeline of a point). Each parses its parameters (400
// for what it does not take) and reads the emulator's journal.
#include <deque>

#include "api/api_server.h"
#include "api/journal_figures.h"
#include "api/report_bodies.h"
#include "coverage/coverage_json.h"
#include "journal/match.h"
#include "journal/pcap.h"
#include "protocol/protocol_server.h"
#include "report/frames.h"
#include "report/sequence_chart.h"

namespace vantor::api {
namespace {

const char* const kJournalOff = "the journal is off (--journal-size 0)";

template <class T>
const QString* Fault(const Parsed<T>& p) {
  return std::get_if<QString>(&p);
}

}  // namespace

ApiResponse ApiServer::GetCoverage(const ApiRequest& r) {
  const auto since = ParseCoverageQuery(r.query);
  if (const QString* e = Fault(since)) return Error(400, *e);
  if (!emulator_.journal().on()) return Error(409, kJournalOff);
  return {200, coverage::ToJson(figures_->Coverage(emulator_.journal(), std::get<std::uint64_t>(since)))};
}

ApiResponse ApiServer::GetJournalCapture(const ApiRequest& r) {
  const auto parsed = ParseExportQuery(r.query, kMaxCaptureFrames, limits::kCaptureFrames, false);
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  if (!emulator_.journal().on()) return Error(409, kJournalOff);
  const ExportQuery& q = std::get<ExportQuery>(parsed);
  const journal::Journal& j = emulator_.journal();
  std::vector<const journal::Entry*> entries;
  for (std::size_t i = j.IndexOf(q.journal.since.value_or(j.oldest())); i < j.size() && entries.size() < q.limit; ++i)
    if (j.at(i).frame() && journal::Matches(q.journal.match, j.at(i))) entries.push_back(&j.at(i));
  journal::CaptureEnds ends;
  ends.emulatorAddress = journal::Ipv4Number(emulator_.options().listenAddress);
  if (const protocol::TProtocolServer* srv = emulator_.server())
    for (const int channel : protocol::kChannels)
      if (const int port = srv->ChannelPort(channel))
        ends.ports[static_cast<std::size_t>(channel)] = static_cast<std::uint16_t>(port);
  return ApiResponse::Text("application/vnd.tcpdump.pcap", QByteArray::fromStdString(journal::Capture(entries, ends)));
}

ApiResponse ApiServer::GetJournalChart(const ApiRequest& r) {
  const auto parsed = ParseExportQuery(r.query, kDefaultChartRows, limits::kChartRows, true);
  if (const QString* e = Fault(parsed)) return Error(400, *e);
  if (!emulator_.journal().on()) return Error(409, kJournalOff);
  const ExportQuery& q = std::get<ExportQuery>(parsed);
  const journal::Journal& j = emulator_.journal();
  const std::int64_t now = emulator_.bench().Now();
  const std::int64_t from = q.lastS ? now - std::int64_t{*q.lastS} * 1000 : INT64_MIN;
  const std::uint64_t since = q.journal.since.value_or(0);
  // The latest entries that match, newest first while looking back.
  std::deque<const journal::Entry*> entries;
  for (std::size_t i = j.size(); i > 0 && entries.size() < q.limit; --i) {
    const journal::Entry& e = j.at(i - 1);
    if (e.seq < since || e.timeMs < from) break;
    if (journal::Matches(q.journal.match, e)) entries.push_front(&e);
  }
  std::vector<report::Frame> frames;
  frames.reserve(entries.size());
  for (const journal::Entry* e : entries) frames.push_back(report::FrameOf(*e));
  report::ChartInput in;
  in.frames = &frames;
  in.originMs = now;
  return ApiResponse::Text("image/svg+xml; charset=utf-8", QByteArray::fromStdString(report::SequenceChartSvg(in)));
}

}  // namespace vantor::api
