#pragma once
// The coverage as JSON, the form GET /api/v1/coverage answers and a run's result carries:
//   {"from", "next", "truncated", "clients": [...],
//    "requests": [{"name", "subcode", "allPoints", "count", "points": [...]}],
//    "replies": [{"name", "count"}], "broadcasts": [{"name", "count"}],
//    "rejections": [{"request", "reason", "state", "count"}],
//    "states": [{"state", "count", "requests": [{"name", "count"}]}],
//    "faults": [{"kind", "count"}], "checks": [{"code", "judged", "findings"}],
//    "never": {"requests": [{"name", "subcode", "allPoints"}], "broadcasts", "states",
//              "faults", "checks"}}
// Read back (from a result file, which anyone may have written) with every member checked
// and every list bounded: what is not as written is left out.
#include <QJsonObject>

#include "coverage/coverage.h"

namespace vantor::coverage {

QJsonObject ToJson(const Coverage& c);
Coverage FromJson(const QJsonObject& o);

}  // namespace vantor::coverage
