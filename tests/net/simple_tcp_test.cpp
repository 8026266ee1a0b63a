/*
 * Runs the TCP server and client against real loopback sockets and checks which events come, with
 * which WinSock-style codes, and what is left in the connection list. The fixture opens a server
 * on a port the system picks and lets its handlers write into counters and vectors, which the
 * tests compare once the expected state is reached. Waiting is done by pumping the event loop
 * until a condition holds, so a test first waits for a connection to be listed and only then
 * indexes the list. Later tests lower the process's descriptor limit, hand connections their turns
 * one byte at a time, and let two servers share one memory budget.
 */
#include "net/simple_tcp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/descriptor_reserve.h"
#include "net/buffer_budget.h"
#include "net/ip_address.h"
#include "support/event_loop.h"
#include "support/pos_client.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::test;

namespace {

// One OnError call as the server raised it. The fixture appends these in order of arrival, so
// errors[0] is the first failure of a test.
struct ErrorSeen {
  int socket;
  int code;
  std::string text;
};

// A listening server on an ephemeral port that records its events.
class ServerFixture : public ::testing::Test {
 protected:
  // The handlers are in place before SetActive, so no event of the listening server goes
  // unrecorded. Port 0 lets the system choose, and the real number is known only from BoundPort
  // after activation. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    server.Name = "TEST";
    server.OnError = [this](QObject*, int s, int c, const std::string& t) { errors.push_back({s, c, t}); };
    server.OnClientConnected = [this](QObject*, TSimpleTCPClient*) { ++connected; };
    server.OnClientDisconnected = [this](QObject*, TSimpleTCPClient*) { ++disconnected; };
    server.OnConnectionRemoved = [this](QObject*, TSimpleTCPClient*) { ++removed; };
    // Bytes of all connections and reads pile up in one vector, so a message split by TCP into
    // several reads still compares whole; tests wait on its size, not on the number of reads.
    server.OnClientRead = [this](QObject*, TSimpleTCPClient* c, TStream s) {
      received.insert(received.end(), s.begin(), s.end());
      lastClient = c;
      ++reads;
    };
    server.SetPort(0);
    server.SetActive(true);
    ASSERT_TRUE(server.GetActive());
    port = server.BoundPort();
    ASSERT_NE(port, 0);
  }

  // Waits for exactly n connections, not at least n; with 0 it waits for the last one to leave.
  // Callers need this before they index Connections(), because a client can be connected while the
  // server has yet to accept it.
  bool WaitConnections(int n) {
    return PumpUntil([&] { return server.Connections().Count() == n; });
  }

  TSimpleTCPServer server;
  std::uint16_t port = 0;
  std::vector<ErrorSeen> errors;
  int connected = 0;
  int disconnected = 0;
  int removed = 0;  // every departure, the normal close and the error alike
  int reads = 0;
  TData received;
  TSimpleTCPClient* lastClient = nullptr;
};

}  // namespace

// Follows an error through both steps: ECONNRESET becomes 10054, and 10054 becomes "Connection
// reset by peer". A code without an entry, and an errno without a counterpart such as ENOENT, both
// end in the same fallback text.
TEST(SocketErrors, TextsAndErrnoMapping) {
  struct Case {
    int err;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {EADDRINUSE, 10048, "Address already in use"}, {ECONNRESET, 10054, "Connection reset by peer"},
      {ECONNREFUSED, 10061, "Connection refused"},   {EWOULDBLOCK, 10035, "Operation would block"},
      {EMFILE, 10024, "Too many open files"},        {ETIMEDOUT, 10060, "Connection timed out"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinSockErrorFromErrno(c.err), c.code);
    EXPECT_EQ(SocketErrorText(c.code), c.text);
  }
  EXPECT_EQ(SocketErrorText(11001), "Host not found");
  EXPECT_EQ(SocketErrorText(12345), "Not a WinSock error ?");
  EXPECT_EQ(SocketErrorText(WinSockErrorFromErrno(ENOENT)), "Not a WinSock error ?");
}

