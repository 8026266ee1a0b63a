#include "app/health_check.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>

namespace vantor::app {
namespace {

constexpr std::string_view kHealthPath = "/api/v1/health";
// An answer larger than this is not the health route's.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

bool AllowedHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '_';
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

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Connects to one of the host's addresses before the deadline; -1 and a reason if none.
int ConnectTo(const HttpUrl& url, Clock::time_point deadline, std::string& why) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  if (const int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    why = "cannot resolve " + url.host + ": " + ::gai_strerror(rc);
    return -1;
  }
  int connected = -1;
  for (addrinfo* a = found; a && connected < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = ETIMEDOUT;
      if (::poll(&p, 1, MsLeft(deadline)) == 1) {
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
      rc = err == 0 ? 0 : -1;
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
  const std::size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  std::size_t from = at + 17;
  while (from < head.size() && head[from] == ' ') ++from;
  std::size_t length = 0;
  std::from_chars(head.data() + from, head.data() + head.size(), length);
  return answer.size() >= end + 4 + length;
}

}  // namespace

std::optional<HttpUrl> ParseHealthUrl(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() > 2048 || url.rfind(kScheme, 0) != 0) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  HttpUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.path == "/") out.path = kHealthPath;
  for (const char c : out.path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  std::string_view port;
  if (authority.rfind('[', 0) == 0) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (out.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  for (const char c : out.host)
    if (!AllowedHostChar(c)) return std::nullopt;
  if (authority.find(':') != std::string_view::npos && port.empty() && authority.back() == ':') return std::nullopt;
  if (!port.empty()) {
    unsigned p = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), p);
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || p == 0 || p > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(p);
  }
  return out;
}

std::string DefaultApiUrl(const ProgramOptions& options) {
  std::string host = options.apiBind;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(options.apiPort);
}

std::string DefaultHealthUrl(const ProgramOptions& options) {
  return DefaultApiUrl(options) + std::string(kHealthPath);
}

int RunHealthCheck(const std::string& text, std::FILE* out, int timeoutMs) {
  const std::optional<HttpUrl> url = ParseHealthUrl(text);
  if (!url) {
    std::fprintf(out, "not an http:// URL: %s\n", text.c_str());
    return 1;
  }
  std::string why;
  const Fd fd(ConnectTo(*url, Clock::now() + std::chrono::milliseconds(timeoutMs), why));
  if (fd.get() < 0) {
    std::fprintf(out, "%s: %s\n", text.c_str(), why.c_str());
    return 1;
  }
  const bool v6 = url->host.find(':') != std::string::npos;
  const std::string request = "GET " + url->path + " HTTP/1.1\r\nHost: " + (v6 ? "[" + url->host + "]" : url->host) +
                              ":" + std::to_string(url->port) +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t sent = 0;
  std::string answer;
  bool closed = false;
  while (!closed && MsLeft(deadline) > 0 && answer.size() <= kMaxAnswerBytes) {
    pollfd p{fd.get(), static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) break;
    if (sent < request.size()) {
      const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) sent += static_cast<std::size_t>(n);
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) closed = true;
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
    if (AnswerComplete(answer)) break;
  }
  // "HTTP/1.1 200 OK": the status is the second word of the first line.
  const std::size_t space = answer.find(' ');
  int status = 0;
  if (answer.rfind("HTTP/1.", 0) == 0 && space != std::string::npos && answer.size() >= space + 4)
    std::from_chars(answer.data() + space + 1, answer.data() + space + 4, status);
  if (status == 0) {
    std::fprintf(out, "%s: no HTTP answer\n", text.c_str());
    return 1;
  }
  const std::size_t body = answer.find("\r\n\r\n");
  std::fprintf(out, "%d %s\n", status, body == std::string::npos ? "" : answer.c_str() + body + 4);
  return status == 200 ? 0 : 1;
}

}  // namespace vantor::app
