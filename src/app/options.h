#pragma once
// The program's command line: a pure parser (arguments and the environment in, options
// or a message out), so that every rule is tested without starting anything.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::app {

struct ProgramOptions {
  bool headless = false;
  bool help = false;
  bool version = false;
  bool decode = false;              // --decode [FILE]: write a traffic log readably, then exit
  std::string decodeFile;           // empty or "-": standard input
  std::uint16_t apiPort = 5080;     // 0: no control API
  std::string apiBind = "127.0.0.1";
  std::string apiToken;             // empty: none (allowed only on a loopback bind)
  std::string apiTokenFile;         // the token is read from this file at start
  std::string dataDir;              // empty: the default data folder
  std::string logDir;               // empty: the data folder when given, else the default
  std::string listen;               // IPv4 address of the POS channels; empty: all
  double speed = 1;                 // flow speed, 1..100
  std::string faultsFile;           // faults switched on at start; empty: none
};

struct ParsedOptions {
  ProgramOptions options;
  std::string error;  // not empty: what is wrong; the program prints it and exits with 2
};

// args: the arguments after the program name. envToken: the value of VANTOR_API_TOKEN,
// null when unset; --api-token wins over it.
ParsedOptions ParseOptions(const std::vector<std::string>& args, const char* envToken);

// Whether an address is a loopback one: 127.0.0.0/8, ::1 or "localhost".
bool IsLoopbackAddress(const std::string& address);

// The --help text.
extern const char* const kUsage;

}  // namespace vantor::app
