/*
 * Makes one HTTP/1.1 exchange over a plain TCP socket and returns the status and body, with status
 * 0 when there is none. ConnectTo yields a non-blocking socket, which Fd owns until the return. A
 * poll loop first sends the whole request, then collects the answer until the announced length is
 * in, the peer closes, the deadline passes or the size limit is exceeded. Status and body are cut
 * out of the collected bytes only after that.
 */
#include "app/http_exchange.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace vantor::app {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll would take a negative timeout as a wait without end.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Connects to one of the host's addresses before the deadline; -1 and a reason if none.
int ConnectTo(const HttpTarget& to, Clock::time_point deadline, std::string& why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(to.port);
  if (const int rc = ::getaddrinfo(to.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    why = "cannot resolve " + to.host + ": " + ::gai_strerror(rc);
    return -1;
  }
  int connected = -1;
  // The addresses are tried in turn under one shared deadline, so one that hangs uses up the time
  // of those after it.
  for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // Stands as the reason unless poll reports the socket ready; SO_ERROR then replaces it, with
      // 0 for a connection made.
      int err = ETIMEDOUT;
      if (::poll(&p, 1, MsLeft(deadline)) == 1) {
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
      rc = err == 0 ? 0 : -1;
      // The failure branch below reads its reason from errno, so the result of the delayed connect
      // is put there.
      errno = err;
    }
    if (rc == 0) {
      connected = fd;
    } else {
      why = std::string("cannot connect: ") + std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return connected;
}

// Whether the answer holds its head and as many body bytes as its Content-Length says, so
// that no time is spent waiting for a server that keeps the connection open.
bool AnswerComplete(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = answer.substr(0, end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a header line, so "x-content-length:" is
  // not taken for it. The whole pattern is 17 characters long, hence the offset below.
  const std::size_t at = head.find("\r\ncontent-length:");
  // Without a length the end can't be told from the bytes, so the caller reads on until the peer
  // closes, as "Connection: close" asks it to.
  if (at == std::string::npos) return false;
  std::size_t from = at + 17;
  while (from < head.size() && head[from] == ' ') ++from;
  std::size_t length = 0;
  std::from_chars(head.data() + from, head.data() + head.size(), length);
  return answer.size() >= end + 4 + length;
}

}  // namespace

HttpExchangeResult HttpExchange(const HttpTarget& to, std::string_view method, std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                                int timeoutMs, std::size_t maxAnswerBytes) {
  HttpExchangeResult out;
  const Fd fd(ConnectTo(to, Clock::now() + std::chrono::milliseconds(timeoutMs), out.error));
  if (fd.get() < 0) return out;
  const bool v6 = to.host.find(':') != std::string::npos;
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: " + (v6 ? "[" + to.host + "]" : to.host) + ":" + std::to_string(to.port) +
                        "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  // Sending and receiving get a full timeoutMs of their own, whatever connecting used.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  std::string answer;
  bool closed = false;
  while (!closed && MsLeft(deadline) > 0 && answer.size() <= maxAnswerBytes) {
    pollfd p{fd.get(), static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) break;
    if (sent < request.size()) {
      // MSG_NOSIGNAL makes a peer that has gone an EPIPE error here instead of a SIGPIPE that
      // would end the process.
      const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
      continue;
    }
    char buf[16384];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Both an orderly close (0) and a hard error end the loop, and what has arrived so far is
    // still parsed.
    if (n <= 0) closed = true;
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
    if (AnswerComplete(answer)) break;
  }
  // "HTTP/1.1 200 OK": the status is the second word of the first line.
  const std::size_t space = answer.find(' ');
  // In "HTTP/1.1 200 OK" the space is at 8, so the digits are read from 9 to 11 and at least 12
  // bytes are needed.
  if (answer.rfind("HTTP/1.", 0) == 0 && space != std::string::npos && answer.size() >= space + 4)
    std::from_chars(answer.data() + space + 1, answer.data() + space + 4, out.status);
  if (out.status == 0) {
    out.error = answer.size() > maxAnswerBytes ? "an answer longer than " + std::to_string(maxAnswerBytes) + " bytes"
                                               : "no HTTP answer";
    return out;
  }
  if (const std::size_t at = answer.find("\r\n\r\n"); at != std::string::npos) out.body = answer.substr(at + 4);
  return out;
}

}  // namespace vantor::app
