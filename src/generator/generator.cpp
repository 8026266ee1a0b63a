#include "generator/generator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "forecourt/fp_record.h"
#include "forecourt/point_states.h"
#include "forecourt/transaction_store.h"
#include "protocol/protocol_server.h"

namespace vantor::generator {
namespace {

constexpr double kStepS = simulator::kFlowIntervalMs / 1000.0;  // a flow step, simulated
constexpr double kRetryS = 1;                                   // how soon a line tries again after a refused lift

}  // namespace

Generator::Generator(emulator::Emulator& emulator) : emu_(emulator) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Run(); });
  // The POS authorising a waiting customer's point, and a fuelling ended without the
  // customer, are looked at as soon as the change is over (not in the middle of the
  // model's operation that tells it), rather than at the next look; the flow steps that
  // also change the point cost no more than these look-ups.
  connect(&emu_.sim(), &simulator::SimulatorModel::pointChanged, this, [this](int fp) {
    if (state_ != State::Running || inRun_) return;
    const auto it = at_.find(fp);
    if (it != at_.end() && (it->second.phase == Phase::WaitingForPos || !emu_.sim().View(fp).stopVisible))
      timer_.start(0);
  });
  connect(&emu_.bench(), &emulator::TestBench::found, this, [this] {
    if (running()) ++counts_.findings;
  });
}

Generator::~Generator() = default;

const char* Generator::StateName(State s) {
  switch (s) {
    case State::Idle: return "idle";
    case State::Running: return "running";
    case State::Finished: return "finished";
    case State::Stopped: return "stopped";
  }
  return "idle";
}

emulator::Outcome Generator::Start(const QJsonObject& plan) {
  const PlanParse parsed = ParsePlan(plan);
  if (const auto* why = std::get_if<std::string>(&parsed)) return emulator::Outcome::Invalid(*why);
  return Start(std::get<Plan>(parsed));
}

emulator::Outcome Generator::Start(const Plan& plan) {
  if (running()) return emulator::Outcome::Conflict("the customer generator is running; stop it first");
  if (!emu_.server()) return emulator::Outcome::Conflict("the protocol server is not running");
  for (int fp : plan.points) {
    if (!emu_.Configured(fp))
      return emulator::Outcome::Invalid("points: fuelling point " + std::to_string(fp) + " is not configured");
    if (!Nozzle(fp, 0))
      return emulator::Outcome::Invalid("points: fuelling point " + std::to_string(fp) + " has no nozzle");
  }
  // Without the flow timer no fuel flows (it stops first when the program closes).
  if (!emu_.sim().TimerActive()) return emulator::Outcome::Conflict("the flow timer is not running");
  plan_ = plan;
  stream_.emplace(plan_);
  next_ = stream_->Next();
  lines_.clear();
  at_.clear();
  retryS_.clear();
  booked_.clear();
  counts_ = {};
  clockS_ = 0;
  clearUntilS_ = -1;
  wall_.start();
  wallNs_ = 0;
  state_ = State::Running;
  // A soak run is written in the traffic log, so that what the POS did is read beside it.
  emu_.Log("GENERATOR", "started: " + QJsonDocument(PlanToJson(plan_)).toJson(QJsonDocument::Compact).toStdString());
  Run();
  return emulator::Outcome::Done();
}

void Generator::Stop() {
  if (running()) End(State::Stopped);
}

double Generator::Now() {
  const qint64 ns = wall_.nsecsElapsed();
  clockS_ += static_cast<double>(ns - wallNs_) * 1e-9 * emu_.sim().Speed();
  wallNs_ = ns;
  return clockS_;
}

void Generator::Run() {
  if (state_ != State::Running || inRun_) return;
  const double now = Now();
  if (!emu_.sim().TimerActive()) {
    // The program is closing (its nozzles are being hung up): no customer acts now.
    timer_.start(1000);
    return;
  }
  inRun_ = true;
  while (next_.arrivalS <= now && next_.arrivalS < plan_.durationS) {
    ++counts_.customers;
    lines_[next_.fp].push_back(next_);
    next_ = stream_->Next();
  }
  for (int fp : plan_.points) Serve(fp, now);
  inRun_ = false;

  const bool anyone =
      !at_.empty() || std::any_of(lines_.begin(), lines_.end(), [](const auto& l) { return !l.second.empty(); });
  if (next_.arrivalS >= plan_.durationS && !anyone) {
    // The POS is given real time to clear the last sales, as long as a customer would wait
    // for it (at most the grace).
    if (clearUntilS_ < 0) clearUntilS_ = WallS() + std::min<double>(kClearGraceS, plan_.walkOffAfterS);
    if (WallS() >= clearUntilS_ || NotCleared() == 0) {
      End(State::Finished);
      return;
    }
  }
  const double waitMs = std::max(0.0, (NextDue() - now) * 1000 / emu_.sim().Speed());
  timer_.start(static_cast<int>(std::ceil(std::min(waitMs, 3600000.0))));
}

