/*
 * Creates the data folder and takes an exclusive lock on a file in it.
 */
#include "app/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vantor::app {

std::string LockDataFolder(const std::string& dataDir) {
  std::error_code ec;
  // The error is not looked at here: without a usable folder the open below fails and gives the
  // reason.
  std::filesystem::create_directories(dataDir, ec);
  const std::string file = (std::filesystem::path(dataDir) / "vantor.lock").string();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open " + file + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return "the data folder " + dataDir + " is in use by another vantor";
    return "cannot lock " + file + ": " + std::strerror(err);
  }
  // The descriptor stays open, and the lock held, until the program ends.
  return {};
}

}  // namespace vantor::app
