/*
 * Runs a scenario's steps one after another on the Qt event loop and judges the run by their
 * results and by the checks' findings. Start takes baselines and hands the before steps and then
 * the main steps to RunList; each step goes through RunStep and comes back through Finish, which
 * records it and calls the continuation it was given. Conclude, PollSettle, RunAfter and Judge
 * then carry the run through its phases, and PutBack and End close it. Continuations check
 * running_ and the phase before going on, so work that outlives its phase drops out unheard. Steps
 * are held by reference throughout, so scenario_ and rereads_ must not change or shrink while a
 * run is under way.
 */
#include "scenario/runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "common/later.h"
#include "emulator/emulator.h"
#include "journal/query.h"
#include "protocol/protocol_server.h"
#include "scenario/runner_parts.h"

namespace vantor::scenario {
namespace {

// How often the expectations are looked at besides each new journal entry (a point's
// state or a sale may change without a frame when no POS listens).
constexpr int kPollMs = 20;

std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// "line 12" or "line 5 of shared/sale.yaml".
std::string Where(const Step& s) {
  return "line " + std::to_string(s.place.line) + (s.file.empty() ? "" : " of " + s.file);
}

}  // namespace

// The word goes out as `status` in the step events. A value outside the enumerators reads as
// pending.
const char* StatusName(StepStatus s) {
  switch (s) {
    case StepStatus::Pending: return "pending";
    case StepStatus::Running: return "running";
    case StepStatus::Passed: return "passed";
    case StepStatus::Failed: return "failed";
    case StepStatus::Skipped: return "skipped";
  }
  return "pending";
}

// Only prepares: nothing runs until Start, and Poll returns at once while running_ is false.
Runner::Runner(emulator::Emulator& emulator, Scenario scenario, Hooks hooks, int id)
    : emulator_(emulator), scenario_(std::move(scenario)), hooks_(std::move(hooks)), id_(id) {
  Index(scenario_);
  status_.assign(scenario_.all.size(), StepStatus::Pending);
  reasons_.assign(scenario_.all.size(), {});
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &Runner::Poll);
  // The journal's growth is told from the event loop once the handling that made it is
  // over, so the expectations are judged, and the next steps run, outside it.
  journalGrew_ = connect(&emulator_.bench(), &emulator::TestBench::appended, this, [this] {
    // Without watchers a new entry needs no look at once: settling and prompt deadlines are served
    // by the timer, at most about kPollMs later.
    if (!watchers_.empty()) Poll();
  });
}

// A callback that still arrives during destruction then finds Alive() false. The forecourt is not
// put back here and no result is made; call Stop first where that is wanted.
Runner::~Runner() { running_ = false; }

// Stamps type and run on its own copy, so callers pass only their own fields and their object
// stays without the two.
void Runner::Emit(QJsonObject e) {
  e.insert("type", "scenario");
  e.insert("run", id_);
  Q_EMIT event(e);
}

void Runner::Start() {
  running_ = true;
  phase_ = Phase::Steps;
  // Everything up to the first RunList is the baseline that the run is later judged by and put
  // back to, so it must be read before any step acts.
  startedMs_ = emulator_.bench().Now();
  startMark_ = emulator_.journal().next();
  speedAtStart_ = emulator_.sim().Speed();
  thresholdsAtStart_ = emulator_.checks().thresholds();
  // The highest finding id so far. With findings 3 and 7 present it becomes 7, and only ids from 8
  // on count as raised by this run.
  for (const checks::Finding& f : emulator_.checks().findings()) firstFinding_ = std::max(firstFinding_, f.id);
  for (int fp = 1; fp <= 20; ++fp) {
    const auto sales = emulator_.RecentSales(fp, 1);
    // -1 stands for no sale yet on that fuelling point. RunPrompt passes the number to KnownFor
    // when an ask names the point.
    saleBaseline_[fp] = sales.empty() ? -1 : sales.front().trans;
  }
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " started: " + scenario_.name +
                                (scenario_.file.empty() ? "" : " (" + scenario_.file + ")"));
  Emit({{"event", "started"},
        {"name", QString::fromStdString(scenario_.name)},
        {"file", QString::fromStdString(scenario_.file)},
        {"steps", static_cast<int>(scenario_.all.size())}});
  poll_.start();
  // The before steps and the main steps share one branch, so a mark set by the last gesture of
  // `before` still holds for the first expectation of the main steps.
  auto branch = std::make_shared<Branch>();
  branch->mark = startMark_;
  branch->phase = Phase::Steps;
  RunList(&scenario_.before, 0, branch, [this, branch](bool ok) {
    // A failed before step skips the main steps but not the settling and the after steps, which
    // Conclude still leads to.
    if (!ok) return Conclude(false);
    RunList(&scenario_.steps, 0, branch, [this](bool passed) { Conclude(passed); });
  });
}

