// The routes of the control API, version 1: the table and one handler per route. A
// handler parses its input (400 for a body or parameter that is not what the route
// takes), calls the emulator's gesture, which checks its own rules, and renders the
// answer or the refusal.
#include <QJsonArray>
#include <algorithm>

#include "api/api_server.h"
#include "api/bodies.h"
#include "api/limits_json.h"
#include "api/openapi_document.h"
#include "api/views.h"
#include "config/grade_slots.h"
#include "protocol/protocol_server.h"

namespace vantor::api {
namespace {

// Gives the refusal text held in a parse result, or null when the parse succeeded. The pointer
// leads into `p`, so it is good only as long as the result lives. Handlers test it before
// std::get, which would throw on a result that holds the refusal.
template <class T>
const QString* Fault(const Parsed<T>& p) {
  return std::get_if<QString>(&p);
}

// The answer to a gesture the emulator refused: 400 for wrong input, 404 for what does
// not exist, 409 for a state that forbids it; nothing when it was done.
std::optional<ApiResponse> Refused(const emulator::Outcome& outcome) {
  using Kind = emulator::Outcome::Kind;
  // Nothing means the gesture was done, so a handler returns early only when the optional is
  // filled.
  if (outcome.ok()) return std::nullopt;
  // Failed answers 503. The last branch takes whatever kind is not named here, so a kind added to
  // Outcome answers 409 until it gets a line of its own.
  const int status = outcome.kind() == Kind::Invalid    ? 400
                     : outcome.kind() == Kind::NotFound ? 404
                     : outcome.kind() == Kind::Failed   ? 503
                                                        : 409;
  return Error(status, QString::fromStdString(outcome.reason()));
}

// The query parameters a route knows; anything else is a 400.
std::optional<QString> UnknownParameter(const QUrlQuery& query, std::initializer_list<const char*> known) {
  // An empty `known` list refuses any parameter at all, which is how the routes without parameters
  // use it. Names are compared exactly, case included.
  for (const auto& item : query.queryItems()) {
    const bool ok =
        std::any_of(known.begin(), known.end(), [&](const char* k) { return item.first == QLatin1String(k); });
    if (!ok) return "unknown parameter '" + item.first + "'";
  }
  return std::nullopt;
}

// A whole number parameter within `limit`; `fallback` when it is not given.
std::optional<int> IntParameter(const QUrlQuery& query, const char* name, const limits::Limit& limit, int fallback) {
  // Absent and wrong are kept apart: an absent parameter gives `fallback`, which is not checked
  // against `limit`, while an empty result means that the text given was bad. So "last=abc",
  // "last=2.5" and "last=" all end in a 400, and leaving `last` out does not. When the name is
  // repeated, the first value counts.
  if (!query.hasQueryItem(name)) return fallback;
  bool ok = false;
  const int v = query.queryItemValue(name).toInt(&ok);
  if (!ok || !limits::Takes(limit, v)) return std::nullopt;
  return v;
}

}  // namespace

// Built on the first call and shared from then on. Each row ties a method and a path pattern to
// the member function that answers it, so a new route needs its row here as well as its handler.
// GetIndex lists the same rows, which keeps the index in step with the table.
const std::vector<ApiServer::Route>& ApiServer::RouteTable() {
  static const std::vector<Route> table{
      {"GET", "/api/v1/", &ApiServer::GetIndex},
      {"GET", "/api/v1/forecourt", &ApiServer::GetForecourt},
      {"GET", "/api/v1/points", &ApiServer::GetPoints},
      {"GET", "/api/v1/points/{fp}", &ApiServer::GetPoint},
      {"POST", "/api/v1/points/{fp}/lift", &ApiServer::PostLift},
      {"POST", "/api/v1/points/{fp}/flow", &ApiServer::PostFlow},
      {"POST", "/api/v1/points/{fp}/hangup", &ApiServer::PostHangup},
      {"POST", "/api/v1/points/{fp}/dispense", &ApiServer::PostDispense},
      {"POST", "/api/v1/points/{fp}/wait", &ApiServer::PostPointWait},
      {"GET", "/api/v1/transactions", &ApiServer::GetTransactions},
      {"GET", "/api/v1/clients", &ApiServer::GetClients},
      {"GET", "/api/v1/config", &ApiServer::GetConfig},
      {"PUT", "/api/v1/config", &ApiServer::PutConfig},
      {"POST", "/api/v1/reset", &ApiServer::PostReset},
      {"POST", "/api/v1/forecourt/clear", &ApiServer::PostClear},
      {"GET", "/api/v1/speed", &ApiServer::GetSpeed},
      {"PUT", "/api/v1/speed", &ApiServer::PutSpeed},
      {"GET", "/api/v1/limits", &ApiServer::GetLimits},
      {"GET", "/api/v1/faults", &ApiServer::GetFaults},
      {"POST", "/api/v1/faults", &ApiServer::PostFault},
      {"DELETE", "/api/v1/faults", &ApiServer::DeleteFaults},
      {"DELETE", "/api/v1/faults/{id}", &ApiServer::DeleteFault},
      {"GET", "/api/v1/journal", &ApiServer::GetJournal},
      {"GET", "/api/v1/journal.pcap", &ApiServer::GetJournalCapture},
      {"GET", "/api/v1/journal.svg", &ApiServer::GetJournalChart},
      {"GET", "/api/v1/coverage", &ApiServer::GetCoverage},
      {"DELETE", "/api/v1/journal", &ApiServer::DeleteJournal},
      {"POST", "/api/v1/journal/wait", &ApiServer::PostJournalWait},
      {"POST", "/api/v1/journal/verify", &ApiServer::PostJournalVerify},
      {"GET", "/api/v1/checks", &ApiServer::GetChecks},
      {"DELETE", "/api/v1/checks", &ApiServer::DeleteChecks},
      {"PUT", "/api/v1/checks/config", &ApiServer::PutChecksConfig},
      {"POST", "/api/v1/scenarios", &ApiServer::PostScenario},
      {"GET", "/api/v1/scenarios/{id}", &ApiServer::GetScenario},
      {"DELETE", "/api/v1/scenarios/{id}", &ApiServer::DeleteScenario},
      {"POST", "/api/v1/scenarios/{id}/confirm", &ApiServer::PostScenarioConfirm},
      {"POST", "/api/v1/scenarios/{id}/answer", &ApiServer::PostScenarioAnswer},
      {"GET", "/api/v1/generator", &ApiServer::GetGenerator},
      {"POST", "/api/v1/generator", &ApiServer::PostGenerator},
      {"DELETE", "/api/v1/generator", &ApiServer::DeleteGenerator},
      {"GET", "/api/v1/recording", &ApiServer::GetRecording},
      {"POST", "/api/v1/recording", &ApiServer::PostRecording},
      {"DELETE", "/api/v1/recording", &ApiServer::DeleteRecording},
      {"GET", "/api/v1/sweep", &ApiServer::GetSweep},
      {"POST", "/api/v1/sweep", &ApiServer::PostSweep},
      {"DELETE", "/api/v1/sweep", &ApiServer::DeleteSweep},
      {"GET", "/api/v1/openapi.json", &ApiServer::GetOpenApi},
      {"GET", "/api/v1/health", &ApiServer::GetHealth},
      {"GET", "/metrics", &ApiServer::GetMetrics},
      // Reached only without an upgrade: the front hands WebSocket upgrades to the stream.
      {"GET", "/api/v1/events", &ApiServer::GetEventsWithoutUpgrade},
  };
  return table;
}

ApiResponse ApiServer::GetIndex(const ApiRequest&) {
  QJsonArray routes;
  for (const Route& route : RouteTable()) routes.append(QJsonObject{{"method", route.method}, {"path", route.pattern}});
  return {200, QJsonObject{{"version", VANTOR_VERSION}, {"api", 1}, {"routes", routes}}};
}

// The whole path must match, so a trailing slash or a longer path under it is not open.
bool ApiServer::IsOpenRoute(const QString& path) { return path == QLatin1String("/api/v1/health"); }

ApiResponse ApiServer::GetForecourt(const ApiRequest&) { return {200, Forecourt()}; }

// Takes the points out of the full forecourt view, so this route and GET /forecourt show a point
// in the same form.
ApiResponse ApiServer::GetPoints(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {})) return Error(400, *e);
  return {200, QJsonObject{{"points", Forecourt()["points"]}}};
}

