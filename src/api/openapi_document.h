#pragma once
// The control API's OpenAPI document, as the program holds it (built in from
// src/api/openapi.json, with the bounds of the table of limits written into the schemas
// that name one, and served at GET /api/v1/openapi.json): for the fronts that describe the
// API's routes to others, such as the MCP server's tools.
#include <QJsonObject>

namespace vantor::api {

// The document; an empty object should the program have been built without it.
QJsonObject OpenApiDocument();

}  // namespace vantor::api
