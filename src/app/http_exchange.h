#pragma once
// One HTTP/1.1 request over a connection of its own, waited for (poll with a deadline):
// for the commands that run outside any event loop and speak to a running program's
// control API, `--health` and `--mcp`. The API always answers with a Content-Length, so an
// answer is whole once its head and that many body bytes have come.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::app {

struct HttpTarget {
  std::string host;  // a name, or an address (an IPv6 one without its brackets)
  std::uint16_t port = 80;
};

struct HttpExchangeResult {
  int status = 0;     // 0: no answer (see error)
  std::string body;   // the answer's body
  std::string error;  // why there is no answer
};

// Sends `method target` with the headers given (Host, Content-Length and Connection are
// added) and the body, and reads the answer: within timeoutMs for connecting and as much
// again for the answer, and at most maxAnswerBytes of it.
HttpExchangeResult HttpExchange(const HttpTarget& to, std::string_view method, std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                                int timeoutMs, std::size_t maxAnswerBytes);

}  // namespace vantor::app
