// vantor --faults FILE: a bad set stops the program before anything starts, with the
// place and field of the fault at fault and exit code 2.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vantor::test {
namespace {

// Runs the built program through the shell with a faults file and checks that it rejects the file.
// RunWithFaults reduces the run to an exit status and the text on stderr. The test feeds it
// several kinds of bad input, looks for a matching message in that text, and then checks that no
// init.dat appeared.
struct ProgramRun {
  int status;
  std::string err;
};

ProgramRun RunWithFaults(const TempDir& dir, const std::string& file) {
  // Redirection order matters: stderr takes over the pipe first, then stdout goes to /dev/null, so
  // err holds stderr alone. Both home variables point into the temporary directory.
  const std::string cmd = "XDG_DATA_HOME='" + dir.dir() + "' HOME='" + dir.dir() + "' '" + VANTOR_PROGRAM +
                          "' --headless --faults '" + file + "' 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ProgramRun out{};
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out.err += buf;
  const int st = p ? ::pclose(p) : -1;
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(FaultsOption, ABadSetExitsWithCode2AndSaysWhatIsWrong) {
  TempDir dir;
  struct Case {
    const char* content;  // nullptr: no such file
    const char* message;
  };
  for (const Case& c : {Case{R"([{"kind": "delay", "channel": 1}])", "fault 1: ms: missing"},
                        Case{R"([{"kind": "silent", "channel": 1}, {"kind": "offline", "fp": 99}])", "fault 2: fp:"},
                        Case{R"([{"kind": "reject", "channel": 1, "probability": 3}])", "fault 1: probability:"},
                        Case{"not json", "not JSON"}, Case{nullptr, "cannot read the file"}}) {
    const std::string path = (dir.path() / "faults.json").string();
    // The path is shared by the cases, so the nullptr case would otherwise read the file left by
    // the one before.
    std::remove(path.c_str());
    if (c.content) std::ofstream(path) << c.content;
    const ProgramRun r = RunWithFaults(dir, path);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vantor" / "init.dat")) << "nothing started";
  }
}

}  // namespace
}  // namespace vantor::test
