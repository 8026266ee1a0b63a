/*
 * Runs a whole site inside the test process and talks to it over real sockets: HTTP, the web
 * socket of events, and the POS channels. Client and server share one event loop, so each wait
 * here pumps that loop instead of blocking; a blocking read would stop the server that has to
 * answer it. A site is built first, and the clients then take its address and ports from it. The
 * byte builders at the end make the message bodies a POS client sends.
 */
#include "api_site.h"

#include <QJsonDocument>
#include <algorithm>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include "api/event_stream.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"
#include "support/test_emulator.h"

namespace vantor::test {

// A body that is not a JSON object gives an empty object, so a lookup in it finds nothing and the
// test's own expectation fails.
QJsonObject HttpAnswer::json() const { return QJsonDocument::fromJson(body).object(); }

// Sends the request and returns without waiting for its answer, so a test can do other things
// while the call is pending and collect it later with Answer().
HttpCall::HttpCall(const QString& host, quint16 port, const QByteArray& method, const QString& path,
                   const QByteArray& body, const Headers& headers) {
  socket_.connectToHost(host, port);
  PumpUntil([&] {
    return socket_.state() == QAbstractSocket::ConnectedState || socket_.error() != QAbstractSocket::UnknownSocketError;
  });
  if (socket_.state() != QAbstractSocket::ConnectedState) return;
  QByteArray request = method + " " + path.toUtf8() + " HTTP/1.1\r\n";
  // A header the caller gives replaces the default one, compared without regard to case, so that
  // neither Host nor Content-Type goes out twice.
  bool typed = false, hosted = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    typed = typed || name.toLower() == "content-type";
    hosted = hosted || name.toLower() == "host";
  }
  if (!hosted) request += "Host: " + host.toUtf8() + ":" + QByteArray::number(port) + "\r\n";
  // A POST or PUT states its length even when the body is empty: "Content-Length: 0" tells the
  // server that nothing more is coming.
  if (!body.isEmpty() || method == "POST" || method == "PUT") {
    if (!typed) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  }
  request += "Connection: close\r\n\r\n" + body;
  socket_.write(request);
  socket_.flush();
}

// Takes in what has arrived so far and judges it afresh, so it can be called again and again. A
// closed socket also counts as done; otherwise a refused or broken connection would be waited on
// until the timeout.
bool HttpCall::done() {
  in_ += socket_.readAll();
  const qsizetype end = in_.indexOf("\r\n\r\n");
  if (end < 0) return socket_.state() == QAbstractSocket::UnconnectedState;
  // In "HTTP/1.1 101" the status code starts at offset 9 and is three characters long.
  if (in_.mid(9, 3) == "101") return true;  // an upgrade: no body follows
  qsizetype length = -1;
  for (const QByteArray& line : in_.left(end).split('\n'))
    if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
  return (length >= 0 && in_.size() >= end + 4 + length) || socket_.state() == QAbstractSocket::UnconnectedState;
}

// When the time runs out, a head that has arrived is still returned with as much of the body as
// came; without a whole head the answer is a default one.
HttpAnswer HttpCall::Answer(int timeoutMs) {
  HttpAnswer answer;
  // The answer is whole once its head and Content-Length bytes have arrived.
  PumpUntil([&] { return done(); }, timeoutMs);
  const qsizetype end = in_.indexOf("\r\n\r\n");
  if (end < 0) return {};
  answer.status = in_.mid(9, 3).toInt();
  answer.head = in_.left(end);
  answer.body = in_.mid(end + 4);
  return answer;
}

HttpAnswer Http(const QString& host, quint16 port, const QByteArray& method, const QString& path,
                const QByteArray& body, const Headers& headers) {
  HttpCall call(host, port, method, path, body, headers);
  if (!call.connected()) return {};
  return call.Answer();
}

