#include "faults/fault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <utility>

#include "faults/kind.h"

namespace vantor::faults {
namespace {

std::string KindList() {
  std::string out;
  for (const Kind* k : Kinds()) out += (out.empty() ? "" : ", ") + std::string(k->name());
  return out;
}

std::vector<std::string_view> Names(const std::vector<Member>& members) {
  std::vector<std::string_view> out;
  out.reserve(members.size());
  for (const Member& m : members) out.push_back(m.name);
  return out;
}

FaultParse Fail(std::string text) { return FaultParse{std::nullopt, std::move(text)}; }

// Reads a JSON document: the reason it is none, or nothing.
std::string ReadJson(const QByteArray& json, QJsonDocument& doc) {
  QJsonParseError err{};
  doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError)
    return "not JSON: " + err.errorString().toStdString() + " at offset " + std::to_string(err.offset);
  return {};
}

}  // namespace

std::string_view KindName(FaultKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  return k < Kinds().size() ? Kinds()[k]->name() : std::string_view("?");
}

std::optional<FaultKind> KindFromName(std::string_view name) {
  const Kind* k = KindNamed(name);
  return k ? std::optional<FaultKind>(k->kind()) : std::nullopt;
}

bool IsPointFault(FaultKind kind) { return KindOf(kind).target() == Target::Point; }

KindFields FieldsOf(FaultKind kind) {
  const Kind& k = KindOf(kind);
  return KindFields{Names(k.needs()), Names(k.mayHave())};
}

std::vector<FaultKind> AllKinds() {
  std::vector<FaultKind> out;
  out.reserve(Kinds().size());
  for (const Kind* k : Kinds()) out.push_back(k->kind());
  return out;
}

FaultParse ParseFault(const QJsonObject& object) {
  const QJsonValue kindValue = object.value("kind");
  if (kindValue.isUndefined()) return Fail("kind: missing (one of " + KindList() + ")");
  const Kind* kind = kindValue.isString() ? KindNamed(kindValue.toString().toStdString()) : nullptr;
  if (!kind) return Fail("kind: unknown kind (one of " + KindList() + ")");

  if (object.contains("version")) {
    const QJsonValue v = object.value("version");
    if (!v.isDouble() || (v.toDouble() != 1 && v.toDouble() != 2)) return Fail("version: must be 1 or 2");
  }
  Fault f;
  f.kind = kind->kind();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string field = it.key().toStdString();
    if (field == "kind" || field == "version" || field == "id") continue;
    const Member* member = kind->MemberNamed(field);
    if (!member) return Fail(field + ": not a field of a " + std::string(kind->name()) + " fault");
    if (std::string e = member->read(it.value(), f); !e.empty()) return Fail(std::move(e));
  }
  for (const Member& m : kind->needs())
    if (!object.contains(Latin1(m.name)))
      return Fail(std::string(m.name) + ": missing (a " + std::string(kind->name()) + " fault needs it)");
  if (std::string e = kind->Check(f, object); !e.empty()) return Fail(std::move(e));
  return FaultParse{f, {}};
}

FaultParse ParseFaultJson(const QByteArray& json) {
  QJsonDocument doc;
  if (std::string e = ReadJson(json, doc); !e.empty()) return Fail(std::move(e));
  if (!doc.isObject()) return Fail("a fault must be a JSON object");
  return ParseFault(doc.object());
}

FaultSetParse ParseFaultSet(const QByteArray& json) {
  QJsonDocument doc;
  if (std::string e = ReadJson(json, doc); !e.empty()) return {{}, std::move(e)};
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

QJsonObject FaultToJson(const Fault& f) {
  const Kind& kind = KindOf(f.kind);
  QJsonObject o;
  if (f.id > 0) o["id"] = f.id;
  o["kind"] = Latin1(kind.name());
  for (const std::vector<Member>* list : {&kind.needs(), &kind.mayHave()})
    for (const Member& m : *list) m.write(f, o);
  return o;
}

std::string Describe(const Fault& f) {
  const Kind& kind = KindOf(f.kind);
  std::string s(kind.name());
  if (kind.target() == Target::Point) s += " fp " + std::to_string(f.fp);
  s += kind.Words(f);
  if (kind.target() == Target::Channel) s += ChannelWords(f);
  return s + LimitWords(f);
}

}  // namespace vantor::faults
