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

std::optional<Refusal> CheckAccess(const RequestHead& head, const AccessPolicy& policy) {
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
