#include "api/openapi_document.h"

#include <QFile>
#include <QJsonDocument>

#include "api/limits_json.h"

// The resources of a static library are registered by hand, outside any namespace.
static void InitOpenApiResource() { Q_INIT_RESOURCE(api); }

namespace vantor::api {

QJsonObject OpenApiDocument() {
  // Written once: the file and the table of limits are the program's own.
  static const QJsonObject document = [] {
    InitOpenApiResource();
    QFile file(QStringLiteral(":/api/openapi.json"));
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return WithLimits(QJsonDocument::fromJson(file.readAll()).object()).toObject();
  }();
  return document;
}

}  // namespace vantor::api
