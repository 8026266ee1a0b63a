// The data folder's writer, on a thread of its own and without one: writes done in the
// order they were handed over and reported done only once done; a write that fails stops
// those behind it until it can be done again, a replaceable one stops nothing; while
// paused nothing is written; what waits is written before the writer goes. Real files in a
// temporary folder (a folder missing stands for a disk that refuses).
#include "common/state_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using namespace vantor;
using namespace vantor::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StateWriterTest : public ::testing::TestWithParam<bool> {
 protected:
  StateWriter& writer() {
    if (!writer_)
      writer_ = std::make_unique<StateWriter>(GetParam(), [this](const WriterReport& r) {
        done = std::max(done, r.done);
        stopped = r.stopped;
        for (const auto& f : r.files)
          if (!f.why.empty()) failures.push_back(f.name);
      });
    return *writer_;
  }
  fs::path At(const std::string& name) const { return dir.path() / name; }

  TempDir dir;
  std::unique_ptr<StateWriter> writer_;
  std::uint64_t done = 0;
  std::uint64_t stopped = 0;
  std::vector<std::string> failures;
};

TEST_P(StateWriterTest, WritesInOrderAndReportsDoneOnceWritten) {
  const std::uint64_t first =
      writer().Submit({FileWrite::Whole(At("a"), Bytes("one")), FileWrite::Whole(At("b"), Bytes("0000"))});
  const std::uint64_t second =
      writer().Submit({FileWrite::InPlace(At("b"), 1, Bytes("xy")), FileWrite::Whole(At("a"), Bytes("two"))});
  EXPECT_EQ(second, first + 1);
  writer().Drain();
  EXPECT_EQ(done, second);
  EXPECT_EQ(stopped, 0u);
  EXPECT_EQ(Read(At("a")), "two");
  EXPECT_EQ(Read(At("b")), "0xy0");
  EXPECT_FALSE(fs::exists(At("a.tmp~"))) << "a temporary file was left";
  EXPECT_TRUE(failures.empty());
}

TEST_P(StateWriterTest, AFailedWriteStopsTheWritesBehindItUntilItCanBeDone) {
  const fs::path gone = At("gone");
  const std::uint64_t sale = writer().Submit({FileWrite::InPlace(gone / "ring", 0, Bytes("sale"))});
  const std::uint64_t after = writer().Submit({FileWrite::Whole(At("next"), Bytes("after"))});
  writer().Drain();
  EXPECT_LT(done, sale) << "a write that failed was reported done";
  EXPECT_EQ(stopped, sale);
  // Each try names the file (without a thread the next batch tries it again).
  ASSERT_FALSE(failures.empty());
  for (const std::string& name : failures) EXPECT_EQ(name, "ring");
  EXPECT_FALSE(fs::exists(At("next"))) << "written past a write that failed";

  fs::create_directory(gone);
  writer().Retry();
  writer().Drain();
  EXPECT_EQ(done, after);
  EXPECT_EQ(stopped, 0u);
  EXPECT_EQ(Read(gone / "ring"), "sale");
  EXPECT_EQ(Read(At("next")), "after");
}

TEST_P(StateWriterTest, AReplaceableWriteThatFailsStopsNothingAndIsWrittenLater) {
  const fs::path gone = At("gone");
  writer().Submit({FileWrite::Whole(gone / "states", Bytes("old"), true, true)});
  writer().Submit({FileWrite::Whole(gone / "states", Bytes("new"), true, true)});
  const std::uint64_t sale = writer().Submit({FileWrite::Whole(At("ring"), Bytes("sale"))});
  writer().Drain();
  EXPECT_EQ(done, sale);
  EXPECT_EQ(Read(At("ring")), "sale");
  EXPECT_FALSE(failures.empty());

  fs::create_directory(gone);
  writer().Retry();
  writer().Drain();
  EXPECT_EQ(Read(gone / "states"), "new") << "the newest content of the file is what counts";
}

TEST_P(StateWriterTest, NothingIsWrittenWhilePausedAndWhatWaitsIsWrittenBeforeTheWriterGoes) {
  writer().Pause(true);
  const std::uint64_t n = writer().Submit({FileWrite::Whole(At("a"), Bytes("one"))});
  if (GetParam()) {
    EXPECT_FALSE(fs::exists(At("a")));
    EXPECT_LT(done, n);
  }
  writer_.reset();
  EXPECT_EQ(Read(At("a")), "one");
}

INSTANTIATE_TEST_SUITE_P(Writer, StateWriterTest, ::testing::Values(true, false),
                         [](const auto& p) { return std::string(p.param ? "OnItsThread" : "InTheCaller"); });

}  // namespace
