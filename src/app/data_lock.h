#pragma once
// One program per data folder: a lock on a file in the folder, held from the start to the
// end of the program and released by the kernel when the program ends in any way (a
// SIGKILL included), so a second program on the same folder is refused instead of
// writing the same state files.
#include <string>

namespace vantor::app {

// Creates the folder when missing and takes its lock ("vantor.lock"). Returns an empty
// text when the lock is held, otherwise why it could not be had.
std::string LockDataFolder(const std::string& dataDir);

}  // namespace vantor::app