// StrToIP gives the address in network byte order, hence the htonl on the expected value. Text
// that is no address gives kInaddrNone instead of raising.
TEST(IpAddress, RoundTrip) {
  EXPECT_EQ(IPToStr(StrToIP("192.168.1.20")), "192.168.1.20");
  EXPECT_EQ(StrToIP("not an address"), kInaddrNone);
  EXPECT_EQ(StrToIP("127.0.0.1"), htonl(0x7F000001));
}

// The peer's orderly close raises both OnClientDisconnected and OnConnectionRemoved and no error.
// The aborted peer in the next test differs in exactly this.
TEST_F(ServerFixture, AcceptsReadsAndSeesANormalClose) {
  PosClient client(port);
  ASSERT_TRUE(WaitConnections(1));
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(server.Connections()[0]->GetHost(), "127.0.0.1");

  client.SendRaw(Bytes({1, 2, 3}));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received, Bytes({1, 2, 3}));

  client.Close();
  ASSERT_TRUE(WaitConnections(0));
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_TRUE(errors.empty());
}

// A reset counts as a removal but not as a disconnection: removed rises, disconnected stays 0, and
// the reason comes through OnError. Code that must see each departure therefore has to hang on
// OnConnectionRemoved.
TEST_F(ServerFixture, AbortedPeerIsRemovedAndReportedAsReset) {
  PosClient client(port);
  ASSERT_TRUE(WaitConnections(1));
  client.Abort();
  ASSERT_TRUE(WaitConnections(0));
  EXPECT_EQ(disconnected, 0);
  EXPECT_EQ(removed, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, 10054);
  EXPECT_EQ(errors[0].text, "Connection reset by peer");
}

// The handler refuses through its reference parameter. The counts are read only after the client
// has seen the close, so the zeros show a refusal and not a server that has yet to look at its
// queue.
TEST_F(ServerFixture, RejectedConnectionIsClosedAtOnce) {
  server.OnAccept = [](QObject*, TSimpleTCPClient*, bool& accept) { accept = false; };
  PosClient client(port);
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(server.Connections().Count(), 0);
  EXPECT_EQ(connected, 0);
}

// With OnClientDataAvailable set, the handler is told how many bytes wait and fetches them itself
// through Receive; OnClientRead is then not raised for them.
TEST_F(ServerFixture, DataAvailableHandlerReadsInsteadOfTheServer) {
  int announced = 0;
  TData got(4);
  server.OnClientDataAvailable = [&](QObject*, TSimpleTCPClient* c, int size) {
    announced = size;
    server.Receive(c, got.data(), 4);
  };
  PosClient client(port);
  client.SendRaw(Bytes({9, 8, 7, 6}));
  ASSERT_TRUE(PumpUntil([&] { return announced > 0; }));
  // Leaves time for a second, unwanted delivery, without which the check that reads is 0 would
  // prove little.
  PumpFor(50);
  EXPECT_EQ(announced, 4);
  EXPECT_EQ(got, Bytes({9, 8, 7, 6}));
  EXPECT_EQ(reads, 0);
}

// Without the permission, SetPort raises and changes nothing: GetPort still gives the configured
// 0, not the number the system bound.
TEST_F(ServerFixture, PortCannotChangeWhileActiveUnlessAllowed) {
  try {
    server.SetPort(1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot change Port while active");
  }
  EXPECT_EQ(server.GetPort(), 0);

  // Re-open on another free port when allowed.
  TSimpleTCPServer probe;
  // Opened only to learn a free port number. It must be closed again before the server moves
  // there, or the bind would fail with 10048.
  probe.SetActive(true);
  const std::uint16_t other = probe.BoundPort();
  probe.SetActive(false);
  server.AllowChangeHostAndPortOnConnection = true;
  // With the permission, the change takes effect within the call: the server is active on the new
  // port straight afterwards, with no second SetActive.
  server.SetPort(other);
  EXPECT_TRUE(server.GetActive());
  EXPECT_EQ(server.BoundPort(), other);
}

// The same failure takes two routes. With OnError set, SetActive returns normally and the caller
// must look at GetActive; without it, SetActive raises ESocketError. In both cases the server ends
// up inactive.
TEST_F(ServerFixture, PortInUseIsReported10048AndLeavesTheServerInactive) {
  TSimpleTCPServer second;
  std::vector<int> codes;
  second.OnError = [&](QObject*, int, int code, const std::string&) { codes.push_back(code); };
  second.SetPort(port);
  second.SetActive(true);
  EXPECT_FALSE(second.GetActive());
  EXPECT_EQ(codes, std::vector<int>{10048});

  // Without an error handler the error is raised to whoever activated the server.
  TSimpleTCPServer third;
  third.SetPort(port);
  try {
    third.SetActive(true);
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.code(), 10048);
    EXPECT_STREQ(e.what(), "Address already in use");
  }
  EXPECT_FALSE(third.GetActive());
}

