#pragma once
// The web console's files, served from the resources under ":/web" on the API's own port.
// Only the files shipped there are served: a name is looked up as it stands, with no
// folders, so no request can reach anything else.
#include <QByteArray>
#include <QString>
#include <optional>

namespace vantor::api {

struct StaticFile {
  QByteArray body;
  QByteArray contentType;
};

// Whether a request path is the console's rather than the API's (everything outside /api/ but
// the metrics, /metrics).
bool IsConsolePath(const QString& path);

// The file for a request path ("/" is index.html); nullopt when there is none.
std::optional<StaticFile> ConsoleFile(const QString& path);

// Headers every console file is sent with: no sniffing, no caching across versions, the
// page may load and connect only to its own origin and may not be framed by another page
// (a frame could otherwise trick a click onto a pump).
inline constexpr const char* kConsoleSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace vantor::api
