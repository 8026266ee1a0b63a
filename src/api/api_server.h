#pragma once
// The control API: HTTP + JSON on one port (by default 127.0.0.1:5080) and the live event
// stream over WebSocket, on the same thread and event loop as the emulator. Every gesture
// it offers is the model operation the window calls; every view is built from the model
// the window draws.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "api/access.h"
#include "api/metrics.h"
#include "api/views.h"
#include "emulator/emulator.h"

namespace vantor::scenario {
class Scenarios;
}
namespace vantor::generator {
class Generator;
}
namespace vantor::recording {
class Recorder;
}
namespace vantor::sweep {
class Sweep;
}

namespace vantor::api {

class ApiConnection;
class HttpFront;
class EventStream;
class LaterAnswer;
class Waits;
struct HttpAnswer;
struct HttpHead;
class LoopLag;
class JournalFigures;

struct ApiOptions {
  QString bind = "127.0.0.1";
  quint16 port = 5080;     // 0: an ephemeral port
  QByteArray token;        // empty: none
  int maxConnections = 0;  // 0: a share of the open-file limit (ConnectionsForFileLimit)
  int requestMs = 10000;   // a whole request must arrive within this time
};

// The site's services that the API's routes speak for; the site owns them, and the
// window and the scenarios share them.
struct ApiServices {
  generator::Generator& customers;  // POST /api/v1/generator
  recording::Recorder& recorder;    // POST /api/v1/recording
  scenario::Scenarios& scenarios;   // POST /api/v1/scenarios; their events go to the stream
  sweep::Sweep& sweep;              // POST /api/v1/sweep
};

// One request as the routes see it.
struct ApiRequest {
  QByteArray method;
  QString path;
  QUrlQuery query;
  QByteArray body;
  int fp = 0;  // the {fp} of the route, when it has one
  int id = 0;  // the {id} of the route, when it has one
  // Through which a route may answer later (a wait); null when the request must be
  // answered at once (a wait then answers with what is there now).
  std::shared_ptr<LaterAnswer> later = nullptr;
};

struct ApiResponse {
  ApiResponse() = default;
  ApiResponse(int s, QJsonObject b) : status(s), body(std::move(b)) {}
  // An answer that is not JSON (the metrics): its media type and bytes, in place of body.
  static ApiResponse Text(QByteArray contentType, QByteArray text) {
    ApiResponse r;
    r.contentType = std::move(contentType);
    r.text = std::move(text);
    return r;
  }

  // JSON text already written, with its status.
  static ApiResponse Json(int status, QByteArray json) {
    ApiResponse r = Text("application/json", std::move(json));
    r.status = status;
    return r;
  }
  // None now: the route answers later, through the request's `later`.
  static ApiResponse Later() {
    ApiResponse r;
    r.status = 0;
    return r;
  }

  int status = 200;  // 0: answered later
  QJsonObject body;
  QByteArray contentType;  // empty: the answer is body, as JSON
  QByteArray text;
};

// At most this many listeners on the event stream at once; more are refused with 503.
inline constexpr int kMaxListeners = 64;

class ApiServer final : public QObject {
  Q_OBJECT

 public:
  ApiServer(emulator::Emulator& emulator, ApiServices services, ApiOptions options);
  ~ApiServer() override;

  // Starts listening; false when the address or port cannot be had (see error()).
  bool Listen();
  quint16 port() const { return port_; }
  const QString& error() const { return error_; }
  EventStream& events() { return *events_; }

  // Answers one request that has passed the access rules (public for the tests of the
  // route table; the HTTP front calls it). HEAD is answered as GET (the front leaves the
  // body out); a path served with other methods only is a 405 that names them.
  ApiResponse Handle(ApiRequest request);

  // What the HTTP front asks: the refusal of a request from its head alone, and the
  // answer to a whole request (API routes and the web console's files).
  std::optional<HttpAnswer> CheckHead(const HttpHead& head) const;
  HttpAnswer Answer(const HttpHead& head, const QByteArray& body);
  // The same, or none when the route answers later through `later`.
  std::optional<HttpAnswer> Answer(const HttpHead& head, const QByteArray& body,
                                   const std::shared_ptr<LaterAnswer>& later);
  // Waits pending (journal and points).
  int pendingWaits() const;
  // How many connections the API holds at most (all kinds together), and holds now.
  int maxConnections() const;
  int connectionCount() const;

  // The routes served: method and path pattern ("{fp}" stands for a point number, "{id}"
  // for a fault's id).
  struct RouteInfo {
    QByteArray method;
    QString pattern;
  };
  static std::vector<RouteInfo> Routes();
  // The methods served on a path ("GET, HEAD, PUT"); empty when no route has that path.
  static QByteArray AllowedMethods(const QString& path);
  // Routes that answer without the token (the health check's).
  static bool IsOpenRoute(const QString& path);

  const AccessPolicy& policy() const { return policy_; }

