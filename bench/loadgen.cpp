// vantor_loadgen: POS clients on plain sockets, in a process of their own, for speed,
// load and fault runs against vantor or against the echo floor. One thread, epoll.
//
//   vantor_loadgen <scenario> [--base-port 5000] [--host 127.0.0.1] [options]
//
// Channel n is at base-port + n, or --ports P1,P2,P5 names the ports of channels 1, 2, 5. Every scenario prints one
// result line of key=value pairs (first word: the scenario) and exits 0 when its checks hold, 1 when not, 2 on a usage
// error. Scenarios:
//
//   rtt        one connection on APC1, status requests one after the other: latency
//              --requests 20000 --warmup 2000 --fp 1
//   rps        closed loop on many connections: requests per second
//              --connections 50 --depth 1 --seconds 5 --warmup-seconds 1 --channels 1,2,5
//              --checkpoints 1000,1000000 (instead of a duration: stop at each count,
//              let the replies drain and read the server's resident size)
//   fanout     authorise / deauthorise on APC1 and time until every APC2 listener has
//              the status broadcast   --listeners 100 --samples 2000 --warmup 200 --fp 1
//   conns      many connections over the channels, each logs on and asks for status;
//              every one must be answered   --connections 1000 --timeout-ms 30000
//   slowreader one APC2 client that never reads while emergency stop / release of all
//              points broadcast again and again; the others must get every broadcast
//              and the slow one must be dropped   --listeners 20 --requests 30000
//   faults     clients that reset in the middle of a frame, close right after sending,
//              flood and reset, send garbage; after each round every channel must
//              still answer   --rounds 20 --clients 10
//   bigframes  frames of the largest size (65 000-byte bodies) on every channel, each
//              answered; the server must not keep them   --frames 300
//   stream     state-changing requests (authorise, deauthorise, stops, clears, price
//              changes, open, close) on APC1 until the server goes away or --seconds
//   wait       until base-port + 1 answers a request (a first start of vantor listens,
//              resets to the default forecourt and listens again a second later)
//              --timeout-ms 20000
//   startup    -- program args...: time from launch until base-port+1 accepts and until
//              a request there is answered  --repeat 10 --clean DIR
//   apiflood   the control API flooded while a POS on APC1 is timed: slow clients that
//              send a head and then one body byte a second, event-stream listeners that
//              never read, connections that ask for the forecourt without pause, each
//              opened again whenever the server closes it; meanwhile status requests on
//              APC1 one after the other and a new POS connection every 200 ms. Holds
//              when every POS request and every new POS connection is answered, the
//              round trip p99 is under --p99-limit-us and the server's resident size
//              under --rss-limit-kib (0: not judged)
//              --api-port 5080 --slow 1000 --listeners 64 --flood 8 --seconds 20
//              --p99-limit-us 20000 --rss-limit-kib 131072
//   attack     one attack of a hostile or broken client while a good POS polls the status
//              of point 1 on APC1 every --poll-ms (5) and sells on points 2..5 every
//              --sale-every-ms (1000) through the API (lift, authorise, dispense 1.00,
//              read, clear). --kind: connflood (--flood 20000 connections to APC1, opened
//              again as the server closes them), estop (emergency stop and release of
//              point 1 without pause), statusflood (two clients that send status requests
//              and never read, two that send 1 MiB of garbage again and again), scenario (a
//              180 KB scenario that would expand to 2 GB, posted again and again: each
//              must get 400), unfinished (--connections 1000 beginnings of the longest
//              frame), fulldisk (the disk of --fill-dir filled for the middle half of the
//              run: the health must say "full", then be healthy again), none. Holds when
//              the good POS is answered throughout with p99 under --p99-limit-us, every
//              sale it was answered is in --data-dir's ring, and the server is alive
//              --seconds 20 --api-port 5080 --server-pid PID --data-dir DIR
//
// --server-pid PID names the server process: its resident size is sampled (rps with
// checkpoints, slowreader, faults) and rps reports the CPU time it used per request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pos_wire.h"

using namespace vantor::wire;

namespace {

// ---------------------------------------------------------------------------------------
// Options

struct Args {
  std::string scenario;
  std::map<std::string, std::string> kv;
  std::vector<std::string> command;  // after "--"

  std::string Str(const std::string& k, const std::string& def = "") const {
    auto it = kv.find(k);
    return it == kv.end() ? def : it->second;
  }
  long long Int(const std::string& k, long long def) const {
    auto it = kv.find(k);
    return it == kv.end() ? def : std::strtoll(it->second.c_str(), nullptr, 10);
  }
  double Dbl(const std::string& k, double def) const {
    auto it = kv.find(k);
    return it == kv.end() ? def : std::strtod(it->second.c_str(), nullptr);
  }
  std::vector<long long> List(const std::string& k, const std::string& def) const {
    std::vector<long long> out;
    std::stringstream ss(Str(k, def));
    std::string item;
    while (std::getline(ss, item, ','))
      if (!item.empty()) out.push_back(std::strtoll(item.c_str(), nullptr, 10));
    return out;
  }
};

struct Target {
  std::string host = "127.0.0.1";
  int basePort = 5000;
  int ports[3] = {0, 0, 0};  // explicit ports of channels 1, 2 and 5 (--ports)
  int Port(int channel) const {
    const int slot = channel == 1 ? 0 : channel == 2 ? 1 : channel == 5 ? 2 : -1;
    return slot >= 0 && ports[slot] > 0 ? ports[slot] : basePort + channel;
  }
};

// ---------------------------------------------------------------------------------------
// Sockets

// Connects (blocking), then makes the socket non-blocking unless asked not to. rcvbuf > 0
// shrinks the receive buffer before connecting. Returns -1 with errno set on failure.
int ConnectTo(const Target& t, int channel, int rcvbuf = 0, bool nonBlocking = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(t.Port(channel)));
  ::inet_pton(AF_INET, t.host.c_str(), &sa.sin_addr);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (nonBlocking) SetNonBlocking(fd);
  return fd;
}

