#pragma once
// Where the program keeps its files: the data folder, the program's own folder and the
// folder of the logs. The one place these are decided, for every command of the program.
#include <string>
#include <vector>

namespace vantor::app {

struct ProgramOptions;

// The data folder: $XDG_DATA_HOME/vantor/, by default ~/.local/share/vantor/.
std::string DefaultDataDir();
// The folder of the running program, ending in "/", and the program file itself.
std::string ProgramDir();
std::string ProgramFile();
// Where the logs go by default: the program's folder when it is writable, else the data
// folder.
std::string DefaultLogDir(const std::string& dataDir);
// Where the logs of a start go: --log-dir when given; else the data folder when
// --data-dir is given (so sites started side by side from one program keep their logs
// apart); else DefaultLogDir.
std::string LogDirOf(const ProgramOptions& options, const std::string& dataDir);
// A folder name ending in "/".
std::string WithSlash(std::string dir);

// What `--scenario suite` names: the ready-made scenarios.
inline constexpr const char* kSuiteName = "suite";
// The folders the suite is looked for in, from the program's folder, in order: the
// package's (programDir/../share/vantor/scenarios, /usr/share/vantor/scenarios for
// /usr/bin) and a build tree's (programDir/scenarios, a link to the source's scenarios/
// that the build makes beside the programs).
std::vector<std::string> SuiteFolders(const std::string& programDir);
// A --scenario path as the program reads it: `suite` becomes the first of SuiteFolders
// that is a folder (empty when none is), any other path stays as given (`./suite` names
// a folder of that name).
std::string ResolveScenarioPath(const std::string& path, const std::string& programDir);

}  // namespace vantor::app
