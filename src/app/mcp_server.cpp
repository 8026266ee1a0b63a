/*
 * Turns lines of JSON-RPC from one stream into HTTP requests to the control API, and the API's
 * answers into lines on another stream. RunMcpServer cuts the input into lines and hands them to
 * Server::Handle, which tells requests from notifications and answers a line at most once. The
 * tools are built when the Server is constructed and stay the same afterwards. A tools/call looks
 * its tool up by name, has RequestOf check the arguments and build the request, sends that through
 * ApiClient and wraps what comes back. The next line is read only after the current one has been
 * dealt with.
 */
#include "app/mcp_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <array>
#include <map>
#include <string>

#include "api/openapi_document.h"
#include "app/health_check.h"
#include "app/http_exchange.h"
#include "app/mcp_tools.h"
#include "common/limits.h"

namespace vantor::app {
namespace {

// The protocol versions this server speaks, newest first; a client asking for another
// gets the newest.
constexpr std::array<const char*, 3> kVersions{"2025-06-18", "2025-03-26", "2024-11-05"};
// A line longer than this is no message of an MCP client.
constexpr std::size_t kMaxLine = 16u << 20;
// How long a call may take beyond the wait it asks for (a journal or point wait's timeoutMs).
constexpr int kCallMs = 30000;

// Error codes of the JSON-RPC 2.0 standard. kInvalidParams also answers an unknown tool name,
// because the method, tools/call, does exist.
constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601, kInvalidParams = -32602;

const char* const kInstructions =
    "These tools drive one vantor site, a forecourt controller emulator that a POS under test "
    "connects to on TCP ports 5001, 5002 and 5005: each tool is one route of its control API, "
    "described as the API's OpenAPI document describes it; arguments are the route's path and "
    "query parameters and, as `body`, its JSON body. Gestures (lift, flow, hangup, dispense) act "
    "as a customer would; the journal's wait and verify tools check what the POS sent: take "
    "`next` from the journal (or from delete_journal) before a gesture and wait from there. "
    "An error answer of the API comes back as a tool error with the API's status and text.";

struct Answer {
  int status = 0;  // 0: no answer
  QByteArray body;
  QString error;  // why there is no answer
};

// The site's control API, asked one request at a time: the server answers its tools in
// turn and waits for each answer, with no event loop of its own.
class ApiClient {
 public:
  // Only base_, which is used in texts, loses its trailing slashes; requests go to to_. A URL that
  // ParseHealthUrl refuses leaves to_.host empty, and Send reports that at each call, so
  // initialize and tools/list still work.
  ApiClient(const std::string& url, std::string token) : base_(QString::fromStdString(url)), token_(std::move(token)) {
    while (base_.endsWith('/')) base_.chop(1);
    if (const auto parsed = ParseHealthUrl(url)) to_ = HttpTarget{parsed->host, parsed->port};
  }

  Answer Send(const ToolRequest& r, int timeoutMs) const {
    Answer a;
    if (to_.host.empty()) {
      a.error = "the site's URL is not an http:// URL";
      return a;
    }
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"}};
    if (!token_.empty()) headers.emplace_back("Authorization", "Bearer " + token_);
    if (r.body) headers.emplace_back("Content-Type", "application/json");
    const std::string body = r.body ? r.body->toStdString() : std::string();
    const HttpExchangeResult x = HttpExchange(to_, r.method, r.target, headers, body, timeoutMs, kMaxAnswerBytes);
    a.status = x.status;
    a.body = QByteArray::fromStdString(x.body);
    a.error = QString::fromStdString(x.error);
    return a;
  }

  const QString& base() const { return base_; }

 private:
  // The largest answer taken (a journal page of the largest size is far below it).
  static constexpr std::size_t kMaxAnswerBytes = 256u << 20;
  QString base_;
  std::string token_;
  HttpTarget to_;
};

class Server {
 public:
  // The definition is copied into list_ before the tool is moved into the map, since t must not be
  // read after the move.
  Server(const std::string& url, const std::string& token, std::FILE* out) : api_(url, token), out_(out) {
    for (McpTool& t : ToolsOf(api::OpenApiDocument())) {
      list_.append(t.definition);
      const std::string name = t.name;
      tools_.emplace(name, std::move(t));
    }
  }

  void Handle(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
      return Fail(QJsonValue::Null, kParseError, "not JSON: " + error.errorString());
    if (!doc.isObject()) return Fail(QJsonValue::Null, kInvalidRequest, "a message is one JSON-RPC object");
    const QJsonObject m = doc.object();
    const QJsonValue id = m.value("id");
    const QString method = m.value("method").toString();
    // An absent id reads as Undefined and marks a notification. An id given as null is not
    // Undefined, so that message is answered like a request.
    const bool notification = id.isUndefined();
    // toString gives an empty string for a method that is absent or not a string. So {"id":1} is
    // refused with -32600, while {"id":1,"result":{}} counts as an answer and is dropped.
    if (method.isEmpty()) {
      // An answer to something this server never asks, or not JSON-RPC at all.
      if (!notification && !m.contains("result") && !m.contains("error"))
        Fail(id, kInvalidRequest, "a request names its method");
      return;
    }
    if (notification) return;  // notifications/initialized, notifications/cancelled: nothing to answer
    const QJsonObject params = m.value("params").toObject();
    if (method == "initialize") return Reply(id, Initialize(params));
    if (method == "ping") return Reply(id, QJsonObject{});
    if (method == "tools/list") return Reply(id, QJsonObject{{"tools", list_}});
    if (method == "tools/call") return Call(id, params);
    Fail(id, kMethodNotFound, "no method " + method);
  }

