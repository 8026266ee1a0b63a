// Crash safety: the whole program without a window runs in a process of its own (the
// crash driver), booking and settling sales without pause, and is killed with SIGKILL at
// a random moment; then every state file must load, "fp.states" must be whole and no
// stored transaction torn. The same folder goes through kill after kill, so every
// restart starts from what the previous kill left.
//
// The traffic log the same way: the driver serves a POS, is killed right after a reply,
// and "vantor.log" must hold every frame of the conversation, whole and in order; and when
// the handling of a request crashes the program, that request is in the log too.
#include <gtest/gtest.h>
#include <signal.h>

#include <QThread>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "common/file_io.h"
#include "inspector/traffic_log.h"
#include "wire/frame_codec.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"

using namespace vantor;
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

// One logged frame: its direction and bytes.
struct Logged {
  inspector::Direction direction;
  TData frame;
  bool operator==(const Logged&) const = default;
};

std::string Describe(const Logged& l) {
  return std::string(inspector::DirectionName(l.direction)) + " " + Hex(l.frame);
}
void PrintTo(const Logged& l, std::ostream* os) { *os << Describe(l); }

// The frames of a traffic log sent to one POS or received, in the order of its lines (the
// status broadcasts of every start are left out). Every line must end in a line
// break and be a caption or a text line the log writes; a torn line shows as an entry
// that is not a frame or as a frame that differs from the one exchanged.
std::vector<Logged> FramesOfLog(const std::string& path, std::string& problem) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) {
    problem = "no log";
    return {};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!text.empty() && text.back() != '\n')
    problem = "the last line has no line end: " + std::string(text.substr(text.rfind('\n') + 1));
  inspector::TrafficLogReader reader;
  std::vector<inspector::LogEntry> entries;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    for (auto& e : reader.Feed(text.substr(at, end - at))) entries.push_back(std::move(e));
    at = end + 1;
  }
  for (auto& e : reader.Finish()) entries.push_back(std::move(e));
  std::vector<Logged> frames;
  for (const inspector::LogEntry& e : entries) {
    if (e.kind == inspector::LogEntry::Kind::Frame && e.direction != inspector::Direction::Broadcast)
      frames.push_back({e.direction, e.frame});
    else if (e.kind == inspector::LogEntry::Kind::Unparsed && problem.empty())
      problem = "torn line: " + e.text;
  }
  return frames;
}

// Status requests one after the other, each waited for, and a SIGKILL as soon as the last
// reply is in; after every kill the log holds exactly the conversations so far, each
// request followed by its reply. The same folder and log go through every kill, so a
// restart appends behind what the kill left.
TEST(Crash, TrafficLogKeepsEveryFrameWholeAndInOrderWhenKilledRightAfterAReply) {
  TempDir dir;
  const std::string folder = dir.dir();
  std::vector<Logged> expected;
  for (const int requests : {1, 2, 37, 400, 1, 1500}) {
    ChildProcess serve({kDriver, "serve", folder});
    ASSERT_TRUE(serve.WaitForOutput("ready", 30000)) << serve.Output();
    const long port = LastValue(serve.Output(), "port");
    ASSERT_GT(port, 0) << serve.Output();
    PosClient pos(static_cast<std::uint16_t>(port));
    for (int i = 0; i < requests; ++i) {
      const auto fp = static_cast<std::uint8_t>(1 + i % 8);
      const TData request = wire::EncodeFrame(TData{0x01, 0x15, 0x00, fp});
      pos.SendRaw(request);
      const TData reply = pos.NextFrame(10000);
      expected.push_back({inspector::Direction::Received, request});
      expected.push_back({inspector::Direction::Sent, reply});
    }
    const ChildResult r = serve.Kill(SIGKILL);
    ASSERT_EQ(r.signal, SIGKILL) << "the driver ended before the kill: " << r.out;

    std::string problem;
    const std::vector<Logged> logged = FramesOfLog(folder + "vantor.log", problem);
    EXPECT_EQ(problem, "") << "after the kill following request " << requests;
    ASSERT_EQ(logged.size(), expected.size()) << "after the kill following request " << requests;
    for (std::size_t k = 0; k < expected.size(); ++k)
      ASSERT_EQ(logged[k], expected[k]) << "frame " << k << ": logged " << Describe(logged[k]) << ", exchanged "
                                        << Describe(expected[k]);
  }
}

// A request whose handling ends the program with a fatal signal, after a few requests
// answered: the log holds the conversation so far and then that request, whole, although
// a request's entry waits while it is handled to leave with its reply's; and the program
// dies of the signal it would have died of without the log's handler.
TEST(Crash, TrafficLogKeepsTheRequestWhoseHandlingCrashed) {
  const struct {
    const char* how;
    int signal;
  } cases[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}, {"stack-overflow", SIGSEGV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    const std::string folder = dir.dir();
    ChildProcess serve({kDriver, "serve", folder, "--crash-after", "3", "--crash-with", c.how});
    ASSERT_TRUE(serve.WaitForOutput("ready", 30000)) << serve.Output();
    const long port = LastValue(serve.Output(), "port");
    ASSERT_GT(port, 0) << serve.Output();
    PosClient pos(static_cast<std::uint16_t>(port));
    std::vector<Logged> expected;
    for (std::uint8_t fp = 1; fp <= 4; ++fp) {
      const TData request = wire::EncodeFrame(TData{0x01, 0x15, 0x00, fp});
      pos.SendRaw(request);
      expected.push_back({inspector::Direction::Received, request});
      if (fp <= 3) expected.push_back({inspector::Direction::Sent, pos.NextFrame(10000)});
    }
    const ChildResult r = serve.Wait(30000);
    EXPECT_EQ(r.signal, c.signal) << r.out;

    std::string problem;
    EXPECT_EQ(FramesOfLog(folder + "vantor.log", problem), expected);
    EXPECT_EQ(problem, "");
  }
}

}  // namespace