ApiResponse ApiServer::GetPoint(const ApiRequest& r) { return {200, Point(r.fp)}; }

// The pattern of the gesture routes: parse the body, let the emulator act or refuse, then render
// the point. Point is read after the gesture, so the answer shows the state it led to.
ApiResponse ApiServer::PostLift(const ApiRequest& r) {
  const auto body = ParseLift(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.Lift(r.fp, std::get<LiftBody>(body).nozzle))) return *refused;
  return {200, Point(r.fp)};
}

ApiResponse ApiServer::PostFlow(const ApiRequest& r) {
  const auto body = ParseFlow(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.Flow(r.fp, std::get<FlowBody>(body).rate))) return *refused;
  return {200, Point(r.fp)};
}

// Hanging up takes no input, so the body goes through ParseEmpty, and a body it refuses is
// answered 400 before the emulator is touched.
ApiResponse ApiServer::PostHangup(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.HangUp(r.fp))) return *refused;
  return {200, Point(r.fp)};
}

ApiResponse ApiServer::PostDispense(const ApiRequest& r) {
  const config::ConfigModel& cfg = emulator_.config();
  // The configured decimals for volume and money go into the parser, so how the targets are read
  // depends on the layout in force. The sale below is formatted with the same decimals.
  const auto body = ParseDispense(r.body, cfg.dpLittres, cfg.dpMoney);
  if (const QString* e = Fault(body)) return Error(400, *e);
  const DispenseBody target = std::get<DispenseBody>(body);
  const emulator::Emulator::Dispensed done =
      emulator_.Dispense(r.fp, simulator::FlowLimits{target.volume4, target.money8});
  if (const auto refused = Refused(done.outcome)) return *refused;
  // Stays null when the dispense was done but brought no sale. The `sale` member is present either
  // way, so a client can test its value instead of looking for the key.
  QJsonValue sale(QJsonValue::Null);
  if (done.sale)
    sale = QJsonObject{{"trans", done.sale->trans},
                       {"volume", FormatFigure(cfg.LittresFormat, done.sale->volume, cfg.dpLittres)},
                       {"amount", FormatFigure(cfg.MoneyFormat, done.sale->money, cfg.dpMoney)},
                       {"price", done.sale->price}};
  return {200, QJsonObject{{"point", Point(r.fp)}, {"sale", sale}}};
}