// Both tuning hooks run after the defaults are set and before the object they configure is built,
// so a test can override any of them.
ApiSite::ApiSite(const std::string& addr, const QByteArray& tok, const std::function<void(api::ApiOptions&)>& tune,
                 const std::function<void(emulator::EmulatorOptions&)>& tuneEmulator)
    : address(addr), token(tok) {
  emulator::EmulatorOptions options = TestEmulatorOptions(dir.dir(), dir.dir());
  options.listenAddress = address;
  if (tuneEmulator) tuneEmulator(options);
  site_ = std::make_unique<app::Site>(options);
  emu().Start();
  emu().sim().StopTimer();
  api::ApiOptions apiOptions;
  apiOptions.bind = QString::fromStdString(address);
  // Port 0 lets the system pick a free port, so sites running side by side do not collide.
  apiOptions.port = 0;
  apiOptions.token = token;
  // A connection that waits between requests (one the test holds while it does other
  // things, slowly on a loaded machine) is not ended for it; the tests of that bound set
  // their own.
  apiOptions.requestMs = 600000;
  if (tune) tune(apiOptions);
  api_ = std::make_unique<api::ApiServer>(emu(), site_->ForApi(), apiOptions);
  EXPECT_TRUE(api_->Listen()) << api_->error().toStdString();
}

// The API server was given references into the site, so it has to go first.
ApiSite::~ApiSite() {
  api_.reset();
  site_.reset();
}

std::uint16_t ApiSite::posPort(int channel) const { return site_->emulator().server()->ChannelPort(channel); }

Headers ApiSite::WithToken(const Headers& headers) const {
  Headers out = headers;
  if (!token.isEmpty()) out.append({"Authorization", "Bearer " + token});
  return out;
}

HttpAnswer ApiSite::Get(const QString& path, const Headers& headers) {
  return Http(QString::fromStdString(address), apiPort(), "GET", path, {}, WithToken(headers));
}
HttpAnswer ApiSite::Post(const QString& path, const QByteArray& body, const Headers& headers) {
  return Http(QString::fromStdString(address), apiPort(), "POST", path, body, WithToken(headers));
}
HttpAnswer ApiSite::Put(const QString& path, const QByteArray& body, const Headers& headers) {
  return Http(QString::fromStdString(address), apiPort(), "PUT", path, body, WithToken(headers));
}

HttpAnswer ApiSite::Delete(const QString& path, const QByteArray& body, const Headers& headers) {
  return Http(QString::fromStdString(address), apiPort(), "DELETE", path, body, WithToken(headers));
}

// The handler is connected before the socket opens, so a message sent right after joining is kept.
// The wait needs both ends: the server has counted the listener, and the client is connected.
EventListener::EventListener(ApiSite& site, const QString& query) {
  QObject::connect(&socket, &QWebSocket::textMessageReceived,
                   [this](const QString& m) { messages.push_back(QJsonDocument::fromJson(m.toUtf8()).object()); });
  const int before = site.api().events().ListenerCount();
  socket.open(QUrl(
      QString("ws://%1:%2/api/v1/events%3").arg(QString::fromStdString(site.address)).arg(site.apiPort()).arg(query)));
  EXPECT_TRUE(PumpUntil([&] {
    return site.api().events().ListenerCount() > before && socket.state() == QAbstractSocket::ConnectedState;
  }));
}

std::vector<QJsonObject> EventListener::OfType(const char* type) const {
  std::vector<QJsonObject> out;
  for (const auto& m : messages)
    if (m["type"] == type) out.push_back(m);
  return out;
}

std::unique_ptr<PosClient> ApiSite::Connect(int channel) {
  // Counted before connecting, so the wait below sees this connection even when others are open.
  const auto* server = emu().server()->APCSRV(channel);
  const auto before = server->Connections().Count();
  auto pos = std::make_unique<PosClient>(posPort(channel), address.c_str());
  EXPECT_TRUE(PumpUntil([&] { return server->Connections().Count() > before; }));
  return pos;
}

std::unique_ptr<PosClient> ApiSite::LogOn() {
  auto pos = Connect(2);
  const std::string text = "UNSO_FPSTA_1";
  pos->SendBody(LogonBody(2, text));
  // The replies to the logon are read here in their fixed order, so the next body a test reads is
  // not a leftover of them.
  EXPECT_EQ(pos->NextBody()[1], 0x81);
  EXPECT_EQ(pos->NextBody()[1], 0x87);
  for (int fp = 1; fp <= 5; ++fp) EXPECT_EQ(pos->NextBody()[3], fp);
  return pos;
}

