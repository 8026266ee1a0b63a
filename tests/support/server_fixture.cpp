/*
 * Runs a protocol server inside the test process and turns what it does into lists a test can
 * check. The callbacks handed over in StartServer append to the fixture's members, and the query
 * helpers search the log they build. StartServer has to come before Connect, which uses the
 * server's channels to find its port and to see the new client accepted.
 */
#include "support/server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <iterator>

#include "common/uncaught.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"

namespace vantor::test {

ServerFixture::ServerFixture() {
  SetUncaughtExceptionHandler([this](const std::string& text) { uncaught.push_back(text); });
}

ServerFixture::~ServerFixture() {
  // The server goes first, while the handler is still set, so errors during its shutdown are
  // recorded too. The handler is then cleared because it captures this fixture.
  server.reset();
  SetUncaughtExceptionHandler({});
}

void ServerFixture::StartServer(const ServerOptions& options) {
  protocol::ServerEnvironment env;
  // The server gets a pointer to the fixture's own tables, which are declared before it and so
  // outlive it.
  env.tables = &tables;
  env.dataDir = dir.dir();
  env.lineNozzles = options.lineNozzles;
  env.basePort = options.basePort;
  env.heartbeatIntervalMs = options.heartbeatIntervalMs;
  env.caps = options.caps;
  env.bufferBudget = options.bufferBudget;

  forecourt::ServerCallbacks cb;
  cb.logfunc = [this](const std::string& c, const std::string& s) {
    log.push_back({c, s, std::chrono::steady_clock::now()});
  };
  cb.stop = [this](std::uint8_t line) { stops.push_back(line); };
  cb.checkprices = [this] {
    ++checkPricesCalls;
    // Logged as well as counted, so that IndexOf can place the price check among the server's
    // other log lines.
    log.push_back({"checkprices", "", std::chrono::steady_clock::now()});
    return true;
  };
  cb.fuellingdata = [this](std::uint8_t line, std::int32_t& volume, std::int32_t& money) {
    fuellingDataLines.push_back(line);
    // Read at the time of the call, so a test can change the figures while the server runs.
    volume = fuellingVolume;
    money = fuellingMoney;
  };
  server = std::make_unique<protocol::TProtocolServer>(env, options.nlines, cb, options.grades);
}

namespace {

int LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -1;
}

// Fails with -2 where LocalPort fails with -1, so two failed lookups never look like a match.
int PeerPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -2;
}

}  // namespace

std::unique_ptr<PosClient> ServerFixture::Connect(int channel) {
  net::TSimpleTCPServer* s = server->APCSRV(channel);
  auto pos = std::make_unique<PosClient>(server->ChannelPort(channel));
  // Other clients may come and go meanwhile; wait for the connection of this one.
  const int port = LocalPort(pos->fd());
  // The client's local port is the peer port of the server's socket for it, which tells this
  // connection from others on the channel.
  const bool accepted = PumpUntil([&] {
    for (const auto& c : s->Connections())
      if (PeerPort(c->Socket()) == port) return true;
    return false;
  });
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the client
  // is returned even after a failure.
  EXPECT_TRUE(accepted) << "APC" << channel << " did not accept the client";
  return pos;
}

// A frame that was already pending is returned in place of the reply, so earlier frames have to be
// taken first.
TData ServerFixture::Ask(PosClient& pos, const TData& body) {
  pos.SendBody(body);
  return pos.NextBody();
}

std::vector<LogLine> ServerFixture::Lines(const std::string& caption) const {
  std::vector<LogLine> out;
  for (const LogLine& l : log)
    if (l.caption == caption) out.push_back(l);
  return out;
}

std::size_t ServerFixture::Count(const std::string& caption) const { return Lines(caption).size(); }

std::size_t ServerFixture::ErrorCount() const {
  std::size_t n = 0;
  // Searching backwards from position 0 can match only at the start, so "error x" counts and "an
  // error" does not.
  for (const LogLine& l : log) n += l.caption.rfind("error", 0) == 0 ? 1 : 0;
  return n;
}

// An empty line matches whatever the entry holds. Comparing two results shows which entry was
// logged first.
int ServerFixture::IndexOf(const std::string& caption, const std::string& line) const {
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i].caption == caption && (line.empty() || log[i].line == line)) return static_cast<int>(i);
  return -1;
}

TData ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that did not open is at its end at once, which gives the empty result.
  return TData(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const TData& bytes) {
  // Old contents are replaced, and the stream closes on return, so a server started afterwards
  // reads the new bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vantor::test