// Skips settling, the after steps and the judging, so settled() is not raised. A failure already
// recorded by a step keeps its text, and calling it on a run that has ended does nothing.
void Runner::Stop() {
  if (!running_) return;
  result_.stopped = true;
  if (result_.failure.empty()) result_.failure = "stopped";
  CancelSteps();
  PutBack();
  End(false);
}

// The dropped watchers, waits and prompts never call their continuations, so their steps stay
// Running until End marks them Skipped.
void Runner::CancelSteps() {
  watchers_.clear();
  timers_.clear();
  CloseAllPrompts("ended");
}

void Runner::Conclude(bool passed) {
  // Only the first conclusion counts: leaving Phase::Steps also makes RunList turn away whatever a
  // parallel branch still has queued.
  if (!running_ || phase_ != Phase::Steps) return;
  stepsPassed_ = passed;
  // What a branch of a parallel step or a prompt still waits for ends with the steps.
  CancelSteps();
  phase_ = Phase::Settling;
  settle_.start();
  // Measured on settle_, so 0 means quiet since the settling began. settleSeen_ starts at the
  // journal's next entry, and frames received earlier do not prolong the wait.
  quietSinceMs_ = 0;
  settleSeen_ = emulator_.journal().next();
}

void Runner::PollSettle() {
  if (phase_ != Phase::Settling) return;
  const journal::Journal& j = emulator_.journal();
  journal::Match rx;
  rx.dir = journal::Dir::Rx;
  // One received entry is enough to know that the POS was not quiet since the last look.
  const journal::Page p = journal::Query(j, settleSeen_, rx, 1);
  settleSeen_ = j.next();
  const std::int64_t now = settle_.elapsed();
  if (!p.entries.empty()) quietSinceMs_ = now;
  // A frame seen at 100 ms moves the end to 250 ms; a POS that sends every 100 ms is cut off at
  // 1000 ms. Both limits are only looked at when Poll runs, so the real end comes slightly later.
  if (now - quietSinceMs_ < kQuietMs && now < kSettleMaxMs) return;
  // The phase changes before RunAfter is queued, otherwise the next poll would queue it a second
  // time.
  phase_ = Phase::After;
  Later(this, [this] { RunAfter(); });
}

void Runner::RunAfter() {
  // Stop may have come between the queuing and this call.
  if (!running_ || phase_ != Phase::After) return;
  if (scenario_.after.empty()) return Judge();
  auto branch = std::make_shared<Branch>();
  // A fresh mark, so the after steps do not look back at the frames of the main steps.
  branch->mark = emulator_.journal().next();
  branch->phase = Phase::After;
  RunList(&scenario_.after, 0, branch, [this](bool ok) {
    // A failing after step fails the run, but passing ones cannot rescue main steps that failed.
    stepsPassed_ = stepsPassed_ && ok;
    Judge();
  });
}

