#include "scenario/runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "common/later.h"
#include "emulator/emulator.h"
#include "forecourt/fp_record.h"
#include "journal/query.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"

namespace vantor::scenario {
namespace {

// How often the expectations are looked at besides each new journal entry (a point's
// state or a sale may change without a frame when no POS listens).
constexpr int kPollMs = 20;

// A decimal text as a count of 10^-places units; nullopt when it has more places (not
// zeros) than that.
std::optional<std::int64_t> Units(const std::string& text, int places) {
  const std::size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  while (static_cast<int>(frac.size()) > places) {
    if (frac.back() != '0') return std::nullopt;
    frac.pop_back();
  }
  frac.resize(static_cast<std::size_t>(places), '0');
  return std::stoll(whole + frac);
}

}  // namespace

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

struct Runner::Branch {
  std::uint64_t mark = 0;  // frame expectations look from here: the last gesture's start
};

struct Runner::Watcher {
  enum class Verdict { Wait, Pass, Fail };
  // Looks once: Wait, or a verdict with its reason.
  std::function<Verdict(std::string& reason)> look;
  // The time is up: the verdict then.
  std::function<Verdict(std::string& reason)> timeUp;
  std::function<std::vector<const journal::Entry*>()> nearest;
  std::int64_t deadline = 0;
  const Step* step = nullptr;
  Done done;
  bool over = false;
};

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
    if (!watchers_.empty()) Poll();
  });
}

Runner::~Runner() { running_ = false; }

void Runner::Emit(QJsonObject e) {
  e.insert("type", "scenario");
  e.insert("run", id_);
  Q_EMIT event(e);
}

void Runner::Start() {
  running_ = true;
  startedMs_ = emulator_.bench().Now();
  for (const checks::Finding& f : emulator_.checks().findings()) firstFinding_ = std::max(firstFinding_, f.id);
  for (int fp = 1; fp <= 20; ++fp) {
    const auto sales = emulator_.RecentSales(fp, 1);
    saleBaseline_[fp] = sales.empty() ? -1 : sales.front().trans;
  }
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " started: " + scenario_.name +
                                (scenario_.file.empty() ? "" : " (" + scenario_.file + ")"));
  Emit({{"event", "started"},
        {"name", QString::fromStdString(scenario_.name)},
        {"file", QString::fromStdString(scenario_.file)},
        {"steps", static_cast<int>(scenario_.all.size())}});
  poll_.start();
  auto branch = std::make_shared<Branch>();
  branch->mark = emulator_.journal().next();
  RunList(&scenario_.before, 0, branch, [this, branch](bool ok) {
    if (!ok) return End(false);
    RunList(&scenario_.steps, 0, branch, [this](bool passed) { End(passed); });
  });
}

void Runner::Stop() {
  if (!running_) return;
  result_.stopped = true;
  if (result_.failure.empty()) result_.failure = "stopped";
  End(false);
}

void Runner::End(bool passed) {
  if (!running_) return;
  running_ = false;
  poll_.stop();
  disconnect(journalGrew_);  // an ended run costs the journal nothing
  watchers_.clear();
  prompts_.clear();
  timers_.clear();
  for (std::size_t i = 0; i < status_.size(); ++i)
    if (status_[i] == StepStatus::Pending || status_[i] == StepStatus::Running) status_[i] = StepStatus::Skipped;
  result_.done = true;
  result_.passed = passed;
  result_.ms = emulator_.bench().Now() - startedMs_;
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
  Q_EMIT finished();
}

void Runner::RunList(const std::vector<Step>* list, std::size_t i, std::shared_ptr<Branch> b, Done done) {
  if (!Alive()) return;
  if (i >= list->size()) return done(true);
  RunStep((*list)[i], b, [this, list, i, b, done](bool ok) {
    if (!ok) return done(false);
    // The next step starts from the event loop, so that a long list never deepens the stack.
    Later(this, [this, list, i, b, done] { RunList(list, i + 1, b, done); });
  });
}