// Neither a client object without a socket nor a length of 0 is an error: Send returns 0 and does
// not raise.
TEST_F(ServerFixture, SendWithoutSocketOrBytesSendsNothing) {
  TSimpleTCPClient detached;
  EXPECT_EQ(server.Send(&detached, "x", 1), 0);
  PosClient client(port);
  ASSERT_TRUE(WaitConnections(1));
  EXPECT_EQ(server.Send(server.Connections()[0], "x", 0), 0);
  EXPECT_TRUE(client.Silent(50));
  EXPECT_TRUE(client.received().empty());
}

TEST_F(ServerFixture, LargeSendArrivesWholeThroughTheOutputQueue) {
  PosClient client(port);
  ASSERT_TRUE(WaitConnections(1));
  TData big(3u << 20);
  // The pattern runs 1, 8, 15 and so on modulo 256, and repeats only after 256 bytes, so a block
  // lost or moved by any other distance shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // Send reports the whole 3 MiB as taken although the socket cannot hold it at once; what the
  // socket refuses waits in the connection's queue and leaves as the loop turns.
  EXPECT_EQ(server.Send(server.Connections()[0], big.data(), static_cast<int>(big.size())),
            static_cast<int>(big.size()));
  // The client has to read inside the condition. If it did not, its receive buffer would fill, the
  // server's socket would stay full and the queue would never empty.
  ASSERT_TRUE(PumpUntil(
      [&] {
        client.Poll();
        return client.receivedBytes() >= big.size();
      },
      10000));
  EXPECT_EQ(client.received(), big);
  EXPECT_EQ(server.Connections()[0]->PendingOutput(), 0u);
}

TEST_F(ServerFixture, ConnectionPastTheQueueBoundIsDroppedWith10055) {
  PosClient slow(port);  // never reads
  ASSERT_TRUE(WaitConnections(1));
  TSimpleTCPClient* c = server.Connections()[0];
  // At most 200 chunks of 256 KiB, or 50 MiB, are offered, so the loop ends even if the bound is
  // never enforced.
  const TData chunk(256u << 10, 0x30);
  bool raised = false;
  for (int i = 0; i < 200 && !raised; ++i) {
    try {
      // Passing the bound drops the connection within this very call: the list is empty afterwards
      // without any pumping. The loop stops on raised because c must not be sent to again.
      server.Send(c, chunk.data(), static_cast<int>(chunk.size()));
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.code(), 10055);
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(server.Connections().Count(), 0);
}

TEST_F(ServerFixture, BroadcastGoesOnPastAFailingConnection) {
  PosClient a(port), b(port), c(port);
  // All three must be listed before the second is picked by index.
  ASSERT_TRUE(WaitConnections(3));
  // The second connection's peer resets; the server has not noticed yet.
  TSimpleTCPClient* gone = server.Connections()[1];
  // Resets the connection from the far side, so that the server meets the failure while it is
  // sending.
  b.Abort();
  PumpFor(0);
  const TData msg = Bytes({0x01, 0x02, 0x03});
  // Sends to a reset peer fail on the first or second attempt.
  for (int i = 0; i < 2 && server.Connections().IndexOf(gone) >= 0; ++i) {
    // From here on gone is only compared as a pointer and never dereferenced, since the failing
    // send removes the connection from the list.
    server.Broadcast(msg.data(), static_cast<int>(msg.size()));
  }
  EXPECT_EQ(server.Connections().IndexOf(gone), -1);
  // One or two broadcasts may have gone out, so a and c hold three or six bytes; hence the test
  // for at least three and the comparison of the first three only.
  ASSERT_TRUE(PumpUntil([&] {
    a.Poll();
    c.Poll();
    return a.received().size() >= 3 && c.received().size() >= 3;
  }));
  EXPECT_EQ(TData(c.received().begin(), c.received().begin() + 3), msg);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].code, 10054);
}

