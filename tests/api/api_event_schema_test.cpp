// The event stream as the OpenAPI document describes it: Event is a oneOf of one schema
// per event type, told apart by `type`; every type the stream can send has its schema, and
// the events of a real session (a POS, a fuelling, a fault) each match theirs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <bit>
#include <cmath>

#include "api/event_stream.h"
#include "api_site.h"
#include "scenario/scenarios.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

QJsonObject Resolve(const QJsonObject& doc, const QString& ref) {
  QJsonValue v = doc;
  for (const QString& part : ref.mid(2).split('/')) v = v.toObject().value(part);
  return v.toObject();
}

bool HasType(const QJsonValue& v, const QString& type) {
  if (type == "object") return v.isObject();
  if (type == "array") return v.isArray();
  if (type == "string") return v.isString();
  if (type == "boolean") return v.isBool();
  if (type == "number") return v.isDouble();
  if (type == "integer") return v.isDouble() && std::floor(v.toDouble()) == v.toDouble();
  return false;
}

// Adds to `errors` where `v` breaks `schema`, for the parts of JSON Schema the document
// uses: $ref, allOf, oneOf, type, nullable, enum, required, properties,
// additionalProperties: false, items, minimum, maximum and pattern.
void Check(const QJsonObject& doc, const QJsonValue& v, QJsonObject schema, const QString& at, QStringList& errors) {
  if (schema.contains("$ref")) schema = Resolve(doc, schema["$ref"].toString());
  for (const QJsonValue& part : schema["allOf"].toArray()) Check(doc, v, part.toObject(), at, errors);
  if (schema.contains("oneOf")) {
    int matches = 0;
    for (const QJsonValue& part : schema["oneOf"].toArray()) {
      QStringList partErrors;
      Check(doc, v, part.toObject(), at, partErrors);
      matches += partErrors.isEmpty() ? 1 : 0;
    }
    if (matches != 1) errors << QString("%1: matches %2 of its oneOf").arg(at).arg(matches);
  }
  if (v.isNull() && schema["nullable"].toBool()) return;
  if (schema.contains("type") && !HasType(v, schema["type"].toString())) {
    errors << QString("%1: not of type %2").arg(at, schema["type"].toString());
    return;
  }
  if (schema.contains("enum") && !schema["enum"].toArray().contains(v)) errors << at + ": not one of its enum";
  if (schema.contains("minimum") && v.toDouble() < schema["minimum"].toDouble()) errors << at + ": below its minimum";
  if (schema.contains("maximum") && v.toDouble() > schema["maximum"].toDouble()) errors << at + ": above its maximum";
  if (schema.contains("pattern") && !QRegularExpression(schema["pattern"].toString()).match(v.toString()).hasMatch())
    errors << at + ": does not match its pattern";
  const QJsonObject o = v.toObject();
  for (const QJsonValue& name : schema["required"].toArray())
    if (!o.contains(name.toString())) errors << QString("%1: no %2").arg(at, name.toString());
  const QJsonObject properties = schema["properties"].toObject();
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (properties.contains(it.key()))
      Check(doc, it.value(), properties[it.key()].toObject(), at + "." + it.key(), errors);
    else if (schema["additionalProperties"] == QJsonValue(false))
      errors << QString("%1: %2 is not in its schema").arg(at, it.key());
  }
  if (schema.contains("items")) {
    const QJsonArray items = v.toArray();
    for (qsizetype i = 0; i < items.size(); ++i)
      Check(doc, items[i], schema["items"].toObject(), QString("%1[%2]").arg(at).arg(i), errors);
  }
}

// The event schemas by the type they describe, as Event's discriminator maps them.
QJsonObject EventSchemas(ApiSite& site, QJsonObject& doc) {
  doc = site.Get("/api/v1/openapi.json").json();
  return Resolve(doc, "#/components/schemas/Event/discriminator/mapping");
}

