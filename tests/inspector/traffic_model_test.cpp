// The live traffic table: frames fed to the model directly, as the window's feed hands
// them over; batching, the bound, the filters, pause, clear, details and the saved text.
// QAbstractItemModelTester checks every row insertion and removal the model announces.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <sstream>
#include <string>
#include <vector>

#include "inspector/traffic_model.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"
#include "support/pos_client.h"

namespace vantor::test {
namespace {

using inspector::Direction;
using inspector::FilterSubject;
using inspector::TrafficFilter;
using inspector::TrafficFrame;
using inspector::TrafficModel;

// Fills a model with hand-made frames and compares its rows, cells and texts with what went in.
// Appended frames first wait; a Flush() or the batch timer moves them into the store, and the
// filter decides which stored frames become rows. Tests that need an exact moment call Flush(),
// while those about the timer pump the event loop. This fixed base time keeps the expected times
// repeatable.
const auto kNoon = std::chrono::system_clock::time_point{} + std::chrono::hours(12);

// The offset is added to the fixed base time, so frames made without one all carry the same time.
TrafficFrame Frame(int channel, const std::string& client, Direction direction, const TData& body,
                   std::chrono::milliseconds at = {}) {
  return TrafficFrame{kNoon + at, channel, client, direction, wire::EncodeFrame(body)};
}

// An authorise request for a point: the point's number makes each frame recognisable.
TrafficFrame Authorize(int fp, int channel = 1, const std::string& client = "127.0.0.1:40001") {
  // The point number is packed as two decimal digits in one byte: 12 becomes 1 * 16 + 2 = 0x12.
  // This holds for points up to 99.
  return Frame(channel, client, Direction::Received, Bytes({0x01, 0x24, 0x00, (fp / 10) * 16 + fp % 10, 0x03}));
}

// Collects the points from the top row down, so one comparison checks the number of rows, their
// order and which frames they show.
std::vector<int> ShownPoints(const TrafficModel& m) {
  std::vector<int> fps;
  for (int r = 0; r < m.rowCount(); ++r) fps.push_back(m.EntryAt(r)->fp);
  return fps;
}

// Gives each test a fresh model that holds five frames, few enough to overflow with a handful of
// appends. The tester is declared after the model because it is built on the model's address and
// has to be destroyed before it.
class TrafficModelTest : public ::testing::Test {
 protected:
  explicit TrafficModelTest(std::size_t capacity = 5) : model(capacity), tester(&model) {}
  TrafficModel model;
  QAbstractItemModelTester tester;
};

TEST(TrafficFilter, MatchesByChannelPointClientAndText) {
  const FilterSubject authorize{1, 3, "127.0.0.1:40001", "AuthorizeRequest apc=1 subcode=0 fp=3 pos=3"};
  const FilterSubject broadcast{2, 3, "", "FpStatusMessage fp=3 state=fpsCalling"};
  // Point 0 stands for a frame about all points, while -1 below stands for a frame that names no
  // point. The two must stay apart, or a filter on point 0 would also show acknowledgements.
  const FilterSubject allPoints{1, 0, "10.0.0.7:5100", "EmergencyStopRequest apc=1 subcode=0 fp=all pos=3"};
  const FilterSubject noPoint{5, -1, "127.0.0.1:40002", "AckRequest apc=5 subcode=0"};
  struct Case {
    const char* what;
    TrafficFilter filter;
    std::vector<bool> expected;  // authorize, broadcast, allPoints, noPoint
  };
  const Case cases[] = {
      {"empty filter", {}, {true, true, true, true}},
      {"channel 2", {2, TrafficFilter::kAnyFp, "", ""}, {false, true, false, false}},
      {"point 3", {0, 3, "", ""}, {true, true, false, false}},
      {"point 0 means the frames about all points", {0, 0, "", ""}, {false, false, true, false}},
      {"client by port", {0, TrafficFilter::kAnyFp, ":40002", ""}, {false, false, false, true}},
      {"client by address", {0, TrafficFilter::kAnyFp, "127.0.0.1", ""}, {true, false, false, true}},
      {"text in the name, any case", {0, TrafficFilter::kAnyFp, "", "authorize"}, {true, false, false, false}},
      {"text in a field", {0, TrafficFilter::kAnyFp, "", "fpsCalling"}, {false, true, false, false}},
      {"text in the client", {0, TrafficFilter::kAnyFp, "", "10.0.0.7"}, {false, false, true, false}},
      {"all conditions at once", {1, 3, "40001", "pos=3"}, {true, false, false, false}},
      {"conditions that exclude each other", {2, 3, "40001", ""}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FilterSubject* subjects[] = {&authorize, &broadcast, &allPoints, &noPoint};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(inspector::Matches(c.filter, *subjects[i]), c.expected[i]) << i;
  }
}

TEST_F(TrafficModelTest, FramesWaitForTheBatchStepAndComeInAsOneInsertion) {
  int insertions = 0;
  // The signal comes once per announced range of rows, so the counter tells one insertion of three
  // rows from three insertions of one.
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  for (int fp = 1; fp <= 3; ++fp) model.Append(Authorize(fp));
  // Append() alone must not touch the rows; the frames are only counted as waiting.
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.waiting(), 3u);
  // The batch timer runs the step by itself.
  ASSERT_TRUE(PumpUntil([&] { return model.rowCount() == 3; }));
  EXPECT_EQ(insertions, 1);
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(model.waiting(), 0u);
}

TEST(TrafficModel, ABurstComesInOverSeveralStepsWithTheEventLoopRunningInBetween) {
  // A step takes fewer frames while the filter makes it decode each one.
  struct Case {
    const char* what;
    TrafficFilter filter;
    std::size_t limit;
    int shownOfTwenty;  // rows per 20 frames taken
  };
  TrafficFilter point7;
  point7.fp = 7;
  const Case cases[] = {{"no filter", {}, TrafficModel::kBatchLimit, 20},
                        {"a point filter", point7, TrafficModel::kDecodingBatchLimit, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrafficModel model(TrafficModel::kBatchLimit * 3);
    QAbstractItemModelTester tester(&model);
    // The filter is set before the frames arrive, so the step already has to decode them to choose
    // the rows.
    model.setFilter(c.filter);
    // With 500 frames more than one step takes, a single Flush() has to leave some waiting.
    const int frames = static_cast<int>(c.limit) + 500;
    // The points run from 1 to 20 and start over, so point 7 turns up once in every 20 frames and
    // the filtered table gets a twentieth of the rows.
    for (int i = 0; i < frames; ++i) model.Append(Authorize(i % 20 + 1));
    model.Flush();
    EXPECT_EQ(model.stored(), c.limit);
    // The division comes first and counts whole rounds of 20. The 500 extra frames are 25 rounds,
    // which later add 500 rows without a filter and 25 with it.
    EXPECT_EQ(model.rowCount(), static_cast<int>(c.limit) / 20 * c.shownOfTwenty);
    // The rest follows by itself once the event loop runs.
    ASSERT_TRUE(PumpUntil([&] { return model.stored() == static_cast<std::size_t>(frames); }));
    ASSERT_EQ(model.rowCount(), frames / 20 * c.shownOfTwenty);
    for (int r = 0; r < model.rowCount(); ++r)
      ASSERT_EQ(model.EntryAt(r)->fp, c.shownOfTwenty == 20 ? r % 20 + 1 : 7) << r;
  }
}

TEST_F(TrafficModelTest, KeepsTheLastFramesUpToItsCapacity) {
  // Over several steps, and more in one step than the model holds.
  for (int fp = 1; fp <= 4; ++fp) model.Append(Authorize(fp));
  model.Flush();
  for (int fp = 5; fp <= 7; ++fp) model.Append(Authorize(fp));
  model.Flush();
  // Seven frames went into room for five, so 1 and 2, the oldest, are gone.
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{3, 4, 5, 6, 7}));
  for (int fp = 8; fp <= 20; ++fp) model.Append(Authorize(fp));
  model.Flush();
  // Thirteen frames in one step replace the whole table, and of those only the last five stay.
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{16, 17, 18, 19, 20}));
  EXPECT_EQ(model.stored(), 5u);
}