void Runner::Judge() {
  if (!running_) return;
  // Over matches no branch's phase, so steps still queued from a parallel `after` step are turned
  // away by RunList.
  phase_ = Phase::Over;
  CancelSteps();
  // The findings of the scenario's time, those that depend on time passing included. One
  // that the scenario does not expect fails it.
  emulator_.CheckNow();
  std::vector<const checks::Finding*> unexpected;
  for (const checks::Finding& f : emulator_.checks().findings())
    if (f.id > firstFinding_ && !scenario_.expectedFindings.count(f.code)) unexpected.push_back(&f);
  bool passed = stepsPassed_;
  // Findings are blamed only when the steps passed; a run that failed on a step keeps that step's
  // reason. The first unexpected finding gives the text and the others are only counted: three of
  // them read "(and 2 more)".
  if (passed && !unexpected.empty()) {
    passed = false;
    const checks::Finding& f = *unexpected.front();
    result_.failure = "finding " + std::to_string(f.id) + " " + f.code +
                      (f.fp > 0 ? " fp " + std::to_string(f.fp) : "") + ": " + f.detail +
                      (unexpected.size() > 1 ? " (and " + std::to_string(unexpected.size() - 1) + " more)" : "");
    const journal::Journal& j = emulator_.journal();
    for (std::uint64_t seq : f.entries) {
      const journal::Page p = journal::Query(j, seq, journal::Match{}, 1);
      // The query starts at seq but may give another entry, so only the one carrying that very
      // number is described.
      if (!p.entries.empty() && p.entries.front()->seq == seq)
        result_.nearest.push_back(journal::Describe(*p.entries.front()));
    }
  }
  Q_EMIT settled();
  // A listener of settled() may have called Stop, which has then already put everything back and
  // ended the run.
  if (!running_) return;
  PutBack();
  End(passed);
}

void Runner::PutBack() {
  // Whatever the scenario left behind goes, so that the next one starts as this one did.
  emulator::Emulator& em = emulator_;
  em.bench().ForgetActions();
  std::string done;
  int removed = 0;
  // A fault may have gone before this, by a step or of itself, so each is looked up first and only
  // those really removed are counted in the log line.
  for (int id : faultsAdded_)
    if (em.faults().Find(id)) {
      em.faults().Remove(id);
      ++removed;
    }
  faultsAdded_.clear();
  faultIds_.clear();
  if (removed) done += std::to_string(removed) + " fault" + (removed > 1 ? "s" : "") + " removed, ";
  if (em.sim().Speed() != speedAtStart_) {
    em.SetSpeed(speedAtStart_);
    done += "speed back to " + QString::number(speedAtStart_).toStdString() + ", ";
  }
  // Set only by a checks step; otherwise the thresholds were not touched by the run and are left
  // alone.
  if (thresholdsSet_) {
    em.SetCheckThresholds(thresholdsAtStart_);
    thresholdsSet_ = false;
    done += "thresholds back, ";
  }
  // Without a server the clearing is skipped and counted as done. A clearing that fails is logged
  // but does not change the verdict, which is settled before this is called.
  const emulator::Outcome cleared = em.server() ? em.ClearForecourt() : emulator::Outcome::Done();
  done += cleared.ok() ? "forecourt cleared" : "forecourt not cleared: " + cleared.reason();
  em.Log("SCENARIO", "run " + std::to_string(id_) + " put back: " + done);
}

void Runner::End(bool passed) {
  if (!running_) return;
  // Goes first, so that a second End and any continuation still on its way find the run over.
  running_ = false;
  phase_ = Phase::Over;
  poll_.stop();
  disconnect(journalGrew_);  // an ended run costs the journal nothing
  CancelSteps();
  // Covers steps never reached and those cut off in the middle. No step event or stepChanged is
  // raised for them.
  for (std::size_t i = 0; i < status_.size(); ++i)
    if (status_[i] == StepStatus::Pending || status_[i] == StepStatus::Running) status_[i] = StepStatus::Skipped;
  result_.done = true;
  result_.passed = passed;
  result_.ms = emulator_.bench().Now() - startedMs_;
  // Lists expected findings too, and any raised while putting back; neither affects `passed`,
  // which Judge has already decided.
  for (const checks::Finding& f : emulator_.checks().findings())
    if (f.id > firstFinding_)
      result_.findings.push_back("finding " + std::to_string(f.id) + " " + f.code +
                                 (f.fp > 0 ? " fp " + std::to_string(f.fp) : "") + ": " + f.detail);
  const std::string verdict = passed ? "passed" : result_.stopped ? "stopped" : "failed: " + result_.failure;
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " " + verdict);
  QJsonArray nearest;
  for (const std::string& n : result_.nearest) nearest.append(QString::fromStdString(n));
  Emit({{"event", "finished"},
        {"passed", passed},
        {"stopped", result_.stopped},
        {"failure", QString::fromStdString(result_.failure)},
        {"nearest", nearest},
        {"step", result_.failedStep}});
  // Raised last, when result_ is complete and all that the run did is undone or logged.
  Q_EMIT finished();
}

