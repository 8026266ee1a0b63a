#include "faults/fault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace vantor::faults {
namespace {

// What each kind takes: the fields it needs and the ones it may have. Every object may
// also carry "kind", "version" and "id".
struct KindShape {
  FaultKind kind;
  std::string_view name;
  bool point;
  std::vector<std::string_view> required;
  std::vector<std::string_view> optional;
};

// The optional fields of the version 2 kinds: every kind may start late and end by
// itself; those that act on one frame or connection at a time can be limited and left to
// chance; those that act on frames can be aimed.
#define VANTOR_TIMED "afterS", "forS"
#define VANTOR_COUNTED "times", "probability", "seed", VANTOR_TIMED
#define VANTOR_AIMED "match", VANTOR_COUNTED

const std::vector<KindShape>& Kinds() {
  static const std::vector<KindShape> kinds = {
      {FaultKind::Delay, "delay", false, {"channel", "ms"}, {"client", "maxMs", "broadcasts", VANTOR_AIMED}},
      {FaultKind::Split, "split", false, {"channel", "bytes", "gapMs"}, {"client", VANTOR_AIMED}},
      {FaultKind::Corrupt, "corrupt", false, {"channel", "every"}, {"client", "what", VANTOR_AIMED}},
      {FaultKind::Drop, "drop", false, {"channel", "every"}, {"client", VANTOR_AIMED}},
      {FaultKind::Silent, "silent", false, {"channel"}, {"client", VANTOR_AIMED}},
      {FaultKind::Disconnect, "disconnect", false, {"channel", "when"}, {"client", VANTOR_AIMED}},
      {FaultKind::Refuse, "refuse", false, {"channel", "seconds"}, {"client", VANTOR_COUNTED}},
      {FaultKind::Offline, "offline", true, {"fp"}, {"enforce", VANTOR_TIMED}},
      {FaultKind::Error, "error", true, {"fp"}, {"enforce", VANTOR_TIMED}},
      {FaultKind::Stuck, "stuck", true, {"fp"}, {VANTOR_TIMED}},
      {FaultKind::Reject, "reject", false, {"channel"}, {"client", VANTOR_AIMED}},
      {FaultKind::Reply, "reply", false, {"channel", "bodyHex"}, {"client", VANTOR_AIMED}},
      {FaultKind::Duplicate, "duplicate", false, {"channel"}, {"client", VANTOR_AIMED}},
      {FaultKind::Reorder, "reorder", false, {"channel"}, {"client", VANTOR_AIMED}},
      {FaultKind::Bandwidth, "bandwidth", false, {"channel", "bytesPerS"}, {"client", VANTOR_TIMED}},
      {FaultKind::Cut, "cut", false, {"channel", "bytes"}, {"client", VANTOR_COUNTED}},
      {FaultKind::Close, "close", false, {"channel", "how"}, {"client", VANTOR_TIMED}},
      {FaultKind::HalfOpen, "halfOpen", false, {"channel"}, {"client", VANTOR_TIMED}},
      {FaultKind::PriceMismatch, "priceMismatch", true, {"fp", "delta"}, {VANTOR_TIMED}},
  };
  return kinds;
}

#undef VANTOR_AIMED
#undef VANTOR_COUNTED
#undef VANTOR_TIMED

const KindShape* ShapeOf(FaultKind kind) {
  for (const KindShape& k : Kinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

std::string KindList() {
  std::string out;
  for (const KindShape& k : Kinds()) out += (out.empty() ? "" : ", ") + std::string(k.name);
  return out;
}

// A whole number lo..hi, or an error text for `field`.
std::optional<int> WholeNumber(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

std::string RangeError(std::string_view field, int lo, int hi) {
  return std::string(field) + ": must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// A field that names one of a few choices: the value into `out`, or an error text that
// lists them ("what: must be \"checksum\" or \"length\"").
template <class E>
std::string Choice(std::string_view field, const QJsonValue& v,
                   std::initializer_list<std::pair<const char*, E>> choices, E& out) {
  std::string names;
  for (const auto& [name, value] : choices) {
    if (v.isString() && v.toString() == QLatin1String(name)) {
      out = value;
      return {};
    }
    names += (names.empty() ? "\"" : " or \"") + std::string(name) + "\"";
  }
  return std::string(field) + ": must be " + names;
}

// Reads one field into the fault; returns an error text, empty when the value is good.
std::string ReadField(std::string_view field, const QJsonValue& v, Fault& f) {
  auto number = [&](int& out, int lo, int hi) -> std::string {
    const std::optional<int> n = WholeNumber(v, lo, hi);
    if (!n) return RangeError(field, lo, hi);
    out = *n;
    return {};
  };
  if (field == "channel") {
    const std::optional<int> n = WholeNumber(v, 0, 5);
    if (!n || (*n != 0 && *n != 1 && *n != 2 && *n != 5)) return "channel: must be 1, 2, 5 or 0 (all channels)";
    f.channel = *n;
    return {};
  }
  if (field == "client") {
    const std::optional<ClientEndpoint> c =
        v.isString() ? ParseClientEndpoint(v.toString().toStdString()) : std::nullopt;
    if (!c) return "client: must be \"address:port\" (an IPv4 address and a port 1..65535)";
    f.client = *c;
    return {};
  }
  if (field == "ms") return number(f.ms, 0, kMaxDelayMs);
  if (field == "maxMs") return number(f.maxMs, 0, kMaxDelayMs);
  if (field == "broadcasts") {
    if (!v.isBool()) return "broadcasts: must be true or false";
    f.broadcasts = v.toBool();
    return {};
  }
  if (field == "bytes") return f.kind == FaultKind::Cut ? number(f.bytes, 1, 1 << 30) : number(f.bytes, 1, 65535);
  if (field == "gapMs") return number(f.gapMs, 0, kMaxGapMs);
  if (field == "every") return number(f.every, 1, kMaxEvery);
  if (field == "seconds") return number(f.seconds, 1, kMaxRefuseSeconds);
  if (field == "fp") return number(f.fp, 1, kMaxFaultPoint);
  if (field == "what")
    return Choice(field, v, {{"checksum", CorruptField::Checksum}, {"length", CorruptField::Length}}, f.what);
  if (field == "when") return Choice(field, v, {{"now", DisconnectWhen::Now}, {"next", DisconnectWhen::Next}}, f.when);
  if (field == "how") return Choice(field, v, {{"reset", CloseHow::Reset}, {"orderly", CloseHow::Orderly}}, f.how);
  if (field == "match") {
    matching::MatchParse m = matching::ParseMatch(v, "match");
    if (!m.match) return m.error;
    f.match = std::move(m.match);
    return {};
  }
  if (field == "times") return number(f.times, 1, kMaxTimes);
  if (field == "afterS" || field == "forS") {
    const double d = v.isDouble() ? v.toDouble() : -1;
    const bool zeroOk = field == "afterS";
    if (!std::isfinite(d) || d < 0 || d > kMaxFaultSeconds || (!zeroOk && d == 0))
      return std::string(field) + ": must be a number of seconds " + (zeroOk ? "from 0" : "above 0") + " to " +
             std::to_string(kMaxFaultSeconds);
    (field == "afterS" ? f.afterMs : f.forMs) = static_cast<int>(std::llround(d * 1000));
    if (!zeroOk && f.forMs == 0) f.forMs = 1;
    return {};
  }
  if (field == "probability") {
    const double d = v.isDouble() ? v.toDouble() : -1;
    if (!std::isfinite(d) || d < 0 || d > 1) return "probability: must be a number from 0 to 1";
    f.probability = d;
    return {};
  }
  if (field == "seed") {
    const double d = v.isDouble() ? v.toDouble() : -1;
    if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 4294967295.0)
      return "seed: must be a whole number from 0 to 4294967295";
    f.seed = static_cast<std::uint32_t>(d);
    return {};
  }
  if (field == "bodyHex") {
    const QString text = v.isString() ? v.toString() : QString();
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    if (!hex.match(text).hasMatch() || text.size() / 2 < 3 || text.size() / 2 > kMaxReplyBody)
      return "bodyHex: must be the body's bytes in hex, from 3 (APC, code, subcode) to " +
             std::to_string(kMaxReplyBody) + " bytes";
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    f.body.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return {};
  }
  if (field == "bytesPerS") return number(f.bytesPerS, 1, kMaxBytesPerS);
  if (field == "enforce") {
    if (!v.isBool()) return "enforce: must be true or false";
    f.enforce = v.toBool();
    return {};
  }
  if (field == "delta") {
    const double d = v.isDouble() ? v.toDouble() * 1000 : 0;
    if (!std::isfinite(d) || d != std::round(d) || d == 0 || std::fabs(d) > 9999)
      return "delta: must be a price difference other than 0, from -9.999 to 9.999 with at most three decimals";
    f.deltaMilli = static_cast<int>(d);
    return {};
  }
  return std::string(field) + ": unknown field";
}

FaultParse Fail(std::string text) { return FaultParse{std::nullopt, std::move(text)}; }

}  // namespace

std::string_view KindName(FaultKind kind) {
  const KindShape* k = ShapeOf(kind);
  return k ? k->name : std::string_view("?");
}

std::optional<FaultKind> KindFromName(std::string_view name) {
  for (const KindShape& k : Kinds())
    if (k.name == name) return k.kind;
  return std::nullopt;
}

bool IsPointFault(FaultKind kind) {
  const KindShape* k = ShapeOf(kind);
  return k && k->point;
}

KindFields FieldsOf(FaultKind kind) {
  const KindShape* k = ShapeOf(kind);
  return k ? KindFields{k->required, k->optional} : KindFields{};
}

std::vector<FaultKind> AllKinds() {
  std::vector<FaultKind> out;
  for (const KindShape& k : Kinds()) out.push_back(k.kind);
  return out;
}

FaultParse ParseFault(const QJsonObject& object) {
  const QJsonValue kindValue = object.value("kind");
  if (kindValue.isUndefined()) return Fail("kind: missing (one of " + KindList() + ")");
  const std::optional<FaultKind> kind =
      kindValue.isString() ? KindFromName(kindValue.toString().toStdString()) : std::nullopt;
  if (!kind) return Fail("kind: unknown kind (one of " + KindList() + ")");
  const KindShape& shape = *ShapeOf(*kind);

  if (object.contains("version")) {
    const std::optional<int> version = WholeNumber(object.value("version"), 1, 2);
    if (!version) return Fail("version: must be 1 or 2");
  }
  Fault f;
  f.kind = *kind;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string field = it.key().toStdString();
    if (field == "kind" || field == "version" || field == "id") continue;
    const bool known = std::find(shape.required.begin(), shape.required.end(), field) != shape.required.end() ||
                       std::find(shape.optional.begin(), shape.optional.end(), field) != shape.optional.end();
    if (!known) return Fail(field + ": not a field of a " + std::string(shape.name) + " fault");
    if (std::string e = ReadField(field, it.value(), f); !e.empty()) return Fail(std::move(e));
  }
  for (std::string_view field : shape.required)
    if (!object.contains(QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()))))
      return Fail(std::string(field) + ": missing (a " + std::string(shape.name) + " fault needs it)");
  if (f.kind == FaultKind::Delay && object.contains("maxMs") && f.maxMs < f.ms)
    return Fail("maxMs: must not be below ms");
  return FaultParse{f, {}};
}

