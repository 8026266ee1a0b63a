// The routes of the control API, version 1: the table and one handler per route. Every
// handler checks its whole input first (400), then whether the point's state allows the
// gesture (409), and only then calls the model.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "api/api_server.h"
#include "api/bodies.h"
#include "api/views.h"
#include "common/file_io.h"
#include "protocol/protocol_server.h"

namespace vantor::api {
namespace {

using forecourt::fpsCalling;
using forecourt::fpsFuelling;
using forecourt::fpsIdle;
using forecourt::fpsPreAuthorized;
using forecourt::fpsStarting;
using forecourt::fpsUnavailable;

template <class T>
const QString* Fault(const Parsed<T>& p) {
  return std::get_if<QString>(&p);
}

// The query parameters a route knows; anything else is a 400.
std::optional<QString> UnknownParameter(const QUrlQuery& query, std::initializer_list<const char*> known) {
  for (const auto& item : query.queryItems()) {
    const bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return item.first == QLatin1String(k); });
    if (!ok) return "unknown parameter '" + item.first + "'";
  }
  return std::nullopt;
}

// A whole number parameter in [lo, hi]; `fallback` when it is not given.
std::optional<int> IntParameter(const QUrlQuery& query, const char* name, int lo, int hi, int fallback) {
  if (!query.hasQueryItem(name)) return fallback;
  bool ok = false;
  const int v = query.queryItemValue(name).toInt(&ok);
  if (!ok || v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

const std::vector<ApiServer::Route>& ApiServer::RouteTable() {
  static const std::vector<Route> table{
      {"GET", "/api/v1/forecourt", &ApiServer::GetForecourt},
      {"GET", "/api/v1/points/{fp}", &ApiServer::GetPoint},
      {"POST", "/api/v1/points/{fp}/lift", &ApiServer::PostLift},
      {"POST", "/api/v1/points/{fp}/flow", &ApiServer::PostFlow},
      {"POST", "/api/v1/points/{fp}/hangup", &ApiServer::PostHangup},
      {"POST", "/api/v1/points/{fp}/dispense", &ApiServer::PostDispense},
      {"GET", "/api/v1/transactions", &ApiServer::GetTransactions},
      {"GET", "/api/v1/clients", &ApiServer::GetClients},
      {"GET", "/api/v1/config", &ApiServer::GetConfig},
      {"PUT", "/api/v1/config", &ApiServer::PutConfig},
      {"POST", "/api/v1/reset", &ApiServer::PostReset},
      {"GET", "/api/v1/speed", &ApiServer::GetSpeed},
      {"PUT", "/api/v1/speed", &ApiServer::PutSpeed},
      {"GET", "/api/v1/faults", &ApiServer::GetFaults},
      {"POST", "/api/v1/faults", &ApiServer::PostFault},
      {"DELETE", "/api/v1/faults", &ApiServer::DeleteFaults},
      {"DELETE", "/api/v1/faults/{id}", &ApiServer::DeleteFault},
      {"GET", "/api/v1/openapi.json", &ApiServer::GetOpenApi},
      // Reached only without an upgrade: the front hands WebSocket upgrades to the stream.
      {"GET", "/api/v1/events", &ApiServer::GetEventsWithoutUpgrade},
  };
  return table;
}

ApiResponse ApiServer::GetForecourt(const ApiRequest&) { return {200, Forecourt()}; }

ApiResponse ApiServer::GetPoint(const ApiRequest& r) { return {200, Point(r.fp)}; }

ApiResponse ApiServer::PostLift(const ApiRequest& r) {
  std::array<std::uint8_t, 5> nozzles{};
  const auto& line = emulator_.config().MuxLines[static_cast<std::size_t>(r.fp)];
  for (int n = 1; n <= 5; ++n) nozzles[static_cast<std::size_t>(n - 1)] = line.nozzle[static_cast<std::size_t>(n)];
  const auto body = ParseLift(r.body, nozzles);
  if (const QString* e = Fault(body)) return Error(400, *e);
  const int n = std::get<LiftBody>(body).nozzle;
  protocol::TProtocolServer* srv = emulator_.server();
  if (!srv) return Error(409, "the protocol server is not running");
  const std::uint8_t s = srv->GetFpState(r.fp);
  if (s != fpsIdle && s != fpsPreAuthorized && s != fpsUnavailable)
    return Error(409, "a nozzle can be lifted only while the point is Idle, PreAuthorized or Unavailable; it is " +
                          StateName(s));
  if (!emulator_.sim().View(r.fp).nozzleInHolster[static_cast<std::size_t>(n - 1)])
    return Error(409, QString("nozzle %1 is not in its holster").arg(n));
  emulator_.sim().LiftNozzle(r.fp, n);
  return {200, Point(r.fp)};
}

ApiResponse ApiServer::PostFlow(const ApiRequest& r) {
  const auto body = ParseFlow(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  protocol::TProtocolServer* srv = emulator_.server();
  const std::uint8_t s = srv ? srv->GetFpState(r.fp) : 0;
  if (!srv || (s != fpsStarting && s != fpsFuelling) || !emulator_.sim().View(r.fp).stopVisible)
    return Error(409, "fuel flows only while the point is Starting or Fuelling with a nozzle lifted; it is " +
                          StateName(s));
  emulator_.sim().SetFlowRate(r.fp, std::get<FlowBody>(body).rate);
  return {200, Point(r.fp)};
}

ApiResponse ApiServer::PostHangup(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  if (!emulator_.server()) return Error(409, "the protocol server is not running");
  if (!emulator_.sim().View(r.fp).stopVisible) return Error(409, "no nozzle of the point is lifted");
  emulator_.sim().HangUp(r.fp);
  return {200, Point(r.fp)};
}

ApiResponse ApiServer::PostDispense(const ApiRequest& r) {
  const config::ConfigModel& cfg = emulator_.config();
  const auto body = ParseDispense(r.body, cfg.dpLittres, cfg.dpMoney);
  if (const QString* e = Fault(body)) return Error(400, *e);
  const DispenseBody target = std::get<DispenseBody>(body);
  protocol::TProtocolServer* srv = emulator_.server();
  const std::uint8_t s = srv ? srv->GetFpState(r.fp) : 0;
  simulator::SimulatorModel& sim = emulator_.sim();
  if (!srv || (s != fpsStarting && s != fpsFuelling) || !sim.View(r.fp).stopVisible)
    return Error(409, "fuel can be dispensed only while the point is Starting or Fuelling with a nozzle lifted; "
                      "it is " + StateName(s));
  const simulator::TPumpSim& pump = sim.PumpSim[static_cast<std::size_t>(r.fp)];
  if (target.money8 > 0) {
    if (pump.unitPrice <= 0) return Error(409, "the lifted nozzle's grade has no price, so no amount can be reached");
    // The volume that amount buys, in 1/10000 units.
    if (target.money8 / pump.unitPrice > kMaxDispenseVolume4)
      return Error(400, "that amount buys more than 10000 volume units");
    if (__int128(pump.volume) * pump.unitPrice >= target.money8)
      return Error(409, "this fuelling has already reached that amount");
  } else if (pump.volume >= target.volume4) {
    return Error(409, "this fuelling has already reached that volume");
  }
  const int transBefore = emulator_.tables().fpTable.Find(r.fp)->transSeqNo;
  if (!sim.Dispense(r.fp, simulator::FlowLimits{target.volume4, target.money8}))
    return Error(409, "the point does not flow: it is paused or authorised for another grade");
  QJsonValue sale(QJsonValue::Null);
  const forecourt::TFpRecord* rec = emulator_.server() ? emulator_.tables().fpTable.Find(r.fp) : nullptr;
  // A fuelling that ended with fuel dispensed has been booked under a new number.
  if (rec && pump.volume > 0 && rec->transSeqNo != transBefore) {
    forecourt::TTransRecord t;
    emulator_.server()->forecourt().ReadTransaction(rec->transSeqNo, t);
    sale = QJsonObject{{"trans", rec->transSeqNo},
                       {"volume", FormatFigure(cfg.LittresFormat, t.Volume, cfg.dpLittres)},
                       {"amount", FormatFigure(cfg.MoneyFormat, t.money, cfg.dpMoney)},
                       {"price", t.price}};
  }
  return {200, QJsonObject{{"point", Point(r.fp)}, {"sale", sale}}};
}

ApiResponse ApiServer::GetTransactions(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {"fp", "last"})) return Error(400, *e);
  const auto fp = IntParameter(r.query, "fp", 1, config::kLineCount, 0);
  if (!fp) return Error(400, "'fp' must be a point number 1..20");
  const auto last = IntParameter(r.query, "last", 1, forecourt::kMaxTransactions, forecourt::kMaxTransactions);
  if (!last) return Error(400, "'last' must be a whole number 1..9999");
  protocol::TProtocolServer* srv = emulator_.server();
  if (!srv) return Error(409, "the protocol server is not running");

  forecourt::TransactionStore& store = srv->forecourt().store();
  const auto bytes = ReadWholeFile(store.TransFile());
  const auto& records = emulator_.tables().fpTable.records();
  const auto gradeIds = ProtocolGradeIds(emulator_.config());
  QJsonArray out;
  // Newest first: from the number before the counter backwards, round the ring.
  const int next = emulator_.tables().transCounter;
  for (int k = 1; k <= forecourt::kMaxTransactions && out.size() < *last; ++k) {
    const int n = ((next - 1 - k) % forecourt::kMaxTransactions + forecourt::kMaxTransactions) %
                      forecourt::kMaxTransactions + 1;
    const std::size_t at = static_cast<std::size_t>(n - 1) * forecourt::kTransRecordSize;
    if (!bytes || bytes->size() < at + forecourt::kTransRecordSize) continue;
    const std::span<const std::uint8_t, forecourt::kTransRecordSize> raw(bytes->data() + at,
                                                                         forecourt::kTransRecordSize);
    if (std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; })) continue;
    TransactionRow row{n, 0, forecourt::DecodeTransRecord(raw), "cleared"};
    for (int p = 1; p <= forecourt::kConfigurableFps && row.fp == 0; ++p) {
      const forecourt::TFpRecord& rec = records[static_cast<std::size_t>(p - 1)];
      if (rec.transSeqNo == n) {
        row.fp = p;
        row.state = rec.lockId != 0 ? "locked" : "buffered";
      } else if (rec.prevTransSeqNo == n || rec.olderTransSeqNo == n) {
        row.fp = p;
      }
    }
    if (*fp != 0 && row.fp != *fp) continue;
    out.append(TransactionJson(row, emulator_.config(), gradeIds));
  }
  return {200, QJsonObject{{"transactions", out}}};
}

