// The "Traffic" window over a feed the test drives: it subscribes only while open, shows
// the frames, and its filters, details, pause, clear and save work on what is shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QToolTip>
#include <fstream>
#include <sstream>

#include "gui/traffic_window.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"
#include "gui_support.h"

namespace vantor::test {
namespace {

using gui::TrafficWindow;
using inspector::Direction;
using inspector::TrafficFrame;

// A feed that counts its subscribers and hands frames to them.
struct TestFeed {
  // A cancelled subscription leaves an empty sink in its place and is not erased. The cancel
  // functions hold an index into this vector, so removing an element would shift the later ones
  // and make their cancel functions clear the wrong sink.
  std::vector<inspector::TrafficSink> sinks;
  inspector::TrafficFeed feed() {
    return [this](inspector::TrafficSink sink) {
      sinks.push_back(std::move(sink));
      // The index is taken right after the push, so the first subscriber gets slot 0 and the next
      // slot 1. Reopening the window adds a slot, which is why subscribers() counts the sinks that
      // are still set and not the vector's size.
      const std::size_t slot = sinks.size() - 1;
      return [this, slot] { sinks[slot] = nullptr; };
    };
  }
  int subscribers() const {
    int n = 0;
    for (const auto& s : sinks) n += s ? 1 : 0;
    return n;
  }
  void Send(const TrafficFrame& f) {
    for (const auto& s : sinks)
      if (s) s(f);
  }
};

// The point number goes into the body as two decimal digits in one byte: point 12 becomes 1 * 16 +
// 2 = 0x12. This holds for 0..99.
TrafficFrame Authorize(int fp, int channel, const std::string& client) {
  return TrafficFrame{std::chrono::system_clock::now(), channel, client, Direction::Received,
                      wire::EncodeFrame(Bytes({0x01, 0x24, 0x00, (fp / 10) * 16 + fp % 10, 0x03}))};
}

TrafficFrame StatusBroadcast(int fp) {
  return TrafficFrame{std::chrono::system_clock::now(), 2, "", Direction::Broadcast,
                      wire::EncodeFrame(Bytes({0x02, 0x95, 0x00, fp, 0x04, 0x10}))};
}

class GuiTrafficWindow : public ::testing::Test {
 protected:
  // The window is built from feed, so feed must stay declared before window. Members are destroyed
  // in reverse order, so the feed, whose address its sinks' cancel functions hold, outlives the
  // window.
  GuiTrafficWindow() : window(feed.feed(), [] { return wire::DecimalPlaces{}; }) {}

  // Opens the window and sends a small session: two clients and a broadcast.
  void OpenWithSession() {
    window.show();
    feed.Send(Authorize(1, 1, "127.0.0.1:40001"));
    feed.Send(StatusBroadcast(1));
    feed.Send(Authorize(2, 5, "127.0.0.1:40002"));
    feed.Send(Authorize(3, 1, "127.0.0.1:40001"));
    // The model takes frames in batches, so the rows appear after the event loop has run and not
    // when Send returns. A failed ASSERT here leaves this helper but not the test that called it.
    ASSERT_TRUE(PumpUntil([&] { return window.model().rowCount() == 4; }));
  }
  // Counts the rows the table shows, after the filters. window.model().rowCount() counts the
  // frames held, whatever the filters say.
  int Rows() const { return window.table()->model()->rowCount(); }