void Runner::RunList(const std::vector<Step>* list, std::size_t i, const std::shared_ptr<Branch>& b, const Done& done) {
  // A branch belongs to the phase it was made in. Once the phase has moved on, the list stops here
  // without calling done, since nobody waits for it any more.
  if (!Alive() || b->phase != phase_) return;
  if (i >= list->size()) return done(true);
  RunStep((*list)[i], b, [this, list, i, b, done](bool ok) {
    // The first failing step ends its list; the steps after it stay Pending until End marks them
    // Skipped.
    if (!ok) return done(false);
    // The next step starts from the event loop, so that a long list never deepens the stack.
    Later(this, [this, list, i, b, done] { RunList(list, i + 1, b, done); });
  });
}

void Runner::Finish(const Step& s, bool ok, const std::string& reason, const Done& done) {
  if (!Alive()) return;
  const auto i = static_cast<std::size_t>(s.index);
  status_[i] = ok ? StepStatus::Passed : StepStatus::Failed;
  reasons_[i] = reason;
  const std::string where = Where(s);
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " " + where + " " + (ok ? "passed" : "FAILED") + ": " +
                                s.text + (reason.empty() ? "" : ": " + reason));
  QJsonObject e{{"event", "step"},
                {"step", s.index},
                {"line", s.place.line},
                {"status", StatusName(status_[i])},
                {"text", QString::fromStdString(s.text)}};
  if (!s.file.empty()) e.insert("file", QString::fromStdString(s.file));
  if (!reason.empty()) e.insert("reason", QString::fromStdString(reason));
  Emit(e);
  Q_EMIT stepChanged(s.index);
  // Only the first failure is kept. An inner step finishes before the repeat or group around it,
  // so the result names the step that really failed and not its container.
  if (!ok && result_.failedStep < 0) {
    result_.failedStep = s.index;
    result_.place = s.place;
    result_.placeFile = s.file;
    result_.failure = where + ": " + s.text + ": " + reason;
  }
  // Comes after all recording because it may conclude the steps before it returns.
  done(ok);
}

// Round n of a repeat, then the next: each round hands the next its own continuation, so
// nothing holds itself and a run that stops in the middle leaves nothing behind.
void Runner::RunRound(const Step& s, int n, const std::shared_ptr<Branch>& b, const Done& done) {
  if (!Alive()) return;
  // n counts from 0: with times 3 the body runs for n = 0, 1 and 2, and n = 3 passes the step. A
  // repeat of 0 times passes without running its body.
  if (n >= s.times) return Finish(s, true, {}, done);
  // The rounds share the caller's branch, so a mark set in one round carries into the next. The
  // body's steps keep one status each, overwritten round by round.
  RunList(&s.body, 0, b, [this, &s, n, b, done](bool ok) {
    if (!ok)
      return Finish(s, false, "round " + std::to_string(n + 1) + " of " + std::to_string(s.times) + " failed", done);
    // From the event loop, so that a long repeat of short rounds never deepens the stack.
    Later(this, [this, &s, n, b, done] { RunRound(s, n + 1, b, done); });
  });
}

