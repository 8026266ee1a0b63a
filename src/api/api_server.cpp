#include "api/api_server.h"

#include <sys/resource.h>

#include <QJsonDocument>

#include "api/api_connection.h"
#include "api/event_stream.h"
#include "api/http_front.h"
#include "net/simple_tcp.h"
#include "api/journal_figures.h"
#include "api/loop_lag.h"
#include "api/static_files.h"
#include "api/waits.h"
#include "api/views.h"
#include "common/uncaught.h"
#include "inspector/decode_command.h"
#include "net/ip_address.h"
#include "protocol/protocol_server.h"
#include "scenario/scenarios.h"

// The resources of a static library are registered by hand, outside any namespace.
static void InitApiResources() { Q_INIT_RESOURCE(api); }

namespace vantor::api {
namespace {

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// What the access rules look at. A browser cannot set headers on a WebSocket upgrade, so
// there the token may come as a subprotocol instead.
RequestHead AccessHeadOf(const HttpHead& head) {
  // The values are placed by position, in the order of RequestHead's fields. They are all byte
  // arrays, so two swapped ones would still compile and the rules would judge the wrong header.
  RequestHead rh{head.method, head.Header("origin"), head.Header("authorization"), head.Header("content-type"),
                 head.Header("host")};
  // Only the path is compared, so "/api/v1/scenarios?x=1" may send YAML too, while
  // "/api/v1/scenarios/3" may not.
  rh.takesYaml = QUrl(QString::fromLatin1(head.target)).path() == QLatin1String("/api/v1/scenarios");
  // An Authorization header that was sent wins over a token offered as a subprotocol.
  if (head.IsWebSocketUpgrade() && rh.authorization.isNull())
    rh.authorization = BearerFromSubprotocols(head.Header("sec-websocket-protocol"));
  return rh;
}

// The address the API listens on as the system reads it: "localhost" is 127.0.0.1, and
// anything else must be an IPv4 or IPv6 address; empty when it is none.
std::string ListenAddressOf(const QString& bind) {
  if (bind == QLatin1String("localhost")) return "127.0.0.1";
  const std::string text = bind.toStdString();
  return net::ParseIpAddress(text) ? text : std::string();
}

// The process's soft limit on open files, from which maxConnections derives its default. A failed
// call and an unlimited setting both give 65536, so the caller gets a finite number to work with.
long OpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<long>(rl.rlim_cur);
}

}  // namespace

// Leaves contentType empty, which makes Answer send the body as JSON.
ApiResponse Error(int status, const QString& text) { return ApiResponse{status, QJsonObject{{"error", text}}}; }

ApiServer::ApiServer(emulator::Emulator& emulator, ApiServices services, ApiOptions options)
    : emulator_(emulator), services_(services), options_(std::move(options)) {
  InitApiResources();
  policy_.bindAddress = options_.bind;
  policy_.port = options_.port;  // the port listened on, once Listen has one
  policy_.token = options_.token;
  events_ = std::make_unique<EventStream>(
      emulator_.events(),
      EventStream::Views{
          [this](std::string& out, int fp) { AppendPointJson(out, PointOf(fp)); },
          [this](int fp, int trans, std::int32_t v, std::int32_t m) { return SaleEvent(fp, trans, v, m); },
          [this](std::string& out, int fp) { AppendDisplayJson(out, emulator_.sim().View(fp)); }});
  waits_ = std::make_unique<Waits>(
      emulator_,
      Waits::Views{[this](int fp) { return Point(fp); },
                   [this](int fp) {
                     const forecourt::TFpRecord* r = emulator_.server() ? emulator_.tables().fpTable.Find(fp) : nullptr;
                     return r ? QString::fromLatin1(forecourt::StateName(r->state)) : QString();
                   },
                   [this] { return connectionCount(); }},
      // Waits never take the last eighth of the connections: those serve the rest.
      WaitLimits{.busyConnections = maxConnections() - std::max(1, maxConnections() / 8)});
  // What the checks find is an event too.
  connect(&emulator_.bench(), &emulator::TestBench::found, this, [this](const checks::Finding& f) {
    ++findingsByCode_[f.code];
    events_->OnFinding(f);
  });
  // The displays change at every flow step; the stream sends them only while someone
  // listens for them.
  connect(&emulator_.sim(), &simulator::SimulatorModel::pointChanged, this, [this](int fp) {
    if (fp >= 1 && fp <= simulator::kPoints) {
      events_->OnPointView(fp);
      waits_->OnPointChanged(fp);
    }
  });
  // Every fault switched on, acting or ending is an event, whoever switched it.
  faults::FaultRegistry& registry = emulator_.faults();
  connect(&registry, &faults::FaultRegistry::added, this,
          [this](const faults::Fault& f) { events_->OnFault("added", f, {}); });
  connect(&registry, &faults::FaultRegistry::removed, this,
          [this](const faults::Fault& f, const QString& reason) { events_->OnFault("removed", f, reason); });
  connect(&registry, &faults::FaultRegistry::acted, this, [this](const faults::Fault& f, const QString& what) {
    ++faultActions_[static_cast<std::size_t>(f.kind)];
    events_->OnFault("acted", f, what);
  });
  // A scenario's start, steps, prompts and end are events. A harness that listens for the
  // prompts counts as a listener of them, and one that joins late hears at once of those
  // pending.
  connect(&services_.scenarios, &scenario::Scenarios::event, this,
          [this](const QJsonObject& e) { events_->OnScenario(e); });
  services_.scenarios.SetRemoteListeners([this] { return events_->ListenerCount(kScenarioEvents); });
  events_->SetWelcome([this](unsigned types) {
    return (types & kScenarioEvents) ? services_.scenarios.PendingPromptEvents() : std::vector<QJsonObject>{};
  });
  figures_ = std::make_unique<JournalFigures>();
  loopLag_ = std::make_unique<LoopLag>();
}

