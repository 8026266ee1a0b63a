/*
 * Turns the program's options into a listening API server over the site, or into an error text
 * that also reaches the uncaught-exception handler and the emulator's API status.
 */
#include "app/api_start.h"

#include <stdexcept>

#include "api/api_server.h"
#include "app/site.h"
#include "common/uncaught.h"

namespace vantor::app {

StartedApi StartApi(Site& site, const ProgramOptions& options) {
  if (options.apiPort == 0) return {};
  api::ApiOptions api;
  api.bind = QString::fromStdString(options.apiBind);
  api.port = options.apiPort;
  api.token = QByteArray::fromStdString(options.apiToken);
  auto server = std::make_unique<api::ApiServer>(site.emulator(), site.ForApi(), api);
  if (server->Listen()) return {std::move(server), {}};
  const QString text = QString("API (%1 port %2) not listening: %3").arg(api.bind).arg(api.port).arg(server->error());
  // HandleUncaughtException takes an exception_ptr, so the text is thrown and caught on the spot
  // to have one.
  try {
    throw std::runtime_error(text.toStdString());
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
  site.emulator().SetApiStatus(text);
  return {nullptr, server->error()};
}

}  // namespace vantor::app
