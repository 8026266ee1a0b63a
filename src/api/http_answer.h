#pragma once
// The answers of the control API as bytes: the status line and headers of every answer it
// gives, written in one place.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace vantor::api {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A whole HTTP answer but for Content-Length and Connection, which FormatAnswer adds.
struct HttpAnswer {
  int status = 200;
  HttpHeaders headers;
  QByteArray body;
};

// The headers of every answer of the API that is not one of the web console's files:
// JSON, never sniffed as something else, never stored by a cache.
HttpAnswer JsonAnswer(int status, const QByteArray& json);
// The same with the body {"error": text}.
HttpAnswer ErrorAnswer(int status, const QString& text);

// The bytes of an answer. `withBody` false: the answer to a HEAD request (the length
// stays that of the body). `close`: the connection ends after it.
QByteArray FormatAnswer(const HttpAnswer& answer, bool withBody, bool close);

// The reason phrase of a status ("Not Found"); "Error" for one without its own.
QByteArray ReasonPhrase(int status);

}  // namespace vantor::api