void Generator::Serve(int fp, double now) {
  std::deque<Customer>& line = lines_[fp];
  // Those who have waited in line as long as they would wait for the POS drive on.
  while (!line.empty() && now - line.front().arrivalS >= plan_.walkOffAfterS) {
    ++counts_.droveOn;
    line.pop_front();
  }
  for (;;) {
    const auto it = at_.find(fp);
    if (it != at_.end()) {
      if (Act(it->second, now)) return;
      at_.erase(it);
      continue;
    }
    if (line.empty()) return;
    if (const auto retry = retryS_.find(fp); retry != retryS_.end() && now < retry->second) return;
    const std::optional<int> nozzle = Nozzle(fp, line.front().nozzleDraw);
    bool lifted = false;
    if (nozzle) {
      emulator::Emulator::AutomaticGestures automatic(emu_);
      lifted = emu_.Lift(fp, *nozzle).ok();
    }
    if (!lifted) {
      // Someone else is at the point (or it is closed): the line tries again shortly.
      retryS_[fp] = now + kRetryS;
      return;
    }
    retryS_.erase(fp);
    AtPoint at;
    at.customer = line.front();
    at.sinceS = at.dueS = at.grewS = now;
    at.liftedWallS = WallS();
    line.pop_front();
    at_.emplace(fp, at);
  }
}

bool Generator::Act(AtPoint& at, double now) {
  const int fp = at.customer.fp;
  if (!emu_.server()) return false;
  if (!emu_.sim().View(fp).stopVisible) {
    // The fuelling ended without the customer: the POS's preset was reached, or someone
    // else hung up (the window, the control API). What flowed is this customer's sale.
    if (at.phase != Phase::WaitingForPos) {
      const std::vector<forecourt::StoredSale> newest = emu_.RecentSales(fp, 1);
      const bool counted = std::any_of(booked_.rbegin(), booked_.rend(), [&](const auto& b) {
        return !newest.empty() && b.first == fp && b.second == newest.front().trans;
      });
      const bool flowed = emu_.sim().PumpSim[static_cast<std::size_t>(fp)].volume > 0;
      if (!newest.empty() && !counted && flowed) Booked(fp, newest.front().trans);
    }
    return false;
  }
  // The POS has authorised the customer once fuel can be made to flow.
  const bool authorised = emu_.server()->forecourt().Takes(fp, forecourt::PointEvent::Dispense);
  const std::int64_t volume = emu_.sim().PumpSim[static_cast<std::size_t>(fp)].volume;
  const std::int64_t finish = at.customer.volume4 - kFinishMargin4;
  emulator::Emulator::AutomaticGestures automatic(emu_);

  if (at.phase == Phase::WaitingForPos) {
    if (!authorised) {
      // Waiting for the POS is waiting in the POS's time: real seconds, at any speed.
      const double waited = WallS() - at.liftedWallS;
      if (waited >= plan_.walkOffAfterS) {
        ++counts_.walkOffs;
        HangUp(fp);
        return false;
      }
      at.dueS = now + (plan_.walkOffAfterS - waited) * emu_.sim().Speed();
      return true;
    }
    at.phase = Phase::FirstHalf;
    at.sinceS = at.grewS = now;
    at.lastVolume4 = volume;
    emu_.Flow(fp, at.customer.firstRate);
  }
  if (volume != at.lastVolume4) {
    at.lastVolume4 = volume;
    at.grewS = now;
  }
  if (at.phase == Phase::FirstHalf && volume >= finish / 2) {
    at.phase = Phase::SecondHalf;
    emu_.Flow(fp, at.customer.secondRate);
  }
  if (volume >= finish) {
    // The last litres at the full rate, to exactly the volume wanted.
    const emulator::Emulator::Dispensed done = emu_.Dispense(fp, simulator::FlowLimits{at.customer.volume4, 0});
    if (!done.outcome.ok()) {
      HangUp(fp);
    } else if (done.sale) {
      Booked(fp, done.sale->trans);
    }
    return false;
  }
  // Nothing has flowed for as long as the customer would wait (the POS paused the point,
  // or it is stuck): the customer gives up and hangs up.
  if (now - at.grewS >= plan_.walkOffAfterS) {
    HangUp(fp);
    return false;
  }
  const bool first = at.phase == Phase::FirstHalf;
  const std::int64_t goal = first ? finish / 2 : finish;
  const int rate = first ? at.customer.firstRate : at.customer.secondRate;
  const double steps = std::ceil(static_cast<double>(goal - volume) / (100.0 * rate));
  at.dueS = std::min(now + std::max(1.0, steps) * kStepS, at.grewS + plan_.walkOffAfterS);
  return true;
}