void Runner::RunStep(const Step& s, const std::shared_ptr<Branch>& b, const Done& done) {
  if (!Alive()) return;
  const auto i = static_cast<std::size_t>(s.index);
  status_[i] = StepStatus::Running;
  current_ = s.index;
  // Taken before the step does anything, so whatever it causes lies at or after the mark. In a
  // repeat the latest round's start replaces the earlier one.
  if (!s.id.empty()) stepMarks_[s.id] = emulator_.journal().next();
  QJsonObject started{{"event", "step"},
                      {"step", s.index},
                      {"line", s.place.line},
                      {"status", "running"},
                      {"text", QString::fromStdString(s.text)}};
  if (!s.file.empty()) started.insert("file", QString::fromStdString(s.file));
  Emit(started);
  Q_EMIT stepChanged(s.index);
  // RunLate comes back through RunStep with the step read again, so a late step tells "running"
  // twice.
  if (s.late) return RunLate(s, b, done);
  using K = Step::Kind;
  switch (s.kind) {
    case K::Expect: return Watch(s, b, done);
    case K::Parallel:
    case K::AnyOrder: return RunGroup(s, b, done);
    case K::Repeat: return RunRound(s, 0, b, done);
    case K::Wait: {
      // Owned by timers_ and also a child of the runner. Deleting a QObject takes it off its
      // parent's list, so it is not deleted twice.
      auto timer = std::make_unique<QTimer>(this);
      QTimer* t = timer.get();
      t->setSingleShot(true);
      // Qt's default coarse timer may be off by 5%, which is 100 ms on a wait of 2000 ms. The wait
      // is real time and does not follow the simulation's speed.
      t->setTimerType(Qt::PreciseTimer);
      connect(t, &QTimer::timeout, this, [this, &s, done, t] {
        // A timer that has fired is freed at once, not at the end of the run.
        Later(this,
              [this, t] { std::erase_if(timers_, [t](const std::unique_ptr<QTimer>& p) { return p.get() == t; }); });
        Finish(s, true, {}, done);
      });
      t->start(s.ms);
      timers_.push_back(std::move(timer));
      return;
    }
    case K::Prompt: return RunPrompt(s, done);
    case K::Generate: {
      if (!hooks_.generate) return Finish(s, false, "the customer generator is not available", done);
      // The generator may end after this run has gone (stopped, its record dropped), or
      // after its steps have ended.
      hooks_.generate(s.object,
                      [self = QPointer<Runner>(this), &s, done, phase = b->phase](const emulator::Outcome& o) {
                        // self is tested before s is used, because s lives in the runner. An
                        // outcome from an earlier phase is dropped and the step ends as Skipped.
                        if (!self || !self->Alive() || self->phase_ != phase) return;
                        self->Finish(s, o.ok(), o.reason(), done);
                      });
      return;
    }
    case K::Checks: {
      // Starts from the thresholds in force, so a limit the step does not name keeps its value and
      // several checks steps add up.
      checks::Thresholds t = emulator_.checks().thresholds();
      for (const checks::ThresholdDef& d : checks::ThresholdDefs()) {
        const QString name = QString::fromLatin1(d.limit->name);
        if (s.object.contains(name)) t.*d.field = s.object[name].toInt();
      }
      emulator_.SetCheckThresholds(t);
      thresholdsSet_ = true;
      return Finish(s, true, {}, done);
    }
    // The mark is taken before the gesture acts, so the frames it causes are not missed by the
    // next expectation. Wait, prompt and checks steps leave the mark where it was.
    default:
      // A gesture's "since" for the expectations that follow it: its own start.
      b->mark = emulator_.journal().next();
      Gesture(s, *b, [this, &s, done](const emulator::Outcome& o) { Finish(s, o.ok(), o.reason(), done); });
  }
}

void Runner::RunLate(const Step& s, const std::shared_ptr<Branch>& b, const Done& done) {
  // Read again with the captured values: the step runs as if it had been written so.
  Reread again = ReadAgain(s, captured_);
  if (!again.step) return Finish(s, false, "with the captured values: " + again.error, done);
  // Kept until the runner goes, since continuations, timers and prompts refer to the step. The
  // unique_ptr holds its address steady while the deque grows, and a late step in a repeat adds
  // one per round.
  rereads_.push_back(std::make_unique<Step>(std::move(*again.step)));
  const Step& now = *rereads_.back();
  RunStep(now, b, done);
}

