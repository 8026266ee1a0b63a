#pragma once
// The program's command line and environment: a pure parser (arguments and a look-up of
// environment variables in, options or a message out), so that every rule is tested
// without starting anything. One table holds every option: its name, its value, its
// environment variable and its help text; the help is written from it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/stdout_log.h"
#include "forecourt/as_controller.h"
#include "journal/journal.h"

namespace vantor::app {

struct ProgramOptions {
  bool headless = false;
  bool help = false;
  bool version = false;
  bool decode = false;           // --decode [FILE]: write a traffic log readably, then exit
  std::string decodeFile;        // empty or "-": standard input
  bool health = false;           // --health [URL]: ask a running program whether it is healthy
  std::string healthUrl;         // empty: the API these options describe
  bool mcp = false;              // --mcp [URL]: an MCP server on stdio over a running program's API
  std::string mcpUrl;            // empty: the API these options describe
  std::uint16_t apiPort = 5080;  // 0: no control API
  std::string apiBind = "127.0.0.1";
  std::string apiToken;      // empty: none (allowed only on a loopback bind)
  std::string apiTokenFile;  // the token is read from this file at start
  std::string dataDir;       // empty: the default data folder
  std::string logDir;        // empty: the data folder when given, else the default
  std::string listen;        // IPv4 address of the POS channels; empty: all
  std::string upstream;      // proxy mode: the controller's IPv4 address or host name; empty: none
  double speed = 1;          // flow speed, 1..100
  std::string faultsFile;    // faults switched on at start; empty: none
  std::size_t journalSize = journal::kDefaultCapacity;        // entries kept; 0: no journal, no checks
  std::vector<std::string> scenarios;                         // scenario files or folders, run in order (headless)
  std::string report;                                         // the JUnit XML report of the scenarios; empty: none
  emulator::LogKinds logStdout = 0;                           // kinds of log entries copied to stdout; 0: none
  emulator::LogFormat logFormat = emulator::LogFormat::Text;  // the copy's format
  int maxPosConnections = 2048;                               // POS connections on the three channels together
  int maxChannelConnections = 1024;                           // POS connections on each channel
  forecourt::AsController asController;                       // the controller's own way where asked for
  bool registerPath = false;                                  // record the program's path in the per-user settings file
  // The report of a run (see report/): its HTML page, its result as JSON, and the
  // commands that draw a report from a result written earlier or compare two of them.
  std::string reportHtml;            // --report-html FILE; empty: none
  std::string result;                // --result FILE; empty: none
  std::string reportFrom;            // --from RESULT: draw the report from it, then exit
  std::vector<std::string> compare;  // --compare A B: the two results, then exit
  // The robustness sweep of the POS that connects (see sweep/), with the POS's patience.
  bool sweep = false;
  int sweepPatienceMs = 5000;
};

struct ParsedOptions {
  ProgramOptions options;
  std::string error;                         // not empty: what is wrong; the program prints it and exits with 2
  std::vector<std::string> fromEnvironment;  // the options whose value a variable gave

  // How a message names where an option's value came from: the option ("--faults") or
  // its variable ("VANTOR_FAULTS").
  std::string SourceOf(std::string_view option) const;
};

// The value of an environment variable, null when it is not set.
using Environment = std::function<const char*(const char* name)>;

// args: the arguments after the program name. Every option but the commands (--decode,
// --health, --mcp, --help, --version) may also be given by its environment variable; an option
// on the command line wins over its variable, and a variable set to the empty text counts
// as not set. A bad value is refused with the option's or the variable's name.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const Environment& env);
// The same with VANTOR_API_TOKEN as the only variable set (envToken; null: unset).
ParsedOptions ParseOptions(const std::vector<std::string>& args, const char* envToken);

// One option as the help and the manual show it.
struct OptionInfo {
  std::string_view name;      // "--speed"
  std::string_view value;     // "F", "[FILE]"; empty for a flag
  std::string_view variable;  // "VANTOR_SPEED"; empty for a command
  std::string_view help;      // one or more lines
};
const std::vector<OptionInfo>& OptionList();

// Whether an address is a loopback one: 127.0.0.0/8, ::1 or "localhost".
bool IsLoopbackAddress(const std::string& address);

// The --help text of the program named `program`.
std::string Usage(std::string_view program);

}  // namespace vantor::app
