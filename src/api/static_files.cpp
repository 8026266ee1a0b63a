/*
 * Tells the web console's request paths from the API's and reads the console's files out of the
 * compiled-in resources, with a content type chosen by extension.
 */
#include "api/static_files.h"

#include <QFile>
#include <QRegularExpression>

// The resources of a static library are registered by hand, outside any namespace.
static void InitConsoleResources() { Q_INIT_RESOURCE(vantor_web); }

namespace vantor::api {
namespace {

QByteArray ContentType(const QString& name) {
  if (name.endsWith(".html")) return "text/html; charset=utf-8";
  if (name.endsWith(".js")) return "text/javascript; charset=utf-8";
  if (name.endsWith(".css")) return "text/css; charset=utf-8";
  if (name.endsWith(".png")) return "image/png";
  if (name.endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

// "/apis" is the console's; "/api" and "/api/x" are not.
bool IsConsolePath(const QString& path) { return path != "/api" && !path.startsWith("/api/") && path != "/metrics"; }

std::optional<StaticFile> ConsoleFile(const QString& path) {
  // Runs once, on the first call and before any lookup: a static library's resources are not found
  // until they are registered.
  static const bool registered = (InitConsoleResources(), true);
  (void)registered;
  // "/app.js" gives "app.js"; "/a/b.js" and "/app.min.js" do not match.
  static const QRegularExpression kName(QStringLiteral("^/([A-Za-z0-9_-]+\\.[a-z]+)$"));
  QString name;
  if (path == "/" || path == "/index.html") {
    name = QStringLiteral("index.html");
  } else {
    const auto m = kName.match(path);
    if (!m.hasMatch()) return std::nullopt;
    name = m.captured(1);
  }
  QFile file(":/web/" + name);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return StaticFile{file.readAll(), ContentType(name)};
}

}  // namespace vantor::api
