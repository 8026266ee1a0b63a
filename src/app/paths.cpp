/*
 * Works out folders as strings, mostly ending in "/" so that a name can be appended directly. The
 * environment decides the data folder and /proc/self/exe the program's own; the log folder follows
 * the options first, then whether the program's folder can be written.
 */
#include "app/paths.h"

#include "app/options.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vantor::app {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset, while /srv/data gives /srv/data/vantor/.
  if (xdg && *xdg == '/') return WithSlash(std::string(xdg)) + "vantor/";
  const char* home = std::getenv("HOME");
  return WithSlash(home && *home ? std::string(home) : std::string("/tmp")) + ".local/share/vantor/";
}

std::string ProgramDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return WithSlash(fs::current_path(ec).string());
  return WithSlash(exe.parent_path().string());
}

std::string ProgramFile() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? ProgramDir() + "vantor" : exe.string();
}

std::string DefaultLogDir(const std::string& dataDir) {
  const std::string dir = ProgramDir();
  return ::access(dir.c_str(), W_OK) == 0 ? dir : dataDir;
}

std::string LogDirOf(const ProgramOptions& options, const std::string& dataDir) {
  if (!options.logDir.empty()) return WithSlash(options.logDir);
  if (!options.dataDir.empty()) return WithSlash(dataDir);
  return DefaultLogDir(dataDir);
}

std::vector<std::string> SuiteFolders(const std::string& programDir) {
  // parent_path() here strips just the final slash: /usr/bin/ becomes /usr/bin, whose parent then
  // leads to /usr/share/vantor/scenarios.
  const fs::path dir = fs::path(WithSlash(programDir)).parent_path();
  return {(dir.parent_path() / "share" / "vantor" / "scenarios").lexically_normal().string(),
          (dir / "scenarios").lexically_normal().string()};
}

std::string ResolveScenarioPath(const std::string& path, const std::string& programDir) {
  if (path != kSuiteName) return path;
  for (const std::string& folder : SuiteFolders(programDir)) {
    // With an error code, a folder that can't be looked at is passed over instead of throwing.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
  }
  return {};
}

}  // namespace vantor::app