ApiResponse ApiServer::GetTransactions(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {"fp", "last"})) return Error(400, *e);
  // Without `fp` the point handed to RecentSales is 0, and without `last` the count is the largest
  // the limit allows. Neither fallback passes through the range check.
  const auto fp = IntParameter(r.query, "fp", limits::kPoint, 0);
  if (!fp) return Error(400, RangeRefusal("fp", limits::kPoint));
  const auto last = IntParameter(r.query, "last", limits::kRecentSales, limits::kRecentSales.Max());
  if (!last) return Error(400, RangeRefusal("last", limits::kRecentSales));
  // Asked after the parameters, so a wrong parameter answers 400 even while the server is down.
  if (!emulator_.server()) return Error(409, "the protocol server is not running");
  // Worked out once for the whole list, as every sale in it is rendered against the same
  // configuration.
  const auto gradeIds = config::ProtocolGradeIds(emulator_.config());
  QJsonArray out;
  for (const forecourt::StoredSale& sale : emulator_.RecentSales(*fp, *last))
    out.append(TransactionJson(sale, emulator_.config(), gradeIds));
  return {200, QJsonObject{{"transactions", out}}};
}

ApiResponse ApiServer::GetClients(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {})) return Error(400, *e);
  QJsonArray out;
  // With no protocol server the list is simply empty and the answer still 200, unlike GET
  // /transactions, which answers 409 in that state.
  if (protocol::TProtocolServer* srv = emulator_.server()) {
    for (int channel : protocol::kChannels) {
      const net::TSimpleTCPServer* s = srv->APCSRV(channel);
      // A channel that has no TCP server contributes no clients; the other channels are still
      // listed.
      if (!s) continue;
      for (const auto& c : s->Connections())
        out.append(QJsonObject{{"channel", channel},
                               {"address", QString::fromStdString(c->GetHost())},
                               {"port", c->PeerPort()},
                               {"since", QDateTime::fromSecsSinceEpoch(c->AcceptedAt()).toString(Qt::ISODate)}});
    }
  }
  return {200, QJsonObject{{"clients", out}}};
}

ApiResponse ApiServer::GetConfig(const ApiRequest&) { return {200, ConfigJson(emulator_.config())}; }

