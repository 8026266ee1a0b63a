#pragma once
// Starting the control API from the program's options, for the desktop and the headless
// run alike.
#include <QString>
#include <memory>

#include "app/options.h"

namespace vantor::api {
class ApiServer;
}

namespace vantor::app {

class Site;

struct StartedApi {
  std::unique_ptr<api::ApiServer> server;  // null: no API (port 0, or it could not listen)
  QString error;                           // why it could not listen
};

// Creates and starts the API over the site unless its port is 0. A port that cannot be
// had is reported as a POS channel that cannot listen is (status text and traffic log);
// the emulator runs on without the API, and the server is null.
StartedApi StartApi(Site& site, const ProgramOptions& options);

}  // namespace vantor::app
