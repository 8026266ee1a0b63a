#pragma once
// The real program as a site, for end-to-end tests: started headless with the given
// options (a data folder of the test's own unless they name one), its standard output
// collected, until it says "ready" or ends. Run it inside a PrivateNetwork, so that its
// fixed ports meet no other program.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vantor::test {

class ProgramSite {
 public:
  ProgramSite(const std::string& program, std::vector<std::string> options);

  // Pumps the event loop until the program says ready (true) or ends (false).
  bool WaitReady(int timeoutMs = 20000);
  // The ready line ("vantor: ready: pos ... log FILE"), once said.
  const std::string& readyLine() const { return ready_; }
  // What the program said so far, on standard output and standard error.
  const std::string& Output() { return process_->Output(); }
  ChildProcess& process() { return *process_; }
  const std::string& dataDir() const { return dataDir_; }
  // The folder the program has as its home ($HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME).
  std::string home() const { return home_.dir(); }

  // The value that follows `key ` in the ready line ("api" -> "http://...:5080/").
  std::string ReadyField(const std::string& key) const;

 private:
  TempDir home_;
  std::string dataDir_;
  std::unique_ptr<ChildProcess> process_;
  std::string ready_;
};

}  // namespace vantor::test
