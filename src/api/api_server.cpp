#include "api/api_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtHttpServer/QAbstractHttpServer>

#include "api/event_stream.h"
#include "api/http_front.h"
#include "api/static_files.h"
#include "api/views.h"
#include "inspector/decode_command.h"
#include "protocol/protocol_server.h"

// The resources of a static library are registered by hand, outside any namespace.
static void InitApiResources() { Q_INIT_RESOURCE(api); }

namespace vantor::api {
namespace {

QByteArray MethodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
  }
}

QByteArray HeaderOf(const QHttpServerRequest& request, const QByteArray& lowerName) {
  for (const auto& [name, value] : request.headers())
    if (name.toLower() == lowerName) return value;
  return {};
}

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

// The HTTP side: every request passes the access rules and then the route table.
class HttpBackend final : public QAbstractHttpServer {
 public:
  explicit HttpBackend(ApiServer& api) : api_(api) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    const RequestHead head{MethodName(request.method()), HeaderOf(request, "origin"),
                           HeaderOf(request, "authorization"), HeaderOf(request, "content-type")};
    if (IsConsolePath(request.url().path())) {
      ServeConsole(request, socket, head);
      return true;
    }
    ApiResponse answer;
    if (const auto refusal = CheckAccess(head, api_.policy())) {
      answer = Error(refusal->status, refusal->error);
    } else {
      answer = api_.Handle(ApiRequest{head.method, request.url().path(), request.query(), request.body(), 0});
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(QJsonDocument(answer.body), static_cast<QHttpServerResponder::StatusCode>(answer.status));
    return true;
  }
  // The web console's files. A browser cannot send the token when it loads a page, and
  // the files hold nothing secret, so they ask for none; the page sends it with its API
  // requests. The Origin rule holds as for the API.
  void ServeConsole(const QHttpServerRequest& request, QTcpSocket* socket, const RequestHead& head) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto refuse = [&](int status, const QString& text) {
      responder.write(QJsonDocument(Error(status, text).body), static_cast<QHttpServerResponder::StatusCode>(status));
    };
    AccessPolicy open = api_.policy();
    open.token.clear();
    if (const auto refusal = CheckAccess(head, open)) return refuse(refusal->status, refusal->error);
    const QString path = request.url().path();
    const auto file = head.method == "GET" ? ConsoleFile(path) : std::nullopt;
    if (!file) return refuse(404, "no such route: " + QString::fromLatin1(head.method) + " " + path);
    responder.write(file->body,
                    {{"Content-Type", file->contentType},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Security-Policy", kConsoleSecurityPolicy},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"}},
                    QHttpServerResponder::StatusCode::Ok);
  }

  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
    makeResponder(request, socket).write(QJsonDocument(Error(404, "no such route").body),
                                         QHttpServerResponder::StatusCode::NotFound);
  }

 private:
  ApiServer& api_;
};

ApiResponse Error(int status, const QString& text) { return ApiResponse{status, QJsonObject{{"error", text}}}; }

ApiServer::ApiServer(emulator::Emulator& emulator, ApiOptions options)
    : emulator_(emulator),
      options_(std::move(options)),
      upgrader_(QStringLiteral("vantor"), QWebSocketServer::NonSecureMode) {
  InitApiResources();
  upgrader_.setSupportedSubprotocols({QString::fromLatin1(kEventsSubprotocol)});
  policy_.bindAddress = options_.bind;
  policy_.token = options_.token;
  events_ = std::make_unique<EventStream>(
      emulator_.events(),
      EventStream::Views{[this](std::string& out, int fp) { AppendPointJson(out, PointOf(fp)); },
                         [this](int fp, int trans, std::int32_t v, std::int32_t m) { return SaleEvent(fp, trans, v, m); },
                         [this] { return inspector::DecimalPlacesOf(emulator_.config()); },
                         [this](std::string& out, int fp) { AppendDisplayJson(out, emulator_.sim().View(fp)); }});
  // The displays change at every flow step; the stream sends them only while someone
  // listens for them.
  connect(&emulator_.sim(), &simulator::SimulatorModel::pointChanged, this, [this](int fp) {
    if (fp >= 1 && fp <= simulator::kPoints) events_->OnPointView(fp);
  });
  // Every fault switched on, acting or ending is an event, whoever switched it.
  faults::FaultRegistry& registry = emulator_.faults();
  connect(&registry, &faults::FaultRegistry::added, this,
          [this](const faults::Fault& f) { events_->OnFault("added", f, {}); });
  connect(&registry, &faults::FaultRegistry::removed, this,
          [this](const faults::Fault& f, const QString& reason) { events_->OnFault("removed", f, reason); });
  connect(&registry, &faults::FaultRegistry::acted, this,
          [this](const faults::Fault& f, const QString& what) { events_->OnFault("acted", f, what); });
  connect(&upgrader_, &QWebSocketServer::newConnection, this, [this] {
    while (QWebSocket* ws = upgrader_.nextPendingConnection()) {
      const QUrlQuery query(ws->requestUrl());
      const auto types = ParseEventTypes(query.queryItemValue("types"), query.hasQueryItem("types"));
      events_->Add(ws, TakeUpgraded(*ws), types.value_or(kAllEvents));
    }
  });
}

ApiServer::~ApiServer() {
  events_.reset();
  backend_.reset();  // and with it the front
}