ApiServer::~ApiServer() {
  services_.scenarios.SetRemoteListeners(nullptr);
  // The connections go first: their waits are cancelled and their listeners leave while
  // the waits and the stream are still there.
  front_.reset();
  waits_.reset();
  events_.reset();
}

int ApiServer::pendingWaits() const { return waits_->pending(); }

// A configured number above 0 is taken as it is; 0 or less derives one from the open file limit.
int ApiServer::maxConnections() const {
  return options_.maxConnections > 0 ? options_.maxConnections : ConnectionsForFileLimit(OpenFileLimit());
}

int ApiServer::connectionCount() const { return front_ ? front_->connectionCount() : 0; }

std::optional<HttpAnswer> ApiServer::CheckHead(const HttpHead& head) const {
  // A copy, so that clearing the token below holds for this request alone. The Host, Origin and
  // media type rules still apply to those paths.
  AccessPolicy policy = policy_;
  // The web console's files ask for no token: a browser cannot send it when it loads a
  // page, and the files hold nothing secret; the page sends it with its API requests.
  // The health route asks for none either: probes of container runtimes send no token.
  const QString path = QUrl(QString::fromLatin1(head.target)).path();
  if (IsConsolePath(path) || IsOpenRoute(path)) policy.token.clear();
  if (const auto refusal = CheckAccess(AccessHeadOf(head), policy))
    return JsonAnswer(refusal->status, Json(Error(refusal->status, refusal->error).body));
  return std::nullopt;
}

// For callers that need the answer at once. It passes no LaterAnswer, and the dereference relies
// on the handler then giving a status other than 0.
HttpAnswer ApiServer::Answer(const HttpHead& head, const QByteArray& body) { return *Answer(head, body, nullptr); }

std::optional<HttpAnswer> ApiServer::Answer(const HttpHead& head, const QByteArray& body,
                                            const std::shared_ptr<LaterAnswer>& later) {
  const QUrl url(QString::fromLatin1(head.target));
  const QString path = url.path();
  if (IsConsolePath(path)) return ConsoleAnswer(head, path);
  emulator_.FrontRequestBegins();
  const ApiResponse r = Handle(ApiRequest{head.method, path, QUrlQuery(url), body, 0, 0, later});
  if (r.status == 0) return std::nullopt;
  HttpAnswer answer =
      r.contentType.isEmpty()
          ? JsonAnswer(r.status, QJsonDocument(r.body).toJson(QJsonDocument::Compact))
          : HttpAnswer{
                r.status,
                {{"Content-Type", r.contentType}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}},
                r.text};
  if (r.status == 405) answer.headers.append({"Allow", AllowedMethods(path)});
  return answer;
}