TEST_F(TrafficModelTest, DroppingOldFramesRemovesOnlyTheirRowsUnderAFilter) {
  // The space after the number keeps "fp=1 " from also matching points such as 10 or 12.
  model.setFilter({0, TrafficFilter::kAnyFp, "", "fp=1 "});
  // Four frames leave one place free, so of the two appended later the first fills it and only the
  // second pushes a frame out.
  for (int fp : {1, 2, 1, 2}) model.Append(Authorize(fp));
  model.Flush();
  ASSERT_EQ(model.rowCount(), 2);
  // Two new frames push the first authorise of point 1 out; the second stays.
  model.Append(Authorize(2));
  model.Append(Authorize(2));
  model.Flush();
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{1}));
  model.setFilter({});
  // Taking the filter off shows all five stored frames in order of arrival, including those that
  // never had a row.
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{2, 1, 2, 2, 2}));
}

TEST_F(TrafficModelTest, FilterChangesShowTheStoredFramesAgain) {
  model.Append(Authorize(1, 1));
  model.Append(Frame(2, "", Direction::Broadcast, Bytes({0x02, 0x95, 0x00, 0x01, 0x04, 0x10})));
  model.Append(Authorize(2, 5, "127.0.0.1:40002"));
  model.Flush();
  // Nothing is appended from here on, so each filter has to find its rows among the frames already
  // stored.
  model.setFilter({2, TrafficFilter::kAnyFp, "", ""});
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.EntryAt(0)->frame.direction, Direction::Broadcast);
  model.setFilter({0, TrafficFilter::kAnyFp, "40002", ""});
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{2}));
  model.setFilter({});
  EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(TrafficModelTest, PauseHoldsTheTableAndResumingShowsWhatArrived) {
  model.Append(Authorize(1));
  model.Flush();
  model.setPaused(true);
  for (int fp = 2; fp <= 9; ++fp) model.Append(Authorize(fp));
  model.Flush();
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{1}));
  EXPECT_EQ(model.waiting(), 5u) << "no more wait than the model holds";
  // No Flush() follows, so resuming has to bring the waiting frames in by itself. Of points 2 to 9
  // only the last five were kept waiting, and they fill the model, which pushes point 1 out.
  model.setPaused(false);
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{5, 6, 7, 8, 9}));
}