// A refused connect is an event, not an exception, when OnError is set. The second 10061 proves
// that a retry took place with no further call to Connect.
TEST(SimpleTcpClient, RefusedConnectIsReportedAndRetried) {
  // Find a port with nothing listening.
  TSimpleTCPServer probe;
  probe.SetActive(true);
  const std::uint16_t port = probe.BoundPort();
  probe.SetActive(false);

  TSimpleTCPClient client;
  std::vector<int> codes;
  client.OnError = [&](QObject*, int, int code, const std::string&) { codes.push_back(code); };
  client.SetHost("127.0.0.1");
  client.SetPort(port);
  // Setting the interval is all this test does to have a failed first connect tried again;
  // AutoReconnect, used in the next test, is not touched.
  client.SetAutoReconnectInterval(100);
  client.Connect();
  ASSERT_TRUE(PumpUntil([&] { return codes.size() >= 1; }));
  EXPECT_EQ(codes[0], 10061);
  EXPECT_FALSE(client.IsConnected());

  // Nothing listens: it keeps trying. Then a server appears and it connects.
  ASSERT_TRUE(PumpUntil([&] { return codes.size() >= 2; }));
  TSimpleTCPServer server;
  server.SetPort(port);
  server.SetActive(true);
  ASSERT_TRUE(server.GetActive());
  bool connected = false;
  client.OnConnected = [&](QObject*) { connected = true; };
  ASSERT_TRUE(PumpUntil([&] { return connected; }));
  EXPECT_TRUE(client.IsConnected());
}

TEST(SimpleTcpClient, LostConnectionReconnectsWhenAsked) {
  TSimpleTCPServer server;
  server.SetActive(true);
  TSimpleTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.BoundPort());
  client.AutoReconnect = true;
  int connects = 0, lost = 0;
  client.OnConnected = [&](QObject*) { ++connects; };
  client.OnConnectionLost = [&](QObject*) { ++lost; };
  client.Connect();
  // Both sides are awaited because the client's connect can complete while the connection still
  // sits in the listen queue, and Connections()[0] is used next.
  ASSERT_TRUE(PumpUntil([&] { return connects == 1 && server.Connections().Count() == 1; }));
  // The server closes the connection; the client reconnects at once.
  server.Connections()[0]->Disconnect();
  PumpFor(0);
  ASSERT_TRUE(PumpUntil([&] { return connects == 2; }));
  EXPECT_EQ(lost, 1);
}

TEST_F(ServerFixture, FailingAcceptIsReportedAndTheServerKeepsListening) {
  // Run out of descriptors: the connection waits in the backlog, the accept fails.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  PosClient first(port);
  ASSERT_TRUE(WaitConnections(1));
  // dup returns the lowest free descriptor number. If that is 12, a limit of 13 permits numbers 0
  // to 12, which leaves room for exactly one more.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = old;
  // Only the soft limit is lowered, so the process may raise it again without privileges.
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;  // room for exactly one more descriptor
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  PosClient second(port);  // takes the last descriptor itself
  const bool reported = PumpUntil([&] { return !errors.empty(); });
  // The limit goes back before the result is asserted; a failed ASSERT returns at once and would
  // leave the later tests short of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(reported);
  EXPECT_EQ(errors[0].code, 10024);
  EXPECT_EQ(errors[0].text, "Too many open files");
  EXPECT_TRUE(server.GetActive());
  // With descriptors back, the waiting connection is accepted.
  ASSERT_TRUE(WaitConnections(2));
  PosClient third(port);
  EXPECT_TRUE(WaitConnections(3));
}