ApiResponse ApiServer::GetClients(const ApiRequest& r) {
  if (const auto e = UnknownParameter(r.query, {})) return Error(400, *e);
  QJsonArray out;
  if (protocol::TProtocolServer* srv = emulator_.server()) {
    for (int channel : protocol::kChannels) {
      const net::TSimpleTCPServer* s = srv->APCSRV(channel);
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

ApiResponse ApiServer::PutConfig(const ApiRequest& r) {
  auto layout = ParseConfig(r.body);
  if (const QString* e = Fault(layout)) return Error(400, *e);
  emulator_.ApplyConfig(std::get<config::ConfigModel>(layout));
  return {200, ConfigJson(emulator_.config())};
}

ApiResponse ApiServer::PostReset(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  emulator_.ResetDefaults();
  return {200, Forecourt()};
}

ApiResponse ApiServer::GetSpeed(const ApiRequest&) { return {200, QJsonObject{{"speed", emulator_.sim().Speed()}}}; }

ApiResponse ApiServer::PutSpeed(const ApiRequest& r) {
  const auto body = ParseSpeed(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  emulator_.sim().SetSpeed(std::get<SpeedBody>(body).speed);
  return {200, QJsonObject{{"speed", emulator_.sim().Speed()}}};
}

QJsonArray ApiServer::FaultList() const {
  QJsonArray out;
  for (const faults::Fault& f : emulator_.faults().faults()) out.append(faults::FaultToJson(f));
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
  faults::Fault fault = *parsed.fault;
  if (faults::IsPointFault(fault.kind) && !Configured(fault.fp))
    return Error(400, QString("fp: fuelling point %1 is not configured").arg(fault.fp));
  fault.id = emulator_.faults().Add(fault);
  return {201, faults::FaultToJson(fault)};
}

ApiResponse ApiServer::DeleteFault(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  const faults::Fault* f = emulator_.faults().Find(r.id);
  if (!f) return Error(404, QString("no active fault has id %1").arg(r.id));
  const QJsonObject gone = faults::FaultToJson(*f);
  emulator_.faults().Remove(r.id);
  return {200, gone};
}

ApiResponse ApiServer::DeleteFaults(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = Fault(body)) return Error(400, *e);
  const QJsonArray gone = FaultList();
  emulator_.faults().Clear();
  return {200, QJsonObject{{"removed", gone}}};
}

ApiResponse ApiServer::GetEventsWithoutUpgrade(const ApiRequest&) {
  return Error(400, "the event stream is a WebSocket: send this request as an upgrade to one");
}

ApiResponse ApiServer::GetOpenApi(const ApiRequest&) {
  QFile file(QStringLiteral(":/api/openapi.json"));
  if (!file.open(QIODevice::ReadOnly)) return Error(500, "the description is missing from the program");
  return {200, QJsonDocument::fromJson(file.readAll()).object()};
}

}  // namespace vantor::api