void Runner::RunGroup(const Step& s, const std::shared_ptr<Branch>& b, const Done& done) {
  struct Join {
    std::size_t left;
    bool failed = false;
  };
  // The full count is set before a branch starts. An empty branch reports success straight away,
  // and counting up as branches start would end the group too early.
  auto join = std::make_shared<Join>(Join{s.branches.size()});
  // The expectations of an anyOrder step take a frame each: two alike need two frames.
  auto claims = s.kind == Step::Kind::AnyOrder ? std::make_shared<std::set<std::uint64_t>>() : b->claims;
  for (const auto& list : s.branches) {
    // Starts from the parent's mark, then moves on its own: a gesture in one branch changes
    // neither its siblings' mark nor the one used after the group.
    auto own = std::make_shared<Branch>(*b);
    own->claims = claims;
    RunList(&list, 0, own, [this, &s, join, done](bool ok) {
      if (join->failed) return;
      if (!ok) {
        // The first failure ends the group, and what the other branches report later is ignored. A
        // branch failing at once may conclude the steps inside this loop; RunList then refuses the
        // remaining branches by their phase.
        join->failed = true;
        return Finish(s, false, s.kind == Step::Kind::AnyOrder ? "a step failed" : "a branch failed", done);
      }
      // Of three branches the first two to end leave 2 and 1; the third reaches 0 and passes the
      // group.
      if (--join->left == 0) Finish(s, true, {}, done);
    });
  }
  // With no branches no continuation would ever run, so the step is passed here.
  if (s.branches.empty()) Finish(s, true, {}, done);
}

void Runner::RunPrompt(const Step& s, const Done& done) {
  // A prompt given takes the place of one that waited for nothing.
  std::vector<int> replaced;
  for (const auto& [id, p] : prompts_)
    if (!p.view.waits) replaced.push_back(id);
  for (int id : replaced) ClosePrompt(id, "replaced");
  // Numbers start at 1, which leaves 0 free for waitingPrompt to mean none.
  const int id = ++nextPrompt_;
  Prompt p;
  p.step = &s;
  p.view.id = id;
  p.view.waits = s.confirm || s.ask.has_value();
  QJsonObject e{{"event", "prompt"},
                {"prompt", id},
                {"step", s.index},
                {"line", s.place.line},
                {"text", QString::fromStdString(s.prompt)},
                {"confirm", s.confirm}};
  if (!s.object.isEmpty()) e.insert("action", s.object);
  if (s.ask) {
    const Ask& ask = *s.ask;
    // The expected value is fixed when the prompt is given; what changes before the answer comes
    // does not alter it. If it cannot be worked out, the step fails before any prompt is stored or
    // told.
    Truth truth = KnownFor(ask, emulator_, ask.fp > 0 ? saleBaseline_[ask.fp] : -1);
    if (!truth.error.empty()) return Finish(s, false, truth.error, done);
    e.insert("ask", truth.ask);
    p.truth = std::move(truth);
  }
  if (s.withinMs > 0) {
    e.insert("withinMs", s.withinMs);
    // On the bench's clock, as PollPrompts reads it. Given at 10000 with withinMs 5000, the prompt
    // is late at the first poll from 15000 on.
    p.deadline = emulator_.bench().Now() + s.withinMs;
  }
  p.view.event = e;
  // Emit stamps only its own copy, so the stored event needs both fields added to look the same to
  // whoever asks for it later.
  p.view.event.insert("type", "scenario");
  p.view.event.insert("run", id_);
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " prompt " + std::to_string(id) + ": " + s.prompt +
                                (s.object.isEmpty() ? "" : " " + Compact(s.object)) +
                                (p.truth ? " asks for " + p.truth->question : ""));
  // What the POS is to do of itself is timed by the checks (one a person confirms is not).
  if (!p.view.waits && !s.object.isEmpty()) {
    checks::ExpectedAction a;
    a.prompt = id;
    a.requests = RequestsOf(s.object["do"].toString());
    a.fp = s.object["fp"].toInt();
    a.what = s.object["do"].toString().toStdString() + (a.fp > 0 ? " on fuelling point " + std::to_string(a.fp) : "");
    a.sinceMs = emulator_.bench().Now();
    if (!a.requests.empty()) emulator_.bench().ExpectAction(std::move(a));
  }
  // Read before p is moved away. A listener may answer during Emit, and the prompt is then gone
  // from prompts_ when this is needed below.
  const bool waits = p.view.waits;
  // Pending before it is told, so that whoever hears the prompt can answer it at once.
  if (waits) p.done = done;
  prompts_.emplace(id, std::move(p));
  Emit(e);
  // A prompt that waits for nothing passes its step at once but stays pending until it is replaced
  // or the steps end.
  if (!waits) Finish(s, true, {}, done);
}