TEST_F(TrafficModelTest, ClearForgetsShownAndWaitingFrames) {
  model.Append(Authorize(1));
  model.Flush();
  model.setPaused(true);
  model.Append(Authorize(2));
  model.Clear();
  // Resuming would show point 2 here if Clear() had emptied only the table and not the waiting
  // frames.
  model.setPaused(false);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.stored(), 0u);
  model.Append(Authorize(3));
  model.Flush();
  EXPECT_EQ(ShownPoints(model), (std::vector<int>{3}));
}

TEST_F(TrafficModelTest, RowsShowTheFrameDecoded) {
  model.Append(Frame(1, "127.0.0.1:40001", Direction::Received,
                     Bytes({0x01, 0x24, 0x01, 0x01, 0x03, 0x02, 0x00, 0x12, 0x50}), std::chrono::milliseconds(1234)));
  model.Append(Frame(2, "", Direction::Broadcast, Bytes({0x02, 0x95, 0x00})));
  model.Flush();
  // Reads a cell through index() and data(), the way a view does, rather than from the entry.
  auto cell = [&](int row, int column) { return model.data(model.index(row, column)).toString().toStdString(); };
  // The expected texts stand in column order, as the loop below uses the column number as the
  // index. The amount comes from the digits 00 12 50 read with two decimal places.
  const std::string row0[] = {inspector::FormatTime(kNoon + std::chrono::milliseconds(1234)),
                              "APC1",
                              "127.0.0.1:40001",
                              "in",
                              "AuthorizeRequest",
                              "apc=1 subcode=1 fp=1 pos=3 presetKind=amount(2) presetValue=12.50"};
  for (int c = 0; c < TrafficModel::ColumnCount; ++c) EXPECT_EQ(cell(0, c), row0[c]) << c;
  // Cutting the first five characters drops hours and minutes; the 1234 ms offset leaves second 01
  // and 234 milliseconds.
  EXPECT_EQ(cell(0, TrafficModel::Time).substr(5), ":01:234");
  EXPECT_EQ(cell(1, TrafficModel::Client), "");
  EXPECT_EQ(cell(1, TrafficModel::Dir), "bcast");
  EXPECT_EQ(model.headerData(TrafficModel::Summary, Qt::Horizontal).toString(), "Summary");
}