// Cuts a stream of answers on one connection into single ones; an incomplete last answer is left
// out. The indexes in headOnly count answers from 0.
std::vector<HttpAnswer> SplitAnswers(const QByteArray& in, const std::vector<std::size_t>& headOnly) {
  std::vector<HttpAnswer> out;
  qsizetype at = 0;
  for (;;) {
    const qsizetype end = in.indexOf("\r\n\r\n", at);
    if (end < 0) return out;
    HttpAnswer a;
    a.head = in.mid(at, end - at);
    a.status = a.head.mid(9, 3).toInt();
    qsizetype length = 0;
    for (const QByteArray& line : a.head.split('\n'))
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    // These answers carry no body, whatever length they state. If answer 0 replied to a HEAD with
    // a length of 20, the first 20 bytes of answer 1 would otherwise be taken as its body.
    if (a.status == 101 || a.status == 100 || std::find(headOnly.begin(), headOnly.end(), out.size()) != headOnly.end())
      length = 0;
    if (in.size() < end + 4 + length) return out;
    a.body = in.mid(end + 4, length);
    out.push_back(a);
    at = end + 4 + length;
  }
}

RawClient::RawClient(const ApiSite& site, quint16 port, bool reads) {
  if (reads)
    QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { in_ += socket_.readAll(); });
  else
    socket_.setReadBufferSize(1);
  socket_.connectToHost(QString::fromStdString(site.address), port);
  // Connected, or already closed again (a refused connection may be both before the
  // loop comes round).
  PumpUntil([&] {
    return socket_.state() == QAbstractSocket::ConnectedState || socket_.error() != QAbstractSocket::UnknownSocketError;
  });
  host_ = QByteArray::fromStdString(site.address) + ":" + QByteArray::number(port);
}

// Sends whole pieces only, so the total can pass upTo: pieces of 1000 with upTo 2500 send 3000.
// The result counts bytes handed to the socket, not bytes the server read.
qint64 RawClient::SendWhileOpen(const QByteArray& piece, qint64 upTo) {
  qint64 sent = 0;
  while (sent < upTo && !Closed()) {
    socket_.write(piece);
    sent += piece.size();
    PumpUntil([&] { return socket_.bytesToWrite() == 0 || Closed(); }, 2000);
  }
  return sent;
}

bool RawClient::WaitClosed(int ms) {
  return PumpUntil([&] { return Closed(); }, ms);
}

// Splits everything received since the connection opened, so n and headOnly count from its first
// answer, not from the previous call. It can return fewer than n on a close or timeout.
std::vector<HttpAnswer> RawClient::WaitAnswers(std::size_t n, int ms, const std::vector<std::size_t>& headOnly) {
  PumpUntil([&] { return SplitAnswers(in_, headOnly).size() >= n || Closed(); }, ms);
  return SplitAnswers(in_, headOnly);
}

// The volume goes out as six decimal digits, two to a byte, highest first: 12345 units become 0x01
// 0x23 0x45.
TData AuthoriseVolume(int fp, int units) {
  return TData{0x02,
               0x24,
               0x01,
               wire::ToBcd(fp),
               0x03,
               0x01,
               wire::ToBcd(units / 10000 % 100),
               wire::ToBcd(units / 100 % 100),
               wire::ToBcd(units % 100)};
}

// The sale number takes two bytes of two digits, so 1234 becomes 0x12 0x34; it must not exceed
// 9999. Here pos follows the sale number.
TData LockAndRead(int fp, int trans, int pos) {
  return TData{0x02, 0x2E, 0x00, wire::ToBcd(fp), wire::ToBcd(trans / 100), wire::ToBcd(trans % 100), wire::ToBcd(pos),
               0x00};
}

// Unlike in LockAndRead, pos comes before the sale number.
TData Clear(int fp, int trans, int pos) {
  return TData{0x02, 0x31, 0x00, wire::ToBcd(fp), wire::ToBcd(pos), wire::ToBcd(trans / 100), wire::ToBcd(trans % 100)};
}

}  // namespace vantor::test