// The web console's files, to be read only.
HttpAnswer ApiServer::ConsoleAnswer(const HttpHead& head, const QString& path) const {
  // Any other method on a console path gets the same 404 as an unknown file, not a 405.
  const bool read = head.method == "GET" || head.method == "HEAD";
  const auto file = read ? ConsoleFile(path) : std::nullopt;
  if (!file) {
    const ApiResponse e = Error(404, "no such route: " + QString::fromLatin1(head.method) + " " + path);
    return JsonAnswer(404, Json(e.body));
  }
  // "no-cache" lets the browser keep a file but makes it ask again before each use, so a changed
  // console shows up on the next load. API texts get "no-store" instead.
  return HttpAnswer{200,
                    {{"Content-Type", file->contentType},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Security-Policy", kConsoleSecurityPolicy},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"}},
                    file->body};
}

bool ApiServer::Listen() {
  const std::string address = ListenAddressOf(options_.bind);
  if (address.empty()) {
    error_ = "'" + options_.bind + "' is not an address";
    return false;
  }
  HttpFront::Handlers handlers{[this](const HttpHead& h) { return CheckHead(h); },
                               [this](const HttpHead& h) { return CheckUpgrade(h); },
                               [this](ApiConnection& c, const HttpHead& h) { OnListener(c, h); },
                               [this](const HttpHead& h, const QByteArray& body,
                                      const std::shared_ptr<LaterAnswer>& later) { return Answer(h, body, later); },
                               kEventsSubprotocol};
  FrontLimits limits;
  limits.maxConnections = maxConnections();
  limits.requestMs = options_.requestMs;
  auto front = std::make_unique<HttpFront>(std::move(handlers), limits);
  if (!front->Listen(address, options_.port)) {
    error_ = front->error();
    return false;
  }
  port_ = front->port();
  policy_.port = port_;
  // An answer or an event that tells of a sale leaves once the sale is on disk.
  front->server().SetOutputGate(&emulator_.StateFilesGate());
  front_ = std::move(front);
  return true;
}

// An upgrade whose head has passed the access rules (CheckHead).
std::optional<HttpAnswer> ApiServer::CheckUpgrade(const HttpHead& head) const {
  const QUrl url(QString::fromLatin1(head.target));
  if (head.method != "GET" || url.path() != "/api/v1/events") return ErrorAnswer(404, "no such route");
  const QUrlQuery query(url);
  for (const auto& item : query.queryItems())
    if (item.first != "types") return ErrorAnswer(400, "unknown parameter '" + item.first + "'");
  if (!ParseEventTypes(query.queryItemValue("types"), query.hasQueryItem("types")))
    return ErrorAnswer(400, "'types' lists point, sale, client, frame, fault, display, finding and scenario");
  if (events_->ListenerCount() >= kMaxListeners)
    return ErrorAnswer(503, QString("the event stream has %1 listeners, as many as it serves").arg(kMaxListeners));
  return std::nullopt;
}

void ApiServer::OnListener(ApiConnection& connection, const HttpHead& head) {
  const QUrlQuery query(QUrl(QString::fromLatin1(head.target)));
  const auto types = ParseEventTypes(query.queryItemValue("types"), query.hasQueryItem("types"));
  events_->Add(connection, types.value_or(kAllEvents));
}

namespace {

// A number in a path: digits only, at most `maxDigits` of them.
std::optional<int> PathNumber(const QString& part, int maxDigits) {
  // The length is checked before the conversion: nine digits give at most 999999999, which fits an
  // int. Signs, spaces and empty parts are refused, while leading zeros pass, so "007" is 7.
  if (part.isEmpty() || part.size() > maxDigits) return std::nullopt;
  for (const QChar c : part)
    if (c < u'0' || c > u'9') return std::nullopt;
  return part.toInt();
}

}  // namespace