void Runner::Finish(const Step& s, bool ok, const std::string& reason, Done done) {
  if (!Alive()) return;
  const auto i = static_cast<std::size_t>(s.index);
  status_[i] = ok ? StepStatus::Passed : StepStatus::Failed;
  reasons_[i] = reason;
  const std::string where = "line " + std::to_string(s.place.line);
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " " + where + " " + (ok ? "passed" : "FAILED") + ": " +
                                s.text + (reason.empty() ? "" : ": " + reason));
  QJsonObject e{{"event", "step"},
                {"step", s.index},
                {"line", s.place.line},
                {"status", StatusName(status_[i])},
                {"text", QString::fromStdString(s.text)}};
  if (!reason.empty()) e.insert("reason", QString::fromStdString(reason));
  Emit(e);
  Q_EMIT stepChanged(s.index);
  if (!ok && result_.failedStep < 0) {
    result_.failedStep = s.index;
    result_.place = s.place;
    result_.failure = where + ": " + s.text + ": " + reason;
  }
  done(ok);
}

void Runner::RunStep(const Step& s, std::shared_ptr<Branch> b, Done done) {
  if (!Alive()) return;
  const auto i = static_cast<std::size_t>(s.index);
  status_[i] = StepStatus::Running;
  current_ = s.index;
  Emit({{"event", "step"},
        {"step", s.index},
        {"line", s.place.line},
        {"status", "running"},
        {"text", QString::fromStdString(s.text)}});
  Q_EMIT stepChanged(s.index);
  using K = Step::Kind;
  switch (s.kind) {
    case K::Expect: return Watch(s, b, done);
    case K::Parallel: {
      struct Join {
        std::size_t left;
        bool failed = false;
      };
      auto join = std::make_shared<Join>(Join{s.branches.size()});
      for (const auto& list : s.branches) {
        auto own = std::make_shared<Branch>(*b);
        RunList(&list, 0, own, [this, &s, join, done](bool ok) {
          if (join->failed) return;
          if (!ok) {
            join->failed = true;
            return Finish(s, false, "a branch failed", done);
          }
          if (--join->left == 0) Finish(s, true, {}, done);
        });
      }
      if (s.branches.empty()) Finish(s, true, {}, done);
      return;
    }
    case K::Repeat: {
      auto round = std::make_shared<std::function<void(int)>>();
      *round = [this, &s, b, done, round](int n) {
        if (n >= s.times) {
          Finish(s, true, {}, done);
          *round = nullptr;  // the loop ends: nothing holds it any more
          return;
        }
        RunList(&s.body, 0, b, [this, &s, done, round, n](bool ok) {
          if (!ok) {
            Finish(s, false, "round " + std::to_string(n + 1) + " of " + std::to_string(s.times) + " failed", done);
            *round = nullptr;
            return;
          }
          (*round)(n + 1);
        });
      };
      (*round)(0);
      return;
    }
    case K::Wait: {
      auto timer = std::make_unique<QTimer>(this);
      QTimer* t = timer.get();
      t->setSingleShot(true);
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
    case K::Prompt: {
      const int id = ++nextPrompt_;
      QJsonObject e{{"event", "prompt"},
                    {"prompt", id},
                    {"step", s.index},
                    {"line", s.place.line},
                    {"text", QString::fromStdString(s.prompt)},
                    {"confirm", s.confirm}};
      if (!s.object.isEmpty()) e.insert("action", s.object);
      emulator_.Log(
          "SCENARIO",
          "run " + std::to_string(id_) + " prompt " + std::to_string(id) + ": " + s.prompt +
              (s.object.isEmpty() ? "" : " " + QJsonDocument(s.object).toJson(QJsonDocument::Compact).toStdString()));
      // Waiting before it is told, so that whoever hears the prompt can confirm it at once.
      if (s.confirm) prompts_[id] = [this, &s, done](bool) { Finish(s, true, "confirmed", done); };
      Emit(e);
      if (!s.confirm) return Finish(s, true, {}, done);
      return;
    }
    case K::Generate: {
      if (!hooks_.generate) return Finish(s, false, "the customer generator is not available", done);
      // The generator may end after this run has gone (stopped, its record dropped).
      hooks_.generate(s.object, [self = QPointer<Runner>(this), &s, done](emulator::Outcome o) {
        if (!self || !self->Alive()) return;
        self->Finish(s, o.ok(), o.reason(), done);
      });
      return;
    }
    default:
      // A gesture's "since" for the expectations that follow it: its own start.
      b->mark = emulator_.journal().next();
      Gesture(s, *b, [this, &s, done](emulator::Outcome o) { Finish(s, o.ok(), o.reason(), done); });
  }
}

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
        target.volume4 = *v * static_cast<std::int64_t>(std::pow(10, 4 - c.dpLittres));
      } else {
        const auto m = Units(s.amount, c.dpMoney);
        if (!m)
          return done(Outcome::Invalid("the amount has more decimal places than the configuration's " +
                                       std::to_string(c.dpMoney)));
        target.money8 = *m * static_cast<std::int64_t>(std::pow(10, 8 - c.dpMoney));
      }
      return done(em.Dispense(s.fp, target).outcome);
    }
    case K::Speed: return done(em.SetSpeed(s.speed));
    case K::Fault: {
      const faults::FaultParse p = faults::ParseFault(s.object);
      if (!p.fault) return done(Outcome::Invalid(p.error));
      const emulator::Emulator::FaultAdded added = em.AddFault(*p.fault);
      if (added.outcome.ok() && !s.as.empty()) faultIds_[s.as] = added.id;
      return done(added.outcome);
    }
    case K::RemoveFault: {
      const auto it = faultIds_.find(s.as);
      if (it == faultIds_.end()) return done(Outcome::NotFound("no fault named '" + s.as + "' was switched on"));
      // A one-shot fault may have acted and gone already: that is no failure.
      if (em.faults().Find(it->second)) em.faults().Remove(it->second);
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
      const Outcome o = em.ClearForecourt();
      // Sale numbers start again at 1: every sale from now on is new.
      if (o.ok())
        for (auto& [fp, trans] : saleBaseline_) trans = -1;
      return done(o);
    }
    default: return done(Outcome::Invalid("not a gesture"));
  }
}