// The answer is rendered from the emulator's configuration after it was applied, not from the
// body, so the client reads back what is now in force. A refused layout returns before that.
ApiResponse ApiServer::PutConfig(const ApiRequest& r) {
  auto layout = ParseConfig(r.body);
  if (const QString* e = Fault(layout)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.ApplyConfig(std::get<config::ConfigModel>(layout)))) return *refused;
  return {200, ConfigJson(emulator_.config())};
}

// The parsed body is the numbering choice itself, passed straight to the emulator. The answer is
// the whole forecourt, since a reset is not confined to one point.
ApiResponse ApiServer::PostReset(const ApiRequest& r) {
  const auto body = ParseCleanStart(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.ResetDefaults(std::get<emulator::Numbering>(body)))) return *refused;
  return {200, Forecourt()};
}

ApiResponse ApiServer::PostClear(const ApiRequest& r) {
  const auto body = ParseCleanStart(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.ClearForecourt(std::get<emulator::Numbering>(body)))) return *refused;
  return {200, Forecourt()};
}

ApiResponse ApiServer::GetSpeed(const ApiRequest&) { return {200, QJsonObject{{"speed", emulator_.sim().Speed()}}}; }

// The speed answered is read back from the simulator, by the same call as in GET /speed, and not
// echoed from the body.
ApiResponse ApiServer::PutSpeed(const ApiRequest& r) {
  const auto body = ParseSpeed(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (const auto refused = Refused(emulator_.SetSpeed(std::get<SpeedBody>(body).speed))) return *refused;
  return {200, QJsonObject{{"speed", emulator_.sim().Speed()}}};
}

// Builds a new array on each call, so a list taken earlier keeps its entries when the active
// faults change. DeleteFaults relies on this.
QJsonArray ApiServer::FaultList() const {
  QJsonArray out;
  for (const faults::Fault& f : emulator_.faults().faults()) out.append(emulator_.faults().Listing(f));
  return out;
}

ApiResponse ApiServer::GetFaults(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {})) return Error(400, *e);
  return {200, QJsonObject{{"faults", FaultList()}}};
}

// One fault switched on; the answer is the fault with its id. A one-shot fault (disconnect
// now) has acted and left the list by the time the answer is read.
ApiResponse ApiServer::PostFault(const ApiRequest& r) {
  const faults::FaultParse parsed = faults::ParseFaultJson(r.body);
  if (!parsed.fault) return Error(400, QString::fromStdString(parsed.error));
  // A copy of its own, because the id is known only after AddFault and may have to be written into
  // it below.
  faults::Fault fault = *parsed.fault;
  const emulator::Emulator::FaultAdded added = emulator_.AddFault(fault);
  if (const auto refused = Refused(added.outcome)) return *refused;
  // The id decides which form is answered: a fault still active is rendered by Listing, as in GET
  // /faults, and one already gone is rendered from the local copy with its new id filled in.
  const faults::Fault* listed = emulator_.faults().Find(added.id);
  if (listed) return {201, emulator_.faults().Listing(*listed)};
  fault.id = added.id;
  return {201, faults::FaultToJson(fault)};
}

ApiResponse ApiServer::DeleteFault(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  const faults::Fault* f = emulator_.faults().Find(r.id);
  if (!f) return Error(404, QString("no active fault has id %1").arg(r.id));
  // Rendered before Remove, because `f` points at the entry that Remove takes away.
  const QJsonObject gone = faults::FaultToJson(*f);
  emulator_.faults().Remove(r.id);
  return {200, gone};
}

ApiResponse ApiServer::DeleteFaults(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  // Taken before Clear; afterwards the list would be empty and the answer could not name what was
  // removed.
  const QJsonArray gone = FaultList();
  emulator_.faults().Clear();
  return {200, QJsonObject{{"removed", gone}}};
}

ApiResponse ApiServer::GetEventsWithoutUpgrade(const ApiRequest&) {
  return Error(400, "the event stream is a WebSocket: send this request as an upgrade to one");
}

ApiResponse ApiServer::GetOpenApi(const ApiRequest&) {
  const QJsonObject document = OpenApiDocument();
  // OpenApiDocument reports a failure to open its resource as an empty object, so emptiness is the
  // only sign to test. It is answered 500, as nothing in the request could change it.
  if (document.isEmpty()) return Error(500, "the description is missing from the program");
  return {200, document};
}

ApiResponse ApiServer::GetLimits(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {})) return Error(400, *e);
  return {200, LimitsJson()};
}

}  // namespace vantor::api
