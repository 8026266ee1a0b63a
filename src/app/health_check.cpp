/*
 * Asks a health route once over HTTP and turns the outcome into an exit code. The URL, typed or
 * built from the options, is taken apart and checked before a connection is tried, because its
 * host and path go unescaped into the request. The result is printed either way, and a 200 alone
 * gives 0.
 */
#include "app/health_check.h"

#include "app/http_exchange.h"

#include <cctype>
#include <charconv>
#include <string_view>

namespace vantor::app {
namespace {

constexpr std::string_view kHealthPath = "/api/v1/health";
// An answer larger than this is not the health route's.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// '@' is left out, which refuses a user part such as "me@host"; ':' is there for the IPv6
// addresses that arrive in brackets.
bool AllowedHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '_';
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
  // A space or line break would end the target early in the request line, so control characters
  // and spaces refuse the URL.
  for (const char c : out.path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  std::string_view port;
  // Brackets keep an IPv6 address's own colons apart from the port's: "[::1]:5080" gives host
  // "::1" and port "5080".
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
  // A colon with no port after it is refused, as in "host:" or "[::1]:", while "[::1]" passes
  // because it ends in the bracket.
  if (authority.find(':') != std::string_view::npos && port.empty() && authority.back() == ':') return std::nullopt;
  if (!port.empty()) {
    unsigned p = 0;
    const auto r = std::from_chars(port.data(), port.data() + port.size(), p);
    // The whole text must be a number: "80x" stops short of the end, and "70000" parses but is out
    // of range.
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
  const HttpExchangeResult a = HttpExchange({url->host, url->port}, "GET", url->path, {{"Accept", "application/json"}},
                                            {}, timeoutMs, kMaxAnswerBytes);
  // Status 0 means no HTTP status was obtained; a 503, by contrast, is printed with its body below
  // and still returns 1.
  if (a.status == 0) {
    std::fprintf(out, "%s: %s\n", text.c_str(), a.error.c_str());
    return 1;
  }
  std::fprintf(out, "%d %s\n", a.status, a.body.c_str());
  return a.status == 200 ? 0 : 1;
}

}  // namespace vantor::app
