// vantor: a forecourt controller emulator. Serves the controller's TCP/IP protocol on
// ports 5001, 5002 and 5005 and simulates up to 20 fuelling points, driven from a window
// or, with --headless, by the protocol alone.
#include <QApplication>
#include <QCoreApplication>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "common/uncaught.h"
#include "logging/log_to_file.h"
#include "gui/desktop.h"
#include "inspector/decode_command.h"
#include "simulator/emulator.h"
#include "simulator/headless.h"

namespace {

const char* const kTitle = "Forecourt Controller Emulator";

const char* kUsage =
    "Usage: vantor [--headless]\n"
    "       vantor --decode [FILE]\n"
    "A forecourt controller emulator for testing POS software.\n"
    "POS clients connect on TCP ports 5001, 5002 (broadcasts) and 5005.\n"
    "\n"
    "  --headless   run without a window: protocol server and simulator only;\n"
    "               SIGINT or SIGTERM closes it and saves the fuelling-point states\n"
    "  --decode [FILE]  write the traffic log FILE (standard input when none or '-')\n"
    "               as one readable line per frame, then exit\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Data folder: $XDG_DATA_HOME/vantor/ (default ~/.local/share/vantor/).\n"
    "Traffic log: vantor.log in the program's folder, or in the data folder when the\n"
    "program's folder is not writable.\n";

// Every POS connection holds a descriptor, and so do the log and state files while they
// are written. The usual soft limit of 1024 would leave no room beyond about a thousand
// connections, so the soft limit is lifted towards the hard one (at most 65536).
void RaiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t wanted = rl.rlim_max == RLIM_INFINITY ? rlim_t{65536} : std::min<rlim_t>(rl.rlim_max, 65536);
  if (rl.rlim_cur >= wanted) return;
  rl.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

bool HasDisplay() {
  for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v && *v) return true;
  }
  return false;
}

// Runs the emulator under an application object of the given kind (a QCoreApplication
// without a window, a QApplication with one); errors that escape an event handler go to
// the traffic log as "UNCAUGHT EXCEPTION".
template <class App>
int Run(int argc, char** argv, const vantor::simulator::EmulatorOptions& options,
        int (*runner)(vantor::simulator::Emulator&)) {
  App app(argc, argv);
  App::setApplicationName(kTitle);
  vantor::simulator::Emulator emulator(options);
  vantor::SetUncaughtExceptionHandler(
      [&](const std::string& text) { emulator.sim().DoLog("UNCAUGHT EXCEPTION", text); });
  const int rc = runner(emulator);
  vantor::SetUncaughtExceptionHandler({});
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--decode") {
      return vantor::inspector::RunDecodeCommand(i + 1 < argc ? argv[i + 1] : "");
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("vantor %s\n", VANTOR_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "vantor: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!headless && !HasDisplay()) {
    std::fputs("vantor: no display found; run 'vantor --headless' to serve the protocol without a window\n",
               stderr);
    return 1;
  }

  RaiseOpenFileLimit();
  using namespace vantor::simulator;
  EmulatorOptions options;
  options.dataDir = DefaultDataDir();
  options.logDir = DefaultLogDir(options.dataDir);
  // Relative log names (the log writer's own "LogLogFile.Txt") land beside vantor.log.
  vantor::logging::TLogToFile::SetProgramDir(options.logDir);

  try {
    return headless ? Run<QCoreApplication>(argc, argv, options, RunHeadless)
                    : Run<QApplication>(argc, argv, options, RunDesktop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor: %s\n", e.what());
    return 1;
  }
}
