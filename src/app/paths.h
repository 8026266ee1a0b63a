#pragma once
// Where the program keeps its files: the data folder, the program's own folder and the
// folder of the logs. The one place these are decided, for every command of the program.
#include <string>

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

}  // namespace vantor::app
