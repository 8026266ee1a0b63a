// vantor_serving_pos: a healthy POS in a process of its own, on the broadcast channel of a
// running vantor: it logs on, authorises every point that calls, and locks, reads and
// clears every sale (the tests' POS), so that a site with the customer generator running
// fuels without pause for as long as a measurement needs.
//
//   vantor_serving_pos [--host 127.0.0.1] [--port 5002]
//
// Prints "serving" once logged on; on SIGTERM or SIGINT prints "authorised=N cleared=M"
// and exits 0 (1 when it cannot log on or the server closes the connection).
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "support/test_pos.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string host = "127.0.0.1";
  int port = 5002;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--host") {
      host = argv[i + 1];
    } else if (key == "--port") {
      port = std::stoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: vantor_serving_pos [--host H] [--port P]\n");
      return 2;
    }
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  try {
    vantor::test::TestPos pos(static_cast<std::uint16_t>(port), host);
    std::printf("serving\n");
    std::fflush(stdout);
    while (!gStop && pos.client().connected() && !pos.client().closedByPeer())
      pos.ServeUntil([] { return gStop != 0; }, 200);
    std::printf("authorised=%d cleared=%d\n", pos.authorised(), pos.cleared());
    return gStop ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor_serving_pos: %s\n", e.what());
    return 1;
  }
}
