#pragma once
// `vantor --health [URL]`: asks a running program's health route and exits 0 when it
// answers 200, 1 otherwise (no answer, 503, anything else). For container images without
// curl, and for scripts that wait for a site to be ready.
#include <cstdio>
#include <optional>
#include <string>

#include "app/options.h"

namespace vantor::app {

// An http:// URL taken apart: host (an IPv6 address without its brackets), port and path.
struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
};

// "http://HOST[:PORT][/PATH]"; nullopt for anything else (another scheme, a user part,
// no host, a bad port). A URL without a path, or with "/" alone, asks the health route.
std::optional<HttpUrl> ParseHealthUrl(const std::string& url);

// The URL of the API the options describe ("http://127.0.0.1:5080"): its port on its
// address, or on the loopback address when it is bound to every address; and of its
// health route.
std::string DefaultApiUrl(const ProgramOptions& options);
std::string DefaultHealthUrl(const ProgramOptions& options);

// Asks the URL (within timeoutMs for connecting and as much for the answer) and writes
// the answer's body, or why there is none, to `out`. Returns 0 for a 200, 1 otherwise.
int RunHealthCheck(const std::string& url, std::FILE* out, int timeoutMs = 3000);

}  // namespace vantor::app
