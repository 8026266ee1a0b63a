// vantor: a forecourt controller emulator. Serves the controller's TCP/IP protocol on
// ports 5001, 5002 and 5005 and simulates up to 20 fuelling points, driven from a window
// or, with --headless, by the protocol alone.
//
// The same entry point builds two programs: `vantor` (VANTOR_WITH_WINDOW defined), with
// the window, and `vantor-headless`, without Qt Gui and Widgets, for servers and
// container images, which always runs as `vantor --headless` does.
#ifdef VANTOR_WITH_WINDOW
#include <QApplication>
#endif
#include <QCoreApplication>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/descriptor_reserve.h"
#include "common/file_io.h"
#include "common/guarded_application.h"
#include "common/uncaught.h"
#include "faults/fault.h"
#include "logging/log_to_file.h"
#include "net/ip_address.h"
#include "api/api_server.h"
#include "app/api_start.h"
#include "app/site.h"
#ifdef VANTOR_WITH_WINDOW
#include "app/desktop.h"
#endif
#include "app/health_check.h"
#include "app/mcp_server.h"
#include "inspector/decode_command.h"
#include "emulator/emulator.h"
#include "app/headless.h"
#include "app/data_lock.h"
#include "app/descriptors.h"
#include "app/options.h"
#include "app/paths.h"
#include "app/run_report.h"
#include "app/scenario_run.h"
#include "app/started.h"
#include "app/sweep_run.h"
#include "app/token_file.h"

namespace {

const char* const kTitle = "Forecourt Controller Emulator";
// A fault set holds at most 64 faults; a file of this size holds them many times over.
constexpr std::size_t kMaxFaultFileBytes = 1u << 20;
#ifdef VANTOR_WITH_WINDOW
const char* const kProgram = "vantor";
#else
const char* const kProgram = "vantor-headless";
#endif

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
// the traffic log as "UNCAUGHT EXCEPTION". Once started, the program says "ready" on
// standard output when every port listens; headless, a port it cannot have stops it with
// exit code 3 (the window shows what does not listen and goes on).
template <class App, class Runner>
int Run(int argc, char** argv, const vantor::emulator::EmulatorOptions& options,
        const vantor::app::ProgramOptions& program, std::vector<vantor::scenario::Scenario> scenarioList,
        Runner runner) {
  using namespace vantor::app;
  App app(argc, argv);
  App::setApplicationName(kTitle);
  Site site(options);
  vantor::SetUncaughtExceptionHandler(
      [&](const std::string& text) { site.emulator().Log("UNCAUGHT EXCEPTION", text); });
  const StartedApi api = StartApi(site, program);
  std::unique_ptr<ScenarioSession> session;
  if (!scenarioList.empty())
    session = std::make_unique<ScenarioSession>(site.emulator(), site.scenarios(), std::move(scenarioList), program,
                                                &site.customers());
  std::unique_ptr<SweepSession> sweep;
  if (program.sweep)
    sweep = std::make_unique<SweepSession>(site.emulator(), site.scenarios(), site.sweep(), program, &site.customers());
  const auto started = [&]() -> int {
    const std::vector<std::string> failures = ListenFailures(site.emulator(), api.server.get(), program, api.error);
    if (failures.empty()) {
      std::printf("%s\n", ReadyLine(site.emulator(), api.server.get(), program).c_str());
      std::fflush(stdout);
      if (session) session->Start();
      if (sweep) sweep->Start();
      return 0;
    }
    for (const std::string& f : failures) std::fprintf(stderr, "vantor: cannot listen on %s\n", f.c_str());
    return program.headless ? 3 : 0;
  };
  const int rc = runner(site, started, QString::fromStdString(ApiUrl(api.server.get(), program)));
  vantor::SetUncaughtExceptionHandler({});
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantor::app;
  using vantor::emulator::EmulatorOptions;
  const ParsedOptions parsed =
      ParseOptions(std::vector<std::string>(argv + 1, argv + argc), [](const char* name) { return std::getenv(name); });
  ProgramOptions program = parsed.options;
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, parsed.error.c_str(), kProgram);
    return 2;
  }
  if (program.decode)
    return vantor::inspector::RunDecodeCommand(program.decodeFile,
                                               program.dataDir.empty() ? DefaultDataDir() : WithSlash(program.dataDir));
  if (program.help) {
    std::fputs(Usage(kProgram).c_str(), stdout);
    return 0;
  }
  if (program.version) {
    std::printf("%s %s\n", kProgram, VANTOR_VERSION);
    return 0;
  }
  if (!program.reportFrom.empty()) return RunReportFromCommand(program);
  if (!program.compare.empty()) return RunCompareCommand(program);
  if (program.health)
    return RunHealthCheck(program.healthUrl.empty() ? DefaultHealthUrl(program) : program.healthUrl, stdout);
  if (program.mcp) {
    std::string token = program.apiToken;
    if (!program.apiTokenFile.empty()) {
      const TokenFileRead read = ReadTokenFile(program.apiTokenFile);
      if (!read.error.empty()) {
        std::fprintf(stderr, "%s: %s %s: %s\n", kProgram, parsed.SourceOf("--api-token-file").c_str(),
                     program.apiTokenFile.c_str(), read.error.c_str());
        return 2;
      }
      token = read.token;
    }
    QCoreApplication app(argc, argv);
    return RunMcpServer(program.mcpUrl.empty() ? DefaultApiUrl(program) : program.mcpUrl, token, stdin, stdout);
  }
#ifdef VANTOR_WITH_WINDOW
  const bool headless = program.headless;
#else
  const bool headless = true;
