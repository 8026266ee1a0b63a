#pragma once
// What the steps of the api_session target send: the control API's requests as a client
// writes them (valid ones mostly, with a few wrong bodies among them, so that the routes
// act rather than refuse), the WebSocket upgrades and frames, and the POS's request
// bodies (framed with the repository's own frame codec by the target).
#include <cstdint>
#include <string>
#include <vector>

#include "api_session_ops.h"

namespace vantor::fuzz::session {

// What a request depends on besides its step: where the API listens, the token, the
// journal's first seq of this input (waits and queries count from it, so an input means
// the same whatever ran before it) and the newest scenario id the answers told.
struct RequestContext {
  std::uint16_t apiPort = 0;
  std::string token;
  std::uint64_t journalBase = 0;
  int scenarioId = 1;
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string contentType = "application/json";
};

// The request of call `call` with argument `arg`.
HttpRequest ApiRequestOf(ApiCall call, std::uint8_t arg, const RequestContext& context);

// The bytes of a request with the flags of its step (kFlag...): Host, token, Content-Length
// or chunks, Connection and Expect headers.
std::string HttpText(const HttpRequest& request, std::uint8_t flags, const RequestContext& context);

// A WebSocket upgrade to the event stream (variant bits as in api_session_ops.h).
std::string UpgradeText(std::uint8_t variant, const RequestContext& context);

// A masked client frame: 0 ping, 1 close, 2 a short text, 3 a text longer than a listener
// may send.
std::string WebSocketFrame(std::uint8_t kind);

// The body of a POS request on APC `apc`.
std::vector<std::uint8_t> PosBody(PosCall call, std::uint8_t arg, int apc);

}  // namespace vantor::fuzz::session
