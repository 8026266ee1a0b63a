/*
 * Starts the program through a shell, with its home and configuration folders inside a temporary
 * folder. WaitReady stores the ready line from the output, and ReadyField then picks single values
 * out of it.
 */
#include "support/program_site.h"

#include <cstdlib>

#include "support/event_loop.h"

namespace vantor::test {

ProgramSite::ProgramSite(const std::string& program, std::vector<std::string> options) {
  bool dataGiven = false;
  // Stops one short, since the option needs a value after it; if it is given twice, dataDir_ takes
  // the last.
  for (std::size_t i = 0; i + 1 < options.size(); ++i)
    if (options[i] == "--data-dir") {
      dataGiven = true;
      dataDir_ = options[i + 1];
    }
  if (!dataGiven) {
    dataDir_ = home_.dir() + "data/";
    options.insert(options.begin(), {"--data-dir", dataDir_});
  }
  // Standard error joins standard output, so a test reads what the program says on both.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", program, "--headless"};
  // The shell takes the program as $0 and the rest as $@, and exec replaces it, so the child
  // becomes the program itself.
  argv.insert(argv.end(), options.begin(), options.end());
  const std::string home = home_.dir();
  process_ = std::make_unique<ChildProcess>(argv, [home] {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  });
}

bool ProgramSite::WaitReady(int timeoutMs) {
  if (!ready_.empty()) return true;
  if (!process_->WaitForOutput("vantor: ready:", timeoutMs)) return false;
  const std::string& out = process_->Output();
  const auto at = out.find("vantor: ready:");
  const auto end = out.find('\n', at);
  if (end == std::string::npos) {
    PumpUntil([&] { return process_->Output().find('\n', at) != std::string::npos; }, timeoutMs);
    return WaitReady(0);
  }
  ready_ = out.substr(at, end - at);
  return true;
}

std::string ProgramSite::ReadyField(const std::string& key) const {
  // The blanks keep a key from matching inside a longer word. In "ready: pos 1, api 2, log F",
  // "api" gives "2"; before the line is stored, the result is empty.
  const auto at = ready_.find(" " + key + " ");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 2;
  const auto end = ready_.find(',', from);
  return ready_.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace vantor::test