#endif
  if (!headless && !HasDisplay()) {
    std::fputs("vantor: no display found; run 'vantor --headless' to serve the protocol without a window\n", stderr);
    return 1;
  }

  if (!program.apiTokenFile.empty() && program.apiPort != 0) {
    // Read once, here; the file is not looked at again.
    const TokenFileRead read = ReadTokenFile(program.apiTokenFile);
    if (!read.error.empty()) {
      std::fprintf(stderr, "%s: %s %s: %s\n", kProgram, parsed.SourceOf("--api-token-file").c_str(),
                   program.apiTokenFile.c_str(), read.error.c_str());
      return 2;
    }
    program.apiToken = read.token;
  }
  std::string upstreamAddress;
  if (!program.upstream.empty()) {
    if (!headless) {
      std::fprintf(stderr, "%s: %s runs with --headless\n", kProgram, parsed.SourceOf("--upstream").c_str());
      return 2;
    }
    // A host name is resolved once, here, so that no connect of the event loop waits for
    // a name service.
    upstreamAddress = vantor::net::ResolveIPv4(program.upstream);
    if (upstreamAddress.empty()) {
      std::fprintf(stderr, "%s: %s %s: no IPv4 address found for that name\n", kProgram,
                   parsed.SourceOf("--upstream").c_str(), program.upstream.c_str());
      return 2;
    }
  }
  if (program.sweep && !headless) {
    std::fprintf(stderr, "%s: %s runs with --headless\n", kProgram, parsed.SourceOf("--sweep").c_str());
    return 2;
  }
  std::vector<vantor::scenario::Scenario> scenarioList;
  if (!program.scenarios.empty()) {
    if (!headless) {
      std::fprintf(stderr, "%s: %s runs with --headless\n", kProgram, parsed.SourceOf("--scenario").c_str());
      return 2;
    }
    // `suite` names the ready-made scenarios, wherever this program finds them.
    for (std::string& path : program.scenarios) {
      if (path != kSuiteName) continue;
      path = ResolveScenarioPath(path, ProgramDir());
      if (path.empty()) {
        std::string looked;
        for (const std::string& folder : SuiteFolders(ProgramDir())) looked += (looked.empty() ? "" : ", ") + folder;
        std::fprintf(stderr, "%s: %s suite: the ready-made scenarios are not here (looked in %s)\n", kProgram,
                     parsed.SourceOf("--scenario").c_str(), looked.c_str());
        return 2;
      }
    }
    // Every file is read and checked before anything starts: a bad one runs nothing.
    ScenarioFiles files = LoadScenarioFiles(program.scenarios, ProgramCheckers());
    if (!files.error.empty()) {
      std::fprintf(stderr, "%s\n", files.error.c_str());
      return 2;
    }
    scenarioList = std::move(files.scenarios);
  }
  RaiseOpenFileLimit();
  // Standard output and error may be pipes whose reader goes away (a container's log, a
  // CI job's service, `| head`): the program says what it has to say there and goes on.
  std::signal(SIGPIPE, SIG_IGN);
  vantor::FillDescriptorReserve(kSpareDescriptors);
  EmulatorOptions options;
  options.caps = PosConnectionCaps(program.maxChannelConnections, program.maxPosConnections, CurrentOpenFileLimit(),
                                   program.apiPort != 0);
  options.dataDir = program.dataDir.empty() ? DefaultDataDir() : WithSlash(program.dataDir);
  options.listenAddress = program.listen;
  options.upstream = upstreamAddress;
  options.speed = program.speed;
  options.journalSize = program.journalSize;
  options.stdoutLog = {program.logStdout, program.logFormat, STDOUT_FILENO};
  options.asController = program.asController;
  options.logDir = LogDirOf(program, options.dataDir);
  options.programFile = ProgramFile();
  options.registerExePath = program.registerPath;
  if (!program.faultsFile.empty()) {
    // A bad set changes nothing: the emulator does not start. Only a regular file of a
    // bounded size is read (a FIFO would hold the start, /dev/zero would fill the memory).
    const vantor::NamedFile file = vantor::ReadNamedFile(program.faultsFile, kMaxFaultFileBytes);
    const vantor::faults::FaultSetParse set =
        file.ok() ? vantor::faults::ParseFaultSet(QByteArray::fromStdString(file.bytes))
                  : vantor::faults::FaultSetParse{{}, "cannot read the file: " + file.error};
    if (!set.ok()) {
      std::fprintf(stderr, "%s: %s %s: %s\n", kProgram, parsed.SourceOf("--faults").c_str(), program.faultsFile.c_str(),
                   set.error.c_str());
      return 2;
    }
    options.faults = set.faults;
  }
  // One program per data folder: a second one on the same folder would write over the
  // first one's state files.
  if (const std::string held = LockDataFolder(options.dataDir); !held.empty()) {
    std::fprintf(stderr, "vantor: %s\n", held.c_str());
    return 3;
  }
  // Relative log names (the log writer's own "LogLogFile.Txt") land beside vantor.log.
  vantor::logging::TLogToFile::SetProgramDir(options.logDir);

  try {
#ifdef VANTOR_WITH_WINDOW
    if (!headless)
      return Run<QApplication>(argc, argv, options, program, {},
                               [](Site& site, const auto& started, const QString& apiUrl) {
                                 return RunDesktop(site.emulator(), {apiUrl, {}, started, &site.scenarios()});
                               });
#endif
    return Run<vantor::GuardedApplication<QCoreApplication>>(
        argc, argv, options, program, std::move(scenarioList),
        [](Site& site, const auto& started, const QString&) { return RunHeadless(site.emulator(), started); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantor: %s\n", e.what());
    return 1;
  }
}
