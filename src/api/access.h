#pragma once
// Who may use the control API: the rules every request (a WebSocket upgrade included)
// passes before anything else happens. Pure functions of the request head.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantor::api {

struct AccessPolicy {
  QString bindAddress;  // as given by --api-bind
  quint16 port = 0;     // the port actually listened on
  QByteArray token;     // empty: no token asked for
};

// The parts of a request head the rules look at; a missing header is a null QByteArray.
struct RequestHead {
  QByteArray method;         // "GET", "POST", ...
  QByteArray origin;         // Origin
  QByteArray authorization;  // Authorization
  QByteArray contentType;    // Content-Type
  QByteArray host{};         // Host; null: not looked at (the request reader makes sure
                             // every request it passes on names one)
  bool takesYaml = false;    // the route also reads application/yaml (a scenario)
};

struct Refusal {
  int status = 0;
  QString error;
};

// The origins a browser page of the API itself has: http://127.0.0.1:P,
// http://localhost:P and http://<bind address>:P (IPv6 in brackets).
QStringList OwnOrigins(const AccessPolicy& policy);

// Whether a Host header names this API: 127.0.0.1, localhost, [::1] or the bind address,
// with the API's port (which may be left out only when it is 80). Bound to all addresses,
// any address the machine may have (an IP literal) is its own; a name other than
// localhost never is, so a page on a name that is made to point at this machine (DNS
// rebinding) cannot reach the API.
bool IsOwnHost(const QByteArray& host, const AccessPolicy& policy);

// 403 for a Host that is not the API's own, then 403 for a foreign Origin ("null" is foreign; no Origin at all is a
// program, not a page, and passes), then 401 without the right bearer token (compared in constant time), then 415 for a
// POST or PUT whose media type is not application/json.
std::optional<Refusal> CheckAccess(const RequestHead& head, const AccessPolicy& policy);

// A browser cannot set headers on a WebSocket upgrade, so a page offers its token as a
// subprotocol: "vantor.bearer." followed by the token in base64url without padding, next
// to kEventsSubprotocol, which the server then selects. Returns the Authorization value
// ("Bearer <token>") such an offer stands for, or a null QByteArray when there is none.
inline constexpr const char* kEventsSubprotocol = "vantor.v1";
QByteArray BearerFromSubprotocols(const QByteArray& secWebSocketProtocol);

// Compares two byte strings in time that depends on their lengths only.
bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b);

// Whether a Content-Type names application/json (parameters such as charset allowed).
bool IsJsonMediaType(const QByteArray& contentType);
// Whether it names YAML (application/yaml, application/x-yaml, text/yaml).
bool IsYamlMediaType(const QByteArray& contentType);

}  // namespace vantor::api
