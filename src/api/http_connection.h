#pragma once
// One connection of the control API while it speaks HTTP: its requests read one after
// the other, each checked from its head, answered once whole, within the front's bounds.
// It lives as a child of its socket; a WebSocket upgrade takes the socket over from it.
#include <QObject>
#include <QTimer>
#include <memory>

#include "api/http_request.h"

class QTcpSocket;

namespace vantor::api {

class HttpFront;
class LaterAnswer;
struct HttpAnswer;

class HttpConnection final : public QObject {
 public:
  HttpConnection(QTcpSocket* socket, HttpFront& front);
  ~HttpConnection() override;

  // The answer a route gave later to the request waiting for it.
  void AnswerLater(const HttpAnswer& answer);

 private:
  // Reads what has arrived, as far as the current request goes; called whenever bytes
  // arrive and whenever an answer has left.
  void Read();
  // The head is whole: the checks, then either an upgrade or the body. False when the
  // connection is no longer this object's.
  bool HeadEnded();
  // Answers the whole request; false when the connection ends with the answer or waits
  // for a later one.
  bool Answer();
  // Sends the answer to the request read; false when the connection ends with it.
  bool Send(const HttpAnswer& answer);
  // Ends the connection with this answer; the object goes away.
  void Refuse(int status, const QString& error);
  void OnDeadline();
  void ReleaseBodyBytes();

  QTcpSocket* socket_;
  HttpFront& front_;
  HttpRequestReader reader_;
  QTimer deadline_;
  qsizetype headFed_ = 0;  // bytes of the head fed to the reader, still unread
  bool headChecked_ = false;
  qint64 charged_ = 0;                  // body bytes taken from the front's bound
  std::shared_ptr<LaterAnswer> later_;  // the request waits for its answer
};

}  // namespace vantor::api
