/*
 * Turns an answer into the bytes of an HTTP/1.1 response. ErrorAnswer builds on JsonAnswer, which
 * fixes the headers, and FormatAnswer then writes the status line, those headers and the framing
 * headers it works out itself. Nothing here keeps state, so the order of calls is free.
 */
#include "api/http_answer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <iterator>

namespace vantor::api {
namespace {

struct Reason {
  int status;
  const char* phrase;
};
constexpr Reason kReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {413, "Content Too Large"},
    {415, "Unsupported Media Type"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

}  // namespace

QByteArray ReasonPhrase(int status) {
  const auto it =
      std::find_if(std::begin(kReasons), std::end(kReasons), [&](const Reason& r) { return r.status == status; });
  // A status missing from the table still gives a valid status line, such as "HTTP/1.1 418 Error".
  return it == std::end(kReasons) ? QByteArray("Error") : QByteArray(it->phrase);
}

HttpAnswer JsonAnswer(int status, const QByteArray& json) {
  return HttpAnswer{
      status,
      {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}},
      json};
}

HttpAnswer ErrorAnswer(int status, const QString& text) {
  // Building the body through QJsonDocument escapes quotes and control characters in the text, so
  // the result stays valid JSON.
  return JsonAnswer(status, QJsonDocument(QJsonObject{{"error", text}}).toJson(QJsonDocument::Compact));
}

QByteArray FormatAnswer(const HttpAnswer& answer, bool withBody, bool close) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + ReasonPhrase(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  // The length is taken from the body even when withBody is false.
  out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (withBody) out += answer.body;
  return out;
}

}  // namespace vantor::api
