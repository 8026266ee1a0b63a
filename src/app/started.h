#pragma once
// What the program says once it has started: the one "ready" line a script waits for, or
// every listening address that could not be had.
#include <QString>
#include <string>
#include <vector>

namespace vantor::emulator {
class Emulator;
}
namespace vantor::api {
class ApiServer;
}

namespace vantor::app {

struct ProgramOptions;

// The addresses that do not listen: "127.0.0.2:5001 (APC1): Address already in use", and
// the API's. Empty when everything listens.
std::vector<std::string> ListenFailures(const emulator::Emulator& emulator, const api::ApiServer* api,
                                        const ProgramOptions& options, const QString& apiError);

// The API's address as a URL ("http://127.0.0.1:5080/"); empty without an API.
std::string ApiUrl(const api::ApiServer* api, const ProgramOptions& options);

// "vantor: ready: pos 127.0.0.1 ports 5001 5002 5005, api http://127.0.0.1:5080/,
// data /srv/site2/, log /srv/site2/vantor.log"
std::string ReadyLine(const emulator::Emulator& emulator, const api::ApiServer* api, const ProgramOptions& options);

}  // namespace vantor::app