 private:
  QJsonObject Initialize(const QJsonObject& params) {
    // A version from the list is echoed back: "2024-11-05" gets "2024-11-05". An unknown or absent
    // one matches nothing and leaves kVersions[0].
    QString version = kVersions[0];
    for (const char* v : kVersions)
      if (params.value("protocolVersion").toString() == v) version = v;
    return QJsonObject{{"protocolVersion", version},
                       {"capabilities", QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}},
                       {"serverInfo", QJsonObject{{"name", "vantor"}, {"version", VANTOR_VERSION}}},
                       {"instructions", QString(kInstructions) + " The site's API: " + api_.base() + "/api/v1/"}};
  }

  // Mistakes in the call itself (tool name, arguments) become JSON-RPC errors and send nothing to
  // the API. Once a request has been sent, its outcome is a normal result, with isError telling
  // failure, so the client can read the API's own text.
  void Call(const QJsonValue& id, const QJsonObject& params) {
    const std::string name = params.value("name").toString().toStdString();
    const auto it = tools_.find(name);
    if (it == tools_.end()) return Fail(id, kInvalidParams, "no tool " + QString::fromStdString(name));
    const QJsonValue args = params.value("arguments");
    if (!args.isUndefined() && !args.isNull() && !args.isObject())
      return Fail(id, kInvalidParams, "the arguments are an object");
    const ToolRequest request = RequestOf(it->second, args.toObject());
    if (!request.error.empty()) return Fail(id, kInvalidParams, QString::fromStdString(request.error));
    // A wait holds the call as long as it asks, and a little longer.
    int timeoutMs = kCallMs;
    // The wait is read back from the body about to be sent: a timeoutMs of 5000 gives 30000 + 5000
    // = 35000 ms. The value is capped at limits::kWaitMs.max before the cast to int. An array body
    // reads as an empty object here and adds nothing.
    if (request.body) {
      const QJsonObject body = QJsonDocument::fromJson(*request.body).object();
      if (body.value("timeoutMs").isDouble())
        timeoutMs += static_cast<int>(std::min(body.value("timeoutMs").toDouble(), limits::kWaitMs.max));
    }
    const Answer a = api_.Send(request, timeoutMs);
    // Used for failures only, as "404 " followed by the body, or the reason there was no answer; a
    // 2xx answer passes its body on alone. The body is the last arg() filled in, so a "%1" inside
    // it is not taken for a placeholder.
    QString text;
    if (a.status == 0)
      text = "no answer from " + api_.base() + QString::fromStdString(request.target) + ": " + a.error;
    else
      text = QString("%1 %2").arg(a.status).arg(QString::fromUtf8(a.body));
    const bool ok = a.status >= 200 && a.status < 300;
    Reply(id, QJsonObject{{"content",
                           QJsonArray{QJsonObject{{"type", "text"}, {"text", ok ? QString::fromUtf8(a.body) : text}}}},
                          {"isError", !ok}});
  }

  void Reply(const QJsonValue& id, const QJsonObject& result) {
    Write(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }

  void Fail(const QJsonValue& id, int code, const QString& message) {
    Write(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}});
  }

  // A message must stay on one line: the compact form has no line breaks, and those inside strings
  // are escaped, so the only '\n' is the one added here. Without the flush an answer could sit in
  // the buffer of a pipe while the client waits for it.
  void Write(const QJsonObject& message) {
    const QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), out_);
    std::fflush(out_);
  }

  ApiClient api_;
  std::FILE* out_;
  std::map<std::string, McpTool> tools_;
  QJsonArray list_;
};

}  // namespace

int RunMcpServer(const std::string& apiUrl, const std::string& token, std::FILE* in, std::FILE* out) {
  Server server(apiUrl, token, out);
  std::string line;
  // A line stops growing at kMaxLine but is still read up to its '\n', so the next message starts
  // in the right place and memory stays bounded. The "[]" handed on for such a line is valid JSON
  // but no object, which makes Handle answer kInvalidRequest with a null id.
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c != '\n') {
      if (line.size() < kMaxLine) line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= kMaxLine)
      server.Handle("[]");  // refused as no message
    else if (!line.empty())
      server.Handle(QByteArray::fromStdString(line));
    line.clear();
  }
  return 0;
}

}  // namespace vantor::app