 private:
  using Handler = ApiResponse (ApiServer::*)(const ApiRequest&);
  struct Route {
    const char* method;
    const char* pattern;
    Handler handler;
  };
  static const std::vector<Route>& RouteTable();
  // Runs a route's handler; whatever escapes it is logged and answered as a 500.
  ApiResponse Guarded(const Route& route, const ApiRequest& request);

  // A WebSocket upgrade whose head passed the access rules: its refusal (no such route,
  // a wrong parameter, as many listeners as the stream serves), or none.
  std::optional<HttpAnswer> CheckUpgrade(const HttpHead& head) const;
  // The upgraded connection becomes a listener of the event stream.
  void OnListener(ApiConnection& connection, const HttpHead& head);
  HttpAnswer ConsoleAnswer(const HttpHead& head, const QString& path) const;

  // Views.
  PointInputs PointOf(int fp) const;
  QJsonObject Point(int fp) const;
  QJsonObject Forecourt() const;
  QJsonArray FaultList() const;
  QJsonObject SaleEvent(int fp, int trans, std::int32_t volume, std::int32_t money) const;

  // Routes.
  ApiResponse GetIndex(const ApiRequest&);
  ApiResponse GetForecourt(const ApiRequest&);
  ApiResponse GetPoints(const ApiRequest&);
  ApiResponse GetPoint(const ApiRequest&);
  ApiResponse PostLift(const ApiRequest&);
  ApiResponse PostFlow(const ApiRequest&);
  ApiResponse PostHangup(const ApiRequest&);
  ApiResponse PostDispense(const ApiRequest&);
  ApiResponse GetTransactions(const ApiRequest&);
  ApiResponse GetClients(const ApiRequest&);
  ApiResponse GetConfig(const ApiRequest&);
  ApiResponse PutConfig(const ApiRequest&);
  ApiResponse PostReset(const ApiRequest&);
  ApiResponse PostClear(const ApiRequest&);
  ApiResponse GetSpeed(const ApiRequest&);
  ApiResponse PutSpeed(const ApiRequest&);
  ApiResponse GetFaults(const ApiRequest&);
  ApiResponse PostFault(const ApiRequest&);
  ApiResponse DeleteFault(const ApiRequest&);
  ApiResponse DeleteFaults(const ApiRequest&);
  ApiResponse GetOpenApi(const ApiRequest&);
  ApiResponse GetLimits(const ApiRequest&);
  ApiResponse GetEventsWithoutUpgrade(const ApiRequest&);
  ApiResponse GetHealth(const ApiRequest&);   // health.cpp
  ApiResponse GetMetrics(const ApiRequest&);  // metrics.cpp
  ApiResponse GetJournal(const ApiRequest&);
  ApiResponse DeleteJournal(const ApiRequest&);
  ApiResponse PostJournalWait(const ApiRequest&);
  ApiResponse PostJournalVerify(const ApiRequest&);
  ApiResponse PostPointWait(const ApiRequest&);
  ApiResponse GetChecks(const ApiRequest&);
  ApiResponse DeleteChecks(const ApiRequest&);
  ApiResponse PutChecksConfig(const ApiRequest&);
  ApiResponse PostScenario(const ApiRequest&);  // scenario_routes.cpp
  ApiResponse GetScenario(const ApiRequest&);
  ApiResponse DeleteScenario(const ApiRequest&);
  ApiResponse PostScenarioConfirm(const ApiRequest&);
  ApiResponse PostScenarioAnswer(const ApiRequest&);
  ApiResponse AnswerScenario(const ApiRequest&, bool takesValue);
  ApiResponse PostGenerator(const ApiRequest&);  // generator_routes.cpp
  ApiResponse GetGenerator(const ApiRequest&);
  ApiResponse DeleteGenerator(const ApiRequest&);
  ApiResponse PostRecording(const ApiRequest&);  // recording_routes.cpp
  ApiResponse GetRecording(const ApiRequest&);
  ApiResponse DeleteRecording(const ApiRequest&);
  ApiResponse PostSweep(const ApiRequest&);  // sweep_routes.cpp
  ApiResponse GetSweep(const ApiRequest&);
  ApiResponse DeleteSweep(const ApiRequest&);
  ApiResponse GetCoverage(const ApiRequest&);  // report_routes.cpp
  ApiResponse GetJournalCapture(const ApiRequest&);
  ApiResponse GetJournalChart(const ApiRequest&);

  emulator::Emulator& emulator_;
  ApiServices services_;
  ApiOptions options_;
  AccessPolicy policy_;
  quint16 port_ = 0;
  QString error_;
  std::unique_ptr<HttpFront> front_;
  std::unique_ptr<EventStream> events_;
  std::unique_ptr<LoopLag> loopLag_;
  std::array<std::uint64_t, kFaultKindCount> faultActions_{};  // times each kind of fault acted
  std::map<std::string, std::uint64_t> findingsByCode_;        // findings raised, by code
  std::unique_ptr<Waits> waits_;
  std::unique_ptr<JournalFigures> figures_;  // the coverage and the reply latencies, read on from the journal
};

// An error answer: {"error": text}.
ApiResponse Error(int status, const QString& text);

}  // namespace vantor::api
