// The headless program as an image or a service manager runs it: configured by its
// environment alone, checked with its own --health, stopped with SIGTERM; built without
// Qt's graphical libraries.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/pos_client.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

// A program that a signal ended, or that popen could not start, keeps -1, a value no real exit
// code can take, as those lie in 0..255.
struct ProgramRun {
  int status = -1;  // the exit code; -1 when it did not exit
  std::string out;  // standard output and error
};

// Runs the program to its end with these variables added to the environment.
ProgramRun RunProgram(const std::string& program, const Variables& variables, const std::string& args = "") {
  std::string cmd = "env";
  // The single quotes keep the shell from splitting or expanding a value, so a path with blanks
  // arrives whole. A value that itself holds a single quote would end the quoting early.
  for (const auto& [name, value] : variables) cmd += " '" + name + "=" + value + "'";
  // The arguments go in unquoted for the shell to split, so a caller quotes those that need it.
  // Standard error joins standard output because popen reads only the latter.
  cmd += " '" + program + "' " + args + " 2>&1";
  ProgramRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int st = p ? ::pclose(p) : -1;
  // When popen fails, st is -1, which WIFEXITED does not count as an exit, so the result is -1
  // here too.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(HeadlessProgram, TakesItsOptionsFromTheEnvironmentAndAnswersItsHealthCheck) {
  TempDir home;
  const std::string data = (home.path() / "site").string();
  const Variables site{{"VANTOR_LISTEN", "127.0.0.74"},
                       {"VANTOR_API_BIND", "127.0.0.74"},
                       {"VANTOR_DATA_DIR", data},
                       {"VANTOR_SPEED", "5"},
                       {"HOME", home.dir()}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child only, so the test process keeps its own environment. The program then gets
    // no arguments at all, which leaves these variables as its sole configuration.
    for (const auto& [name, value] : site) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(VANTOR_HEADLESS_PROGRAM, "vantor-headless", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);

  // The same variables tell --health where to ask.
  ProgramRun health;
  // The program needs time to open its ports, so failing checks are expected at first. The
  // deadline is looked at between runs and does not cut a running check short.
  for (QDeadlineTimer deadline(15000); !deadline.hasExpired(); QThread::msleep(50)) {
    health = RunProgram(VANTOR_HEADLESS_PROGRAM, site, "--health");
    if (health.status == 0) break;
  }
  EXPECT_EQ(health.status, 0) << health.out;
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(health.out.rfind("200 {", 0), 0u) << health.out;
  EXPECT_NE(health.out.find("\"status\":\"ok\""), std::string::npos) << health.out;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "init.dat"));
  PosClient pos;
  EXPECT_NO_THROW(pos.Connect(5001, "127.0.0.74"));
  pos.Close();

  // The wait below has no time limit, so a program that ignored SIGTERM would hang the test here.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // With the program gone the same check must end with 1, which differs from the 2 of a refused
  // variable.
  health = RunProgram(VANTOR_HEADLESS_PROGRAM, site, "--health");
  EXPECT_EQ(health.status, 1);
  EXPECT_NE(health.out.find("cannot connect"), std::string::npos) << health.out;
}

TEST(HeadlessProgram, ABadVariableStopsItBeforeItStartsWithExitCode2) {
  TempDir home;
  const std::string faults = (home.path() / "faults.json").string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program reads it.
  std::ofstream(faults) << R"([{"kind": "drop", "channel": 3, "every": 2}])";
  struct Case {
    Variables variables;
    std::string message;
  };
  for (const Case& c : {Case{{{"VANTOR_SPEED", "fast"}}, "VANTOR_SPEED wants a number 1..100, not 'fast'"},
                        Case{{{"VANTOR_API_PORT", "-1"}}, "VANTOR_API_PORT wants a port"},
                        Case{{{"VANTOR_FAULTS", faults}}, "VANTOR_FAULTS " + faults + ": fault 1: channel"}}) {
    Variables v = c.variables;
    v.emplace_back("VANTOR_DATA_DIR", home.dir() + "/data");
    v.emplace_back("VANTOR_LISTEN", "127.0.0.75");
    v.emplace_back("HOME", home.dir());
    const ProgramRun r = RunProgram(VANTOR_HEADLESS_PROGRAM, v);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The data folder was never created beforehand, so its absence shows that the program refused
    // the variable before touching its data.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "data")) << "nothing started";
  }
}

TEST(HeadlessProgram, NeedsNeitherQtGuiNorWidgets) {
  const auto libraries = [](const char* program) {
    return RunProgram("/usr/bin/ldd", {}, std::string("'") + program + "'").out;
  };
  const std::string headless = libraries(VANTOR_HEADLESS_PROGRAM);
  // Shows that ldd really listed something; on empty output the two checks for absence below would
  // pass without proving anything.
  ASSERT_NE(headless.find("libQt6Core"), std::string::npos) << headless;
  EXPECT_EQ(headless.find("libQt6Gui"), std::string::npos) << headless;
  EXPECT_EQ(headless.find("libQt6Widgets"), std::string::npos) << headless;
  // The counterpart with the windowed program shows that this library name does turn up in ldd's
  // output when it is linked.
  EXPECT_NE(libraries(VANTOR_PROGRAM).find("libQt6Widgets"), std::string::npos);
}

}  // namespace
}  // namespace vantor::test