// Ends the prompt, not its step: done is dropped uncalled. An id that is already gone is passed
// over without an event.
void Runner::ClosePrompt(int id, const char* outcome) {
  const auto it = prompts_.find(id);
  if (it == prompts_.end()) return;
  prompts_.erase(it);
  Emit({{"event", "promptClosed"}, {"prompt", id}, {"outcome", outcome}});
}

void Runner::CloseAllPrompts(const char* outcome) {
  // The ids are copied first because ClosePrompt erases from prompts_, which would break the
  // loop's iterator.
  std::vector<int> ids;
  for (const auto& [id, p] : prompts_) ids.push_back(id);
  for (int id : ids) ClosePrompt(id, outcome);
}

// NotFound, Conflict and Invalid leave everything as it was, so the prompt can be answered again.
// Done means the answer was taken, even when it is wrong and fails the step.
emulator::Outcome Runner::Answer(int prompt, const PromptAnswer& a) {
  using emulator::Outcome;
  const auto it = prompts_.find(prompt);
  if (!running_ || it == prompts_.end())
    return Outcome::NotFound("no prompt " + std::to_string(prompt) + " is pending");
  if (!it->second.view.waits)
    return Outcome::Conflict("prompt " + std::to_string(prompt) +
                             " waits for no answer (it neither confirms nor asks)");
  const Prompt& p = it->second;
  std::string how = "confirmed";
  std::string failure;
  if (!a.ok) {
    how = "failed";
    failure = (p.truth ? "the POS could not answer " + p.truth->question : std::string("answered no")) +
              (a.reason.empty() ? "" : ": " + a.reason);
  } else if (p.truth) {
    if (!a.value) return Outcome::Invalid("prompt " + std::to_string(prompt) + " asks for a value ('value')");
    how = "answered";
    const std::string expected = ValueText(p.truth->value, p.truth->places);
    const std::optional<long long> given = AnswerValue(*a.value, p.truth->places);
    // Compared as whole numbers at the truth's decimal places, not as text. An answer that cannot
    // be read as such a number counts as wrong, not as Invalid.
    if (!given || *given != p.truth->value) {
      how = "failed";
      failure = "the POS answered " + a.value->toStdString() + " for " + p.truth->question + "; vantor has " + expected;
    }
  } else if (a.value) {
    return Outcome::Invalid("prompt " + std::to_string(prompt) + " asks for a confirmation, not a value");
  }
  // Decided: the prompt goes, and its step ends with the answer.
  const Step& s = *p.step;
  const Done done = p.done;
  prompts_.erase(it);
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " prompt " + std::to_string(prompt) + " " + how +
                                (failure.empty() ? "" : ": " + failure));
  Emit({{"event", "promptClosed"}, {"prompt", prompt}, {"outcome", QString::fromStdString(how)}});
  Finish(s, failure.empty(), failure.empty() ? how : failure, done);
  return Outcome::Done();
}

void Runner::PollPrompts() {
  const std::int64_t now = emulator_.bench().Now();
  std::vector<int> late;
  for (const auto& [id, p] : prompts_)
    if (p.view.waits && p.deadline > 0 && now >= p.deadline) late.push_back(id);
  for (int id : late) {
    const auto it = prompts_.find(id);
    // Looked up again because finishing one late prompt can conclude the steps and close the
    // others. Of two that are late together, the second may end as "ended" and not "timedOut".
    if (it == prompts_.end()) continue;
    Prompt p = std::move(it->second);
    prompts_.erase(it);
    Emit({{"event", "promptClosed"}, {"prompt", id}, {"outcome", "timedOut"}});
    const std::string reason = p.truth ? "no answer within " + std::to_string(p.step->withinMs) + " ms for " +
                                             p.truth->question + " (vantor has " +
                                             ValueText(p.truth->value, p.truth->places) + ")"
                                       : "not confirmed within " + std::to_string(p.step->withinMs) + " ms";
    Finish(*p.step, false, reason, p.done);
  }
}

int Runner::waitingPrompt() const {
  // The map is ordered by number and numbers only rise, so the first found is the oldest.
  for (const auto& [id, p] : prompts_)
    if (p.view.waits) return id;
  return 0;
}

