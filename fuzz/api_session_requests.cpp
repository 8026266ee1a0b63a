/*
 * Turns the few bytes of a fuzz step into what a client would send: HTTP requests, WebSocket
 * upgrades and frames, and POS request bodies. An API step goes through two stages: ApiRequestOf
 * picks method, target and body from the call and its argument byte, then HttpText adds the
 * headers and the body framing. Results depend on nothing but the arguments and the
 * RequestContext, so the same step gives the same bytes in the same context. Argument bytes reach
 * the tables through masks, shifts or modulo, so the table sizes and these expressions must change
 * together.
 */
#include "api_session_requests.h"

#include <QByteArray>

#include <array>
#include <cstdio>

#include "wire/frame_codec.h"

namespace vantor::fuzz::session {
namespace {

// The argument byte of a step, read the same way by every call that takes a point: bits
// 0..2 the point (the configured ones mostly, one unconfigured, 0 and 21 out of range),
// bits 3..4 the nozzle (or the sale), bits 5..7 a timeout or a variant.
constexpr std::array<int, 8> kPoints = {1, 2, 3, 1, 2, 6, 0, 21};
// Indexed by three bits without a check, so it must keep eight entries. Journal waits and point
// waits both read it, and a larger value here makes both slower.
constexpr std::array<int, 8> kTimeoutsMs = {0, 1, 2, 5, 10, 20, 30, 50};

// The mask yields 0..7, exactly the size of kPoints. Argument 0x47 gives index 7 and so point 21.
int PointOf(std::uint8_t arg) { return kPoints[arg & 7]; }
// Yields 1..4 and never 0 or 5, although Layout writes five nozzles for a point.
int NozzleOf(std::uint8_t arg) { return 1 + ((arg >> 3) & 3); }
int TimeoutOf(std::uint8_t arg) { return kTimeoutsMs[arg >> 5]; }
// Yields 0..7 from the same bits as TimeoutOf. Tables of eight are indexed with it directly,
// tables of four only after % 4.
int High(std::uint8_t arg) { return arg >> 5; }

std::string Num(long long v) { return std::to_string(v); }

// An empty `what` gives the path of the point itself without a trailing slash; it must not be
// null, since its first character is read. Argument 2 with "lift" gives /api/v1/points/3/lift.
std::string PointPath(std::uint8_t arg, const char* what) {
  return "/api/v1/points/" + Num(PointOf(arg)) + (what[0] ? "/" : "") + what;
}

// Journal matches: every kind of member, and one member that is none.
constexpr std::array<const char*, 8> kMatches = {
    R"({})",
    R"({"name": "FpStatusRequest"})",
    R"({"dir": "tx"})",
    R"({"fp": 1})",
    R"({"name": "Logon"})",
    R"({"broadcast": true})",
    R"({"name": "AuthorizeRequest", "fp": 1, "dir": "rx"})",
    R"({"nmae": "Logon"})",
};

// A layout for PUT /api/v1/config: the eight grade slots (the first `grades` named),
// points 1..points with nozzles of the named grades, and the decimal places.
std::string Layout(int grades, int points, int volume, int price, int money) {
  std::string g = "[";
  for (int slot = 1; slot <= 8; ++slot) {
    if (slot > 1) g += ", ";
    // All eight slots are written whatever `grades` is: with 3 grades, slot 3 is "G3" at 1003 and
    // slot 4 has an empty name and price 0.
    const bool named = slot <= grades;
    g += R"({"slot": )" + Num(slot) + R"(, "name": ")" + (named ? "G" + Num(slot) : "") + R"(", "price": )" +
         Num(named ? 1000 + slot : 0) + "}";
  }
  g += "]";
  std::string p = "[";
  for (int fp = 1; fp <= points; ++fp) {
    if (fp > 1) p += ", ";
    p += R"({"fp": )" + Num(fp) + R"(, "nozzles": [)";
    // Nozzle n carries grade n, or 0 when that grade is not named, so no nozzle refers to an
    // unnamed slot. Three grades give 1, 2, 3, 0, 0; eight grades give 1 to 5.
    for (int n = 1; n <= 5; ++n) p += (n > 1 ? ", " : "") + Num(n <= grades ? n : 0);
    p += "]}";
  }
  p += "]";
  return R"({"grades": )" + g + R"(, "points": )" + p + R"(, "decimals": {"volume": )" + Num(volume) +
         R"(, "price": )" + Num(price) + R"(, "money": )" + Num(money) + "}}";
}

std::string ConfigBody(std::uint8_t arg) {
  // Only the low three bits count, so arguments 8 apart send the same body.
  switch (arg % 8) {
    case 0: return Layout(3, 5, 2, 3, 2);  // as the defaults
    case 1: return Layout(1, 1, 2, 3, 2);
    case 2: return Layout(4, 8, 3, 3, 3);
    case 3: return Layout(8, 20, 0, 0, 0);
    case 4: return "{";  // not JSON
    case 5: return R"({"grades": [], "points": [], "decimals": {}})";
    case 6: return Layout(3, 5, 9, 3, 2);  // decimals out of range
    default: return R"({"grades": [{"slot": 1, "name": "ULP", "price": 1010}], "points": [], "decimals": {}, "x": 1})";
  }
}

// Small scenarios: gestures, expectations with short bounds, a prompt, faults, the config
// and reset steps, parallel branches, a repeat; one that does not load.
std::string ScenarioBody(std::uint8_t arg, std::string& contentType) {
  // Leaves the outer object open after "steps": a case that uses it must close both its array and
  // the object.
  const std::string head = R"({"version": 1, "name": "s", "steps": )";
  switch (arg % 12) {
    case 0: return head + R"([{"lift": {"fp": 1, "nozzle": 1}}, {"wait": 5}, {"hangup": {"fp": 1}}]})";
    case 1: return head + "[{\"config\": " + Layout(2, 3, 2, 3, 2) + "}]}";
    case 2: return head + R"([{"reset": {}}, {"expect": {"point": {"fp": 1, "state": "Idle"}, "withinMs": 20}}]})";
    case 3: return head + R"([{"expect": {"frame": {"name": "Logon"}, "withinMs": 10}}]})";
    case 4: return head + R"([{"prompt": {"text": "go", "confirm": true}}, {"lift": {"fp": 2, "nozzle": 1}}]})";
    case 5:
      return head +
             R"([{"fault": {"kind": "delay", "channel": 0, "ms": 5, "as": "d"}}, {"wait": 2}, {"removeFault": "d"}]})";
    case 6:
      return head + R"([{"parallel": [[{"lift": {"fp": 2, "nozzle": 1}}], [{"lift": {"fp": 3, "nozzle": 1}}]]}]})";
    case 7: return head + R"([{"repeat": {"times": 3, "steps": [{"speed": 2}, {"wait": 1}]}}]})";
    case 8:
      // The expected sale repeats the dispensed volume, so the two "0.50" must be changed
      // together.
      return head + R"([{"lift": {"fp": 1, "nozzle": 1}}, {"dispense": {"fp": 1, "volume": "0.50"}},)" +
             R"( {"expect": {"sale": {"fp": 1, "volume": "0.50"}, "withinMs": 10}}]})";
    // 3600 customers an hour is one a second, and the run lasts one second.
    case 9: return head + R"([{"generate": {"points": [1], "customersPerHour": 3600, "durationS": 1, "seed": 1}}]})";
    case 10:
      // The only case that touches contentType; the others rely on the caller having set the JSON
      // default.
      contentType = "application/yaml";
      return "version: 1\nname: y\nsteps:\n  - lift: {fp: 4, nozzle: 1}\n  - expect: {findings: none}\n";
    // Differs from the other bodies in two ways, version 2 and the key "nozle"; correcting them
    // would lose the scenario that does not load.
    default: return R"({"version": 2, "steps": [{"lift": {"fp": 1, "nozle": 1}}]})";
  }
}

std::string FaultBody(std::uint8_t arg) {
  static const std::array<const char*, 12> faults = {
      R"({"kind": "delay", "channel": 0, "ms": 5})",
      R"({"kind": "split", "channel": 2, "bytes": 5, "gapMs": 1})",
      R"({"kind": "corrupt", "channel": 0, "every": 2, "what": "checksum"})",
      R"({"kind": "drop", "channel": 2, "every": 2})",
      R"({"kind": "disconnect", "channel": 0, "when": "now"})",
      R"({"kind": "disconnect", "channel": 2, "when": "next"})",
      R"({"kind": "reject", "channel": 0, "version": 2, "times": 1})",
      R"({"kind": "reply", "channel": 1, "bodyHex": "01840000"})",
      R"({"kind": "duplicate", "channel": 0})",
      R"({"kind": "offline", "fp": 1})",
      R"({"kind": "stuck", "fp": 2, "version": 2, "forS": 1})",
      R"({"kind": "cut", "channel": 0, "bytes": 7})",
  };
  // Adding a fault changes the modulus, so saved inputs would pick other faults: argument 12 picks
  // the first entry now and would pick a thirteenth then.
  return faults[arg % faults.size()];
}

std::string ViewPath(std::uint8_t arg, const RequestContext& context) {
  static const std::array<const char*, 18> paths = {
      "/api/v1/forecourt",
      "/api/v1/points",
      "",  // the point of the argument
      "/api/v1/transactions?fp=1&last=3",
      "/api/v1/clients",
      "/api/v1/speed",
      "/api/v1/faults",
      "/api/v1/checks",
      "/api/v1/health",
      "/metrics",
      "/api/v1/",
      "/api/v1/config",
      "",  // the newest scenario
      "/api/v1/generator",
      "/api/v1/recording",
      "/",
      "/api/v1/events",
      "/api/v1/transactions?last=0",
  };
  // Bits 3..7 give 0..31, which wraps at 18, so the first fourteen paths are each reached by two
  // values.
  const std::size_t k = (arg >> 3) % paths.size();
  // The two empty table entries are found by their index, so 2 and 12 here must follow when paths
  // are inserted or moved. Argument 0x12 gives k = 2 and point 3.
  if (k == 2) return PointPath(arg, "");
  if (k == 12) return "/api/v1/scenarios/" + Num(context.scenarioId);
  return paths[k];
}

}  // namespace

// Each call splits the argument byte in its own way.
HttpRequest ApiRequestOf(ApiCall call, std::uint8_t arg, const RequestContext& context) {
  const std::string base = Num(static_cast<long long>(context.journalBase));
  switch (call) {
    // Bits 0..2 pick the match, bits 5..7 the timeout, and bits 3 and 4 add a start point.
    // Argument 0x48 asks for any match within 2 ms since the journal base. The body stays open
    // until the return adds the brace.
    case kJournalWait: {
      std::string body = std::string(R"({"match": )") + kMatches[arg & 7] + R"(, "timeoutMs": )" + Num(TimeoutOf(arg));
      if (arg & 8) body += R"(, "since": )" + base;
      if (arg & 16) body += R"(, "since": )" + Num(static_cast<long long>(context.journalBase + 1000));
      return {"POST", "/api/v1/journal/wait", body + "}"};
    }
    case kJournalDelete: return {"DELETE", "/api/v1/journal", arg & 1 ? "{}" : ""};
    case kJournalGet: {
      static const std::array<const char*, 4> queries = {"", "?limit=5", "?name=Logon&dir=rx", "?since="};
      std::string q = queries[arg % 4];
      // The fourth query ends in "since=" and is complete only with the base appended.
      if (arg % 4 == 3) q += base;
      return {"GET", "/api/v1/journal" + q, ""};
    }
    // Odd arguments send the count form, with bits 1..3 as the match and bits 4..7 as the maximum;
    // even ones send the fixed sequence. Argument 0x35 picks the "dir": "tx" match with at most 3.
    case kJournalVerify:
      return {"POST", "/api/v1/journal/verify",
              arg & 1 ? std::string(R"({"match": )") + kMatches[(arg >> 1) & 7] + R"(, "count": {"min": 0, "max": )" +
                            Num(arg >> 4) + "}, \"since\": " + base + "}"
                      : R"({"sequence": [{"name": "Logon"}, {"dir": "tx"}], "since": )" + base + "}"};
    case kConfigPut: return {"PUT", "/api/v1/config", ConfigBody(arg)};
    case kReset: return {"POST", "/api/v1/reset", "{}"};
    case kClear: return {"POST", "/api/v1/forecourt/clear", "{}"};
    case kLift: return {"POST", PointPath(arg, "lift"), R"({"nozzle": )" + Num(NozzleOf(arg)) + "}"};
    // Rates are the even numbers 0..14, so a flow step can also ask for a rate of zero.
    case kFlow: return {"POST", PointPath(arg, "flow"), R"({"rate": )" + Num(High(arg) * 2) + "}"};
    case kHangup: return {"POST", PointPath(arg, "hangup"), "{}"};
    case kDispense: {
      static const std::array<const char*, 8> targets = {
          R"({"volume": "0.50"})", R"({"amount": "1.00"})", R"({"volume": "0.01"})", R"({"volume": "99999.00"})",
          R"({"amount": "0"})",    R"({"volume": "1"})",    R"({"volume": 1})",      R"({})"};
      return {"POST", PointPath(arg, "dispense"), targets[High(arg)]};
    }
    // Uses all eight bits: three for the point, two for the state, three for the timeout.
    case kPointWait: {
      static const std::array<const char*, 4> states = {"Idle", "Calling", "Starting", "Fuelling"};
      return {"POST", PointPath(arg, "wait"),
              std::string(R"({"state": ")") + states[(arg >> 3) & 3] + R"(", "timeoutMs": )" +
                  Num(kTimeoutsMs[(arg >> 5)]) + "}"};
    }
    // Bit 2 also belongs to the point number, so on the single point path HEAD asks for points 2,
    // 6, 0 or 21 and GET for 1, 2 or 3.
    case kView: return {arg & 4 ? "HEAD" : "GET", ViewPath(arg, context), ""};
    case kSpeedPut: {
      static const std::array<const char*, 4> speeds = {"1", "2.5", "100", "0"};
      return {"PUT", "/api/v1/speed", std::string(R"({"speed": )") + speeds[arg % 4] + "}"};
    }
    case kFaultPost: return {"POST", "/api/v1/faults", FaultBody(arg)};
    case kFaultDelete: return {"DELETE", "/api/v1/faults/" + Num(arg % 8), ""};
    case kFaultsDelete: return {"DELETE", "/api/v1/faults", ""};
    case kScenarioPost: {
      HttpRequest r{"POST", "/api/v1/scenarios", ""};
      // The request is built first because ScenarioBody may overwrite its content type in place.
      r.body = ScenarioBody(arg, r.contentType);
      return r;
    }
    // Odd arguments name the id before the newest; with the context's initial id of 1 that is 0.
    case kScenarioGet: return {"GET", "/api/v1/scenarios/" + Num(context.scenarioId - (arg & 1)), ""};
    case kScenarioDelete: return {"DELETE", "/api/v1/scenarios/" + Num(context.scenarioId - (arg & 1)), ""};
    case kScenarioConfirm:
      return {"POST", "/api/v1/scenarios/" + Num(context.scenarioId) + "/confirm", arg & 1 ? R"({"prompt": 1})" : ""};
    case kRecordingPost: return {"POST", "/api/v1/recording", arg & 1 ? R"({"name": "r"})" : ""};
    case kRecordingDelete: return {"DELETE", "/api/v1/recording", ""};
    // Among the layouts ConfigBody writes, only the one with twenty points has a point 9.
    case kGeneratorPost:
      return {"POST", "/api/v1/generator",
              arg & 1 ? R"({"points": [1, 2], "customersPerHour": 3600, "durationS": 2, "walkOffAfterS": 1, "seed": 3})"
                      : R"({"points": [9]})"};
    case kGeneratorDelete: return {"DELETE", "/api/v1/generator", ""};
    case kChecksDelete: return {"DELETE", "/api/v1/checks", ""};
    case kChecksConfigPut:
      return {"PUT", "/api/v1/checks/config", arg & 1 ? R"({"callingS": 1, "pollPerS": 50})" : R"({"callingS": 0})"};
    case kApiCallCount: break;
  }
  // Reached only for a value that is not a call; callers still get a complete request.
  return {"GET", "/api/v1/", ""};
}

std::string HttpText(const HttpRequest& r, std::uint8_t flags, const RequestContext& context) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
  out += (flags & kFlagBadHost) ? "Host: evil.example\r\n" : "Host: 127.0.0.1:" + Num(context.apiPort) + "\r\n";
  // An empty token leaves the header out even when the flag is not set.
  if (!(flags & kFlagNoToken) && !context.token.empty()) out += "Authorization: Bearer " + context.token + "\r\n";
  if (flags & kFlagClose) out += "Connection: close\r\n";
  // A POST or PUT without a body still gets a content type and a length of 0. For a GET, a HEAD or
  // an empty DELETE the chunked and continue flags have no effect.
  const bool hasBody = !r.body.empty() || r.method == "POST" || r.method == "PUT";
  if (hasBody) {
    out += "Content-Type: " + r.contentType + "\r\n";
    if (flags & kFlagContinue) out += "Expect: 100-continue\r\n";
    if (flags & kFlagChunked) {
      char size[16];
      // Chunk sizes are hexadecimal: a body of 18 bytes is announced as "12".
      std::snprintf(size, sizeof size, "%zx", r.body.size());
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // A chunk of size 0 ends the body, so an empty one must send only the terminator below, not
      // a data chunk before it.
      if (!r.body.empty()) out += std::string(size) + "\r\n" + r.body + "\r\n";
      return out + "0\r\n\r\n";
    }
    out += "Content-Length: " + Num(static_cast<long long>(r.body.size())) + "\r\n";
  }
  return out + "\r\n" + r.body;
}

std::string UpgradeText(std::uint8_t variant, const RequestContext& context) {
  static const std::array<const char*, 4> queries = {"", "?types=point,sale", "?types=frame,finding", "?types=bogus"};
  std::string out = std::string("GET /api/v1/events") + queries[variant & 3] + " HTTP/1.1\r\n";
  out += "Host: 127.0.0.1:" + Num(context.apiPort) + "\r\n";
  // Value 3 sends no Origin, the same as 0.
  switch ((variant >> 2) & 3) {
    case 1: out += "Origin: http://127.0.0.1:" + Num(context.apiPort) + "\r\n"; break;
    case 2: out += "Origin: http://evil.example\r\n"; break;
    default: break;
  }
  // Values 2 and 3 both leave the token out.
  switch ((variant >> 4) & 3) {
    case 0:
      if (!context.token.empty()) out += "Authorization: Bearer " + context.token + "\r\n";
      break;
    case 1: {
      // A subprotocol name is an HTTP token, which may not contain "/" or "=", hence the URL
      // alphabet without padding.
      const QByteArray token = QByteArray::fromStdString(context.token)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
      out += "Sec-WebSocket-Protocol: vantor.v1, vantor.bearer." + token.toStdString() + "\r\n";
      break;
    }
    default: break;
  }
  out += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  out += (variant & 64) ? "Sec-WebSocket-Version: 8\r\n" : "Sec-WebSocket-Version: 13\r\n";
  if (!(variant & 128)) out += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  return out + "\r\n";
}

std::string WebSocketFrame(std::uint8_t kind) {
  std::string payload;
  std::uint8_t opcode = 0x9;  // ping
  switch (kind % 4) {
    case 1:
      opcode = 0x8;
      // The close code is sent high byte first: 0x03E8 is 1000.
      payload = std::string("\x03\xe8", 2);  // close, 1000
      break;
    case 2:
      opcode = 0x1;
      payload = R"({"hello": 1})";
      break;
    case 3:
      opcode = 0x1;
      // Longer than 65535, so this payload takes the eight-byte length form below.
      payload.assign(70000, 'x');
      break;
    default: payload = "p"; break;
  }
  std::string out;
  // The top bit marks the final fragment, so each frame is a whole message.
  out += static_cast<char>(0x80 | opcode);
  const std::size_t n = payload.size();
  // The length byte has seven bits, and 126 and 127 announce a longer length field. Its top bit
  // says that the payload is masked: the 12-byte text gives 0x8C.
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    // Most significant byte first: 70000 ends in 01 11 70 after five zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  // WebSocket clients must mask their frames. A constant mask keeps the bytes of a step
  // repeatable.
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  out.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

std::vector<std::uint8_t> PosBody(PosCall call, std::uint8_t arg, int apc) {
  using wire::ToBcd;
  const auto a = static_cast<std::uint8_t>(apc);
  // Numbers go out as BCD, so point 21 is sent as 0x21.
  const std::uint8_t fp = ToBcd(PointOf(arg));
  // Sales 1..4 come from the same bits as the nozzle, so the high BCD byte stays 0.
  const int trans = 1 + ((arg >> 3) & 3);
  const std::uint8_t transHi = ToBcd(trans / 100), transLo = ToBcd(trans % 100);
  const std::uint8_t pos = ToBcd(1 + High(arg) % 4);
  switch (call) {
    case kLogon: {
      static const std::array<const char*, 4> texts = {"UNSO_FPSTA_1", "UNSO_FPSTA_2", "", "POS"};
      const std::string text = texts[High(arg) % 4];
      // The text is preceded by its length in one byte, so a text added here must stay below 256
      // characters.
      std::vector<std::uint8_t> body{a, 0x01, 0x00, static_cast<std::uint8_t>(text.size())};
      body.insert(body.end(), text.begin(), text.end());
      return body;
    }
    case kStatus: return {a, 0x15, static_cast<std::uint8_t>(High(arg) & 1), fp};
    case kTransStatus: return {a, 0x16, 0x00, fp};
    case kAuthorize: return {a, 0x24, 0x00, fp, pos};
    case kAuthorizeVolume: return {a, 0x24, 0x01, fp, pos, 0x01, 0x00, ToBcd(1 + High(arg)), 0x00};
    case kPrepay: return {a, 0x25, 0x00, fp, pos, 0x05, 0x00, 0x10, 0x00};
    case kDeauthorize: return {a, 0x26, 0x00, fp, pos};
    case kEmergencyStop: return {a, 0x27, 0x00, fp, pos};
    case kEmergencyRelease: return {a, 0x28, 0x00, fp, pos};
    case kFuellingData: return {a, 0x19, 0x00, fp};
    case kReadTrans: return {a, 0x2E, 0x00, fp, transHi, transLo, pos, 0x00, 0x51, 0x53, 0x54, 0x61, 0x74};
    case kUnlockTrans: return {a, 0x30, 0x00, fp, pos, transHi, transLo};
    case kClearTrans: return {a, 0x31, 0x00, fp, pos, transHi, transLo};
    case kInfo: {
      static const std::array<std::uint8_t, 8> codes = {0x09, 0x0B, 0x0D, 0x11, 0x12, 0x22, 0x2B, 0x0A};
      return {a, codes[High(arg)], 0x00, fp, 0x00};
    }
    // Only one price byte varies, from 0x10 to 0x17.
    case kPriceChange: return {a, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x15, 0x09, ToBcd(10 + High(arg)), 0x49};
    case kAnyCode:
    case kPosCallCount: break;
  }
  // The whole argument byte becomes the request code, so every code can be sent, including ones
  // the cases above do not use.
  return {a, arg, 0x00, 0x01};
}

}  // namespace vantor::fuzz::session
