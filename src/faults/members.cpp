#include "faults/members.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "matching/match.h"

namespace vantor::faults {
namespace {

// Where a fault may act (a fault's point is written "from 1 to 20", as it always was).
constexpr limits::Limit kFaultPoint{.name = limits::kPoint.name,
                                    .min = limits::kPoint.min,
                                    .max = limits::kPoint.max,
                                    .words = limits::kFaultWholeWords};

// A whole number lo..hi.
std::optional<int> WholeNumber(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

Member ChannelMember() {
  return {"channel",
          [](const QJsonValue& v, Fault& f) -> std::string {
            const std::optional<int> n = WholeNumber(v, 0, 5);
            if (!n || (*n != 0 && *n != 1 && *n != 2 && *n != 5)) return "channel: must be 1, 2, 5 or 0 (all channels)";
            f.channel = *n;
            return {};
          },
          [](const Fault& f, QJsonObject& o) { o["channel"] = f.channel; }};
}

Member ClientMember() {
  return {"client",
          [](const QJsonValue& v, Fault& f) -> std::string {
            const std::optional<ClientEndpoint> c =
                v.isString() ? ParseClientEndpoint(v.toString().toStdString()) : std::nullopt;
            if (!c) return "client: must be \"address:port\" (an IPv4 address and a port 1..65535)";
            f.client = *c;
            return {};
          },
          [](const Fault& f, QJsonObject& o) {
            if (f.client) o["client"] = QString::fromStdString(ClientText(*f.client));
          }};
}

Member MatchMember() {
  return {"match",
          [](const QJsonValue& v, Fault& f) -> std::string {
            matching::MatchParse m = matching::ParseMatch(v, "match");
            if (!m.match) return m.error;
            f.match = std::move(m.match);
            return {};
          },
          [](const Fault& f, QJsonObject& o) {
            if (f.match) o["match"] = matching::MatchToJson(*f.match);
          }};
}

// afterS may be 0 (switched on at once); forS must be above 0, and a time below a
// millisecond counts as one.
Member SecondsMember(std::string_view name, int Fault::*ms, const limits::Limit& limit) {
  return {name,
          [name, ms, &limit](const QJsonValue& v, Fault& f) -> std::string {
            const double d = v.isDouble() ? v.toDouble() : -1;
            if (!std::isfinite(d) || !limits::Takes(limit, d))
              return std::string(name) + ": must be " + limits::Text(limit);
            f.*ms = static_cast<int>(std::llround(d * 1000));
            if (limit.aboveMin && f.*ms == 0) f.*ms = 1;
            return {};
          },
          [name, ms](const Fault& f, QJsonObject& o) {
            if (f.*ms > 0) o[Latin1(name)] = f.*ms / 1000.0;
          }};
}

Member ProbabilityMember() {
  return {"probability",
          [](const QJsonValue& v, Fault& f) -> std::string {
            const double d = v.isDouble() ? v.toDouble() : -1;
            if (!std::isfinite(d) || d < 0 || d > 1) return "probability: must be a number from 0 to 1";
            f.probability = d;
            return {};
          },
          [](const Fault& f, QJsonObject& o) {
            if (f.probability < 1) o["probability"] = f.probability;
          }};
}

Member SeedMember() {
  return {"seed",
          [](const QJsonValue& v, Fault& f) -> std::string {
            const double d = v.isDouble() ? v.toDouble() : -1;
            if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 4294967295.0)
              return "seed: must be a whole number from 0 to 4294967295";
            f.seed = static_cast<std::uint32_t>(d);
            return {};
          },
          [](const Fault& f, QJsonObject& o) {
            if (f.seed) o["seed"] = static_cast<double>(*f.seed);
          }};
}

// Decimal digits only: from_chars alone would take a sign.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Member WholeMember(std::string_view name, int Fault::*field, const limits::Limit& limit, Written written) {
  return {name,
          [name, field, &limit](const QJsonValue& v, Fault& f) -> std::string {
            const std::optional<int> n = WholeNumber(v, limit.Min(), limit.Max());
            if (!n) return std::string(name) + ": must be " + limits::Text(limit);
            f.*field = *n;
            return {};
          },
          [name, field, written](const Fault& f, QJsonObject& o) {
            static const Fault defaults;
            if (written == Written::Always || f.*field != defaults.*field) o[Latin1(name)] = f.*field;
          }};
}

Member FlagMember(std::string_view name, bool Fault::*field) {
  return {name,
          [name, field](const QJsonValue& v, Fault& f) -> std::string {
            if (!v.isBool()) return std::string(name) + ": must be true or false";
            f.*field = v.toBool();
            return {};
          },
          [name, field](const Fault& f, QJsonObject& o) {
            if (f.*field) o[Latin1(name)] = true;
          }};
}

std::vector<Member> TargetNeeds(Target target) {
  if (target == Target::Point) return {WholeMember("fp", &Fault::fp, kFaultPoint)};
  return {ChannelMember()};
}

std::vector<Member> TargetMayHave(Target target) {
  if (target == Target::Point) return {};
  return {ClientMember()};
}

std::vector<Member> LimitMembers(Limits limits) {
  std::vector<Member> out;
  if (limits == Limits::Aimed) out.push_back(MatchMember());
  if (limits != Limits::Timed) {
    out.push_back(WholeMember("times", &Fault::times, limits::kFaultTimes, Written::WhenSet));
    out.push_back(ProbabilityMember());
    out.push_back(SeedMember());
  }
  out.push_back(SecondsMember("afterS", &Fault::afterMs, limits::kFaultAfterS));
  out.push_back(SecondsMember("forS", &Fault::forMs, limits::kFaultForS));
  return out;
}

Member EveryMember() { return WholeMember("every", &Fault::every, limits::kFaultEvery); }

std::string ChannelWords(const Fault& f) {
  std::string s = f.channel == 0 ? " on all channels" : " on APC" + std::to_string(f.channel);
  if (f.client) s += " for " + ClientText(*f.client);
  return s;
}

std::string LimitWords(const Fault& f) {
  std::string s;
  if (f.match) s += " matching " + f.match->text;
  if (f.probability < 1) s += " with probability " + QString::number(f.probability).toStdString();
  if (f.times > 0) s += ", " + std::to_string(f.times) + " times";
  if (f.afterMs > 0) s += ", after " + QString::number(f.afterMs / 1000.0).toStdString() + " s";
  if (f.forMs > 0) s += ", for " + QString::number(f.forMs / 1000.0).toStdString() + " s";
  return s;
}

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

}  // namespace vantor::faults