std::vector<PendingPrompt> Runner::pendingPrompts() const {
  std::vector<PendingPrompt> out;
  for (const auto& [id, p] : prompts_) out.push_back(p.view);
  return out;
}

// Calls done exactly once, before returning, in every case. The branch is not needed, RunStep
// having set its mark already.
void Runner::Gesture(const Step& s, Branch&, const std::function<void(emulator::Outcome)>& done) {
  using K = Step::Kind;
  using emulator::Outcome;
  emulator::Emulator& em = emulator_;
  switch (s.kind) {
    case K::Lift: return done(em.Lift(s.fp, s.nozzle));
    case K::Flow: return done(em.Flow(s.fp, s.rate));
    case K::HangUp: return done(em.HangUp(s.fp));
    case K::Dispense: {
      const config::ConfigModel& c = em.config();
      simulator::FlowLimits target;
      if (!s.volume.empty()) {
        const auto v = Units(s.volume, c.dpLittres);
        if (!v)
          return done(Outcome::Invalid("the volume has more decimal places than the configuration's " +
                                       std::to_string(c.dpLittres)));
        // Brings the units of the configuration to four decimals: 12.50 litres at two places is
        // 1250 units, times 10^2 gives 125000. dpLittres must not exceed 4, since a smaller factor
        // than 1 is cut to 0 by the cast.
        target.volume4 = *v * static_cast<std::int64_t>(std::pow(10, 4 - c.dpLittres));
      } else {
        const auto m = Units(s.amount, c.dpMoney);
        if (!m)
          return done(Outcome::Invalid("the amount has more decimal places than the configuration's " +
                                       std::to_string(c.dpMoney)));
        // The same with eight decimals: 20.00 at two places is 2000 units, times 10^6 gives
        // 2000000000. dpMoney must not exceed 8.
        target.money8 = *m * static_cast<std::int64_t>(std::pow(10, 8 - c.dpMoney));
      }
      return done(em.Dispense(s.fp, target).outcome);
    }
    case K::Speed: return done(em.SetSpeed(s.speed));
    case K::Fault: {
      const faults::FaultParse p = faults::ParseFault(s.object);
      if (!p.fault) return done(Outcome::Invalid(p.error));
      const emulator::Emulator::FaultAdded added = em.AddFault(*p.fault);
      if (added.outcome.ok()) {
        // The id is kept for PutBack and, if named, under its name for a later removal. A name
        // used twice points to the newer fault, while PutBack still knows both.
        faultsAdded_.push_back(added.id);
        if (!s.as.empty()) faultIds_[s.as] = added.id;
      }
      return done(added.outcome);
    }
    case K::RemoveFault: {
      const auto it = faultIds_.find(s.as);
      if (it == faultIds_.end()) return done(Outcome::NotFound("no fault named '" + s.as + "' was switched on"));
      // A one-shot fault may have acted and gone already: that is no failure.
      if (em.faults().Find(it->second)) em.faults().Remove(it->second);
      // The name is used up, so removing it twice is NotFound. faultsAdded_ keeps the id, which
      // PutBack looks up before removing.
      faultIds_.erase(it);
      return done(Outcome::Done());
    }
    case K::RemoveFaults:
      em.faults().Clear();
      faultIds_.clear();
      return done(Outcome::Done());
    case K::Config:
      if (!hooks_.config) return done(Outcome::Conflict("configuration changes are not available here"));
      return done(hooks_.config(s.object));
    case K::Reset: {
      const Outcome o = em.ClearForecourt(s.freshNumbering ? emulator::Numbering::Fresh : emulator::Numbering::GoesOn);
      // Every sale from now on is new.
      if (o.ok())
        for (auto& [fp, trans] : saleBaseline_) trans = -1;
      return done(o);
    }
    default: return done(Outcome::Invalid("not a gesture"));
  }
}

// A prompt that times out may conclude the steps, which empties watchers_ before PollWatchers gets
// its turn.
void Runner::Poll() {
  if (!Alive()) return;
  PollSettle();
  PollPrompts();
  PollWatchers();
}

}  // namespace vantor::scenario