TEST(IpAddress, ParsedAsTheSystemReadsItAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    bool v6;
    bool any;
    bool loopback;
  };
  for (const Case& c : {Case{"127.0.0.1", true, false, false, true}, Case{"127.8.9.10", true, false, false, true},
                        Case{"0.0.0.0", true, false, true, false}, Case{"192.168.1.5", true, false, false, false},
                        Case{"::1", true, true, false, true}, Case{"::", true, true, true, false},
                        Case{"fe80::1", true, true, false, false}, Case{"127.1", false, false, false, false},
                        Case{"2130706433", false, false, false, false}, Case{"fe80::1%lo", false, false, false, false},
                        Case{"localhost", false, false, false, false}, Case{"", false, false, false, false}}) {
    const std::optional<IpAddress> a = ParseIpAddress(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->v6, c.v6) << c.text;
    EXPECT_EQ(a->IsAny(), c.any) << c.text;
    EXPECT_EQ(a->IsLoopback(), c.loopback) << c.text;
  }
  // Equality goes by the parsed value, not the spelling, yet an IPv4 address differs from its
  // IPv6-mapped form. A comparison of addresses has to allow for that.
  EXPECT_EQ(ParseIpAddress("::1"), ParseIpAddress("0:0::1"));
  EXPECT_NE(ParseIpAddress("127.0.0.1"), ParseIpAddress("::ffff:127.0.0.1"));
}

