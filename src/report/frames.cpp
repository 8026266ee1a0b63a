/*
 * Turns journal entries into the frames and latency samples a result stores. EntriesBetween picks
 * a range of entries, and its list can then feed both FramesOf and LatenciesOf. The list holds
 * pointers into the journal, so the entries must stay in place until both are done. Each output is
 * capped, which bounds the size of a result.
 */
#include "report/frames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <map>
#include <span>

#include "latency/reply_clock.h"
#include "report/html_text.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::report {
namespace {

// A fault's or a finding's fields: what it did, and for a fault the frame it acted on.
void ReadNote(const journal::Entry& e, Frame& f) {
  // Data that is not a JSON array parses to an empty one, leaving a summary of just the name and a
  // colon.
  const QJsonArray fields =
      QJsonDocument::fromJson(QByteArray(e.data.data(), static_cast<qsizetype>(e.data.size()))).array();
  std::string detail, frame;
  for (const QJsonValue field : fields) {
    const QString name = field["name"].toString();
    if (name == "detail") detail = field["value"].toString().toStdString();
    if (name == "frame") frame = field["value"].toString().toStdString();
    if (name == "finding") f.finding = field["value"].toInt();
  }
  f.summary = f.name + ": " + detail + (frame.empty() ? "" : " (" + frame + ")");
}

}  // namespace

// The name must be set before ReadNote runs, as the summary of a fault or finding begins with it.
Frame FrameOf(const journal::Entry& e) {
  Frame f;
  f.seq = e.seq;
  f.timeMs = e.timeMs;
  f.dir = std::string(journal::DirName(e.dir));
  f.channel = e.channel;
  f.client = e.client;
  f.broadcast = e.broadcast();
  f.name = e.Name();
  f.fp = e.fp;
  if (e.frame()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(e.data.data());
    f.summary = wire::DecodeFrame(std::span(bytes, e.data.size()), e.decimals()).summary;
  } else {
    ReadNote(e, f);
  }
  // A POS may send frames of 128 KiB: a summary is kept as long as a result keeps one.
  f.summary = Cut(f.summary, kMaxSummary);
  return f;
}

// The range is half open: an entry whose seq equals to is left out.
std::vector<const journal::Entry*> EntriesBetween(const journal::Journal& j, std::uint64_t from, std::uint64_t to) {
  std::vector<const journal::Entry*> out;
  for (std::size_t i = j.IndexOf(from); i < j.size() && j.at(i).seq < to; ++i) out.push_back(&j.at(i));
  return out;
}

std::vector<Frame> FramesOf(const std::vector<const journal::Entry*>& entries, std::uint64_t& leftOut) {
  std::vector<Frame> out;
  leftOut = 0;
  const std::size_t n = entries.size();
  // The cut falls in the middle, keeping start and end. With a maximum of 10 and a head of 4 the
  // tail is 6, so of 12 entries those at 4 and 5 are dropped and leftOut is 2.
  const std::size_t tail = kMaxFrames - kHeadFrames;
  for (std::size_t i = 0; i < n; ++i) {
    if (n > kMaxFrames && i >= kHeadFrames && i < n - tail) {
      ++leftOut;
      continue;
    }
    out.push_back(FrameOf(*entries[i]));
  }
  return out;
}

std::vector<LatencySamples> LatenciesOf(const std::vector<const journal::Entry*>& entries) {
  latency::ReplyClock clock;
  std::vector<LatencySamples> out;
  std::map<std::string, std::size_t> index;
  for (const journal::Entry* e : entries) {
    // The clock sees every entry in order, even once a request's list is full.
    const auto s = clock.Add(*e);
    if (!s) continue;
    // Positions are stored because growing the vector can move its elements; requests come out in
    // the order of their first sample.
    auto [it, added] = index.emplace(s->request, out.size());
    if (added) out.push_back({s->request, {}});
    std::vector<double>& ms = out[it->second].ms;
    if (ms.size() < kMaxSamples) ms.push_back(s->ms);
  }
  return out;
}

}  // namespace vantor::report
