#include "api/access.h"

#include <QHostAddress>
#include <algorithm>

namespace vantor::api {

QStringList OwnOrigins(const AccessPolicy& policy) {
  const QString port = QString::number(policy.port);
  QStringList out{"http://127.0.0.1:" + port, "http://localhost:" + port};
  const QHostAddress bind(policy.bindAddress);
  QString host = policy.bindAddress;
  if (bind.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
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
    port = rest.mid(1);
    if (!name.contains(':')) return false;  // brackets hold IPv6 only
  } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
    name = host.left(colon);
    port = host.mid(colon + 1);
    if (name.contains(':')) return false;  // IPv6 without brackets
  }
  if (port.isNull() ? policy.port != 80 : port != QByteArray::number(policy.port)) return false;
  if (name.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  if (!address.setAddress(QString::fromLatin1(name))) return false;
  if (address.isLoopback() && (address == QHostAddress::LocalHost || address == QHostAddress::LocalHostIPv6))
    return true;
  const QHostAddress bind(policy.bindAddress);
  if (bind == QHostAddress::AnyIPv4 || bind == QHostAddress::AnyIPv6 || bind == QHostAddress::Any) return true;
  return address == bind || (policy.bindAddress == "localhost" && address.isLoopback());
}

std::optional<Refusal> CheckAccess(const RequestHead& head, const AccessPolicy& policy) {
  if (!head.host.isNull() && !IsOwnHost(head.host, policy))
    return Refusal{403, "host '" + QString::fromLatin1(head.host) +
                            "' is not the API's own; reach it at its address, 127.0.0.1 or localhost"};
  if (!head.origin.isNull()) {
    const QString origin = QString::fromLatin1(head.origin).trimmed();
    if (!OwnOrigins(policy).contains(origin, Qt::CaseInsensitive))
      return Refusal{403, "origin '" + origin + "' is not the API's own; requests from other web pages are refused"};
  }
  if (!policy.token.isEmpty()) {
    static const QByteArray kBearer = "Bearer ";
    const QByteArray& auth = head.authorization;
    const bool bearer = auth.size() > kBearer.size() && auth.left(kBearer.size()).toLower() == kBearer.toLower();
    if (!bearer || !ConstantTimeEquals(auth.mid(kBearer.size()).trimmed(), policy.token))
      return Refusal{401, "this API wants the header 'Authorization: Bearer <token>' with its token"};
  }
  if ((head.method == "POST" || head.method == "PUT") && !IsJsonMediaType(head.contentType))
    return Refusal{415, "a POST or PUT body must be sent as application/json"};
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