// A connection closed with FinOnClose ends with the end of the stream after what was
// sent, never with a reset; one shut with ShutdownOutput ends its sending side once its
// queue has left (raising OnOutputSent) and still reads what the peer sends.
TEST_F(ServerFixture, APlainCloseAndAShutSendingSide) {
  PosClient client(port);
  ASSERT_TRUE(WaitConnections(1));
  TSimpleTCPClient* c = server.Connections()[0];
  c->FinOnClose();
  c->Send("last", 4);
  server.CloseConnection(c);
  char buf[16];
  std::string got;
  ssize_t n = 0;
  ASSERT_TRUE(PumpUntil([&] {
    n = ::recv(client.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    // Ends on the end of the stream (0) or on a real error; EAGAIN only means that nothing has
    // arrived yet. The value of n left behind tells a plain close from a reset.
    return n == 0 || (n < 0 && errno != EAGAIN);
  }));
  EXPECT_EQ(n, 0) << "a reset: " << std::strerror(errno);
  EXPECT_EQ(got, "last");

  PosClient reader(port);
  ASSERT_TRUE(WaitConnections(1));
  TSimpleTCPClient* r = server.Connections()[0];
  int sent = 0;
  r->OnOutputSent = [&](QObject*) { ++sent; };
  // More than the socket takes at once, so that some waits in the queue.
  const int small = 16 << 10;
  ::setsockopt(r->Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string big(3 << 20, 'x');
  ASSERT_EQ(r->Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
  // Makes sure the shutdown below meets a queue that still holds bytes; with an empty queue the
  // order of data and end of stream would not be tested.
  EXPECT_GT(r->PendingOutput(), 0u);
  r->ShutdownOutput();
  received.clear();
  reader.SendRaw(Bytes({5, 6}));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
  ASSERT_TRUE(reader.WaitClosed(10000));
  EXPECT_EQ(reader.receivedBytes(), big.size());
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(server.Connections().Count(), 1) << "the connection still reads";
}

// The client's connect succeeds even while accepting is paused, since the system completes it in
// the listen queue. Pausing delays such a connection and does not refuse it.
TEST_F(ServerFixture, WhileAcceptingIsPausedNewConnectionsWait) {
  server.PauseAccepting(true);
  PosClient client(port);  // in the system's queue
  PumpFor(100);
  EXPECT_EQ(connected, 0);
  server.PauseAccepting(false);
  ASSERT_TRUE(WaitConnections(1));
  EXPECT_EQ(connected, 1);
}

TEST(SimpleTcpServer, ListensOnAnIPv6Address) {
  TSimpleTCPServer server;
  std::vector<std::string> hosts;
  // An empty handler is needed: without one a failed bind would raise out of SetActive, and the
  // test could not reach the skip on a machine without IPv6.
  server.OnError = [](QObject*, int, int, const std::string&) {};
  server.OnClientConnected = [&](QObject*, TSimpleTCPClient* c) { hosts.push_back(c->GetHost()); };
  server.SetListenAddress("::1");
  server.SetPort(0);
  server.SetActive(true);
  if (!server.GetActive()) GTEST_SKIP() << "no IPv6 loopback here";
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(server.BoundPort());
  sa.sin6_addr = in6addr_loopback;
  // This blocking connect returns without the loop turning, because the listen queue completes it;
  // the server accepts only in the pumping that follows.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  EXPECT_TRUE(PumpUntil([&] { return hosts.size() == 1; }));
  EXPECT_EQ(hosts, std::vector<std::string>{"::1"});
  EXPECT_EQ(server.Connections()[0]->PeerPort() != 0, true);
  ::close(fd);
}

TEST_F(ServerFixture, WithNoDescriptorLeftAWaitingConnectionIsClosedWithOneFromTheReserve) {
  // One spare descriptor held; then no room for any other. The connection that waits in
  // the queue is taken with the spare and closed at once, instead of waiting for ever.
  std::vector<std::string> refused;
  server.OnRefused = [&](QObject*, const std::string& host, std::uint16_t, const char* why) {
    refused.push_back(host + " " + why);
  };
  // The spare is taken before the free number is probed, so it lies within the lowered limit. With
  // the spare at 12, dup gives 13, the limit becomes 14 and the waiting client takes 13.
  FillDescriptorReserve(1);
  ASSERT_EQ(SpareDescriptors(), 1);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  PosClient waiting(port);  // takes the last descriptor itself
  // Results are gathered in locals first; the limit is restored and the reserve emptied before
  // anything is asserted, so a failure does not carry over into other tests. The spares are
  // counted before the reserve is emptied.
  const bool shed = PumpUntil([&] { return !refused.empty(); });
  const bool closed = waiting.WaitClosed(3000);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  const int spares = SpareDescriptors();
  FillDescriptorReserve(0);
  ASSERT_TRUE(shed);
  EXPECT_EQ(refused[0], "127.0.0.1 no descriptor left");
  EXPECT_TRUE(closed) << "the waiting client was not closed";
  EXPECT_EQ(spares, 1) << "the spare is held again";
  EXPECT_EQ(server.Connections().Count(), 0);
  EXPECT_TRUE(server.GetActive());
  // With descriptors back, new connections are served as before.
  PosClient next(port);
  EXPECT_TRUE(WaitConnections(1));
}

// A handler that takes one byte a turn and asks for another while bytes are left: the
// read event comes again with no new bytes, and a second connection is read in between.
TEST_F(ServerFixture, AConnectionThatAsksForAnotherTurnIsServedAgainAfterTheOthers) {
  std::vector<std::string> order;
  server.OnClientRead = [&](QObject*, TSimpleTCPClient* c, TStream s) {
    // The rest of the bytes is kept in the connection's own buffer between turns. A turn asked for
    // through ContinueLater brings an empty stream, so the handler has to work from the buffer and
    // not from s.
    c->InputBuffer.insert(c->InputBuffer.end(), s.begin(), s.end());
    if (c->InputBuffer.empty()) return;
    order.push_back(std::string(1, static_cast<char>(c->InputBuffer.front())));
    c->InputBuffer.erase(c->InputBuffer.begin());
    // Another turn is asked for only while bytes are left, so the requests end when the buffer is
    // empty.
    if (!c->InputBuffer.empty()) c->ContinueLater();
  };
  PosClient a(port);
  PosClient b(port);
  ASSERT_TRUE(WaitConnections(2));
  // Both have bytes waiting when the loop next turns.
  a.SendRaw(TData{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'});
  b.SendRaw(TData{'b'});
  // Nine turns: eight for the bytes of a and one for b.
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 9; }));
  const std::string seen = [&] {
    std::string out;
    for (const std::string& x : order) out += x;
    return out;
  }();
  // An index of at most 2 means that no more than two turns of a came before b. Had b never been
  // served, find would return npos and the check would fail as well.
  EXPECT_LE(seen.find('b'), 2u) << "b waited for the turns of a: " << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'a'), 8) << seen;
}