namespace {

// Whether a path has the shape of a route's pattern; the numbers it gives for {fp} and
// {id} are set where the pattern has them.
bool PathMatches(const char* pattern, const QStringList& have, std::optional<int>& fp, std::optional<int>& id) {
  // Both sides are split at the slashes and compared part by part. Against "/a/{fp}", "/a/7" sets
  // fp to 7, "/a/1234" has too many digits, and "/a/7/" has one part too many. A failed match may
  // have set fp or id already, so callers pass fresh ones for each route.
  const QStringList want = QString::fromLatin1(pattern).split('/');
  if (want.size() != have.size()) return false;
  for (qsizetype i = 0; i < want.size(); ++i) {
    if (want[i] == "{fp}") {
      fp = PathNumber(have[i], 3);
      if (!fp) return false;
    } else if (want[i] == "{id}") {
      id = PathNumber(have[i], 9);
      if (!id) return false;
    } else if (want[i] != have[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

ApiResponse ApiServer::Handle(ApiRequest request) {
  const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
  const QStringList have = request.path.split('/');
  for (const Route& route : RouteTable()) {
    std::optional<int> fp;
    std::optional<int> id;
    if (method != route.method || !PathMatches(route.pattern, have, fp, id)) continue;
    if (fp) {
      if (!emulator_.Configured(*fp)) return Error(404, QString("fuelling point %1 is not configured").arg(*fp));
      request.fp = *fp;
    }
    if (id) request.id = *id;
    return Guarded(route, request);
  }
  if (const QByteArray allowed = AllowedMethods(request.path); !allowed.isEmpty())
    return Error(405, QString("%1 is not served on %2; it takes %3")
                          .arg(QString::fromLatin1(request.method), request.path, QString::fromLatin1(allowed)));
  return Error(404, "no such route: " + QString::fromLatin1(request.method) + " " + request.path);
}

// The routes' error boundary: what a route did not expect (a file that cannot be written,
// a failure deep in the forecourt) is logged with its cause and answered as a 500 with the
// reason; the program and the POS channels go on.
ApiResponse ApiServer::Guarded(const Route& route, const ApiRequest& request) {
  try {
    return (this->*route.handler)(request);
  } catch (...) {
    const std::string why = ExceptionText(std::current_exception());
    emulator_.Log("ERROR", std::string(route.method) + " " + route.pattern + ": " + why);
    return Error(
        500,
        QString("%1 %2 failed: %3").arg(QString::fromLatin1(route.method), request.path, QString::fromStdString(why)));
  }
}

QByteArray ApiServer::AllowedMethods(const QString& path) {
  const QStringList have = path.split('/');
  QList<QByteArray> allowed;
  for (const Route& route : RouteTable()) {
    std::optional<int> fp;
    std::optional<int> id;
    if (!PathMatches(route.pattern, have, fp, id)) continue;
    // Built from the route table, so it follows the routes by itself: a path with a GET and a POST
    // route, in that order, gives "GET, HEAD, POST". It is empty for an unknown path, which Handle
    // relies on.
    allowed << route.method;
    if (route.method == QByteArray("GET")) allowed << "HEAD";
  }
  return allowed.join(", ");
}

std::vector<ApiServer::RouteInfo> ApiServer::Routes() {
  std::vector<RouteInfo> out;
  for (const Route& r : RouteTable()) out.push_back({r.method, QString::fromLatin1(r.pattern)});
  return out;
}

PointInputs ApiServer::PointOf(int fp) const {
  protocol::TProtocolServer* srv = emulator_.server();
  // The record is null while no protocol server runs. The result borrows pointers into the
  // emulator, so it is for use at once, not for keeping.
  const forecourt::TFpRecord* record = srv ? emulator_.tables().fpTable.Find(fp) : nullptr;
  return PointInputs{fp, record, &emulator_.config(), &emulator_.sim()};
}

QJsonObject ApiServer::Point(int fp) const { return PointJson(PointOf(fp)); }

QJsonObject ApiServer::Forecourt() const {
  const config::ConfigModel& cfg = emulator_.config();
  QJsonArray points;
  for (int fp = 1; fp <= config::kLineCount; ++fp)
    if (emulator_.Configured(fp)) points.append(Point(fp));
  protocol::TProtocolServer* srv = emulator_.server();
  // Without a protocol server the points are still listed, and the grade count passed on is 0.
  return QJsonObject{{"points", points},
                     {"grades", PosGradesJson(emulator_.tables().gradeTable, srv ? srv->fngrades() : 0)},
                     {"decimals", DecimalsJson(cfg)},
                     {"speed", emulator_.sim().Speed()}};
}

// Volume and money come as whole numbers; the configuration's format and decimal places turn them
// into the figures sent.
QJsonObject ApiServer::SaleEvent(int fp, int trans, std::int32_t volume, std::int32_t money) const {
  const config::ConfigModel& cfg = emulator_.config();
  return QJsonObject{{"type", "sale"},
                     {"fp", fp},
                     {"trans", trans},
                     {"volume", FormatFigure(cfg.LittresFormat, volume, cfg.dpLittres)},
                     {"amount", FormatFigure(cfg.MoneyFormat, money, cfg.dpMoney)}};
}

}  // namespace vantor::api
