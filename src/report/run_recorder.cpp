/*
 * Builds one result per ended scenario out of the event stream. A start event opens a record with
 * the journal position and the highest finding id at that moment, step events stamp times into it,
 * and the finish event closes it, joining those times with what the runner, the journal and the
 * checks then hold. One record is open at a time, and step and finish events of other runs are
 * ignored. While a generate step runs, a timer adds samples of the customers waiting. Result
 * covers the scenarios that have ended so far.
 */
#include "report/run_recorder.h"

#include <QJsonDocument>
#include <algorithm>

#include "coverage/coverage.h"
#include "emulator/emulator.h"
#include "generator/generator.h"
#include "latency/sale_times.h"
#include "report/frames.h"
#include "scenario/scenarios.h"

namespace vantor::report {
namespace {

constexpr std::size_t kMaxWaitingSamples = 10000;

// The depth of every step of a scenario, by index: 0 for the file's lists, one more
// inside each parallel branch or repeat.
void Depths(const std::vector<scenario::Step>& list, int depth, std::map<int, int>& out) {
  for (const scenario::Step& s : list) {
    out[s.index] = depth;
    for (const auto& branch : s.branches) Depths(branch, depth + 1, out);
    Depths(s.body, depth + 1, out);
  }
}

// The codes of the findings the scenario's passed expectations asked for.
std::set<std::string> AskedFor(const scenario::Runner& run) {
  // An expectation without a code, or one that did not pass, excuses no finding.
  std::set<std::string> out;
  for (const scenario::Step* s : run.scenario().all)
    if (s->kind == scenario::Step::Kind::Expect && s->expect.kind == scenario::Expect::Kind::Findings &&
        !s->expect.code.empty() && run.status(s->index) == scenario::StepStatus::Passed)
      out.insert(s->expect.code);
  return out;
}

// Leaves expected unset; Finished decides it from the codes asked for.
Finding FindingOf(const checks::Finding& f) {
  Finding out;
  out.id = f.id;
  out.code = f.code;
  out.severity = std::string(checks::SeverityName(f.severity));
  out.timeMs = f.timeMs;
  out.client = f.client;
  out.fp = f.fp;
  out.trans = f.trans;
  out.detail = f.detail;
  out.entries = f.entries;
  return out;
}

std::string Compact(const QJsonValue& v) {
  return v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString() : std::string();
}

}  // namespace

RunRecorder::RunRecorder(emulator::Emulator& emulator, scenario::Scenarios& scenarios, generator::Generator* customers)
    : emulator_(emulator), scenarios_(scenarios), customers_(customers) {
  connect(&scenarios_, &scenario::Scenarios::event, this, &RunRecorder::OnEvent);
  sampler_.setInterval(kWaitingSampleMs);
  connect(&sampler_, &QTimer::timeout, this, &RunRecorder::SampleWaiting);
}

RunRecorder::~RunRecorder() = default;

// A start is taken first because it opens the record. The other events need an open record of the
// same run, and StepEvent and Finished rely on this when they dereference open_.
void RunRecorder::OnEvent(const QJsonObject& e) {
  const QString what = e["event"].toString();
  const int run = e["run"].toInt();
  if (what == "started") return Started(run);
  if (!open_ || open_->run != run) return;
  if (what == "step") return StepEvent(e);
  if (what == "finished") return Finished(run);
}

void RunRecorder::Started(int run) {
  Open o;
  o.run = run;
  o.startMs = emulator_.bench().Now();
  o.startSeq = emulator_.journal().next();
  // Findings already there belong to the time before this run: with ids up to 7 now, Finished
  // keeps those from 8 on.
  for (const checks::Finding& f : emulator_.checks().findings()) o.firstFinding = std::max(o.firstFinding, f.id);
  if (!started_) {
    started_ = true;
    firstStartMs_ = o.startMs;
  }
  open_ = std::move(o);
}

void RunRecorder::StepEvent(const QJsonObject& e) {
  const int index = e["step"].toInt(-1);
  if (index < 0) return;
  Step& s = open_->steps[index];
  const QString status = e["status"].toString();
  const std::int64_t now = emulator_.bench().Now();
  const std::uint64_t seq = emulator_.journal().next();
  if (status == "running") {
    // The start is stamped on the first run only, while each later end overwrites the last: a step
    // repeated three times spans from its first start to its third end, with runs at 3.
    if (s.runs++ == 0) {
      s.startMs = now;
      s.startSeq = seq;
    }
    // A generate step: the customers waiting are looked at until it ends.
    const scenario::Runner* run = scenarios_.Find(open_->run);
    if (customers_ && run && index < static_cast<int>(run->scenario().all.size()) &&
        run->scenario().all[static_cast<std::size_t>(index)]->kind == scenario::Step::Kind::Generate) {
      // Created once for a scenario, so a second generate step adds its samples to the same list.
      if (!open_->generator) open_->generator = GeneratorRun{};
      sampler_.start();
    }
    return;
  }
  s.endMs = now;
  s.endSeq = seq;
  if (sampler_.isActive() && open_->generator) {
    const scenario::Runner* run = scenarios_.Find(open_->run);
    if (run && index < static_cast<int>(run->scenario().all.size()) &&
        run->scenario().all[static_cast<std::size_t>(index)]->kind == scenario::Step::Kind::Generate) {
      // The last figures are taken before the timer stops, as up to one interval may have passed
      // since the last tick.
      SampleWaiting();
      sampler_.stop();
      const QJsonObject state = customers_->ToJson();
      open_->generator->planJson = Compact(state["plan"]);
      open_->generator->countsJson = Compact(state["counts"]);
    }
  }
}

void RunRecorder::SampleWaiting() {
  if (!open_ || !open_->generator || !customers_ || customers_->state() == generator::Generator::State::Idle) return;
  GeneratorRun& g = *open_->generator;
  // The points are fixed by the first sample, and later samples list their numbers in that same
  // order.
  if (g.points.empty()) g.points = customers_->plan().points;
  GeneratorRun::Sample sample{customers_->elapsedS(), {}};
  for (const int fp : g.points) sample.waiting.push_back(customers_->Waiting(fp));
  // A sample only when the figures changed (and the first and last of a run).
  if (!g.waiting.empty() && g.waiting.back().waiting == sample.waiting && customers_->running()) return;
  // Once the limit is reached the earliest samples stay and new ones are dropped.
  if (g.waiting.size() >= kMaxWaitingSamples) return;
  g.waiting.push_back(std::move(sample));
}

void RunRecorder::Finished(int id) {
  sampler_.stop();
  // Taken out and closed before the lookup, so a run that is no longer found leaves no open record
  // behind.
  Open o = std::move(*open_);
  open_.reset();
  const scenario::Runner* run = scenarios_.Find(id);
  if (!run) return;
  const scenario::Scenario& sc = run->scenario();
  const scenario::Result& res = run->result();
  ScenarioResult out;
  out.file = sc.file;
  out.name = sc.name;
  out.state = res.passed ? "passed" : res.stopped ? "stopped" : "failed";
  out.startMs = o.startMs;
  out.endMs = o.startMs + res.ms;
  out.failedStep = res.failedStep;
  out.failedLine = res.place.line;
  out.failure = res.failure;
  out.nearest = res.nearest;
  std::map<int, int> depth;
  Depths(sc.before, 0, depth);
  Depths(sc.steps, 0, depth);
  // Walks the scenario's steps, not the recorded ones, so a step that never began is listed too,
  // with default times. Times and run count come from the events, the rest from the runner at the
  // end.
  for (const scenario::Step* s : sc.all) {
    Step step = o.steps.count(s->index) ? o.steps[s->index] : Step{};
    step.index = s->index;
    step.line = s->place.line;
    step.depth = depth[s->index];
    step.text = s->text;
    step.status = scenario::StatusName(run->status(s->index));
    step.reason = run->reason(s->index);
    out.steps.push_back(std::move(step));
  }
  const std::vector<const journal::Entry*> entries =
      EntriesBetween(emulator_.journal(), o.startSeq, emulator_.journal().next());
  out.frames = FramesOf(entries, out.framesLeftOut);
  const std::set<std::string> asked = AskedFor(*run);
  for (const checks::Finding& f : emulator_.checks().findings()) {
    if (f.id <= o.firstFinding) continue;
    Finding finding = FindingOf(f);
    finding.expected = asked.count(f.code) > 0;
    out.findings.push_back(std::move(finding));
  }
  out.latency = LatenciesOf(entries);
  if (o.generator) {
    latency::SaleTimes times;
    for (const journal::Entry* e : entries) times.Add(*e);
    o.generator->callingToAuthorisedMs = times.callingToAuthorisedMs();
    o.generator->finishedToClearedMs = times.finishedToClearedMs();
    out.generator = std::move(o.generator);
  }
  done_.emplace_back(id, std::move(out));
}

RunResult RunRecorder::Result(const std::vector<std::pair<std::string, std::string>>& options,
                              const std::set<int>& runs) const {
  RunResult r;
  r.version = VANTOR_VERSION;
  r.options = options;
  r.startMs = started_ ? firstStartMs_ : emulator_.bench().Now();
  r.endMs = emulator_.bench().Now();
  for (const auto& [id, scenario] : done_)
    if (runs.count(id)) r.scenarios.push_back(scenario);
  // The coverage of the whole session: the POS's logon before the first scenario too.
  const journal::Journal& j = emulator_.journal();
  // With the journal off the coverage stays empty, and ToJson writes it as null.
  if (j.on()) r.coverage = coverage::Of(EntriesBetween(j, 1, j.next()), j.oldest(), j.Lost(1));
  return r;
}

}  // namespace vantor::report