// A peer that closes while its bytes wait for a turn: they are all handled first.
TEST_F(ServerFixture, APeerThatClosesWhileATurnIsPendingHasItsBytesHandledFirst) {
  std::string handled;
  server.OnClientRead = [&](QObject*, TSimpleTCPClient* c, TStream s) {
    c->InputBuffer.insert(c->InputBuffer.end(), s.begin(), s.end());
    if (c->InputBuffer.empty()) return;
    handled += static_cast<char>(c->InputBuffer.front());
    c->InputBuffer.erase(c->InputBuffer.begin());
    if (!c->InputBuffer.empty()) c->ContinueLater();
  };
  {
    // The inner scope ends the client right after sending, so its close reaches the server while
    // most of the five bytes still need a turn.
    PosClient a(port);
    ASSERT_TRUE(WaitConnections(1));
    a.SendRaw(TData{'1', '2', '3', '4', '5'});
  }
  // The disconnection is the signal to compare: the first turn handles '1', four more handle the
  // rest, and only then may the close be reported.
  ASSERT_TRUE(PumpUntil([&] { return disconnected == 1; }));
  EXPECT_EQ(handled, "12345");
}

// Servers that share a budget: past it, the connection holding the most is closed, after
// the event that passed the bound, until the total is within the bound again.
TEST(BufferBudget, PastItsBoundTheConnectionsHoldingTheMostAreClosed) {
  // The budget is declared before the servers that hold a pointer to it, so it is destroyed after
  // them. The bound is 600 KiB for both together.
  BufferBudget budget(600 << 10);
  TSimpleTCPServer one, two;
  for (TSimpleTCPServer* s : {&one, &two}) {
    s->SetBufferBudget(&budget);
    s->SetPort(0);
    s->SetActive(true);
    // The handler keeps everything it is sent, as a frame whose end has not come.
    s->OnClientRead = [](QObject*, TSimpleTCPClient* c, TStream st) {
      c->InputBuffer.insert(c->InputBuffer.end(), st.begin(), st.end());
    };
  }
  std::vector<std::size_t> shed;
  budget.OnShed = [&](TSimpleTCPServer*, TSimpleTCPClient*, std::size_t bytes) { shed.push_back(bytes); };
  PosClient small1(one.BoundPort()), small2(two.BoundPort()), big(two.BoundPort());
  ASSERT_TRUE(PumpUntil([&] { return one.Connections().Count() == 1 && two.Connections().Count() == 2; }));
  small1.SendRaw(TData(100 << 10, 'x'));
  small2.SendRaw(TData(100 << 10, 'y'));
  // The two small clients hold 200 KiB, well within the bound, so nothing may have been shed yet.
  ASSERT_TRUE(PumpUntil([&] { return budget.held() >= (200 << 10); }));
  EXPECT_TRUE(shed.empty());
  // The total would be 712 KiB. Counting the bytes alone, the bound is passed once this connection
  // holds over 400 KiB, which makes it the largest holder and explains the check for more than 300
  // KiB.
  big.SendRaw(TData(512 << 10, 'z'));
  ASSERT_TRUE(big.WaitClosed(5000)) << "the largest holder was not closed";
  ASSERT_EQ(shed.size(), 1u);
  EXPECT_GT(shed[0], std::size_t{300 << 10});
  EXPECT_LE(budget.held(), budget.bound());
  EXPECT_EQ(one.Connections().Count() + two.Connections().Count(), 2);
  // The smaller holder on the other server must survive: closing the largest brought the total
  // back within the bound, so shedding stops after one.
  EXPECT_FALSE(small1.WaitClosed(100));
  // A closed connection's bytes are no longer counted.
  small1.Close();
  ASSERT_TRUE(PumpUntil([&] { return one.Connections().Count() == 0; }));
  // About 100 KiB of small2 remains, so a total still at 200 KiB would mean that the closed
  // connection is being counted.
  EXPECT_LT(budget.held(), std::size_t{200 << 10});
}