// Closes with a reset instead of a normal close.
void Reset(int fd) {
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

bool SendAllBlocking(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

long RssKib(long pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// CPU time (user + system) a process has used, in microseconds; -1 when unknown.
double CpuUs(long pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && fields >> f; ++k) {  // fields 14 and 15: utime, stime
    if (k == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
    if (k == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
std::uint64_t Fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// One client connection. The scenario fields are used as each scenario needs them.
struct Conn {
  int fd = -1;
  int channel = 0;
  int index = 0;
  std::string in;
  std::string out;
  std::size_t outOff = 0;
  bool writeArmed = false;
  bool closed = false;
  int error = 0;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;  // frames with a body of at least 3 bytes
  std::uint64_t hash = kFnvOffset;
  std::int64_t t0 = 0;
  std::int64_t pending = 0;
  int got = 0;
  bool flag = false;
};

class Poller {
 public:
  Poller() : ep_(::epoll_create1(EPOLL_CLOEXEC)) {}
  ~Poller() { ::close(ep_); }

  void Add(Conn* c) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &ev);
  }

  void Close(Conn* c) {
    if (c->fd < 0) return;
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    c->fd = -1;
    c->closed = true;
  }

  // Sends what the socket takes and keeps the rest for when it becomes writable.
  void Send(Conn* c, std::string_view bytes) {
    if (c->fd < 0) return;
    if (c->outOff == c->out.size()) {
      c->out.clear();
      c->outOff = 0;
      const ssize_t n = ::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(bytes.size())) return;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        c->error = errno;
        return;
      }
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    c->out.append(bytes);
    Arm(c, true);
  }

  // Waits up to timeoutMs and handles what is ready: onFrame(conn, frame) for every
  // frame received, onClosed(conn) once when the peer closes or resets.
  template <class OnFrame, class OnClosed>
  int Poll(int timeoutMs, OnFrame&& onFrame, OnClosed&& onClosed) {
    epoll_event evs[256];
    const int n = ::epoll_wait(ep_, evs, 256, timeoutMs);
    for (int i = 0; i < n; ++i) {
      Conn* c = static_cast<Conn*>(evs[i].data.ptr);
      if (c->fd < 0) continue;
      if (evs[i].events & EPOLLOUT) Flush(c);
      if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(c, onFrame, onClosed);
    }
    return n;
  }

  template <class OnFrame>
  int Poll(int timeoutMs, OnFrame&& onFrame) {
    return Poll(timeoutMs, onFrame, [](Conn*) {});
  }

 private:
  void Arm(Conn* c, bool on) {
    if (c->writeArmed == on || c->fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.ptr = c;
    ::epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &ev);
    c->writeArmed = on;
  }

  void Flush(Conn* c) {
    while (c->outOff < c->out.size()) {
      const ssize_t n = ::send(c->fd, c->out.data() + c->outOff, c->out.size() - c->outOff, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) c->error = errno;
        return;
      }
      c->outOff += static_cast<std::size_t>(n);
    }
    c->out.clear();
    c->outOff = 0;
    Arm(c, false);
  }

  template <class OnFrame, class OnClosed>
  void Read(Conn* c, OnFrame& onFrame, OnClosed& onClosed) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
      if (n > 0) {
        c->bytes += static_cast<std::uint64_t>(n);
        c->in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      c->error = n < 0 ? errno : 0;
      TakeAll(c, onFrame);
      Close(c);
      onClosed(c);
      return;
    }
    TakeAll(c, onFrame);
  }

  template <class OnFrame>
  void TakeAll(Conn* c, OnFrame& onFrame) {
    TakeFrames(c->in, [&](std::string_view f) {
      if (BodyLength(f) >= 3) {
        ++c->frames;
        c->hash = Fnv(c->hash, f);
      }
      onFrame(c, f);
    });
  }

  int ep_;
};

// Percentile by nearest rank of sorted values.
double Pct(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::string Stats(std::vector<double> us, const char* prefix) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  char line[256];
  std::snprintf(line, sizeof line, "%sp50_us=%.1f %sp90_us=%.1f %sp99_us=%.1f %smean_us=%.1f %smax_us=%.1f", prefix,
                Pct(us, 0.50), prefix, Pct(us, 0.90), prefix, Pct(us, 0.99), prefix,
                us.empty() ? 0.0 : sum / static_cast<double>(us.size()), prefix, us.empty() ? 0.0 : us.back());
  return line;
}

std::string StatusRequest(int fp) { return Encode({0x01, 0x15, 0x00, ToBcd(fp)}); }
std::string AckRequest() { return Encode({0x01, 0x04, 0x00}); }
std::string LogonRequest() { return Encode({0x01, 0x01, 0x00, 0x00}); }
std::string AuthoriseRequest(int fp, int pos) { return Encode({0x01, 0x24, 0x00, ToBcd(fp), ToBcd(pos)}); }
std::string DeauthoriseRequest(int fp, int pos) { return Encode({0x01, 0x26, 0x00, ToBcd(fp), ToBcd(pos)}); }
std::string EStopRequest(int fp, bool on) {
  return Encode({0x01, static_cast<std::uint8_t>(on ? 0x27 : 0x28), 0x00, ToBcd(fp), 0x01});
}

// Connections on the given channels in turn; false when one cannot connect.
bool ConnectMany(const Target& t, Poller& poller, std::vector<std::unique_ptr<Conn>>& conns, int count,
                 const std::vector<long long>& channels, int& failures) {
  failures = 0;
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<Conn>();
    c->index = i;
    c->channel = static_cast<int>(channels[static_cast<std::size_t>(i) % channels.size()]);
    c->fd = ConnectTo(t, c->channel);
    if (c->fd < 0) {
      ++failures;
      std::fprintf(stderr, "connect %d (APC%d): %s\n", i, c->channel, std::strerror(errno));
      continue;
    }
    poller.Add(c.get());
    conns.push_back(std::move(c));
  }
  return failures == 0;
}

// Sends an acknowledgement request on every connection and waits for all the answers, so
// that the server is known to have accepted each of them.
bool AwaitAccepted(Poller& poller, const std::vector<Conn*>& conns, int timeoutMs) {
  const std::string ack = AckRequest();
  int waiting = 0;
  for (Conn* c : conns) {
    c->flag = false;
    poller.Send(c, ack);
    ++waiting;
  }
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1000000;
  while (waiting > 0 && NowNs() < deadline)
    poller.Poll(50, [&](Conn* c, std::string_view f) {
      if (!c->flag && BodyLength(f) >= 3) {
        c->flag = true;
        --waiting;
      }
    });
  return waiting == 0;
}

// ---------------------------------------------------------------------------------------
// Scenarios

int Rtt(const Args& a, const Target& t) {
  const long long n = a.Int("requests", 20000), warm = a.Int("warmup", 2000);
  const int fp = static_cast<int>(a.Int("fp", 1));
  const int fd = ConnectTo(t, static_cast<int>(a.Int("channel", 1)), 0, false);
  if (fd < 0) {
    std::fprintf(stderr, "rtt: connect: %s\n", std::strerror(errno));
    return 1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string req = StatusRequest(fp);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  std::string in;
  char buf[4096];
  for (long long i = 0; i < warm + n; ++i) {
    const std::int64_t t0 = NowNs();
    if (!SendAllBlocking(fd, req)) return 1;
    bool answered = false;
    while (!answered) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) {
        std::fprintf(stderr, "rtt: no reply to request %lld\n", i);
        return 1;
      }
      in.append(buf, static_cast<std::size_t>(r));
      TakeFrames(in, [&](std::string_view f) { answered |= BodyByte(f, 1) == 0x95; });
    }
    if (i >= warm) us.push_back(static_cast<double>(NowNs() - t0) / 1000.0);
  }
  ::close(fd);
  std::printf("rtt requests=%lld %s\n", n, Stats(us, "").c_str());
  return 0;
}

int Rps(const Args& a, const Target& t) {
  const int nconn = static_cast<int>(a.Int("connections", 50));
  const int depth = static_cast<int>(a.Int("depth", 1));
  const double seconds = a.Dbl("seconds", 5), warmSeconds = a.Dbl("warmup-seconds", 1);
  const std::vector<long long> checkpoints = a.List("checkpoints", "");
  const long pid = static_cast<long>(a.Int("server-pid", 0));
  const std::string req = StatusRequest(static_cast<int>(a.Int("fp", 1)));
  Poller poller;
  std::vector<std::unique_ptr<Conn>> conns;
  int failures = 0;
  if (!ConnectMany(t, poller, conns, nconn, a.List("channels", "1,2,5"), failures)) return 1;

  long long sent = 0, answered = 0;
  long long cap = checkpoints.empty() ? std::numeric_limits<long long>::max() : checkpoints.front();
  std::size_t nextCheckpoint = 0;
  auto topUp = [&](Conn* c) {
    while (c->pending < depth && sent < cap) {
      poller.Send(c, req);
      ++c->pending;
      ++sent;
    }
  };
  bool lost = false;
  auto onFrame = [&](Conn* c, std::string_view f) {
    if (BodyLength(f) < 3) return;  // heartbeat
    ++answered;
    --c->pending;
    topUp(c);
  };
  auto onClosed = [&](Conn* c) {
    std::fprintf(stderr, "rps: connection %d closed by the server\n", c->index);
    lost = true;
  };
  for (auto& c : conns) topUp(c.get());

  if (!checkpoints.empty()) {
    const long rss0 = RssKib(pid);
    std::string line = "rss";
    long first = -1, last = -1;
    const std::int64_t start = NowNs();
    while (!lost) {
      poller.Poll(100, onFrame, onClosed);
      if (answered < cap) continue;
      const long rss = RssKib(pid);
      if (first < 0) first = rss;
      last = rss;
      line += " after_" + std::to_string(cap) + "_kib=" + std::to_string(rss);
      if (++nextCheckpoint == checkpoints.size()) break;
      cap = checkpoints[nextCheckpoint];
      for (auto& c : conns) topUp(c.get());
    }
    const double secs = static_cast<double>(NowNs() - start) / 1e9;
    std::printf("%s before_kib=%ld growth_kib=%ld connections=%d seconds=%.1f\n", line.c_str(), rss0, last - first,
                nconn, secs);
    return lost ? 1 : 0;
  }

  const std::int64_t warmEnd = NowNs() + static_cast<std::int64_t>(warmSeconds * 1e9);
  while (!lost && NowNs() < warmEnd) poller.Poll(100, onFrame, onClosed);
  const long long a0 = answered;
  const double cpu0 = CpuUs(pid);
  const std::int64_t t0 = NowNs();
  const std::int64_t end = t0 + static_cast<std::int64_t>(seconds * 1e9);
  while (!lost && NowNs() < end) poller.Poll(100, onFrame, onClosed);
  const long long a1 = answered;
  const double secs = static_cast<double>(NowNs() - t0) / 1e9;
  const double cpu = CpuUs(pid) - cpu0;
  char cpuText[96] = "";
  if (pid > 0 && a1 > a0)
    std::snprintf(cpuText, sizeof cpuText, " server_cpu_us_per_req=%.2f server_cpu_share=%.2f",
                  cpu / static_cast<double>(a1 - a0), cpu / (secs * 1e6));
  std::printf("rps connections=%d depth=%d seconds=%.2f requests=%lld per_sec=%.0f%s\n", nconn, depth, secs, a1 - a0,
              static_cast<double>(a1 - a0) / secs, cpuText);
  return lost ? 1 : 0;
}

