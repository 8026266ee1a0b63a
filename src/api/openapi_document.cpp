#include "api/openapi_document.h"

#include <QFile>
#include <QJsonDocument>

// The resources of a static library are registered by hand, outside any namespace.
static void InitOpenApiResource() { Q_INIT_RESOURCE(api); }

namespace vantor::api {

QJsonObject OpenApiDocument() {
  InitOpenApiResource();
  QFile file(QStringLiteral(":/api/openapi.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace vantor::api