FaultParse ParseFaultJson(const QByteArray& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError)
    return Fail("not JSON: " + err.errorString().toStdString() + " at offset " + std::to_string(err.offset));
  if (!doc.isObject()) return Fail("a fault must be a JSON object");
  return ParseFault(doc.object());
}

FaultSetParse ParseFaultSet(const QByteArray& json) {
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError)
    return {{}, "not JSON: " + err.errorString().toStdString() + " at offset " + std::to_string(err.offset)};
  if (!doc.isArray()) return {{}, "a set of faults must be a JSON array of fault objects"};
  FaultSetParse out;
  const QJsonArray list = doc.array();
  if (list.size() > kMaxActiveFaults)
    return {{},
            "a set holds at most " + std::to_string(kMaxActiveFaults) + " faults, not " + std::to_string(list.size())};
  for (qsizetype i = 0; i < list.size(); ++i) {
    const std::string where = "fault " + std::to_string(i + 1) + ": ";
    if (!list[i].isObject()) return {{}, where + "must be a JSON object"};
    FaultParse p = ParseFault(list[i].toObject());
    if (!p.fault) return {{}, where + p.error};
    out.faults.push_back(*p.fault);
  }
  return out;
}

namespace {

// Decimal digits only: from_chars alone would take a sign.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<ClientEndpoint> ParseClientEndpoint(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // Four decimal parts 0..255 written as a connection's address is ("1.2.3.4", no leading
  // zero: "01.2.3.4" would never match one), nothing else.
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= address.size()) {
    const std::size_t dot = std::min(address.find('.', pos), address.size());
    const std::string_view part = address.substr(pos, dot - pos);
    int value = -1;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (!Digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') || ec != std::errc() ||
        end != part.data() + part.size() || value > 255)
      return std::nullopt;
    ++parts;
    pos = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  int p = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (!Digits(port) || port.size() > 5 || ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
    return std::nullopt;
  return ClientEndpoint{std::string(address), static_cast<std::uint16_t>(p)};
}

std::string ClientText(const ClientEndpoint& client) { return client.address + ":" + std::to_string(client.port); }

QJsonObject FaultToJson(const Fault& f) {
  QJsonObject o;
  if (f.id > 0) o["id"] = f.id;
  o["kind"] = QString::fromUtf8(KindName(f.kind).data(), static_cast<qsizetype>(KindName(f.kind).size()));
  // The version 2 members, only when given: a version 1 fault is written as it was.
  if (f.match) o["match"] = matching::MatchToJson(*f.match);
  if (f.times > 0) o["times"] = f.times;
  if (f.afterMs > 0) o["afterS"] = f.afterMs / 1000.0;
  if (f.forMs > 0) o["forS"] = f.forMs / 1000.0;
  if (f.probability < 1) o["probability"] = f.probability;
  if (f.seed) o["seed"] = static_cast<double>(*f.seed);
  if (IsPointFault(f.kind)) {
    o["fp"] = f.fp;
    if (f.enforce) o["enforce"] = true;
    if (f.kind == FaultKind::PriceMismatch) o["delta"] = f.deltaMilli / 1000.0;
    return o;
  }
  o["channel"] = f.channel;
  if (f.client) o["client"] = QString::fromStdString(ClientText(*f.client));
  switch (f.kind) {
    case FaultKind::Delay:
      o["ms"] = f.ms;
      if (f.maxMs > 0) o["maxMs"] = f.maxMs;
      if (f.broadcasts) o["broadcasts"] = true;
      break;
    case FaultKind::Split:
      o["bytes"] = f.bytes;
      o["gapMs"] = f.gapMs;
      break;
    case FaultKind::Corrupt:
      o["every"] = f.every;
      o["what"] = f.what == CorruptField::Checksum ? "checksum" : "length";
      break;
    case FaultKind::Drop: o["every"] = f.every; break;
    case FaultKind::Disconnect: o["when"] = f.when == DisconnectWhen::Now ? "now" : "next"; break;
    case FaultKind::Refuse: o["seconds"] = f.seconds; break;
    case FaultKind::Reply:
      o["bodyHex"] =
          QString::fromLatin1(QByteArray(f.body.data(), static_cast<qsizetype>(f.body.size())).toHex().toUpper());
      break;
    case FaultKind::Bandwidth: o["bytesPerS"] = f.bytesPerS; break;
    case FaultKind::Cut: o["bytes"] = f.bytes; break;
    case FaultKind::Close: o["how"] = f.how == CloseHow::Reset ? "reset" : "orderly"; break;
    default: break;
  }
  return o;
}

std::string Describe(const Fault& f) {
  std::string s(KindName(f.kind));
  std::string limits;
  if (f.match) limits += " matching " + f.match->text;
  if (f.probability < 1) limits += " with probability " + QString::number(f.probability).toStdString();
  if (f.times > 0) limits += ", " + std::to_string(f.times) + " times";
  if (f.afterMs > 0) limits += ", after " + QString::number(f.afterMs / 1000.0).toStdString() + " s";
  if (f.forMs > 0) limits += ", for " + QString::number(f.forMs / 1000.0).toStdString() + " s";
  if (IsPointFault(f.kind)) {
    s += " fp " + std::to_string(f.fp);
    if (f.enforce) s += " (enforced: refuses authorisation, no fuel flows)";
    if (f.kind == FaultKind::PriceMismatch)
      s += " price off by " + QString::number(f.deltaMilli / 1000.0, 'f', 3).toStdString();
    return s + limits;
  }
  switch (f.kind) {
    case FaultKind::Delay:
      s += " " + std::to_string(f.ms) + (f.maxMs > f.ms ? ".." + std::to_string(f.maxMs) : std::string()) + " ms";
      if (f.broadcasts) s += " (broadcasts too)";
      break;
    case FaultKind::Split:
      s += " into " + std::to_string(f.bytes) + "-byte pieces " + std::to_string(f.gapMs) + " ms apart";
      break;
    case FaultKind::Corrupt:
      s += std::string(" ") + (f.what == CorruptField::Checksum ? "checksum" : "length") + " of one frame in " +
           std::to_string(f.every);
      break;
    case FaultKind::Drop: s += " one reply in " + std::to_string(f.every); break;
    case FaultKind::Disconnect: s += f.when == DisconnectWhen::Now ? " now" : " after the next request"; break;
    case FaultKind::Refuse: s += " new connections for " + std::to_string(f.seconds) + " s"; break;
    case FaultKind::Reply: s += " with a body of " + std::to_string(f.body.size()) + " bytes"; break;
    case FaultKind::Bandwidth: s += " " + std::to_string(f.bytesPerS) + " bytes/s"; break;
    case FaultKind::Cut: s += " after " + std::to_string(f.bytes) + " bytes"; break;
    case FaultKind::Close: s += f.how == CloseHow::Reset ? " with a reset" : " orderly"; break;
    default: break;
  }
  s += f.channel == 0 ? " on all channels" : " on APC" + std::to_string(f.channel);
  if (f.client) s += " for " + ClientText(*f.client);
  return s + limits;
}

}  // namespace vantor::faults
