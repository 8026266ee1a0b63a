/*
 * Composes the text that reports how a start went, from the servers as they are now and the
 * options as they were asked for. ListenFailures names requested addresses, while ReadyLine and
 * ApiUrl ask the running servers for their ports.
 */
#include "app/started.h"

#include "api/api_server.h"
#include "app/options.h"
#include "emulator/emulator.h"
#include "net/socket_errors.h"
#include "protocol/protocol_server.h"

namespace vantor::app {
namespace {

std::string PosAddress(const ProgramOptions& options) { return options.listen.empty() ? "0.0.0.0" : options.listen; }

// A colon marks an IPv6 address, which a URL needs in brackets to keep it apart from the port.
std::string HostInUrl(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

std::vector<std::string> ListenFailures(const emulator::Emulator& emulator, const api::ApiServer* api,
                                        const ProgramOptions& options, const QString& apiError) {
  std::vector<std::string> out;
  const protocol::TProtocolServer* server = emulator.server();
  for (int n : protocol::kChannels) {
    // Without a server err stays 0, so the test below lets every channel through and each is
    // listed as not running.
    const int err = server ? server->ListenError(n) : 0;
    if (server && err == 0) continue;
    // The port is the base plus the channel number: base 5000 and channel 1 give 5001.
    out.push_back(PosAddress(options) + ":" + std::to_string(emulator.options().basePort + n) + " (APC" +
                  std::to_string(n) + "): " + (err ? net::SocketErrorText(err) : "the protocol server is not running"));
  }
  // Port 0 means no API was asked for, so its absence is no failure.
  if (options.apiPort != 0 && !api)
    out.push_back(options.apiBind + ":" + std::to_string(options.apiPort) + " (API): " + apiError.toStdString());
  return out;
}

std::string ApiUrl(const api::ApiServer* api, const ProgramOptions& options) {
  if (!api) return {};
  return "http://" + HostInUrl(options.apiBind) + ":" + std::to_string(api->port()) + "/";
}

std::string ReadyLine(const emulator::Emulator& emulator, const api::ApiServer* api, const ProgramOptions& options) {
  std::string line = "vantor: ready: pos " + PosAddress(options) + " ports";
  if (const protocol::TProtocolServer* server = emulator.server())
    for (int n : protocol::kChannels) line += " " + std::to_string(server->ChannelPort(n));
  line += ", api " + (api ? ApiUrl(api, options) : std::string("off"));
  line += ", data " + emulator.options().dataDir + ", log " + emulator.LogFilePath();
  return line;
}

}  // namespace vantor::app