void Runner::Watch(const Step& s, std::shared_ptr<Branch> b, Done done) {
  using V = Watcher::Verdict;
  const Expect& x = s.expect;
  emulator::Emulator& em = emulator_;
  const journal::Journal& j = em.journal();
  auto w = std::make_shared<Watcher>();
  w->step = &s;
  w->done = done;
  w->deadline = em.bench().Now() + x.withinMs;
  const std::uint64_t since = b->mark;
  const std::string within = " within " + std::to_string(x.withinMs) + " ms";
  switch (x.kind) {
    case Expect::Kind::Point: {
      auto last = std::make_shared<std::string>();
      w->look = [&em, &x, last](std::string& reason) {
        const forecourt::TFpRecord* r = em.server() ? em.tables().fpTable.Find(x.fp) : nullptr;
        const QString state = r ? QString::fromLatin1(forecourt::StateName(r->state)) : "no server";
        const simulator::PointView& view = em.sim().View(x.fp);
        int lifted = 0;
        for (int n = 1; n <= 5; ++n)
          if (view.hoseVisible[static_cast<std::size_t>(n - 1)] &&
              !view.nozzleInHolster[static_cast<std::size_t>(n - 1)])
            lifted = n;
        *last = "it is " + state.toStdString() + (lifted ? " with nozzle " + std::to_string(lifted) + " lifted" : "") +
                ", displays " + view.volumeText + " / " + view.amountText + " / " + view.priceText;
        const bool ok = (x.states.isEmpty() || x.states.contains(state)) && (!x.nozzle || lifted == x.nozzle) &&
                        (!x.displayVolume || *x.displayVolume == view.volumeText) &&
                        (!x.displayAmount || *x.displayAmount == view.amountText) &&
                        (!x.displayPrice || *x.displayPrice == view.priceText);
        reason = *last;
        return ok ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason = "fuelling point " + std::to_string(x.fp) + " was not " +
                 (x.states.isEmpty() ? std::string("as expected") : x.states.join(" or ").toStdString()) + within +
                 ": " + *last;
        return V::Fail;
      };
      // The latest entries about the point (its statuses, the POS's requests for it).
      w->nearest = [&j, &x] {
        std::vector<const journal::Entry*> out;
        for (std::size_t i = j.size(); i > 0 && out.size() < journal::kNearestCount; --i)
          if (j.at(i - 1).fp == x.fp) out.insert(out.begin(), &j.at(i - 1));
        return out.empty() ? journal::Nearest(j, journal::Match{}) : out;
      };
      break;
    }
    case Expect::Kind::Frame: {
      struct Scan {
        std::uint64_t cursor;
        std::uint64_t count = 0;
        std::uint64_t firstSeq = 0;
      };
      auto scan = std::make_shared<Scan>(Scan{since});
      // Counts the new matching entries since the last look.
      const auto advance = [&j, &x, scan] {
        for (;;) {
          const journal::Page p = journal::Query(j, scan->cursor, x.match, journal::kMaxPageLimit);
          if (!p.entries.empty() && scan->firstSeq == 0) scan->firstSeq = p.entries.front()->seq;
          scan->count += p.entries.size();
          scan->cursor = p.next;
          if (p.entries.size() < journal::kMaxPageLimit) break;
        }
      };
      if (x.negated) {
        w->look = [advance, scan, &x](std::string& reason) {
          advance();
          if (scan->count == 0) return V::Wait;
          reason = "a frame matching " + x.match.text + " came (#" + std::to_string(scan->firstSeq) + ")";
          return V::Fail;
        };
        w->timeUp = [](std::string&) { return V::Pass; };
      } else {
        const journal::CountBounds bounds = x.count.value_or(journal::CountBounds{});
        w->look = [advance, scan, bounds, &x](std::string& reason) {
          advance();
          if (scan->count > bounds.max) {
            reason = std::to_string(scan->count) + " frames matching " + x.match.text + ", more than " +
                     std::to_string(bounds.max);
            return V::Fail;
          }
          return scan->count >= bounds.min ? V::Pass : V::Wait;
        };
        w->timeUp = [scan, bounds, &x, within](std::string& reason) {
          reason = (bounds.min == 1 && bounds.max == UINT64_MAX
                        ? "no frame matching " + x.match.text
                        : std::to_string(scan->count) + " frames matching " + x.match.text + ", not " +
                              (bounds.min == bounds.max ? std::to_string(bounds.min)
                                                        : "at least " + std::to_string(bounds.min))) +
                   within;
          return V::Fail;
        };
      }
      w->nearest = [&j, &x] { return journal::Nearest(j, x.match); };
      break;
    }
    case Expect::Kind::Sequence: {
      auto last = std::make_shared<std::string>();
      w->look = [&j, &x, since, last](std::string&) {
        const journal::Verdict v = journal::VerifySequence(j, since, x.sequence);
        *last = v.reason;
        return v.ok ? V::Pass : V::Wait;
      };
      w->timeUp = [last, within](std::string& reason) {
        reason = "the sequence did not come" + within + ": " + *last;
        return V::Fail;
      };
      w->nearest = [] { return std::vector<const journal::Entry*>{}; };
      break;
    }
    case Expect::Kind::Sale: {
      auto last = std::make_shared<std::string>("no sale");
      w->look = [this, &em, &x, last](std::string&) {
        const auto sales = em.RecentSales(x.fp, 1);
        if (sales.empty() || sales.front().trans == saleBaseline_[x.fp]) {
          *last = "no new sale on the point";
          return V::Wait;
        }
        const forecourt::StoredSale& sale = sales.front();
        const config::ConfigModel& c = em.config();
        const auto vol = x.volume ? Units(*x.volume, c.dpLittres) : std::nullopt;
        const auto amt = x.amount ? Units(*x.amount, c.dpMoney) : std::nullopt;
        *last = "sale " + std::to_string(sale.trans) + " is " + sale.state + ", volume " +
                config::FormatWith(c.LittresFormat,
                                   sale.record.Volume * static_cast<std::int64_t>(std::pow(10, 4 - c.dpLittres))) +
                ", amount " +
                config::FormatWith(c.MoneyFormat,
                                   sale.record.money * static_cast<std::int64_t>(std::pow(10, 4 - c.dpMoney)));
        const bool ok = (!x.volume || (vol && *vol == sale.record.Volume)) &&
                        (!x.amount || (amt && *amt == sale.record.money)) &&
                        (x.saleState.empty() || x.saleState == sale.state);
        return ok ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason = "no sale on fuelling point " + std::to_string(x.fp) + (x.saleState.empty() ? "" : " " + x.saleState) +
                 (x.volume ? " of volume " + *x.volume : "") + (x.amount ? " of amount " + *x.amount : "") + within +
                 ": " + *last;
        return V::Fail;
      };
      w->nearest = [&j] {
        journal::Match m;
        m.name = "TransactionMessage";
        return journal::Nearest(j, m);
      };
      break;
    }
    case Expect::Kind::Clients: {
      auto last = std::make_shared<int>(0);
      w->look = [&em, &x, last](std::string&) {
        int n = 0;
        if (protocol::TProtocolServer* srv = em.server())
          for (int ch : protocol::kChannels)
            if ((x.channel == 0 || x.channel == ch) && srv->APCSRV(ch)) n += srv->APCSRV(ch)->Connections().Count();
        *last = n;
        return n >= x.min && (x.max < 0 || n <= x.max) ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, last, within](std::string& reason) {
        reason =
            std::to_string(*last) + " POS connected on " +
            (x.channel ? "channel " + std::to_string(x.channel) : std::string("all channels")) + ", not " +
            (x.max < 0 ? "at least " + std::to_string(x.min) : std::to_string(x.min) + ".." + std::to_string(x.max)) +
            within;
        return V::Fail;
      };
      w->nearest = [] { return std::vector<const journal::Entry*>{}; };
      break;
    }
    case Expect::Kind::Findings: {
      const int base = firstFinding_;
      w->look = [&em, &x, base](std::string& reason) {
        if (x.code.empty()) em.CheckNow();
        for (const checks::Finding& f : em.checks().findings()) {
          if (f.id <= base) continue;
          if (x.code.empty()) {
            reason = "finding " + std::to_string(f.id) + " " + f.code + ": " + f.detail;
            return V::Fail;
          }
          if (f.code == x.code) return V::Pass;
        }
        return x.code.empty() ? V::Pass : V::Wait;
      };
      w->timeUp = [&x, within](std::string& reason) {
        reason = "no finding " + x.code + within;
        return V::Fail;
      };
      w->nearest = [&j] {
        journal::Match m;
        m.dir = journal::Dir::Check;
        return journal::Nearest(j, m);
      };
      break;
    }
  }
  watchers_.push_back(w);
  Poll();
}