void Generator::HangUp(int fp) {
  emulator::Emulator::AutomaticGestures automatic(emu_);
  const std::int64_t volume = emu_.sim().PumpSim[static_cast<std::size_t>(fp)].volume;
  if (!emu_.HangUp(fp).ok() || volume <= 0) return;
  const std::vector<forecourt::StoredSale> newest = emu_.RecentSales(fp, 1);
  if (!newest.empty()) Booked(fp, newest.front().trans);
}

void Generator::Booked(int fp, int trans) {
  ++counts_.sales;
  booked_.emplace_back(fp, trans);
}

std::optional<int> Generator::Nozzle(int fp, double draw) const {
  const config::TMuxLine& line = emu_.config().MuxLines[static_cast<std::size_t>(fp)];
  std::vector<int> configured;
  for (int n = 1; n <= config::kNozzleCount; ++n)
    if (line.nozzle[static_cast<std::size_t>(n)] != 0) configured.push_back(n);
  if (configured.empty()) return std::nullopt;
  const auto i =
      std::min(configured.size() - 1, static_cast<std::size_t>(draw * static_cast<double>(configured.size())));
  return configured[i];
}

double Generator::NextDue() const {
  double due = std::numeric_limits<double>::infinity();
  if (next_.arrivalS < plan_.durationS) due = next_.arrivalS;
  for (const auto& [fp, at] : at_) due = std::min(due, at.dueS);
  for (const auto& [fp, line] : lines_) {
    if (line.empty()) continue;
    due = std::min(due, line.front().arrivalS + plan_.walkOffAfterS);
    if (const auto retry = retryS_.find(fp); retry != retryS_.end() && !at_.count(fp))
      due = std::min(due, retry->second);
  }
  // The end's grace: the cleared sales are counted every simulated second.
  if (clearUntilS_ >= 0) due = std::min(due, clockS_ + 1);
  return std::isfinite(due) ? due : clockS_ + 1;
}

int Generator::NotCleared() const {
  if (booked_.empty() || !emu_.server()) return 0;
  std::set<std::pair<int, int>> open;
  for (const forecourt::StoredSale& s : emu_.RecentSales(0, forecourt::kMaxTransactions))
    if (std::string_view(s.state) != "cleared") open.emplace(s.fp, s.trans);
  if (open.empty()) return 0;
  return static_cast<int>(std::count_if(booked_.begin(), booked_.end(), [&](const auto& b) { return open.count(b); }));
}

void Generator::End(State how) {
  timer_.stop();
  if (how == State::Stopped) {
    std::vector<int> lifted;
    for (const auto& [fp, at] : at_) lifted.push_back(fp);
    for (int fp : lifted) HangUp(fp);
  }
  at_.clear();
  lines_.clear();
  retryS_.clear();
  counts_.salesNotCleared = NotCleared();
  state_ = how;
  const Counts& c = counts_;
  emu_.Log("GENERATOR", std::string(StateName(how)) + ": customers " + std::to_string(c.customers) + ", sales " +
                            std::to_string(c.sales) + ", walk-offs " + std::to_string(c.walkOffs) + ", drove on " +
                            std::to_string(c.droveOn) + ", sales not cleared " + std::to_string(c.salesNotCleared) +
                            ", findings " + std::to_string(c.findings));
  Q_EMIT finished(counts_);
}

Counts Generator::counts() const {
  Counts c = counts_;
  if (running()) c.salesNotCleared = NotCleared();
  return c;
}

int Generator::Waiting(int fp) const {
  const auto line = lines_.find(fp);
  const auto at = at_.find(fp);
  return (line == lines_.end() ? 0 : static_cast<int>(line->second.size())) +
         (at != at_.end() && at->second.phase == Phase::WaitingForPos ? 1 : 0);
}

QJsonObject Generator::ToJson() const {
  const Counts c = counts();
  int waiting = 0;
  for (const auto& [fp, line] : lines_) waiting += static_cast<int>(line.size());
  QJsonObject out{{"state", StateName(state_)}};
  if (state_ != State::Idle) {
    out["plan"] = PlanToJson(plan_);
    out["elapsedS"] = std::round(clockS_ * 10) / 10;
    out["atPoints"] = static_cast<int>(at_.size());
    out["waiting"] = waiting;
    out["counts"] = QJsonObject{{"customers", c.customers},
                                {"sales", c.sales},
                                {"walkOffs", c.walkOffs},
                                {"droveOn", c.droveOn},
                                {"salesNotCleared", c.salesNotCleared},
                                {"findings", c.findings}};
  }
  return out;
}

}  // namespace vantor::generator