TEST(ApiEventSchema, EveryTypeTheStreamSendsHasASchemaNamedByItsType) {
  ApiSite site;
  QJsonObject doc;
  const QJsonObject mapping = EventSchemas(site, doc);
  const QJsonObject event = Resolve(doc, "#/components/schemas/Event");
  EXPECT_EQ(event["discriminator"].toObject()["propertyName"], "type");

  QSet<QString> oneOf, mapped;
  for (const QJsonValue& part : event["oneOf"].toArray()) oneOf.insert(part.toObject()["$ref"].toString());
  unsigned covered = 0;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    mapped.insert(it.value().toString());
    // A type the stream knows, one of its own.
    const auto mask = api::ParseEventTypes(it.key(), true);
    ASSERT_TRUE(mask.has_value()) << it.key().toStdString();
    EXPECT_EQ(std::popcount(*mask), 1) << it.key().toStdString();
    covered |= *mask;
    // Its schema requires `type` and allows that type alone.
    const QJsonObject schema = Resolve(doc, it.value().toString());
    EXPECT_TRUE(schema["required"].toArray().contains("type")) << it.key().toStdString();
    const QJsonObject type = schema["properties"].toObject()["type"].toObject();
    EXPECT_EQ(type["enum"].toArray(), QJsonArray{it.key()}) << it.key().toStdString();
  }
  EXPECT_EQ(oneOf, mapped);
  // Every type a listener can be sent (a listener without `types` gets them all) has one.
  EXPECT_EQ(covered, static_cast<unsigned>(api::kAllEvents));
}

TEST(ApiEventSchema, TheEventsOfARealSessionMatchTheirSchemas) {
  ApiSite site;
  EventListener all(site, "");
  auto pos = site.LogOn();
  ASSERT_EQ(site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  pos->SendBody(AuthoriseVolume(1, 120));
  ASSERT_TRUE(PumpUntil([&] { return site.Get("/api/v1/points/1").json()["state"] == "Starting"; }));
  ASSERT_EQ(site.Post("/api/v1/points/1/dispense", R"({"volume": "1.00"})").status, 200);
  const HttpAnswer fault = site.Post("/api/v1/faults", R"({"kind": "drop", "channel": 2, "every": 1})");
  ASSERT_EQ(fault.status, 201);
  pos->SendBody(TData{0x02, 0x04, 0x00});  // acknowledged, were the reply not dropped
  ASSERT_TRUE(PumpUntil([&] {
    for (const QJsonObject& m : all.OfType("fault"))
      if (m["event"] == "acted") return true;
    return false;
  }));
  ASSERT_EQ(site.Delete(QString("/api/v1/faults/%1").arg(fault.json()["id"].toInt())).status, 200);
  // A request before any logon: the checks' finding.
  auto early = site.Connect(1);
  early->SendBody(TData{0x01, 0x15, 0x00, 0x01});
  ASSERT_TRUE(PumpUntil([&] { return !all.OfType("finding").empty(); }));
  // A scenario with a prompt: its start, steps, prompt and end.
  ASSERT_EQ(site.Post("/api/v1/scenarios",
                      R"({"version": 1, "name": "s", "steps": [{"prompt": {"text": "t", "action": {"do": "x"}}}]})")
                .status,
            202);
  ASSERT_TRUE(PumpUntil([&] {
    for (const QJsonObject& m : all.OfType("scenario"))
      if (m["event"] == "finished") return true;
    return false;
  }));
  pos.reset();
  ASSERT_TRUE(PumpUntil([&] {
    for (const QJsonObject& m : all.OfType("client"))
      if (m["event"] == "disconnected") return true;
    return false;
  }));

  QJsonObject doc;
  const QJsonObject mapping = EventSchemas(site, doc);
  const QJsonObject event = Resolve(doc, "#/components/schemas/Event");
  QSet<QString> seen;
  for (const QJsonObject& m : all.messages) {
    const QString type = m["type"].toString();
    seen.insert(type);
    QStringList errors;
    Check(doc, m, event, type, errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  }
  // The session had an event of every type.
  const QStringList types = mapping.keys();
  EXPECT_EQ(seen, QSet<QString>(types.begin(), types.end()));
}

}  // namespace
}  // namespace vantor::test
