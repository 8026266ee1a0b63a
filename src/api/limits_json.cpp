/*
 * Renders the table of limits as JSON, either whole or written into the schemas that name a limit.
 * Both ways pass each bound through Bound, so a limit looks the same in the listing and in a
 * schema. WithLimits walks the tree and leaves the choice of keywords to WriteBounds.
 */
#include "api/limits_json.h"

#include <QJsonArray>

#include "common/limits.h"

namespace vantor::api {
namespace {

// Whole limits go out as JSON integers, decimal ones as doubles.
QJsonValue Bound(const limits::Limit& limit, double bound) {
  if (limit.kind == limits::Kind::Whole) return static_cast<qint64>(bound);
  return bound;
}

const limits::Limit* LimitNamed(const QJsonObject& schema, const char* key) {
  const QJsonValue name = schema.value(QLatin1String(key));
  return name.isString() ? limits::Find(name.toString().toStdString()) : nullptr;
}

void WriteBounds(QJsonObject& schema, const limits::Limit& limit) {
  // A schema without a type counts as neither text nor list, so it gets the numeric keywords.
  const QString type = schema.value("type").toString();
  const bool text = type == QLatin1String("string");
  const bool list = type == QLatin1String("array");
  const char* low = text ? "minLength" : list ? "minItems" : "minimum";
  const char* high = text ? "maxLength" : list ? "maxItems" : "maximum";
  // A text or a list of no length at least says nothing.
  if (!(text || list) || limit.min > 0) schema.insert(QLatin1String(low), Bound(limit, limit.min));
  schema.insert(QLatin1String(high), Bound(limit, limit.max));
  if (limit.aboveMin && !(text || list)) schema.insert("exclusiveMinimum", true);
}

}  // namespace

QJsonObject LimitsJson() {
  QJsonObject all;
  for (const limits::Limit* l : limits::All())
    all.insert(QString::fromLatin1(l->name), QJsonObject{{"min", Bound(*l, l->min)},
                                                         {"max", Bound(*l, l->max)},
                                                         {"kind", l->kind == limits::Kind::Whole ? "whole" : "decimal"},
                                                         {"unit", QString::fromLatin1(l->unit)},
                                                         {"text", QString::fromStdString(limits::Text(*l))},
                                                         {"aboveMin", l->aboveMin}});
  return QJsonObject{{"limits", all}};
}

// Works on copies and returns the new tree; the argument stays as it was. Scalars come back
// unchanged, which ends the recursion.
QJsonValue WithLimits(const QJsonValue& schema) {
  if (schema.isArray()) {
    QJsonArray out;
    for (const QJsonValue item : schema.toArray()) out.append(WithLimits(item));
    return out;
  }
  if (!schema.isObject()) return schema;
  QJsonObject out = schema.toObject();
  // The children are done before this schema's own bounds go in, so no key is inserted while the
  // iterator is in use.
  for (auto it = out.begin(); it != out.end(); ++it) it.value() = WithLimits(it.value());
  if (const limits::Limit* l = LimitNamed(out, "x-limit")) WriteBounds(out, *l);
  if (const limits::Limit* l = LimitNamed(out, "x-limit-count")) {
    // Both ends take the upper bound, which fixes the length: a limit of 1..4 gives exactly 4
    // items.
    out.insert("minItems", Bound(*l, l->max));
    out.insert("maxItems", Bound(*l, l->max));
  }
  return out;
}

}  // namespace vantor::api
