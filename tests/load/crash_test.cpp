// Crash safety: the whole program without a window runs in a process of its own (the
// crash driver), booking and settling sales without pause, and is killed with SIGKILL at
// a random moment; then every state file must load, "fp.states" must be whole and no
// stored transaction torn. The same folder goes through kill after kill, so every
// restart starts from what the previous kill left.
#include <gtest/gtest.h>
#include <signal.h>

#include <QThread>
#include <cstdio>
#include <random>
#include <string>

#include "child_process.h"
#include "support/temp_dir.h"

using namespace vantor::test;

namespace {

const std::string kDriver = VANTOR_CRASH_DRIVER;

// The last value of "key=" in a text, 0 when absent.
long LastValue(const std::string& text, const std::string& key) {
  const std::size_t at = text.rfind(key + "=");
  return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}

void KillAtRandomMoments(int kills, unsigned seed) {
  TempDir dir;
  const std::string folder = dir.dir();
  // The first start writes the default forecourt; a few sales are booked and it closes.
  const ChildResult first = RunChild({kDriver, "run", folder, "--sales", "3", "--seed", "1"}, 60000);
  ASSERT_EQ(first.exitCode, 0) << first.out;

  std::mt19937 rng(seed);
  long sales = 0, unreferenced = 0;
  for (int k = 1; k <= kills; ++k) {
    ChildProcess run({kDriver, "run", folder, "--seed", std::to_string(seed + static_cast<unsigned>(k))});
    ASSERT_TRUE(run.WaitForOutput("ready", 30000)) << "restart " << k << ": " << run.Output();
    const int ms = 5 + static_cast<int>(rng() % 400);
    QThread::msleep(static_cast<unsigned long>(ms));
    const ChildResult r = run.Kill(SIGKILL);
    ASSERT_EQ(r.signal, SIGKILL) << "the driver ended before the kill: " << r.out;
    sales += LastValue(r.out, "sales");
    const ChildResult check = RunChild({kDriver, "check", folder}, 60000);
    ASSERT_EQ(check.exitCode, 0) << "after kill " << k << ", " << ms << " ms after the start: " << check.out;
    unreferenced += LastValue(check.out, "unreferenced_last_sale");
  }
  std::printf("%d kills, %ld sales booked between them, %ld killed between storing a sale and saving its point\n",
              kills, sales, unreferenced);
  // The kills landed in a stream of sales, not in an idle program.
  EXPECT_GT(sales, kills);
}

TEST(Crash, StateFilesStayWholeWhenTheProgramIsKilledAtRandomMoments) { KillAtRandomMoments(25, 100); }

// The same with many more kills; labelled slow, outside the default test run.
TEST(CrashLong, StateFilesStayWholeThroughFourHundredKills) { KillAtRandomMoments(400, 1000); }

}  // namespace
