/*
 * Keeps requests open until a journal entry or a point's state answers them, their time runs out
 * or their client goes away. ForEntry and ForPoint answer at once if they can, then check the
 * limits, and only then add a wait to the list. From there OnEntry, OnPointChanged, the timer or a
 * cancel ends it, each by way of Erase, which keeps the list, the client's totals and the journal
 * subscription in step. Where several waits may end together, their answers are gathered first and
 * sent once the list is no longer being walked.
 */
#include "api/waits.h"

#include <QJsonDocument>
#include <algorithm>

#include "api/http_front.h"
#include "emulator/emulator.h"
#include "common/json_text.h"
#include "journal/query.h"

namespace vantor::api {
namespace {

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

Waits::Waits(emulator::Emulator& emulator, Views views, WaitLimits limits)
    : emulator_(emulator), views_(std::move(views)), limits_(limits) {}

Waits::~Waits() {
  // The connections outlive the waits only when the whole API goes: nobody is answered.
  for (Wait& w : waits_) w.later->OnCancel(nullptr);
}

// "next" is the number to pass as `since` to go on without meeting this entry again: entry 41
// gives 42. entryJson goes in unescaped, so it must already be complete JSON.
HttpAnswer Waits::EntryFound(const std::string& entryJson, std::uint64_t seq) const {
  std::string out = R"({"entry":)" + entryJson + R"(,"next":)" + std::to_string(seq + 1) + "}";
  return JsonAnswer(200, Bytes(out));
}

// "next" is the journal's end here, and the entries nearest to the match are added to show how
// close it came. The error text is escaped because it quotes the match.
HttpAnswer Waits::EntryTimedOut(const Wait& w, int timeoutMs) const {
  const journal::Journal& j = emulator_.journal();
  std::string error;
  AppendJsonString(error, "no entry matching " + w.match.text + " from #" + std::to_string(w.since) + " within " +
                              std::to_string(timeoutMs) + " ms");
  std::string out = R"({"error":)" + error + R"(,"next":)" + std::to_string(j.next()) + R"(,"nearest":)";
  journal::AppendEntriesJson(out, journal::Nearest(j, w.match));
  out += '}';
  return JsonAnswer(408, Bytes(out));
}

HttpAnswer Waits::PointAnswer(int status, const Wait& w, int timeoutMs) const {
  // Success is the bare point; any other status becomes a 408 with the point beside the error.
  if (status == 200) return JsonAnswer(200, Json(views_.point(w.fp)));
  return JsonAnswer(
      408,
      Json(QJsonObject{
          {"error",
           QString("fuelling point %1 was not %2 within %3 ms").arg(w.fp).arg(w.states.join(" or ")).arg(timeoutMs)},
          {"point", views_.point(w.fp)}}));
}

void Waits::Listen(bool on) {
  // Does nothing when already in the wanted state; a second connection would run OnEntry twice for
  // each entry.
  if (on == static_cast<bool>(listening_)) return;
  if (!on) {
    disconnect(listening_);
    listening_ = {};
    return;
  }
  // The first wait has looked at every entry there is; the next ones come from here.
  looked_ = emulator_.journal().next();
  listening_ = connect(&emulator_.bench(), &emulator::TestBench::appended, this, [this] { OnEntry(); });
}

// A wait counts with its full timeout until it ends, however long it has already run. With the
// default budget of 14400000 ms, a client holding 14000000 may ask for 400000 more, but not
// 400001.
std::optional<HttpAnswer> Waits::Refusal(const std::string& client, int timeoutMs) const {
  const auto it = held_.find(client);
  const std::int64_t held = it == held_.end() ? 0 : it->second.ms;
  if (held + timeoutMs > limits_.budgetMs)
    return ErrorAnswer(429, QString("the waits of one client may last %1 s together; those of %2 take %3 s, and "
                                    "this one asks for %4 s more")
                                .arg(limits_.budgetMs / 1000)
                                .arg(QString::fromStdString(client))
                                .arg(static_cast<double>(held) / 1000)
                                .arg(timeoutMs / 1000.0));
  // Without a connections function the count is 0. At the default limit, 224 open connections
  // still allow a wait and 225 do not.
  if (const int open = views_.connections ? views_.connections() : 0; open > limits_.busyConnections)
    return ErrorAnswer(503, QString("the API holds %1 connections; past %2 the rest are kept for requests that are "
                                    "answered at once, so no wait is taken; try again")
                                .arg(open)
                                .arg(limits_.busyConnections));
  return std::nullopt;
}

Waits::Iter Waits::Add(bool forPoint, const std::shared_ptr<LaterAnswer>& later, int timeoutMs) {
  Listen(true);
  waits_.emplace_back();
  // A list's iterators stay valid while other waits come and go, which is what lets the callbacks
  // below keep this one.
  const Iter it = std::prev(waits_.end());
  it->forPoint = forPoint;
  it->later = later;
  it->timeoutMs = timeoutMs;
  if (!forPoint) ++entryWaits_;
  Held& held = held_[later->client()];
  ++held.waits;
  held.ms += timeoutMs;
  // The client closed its connection: the wait goes without a word.
  later->OnCancel([this, it] { Erase(it); });
  it->timer.setSingleShot(true);
  it->timer.setTimerType(Qt::PreciseTimer);
  connect(&it->timer, &QTimer::timeout, this, [this, it, timeoutMs] {
    Finish(it, it->forPoint ? PointAnswer(408, *it, timeoutMs) : EntryTimedOut(*it, timeoutMs));
  });
  // The timer can fire only from the event loop, so the caller still has time to fill in the match
  // or the states after this returns.
  it->timer.start(timeoutMs);
  return it;
}

std::optional<HttpAnswer> Waits::ForEntry(journal::Match match, std::uint64_t since, int timeoutMs,
                                          const std::shared_ptr<LaterAnswer>& later) {
  const journal::Journal& j = emulator_.journal();
  // Searched before the limits are checked, so an entry already in the journal is returned even to
  // a client over its budget.
  if (const journal::Entry* e = journal::FindFirst(j, since, match)) {
    std::string json;
    journal::AppendEntryJson(json, *e);
    return EntryFound(json, e->seq);
  }
  if (!later || timeoutMs == 0) {
    // Never joins the list; it only carries the match and the start to the answer.
    Wait probe;
    probe.match = std::move(match);
    probe.since = since;
    return EntryTimedOut(probe, timeoutMs);
  }
  if (auto refusal = Refusal(later->client(), timeoutMs)) return refusal;
  const Iter it = Add(false, later, timeoutMs);
  it->match = std::move(match);
  it->since = since;
  return std::nullopt;
}

std::optional<HttpAnswer> Waits::ForPoint(int fp, QStringList states, int timeoutMs,
                                          const std::shared_ptr<LaterAnswer>& later) {
  // Three cases share this branch: nothing to answer through, no time to wait, or the state
  // already reached. The state then decides between 200 and 408.
  if (!later || timeoutMs == 0 || states.contains(views_.state(fp))) {
    Wait probe;
    probe.fp = fp;
    probe.states = std::move(states);
    return PointAnswer(probe.states.contains(views_.state(fp)) ? 200 : 408, probe, timeoutMs);
  }
  if (auto refusal = Refusal(later->client(), timeoutMs)) return refusal;
  const Iter it = Add(true, later, timeoutMs);
  it->fp = fp;
  it->states = std::move(states);
  return std::nullopt;
}

void Waits::Finish(Iter it, const HttpAnswer& answer) {
  std::shared_ptr<LaterAnswer> later = Take(it);
  later->Answer(answer);
}

void Waits::Erase(Iter it) {
  if (!it->forPoint) --entryWaits_;
  // The client and the timeout are read from the wait, so the totals must be settled before it is
  // erased. A client's entry goes with its last wait, which keeps the map from growing with each
  // address seen.
  const auto held = held_.find(it->later ? it->later->client() : std::string());
  if (held != held_.end()) {
    held->second.ms -= it->timeoutMs;
    if (--held->second.waits == 0) held_.erase(held);
  }
  waits_.erase(it);
  Listen(!waits_.empty());
}

std::shared_ptr<LaterAnswer> Waits::Take(Iter it) {
  std::shared_ptr<LaterAnswer> later = it->later;
  // Cleared before the wait is erased, as the callback holds an iterator that is about to become
  // invalid. The local pointer keeps the answer alive for the caller.
  later->OnCancel(nullptr);
  Erase(it);
  return later;
}

void Waits::OnEntry() {
  const journal::Journal& j = emulator_.journal();
  // Every entry since the last look (several may have come in one handling), once.
  const std::uint64_t from = std::max(looked_, j.oldest());
  // Moved on before any answer goes out, so a nested call does not read these entries again. With
  // looked_ at 10, the oldest entry 15 and next 20, entries 15 to 19 are read.
  looked_ = j.next();
  if (waits_.empty() || j.size() == 0 || from >= j.next()) return;
  std::vector<std::pair<std::shared_ptr<LaterAnswer>, HttpAnswer>> answers;
  std::vector<int> points;
  for (std::size_t i = j.IndexOf(from); i < j.size(); ++i) {
    const journal::Entry& e = j.at(i);
    if (entryWaits_ > 0) {
      std::string json;  // the entry written once for every wait it answers
      for (Iter it = waits_.begin(); it != waits_.end();) {
        // Taken first because Take erases the current element.
        const Iter next = std::next(it);
        if (!it->forPoint && e.seq >= it->since && journal::Matches(it->match, e)) {
          if (json.empty()) journal::AppendEntryJson(json, e);
          answers.emplace_back(Take(it), EntryFound(json, e.seq));
        }
        it = next;
      }
    }
    // A frame may tell of a point's new state (a status broadcast).
    if (e.fp > 0 && std::find(points.begin(), points.end(), e.fp) == points.end()) points.push_back(e.fp);
  }
  // Point waits are tested after all the entries, once for each point, and against its state now
  // rather than what a frame said.
  for (int fp : points) TakePointWaits(fp, answers);
  for (auto& [later, answer] : answers) later->Answer(answer);
}

void Waits::TakePointWaits(int fp, std::vector<std::pair<std::shared_ptr<LaterAnswer>, HttpAnswer>>& answers) {
  for (Iter it = waits_.begin(); it != waits_.end();) {
    const Iter next = std::next(it);
    if (it->forPoint && it->fp == fp && it->states.contains(views_.state(fp))) {
      // Built before Take, which destroys the wait it reads. The 0 is unused, since only a 408
      // mentions the timeout.
      HttpAnswer answer = PointAnswer(200, *it, 0);
      answers.emplace_back(Take(it), std::move(answer));
    }
    it = next;
  }
}

// Whichever of this and OnEntry first finds the state reached takes the wait out, so it is
// answered once.
void Waits::OnPointChanged(int fp) {
  if (waits_.empty()) return;
  std::vector<std::pair<std::shared_ptr<LaterAnswer>, HttpAnswer>> answers;
  TakePointWaits(fp, answers);
  for (auto& [later, answer] : answers) later->Answer(answer);
}

}  // namespace vantor::api
