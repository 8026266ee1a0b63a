#pragma once
// One site (the emulator and its services) with its control API, for end-to-end tests: a
// temporary data folder with the default forecourt, POS channels and API on ephemeral ports
// of one local address, the flow timer stopped (tests make fuel flow through the API or
// step the model), and ten minutes for a request to arrive whole. An HTTP client speaks to
// the API over real sockets.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/api_server.h"
#include "app/site.h"
#include "emulator/emulator.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"

namespace vantor::test {

struct HttpAnswer {
  int status = 0;
  QByteArray head;  // status line and headers
  QByteArray body;
  QJsonObject json() const;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A request over a plain socket; waits (pumping the event loop) for the whole answer.
// A body is sent as application/json unless the headers name another Content-Type.
HttpAnswer Http(const QString& host, quint16 port, const QByteArray& method, const QString& path,
                const QByteArray& body = {}, const Headers& headers = {});

// The same request, sent at once and answered whenever it is (a wait): the test goes on
// meanwhile and takes the answer later.
class HttpCall {
 public:
  HttpCall(const QString& host, quint16 port, const QByteArray& method, const QString& path,
           const QByteArray& body = {}, const Headers& headers = {});
  // Whether the whole answer has arrived (or the connection ended).
  bool done();
  // Waits (pumping the event loop) for the answer.
  HttpAnswer Answer(int timeoutMs = 10000);
  // Closes the connection without waiting for the answer.
  void Close() { socket_.abort(); }
  bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

 private:
  QTcpSocket socket_;
  QByteArray in_;
};

class ApiSite {
 public:
  explicit ApiSite(const std::string& address = "127.0.0.1", const QByteArray& token = {},
                   const std::function<void(api::ApiOptions&)>& tune = {},
                   const std::function<void(emulator::EmulatorOptions&)>& tuneEmulator = {});
  ~ApiSite();

  emulator::Emulator& emu() { return site_->emulator(); }
  app::Site& site() { return *site_; }
  scenario::Scenarios& scenarios() { return site_->scenarios(); }
  api::ApiServer& api() { return *api_; }
  quint16 apiPort() const { return api_->port(); }
  std::uint16_t posPort(int channel) const;

  HttpAnswer Get(const QString& path, const Headers& headers = {});
  HttpAnswer Post(const QString& path, const QByteArray& body, const Headers& headers = {});
  HttpAnswer Put(const QString& path, const QByteArray& body, const Headers& headers = {});
  HttpAnswer Delete(const QString& path, const QByteArray& body = {}, const Headers& headers = {});

  // A POS on channel 2 that has logged on (UNSO_FPSTA_1); the logon answers are taken.
  std::unique_ptr<PosClient> LogOn();
  std::unique_ptr<PosClient> Connect(int channel);

  TempDir dir;
  std::string address;
  QByteArray token;

 private:
  Headers WithToken(const Headers& headers) const;
  std::unique_ptr<app::Site> site_;
  std::unique_ptr<api::ApiServer> api_;
};

// A listener on the event stream (`query`: "" or "?types=..."), connected once the
// constructor returns; it keeps every message.
struct EventListener {
  QWebSocket socket;
  std::vector<QJsonObject> messages;
  EventListener(ApiSite& site, const QString& query);
  std::vector<QJsonObject> OfType(const char* type) const;
};

// The answers in a stream of bytes, one after the other; an unfinished one is left out.
// `headOnly`: the answers (by their place) to HEAD requests, which have no body.
std::vector<HttpAnswer> SplitAnswers(const QByteArray& in, const std::vector<std::size_t>& headOnly = {});

// A client on a plain socket: sends what it is told (several requests pipelined on one
// connection, say), keeps what comes back.
class RawClient {
 public:
  // reads: false for a client that never reads (it takes one byte, and then nothing).
  RawClient(const ApiSite& site, quint16 port, bool reads = true);
  const QByteArray& host() const { return host_; }
  void Send(const QByteArray& bytes) { socket_.write(bytes); }
  // Sends as much as the connection takes until `bytes` are out or it closes; returns
  // how many were sent.
  qint64 SendWhileOpen(const QByteArray& piece, qint64 upTo);
  bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
  bool WaitClosed(int ms = kWaitMs);
  std::vector<HttpAnswer> WaitAnswers(std::size_t n, int ms = kWaitMs, const std::vector<std::size_t>& headOnly = {});
  QTcpSocket& socket() { return socket_; }

 private:
  QTcpSocket socket_;
  QByteArray in_;
  QByteArray host_;
};

// POS request bodies.
TData AuthoriseVolume(int fp, int smallestUnits);
TData LockAndRead(int fp, int trans, int pos);
TData Clear(int fp, int trans, int pos);

}  // namespace vantor::test