bool ApiServer::Listen() {
  QHostAddress address;
  if (options_.bind == "localhost")
    address = QHostAddress::LocalHost;
  else if (!address.setAddress(options_.bind)) {
    error_ = "'" + options_.bind + "' is not an address";
    return false;
  }
  auto front = std::make_unique<HttpFront>();
  front->onUpgrade = [this](QTcpSocket* s, const HttpHead& h) { OnUpgrade(s, h); };
  if (!front->listen(address, options_.port)) {
    error_ = front->errorString();
    return false;
  }
  port_ = front->serverPort();
  policy_.port = port_;
  backend_ = std::make_unique<HttpBackend>(*this);
  front_ = front.release();
  backend_->bind(front_);  // the backend takes the front over
  return true;
}

void ApiServer::OnUpgrade(QTcpSocket* socket, const HttpHead& head) {
  QByteArray authorization = head.Header("authorization");
  if (authorization.isNull()) authorization = BearerFromSubprotocols(head.Header("sec-websocket-protocol"));
  const RequestHead rh{head.method, head.Header("origin"), authorization, {}};
  const QUrl url(QString::fromLatin1(head.target));
  if (const auto refusal = CheckAccess(rh, policy_)) {
    WriteJsonAnswer(socket, refusal->status, Json(Error(refusal->status, refusal->error).body));
    return;
  }
  if (head.method != "GET" || url.path() != "/api/v1/events") {
    WriteJsonAnswer(socket, 404, Json(Error(404, "no such route").body));
    return;
  }
  const QUrlQuery query(url);
  for (const auto& item : query.queryItems())
    if (item.first != "types") {
      WriteJsonAnswer(socket, 400, Json(Error(400, "unknown parameter '" + item.first + "'").body));
      return;
    }
  if (!ParseEventTypes(query.queryItemValue("types"), query.hasQueryItem("types"))) {
    WriteJsonAnswer(socket, 400, Json(Error(400, "'types' lists point, sale, client, frame and fault").body));
    return;
  }
  // The WebSocket server reads the handshake the front has only looked at; the stream
  // later writes its frames to this connection itself.
  upgrading_.emplace_back(socket);
  upgrader_.handleConnection(socket);
  Q_EMIT socket->readyRead();
}

namespace {

// A number in a path: digits only, at most `maxDigits` of them.
std::optional<int> PathNumber(const QString& part, int maxDigits) {
  if (part.isEmpty() || part.size() > maxDigits) return std::nullopt;
  for (const QChar c : part)
    if (c < u'0' || c > u'9') return std::nullopt;
  return part.toInt();
}

}  // namespace

ApiResponse ApiServer::Handle(ApiRequest request) {
  const QStringList have = request.path.split('/');
  for (const Route& route : RouteTable()) {
    const QStringList want = QString::fromLatin1(route.pattern).split('/');
    if (want.size() != have.size()) continue;
    bool match = true;
    std::optional<int> fp;
    std::optional<int> id;
    for (qsizetype i = 0; i < want.size() && match; ++i) {
      if (want[i] == "{fp}") {
        fp = PathNumber(have[i], 3);
        match = fp.has_value();
      } else if (want[i] == "{id}") {
        id = PathNumber(have[i], 9);
        match = id.has_value();
      } else {
        match = want[i] == have[i];
      }
    }
    if (!match || request.method != route.method) continue;
    if (fp) {
      if (!emulator_.Configured(*fp)) return Error(404, QString("fuelling point %1 is not configured").arg(*fp));
      request.fp = *fp;
    }
    if (id) request.id = *id;
    return (this->*route.handler)(request);
  }
  return Error(404, "no such route: " + QString::fromLatin1(request.method) + " " + request.path);
}

QTcpSocket* ApiServer::TakeUpgraded(const QWebSocket& ws) {
  QTcpSocket* found = nullptr;
  std::erase_if(upgrading_, [&](const QPointer<QTcpSocket>& s) {
    if (!s) return true;
    if (found || s->peerPort() != ws.peerPort() || s->peerAddress() != ws.peerAddress()) return false;
    found = s;
    return true;
  });
  return found;
}

std::vector<ApiServer::RouteInfo> ApiServer::Routes() {
  std::vector<RouteInfo> out;
  for (const Route& r : RouteTable()) out.push_back({r.method, QString::fromLatin1(r.pattern)});
  return out;
}

PointInputs ApiServer::PointOf(int fp) const {
  protocol::TProtocolServer* srv = emulator_.server();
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
  return QJsonObject{{"points", points},
                     {"grades", PosGradesJson(emulator_.tables().gradeTable, srv ? srv->fngrades() : 0)},
                     {"decimals", DecimalsJson(cfg)},
                     {"speed", emulator_.sim().Speed()}};
}

QJsonObject ApiServer::SaleEvent(int fp, int trans, std::int32_t volume, std::int32_t money) const {
  const config::ConfigModel& cfg = emulator_.config();
  return QJsonObject{{"type", "sale"},
                     {"fp", fp},
                     {"trans", trans},
                     {"volume", FormatFigure(cfg.LittresFormat, volume, cfg.dpLittres)},
                     {"amount", FormatFigure(cfg.MoneyFormat, money, cfg.dpMoney)}};
}

}  // namespace vantor::api
