#include "api/access.h"

#include <QRegularExpression>
#include <algorithm>

#include "net/ip_address.h"

namespace vantor::api {
namespace {

std::optional<net::IpAddress> AddressOf(const QString& text) { return net::ParseIpAddress(text.toStdString()); }

}  // namespace

QStringList OwnOrigins(const AccessPolicy& policy) {
  const QString port = QString::number(policy.port);
  QStringList out{"http://127.0.0.1:" + port, "http://localhost:" + port};
  const std::optional<net::IpAddress> bind = AddressOf(policy.bindAddress);
  QString host = policy.bindAddress;
  if (bind && bind->v6) host = "[" + host + "]";
  const QString own = "http://" + host + ":" + port;
  if (!out.contains(own)) out << own;
  return out;
}

bool ConstantTimeEquals(const QByteArray& a, const QByteArray& b) {
  // Every byte of the longer one is looked at whatever the contents.
  const qsizetype n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (qsizetype i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

bool IsYamlMediaType(const QByteArray& contentType) {
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  return type == "application/yaml" || type == "application/x-yaml" || type == "text/yaml";
}

bool IsJsonMediaType(const QByteArray& contentType) {
  const QByteArray type = contentType.split(';').first().trimmed().toLower();
  return type == "application/json";
}

bool IsOwnHost(const QByteArray& host, const AccessPolicy& policy) {
  QByteArray name = host;
  QByteArray port;
  if (host.startsWith('[')) {
    const qsizetype close = host.indexOf(']');
    if (close < 0) return false;
    name = host.mid(1, close - 1);
    const QByteArray rest = host.mid(close + 1);
    if (!rest.isEmpty() && !rest.startsWith(':')) return false;
    if (!rest.isEmpty()) port = rest.mid(1);
    if (!name.contains(':')) return false;  // brackets hold IPv6 only
  } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
    name = host.left(colon);
    port = host.mid(colon + 1);
    if (name.contains(':')) return false;  // IPv6 without brackets
  }
  // The port is not looked at: a container's or a proxy's mapping shows the API on a
  // port of its own, and a page that rebinds a name of its own to this machine is told
  // apart by the name alone.
  if (!port.isNull()) {
    const bool digits = !port.isEmpty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || port.toUInt() > 65535) return false;
  }
  if (name.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  const std::optional<net::IpAddress> address = AddressOf(QString::fromLatin1(name));
  if (!address) {
    // A name (a service's or container's name in a test lab) is served only when the API
    // asks for a token: a page on a rebound name cannot send it. Without a token only
    // addresses are, so that such a page reaches nothing.
    static const QRegularExpression kHostName(
        "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$");
    return !policy.token.isEmpty() && name.size() <= 253 && kHostName.match(QString::fromLatin1(name)).hasMatch();
  }
  // 127.0.0.1 and ::1 are always the machine's own.
  if (address == net::ParseIpAddress("127.0.0.1") || address == net::ParseIpAddress("::1")) return true;
  const std::optional<net::IpAddress> bind = AddressOf(policy.bindAddress);
  if (bind && bind->IsAny()) return true;
  return address == bind || (policy.bindAddress == "localhost" && address->IsLoopback());
}

std::optional<Refusal> CheckAccess(const RequestHead& head, const AccessPolicy& policy) {
  if (!head.host.isNull() && !IsOwnHost(head.host, policy))
    return Refusal{403, "host '" + QString::fromLatin1(head.host) +
                            "' is not the API's own; reach it at its address, 127.0.0.1 or localhost"};
  if (!head.origin.isNull()) {
    const QString origin = QString::fromLatin1(head.origin).trimmed();
    // The page's own origin is the one it was loaded from: the Host it reached the API
    // by (checked above), which may be a mapped port or, with a token, a name.
    const bool sameAsHost =
        !head.host.isEmpty() && origin.compare("http://" + QString::fromLatin1(head.host), Qt::CaseInsensitive) == 0;
    if (!sameAsHost && !OwnOrigins(policy).contains(origin, Qt::CaseInsensitive))
      return Refusal{403, "origin '" + origin + "' is not the API's own; requests from other web pages are refused"};
  }
  if (!policy.token.isEmpty()) {
    static const QByteArray kBearer = "Bearer ";
    const QByteArray& auth = head.authorization;
    const bool bearer = auth.size() > kBearer.size() && auth.left(kBearer.size()).toLower() == kBearer.toLower();
    if (!bearer || !ConstantTimeEquals(auth.mid(kBearer.size()).trimmed(), policy.token))
      return Refusal{401, "this API wants the header 'Authorization: Bearer <token>' with its token"};
  }
  if ((head.method == "POST" || head.method == "PUT") && !IsJsonMediaType(head.contentType) &&
      !(head.takesYaml && IsYamlMediaType(head.contentType)))
    return Refusal{415, head.takesYaml ? "a scenario must be sent as application/json or application/yaml"
                                       : "a POST or PUT body must be sent as application/json"};
  return std::nullopt;
}

QByteArray BearerFromSubprotocols(const QByteArray& secWebSocketProtocol) {
  static const QByteArray kPrefix = "vantor.bearer.";
  for (const QByteArray& item : secWebSocketProtocol.split(',')) {
    const QByteArray offer = item.trimmed();
    if (!offer.startsWith(kPrefix)) continue;
    const auto decoded = QByteArray::fromBase64Encoding(
        offer.mid(kPrefix.size()),
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    // An offer that does not decode stands for a wrong token, not for none.
    return decoded ? "Bearer " + *decoded : QByteArray("Bearer");
  }
  return {};
}

}  // namespace vantor::api