int Fanout(const Args& a, const Target& t) {
  const int nlisteners = static_cast<int>(a.Int("listeners", 100));
  const long long samples = a.Int("samples", 2000), warm = a.Int("warmup", 200);
  const int fp = static_cast<int>(a.Int("fp", 1)), pos = static_cast<int>(a.Int("pos", 1));
  const int gapUs = static_cast<int>(a.Int("gap-us", 200));
  Poller poller;
  std::vector<std::unique_ptr<Conn>> listeners;
  int failures = 0;
  if (!ConnectMany(t, poller, listeners, nlisteners, {2}, failures)) return 1;
  Conn control;
  control.fd = ConnectTo(t, 1);
  if (control.fd < 0) return 1;
  control.index = -1;
  poller.Add(&control);
  std::vector<Conn*> all;
  all.reserve(listeners.size() + 1);
  for (auto& l : listeners) all.push_back(l.get());
  all.push_back(&control);
  if (!AwaitAccepted(poller, all, 10000)) {
    std::fprintf(stderr, "fanout: not every connection was answered\n");
    return 1;
  }

  // Start from an idle point: a deauthorisation is refused on an idle one.
  bool replied = false;
  poller.Send(&control, DeauthoriseRequest(fp, pos));
  for (int i = 0; i < 40 && !replied; ++i)
    poller.Poll(50, [&](Conn* c, std::string_view f) { replied |= c == &control && BodyLength(f) >= 3; });
  for (int i = 0; i < 4; ++i) poller.Poll(50, [](Conn*, std::string_view) {});

  const std::uint8_t fpBcd = ToBcd(fp);
  const std::string auth = AuthoriseRequest(fp, pos), deauth = DeauthoriseRequest(fp, pos);
  std::vector<double> all_us, reply_us;
  for (long long s = 0; s < warm + samples; ++s) {
    for (Conn* l : all) l->flag = false;
    int remaining = nlisteners;
    bool controlReplied = false, refused = false;
    std::int64_t tLast = 0, tReply = 0;
    const std::int64_t t0 = NowNs();
    poller.Send(&control, s % 2 == 0 ? auth : deauth);
    while ((remaining > 0 || !controlReplied) && !refused) {
      if (NowNs() - t0 > 3'000'000'000) {
        std::fprintf(stderr, "fanout: sample %lld: %d listeners without the broadcast\n", s, remaining);
        return 1;
      }
      poller.Poll(100, [&](Conn* c, std::string_view f) {
        const int code = BodyByte(f, 1);
        if (c == &control) {
          if (code < 0) return;
          if (code == 0x80) refused = true;
          if (!controlReplied) tReply = NowNs();
          controlReplied = true;
        } else if (!c->flag && code == 0x95 && BodyByte(f, 3) == fpBcd) {
          c->flag = true;
          tLast = NowNs();
          --remaining;
        }
      });
    }
    if (refused) {
      std::fprintf(stderr, "fanout: request %lld refused; is fuelling point %d idle?\n", s, fp);
      return 1;
    }
    if (s >= warm) {
      all_us.push_back(static_cast<double>(tLast - t0) / 1000.0);
      reply_us.push_back(static_cast<double>(tReply - t0) / 1000.0);
    }
    if (gapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
  }
  // Leave the point idle.
  if ((warm + samples) % 2 == 1) {
    poller.Send(&control, deauth);
    for (int i = 0; i < 10; ++i) poller.Poll(20, [](Conn*, std::string_view) {});
  }
  std::printf("fanout listeners=%d samples=%lld %s %s\n", nlisteners, samples, Stats(all_us, "").c_str(),
              Stats(reply_us, "reply_").c_str());
  return 0;
}

int Conns(const Args& a, const Target& t) {
  const int n = static_cast<int>(a.Int("connections", 1000));
  const int timeoutMs = static_cast<int>(a.Int("timeout-ms", 30000));
  const int holdMs = static_cast<int>(a.Int("hold-ms", 0));
  const std::vector<long long> channels = a.List("channels", "1,2,5");
  const std::string requests = LogonRequest() + StatusRequest(static_cast<int>(a.Int("fp", 1)));
  Poller poller;
  std::vector<std::unique_ptr<Conn>> conns;
  const std::int64_t start = NowNs();
  int failures = 0, answered = 0, lost = 0;
  std::vector<double> us;
  auto onFrame = [&](Conn* c, std::string_view f) {
    const int code = BodyByte(f, 1);
    if (code == 0x81) c->got |= 1;
    if (code == 0x95 && BodyByte(f, 0) == 0x01) c->got |= 2;
    if (c->got == 3 && !c->flag) {
      c->flag = true;
      ++answered;
      us.push_back(static_cast<double>(NowNs() - c->t0) / 1000.0);
    }
  };
  auto onClosed = [&](Conn* c) {
    if (!c->flag) ++lost;
  };
  // Connect every client and send at once; read what has arrived between connects so
  // that no reply waits long.
  for (int i = 0; i < n; ++i) {
    auto c = std::make_unique<Conn>();
    c->index = i;
    c->channel = static_cast<int>(channels[static_cast<std::size_t>(i) % channels.size()]);
    c->t0 = NowNs();
    c->fd = ConnectTo(t, c->channel);
    if (c->fd < 0) {
      if (failures++ < 5) std::fprintf(stderr, "conns: connect %d: %s\n", i, std::strerror(errno));
      continue;
    }
    poller.Add(c.get());
    poller.Send(c.get(), requests);
    conns.push_back(std::move(c));
    if (i % 50 == 49) poller.Poll(0, onFrame, onClosed);
  }
  const int connected = static_cast<int>(conns.size());
  const std::int64_t deadline = NowNs() + std::int64_t{timeoutMs} * 1000000;
  while (answered + lost < connected && NowNs() < deadline) poller.Poll(100, onFrame, onClosed);
  const double secs = static_cast<double>(NowNs() - start) / 1e9;
  if (holdMs > 0) {
    const std::int64_t holdEnd = NowNs() + std::int64_t{holdMs} * 1000000;
    while (NowNs() < holdEnd) poller.Poll(50, [](Conn*, std::string_view) {});
  }
  std::printf("conns connections=%d connected=%d answered=%d connect_failed=%d closed_unanswered=%d seconds=%.2f %s\n",
              n, connected, answered, failures, lost, secs, Stats(us, "").c_str());
  return answered == n ? 0 : 1;
}

int SlowReader(const Args& a, const Target& t) {
  const int nlisteners = static_cast<int>(a.Int("listeners", 20));
  const long long requests = a.Int("requests", 30000);
  const int window = static_cast<int>(a.Int("window", 8));
  const int slowBuf = static_cast<int>(a.Int("slow-rcvbuf", 4096));
  const bool expectDrop = a.Int("expect-drop", 1) != 0;
  const long pid = static_cast<long>(a.Int("server-pid", 0));

  // The slow client connects first, so the server has taken it once the others answer.
  const int slow = ConnectTo(t, 2, slowBuf);
  if (slow < 0) return 1;
  Poller poller;
  std::vector<std::unique_ptr<Conn>> listeners;
  int failures = 0;
  if (!ConnectMany(t, poller, listeners, nlisteners, {2}, failures)) return 1;
  Conn control;
  control.fd = ConnectTo(t, 1);
  if (control.fd < 0) return 1;
  poller.Add(&control);
  std::vector<Conn*> all;
  all.reserve(listeners.size() + 1);
  for (auto& l : listeners) all.push_back(l.get());
  all.push_back(&control);
  if (!AwaitAccepted(poller, all, 10000)) return 1;
  for (Conn* c : all) {
    c->frames = 0;
    c->hash = kFnvOffset;
    c->bytes = 0;
  }

  const long rssBase = RssKib(pid);
  long rssMax = rssBase;
  std::int64_t nextSample = NowNs();
  const std::string stop = EStopRequest(0, true), release = EStopRequest(0, false);
  long long sent = 0, answered = 0;
  auto topUp = [&] {
    while (control.pending < window && sent < requests) {
      poller.Send(&control, sent % 2 == 0 ? stop : release);
      ++control.pending;
      ++sent;
    }
  };
  bool lost = false;
  auto onFrame = [&](Conn* c, std::string_view f) {
    if (c != &control || BodyLength(f) < 3) return;
    ++answered;
    --control.pending;
    topUp();
  };
  auto onClosed = [&](Conn*) { lost = true; };
  const std::int64_t start = NowNs();
  topUp();
  std::int64_t lastBytesAt = NowNs();
  std::uint64_t lastBytes = 0;
  for (;;) {
    poller.Poll(20, onFrame, onClosed);
    const std::int64_t now = NowNs();
    if (pid > 0 && now >= nextSample) {
      rssMax = std::max(rssMax, RssKib(pid));
      nextSample = now + 50'000'000;
    }
    std::uint64_t total = 0;
    for (auto& l : listeners) total += l->bytes;
    if (total != lastBytes) {
      lastBytes = total;
      lastBytesAt = now;
    }
    if (lost) break;
    // Done once every request is answered and the broadcasts have stopped coming.
    if (answered == requests && now - lastBytesAt > 1'000'000'000) break;
    if (now - start > 600'000'000'000) break;
  }
  const double secs = static_cast<double>(NowNs() - start) / 1e9;

  bool identical = true;
  for (auto& l : listeners)
    identical &= !l->closed && l->frames == listeners[0]->frames && l->hash == listeners[0]->hash;

  // The slow client reads now: what it holds, then the end the server gave it.
  SetNonBlocking(slow);
  std::uint64_t slowBytes = 0;
  bool dropped = false;
  int slowError = 0;
  std::int64_t idleSince = NowNs();
  char buf[65536];
  while (NowNs() - idleSince < 1'000'000'000) {
    const ssize_t n = ::recv(slow, buf, sizeof buf, 0);
    if (n > 0) {
      slowBytes += static_cast<std::uint64_t>(n);
      idleSince = NowNs();
    } else if (n == 0) {
      dropped = true;
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (errno != EINTR) {
      dropped = true;
      slowError = errno;
      break;
    }
  }
  ::close(slow);
  const std::uint64_t broadcasts = listeners.empty() ? 0 : listeners[0]->frames;
  std::printf("slowreader listeners=%d requests=%lld answered=%lld seconds=%.1f broadcasts_per_listener=%" PRIu64
              " bytes_per_listener=%" PRIu64 " listeners_identical=%s slow_dropped=%s slow_end=%s slow_bytes=%" PRIu64
              " rss_base_kib=%ld rss_max_kib=%ld\n",
              nlisteners, requests, answered, secs, broadcasts, listeners.empty() ? 0 : listeners[0]->bytes,
              identical ? "yes" : "no", dropped ? "yes" : "no",
              slowError ? std::strerror(slowError) : (dropped ? "eof" : "open"), slowBytes, rssBase, rssMax);
  const bool ok = !lost && answered == requests && identical && broadcasts >= static_cast<std::uint64_t>(requests) &&
                  dropped == expectDrop;
  return ok ? 0 : 1;
}

// Waits for a status reply on a fresh connection to each channel.
int Probe(const Target& t, const std::vector<long long>& channels) {
  int ok = 0;
  for (long long ch : channels) {
    const int fd = ConnectTo(t, static_cast<int>(ch), 0, false);
    if (fd < 0) continue;
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (SendAllBlocking(fd, StatusRequest(1))) {
      std::string in;
      char buf[4096];
      bool answered = false;
      while (!answered) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        TakeFrames(in, [&](std::string_view f) { answered |= BodyByte(f, 1) == 0x95 && BodyByte(f, 0) == 0x01; });
      }
      ok += answered ? 1 : 0;
    }
    ::close(fd);
  }
  return ok;
}

int Faults(const Args& a, const Target& t) {
  const int rounds = static_cast<int>(a.Int("rounds", 20));
  const int clients = static_cast<int>(a.Int("clients", 10));
  const long pid = static_cast<long>(a.Int("server-pid", 0));
  const std::vector<long long> channels = a.List("channels", "1,2,5");
  std::mt19937 rng(static_cast<unsigned>(a.Int("seed", 1)));
  const std::string status = StatusRequest(1);
  std::string burst;
  for (int i = 0; i < 500; ++i) burst += status;

  // A listener that stays through every round and must stay connected.
  Poller poller;
  Conn witness;
  witness.fd = ConnectTo(t, 2);
  Conn control;
  control.fd = ConnectTo(t, 1);
  if (witness.fd < 0 || control.fd < 0) return 1;
  poller.Add(&witness);
  poller.Add(&control);
  if (!AwaitAccepted(poller, {&witness, &control}, 10000)) return 1;
  auto drain = [&](int ms) {
    const std::int64_t end = NowNs() + std::int64_t{ms} * 1000000;
    while (NowNs() < end) poller.Poll(5, [](Conn*, std::string_view) {});
  };

  const long rssStart = RssKib(pid);
  int probesOk = 0, probes = 0, faultClients = 0;
  for (int r = 0; r < rounds; ++r) {
    std::vector<int> open;
    for (int k = 0; k < clients; ++k) {
      const int ch = static_cast<int>(channels[rng() % channels.size()]);
      const int kind = static_cast<int>(rng() % 8);
      const int fd = ConnectTo(t, ch, 0, false);
      if (fd < 0) continue;
      ++faultClients;
      switch (kind) {
        case 0:  // half a frame, then a reset
          SendAllBlocking(fd, std::string_view(status).substr(0, status.size() / 2));
          Reset(fd);
          break;
        case 1:  // a whole request, then a normal close before the reply
          SendAllBlocking(fd, status);
          ::close(fd);
          break;
        case 2:  // a whole request, then a reset
          SendAllBlocking(fd, status);
          Reset(fd);
          break;
        case 3:  // a flood of requests, replies never read, then a reset
          SendAllBlocking(fd, burst);
          open.push_back(fd);
          break;
        case 4:  // connect and reset at once
          Reset(fd);
          break;
        case 5: {  // garbage, ETX bytes among it
          std::string junk(1 + rng() % 2000, '\0');
          for (char& c : junk) c = static_cast<char>(rng() % 256);
          SendAllBlocking(fd, junk);
          ::close(fd);
          break;
        }
        case 6: {  // a frame that never ends
          SendAllBlocking(fd, std::string(1, kSOH) + std::string(140000, '0'));
          Reset(fd);
          break;
        }
        case 7:  // an APC2 listener that goes away while broadcasts are under way
          poller.Send(&control, EStopRequest(0, true));
          poller.Send(&control, EStopRequest(0, false));
          open.push_back(fd);
          break;
      }
    }
    drain(20);
    for (int fd : open) Reset(fd);
    drain(20);
    probesOk += Probe(t, channels);
    probes += static_cast<int>(channels.size());
  }
  drain(200);
  const long rssEnd = RssKib(pid);
  std::printf(
      "faults rounds=%d fault_clients=%d probes_ok=%d probes=%d witness_connected=%s witness_broadcasts=%" PRIu64
      " rss_start_kib=%ld rss_end_kib=%ld\n",
      rounds, faultClients, probesOk, probes, witness.closed ? "no" : "yes", witness.frames, rssStart, rssEnd);
  return probesOk == probes && !witness.closed ? 0 : 1;
}

int BigFrames(const Args& a, const Target& t) {
  const int frames = static_cast<int>(a.Int("frames", 300));
  const long pid = static_cast<long>(a.Int("server-pid", 0));
  std::vector<std::uint8_t> body(65003, 0x00);  // an acknowledgement request, padded
  body[0] = 0x01;
  body[1] = 0x04;
  const std::string frame = Encode(body);
  const long rssStart = RssKib(pid);
  int answered = 0;
  for (int ch : {1, 2, 5}) {
    const int fd = ConnectTo(t, ch, 0, false);
    if (fd < 0) return 1;
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[4096];
    for (int k = 0; k < frames; ++k) {
      if (!SendAllBlocking(fd, frame)) break;
      bool got = false;
      while (!got) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        TakeFrames(in, [&](std::string_view f) { got |= BodyByte(f, 1) == 0x84; });
      }
      if (!got) break;
      ++answered;
    }
    ::close(fd);
  }
  std::printf("bigframes frames=%d answered=%d frame_bytes=%zu rss_start_kib=%ld rss_end_kib=%ld\n", 3 * frames,
              answered, frame.size(), rssStart, RssKib(pid));
  return answered == 3 * frames ? 0 : 1;
}

int Stream(const Args& a, const Target& t) {
  const double seconds = a.Dbl("seconds", 0);
  const int waitMs = static_cast<int>(a.Int("wait-ms", 5000));
  const int points = static_cast<int>(a.Int("points", 5));
  std::mt19937 rng(static_cast<unsigned>(a.Int("seed", 1)));
  int fd = -1;
  const std::int64_t waitEnd = NowNs() + std::int64_t{waitMs} * 1000000;
  while ((fd = ConnectTo(t, 1, 0, false)) < 0 && NowNs() < waitEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (fd < 0) {
    std::fprintf(stderr, "stream: cannot connect\n");
    return 1;
  }
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::int64_t end = seconds > 0 ? NowNs() + static_cast<std::int64_t>(seconds * 1e9) : 0;
  long long done = 0;
  std::string in;
  char buf[4096];
  bool gone = false;
  while (!gone && (end == 0 || NowNs() < end)) {
    const int fp = 1 + static_cast<int>(rng() % static_cast<unsigned>(points));
    std::vector<std::uint8_t> body;
    switch (rng() % 8) {
      case 0: body = {0x01, 0x24, 0x00, ToBcd(fp), 0x01}; break;              // authorise
      case 1: body = {0x01, 0x26, 0x00, ToBcd(fp), 0x01}; break;              // deauthorise
      case 2: body = {0x01, 0x27, 0x00, ToBcd(fp), 0x01}; break;              // emergency stop
      case 3: body = {0x01, 0x28, 0x00, ToBcd(fp), 0x01}; break;              // release
      case 4: body = {0x01, 0x31, 0x00, ToBcd(fp), 0x01, 0x00, 0x00}; break;  // clear: saves fp.states
      case 5: {                                                               // price change: prices.tmp
        const int price = 900 + static_cast<int>(rng() % 200);
        body = {0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x01, ToBcd(price / 100), ToBcd(price % 100)};
        break;
      }
      case 6: body = {0x01, 0x22, 0x00, ToBcd(fp), 0x00}; break;  // open
      default: body = {0x01, 0x23, 0x00, ToBcd(fp)}; break;       // close
    }
    if (!SendAllBlocking(fd, Encode(body))) break;
    bool answered = false;
    while (!answered) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        gone = true;
        break;
      }
      in.append(buf, static_cast<std::size_t>(n));
      TakeFrames(in, [&](std::string_view f) { answered |= BodyLength(f) >= 3; });
    }
    if (answered) ++done;
  }
  ::close(fd);
  std::printf("stream requests=%lld server_gone=%s\n", done, gone ? "yes" : "no");
  return 0;
}

// Sends an acknowledgement request to APC1 and waits for any answer; false when the
// server refuses, resets or stays silent for 200 ms.
bool Answers(const Target& t) {
  const int fd = ConnectTo(t, 1, 0, false);
  if (fd < 0) return false;
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool answered = false;
  if (SendAllBlocking(fd, AckRequest())) {
    std::string in;
    char buf[1024];
    while (!answered) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;  // a server that is being replaced resets the connection
      in.append(buf, static_cast<std::size_t>(n));
      TakeFrames(in, [&](std::string_view f) { answered |= BodyLength(f) >= 3; });
    }
  }
  ::close(fd);
  return answered;
}