  TestFeed feed;
  TrafficWindow window;
};

TEST_F(GuiTrafficWindow, SubscribesOnlyWhileOpen) {
  EXPECT_EQ(feed.subscribers(), 0);
  window.show();
  EXPECT_EQ(feed.subscribers(), 1);
  window.close();
  EXPECT_EQ(feed.subscribers(), 0);
  window.show();
  EXPECT_EQ(feed.subscribers(), 1) << "once, however often it is opened";
  window.hide();
  EXPECT_EQ(feed.subscribers(), 0);
}

TEST_F(GuiTrafficWindow, FiltersNarrowTheTable) {
  OpenWithSession();
  struct Case {
    const char* what;
    std::function<void()> set;
    int rows;
  };
  // The cases build on each other, so their order matters: a filter set in one stays until a later
  // one changes it. Point 1 matches its request and its broadcast (2); adding client 40001 drops
  // the broadcast, which has no client (1); lifting the point filter brings in the request for
  // point 3 (2). The text then leaves that request alone, with or without the client filter.
  const Case cases[] = {
      {"channel APC2", [&] { window.channelFilter()->setCurrentIndex(window.channelFilter()->findText("APC2")); }, 1},
      {"all channels again", [&] { window.channelFilter()->setCurrentIndex(0); }, 4},
      {"point 1", [&] { window.fpFilter()->setValue(1); }, 2},
      {"point 1 and client 40001", [&] { window.clientFilter()->setText("40001"); }, 1},
      {"any point, client 40001", [&] { window.fpFilter()->setValue(inspector::TrafficFilter::kAnyFp); }, 2},
      {"text in a field", [&] { window.textFilter()->setText(" FP=3"); }, 1},
      {"no client, the text alone", [&] { window.clientFilter()->clear(); }, 1},
      {"nothing set", [&] { window.textFilter()->clear(); }, 4},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(Rows(), c.rows) << c.what;
  }
  EXPECT_EQ(window.fpFilter()->text(), "Any point");
}

TEST_F(GuiTrafficWindow, SelectingAFrameShowsItsFieldsAndBytes) {
  OpenWithSession();
  // Row 1 is the broadcast, the second frame sent. No filter is set, so table row 1 and model row
  // 1 are the same frame and can be compared directly.
  window.table()->selectRow(1);
  const QString details = window.details()->toPlainText();
  EXPECT_EQ(details.toStdString(), window.model().DetailsText(1));
  EXPECT_TRUE(details.contains("FpStatusMessage")) << details.toStdString();
  EXPECT_TRUE(details.contains("broadcast  bcast")) << details.toStdString();
  const TData bytes = StatusBroadcast(1).bytes;
  EXPECT_TRUE(details.contains(
      QString::fromStdString("0000  " + inspector::HexBytes(TData(bytes.begin(), bytes.begin() + 16)))));
}

// A summary cut short by a narrow column shows its whole text as a tooltip; one that fits
// needs none. The detail pane below the table can be given most of the window.
TEST_F(GuiTrafficWindow, ACutSummaryShowsItsWholeTextAndTheDetailsCanGrow) {
  OpenWithSession();
  QTableView* table = window.table();
  const QModelIndex cell = table->model()->index(1, inspector::TrafficModel::Summary);
  const QString whole = cell.data().toString();
  ASSERT_GT(whole.size(), 20) << whole.toStdString();
  // Asks for the tooltip as a resting mouse would, without waiting for the hover delay. The
  // previous tip is hidden and the events are run first, otherwise a tip left from an earlier call
  // could be taken for a new one. An empty string means that no tip is showing.
  auto tip = [&] {
    QToolTip::hideText();
    QCoreApplication::processEvents();
    const QPoint at = table->visualRect(cell).center();
    QHelpEvent e(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &e);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  window.resize(2400, 600);
  QCoreApplication::processEvents();
  // Confirms that the resize gave the wanted situation before the tooltip is judged. The spare 20
  // pixels leave room for the cell's margins, so the text fits with certainty; below, the column
  // must be narrower than the bare text.
  ASSERT_GT(table->columnWidth(inspector::TrafficModel::Summary), table->fontMetrics().horizontalAdvance(whole) + 20);
  EXPECT_EQ(tip(), QString());

  window.resize(760, 600);
  QCoreApplication::processEvents();
  ASSERT_LT(table->columnWidth(inspector::TrafficModel::Summary), table->fontMetrics().horizontalAdvance(whole));
  EXPECT_EQ(tip(), whole);
  QToolTip::hideText();

  // QSplitter treats the sizes as shares of the height it has, so 100 to 400 asks for details four
  // times as high as the table. The check asks for more than twice, which leaves slack for minimum
  // heights.
  window.splitter()->setSizes({100, 400});
  EXPECT_GT(window.details()->height(), 2 * table->height());
}

TEST_F(GuiTrafficWindow, PauseHoldsTheTableAndClearEmptiesIt) {
  OpenWithSession();
  window.pauseAction()->trigger();
  feed.Send(Authorize(4, 1, "127.0.0.1:40001"));
  // The frame comes with the model's next batch, and waits.
  EXPECT_TRUE(PumpUntil([&] { return window.statusLabel()->text().contains("paused, 1 waiting"); }))
      << window.statusLabel()->text().toStdString();
  EXPECT_EQ(Rows(), 4);
  // Resuming shows the held frame at once: 4 rows become 5 with no event loop run in between.
  window.pauseAction()->trigger();
  EXPECT_EQ(Rows(), 5);
  // A selected row fills the detail pane, so that finding it empty after the clear means
  // something.
  window.table()->selectRow(0);
  window.clearAction()->trigger();
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(window.details()->toPlainText().isEmpty());
  EXPECT_TRUE(window.statusLabel()->text().startsWith("0 of 0 frames")) << window.statusLabel()->text().toStdString();
}

TEST_F(GuiTrafficWindow, SaveWritesWhatIsShown) {
  OpenWithSession();
  TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "traffic.txt").string());
  // Stands in for the file chooser, which would otherwise wait for a user.
  window.askSavePath = [&] { return path; };
  // One of the four frames belongs to this client, hence the single line break expected in the
  // saved file.
  window.clientFilter()->setText("40002");
  window.saveAction()->trigger();
  std::ifstream in(path.toStdString());
  std::stringstream file;
  file << in.rdbuf();
  const std::string saved = file.str();
  std::ostringstream shown;
  window.model().WriteShown(shown);
  EXPECT_EQ(saved, shown.str());
  EXPECT_NE(saved.find("APC5 127.0.0.1:40002"), std::string::npos) << saved;
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1);
  // A folder that does not exist: reported, nothing thrown.
  EXPECT_FALSE(window.SaveShown(QString::fromStdString((dir.path() / "no" / "t.txt").string())));
  EXPECT_TRUE(window.statusLabel()->text().contains("could not write"));
}

}  // namespace
}  // namespace vantor::test
