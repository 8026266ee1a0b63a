#include "sweep/sweep.h"

#include <QJsonArray>
#include <algorithm>
#include <map>
#include <set>

#include "common/later.h"
#include "emulator/emulator.h"
#include "forecourt/fp_record.h"
#include "journal/entry.h"
#include "journal/query.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"
#include "report/result_json.h"
#include "scenario/scenarios.h"
#include "sweep/cell_scenario.h"
#include "sweep/grade.h"

namespace vantor::sweep {
namespace {

// While another run holds the forecourt, the next scenario is tried again this often.
constexpr int kRetryMs = 200;
constexpr const char* kPending = "pending";

bool IsRequestName(const std::string& name) {
  return name == "Logon" || (name.size() > 7 && name.compare(name.size() - 7, 7, "Request") == 0);
}

// Every journal entry at or after `since` that the match describes, in order.
template <class F>
void ForEach(const journal::Journal& j, std::uint64_t since, const journal::Match& m, F&& f) {
  for (;;) {
    const journal::Page p = journal::Query(j, since, m, journal::kMaxPageLimit);
    for (const journal::Entry* e : p.entries) f(*e);
    if (p.entries.empty() || p.next <= since) return;
    since = p.next;
  }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

const char* StateName(State s) {
  switch (s) {
    case State::Idle: return "idle";
    case State::Baseline: return "baseline";
    case State::Cells: return "running";
    case State::Done: return "done";
    case State::Stopped: return "stopped";
    case State::Failed: return "failed";
  }
  return "idle";
}

Sweep::Sweep(emulator::Emulator& emulator, scenario::Scenarios& scenarios)
    : emulator_(emulator), scenarios_(scenarios) {
  connect(&scenarios_, &scenario::Scenarios::event, this, &Sweep::OnEvent);
  connect(&scenarios_, &scenario::Scenarios::settled, this, &Sweep::OnSettled);
  connect(&scenarios_, &scenario::Scenarios::changed, this, &Sweep::OnChanged);
  retry_.setSingleShot(true);
}

Sweep::~Sweep() = default;

std::int64_t Sweep::elapsedMs() const {
  if (startedMs_ == 0) return 0;
  return (endedMs_ != 0 ? endedMs_ : emulator_.bench().Now()) - startedMs_;
}

emulator::Outcome Sweep::Start(const Settings& settings) {
  using emulator::Outcome;
  if (running()) return Outcome::Conflict("a sweep is running; one runs at a time (DELETE /api/v1/sweep stops it)");
  if (const scenario::Runner* r = scenarios_.running())
    return Outcome::Conflict("scenario " + std::to_string(r->id()) + " is running; the sweep needs the forecourt");
  if (!emulator_.Configured(settings.fp))
    return Outcome::Invalid("fuelling point " + std::to_string(settings.fp) + " is not configured");
  const std::string text = BaselineText(settings);
  const scenario::Loaded loaded = scenario::LoadText(text, kScenarioName, scenarios_.checkers());
  if (!loaded.scenario) return Outcome::Invalid(loaded.error);
  settings_ = settings;
  state_ = State::Baseline;
  reason_.clear();
  matrix_ = {};
  plan_.clear();
  next_ = 0;
  graded_ = 0;
  runs_.clear();
  baselineRun_ = 0;
  baselineName_.clear();
  baselineResult_.reset();
  startedMs_ = emulator_.bench().Now();
  endedMs_ = 0;
  emulator_.Log("SCENARIO", "sweep started: the baseline sale on fuelling point " + std::to_string(settings.fp) +
                                ", patience " + std::to_string(settings.patienceMs) + " ms, bound " +
                                std::to_string(BoundMs(settings)) + " ms");
  Launch(text, std::nullopt);
  Q_EMIT changed();
  return Outcome::Done();
}

bool Sweep::Stop() {
  if (!running()) return false;
  const int run = current_ ? current_->run : 0;
  End(State::Stopped, "stopped");
  if (run > 0) scenarios_.Stop(run);
  return true;
}

void Sweep::Launch(const std::string& text, std::optional<Planned> planned) {
  if (!running()) return;
  scenario::Loaded loaded = scenario::LoadText(text, kScenarioName, scenarios_.checkers());
  if (!loaded.scenario) return End(State::Failed, "a scenario of the sweep could not be read: " + loaded.error);
  Current c;
  c.planned = std::move(planned);
  c.mark = emulator_.journal().next();
  for (const checks::Finding& f : emulator_.checks().findings()) c.firstFinding = std::max(c.firstFinding, f.id);
  const auto sales = emulator_.RecentSales(settings_.fp, 1);
  c.saleBefore = sales.empty() ? -1 : sales.front().trans;
  c.startMs = emulator_.bench().Now();
  c.run = -1;  // its events may come before Start returns its id
  current_ = c;
  const int id = scenarios_.Start(std::move(*loaded.scenario));
  if (!current_) return;  // stopped meanwhile
  if (id == 0) {
    // Another run (posted to the API) holds the forecourt: the cell waits for it.
    current_.reset();
    retry_.disconnect();
    connect(&retry_, &QTimer::timeout, this, [this, text, p = c.planned] { Launch(text, p); });
    retry_.start(kRetryMs);
    return;
  }
  current_->run = id;
  runs_.push_back(id);
  if (!current_->planned) baselineRun_ = id;
}

void Sweep::OnEvent(const QJsonObject& e) {
  if (!current_ || current_->planned) return;
  const int run = e["run"].toInt();
  if (current_->run != -1 && current_->run != run) return;
  // The baseline's requests are those of its sale: from the customer's lift on (a POS
  // that logs on while the sweep waits for it is no part of the sale).
  const scenario::Runner* r = scenarios_.Find(run);
  if (!r || e["event"] != "step" || e["status"] != "running" || current_->saleMark != 0) return;
  const int index = e["step"].toInt(-1);
  const auto& all = r->scenario().all;
  if (index >= 0 && static_cast<std::size_t>(index) < all.size() && all[index]->kind == scenario::Step::Kind::Lift)
    current_->saleMark = emulator_.journal().next();
}

void Sweep::OnSettled(int id) {
  if (!current_ || current_->run != id || !current_->planned) return;
  current_->graded = Observe(id);
}

report::SweepCell Sweep::Observe(int id) const {
  const Current& c = *current_;
  const Planned& p = *c.planned;
  const scenario::Runner* run = scenarios_.Find(id);
  emulator::Emulator& em = emulator_;
  const journal::Journal& j = em.journal();
  Observed o;
  o.request = p.aim.request;
  o.fault = std::string(p.kind->name);
  o.breaksLink = p.kind->breaksLink;
  o.rejectionOwn = p.kind->name == "reject";
  o.fp = settings_.fp;
  o.ms = em.bench().Now() - c.startMs;
  // The fault aimed at the request acted, and on which connection.
  journal::Match acted;
  acted.dir = journal::Dir::Fault;
  acted.name = std::string(p.kind->primary);
  std::string taken;
  if (const journal::Entry* e = journal::FindFirst(j, c.mark, acted)) {
    o.faultActed = true;
    taken = e->client;
  }
  if (protocol::TProtocolServer* srv = em.server())
    for (int ch : protocol::kChannels)
      if (net::TSimpleTCPServer* s = srv->APCSRV(ch))
        for (const auto& conn : s->Connections())
          o.reconnected |= conn->GetHost() + ":" + std::to_string(conn->PeerPort()) != taken;
  const forecourt::TFpRecord* point = em.server() ? em.tables().fpTable.Find(settings_.fp) : nullptr;
  o.pointState = point ? forecourt::StateName(point->state) : "not served (no server)";
  for (const forecourt::StoredSale& sale : em.RecentSales(settings_.fp, 16)) {
    if (sale.trans == c.saleBefore) break;
    SeenSale s{sale.trans, sale.state, 0};
    if (s.state == "cleared" && em.bench().on() && !em.checks().ClearedByPos(settings_.fp, sale.trans))
      s.state = "overwritten";
    if (s.state == "locked" && point) s.lockedBy = point->lockId;
    o.sales.push_back(s);
  }
  if (run) {
    o.failure = run->result().failure;
    for (const scenario::Step* s : run->scenario().all)
      if (s->kind == scenario::Step::Kind::Prompt && s->ask && run->status(s->index) == scenario::StepStatus::Failed)
        o.bookingFailure = run->reason(s->index);
  }
  for (const checks::Finding& f : em.checks().findings())
    if (f.id > c.firstFinding) o.findings.push_back({f.code, f.detail});
  return Grade(o);
}

void Sweep::OnChanged(int id) {
  if (!current_ || current_->run != id) return;
  const scenario::Runner* run = scenarios_.Find(id);
  if (!run || !run->result().done) return;
  Current c = std::move(*current_);
  current_.reset();
  if (run->result().stopped) return End(State::Stopped, "scenario " + std::to_string(id) + " of the sweep was stopped");
  if (!c.planned) {
    baselineName_ = run->scenario().name;
    baselineResult_ = run->result();
    if (!baselineResult_->passed)
      return End(State::Failed, "the baseline sale did not go through: " + baselineResult_->failure);
    // The requests of the sale, in the order the POS first sent them, with the point
    // when they named the sale's.
    std::vector<std::pair<std::string, int>> learned;
    journal::Match rx;
    rx.dir = journal::Dir::Rx;
    ForEach(emulator_.journal(), c.saleMark != 0 ? c.saleMark : c.mark, rx, [&](const journal::Entry& e) {
      const std::string& name = e.Name();
      if (!IsRequestName(name)) return;
      auto it = std::find_if(learned.begin(), learned.end(), [&](const auto& l) { return l.first == name; });
      if (it == learned.end()) it = learned.insert(learned.end(), {name, 0});
      if (e.fp == settings_.fp) it->second = settings_.fp;
    });
    Plan(learned);
  } else {
    // A cell whose POS was not there (its before steps: connected, its harness listening)
    // says nothing of the fault: the sweep cannot go on.
    const scenario::Result& res = run->result();
    if (!res.passed && res.failedStep >= 0 && static_cast<std::size_t>(res.failedStep) < run->scenario().before.size())
      return End(State::Failed, "the cell " + c.planned->aim.request + " " + std::string(c.planned->kind->name) +
                                    " found no POS to sweep: " + res.failure);
    report::SweepCell cell = c.graded ? *c.graded
                                      : NotApplicableCell(c.planned->aim.request, std::string(c.planned->kind->name),
                                                          "the cell ended before it could be looked at");
    emulator_.Log("SCENARIO", "sweep cell " + cell.request + " " + cell.fault + ": " + cell.grade + ": " + cell.detail);
    matrix_.cells[c.planned->cell] = std::move(cell);
    ++graded_;
  }
  Q_EMIT changed();
  // The next cell starts from the event loop, once this run has finished its turn.
  Later(this, [this] { Next(); });
}

void Sweep::Plan(const std::vector<std::pair<std::string, int>>& learned) {
  // By default those about the sale's point: what a POS sends of itself meanwhile (the
  // prices it reads as it logs on, a keep-alive) is no part of the sale.
  std::vector<std::string> requests = settings_.requests;
  if (requests.empty())
    for (const auto& [name, fp] : learned)
      if (fp == settings_.fp) requests.push_back(name);
  if (requests.empty())
    return End(State::Failed, "the POS sent no request about fuelling point " + std::to_string(settings_.fp) +
                                  " in the baseline sale");
  std::vector<const FaultKind*> kinds;
  for (const FaultKind& k : Kinds())
    if (settings_.faults.empty() ||
        std::find(settings_.faults.begin(), settings_.faults.end(), k.name) != settings_.faults.end())
      kinds.push_back(&k);
  matrix_.requests = requests;
  for (const FaultKind* k : kinds) matrix_.faults.emplace_back(k->name);
  for (const std::string& request : requests) {
    const auto seen = std::find_if(learned.begin(), learned.end(), [&](const auto& l) { return l.first == request; });
    for (const FaultKind* k : kinds) {
      const std::string kind(k->name);
      const std::string why =
          seen == learned.end() ? "the POS sent no " + request + " in the baseline sale" : NotApplicable(*k, request);
      if (!why.empty()) {
        matrix_.cells.push_back(NotApplicableCell(request, kind, why));
        continue;
      }
      report::SweepCell pending;
      pending.request = request;
      pending.fault = kind;
      pending.grade = kPending;
      pending.detail = "not run yet";
      plan_.push_back({Aim{request, seen->second}, k, matrix_.cells.size()});
      matrix_.cells.push_back(std::move(pending));
    }
  }
  state_ = State::Cells;
  emulator_.Log("SCENARIO", "sweep: the baseline sale used " + std::to_string(requests.size()) +
                                " requests: " + std::to_string(plan_.size()) + " cells to run");
}

void Sweep::Next() {
  if (state_ != State::Cells || current_ || retry_.isActive()) return;
  if (next_ >= plan_.size()) return End(State::Done, {});
  const Planned& p = plan_[next_++];
  Launch(CellText(settings_, p.aim, *p.kind, emulator_.checks().thresholds()), p);
}

void Sweep::End(State state, std::string reason) {
  state_ = state;
  reason_ = std::move(reason);
  current_.reset();
  retry_.stop();
  endedMs_ = emulator_.bench().Now();
  for (report::SweepCell& c : matrix_.cells)
    if (c.grade == kPending)
      c.detail = "not run: the sweep " + std::string(state == State::Stopped ? "was stopped" : "failed");
  emulator_.Log("SCENARIO", std::string("sweep ") + StateName(state) + (reason_.empty() ? "" : ": " + reason_) +
                                " after " + Seconds(elapsedMs()));
  Q_EMIT changed();
  Q_EMIT finished();
}

QJsonObject Sweep::ToJson() const {
  QJsonValue baseline(QJsonValue::Null), current(QJsonValue::Null);
  if (baselineRun_ > 0) {
    QJsonObject b{{"run", baselineRun_}, {"passed", baselineResult_ && baselineResult_->passed}};
    if (baselineResult_ && !baselineResult_->failure.empty()) b.insert("failure", Q(baselineResult_->failure));
    baseline = b;
  }
  if (current_ && current_->run > 0) {
    QJsonObject o{{"run", current_->run}};
    if (current_->planned) {
      o.insert("request", Q(current_->planned->aim.request));
      o.insert("fault", QString::fromUtf8(current_->planned->kind->name.data(),
                                          static_cast<qsizetype>(current_->planned->kind->name.size())));
    }
    current = o;
  }
  return {{"state", StateName(state_)},
          {"reason", reason_.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(reason_))},
          {"settings", SettingsJson(settings_)},
          {"startedAt", startedMs_ ? QJsonValue(Q(journal::IsoTime(startedMs_))) : QJsonValue(QJsonValue::Null)},
          {"endedAt", endedMs_ ? QJsonValue(Q(journal::IsoTime(endedMs_))) : QJsonValue(QJsonValue::Null)},
          {"elapsedMs", static_cast<double>(elapsedMs())},
          {"baseline", baseline},
          {"current", current},
          {"cells", QJsonObject{{"done", static_cast<int>(graded_)}, {"total", static_cast<int>(plan_.size())}}},
          {"sweep", report::SweepJson(matrix_)}};
}

}  // namespace vantor::sweep
