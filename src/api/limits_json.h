#pragma once
// The table of limits (common/limits.h) as the control API hands it out: the body of
// GET /api/v1/limits, from which the web console takes the bounds of its inputs, and the
// bounds of the OpenAPI document, whose schemas name their limit instead of repeating it.
#include <QJsonObject>
#include <QJsonValue>

namespace vantor::api {

// {"limits": {"speed": {"min": 1, "max": 100, "kind": "decimal", "unit": "", "text": "a
// number 1..100", "aboveMin": false}, ...}}
QJsonObject LimitsJson();

// A schema tree with the bounds of its limits written in: a schema with "x-limit": NAME
// gets minimum and maximum (exclusiveMinimum when the bound itself is refused), or
// minLength and maxLength for a text, or minItems and maxItems for an array; one with
// "x-limit-count": NAME, as many items as the limit's upper bound. The names stay, so a
// reader of the document finds the limit in GET /api/v1/limits.
QJsonValue WithLimits(const QJsonValue& schema);

}  // namespace vantor::api
