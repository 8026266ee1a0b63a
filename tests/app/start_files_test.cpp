// The files the program reads at start that a user names or leaves in the data folder:
// only a regular file of a bounded size is taken; a FIFO never holds the start, a device
// never fills the memory, and a damaged configuration is set aside for the default.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/private_network.h"
#include "support/program_site.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int status = -1;  // the exit code; -1 when it did not exit in time
  std::string out;
};

// Runs the program with these arguments, for at most 20 seconds.
ProgramRun Program(const TempDir& home, const std::string& args) {
  const std::string cmd = "XDG_DATA_HOME='" + home.dir() + "' HOME='" + home.dir() + "' timeout -s KILL 20 '" +
                          VANTOR_PROGRAM + "' --headless --api-port 0 " + args + " 2>&1";
  ProgramRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int st = p ? ::pclose(p) : -1;
  r.status = WIFEXITED(st) && WEXITSTATUS(st) != 137 ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(StartFiles, AFaultSetOrAScenarioThatIsNoRegularFileIsRefusedAtOnce) {
  TempDir home;
  const std::string fifo = (home.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string args;
    std::string said;
  };
  const Case cases[] = {
      {"--faults /dev/zero",
       "vantor: --faults /dev/zero: cannot read the file: it is a character device, not a "
       "regular file"},
      {"--faults " + fifo, "vantor: --faults " + fifo + ": cannot read the file: it is a FIFO, not a regular file"},
      {"--scenario /dev/zero", "/dev/zero: it is a character device, neither a scenario file nor a folder of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = Program(home, c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(home.path() / "vantor" / "init.dat")) << "nothing started";
}

// A 3-byte init.dat ends inside the first grade's record: it is set aside as init.dat.bad
// and the default forecourt takes its place, as for a file that cannot be read.
TEST(StartFiles, AnInitDatThatEndsInsideARecordIsSetAsideForTheDefault) {
  PrivateNetwork net;
  if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  TempDir home;
  const fs::path data = home.path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "init.dat", std::ios::binary) << "abc";
  ProgramSite site(VANTOR_PROGRAM, {"--listen", "127.0.0.2", "--api-port", "0", "--data-dir", data.string()});
  ASSERT_TRUE(site.WaitReady()) << site.Output();
  const std::string said = site.Output();
  EXPECT_NE(said.find("vantor: init.dat of 3 bytes ends inside the record of grade 1"), std::string::npos) << said;
  EXPECT_NE(said.find("init.dat.bad"), std::string::npos) << said;
  EXPECT_EQ(fs::file_size(data / "init.dat.bad"), 3u);
  EXPECT_EQ(fs::file_size(data / "init.dat"), 223u) << "the default forecourt was not written";
}

}  // namespace
}  // namespace vantor::test