void Runner::Poll() {
  if (!Alive() || watchers_.empty()) return;
  using V = Watcher::Verdict;
  const std::int64_t now = emulator_.bench().Now();
  // Copied: a verdict runs the next step, which may add watchers.
  const auto list = watchers_;
  for (const auto& w : list) {
    if (w->over || !Alive()) continue;
    std::string reason;
    V v = w->look(reason);
    if (v == V::Wait && now >= w->deadline) v = w->timeUp(reason);
    if (v == V::Wait) continue;
    w->over = true;
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), w), watchers_.end());
    if (v == V::Fail && result_.failedStep < 0) {
      for (const journal::Entry* e : w->nearest()) result_.nearest.push_back(journal::Describe(*e));
    }
    Finish(*w->step, v == V::Pass, v == V::Pass ? std::string() : reason, w->done);
  }
}

bool Runner::Confirm(int prompt) {
  const auto it = prompts_.find(prompt);
  if (it == prompts_.end()) return false;
  Done done = std::move(it->second);
  prompts_.erase(it);
  emulator_.Log("SCENARIO", "run " + std::to_string(id_) + " prompt " + std::to_string(prompt) + " confirmed");
  done(true);
  return true;
}

int Runner::waitingPrompt() const { return prompts_.empty() ? 0 : prompts_.begin()->first; }

}  // namespace vantor::scenario
