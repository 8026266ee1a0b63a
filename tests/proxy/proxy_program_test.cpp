// Proxy mode end to end: the real program relays its POS channels (127.0.0.1) to a second
// one playing the controller (127.0.0.2), each with a data folder of its own, in a network
// of the test's own. A whole sale passes through byte for byte both ways and the proxy's
// journal shows it; a fault of the proxy acts on the relayed traffic; the proxy refuses
// what needs its simulator; a controller that is not there or goes away closes the POS.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "../api/api_site.h"
#include "common/file_io.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

constexpr const char* kProxy = "127.0.0.1";
constexpr const char* kController = "127.0.0.2";

HttpAnswer Call(const char* host, const QByteArray& method, const QString& path, const QByteArray& body = {}) {
  return Http(host, 5080, method, "/api/v1/" + path, body);
}

// The bytes of a journal entry's "hex" ("01 3F ...").
TData EntryBytes(const QJsonObject& entry) {
  TData out;
  const QByteArray hex = entry["hex"].toString().remove(' ').toLatin1();
  const QByteArray bytes = QByteArray::fromHex(hex);
  out.assign(bytes.begin(), bytes.end());
  return out;
}

// The frames of a journal on a channel in one direction, from seq `since` on, end to end.
TData JournalBytes(const char* host, int since, int channel, const char* dir) {
  const HttpAnswer answer =
      Call(host, "GET", QString("journal?since=%1&limit=10000&channel=%2&dir=%3").arg(since).arg(channel).arg(dir));
  TData out;
  for (const auto& e : answer.json()["entries"].toArray()) {
    const TData frame = EntryBytes(e.toObject());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// The traffic log as it stands.
std::string LogText(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Where the journal's next entry will be.
int JournalNext(const char* host) { return Call(host, "GET", "journal?limit=10000").json()["next"].toInt(); }

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  }
  std::unique_ptr<ProgramSite> StartController() {
    auto site = std::make_unique<ProgramSite>(
        VANTOR_PROGRAM, std::vector<std::string>{"--listen", kController, "--api-bind", kController, "--data-dir",
                                                 dir.dir() + "controller", "--speed", "100"});
    EXPECT_TRUE(site->WaitReady()) << site->Output();
    return site;
  }
  std::unique_ptr<ProgramSite> StartProxy() {
    auto site = std::make_unique<ProgramSite>(
        VANTOR_PROGRAM, std::vector<std::string>{"--listen", kProxy, "--api-bind", kProxy, "--data-dir",
                                                 dir.dir() + "proxy", "--upstream", kController});
    EXPECT_TRUE(site->WaitReady()) << site->Output();
    return site;
  }
  PrivateNetwork net;
  TempDir dir;
};

TEST_F(Proxy, AWholeSalePassesByteForByteBothWaysAndTheProxysJournalShowsIt) {
  const auto controller = StartController();
  const auto proxy = StartProxy();
  const int controllerSince = JournalNext(kController);
  const int proxySince = JournalNext(kProxy);

  TestPos pos(5002, kProxy);
  // The customer at the controller's pump 1; the POS authorises it, through the proxy.
  ASSERT_EQ(Call(kController, "POST", "points/1/lift", R"({"nozzle": 1})").status, 200);
  ASSERT_TRUE(pos.ServeUntil([&] { return Call(kController, "GET", "points/1").json()["state"] == "Starting"; }));
  const HttpAnswer sale = Call(kController, "POST", "points/1/dispense", R"({"volume": "2.00"})");
  ASSERT_EQ(sale.status, 200) << sale.body.toStdString();
  // The POS locks, reads and clears the sale through the proxy.
  ASSERT_TRUE(pos.ServeUntil([&] { return pos.cleared() == 1; }));
  EXPECT_EQ(Call(kController, "GET", "points/1").json()["state"], "Idle");

  // What the POS sent is what the controller received, and what the controller sent is
  // what the POS received (the last heartbeat may still be on its way: waited for).
  EXPECT_FALSE(pos.client().sent().empty());
  EXPECT_TRUE(pos.ServeUntil([&] {
    return JournalBytes(kController, controllerSince, 2, "rx") == pos.client().sent();
  })) << Hex(JournalBytes(kController, controllerSince, 2, "rx"))
      << "\n"
      << Hex(pos.client().sent());
  EXPECT_TRUE(pos.ServeUntil([&] {
    return JournalBytes(kController, controllerSince, 2, "tx") == pos.client().received();
  })) << Hex(JournalBytes(kController, controllerSince, 2, "tx"))
      << "\n"
      << Hex(pos.client().received());
  // The proxy's journal holds the same frames, both ways.
  EXPECT_EQ(JournalBytes(kProxy, proxySince, 2, "rx"), pos.client().sent());
  EXPECT_TRUE(pos.ServeUntil([&] { return JournalBytes(kProxy, proxySince, 2, "tx") == pos.client().received(); }));
  // The sale is the controller's: the proxy books none.
  EXPECT_EQ(Call(kController, "GET", "transactions").json()["transactions"].toArray().size(), 1);
  EXPECT_EQ(Call(kProxy, "GET", "transactions").json()["transactions"].toArray().size(), 0);
}

TEST_F(Proxy, ADropAimedAtOneRequestDropsItsReplyOnceAndTheRestPasses) {
  const auto controller = StartController();
  const auto proxy = StartProxy();
  const HttpAnswer added =
      Call(kProxy, "POST", "faults",
           R"({"kind": "drop", "channel": 1, "every": 1, "times": 1, "match": {"name": "AckRequest"}})");
  ASSERT_EQ(added.status, 201) << added.body.toStdString();
  PosClient pos(5001, kProxy);
  const TData ack = Bytes({0x01, 0x04, 0x00});
  const TData echo = Bytes({0x09, 0x0A, 0x00});
  pos.SendBody(ack);   // its reply is dropped
  pos.SendBody(echo);  // answered
  EXPECT_EQ(Hex(pos.NextBody()), "09 8A 00");
  pos.SendBody(ack);  // the fault has acted once: answered
  EXPECT_EQ(Hex(pos.NextBody()), "01 84 00");
  // The controller did answer the first one: the proxy dropped it on its way to the POS.
  const QJsonArray acks = Call(kController, "GET", "journal?dir=tx&channel=1").json()["entries"].toArray();
  int ackReplies = 0;
  for (const auto& e : acks) ackReplies += Hex(DecodeBody(EntryBytes(e.toObject()))) == "01 84 00";
  EXPECT_EQ(ackReplies, 2);
  const QJsonArray dropped = Call(kProxy, "GET", "journal?dir=fault").json()["entries"].toArray();
  ASSERT_EQ(dropped.size(), 1);
}

TEST_F(Proxy, ASilentFaultAimedAtOneRequestKeepsItFromTheController) {
  const auto controller = StartController();
  const auto proxy = StartProxy();
  const HttpAnswer added = Call(kProxy, "POST", "faults",
                                R"({"kind": "silent", "channel": 1, "times": 1, "match": {"name": "AckRequest"}})");
  ASSERT_EQ(added.status, 201) << added.body.toStdString();
  const int since = JournalNext(kController);
  PosClient pos(5001, kProxy);
  pos.SendBody(Bytes({0x01, 0x04, 0x00}));  // withheld on its way to the controller
  pos.SendBody(Bytes({0x09, 0x0A, 0x00}));
  EXPECT_EQ(Hex(pos.NextBody()), "09 8A 00");
  // The controller heard the echo alone.
  const QJsonArray heard =
      Call(kController, "GET", QString("journal?since=%1&dir=rx&channel=1").arg(since)).json()["entries"].toArray();
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(Hex(DecodeBody(EntryBytes(heard[0].toObject()))), "09 0A 00");
}

TEST_F(Proxy, WhatNeedsTheSimulatorIsRefusedWith409AndSaysWhy) {
  const auto controller = StartController();
  const auto proxy = StartProxy();
  const HttpAnswer lift = Call(kProxy, "POST", "points/1/lift", R"({"nozzle": 1})");
  EXPECT_EQ(lift.status, 409);
  EXPECT_NE(lift.body.indexOf("--upstream"), -1) << lift.body.toStdString();
  EXPECT_EQ(Call(kProxy, "POST", "faults", R"({"kind": "offline", "fp": 1})").status, 409);
  EXPECT_EQ(Call(kProxy, "POST", "forecourt/clear", "{}").status, 409);
  // The controller's pump stays as it was.
  EXPECT_EQ(Call(kController, "GET", "points/1").json()["state"], "Idle");
}

TEST_F(Proxy, AControllerThatIsNotThereOrGoesAwayClosesThePosWithALogLine) {
  auto proxy = StartProxy();
  {
    PosClient pos(5001, kProxy);
    EXPECT_TRUE(pos.WaitClosed());
  }
  auto controller = StartController();
  PosClient pos(5005, kProxy);
  pos.SendBody(Bytes({0x05, 0x0A, 0x00}));
  EXPECT_EQ(Hex(pos.NextBody()), "05 8A 00");
  controller->process().Kill(SIGKILL);
  EXPECT_TRUE(pos.WaitClosed());
  const std::string log = proxy->ReadyField("log");
  EXPECT_TRUE(PumpUntil([&] { return LogText(log).find("the controller closed the connection") != std::string::npos; }))
      << LogText(log);
  // And the refused connect said why.
  EXPECT_NE(LogText(log).find("error 10061"), std::string::npos) << LogText(log);
}

// A controller that takes no connection: it listens on APC1 with a queue of none, never
// accepts, and the queue is kept full, so that the kernel leaves every further connect
// unanswered.
class DeafController {
 public:
  DeafController() {
    listener_ = Socket();
    sockaddr_in a = Address();
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 0) == 0;
    for (int& fd : fillers_) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  ~DeafController() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  DeafController(const DeafController&) = delete;
  DeafController& operator=(const DeafController&) = delete;
  bool ok() const { return ok_; }

 private:
  static int Socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
  static sockaddr_in Address() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5001);
    ::inet_pton(AF_INET, kController, &a.sin_addr);
    return a;
  }
  int listener_ = -1;
  int fillers_[4] = {-1, -1, -1, -1};
  bool ok_ = false;
};

TEST_F(Proxy, AControllerThatDoesNotAnswerItsConnectClosesThePosWithALogLine) {
  const DeafController deaf;
  ASSERT_TRUE(deaf.ok());
  const auto proxy = StartProxy();
  PosClient pos(5001, kProxy);
  // The request waits for the connect; the connect is given up after its time.
  pos.SendBody(Bytes({0x01, 0x0A, 0x00}));
  EXPECT_TRUE(pos.WaitClosed(30000));
  EXPECT_EQ(pos.receivedBytes(), 0u);
  const std::string log = proxy->ReadyField("log");
  EXPECT_TRUE(PumpUntil([&] {
    return LogText(log).find("did not answer the connect within 5 s") != std::string::npos;
  })) << LogText(log);
  // The proxy goes on: the next POS is relayed again (and waits again).
  PosClient next(5005, kProxy);
  EXPECT_TRUE(next.connected());
}

}  // namespace
}  // namespace vantor::test