int Wait(const Args& a, const Target& t) {
  const std::int64_t end = NowNs() + a.Int("timeout-ms", 20000) * 1000000;
  while (NowNs() < end) {
    if (Answers(t)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::fprintf(stderr, "wait: port %d does not answer\n", t.Port(1));
  return 1;
}

int Startup(const Args& a, const Target& t) {
  if (a.command.empty()) {
    std::fprintf(stderr, "startup: give the program after --\n");
    return 2;
  }
  const int repeat = static_cast<int>(a.Int("repeat", 10));
  const std::string clean = a.Str("clean");
  std::vector<double> acceptMs, answerMs;
  for (int r = 0; r < repeat; ++r) {
    if (!clean.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(clean, ec);
    }
    std::vector<char*> argv;
    for (const std::string& s : a.command) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const std::int64_t t0 = NowNs();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    std::int64_t tAccept = 0, tAnswer = 0;
    while (tAnswer == 0 && NowNs() - t0 < 20'000'000'000) {
      if (tAccept == 0) {
        const int fd = ConnectTo(t, 1, 0, false);
        if (fd < 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          continue;
        }
        tAccept = NowNs();
        ::close(fd);
      }
      if (Answers(t))
        tAnswer = NowNs();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (tAnswer == 0) {
      std::fprintf(stderr, "startup: no answer from the program\n");
      return 1;
    }
    acceptMs.push_back(static_cast<double>(tAccept - t0) / 1e6);
    answerMs.push_back(static_cast<double>(tAnswer - t0) / 1e6);
  }
  std::sort(acceptMs.begin(), acceptMs.end());
  std::sort(answerMs.begin(), answerMs.end());
  std::printf("startup repeat=%d accept_p50_ms=%.1f accept_max_ms=%.1f answer_p50_ms=%.1f answer_max_ms=%.1f\n", repeat,
              Pct(acceptMs, 0.5), acceptMs.back(), Pct(answerMs, 0.5), answerMs.back());
  return 0;
}

// ---------------------------------------------------------------------------------------
// apiflood: the control API under a flood while a POS is timed

// A TCP connection to host:port that gives up after timeoutMs (the API's listen queue may
// be full); non-blocking once connected, -1 on failure.
int ConnectWithin(const std::string& host, int port, int timeoutMs, int rcvbuf = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  SetNonBlocking(fd);
  return fd;
}

// The POS side of apiflood, on a thread of its own: status requests one after the other
// on APC1 (the round trip of each), and every 200 ms a new connection, on APC1 or APC5 in
// turn, that must be answered within 2 s.
struct PosProbe {
  std::vector<double> rttUs;
  int newTried = 0, newAnswered = 0;
  bool failed = false;
};

bool AnsweredWithin(int fd, const std::string& req, int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!SendAllBlocking(fd, req)) return false;
  std::string in;
  char buf[4096];
  bool answered = false;
  while (!answered) {
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    in.append(buf, static_cast<std::size_t>(r));
    TakeFrames(in, [&](std::string_view f) { answered |= BodyByte(f, 1) == 0x95; });
  }
  return true;
}

void RunPosProbe(const Target& t, double seconds, PosProbe& out) {
  const int fd = ConnectTo(t, 1, 0, false);
  if (fd < 0) {
    out.failed = true;
    return;
  }
  const std::string req = StatusRequest(1);
  const std::int64_t end = NowNs() + static_cast<std::int64_t>(seconds * 1e9);
  std::int64_t nextNew = NowNs();
  while (NowNs() < end) {
    const std::int64_t t0 = NowNs();
    if (!AnsweredWithin(fd, req, 5000)) {
      out.failed = true;
      break;
    }
    out.rttUs.push_back(static_cast<double>(NowNs() - t0) / 1000.0);
    if (NowNs() >= nextNew) {
      nextNew += 200'000'000;
      ++out.newTried;
      const int channel = out.newTried % 2 ? 1 : 5;
      const int c = ConnectWithin(t.host, t.Port(channel), 2000);
      if (c >= 0) {
        ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) & ~O_NONBLOCK);
        out.newAnswered += AnsweredWithin(c, req, 2000);
        ::close(c);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
}

int ApiFlood(const Args& a, const Target& t) {
  const int apiPort = static_cast<int>(a.Int("api-port", 5080));
  const int slowCount = static_cast<int>(a.Int("slow", 1000));
  const int listenerCount = static_cast<int>(a.Int("listeners", 64));
  const int floodCount = static_cast<int>(a.Int("flood", 8));
  const double seconds = a.Dbl("seconds", 20);
  const long pid = static_cast<long>(a.Int("server-pid", 0));
  // What is judged: the POS served throughout, and (0: not judged) its round trip p99 and
  // the server's resident size.
  const long rssLimitKib = a.Int("rss-limit-kib", 128 * 1024);
  const double p99LimitUs = a.Dbl("p99-limit-us", 20000);
  const std::string host = "Host: " + t.host + ":" + std::to_string(apiPort) + "\r\n";
  const std::string slowHead =
      "PUT /api/v1/speed HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
  const std::string upgrade = "GET /api/v1/events?types=frame HTTP/1.1\r\n" + host +
                              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  const std::string get = "GET /api/v1/forecourt HTTP/1.1\r\n" + host + "\r\n";

  enum Kind { kSlow, kListener, kFlood };
  struct ApiConn {
    Kind kind;
    int fd = -1;
    std::string in{};
    std::int64_t nextByte = 0;  // slow: when its next body byte goes
  };
  std::vector<ApiConn> conns;
  conns.reserve(static_cast<std::size_t>(slowCount + listenerCount + floodCount));
  for (int i = 0; i < slowCount; ++i) conns.push_back({kSlow});
  for (int i = 0; i < listenerCount; ++i) conns.push_back({kListener});
  for (int i = 0; i < floodCount; ++i) conns.push_back({kFlood});

  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  long long opened = 0, closedByServer = 0, floodAnswers = 0, floodOk = 0, refused = 0;
  const auto openConn = [&](ApiConn& c) {
    c.fd = ConnectWithin(t.host, apiPort, 100, c.kind == kListener ? 4096 : 0);
    if (c.fd < 0) return;
    ++opened;
    c.in.clear();
    const std::string& first = c.kind == kSlow ? slowHead : c.kind == kListener ? upgrade : get;
    (void)::send(c.fd, first.data(), first.size(), MSG_NOSIGNAL);
    c.nextByte = NowNs() + 1'000'000'000;
    epoll_event ev{};
    // A listener is never read: only its end is watched.
    ev.events = c.kind == kListener ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = &c;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
  };
  const auto shut = [&](ApiConn& c) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  };

  PosProbe probe;
  std::thread pos(RunPosProbe, std::cref(t), seconds, std::ref(probe));
  long rssMax = RssKib(pid);
  const std::int64_t start = NowNs(), end = start + static_cast<std::int64_t>(seconds * 1e9);
  std::int64_t nextSample = start;
  while (NowNs() < end) {
    // Whatever is closed is opened again, a few at a time so that the loop keeps turning.
    int budget = 20;
    for (ApiConn& c : conns)
      if (c.fd < 0 && budget-- > 0) openConn(c);
    const std::int64_t now = NowNs();
    for (ApiConn& c : conns) {
      if (c.kind != kSlow || c.fd < 0 || now < c.nextByte) continue;
      (void)::send(c.fd, " ", 1, MSG_NOSIGNAL);  // one body byte a second
      c.nextByte = now + 1'000'000'000;
    }
    epoll_event evs[256];
    const int n = ::epoll_wait(ep, evs, 256, 5);
    for (int i = 0; i < n; ++i) {
      ApiConn& c = *static_cast<ApiConn*>(evs[i].data.ptr);
      if (c.kind == kListener) {  // dropped by the server: opened again
        ++closedByServer;
        shut(c);
        continue;
      }
      char buf[65536];
      bool gone = false;
      for (;;) {
        const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) {
          c.in.append(buf, static_cast<std::size_t>(r));
          continue;
        }
        gone = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        break;
      }
      // Whole answers of the flood; the next request goes when one is in.
      for (;;) {
        const std::size_t headEnd = c.in.find("\r\n\r\n");
        if (headEnd == std::string::npos) break;
        const std::size_t cl = c.in.find("Content-Length: ");
        const std::size_t length = cl < headEnd ? std::strtoul(c.in.c_str() + cl + 16, nullptr, 10) : 0;
        if (c.in.size() < headEnd + 4 + length) break;
        const int status = std::atoi(c.in.c_str() + 9);
        c.in.erase(0, headEnd + 4 + length);
        if (c.kind == kFlood) {
          ++floodAnswers;
          floodOk += status == 200;
          if (!gone) (void)::send(c.fd, get.data(), get.size(), MSG_NOSIGNAL);
        }
        refused += status == 503;
      }
      if (gone) {
        ++closedByServer;
        shut(c);
      }
    }
    if (NowNs() >= nextSample) {
      rssMax = std::max(rssMax, RssKib(pid));
      nextSample += 100'000'000;
    }
  }
  pos.join();
  int held = 0;
  for (ApiConn& c : conns)
    if (c.fd >= 0) {
      ++held;
      ::close(c.fd);
    }
  ::close(ep);
  std::sort(probe.rttUs.begin(), probe.rttUs.end());
  const double p99 = Pct(probe.rttUs, 0.99);
  const bool ok = !probe.failed && !probe.rttUs.empty() && probe.newAnswered == probe.newTried &&
                  (p99LimitUs <= 0 || p99 < p99LimitUs) && (pid <= 0 || rssLimitKib <= 0 || rssMax < rssLimitKib);
  std::printf(
      "apiflood seconds=%.0f slow=%d listeners=%d flood=%d api_connections_opened=%lld closed_by_server=%lld "
      "refused_503=%lld held_at_end=%d flood_answers=%lld flood_ok=%lld pos_requests=%zu %s "
      "new_pos=%d new_pos_answered=%d rss_max_kib=%ld ok=%s\n",
      seconds, slowCount, listenerCount, floodCount, opened, closedByServer, refused, held, floodAnswers, floodOk,
      probe.rttUs.size(), Stats(probe.rttUs, "pos_").c_str(), probe.newTried, probe.newAnswered, rssMax,
      ok ? "yes" : "no");
  return ok ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// attack: one of the attacks a hostile or broken client makes, while a good POS is timed
// and sells

// A request over a fresh connection to the control API, answered in full (the server
// closes after it); the status, or 0 when there is none. `body` gets the answer's body.
int HttpRequest(const std::string& host, int port, const std::string& method, const std::string& path,
                const std::string& content, std::string& body, const char* type = "application/json",
                int timeoutMs = 10000) {
  body.clear();
  const int fd = ConnectWithin(host, port, timeoutMs);
  if (fd < 0) return 0;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req =
      method + " " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n";
  if (!content.empty() || method == "POST" || method == "PUT")
    req += std::string("Content-Type: ") + type + "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
  req += "\r\n" + content;
  std::string in;
  if (SendAllBlocking(fd, req)) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const std::size_t headEnd = in.find("\r\n\r\n");
  if (in.size() < 12 || headEnd == std::string::npos) return 0;
  body = in.substr(headEnd + 4);
  return std::atoi(in.c_str() + 9);
}

// The number after "key": in a JSON text, -1 when it is not there.
long JsonNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

// The reply (body length 3 or more) to a request on a connection that gets no broadcasts;
// empty when none comes within the time.
std::string AskOn(int fd, const std::string& req, int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!SendAllBlocking(fd, req)) return {};
  std::string in, reply;
  char buf[4096];
  while (reply.empty()) {
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return {};
    in.append(buf, static_cast<std::size_t>(r));
    TakeFrames(in, [&](std::string_view f) {
      if (reply.empty() && BodyLength(f) >= 3) reply = std::string(f);
    });
  }
  return reply;
}

// The good POS: a status request on APC1 every --poll-ms (5), each round trip timed, and
// every --sale-every-ms (1000) a sale on points 2..5 in turn: the API lifts the nozzle, the
// POS authorises, the API dispenses 1.00, the POS reads the point's transaction and clears
// it. A sale is answered when the dispense names its number and the POS reads the same.
struct GoodPos {
  std::vector<double> rttUs;
  std::vector<int> answered;  // sale numbers
  int refused = 0;            // authorisations refused (no sale started)
  int saleErrors = 0;         // a step of a sale that went otherwise wrong
  bool failed = false;        // a status request not answered
};

void SellOnce(const Target& t, int apiPort, int fd, int fp, GoodPos& out) {
  std::string body;
  const std::string point = "/api/v1/points/" + std::to_string(fp);
  if (HttpRequest(t.host, apiPort, "POST", point + "/lift", R"({"nozzle": 1})", body) != 200) {
    ++out.saleErrors;
    return;
  }
  const std::string auth = AskOn(fd, AuthoriseRequest(fp, 1), 5000);
  if (BodyByte(auth, 1) != 0xA4) {
    if (BodyByte(auth, 1) == 0x80) {
      ++out.refused;
    } else {
      ++out.saleErrors;
    }
    HttpRequest(t.host, apiPort, "POST", point + "/hangup", "{}", body);
    return;
  }
  if (HttpRequest(t.host, apiPort, "POST", point + "/dispense", R"({"volume": "1.00"})", body) != 200) {
    ++out.saleErrors;
    return;
  }
  const long trans = JsonNumber(body, "trans");
  const std::string status = AskOn(fd, Encode({0x01, 0x16, 0x00, ToBcd(fp)}), 5000);
  const int high = BodyByte(status, 5), low = BodyByte(status, 6);
  const int read = high >= 0 && low >= 0
                       ? FromBcd(static_cast<std::uint8_t>(high)) * 100 + FromBcd(static_cast<std::uint8_t>(low))
                       : -1;
  if (trans <= 0 || read != trans) {
    ++out.saleErrors;
    return;
  }
  out.answered.push_back(static_cast<int>(trans));
  if (BodyByte(AskOn(fd, Encode({0x01, 0x31, 0x00, ToBcd(fp), 0x01, 0x00, 0x00}), 5000), 1) != 0xB1) ++out.saleErrors;
}

void RunGoodPos(const Target& t, int apiPort, double seconds, int pollMs, int saleEveryMs, GoodPos& out) {
  const int fd = ConnectTo(t, 1, 0, false);
  if (fd < 0) {
    out.failed = true;
    return;
  }
  const std::string req = StatusRequest(1);
  const std::int64_t end = NowNs() + static_cast<std::int64_t>(seconds * 1e9);
  std::int64_t nextSale = NowNs() + std::int64_t{saleEveryMs} * 1000000;
  int fp = 2;
  while (NowNs() < end) {
    const std::int64_t t0 = NowNs();
    if (!AnsweredWithin(fd, req, 5000)) {
      out.failed = true;
      break;
    }
    out.rttUs.push_back(static_cast<double>(NowNs() - t0) / 1000.0);
    if (saleEveryMs > 0 && apiPort > 0 && NowNs() >= nextSale) {
      nextSale = NowNs() + std::int64_t{saleEveryMs} * 1000000;
      SellOnce(t, apiPort, fd, fp, out);
      fp = fp == 5 ? 2 : fp + 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  ::close(fd);
}

// How many of the sales are in the data folder's ring with the volume they were sold
// with (1.00 at two decimals), after waiting up to waitMs for them to be written.
int SalesOnDisk(const std::string& dataDir, const std::vector<int>& sales, int waitMs) {
  const std::int64_t end = NowNs() + std::int64_t{waitMs} * 1000000;
  for (;;) {
    std::ifstream in(dataDir + "/9999.trans", std::ios::binary);
    const std::string ring((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int found = 0;
    for (int n : sales) {
      const std::size_t at = static_cast<std::size_t>(n - 1) * 40;
      if (ring.size() < at + 40) continue;
      std::int32_t volume = 0;
      std::memcpy(&volume, ring.data() + at + 32, 4);
      found += volume == 100 && ring[at] != 0 ? 1 : 0;
    }
    if (found == static_cast<int>(sales.size()) || NowNs() >= end) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A scenario file of about 180 KB whose one variable, used 20 000 times, would expand to
// 2 GB.
std::string ExpandingScenario() {
  std::string text = "version: 1\nname: expansion\nvars: {x: \"" + std::string(100000, 'A') + "\"}\nsteps:\n";
  text += "  - prompt: {text: \"";
  for (int i = 0; i < 20000; ++i) text += "${x}";
  text += "\"}\n";
  return text;
}

int Attack(const Args& a, const Target& t) {
  const std::string kind = a.Str("kind");
  const double seconds = a.Dbl("seconds", 20);
  const int apiPort = static_cast<int>(a.Int("api-port", 5080));
  const long pid = static_cast<long>(a.Int("server-pid", 0));
  const std::string dataDir = a.Str("data-dir");
  const double p99LimitUs = a.Dbl("p99-limit-us", 20000);
  const std::set<std::string> kinds{"connflood", "fulldisk", "estop", "statusflood", "scenario", "unfinished", "none"};
  if (!kinds.count(kind)) {
    std::fprintf(stderr, "attack: --kind connflood|fulldisk|estop|statusflood|scenario|unfinished|none\n");
    return 2;
  }
  GoodPos good;
  std::thread pos(RunGoodPos, std::cref(t), apiPort, seconds, static_cast<int>(a.Int("poll-ms", 5)),
                  static_cast<int>(a.Int("sale-every-ms", 1000)), std::ref(good));
  const std::int64_t start = NowNs(), end = start + static_cast<std::int64_t>(seconds * 1e9);
  const long rssStart = RssKib(pid);
  long rssMax = rssStart;
  std::int64_t nextSample = start;
  const auto sample = [&] {
    if (NowNs() < nextSample) return;
    rssMax = std::max(rssMax, RssKib(pid));
    nextSample = NowNs() + 100'000'000;
  };
  // What the attacker did, as key=value pairs for the result line.
  std::string did;
  bool attackOk = true;

  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> fds;
  const auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLRDHUP;
    ev.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  };
  // Connections the server closed since the last look (each is closed here too).
  const auto closedByServer = [&](int waitMs, const std::function<void(int)>& onClosed) {
    epoll_event evs[512];
    const int n = ::epoll_wait(ep, evs, 512, waitMs);
    for (int i = 0; i < n; ++i) {
      const int fd = evs[i].data.fd;
      ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
      ::close(fd);
      std::erase(fds, fd);
      onClosed(fd);
    }
    return n;
  };

  if (kind == "connflood") {
    // Plain connections to APC1, as many as --flood, opened again as fast as the server
    // closes them.
    const int flood = static_cast<int>(a.Int("flood", 20000));
    long long opened = 0, closed = 0, failedConnects = 0;
    while (NowNs() < end) {
      for (int k = 0; k < 500 && static_cast<int>(fds.size()) < flood; ++k) {
        const int fd = ConnectWithin(t.host, t.Port(1), 100);
        if (fd < 0) {
          ++failedConnects;
          break;
        }
        ++opened;
        fds.push_back(fd);
        watch(fd);
      }
      closedByServer(2, [&](int) { ++closed; });
      sample();
    }
    did = "opened=" + std::to_string(opened) + " held_at_end=" + std::to_string(fds.size()) +
          " closed_by_server=" + std::to_string(closed) + " connect_failures=" + std::to_string(failedConnects);
  } else if (kind == "estop") {
    // Emergency stop and release of point 1, without pause: 32 requests in flight.
    const int fd = ConnectTo(t, 1, 0, false);
    long long sent = 0, answered = 0;
    std::string in;
    char buf[65536];
    timeval tv{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string stop = EStopRequest(1, true), release = EStopRequest(1, false);
    while (fd >= 0 && NowNs() < end) {
      while (sent - answered < 32) SendAllBlocking(fd, (sent++ % 2) ? release : stop);
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r == 0) break;
      if (r > 0) {
        in.append(buf, static_cast<std::size_t>(r));
        TakeFrames(in, [&](std::string_view f) { answered += BodyLength(f) >= 3 ? 1 : 0; });
      }
      sample();
    }
    if (fd >= 0) ::close(fd);
    did = "requests_sent=" + std::to_string(sent) + " answered=" + std::to_string(answered);
  } else if (kind == "statusflood") {
    // Two connections that send status requests and never read, two that send 1 MiB of
    // garbage (no ETX) again and again; each opened again when the server closes it.
    long long readerless = 0, garbageBytes = 0, closed = 0;
    const std::string status = StatusRequest(1);
    std::string burst;
    for (int i = 0; i < 512; ++i) burst += status;
    const std::string garbage(1 << 20, 'g');
    std::vector<std::pair<int, bool>> conns;  // fd, sends garbage
    const auto open = [&](bool isGarbage, int channel) {
      const int fd = ConnectTo(t, channel, 4096);
      if (fd < 0) return;
      watch(fd);
      fds.push_back(fd);
      conns.emplace_back(fd, isGarbage);
    };
    for (int i = 0; i < 2; ++i) open(false, 1);
    for (int i = 0; i < 2; ++i) open(true, 5);
    while (NowNs() < end) {
      for (auto& [fd, isGarbage] : conns) {
        if (fd < 0) continue;
        const std::string& bytes = isGarbage ? garbage : burst;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) (isGarbage ? garbageBytes : readerless) += n;
      }
      closedByServer(1, [&](int fd) {
        ++closed;
        for (auto& c : conns)
          if (c.first == fd) c.first = -1;
      });
      std::erase_if(conns, [&](const auto& c) {
        if (c.first >= 0) return false;
        return true;
      });
      while (conns.size() < 4) open(conns.size() < 2 ? false : true, conns.size() < 2 ? 1 : 5);
      sample();
    }
    did = "status_bytes_unread=" + std::to_string(readerless) + " garbage_bytes=" + std::to_string(garbageBytes) +
          " closed_by_server=" + std::to_string(closed);
  } else if (kind == "scenario") {
    const std::string text = ExpandingScenario();
    long long posted = 0, refused = 0, other = 0;
    std::string body, last;
    while (NowNs() < end) {
      const int status = HttpRequest(t.host, apiPort, "POST", "/api/v1/scenarios", text, body, "application/yaml");
      ++posted;
      if (status == 400 && body.find("4194304 bytes") != std::string::npos)
        ++refused;
      else {
        ++other;
        last = std::to_string(status) + " " + body.substr(0, 200);
      }
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    attackOk = other == 0 && refused > 0;
    did = "file_bytes=" + std::to_string(text.size()) + " posted=" + std::to_string(posted) +
          " refused_400=" + std::to_string(refused) + " other=" + std::to_string(other);
    if (other) std::fprintf(stderr, "attack scenario: %s\n", last.c_str());
  } else if (kind == "unfinished") {
    // --connections (1000) connections over the three channels, each the beginning of a
    // frame of the longest length, which never ends.
    const int count = static_cast<int>(a.Int("connections", 1000));
    std::string frame(130000, '0');
    frame[0] = kSOH;
    long long closed = 0, sentBytes = 0;
    for (int i = 0; i < count && NowNs() < end; ++i) {
      const int fd = ConnectTo(t, std::array{1, 2, 5}[static_cast<std::size_t>(i % 3)]);
      if (fd < 0) break;
      watch(fd);
      fds.push_back(fd);
      const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
      sentBytes += n > 0 ? n : 0;
      closedByServer(0, [&](int) { ++closed; });
      sample();
    }
    const std::size_t held = fds.size();
    while (NowNs() < end) {
      closedByServer(50, [&](int) { ++closed; });
      sample();
    }
    did = "connections=" + std::to_string(count) + " bytes_sent=" + std::to_string(sentBytes) +
          " closed_by_server=" + std::to_string(closed) + " held=" + std::to_string(held - static_cast<std::size_t>(0));
  } else if (kind == "fulldisk") {
    // The data folder's disk is filled to its last byte for the middle half of the run.
    const std::string fill = a.Str("fill-dir");
    const std::string filler = fill + "/filler";
    bool filled = false, freed = false, sawFull = false, healthyAgain = false;
    std::string body;
    while (NowNs() < end) {
      const double at = static_cast<double>(NowNs() - start) / 1e9;
      if (!filled && at >= seconds / 4) {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(1 << 16, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
        }
        if (fd >= 0) ::close(fd);
        filled = true;
      }
      if (filled && !freed && at >= 3 * seconds / 4) {
        ::unlink(filler.c_str());
        freed = true;
      }
      const int status = HttpRequest(t.host, apiPort, "GET", "/api/v1/health", "", body);
      if (filled && !freed && status == 503 && body.find("\"dataDir\":\"full\"") != std::string::npos) sawFull = true;
      if (freed && status == 200) healthyAgain = true;
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::unlink(filler.c_str());
    attackOk = sawFull && healthyAgain;
    did =
        std::string("health_full_seen=") + (sawFull ? "yes" : "no") + " healthy_again=" + (healthyAgain ? "yes" : "no");
  } else {
    while (NowNs() < end) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  pos.join();
  for (int fd : fds) ::close(fd);
  ::close(ep);
  // The attack is over: the good POS's sales must all be on disk, and the server alive
  // and answering.
  const int onDisk = dataDir.empty() ? -1 : SalesOnDisk(dataDir, good.answered, 10000);
  const bool alive = pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the burst's memory goes back
  const long rssEnd = RssKib(pid);
  std::sort(good.rttUs.begin(), good.rttUs.end());
  const double p99 = Pct(good.rttUs, 0.99);
  const bool ok = attackOk && alive && !good.failed && !good.rttUs.empty() && (p99LimitUs <= 0 || p99 < p99LimitUs) &&
                  (onDisk < 0 || onDisk == static_cast<int>(good.answered.size())) && good.saleErrors == 0;
  std::printf(
      "attack kind=%s seconds=%.0f %s good_requests=%zu %s sales_answered=%zu sales_on_disk=%d sales_refused=%d "
      "sale_errors=%d rss_start_kib=%ld rss_max_kib=%ld rss_end_kib=%ld server_alive=%s ok=%s\n",
      kind.c_str(), seconds, did.c_str(), good.rttUs.size(), Stats(good.rttUs, "good_").c_str(), good.answered.size(),
      onDisk, good.refused, good.saleErrors, rssStart, rssMax, rssEnd, alive ? "yes" : "no", ok ? "yes" : "no");
  return ok ? 0 : 1;
}

int Usage() {
  std::fputs(
      "usage: vantor_loadgen rtt|rps|fanout|conns|slowreader|faults|bigframes|stream|wait|startup|apiflood|attack "
      "[--key "
      "value]... [-- program args]\n"
      "see the head of bench/loadgen.cpp for the options of each scenario\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  Args a;
  a.scenario = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string s = argv[i];
    if (s == "--") {
      for (++i; i < argc; ++i) a.command.emplace_back(argv[i]);
      break;
    }
    if (s.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
    a.kv[s.substr(2)] = argv[++i];
  }
  ::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  Target t;
  t.host = a.Str("host", t.host);
  t.basePort = static_cast<int>(a.Int("base-port", t.basePort));
  const std::vector<long long> ports = a.List("ports", "");
  for (std::size_t i = 0; i < ports.size() && i < 3; ++i) t.ports[i] = static_cast<int>(ports[i]);
  const std::map<std::string, std::function<int(const Args&, const Target&)>> scenarios = {
      {"rtt", Rtt},           {"rps", Rps},       {"fanout", Fanout},   {"conns", Conns}, {"slowreader", SlowReader},
      {"faults", Faults},     {"stream", Stream}, {"startup", Startup}, {"wait", Wait},   {"bigframes", BigFrames},
      {"apiflood", ApiFlood}, {"attack", Attack}};
  const auto it = scenarios.find(a.scenario);
  if (it == scenarios.end()) return Usage();
  const int rc = it->second(a, t);
  std::fflush(stdout);
  return rc;
}