TEST_F(TrafficModelTest, DecodesWithTheConfiguredDecimalPlaces) {
  wire::DecimalPlaces dp;
  // The callback reads dp by reference, so the change made between the two steps reaches the model
  // without setting the callback again.
  model.setDecimalPlaces([&] { return dp; });
  const TData preset = Bytes({0x01, 0x24, 0x01, 0x01, 0x03, 0x02, 0x00, 0x12, 0x50});
  model.Append(Frame(1, "a:1", Direction::Received, preset));
  model.Flush();
  dp.amount = 3;
  model.Append(Frame(1, "a:1", Direction::Received, preset));
  model.Flush();
  // The first row is read after the change and still shows two places, while the same digits
  // 001250 in the second row read 1.250. A new setting must not rewrite frames already taken in.
  EXPECT_NE(model.EntryAt(0)->summary.find("presetValue=12.50"), std::string::npos);
  EXPECT_NE(model.EntryAt(1)->summary.find("presetValue=1.250"), std::string::npos);
}

TEST_F(TrafficModelTest, DetailsListEveryFieldAndTheBytes) {
  const TData body = Bytes({0x01, 0x24, 0x01, 0x01, 0x03, 0x02, 0x00, 0x12, 0x50});
  model.Append(Frame(1, "127.0.0.1:40001", Direction::Received, body));
  // This body stops after two bytes, which gives the second row a frame that can't be decoded in
  // full.
  model.Append(Frame(1, "127.0.0.1:40001", Direction::Received, Bytes({0x01, 0x24})));
  model.Flush();
  const std::string details = model.DetailsText(0);
  const wire::DecodedFrame d = wire::DecodeFrame(wire::EncodeFrame(body));
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // details begin with this heading.
  EXPECT_EQ(details.rfind(inspector::FormatTime(kNoon) + "  APC1  127.0.0.1:40001  in\nAuthorizeRequest\n", 0), 0u)
      << details;
  for (const wire::FrameField& f : d.fields) {
    // The spaces around the name keep it from matching inside a longer field name.
    const auto at = details.find("  " + f.name + " ");
    ASSERT_NE(at, std::string::npos) << f.name;
    // Skips the padding after the name, however wide it is, and compares as many characters as the
    // value has.
    EXPECT_EQ(details.substr(details.find_first_not_of(' ', at + 2 + f.name.size()), f.value.size()), f.value);
  }
  const TData frame = wire::EncodeFrame(body);
  // The dump shows 16 bytes a line behind a four-digit hex offset, so the second line starts at
  // 0010. The frame must be at least 16 bytes long for this slice.
  EXPECT_NE(details.find(std::to_string(frame.size()) + " bytes\n0000  " +
                         inspector::HexBytes(TData(frame.begin(), frame.begin() + 16)) + "\n0010  "),
            std::string::npos)
      << details;
  // A frame that is no message shows its verdict.
  EXPECT_NE(model.DetailsText(1).find("verdict: Truncated"), std::string::npos) << model.DetailsText(1);
  // Only rows 0 and 1 exist; a row past the end gives an empty text.
  EXPECT_EQ(model.DetailsText(2), "");
}

TEST_F(TrafficModelTest, SavedTextHasOneLinePerShownFrame) {
  model.Append(Authorize(1, 1, "127.0.0.1:40001"));
  model.Append(Frame(2, "", Direction::Broadcast, Bytes({0x01, 0x84, 0x00})));
  model.Append(Authorize(2, 5, "127.0.0.1:40002"));
  model.Flush();
  model.setFilter({0, TrafficFilter::kAnyFp, "", "Ack"});
  // This frame arrives while the filter hides it, so it must be missing from the first text and
  // present in the second.
  model.Append(Authorize(3));
  model.Flush();
  std::ostringstream out;
  model.WriteShown(out);
  const std::string t = inspector::FormatTime(kNoon);
  // An empty client is written as a dash and padded, which keeps the columns aligned. APC2 is the
  // frame's channel, while apc=1 comes from its body.
  EXPECT_EQ(out.str(), t + " APC2 -                     bcast AckReply apc=1 subcode=0\n");
  model.setFilter({});
  std::ostringstream all;
  model.WriteShown(all);
  EXPECT_EQ(all.str(), t + " APC1 127.0.0.1:40001       in    AuthorizeRequest apc=1 subcode=0 fp=1 pos=3\n" + t +
                           " APC2 -                     bcast AckReply apc=1 subcode=0\n" + t +
                           " APC5 127.0.0.1:40002       in    AuthorizeRequest apc=1 subcode=0 fp=2 pos=3\n" + t +
                           " APC1 127.0.0.1:40001       in    AuthorizeRequest apc=1 subcode=0 fp=3 pos=3\n");
}

}  // namespace
}  // namespace vantor::test
