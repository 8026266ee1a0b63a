// The copy of log lines on a descriptor someone else reads, over real pipes and files: the
// lines arrive whole and in order, a reader that does not read never blocks the writer
// (lines past the bound are dropped and counted), and a reader that has gone ends the
// copy without a SIGPIPE ending the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logging/stdout_sink.h"
#include "support/temp_dir.h"

namespace vantor::logging {
namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  // Everything waiting in the pipe, without blocking.
  std::string Drain() const {
    ::fcntl(read, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(read, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

std::string Line(int i) {
  return "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
}

// Every line of the text is one of Line(i), in order from `from`; returns the next i.
int CheckLines(const std::string& text, int from) {
  std::istringstream in(text);
  std::string line;
  int i = from;
  while (std::getline(in, line)) {
    EXPECT_EQ(line + "\n", Line(i)) << "line " << i << " torn or out of order";
    ++i;
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return i;
}

TEST(StdoutSink, LinesReachAPipeWholeAndInOrder) {
  Pipe pipe;
  StdoutSink sink(pipe.write);
  for (int i = 0; i < 100; ++i) sink.Add(Line(i));
  EXPECT_TRUE(sink.Flush());
  EXPECT_EQ(CheckLines(pipe.Drain(), 0), 100);
  EXPECT_EQ(sink.DroppedLines(), 0u);
}

TEST(StdoutSink, AReaderThatDoesNotReadNeverBlocksAndLinesPastTheBoundAreDropped) {
  Pipe pipe;
  ::fcntl(pipe.write, F_SETPIPE_SZ, 4096);
  StdoutSink sink(pipe.write, 64 * 1024);
  int added = 0;
  for (; added < 5000; ++added) {
    sink.Add(Line(added));
    sink.Flush();  // returns at once with the pipe full
  }
  EXPECT_TRUE(sink.Waiting());
  EXPECT_FALSE(sink.Closed());
  EXPECT_GT(sink.DroppedLines(), 0u);
  // The reader catches up: what waited comes whole and in order, then the new lines.
  std::string got;
  for (int turn = 0; turn < 1000 && !sink.Flush(); ++turn) got += pipe.Drain();
  got += pipe.Drain();
  std::istringstream in(got);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("line ", 0), 0u) << line;
    ++lines;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(lines) + sink.DroppedLines(), static_cast<std::uint64_t>(added));
  sink.Add(Line(7));
  EXPECT_TRUE(sink.Flush());
  EXPECT_EQ(pipe.Drain(), Line(7));
}

TEST(StdoutSink, AReaderThatHasGoneEndsTheCopyWithoutASignal) {
  // SIGPIPE as a program has it by default: it would end this test process.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  Pipe pipe;
  StdoutSink sink(pipe.write);
  ::close(pipe.read);
  pipe.read = -1;
  sink.Add(Line(1));
  sink.Add(Line(2));
  EXPECT_TRUE(sink.Flush());
  EXPECT_TRUE(sink.Closed());
  sink.Add(Line(3));
  EXPECT_TRUE(sink.Flush());
  EXPECT_EQ(sink.DroppedLines(), 3u);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(StdoutSink, AFileTakesEverythingAndADescriptorThatIsNotOpenIsGone) {
  test::TempDir dir;
  const auto path = dir.path() / "out.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    StdoutSink sink(fd, 8u << 20);
    for (int i = 0; i < 20000; ++i) sink.Add(Line(i));
    EXPECT_TRUE(sink.Flush());
  }
  ::close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(CheckLines(text.str(), 0), 20000);

  StdoutSink closed(-1);
  EXPECT_TRUE(closed.Closed());
  closed.Add(Line(1));
  EXPECT_TRUE(closed.Flush());
  EXPECT_EQ(closed.DroppedLines(), 1u);
}

TEST(StdoutSink, DrainWaitsABoundedTimeForTheReaderThenDrops) {
  Pipe pipe;
  ::fcntl(pipe.write, F_SETPIPE_SZ, 4096);
  StdoutSink sink(pipe.write);
  for (int i = 0; i < 1000; ++i) sink.Add(Line(i));
  sink.Drain(50);  // nobody reads: it gives up
  EXPECT_FALSE(sink.Waiting());
  EXPECT_GT(sink.DroppedLines(), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(CheckLines(pipe.Drain(), 0)) + sink.DroppedLines(), 1000u);
}

}  // namespace
}  // namespace vantor::logging
