// The main window over a real emulator (protocol server on ephemeral ports, temporary
// data folder): layout and window size, the gestures on nozzles, drop targets, stop
// controls, hoses and sliders, the menu, the status bar and closing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QDrag>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/limits.h"
#include "common/uncaught.h"
#include "gui/config_dialog.h"
#include "gui/faults_dialog.h"
#include "gui/findings_dialog.h"
#include "gui/scenario_dialog.h"
#include "scenario/scenarios.h"
#include "forecourt/fp_record.h"
#include "protocol/protocol_server.h"
#include "emulator/emulator.h"
#include "app/desktop.h"
#include "gui/main_window.h"
#include "gui/panel_info.h"
#include "gui/traffic_window.h"
#include "support/event_loop.h"
#include "support/point_setup.h"
#include "support/pos_client.h"
#include "support/temp_dir.h"
#include "gui_support.h"
#include "support/test_emulator.h"

namespace vantor::test {
namespace {

using namespace vantor::simulator;
using namespace vantor::emulator;
using namespace vantor::gui;
using vantor::app::RunDesktop;
using namespace vantor::forecourt;
namespace fs = std::filesystem;

class GuiWindow : public ::testing::Test {
 protected:
  // The handler collects the texts of uncaught exceptions in the fixture, where a test can compare
  // them. It captures this, so it must be taken away before the fixture is gone.
  GuiWindow() {
    SetUncaughtExceptionHandler([this](const std::string& text) { uncaught.push_back(text); });
  }
  // The order matters. The window was built over a reference to the emulator, so it goes first;
  // the emulator is closed before it is destroyed. The handler is cleared last, so errors during
  // the teardown still reach a live uncaught vector, and a later test cannot call into a dead
  // fixture.
  ~GuiWindow() override {
    window.reset();
    if (emulator) emulator->Close();
    emulator.reset();
    SetUncaughtExceptionHandler({});
  }

  // Ends with a slash, so tests append file names directly, as in DataDir() + "prices.tmp". Code
  // that needs the bare name, to put a file in the folder's place, builds it from dir.dir() +
  // "data".
  std::string DataDir() const { return dir.dir() + "data/"; }
  std::string LogPath() const { return dir.dir() + "vantor.log"; }

  // Creates the emulator and the window over the data folder as it is now (with a journal
  // of that many entries).
  void Open(std::size_t journalSize = journal::kDefaultCapacity) {
    emulator::EmulatorOptions options = TestEmulatorOptions(DataDir(), dir.dir());
    options.journalSize = journalSize;
    emulator = std::make_unique<Emulator>(options);
    window = std::make_unique<TfrmSimulator>(*emulator);
    // A real QDrag::exec would run until a mouse button is released, and no real mouse is there.
    // The hook records the nozzle data as text, such as "1,1", and reports that nothing took the
    // drop, so a lift seen after a press comes from the press itself.
    window->execDrag = [this](QDrag* drag) {
      dragged.push_back(QString::fromLatin1(drag->mimeData()->data(QLatin1String(kNozzleMime))));
      return Qt::IgnoreAction;
    };
    window->infoBeep = [this] { ++beeps; };
    window->show();
    QCoreApplication::processEvents();
  }

  template <class T = QWidget>
  T* W(const QString& name) const {
    // Finds a widget by its object name. A missing name is reported with EXPECT, which does not
    // stop the test, so the caller still receives null and fails at its first use; the failure
    // text printed before that names the widget.
    T* w = window->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // Explicitly shown (its parent may still be hidden).
  bool Shown(const QString& name) const { return !W(name)->isHidden(); }
  // Reads the state from the server and not from the panel, so tests can compare the two. It needs
  // a running server: after the window has closed, server() is null.
  std::uint8_t State(int fp) const { return emulator->server()->forecourt().GetFpState(fp); }
  QColor DisplayColour(int fp) const { return W<TLedDisplay>(QStringLiteral("f%1M").arg(fp))->background(); }
  // The outer size: the window with its frame (the offscreen platform has a thin one).
  QSize Outer() const { return window->frameGeometry().size(); }
  // The grid the window shows: how many panels fit across and down its forecourt.
  PanelGrid Grid() const {
    const QSize area = W("client")->size();
    const QSize panel = W("fp1")->size();
    return {area.width() / panel.width(), area.height() / panel.height()};
  }

  // Authorises a point from a POS on channel 1, as a POS would.
  void Authorise(int fp) {
    PosClient pos(emulator->server()->ChannelPort(1));
    // The state is read before the request goes out, and any change from it ends the wait. The
    // point must therefore be in a state that an authorisation changes; otherwise the wait runs
    // out and the ASSERT fails. The connection closes when the helper returns.
    const std::uint8_t before = State(fp);
    pos.SendBody(Bytes({0x01, 0x24, 0x00, (fp / 10) * 16 + fp % 10, 0x01}));
    ASSERT_TRUE(PumpUntil([&] { return State(fp) != before; }));
  }

  TempDir dir;
  std::unique_ptr<Emulator> emulator;
  std::unique_ptr<TfrmSimulator> window;
  std::vector<QString> dragged;
  std::vector<std::string> uncaught;
  int beeps = 0;
};

// --- layout ------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  std::function<void(config::ConfigModel&)> edit;  // empty: no init.dat (first start)
  std::vector<int> shownPanels;
  // The expected columns and rows, which follow from the highest active line and not from how many
  // panels are shown.
  PanelGrid grid;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class GuiWindowLayout : public GuiWindow, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(GuiWindowLayout, ShowsTheActivePanelsInTheGridOfTheHighestLine) {
  const LayoutCase& c = GetParam();
  // Without an edit no init.dat is written at all, so the emulator starts on an empty folder. That
  // differs from writing the default layout, which WriteLayout does when it is given no edit.
  if (c.edit) WriteLayout(DataDir(), c.edit);
  Open();
  for (int fp = 1; fp <= 20; ++fp) {
    const bool expected = std::find(c.shownPanels.begin(), c.shownPanels.end(), fp) != c.shownPanels.end();
    EXPECT_EQ(Shown(QStringLiteral("fp%1").arg(fp)), expected) << "panel " << fp;
    if (!expected) {
      // A hidden panel must also mean a point the server does not serve, so the window and the
      // protocol side agree on the layout.
      EXPECT_EQ(State(fp), fpsUnconfigured) << "point " << fp;
    }
  }
  EXPECT_EQ(Grid(), c.grid);
  // The window opens at the size its screen leaves for that grid, at the top left.
  EXPECT_EQ(window->size(), window->OpeningSize());
  EXPECT_EQ(window->pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
  // Panels keep their grid places: a hidden panel leaves a gap (point 7 stands under
  // point 2 whether point 6 is configured or not).
  if (c.grid.rows >= 2) {
    const QRect p2 = W("fp2")->geometry(), p6 = W("fp6")->geometry(), p7 = W("fp7")->geometry();
    EXPECT_EQ(p7.left(), p2.left());
    EXPECT_GT(p7.top(), p2.bottom());
    EXPECT_EQ(p7.top(), p6.top());
    EXPECT_GT(p7.left(), p6.right());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GuiWindowLayout,
    ::testing::Values(LayoutCase{"FirstStart", {}, {1, 2, 3, 4, 5}, {5, 1}},
                      LayoutCase{"Lines124",
                                 [](auto& m) {
                                   SetLines(m, {{1, {1}}, {2, {2}}, {4, {1, 2}}});
                                 },
                                 {1, 2, 4},
                                 {4, 1}},
                      LayoutCase{"Lines1To7",
                                 [](auto& m) {
                                   SetLines(m, {{1, {1}}, {2, {1}}, {3, {1}}, {4, {1}}, {5, {1}}, {6, {1}}, {7, {1}}});
                                 },
                                 {1, 2, 3, 4, 5, 6, 7},
                                 {5, 2}},
                      LayoutCase{"Line12",
                                 [](auto& m) {
                                   // A nozzle list gives grade ids by position, and the places
                                   // left out are 0, which means no nozzle. {3} is therefore
                                   // nozzle 1 on grade 3, not nozzle 3.
                                   SetLines(m, {{12, {3}}});
                                 },
                                 {12},
                                 {5, 3}},
                      LayoutCase{"Line20",
                                 [](auto& m) {
                                   SetLines(m, {{1, {1}}, {20, {0, 0, 0, 0, 4}}});
                                 },
                                 {1, 20},
                                 {5, 4}},
                      // Without an active line the window keeps the room of one panel and its menu.
                      LayoutCase{"NoLine", [](auto& m) { SetLines(m, {}); }, {}, {1, 1}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(GuiWindow, LabelsHosesAndNozzlesFollowTheNozzleGrades) {
  WriteLayout(DataDir(), [](auto& m) {
    SetLines(m, {{1, {1, 2, 3, 4, 0}}, {2, {1, 0, 3, 0, 0}}, {3, {0, 0, 0, 0, 5}}});
  });
  Open();
  struct Expect {
    int fp;
    std::array<const char*, 5> labels;
  };
  for (const Expect& e : {Expect{1, {"ULP", "PULP", "B20 Bio", "Diesel", ""}},
                          Expect{2, {"ULP", "", "B20 Bio", "", ""}}, Expect{3, {"", "", "", "", "LPG"}}}) {
    for (int n = 1; n <= 5; ++n) {
      const QString label = QString::fromLatin1(e.labels[static_cast<std::size_t>(n - 1)]);
      SCOPED_TRACE(testing::Message() << "point " << e.fp << " nozzle " << n);
      EXPECT_EQ(W<TGradeLabel>(QStringLiteral("g%1%2").arg(e.fp).arg(n))->text(), label);
      EXPECT_EQ(Shown(QStringLiteral("Hose%1%2").arg(e.fp).arg(n)), !label.isEmpty());
      // Nozzle images carry the nozzle number first and the point second, the reverse of the
      // labels and hoses. Img32 is nozzle 3 of point 2, while Hose32 is hose 2 of point 3.
      EXPECT_EQ(Shown(QStringLiteral("Img%1%2").arg(n).arg(e.fp)), !label.isEmpty());
    }
  }
  // Idle points are grey; the drop target waits, the stop control and slider are away.
  EXPECT_EQ(DisplayColour(1), QColor(0xE1, 0xE1, 0xE1));
  EXPECT_TRUE(Shown("dropimg1"));
  EXPECT_FALSE(Shown("stopimg1"));
  EXPECT_FALSE(Shown("speed1"));
  // The slider is also moved out of the panel when it is away: its lower edge lies above the
  // panel's top, at a negative y.
  EXPECT_LT(W("speed1")->geometry().bottom(), 0);
  // Names are found as the menu and hints name them.
  EXPECT_EQ(window->windowTitle(), "Forecourt Controller Emulator (TCP/IP protocol)");
  EXPECT_EQ(W("dropimg1")->toolTip(), QString::fromLatin1(kDropTargetHint));
  EXPECT_EQ(W("stopimg1")->toolTip(), "Click to stop fuelling and replace the nozzle");
  EXPECT_EQ(W("speed1")->toolTip(), "Increase or decrease fuel flow rate");
  // The flow rate's slider spans the table's flow rates.
  EXPECT_EQ(W<QSlider>("speed1")->minimum(), limits::kFlowRate.Min());
  EXPECT_EQ(W<QSlider>("speed1")->maximum(), limits::kFlowRate.Max());
  EXPECT_EQ(W("stopimg1")->cursor().shape(), Qt::CrossCursor);
}

// What a panel says in words, and not only in colour: what each display shows, the point's
// number and the name of its state.
TEST_F(GuiWindow, PanelsNameTheirDisplaysTheirPointAndItsState) {
  Open();
  EXPECT_EQ(W<TLedDisplay>("f3M")->caption(), "Amount");
  EXPECT_EQ(W<TLedDisplay>("f3L")->caption(), "Volume");
  EXPECT_EQ(W<TLedDisplay>("f3P")->caption(), "Price");
  EXPECT_EQ(W<TPointNumber>("lblFp3")->text(), "FP 3");
  auto* state = W<TStateLabel>("lblState3");
  EXPECT_EQ(state->text(), "Idle");
  // The state's name and the displays must agree in colour both before and after the
  // authorisation, so the label is compared with the display and not with a fixed colour.
  EXPECT_EQ(state->colour(), DisplayColour(3));
  Authorise(3);
  EXPECT_EQ(state->text(), "PreAuthorized");
  EXPECT_EQ(state->colour(), DisplayColour(3));
  // The number stands as high as a display, not in a corner at the size of the menu text.
  EXPECT_GE(W("lblFp3")->height(), W("f3M")->height() * 0.8);
}

TEST_F(GuiWindow, PanelsGrowWithTheWindowAndKeepTheirProportions) {
  Open();
  QWidget* panel = W("fp1");
  const QSize opened = window->size();
  const QSize before = panel->size();
  const int displayBefore = W("f1M")->height();
  const int nozzleBefore = W("Img11")->height();
  const int numberBefore = W("lblFp1")->height();
  // Width over height of the design. Panel sizes are whole pixels, so the proportions are compared
  // with a tolerance of 2 pixels instead of exactly.
  const double aspect = kPanelDesign.width() / kPanelDesign.height();
  EXPECT_NEAR(before.width() / aspect, before.height(), 2);

  // One and a half times the window should give about one and a half times the panel. The checks
  // ask for 1.4, which leaves room for margins and rounding: a panel 200 wide must reach at least
  // 280.
  window->resize(opened * 1.5);
  QCoreApplication::processEvents();
  EXPECT_GE(panel->width(), before.width() * 1.4);
  EXPECT_NEAR(panel->width() / aspect, panel->height(), 2);
  for (const auto& [name, was] :
       {std::pair<const char*, int>{"f1M", displayBefore}, {"Img11", nozzleBefore}, {"lblFp1", numberBefore}}) {
    EXPECT_GE(W(name)->height(), was * 1.4) << name;
  }
  // Every panel stays whole in the window, in its place.
  for (int fp = 1; fp <= 5; ++fp)
    EXPECT_TRUE(W("client")->rect().contains(W(QStringLiteral("fp%1").arg(fp))->geometry())) << fp;
  EXPECT_EQ(W("fp2")->y(), panel->y());
  EXPECT_GT(W("fp2")->x(), panel->geometry().right());

  // A recreation that keeps the grid keeps the size the user gave the window.
  emulator->ResetDefaults();
  // The default layout was already on show, so the reset rebuilds the panels in the same 5 by 1
  // grid and the window has no reason to return to its opening size. A reset that does change the
  // grid returns it to that size, as the test of the reset command checks.
  EXPECT_EQ(window->size(), opened * 1.5);

  // Not smaller than the panels at their smallest.
  window->resize(100, 100);
  QCoreApplication::processEvents();
  // The request for 100 by 100 is not met, since the window stops at the room its panels need at
  // kMinScale. The cast cuts off the fraction, so a panel rounded down to whole pixels still
  // passes.
  EXPECT_GE(panel->width(), static_cast<int>(kPanelDesign.width() * kMinScale));
  EXPECT_GE(panel->height(), static_cast<int>(kPanelDesign.height() * kMinScale));
}

// --- gestures ----------------------------------------------------------------------------

struct PressCase {
  const char* name;
  std::uint8_t before;  // state the point is put in
  std::uint8_t after;
  // Decides several checks at once: whether a drag was started, whether the nozzle image is gone
  // and, with the state before, whether the stop control is there.
  bool lifts;  // a drag starts, the nozzle leaves its holster
  QColor colour;
  bool slider;
  const char* stateName;  // written on the panel
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class GuiWindowPress : public GuiWindow, public ::testing::WithParamInterface<PressCase> {};

TEST_P(GuiWindowPress, PressingANozzleLiftsItOnlyWhereALiftIsAllowed) {
  const PressCase& c = GetParam();
  Open();
  auto& sim = emulator->sim();
  // Each starting state is reached in the way that leaves the window consistent. The authorisation
  // comes from a POS. Calling comes from lifting nozzle 2, so nozzle 1 is still in its holster to
  // be pressed. The others are written straight into the forecourt, and NotifyFp then tells the
  // listeners, since the write alone goes past the simulator.
  if (c.before == fpsPreAuthorized) {
    Authorise(1);
  } else if (c.before == fpsCalling) {
    sim.LiftNozzle(1, 2);
  } else if (c.before != fpsIdle) {
    SetFpstate(emulator->server()->forecourt(), 1, c.before);
    sim.NotifyFp(1);
  }
  ASSERT_EQ(State(1), c.before);

  Press(W("Img11"));
  EXPECT_EQ(State(1), c.after);
  EXPECT_EQ(DisplayColour(1), c.colour);
  EXPECT_EQ(dragged.size(), c.lifts ? 1u : 0u);
  if (c.lifts) {
    EXPECT_EQ(dragged[0], "1,1");
  }
  EXPECT_EQ(Shown("Img11"), !c.lifts);
  // In the Calling case the press lifts nothing, yet the stop control is there, because nozzle 2
  // was lifted beforehand.
  EXPECT_EQ(Shown("stopimg1"), c.lifts || c.before == fpsCalling);
  EXPECT_EQ(Shown("speed1"), c.slider);
  // Shown, the slider stands inside its panel; away, above it, out of view.
  const QRect slider = W("speed1")->geometry();
  // Visibility alone would miss a slider shown in the wrong place, so its geometry is checked too:
  // inside the panel's rectangle when in use, wholly above it when not.
  EXPECT_EQ(W("fp1")->rect().contains(slider), c.slider);
  EXPECT_EQ(slider.bottom() < 0, !c.slider);
  EXPECT_EQ(W<TStateLabel>("lblState1")->text(), c.stateName);
}

// A press lifts the nozzle in three of the five states. PreAuthorized is the one that leads on to
// Starting and brings the slider, since fuel can flow there; Idle and Unavailable lead to their
// calling states without it. In Calling and Closed the press changes nothing.
INSTANTIATE_TEST_SUITE_P(
    States, GuiWindowPress,
    ::testing::Values(PressCase{"Idle", fpsIdle, fpsCalling, true, QColor(0x00, 0xFF, 0xFF), false, "Calling"},
                      PressCase{"PreAuthorized", fpsPreAuthorized, fpsStarting, true, QColor(0xFF, 0xFF, 0x7F), true,
                                "Starting"},
                      PressCase{"Unavailable", fpsUnavailable, fpsUnavailableCalling, true, QColor(0xFF, 0xAA, 0x00),
                                false, "UnavailableCalling"},
                      PressCase{"Calling", fpsCalling, fpsCalling, false, QColor(0x00, 0xFF, 0xFF), false, "Calling"},
                      PressCase{"Closed", fpsClosed, fpsClosed, false, QColor(0xFF, 0xD4, 0xAA), false, "Closed"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(GuiWindow, OnlyTheLeftButtonLiftsANozzle) {
  Open();
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    Press(W("Img11"), button);
    EXPECT_EQ(State(1), fpsIdle) << button;
    EXPECT_TRUE(dragged.empty());
    EXPECT_TRUE(Shown("Img11"));
  }
  // The same press with the left button does lift, which shows that the refusals above were due to
  // the button and not to the widget or the event.
  Press(W("Img11"), Qt::LeftButton);
  EXPECT_EQ(State(1), fpsCalling);
}

TEST_F(GuiWindow, DropTargetHintSaysWhatLiftsANozzle) {
  Open();
  const QString hint = W("dropimg1")->toolTip();
  EXPECT_EQ(hint, QString::fromLatin1(kDropTargetHint));
  EXPECT_FALSE(hint.contains("Drag")) << hint.toStdString();
  EXPECT_TRUE(hint.contains("Press a nozzle")) << hint.toStdString();
}

TEST_F(GuiWindow, NozzleCursorIsTheBusyArrowWhileCtrlIsHeld) {
  Open();
  QWidget* nozzle = W("Img21");
  SendMouse(nozzle, QEvent::MouseMove, Qt::NoButton, Qt::ControlModifier);
  EXPECT_EQ(nozzle->cursor().shape(), Qt::BusyCursor);
  SendMouse(nozzle, QEvent::MouseMove, Qt::NoButton, Qt::NoModifier);
  EXPECT_EQ(nozzle->cursor().shape(), Qt::BitmapCursor);
  // A bitmap cursor's shape does not say which picture it carries. Equal cache keys mean that both
  // pixmaps share the same contents, so the cursor is the window's own nozzle picture again.
  EXPECT_EQ(nozzle->cursor().pixmap().cacheKey(), window->nozzleCursor().pixmap().cacheKey());
}

// Sends a drag of nozzle n of point nozzleFp over and onto a drop target; returns whether
// the drop was accepted.
bool DragAndDrop(QWidget* target, int nozzleFp, int n, bool* enterAccepted) {
  // The nozzle travels as text, point first: nozzle 3 of point 2 is "2,3". Both events are ignored
  // before they are sent, so an accepted event can only have been accepted by the target.
  QMimeData mime;
  mime.setData(QLatin1String(kNozzleMime), QByteArray::number(nozzleFp) + ',' + QByteArray::number(n));
  const QPoint at(target->width() / 2, target->height() / 2);
  QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  enter.ignore();
  QApplication::sendEvent(target, &enter);
  *enterAccepted = enter.isAccepted();
  // The drop is sent even when the drag was refused on entering. Qt would not deliver it then, but
  // this way the target's own check of the drop is tested as well.
  QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  drop.ignore();
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

TEST_F(GuiWindow, DropTargetTakesOnlyANozzleOfItsOwnPoint) {
  Open();
  struct Case {
    const char* target;
    int nozzleFp, n;
    bool accepted;
  };
  // The first two cases cross points 1 and 2 in both directions and must change nothing. The third
  // is accepted, and it lifts nozzle 3 of point 2 as a press would. The states checked after the
  // loop therefore also prove that the refused drops had no effect.
  for (const Case& c : {Case{"dropimg2", 1, 1, false}, Case{"dropimg1", 2, 1, false}, Case{"dropimg2", 2, 3, true}}) {
    SCOPED_TRACE(c.target);
    bool entered = false;
    EXPECT_EQ(DragAndDrop(W(c.target), c.nozzleFp, c.n, &entered), c.accepted);
    EXPECT_EQ(entered, c.accepted);
  }
  // Only the accepted drop lifted: nozzle 3 of point 2.
  EXPECT_EQ(State(1), fpsIdle);
  EXPECT_EQ(State(2), fpsCalling);
  EXPECT_EQ(emulator->sim().PumpSim[2].nozzle, 3);
  EXPECT_FALSE(Shown("Img32"));
  EXPECT_TRUE(Shown("stopimg2"));
  EXPECT_FALSE(Shown("dropimg2"));
  // Something that is not a nozzle is refused too.
  QMimeData text;
  // The text is the same as a valid nozzle of point 1, but it comes as plain text and not under
  // the nozzle's own type. The target must go by the type and not by what the text looks like.
  text.setText("1,1");
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W("dropimg1"), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(GuiWindow, AFuellingFromLiftToStopShowsFlowAndBooksTheSale) {
  Open();
  Authorise(1);
  Press(W("Img11"));
  ASSERT_EQ(State(1), fpsStarting);
  auto* slider = W<QSlider>("speed1");
  slider->setValue(10);
  EXPECT_EQ(emulator->sim().View(1).flowRate, 10);
  // The timer's handler is called directly, so the volume depends on the number of steps and not
  // on how long the test takes. Six steps at flow rate 10 end at 0.60, and 0.60 at a price of
  // 1.010 is 0.606, shown as 0.61.
  for (int step = 0; step < 6; ++step) emulator->sim().Timer1Timer();
  EXPECT_EQ(State(1), fpsFuelling);
  EXPECT_EQ(DisplayColour(1), QColor(0xFF, 0xFF, 0x00));
  EXPECT_EQ(W<TLedDisplay>("f1L")->text(), "0.60");
  EXPECT_EQ(W<TLedDisplay>("f1M")->text(), "0.61");
  EXPECT_EQ(W<TLedDisplay>("f1P")->text(), "1.010");

  Click(W("stopimg1"));
  // With fuel delivered the authorisation is used up, so the point does not go back to
  // PreAuthorized as it does after a stop without fuel.
  EXPECT_EQ(State(1), fpsUnavailable);
  EXPECT_EQ(DisplayColour(1), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_FALSE(Shown("stopimg1"));
  EXPECT_TRUE(Shown("dropimg1"));
  EXPECT_TRUE(Shown("Img11"));
  EXPECT_FALSE(Shown("speed1"));
  EXPECT_EQ(slider->value(), 0);
  // The last fuelling stays on the displays until the next lift.
  EXPECT_EQ(W<TLedDisplay>("f1L")->text(), "0.60");
  EXPECT_EQ(emulator->tables().transCounter, 2);  // one sale stored
}

TEST_F(GuiWindow, StopWithoutFuelReturnsToTheAuthorisation) {
  Open();
  Authorise(1);
  Press(W("Img21"));  // nozzle 2 of point 1
  ASSERT_EQ(State(1), fpsStarting);
  // No timer step has run since the lift, so nothing was dispensed. The stop then gives the
  // authorisation back, and the customer could lift again without a new request.
  Click(W("stopimg1"));
  EXPECT_EQ(State(1), fpsPreAuthorized);
  EXPECT_TRUE(Shown("Img21"));
  EXPECT_FALSE(Shown("speed1"));
}

TEST_F(GuiWindow, ReleasingOnAHosePutsNozzlesBackOrBeeps) {
  Open();
  auto& sim = emulator->sim();
  // Point 1 idle with a nozzle out of its holster (dropped elsewhere and hung up by hand).
  sim.LiftNozzle(1, 1);
  // Puts the point back to idle behind the simulator's back, while the window still shows the
  // nozzle as lifted. That is the situation in which a click on the hose hangs the nozzle up
  // without a beep.
  SetFpstate(emulator->server()->forecourt(), 1, fpsIdle);
  Click(W("Hose11"));
  EXPECT_TRUE(Shown("Img11"));
  EXPECT_EQ(beeps, 0);
  // Point 2 calling: the hose only beeps.
  sim.LiftNozzle(2, 1);
  // The point is calling, so the click must not hang up the nozzle: its image stays hidden and the
  // beep counter goes from 0 to 1.
  Click(W("Hose21"));
  EXPECT_FALSE(Shown("Img12"));
  EXPECT_EQ(beeps, 1);
  // A press that leaves the hose before the release is no release on it.
  SendMouse(W("Hose21"), QEvent::MouseButtonPress);
  // The release lies at -50, -50, outside the hose, although the hose receives it, as a widget
  // does that has grabbed the mouse with a press. The beep count must stay at 1.
  QMouseEvent away(QEvent::MouseButtonRelease, QPointF(-50, -50), QPointF(-50, -50), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(W("Hose21"), &away);
  EXPECT_EQ(beeps, 1);
}

// --- menu, status and closing ------------------------------------------------------------

TEST_F(GuiWindow, MenuHoldsTheCommandsWithTheirShortcuts) {
  Open();
  auto* menu = W<QMenu>("mnuEmulator");
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  // The whole list is compared, so a command that is added, renamed or moved has to be changed
  // here as well. "Run scenario ..." is absent because no scenarios were given to the window.
  EXPECT_EQ(texts, QStringList({"Configure Forecourt ...", "-", "Reset to default configuraton", "ViewLog", "Traffic",
                                "Faults ...", "Findings ...", "Record scenario", "-", "About", "Quit"}));
  EXPECT_EQ(window->trafficAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Ctrl+C stays the copy it is everywhere else.
  for (QAction* a : window->findChildren<QAction*>())
    EXPECT_NE(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C)) << a->text().toStdString();
}

TEST_F(GuiWindow, RecordScenarioRecordsTheWindowsGesturesAndSavesThemWhereTheUserSays) {
  Open();
  std::vector<QString> asked;
  QString answer = QString::fromStdString(dir.dir() + "lifted.yaml");
  // Replaces the file chooser. The answer is captured by reference, so changing it between
  // recordings plays another user: a path to save to, an empty answer for cancel, and a path in a
  // missing folder.
  window->saveScenarioAs = [&](const QString& suggested) {
    asked.push_back(suggested);
    return answer;
  };
  QAction* record = window->recordAction();
  // The action is a toggle: the first trigger starts the recording and the second stops it and
  // asks where to save.
  record->trigger();
  EXPECT_TRUE(record->isChecked());
  window->nzlmouse(2, 1);
  window->stopimg1Click(2);
  test::RunLater();  // the recorder hears of the gestures once they are over, as between clicks
  record->trigger();
  EXPECT_FALSE(record->isChecked());
  ASSERT_EQ(asked, std::vector<QString>{"recorded.yaml"});
  QFile saved(answer);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray text = saved.readAll();
  // The recording starts with a reset step, so that a replay begins from a known state.
  // nzlmouse(2, 1) comes out as the lift of nozzle 1 at point 2, and the click on the stop control
  // as the hangup.
  EXPECT_TRUE(text.contains("steps:\n  - reset: {}\n  - lift: {fp: 2, nozzle: 1}\n")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("  - hangup: {fp: 2}\n")) << text.toStdString();
  // Cancelled: nothing saved. A folder that cannot be written: the user is told.
  answer.clear();
  // A recording is started and stopped at once. The user is asked a second time, and the empty
  // answer ends it without a file.
  record->trigger();
  record->trigger();
  EXPECT_EQ(asked.size(), 2u);
  answer = QString::fromStdString(dir.dir() + "no/such/folder/x.yaml");
  record->trigger();
  record->trigger();
  auto* box = window->findChild<QMessageBox*>("recordSaveError");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().contains("could not be saved")) << box->text().toStdString();
}

TEST_F(GuiWindow, AboutSaysTheVersionAndWhereEverythingIs) {
  Open();
  window->SetApiUrl("http://127.0.0.1:5080/");
  window->aboutAction()->trigger();
  auto* box = window->findChild<QMessageBox*>("aboutBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  const QString text = box->text();
  // The API address was given with its final slash, and "api/v1/" is added to it, while the web
  // console is the address as given. The port is read from the server because it is chosen anew
  // for each run.
  for (const QString& part :
       {QStringLiteral("vantor " VANTOR_VERSION), QString::fromStdString(DataDir()), QString::fromStdString(LogPath()),
        QStringLiteral("http://127.0.0.1:5080/api/v1/"), QStringLiteral("web console: http://127.0.0.1:5080/"),
        QStringLiteral("ports %1,").arg(emulator->server()->ChannelPort(1))}) {
    EXPECT_TRUE(text.contains(part)) << part.toStdString() << " in " << text.toStdString();
  }
  box->close();
  // An empty address means that no API is running, and the text must say so instead of showing an
  // empty link.
  window->SetApiUrl({});
  EXPECT_TRUE(window->AboutText().contains("Control API: not running")) << window->AboutText().toStdString();
}

TEST_F(GuiWindow, TrafficWindowShowsAPosClientsFramesOnlyWhileOpen) {
  Open(0);  // without the journal, which otherwise watches every frame itself
  EXPECT_FALSE(emulator->events().HasSubscribers()) << "closed, it costs the server nothing";
  window->trafficAction()->trigger();
  TrafficWindow* traffic = window->trafficWindow();
  ASSERT_NE(traffic, nullptr);
  EXPECT_TRUE(traffic->isVisible());
  const inspector::TrafficModel& rows = traffic->model();

  PosClient pos(emulator->server()->ChannelPort(5));
  // The traffic window names a client by the address the server sees, and the system picks that
  // port when the client connects. getsockname reads it from the client's end of the connection,
  // and ntohs turns it from network order into the number that is displayed.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(pos.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  const std::string client = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  pos.SendBody(Bytes({0x05, 0x04, 0x00}));
  EXPECT_EQ(pos.NextBody().at(1), 0x84);
  Authorise(1);  // from another client on APC1; the new status is broadcast on APC2
  // Waits for the rows and not for the replies: the frames have passed through the server by now,
  // but the model adds them in batches.
  ASSERT_TRUE(PumpUntil([&] { return rows.rowCount() >= 5; }));

  struct Row {
    std::string name, channel, client, direction;
  };
  std::vector<Row> shown;
  for (int r = 0; r < rows.rowCount(); ++r) {
    const auto* e = rows.EntryAt(r);
    shown.push_back({e->name, inspector::ChannelName(e->frame.channel), e->frame.client,
                     std::string(inspector::DirectionName(e->frame.direction))});
  }
  ASSERT_GE(shown.size(), 5u);
  // The first frames have a fixed order, since the client waited for its reply before the
  // authorisation was sent. The broadcast's place among the later frames is not fixed, so it is
  // searched for by its direction.
  const Row expected[] = {{"AckRequest", "APC5", client, "in"}, {"AckReply", "APC5", client, "out"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(shown[i].name, expected[i].name) << i;
    EXPECT_EQ(shown[i].channel, expected[i].channel) << i;
    EXPECT_EQ(shown[i].client, expected[i].client) << i;
    EXPECT_EQ(shown[i].direction, expected[i].direction) << i;
  }
  EXPECT_EQ(shown[2].name, "AuthorizeRequest");
  const auto broadcast = std::find_if(shown.begin(), shown.end(), [](const Row& r) { return r.direction == "bcast"; });
  ASSERT_NE(broadcast, shown.end());
  EXPECT_EQ(broadcast->name, "FpStatusMessage");
  EXPECT_EQ(broadcast->channel, "APC2");
  EXPECT_EQ(broadcast->client, "");

  traffic->close();
  EXPECT_FALSE(emulator->events().HasSubscribers());
  const int before = rows.rowCount();
  pos.SendBody(Bytes({0x05, 0x04, 0x00}));
  EXPECT_EQ(pos.NextBody().at(1), 0x84);
  // Waits two batch intervals before counting. A frame that was still being collected would show
  // up in that time, so an unchanged count means that it was not taken and is not merely late.
  PumpFor(inspector::TrafficModel::kBatchIntervalMs * 2);
  EXPECT_EQ(rows.rowCount(), before);
}

TEST_F(GuiWindow, ResetAsksFirstAndThenRestoresTheDefaultLayout) {
  WriteLayout(DataDir(), [](auto& m) { SetLines(m, {{1, {1}}, {7, {2}}}); });
  Open();
  ASSERT_EQ(Grid(), (PanelGrid{5, 2}));
  QString asked;
  bool answer = false;
  // Stands in for the question box and keeps the text. The answer is captured by reference: the
  // first reset is refused and must leave the layout alone, the second is agreed to.
  window->confirm = [&](const QString& q) {
    asked = q;
    return answer;
  };
  window->resetAction()->trigger();
  EXPECT_TRUE(asked.startsWith("Revert to default configuration?"));
  // The question says what a reset costs.
  EXPECT_TRUE(asked.contains("deletes the stored sales")) << asked.toStdString();
  EXPECT_TRUE(asked.contains("disconnects every POS")) << asked.toStdString();
  EXPECT_EQ(Grid(), (PanelGrid{5, 2}));
  EXPECT_TRUE(Shown("fp7"));

  answer = true;
  window->resetAction()->trigger();
  EXPECT_EQ(Grid(), (PanelGrid{5, 1}));
  EXPECT_EQ(window->size(), window->OpeningSize());
  EXPECT_FALSE(Shown("fp7"));
  EXPECT_TRUE(Shown("fp5"));
  EXPECT_EQ(W<TGradeLabel>("g41")->text(), "LPG");
  EXPECT_EQ(emulator->server()->fnlines(), 5);
}

TEST_F(GuiWindow, FindingsAreCountedListedWithTheirFramesAndShownInTheTrafficWindow) {
  Open();
  EXPECT_FALSE(window->findingsMarker()->isVisible());
  // A request before any logon.
  PosClient pos(emulator->server()->ChannelPort(1));
  // A status request for point 2, sent without logging on. The finding therefore has a client and
  // a point, which the traffic window's filters pick up below.
  pos.SendBody(Bytes({0x01, 0x15, 0x00, 0x02}));
  ASSERT_TRUE(PumpUntil([&] { return window->findingsMarker()->isVisible(); }));
  EXPECT_EQ(window->findingsMarker()->text(), "FINDINGS: 1");
  window->findingsMarker()->trigger();
  auto* dlg = W<TdlgFindings>("dlgFindings");
  ASSERT_TRUE(dlg->isVisible());
  ASSERT_EQ(dlg->list()->count(), 1);
  EXPECT_TRUE(dlg->list()->item(0)->text().contains("no-logon")) << dlg->list()->item(0)->text().toStdString();
  dlg->list()->setCurrentRow(0);
  EXPECT_TRUE(dlg->entries()->toPlainText().contains("rx FpStatusRequest fp 2"))
      << dlg->entries()->toPlainText().toStdString();
  // The button opens the traffic window with its filters already set to the finding's client and
  // point. The client's port differs from run to run, so only the start of the address is
  // compared.
  dlg->trafficButton()->click();
  ASSERT_NE(window->trafficWindow(), nullptr);
  EXPECT_TRUE(window->trafficWindow()->isVisible());
  EXPECT_TRUE(window->trafficWindow()->clientFilter()->text().startsWith("127.0.0.1:"));
  EXPECT_EQ(window->trafficWindow()->fpFilter()->value(), 2);
  // Forgotten: the count goes.
  emulator->ClearFindings();
  // The window hears of the cleared findings through the event loop, so pending work has to run
  // before the marker and the list are looked at.
  test::RunLater();
  EXPECT_FALSE(window->findingsMarker()->isVisible());
  EXPECT_EQ(dlg->list()->count(), 0);
}

// Each panel says what the POS made of its point: the preset, the sale and its lock, the
// POS connected and the findings about the point.
TEST_F(GuiWindow, PanelsShowThePresetTheSaleAndItsLockThePosAndTheFindings) {
  Open();
  auto* info = W<TPanelInfo>("info1");
  // The first line tells of the preset and the connected clients, the second of the sale and the
  // findings. No client is connected yet, so the count is 0.
  EXPECT_EQ(info->lines().first, "No preset · 0 POS");
  EXPECT_EQ(info->lines().second, "No sale waiting");
  PosClient pos(emulator->server()->ChannelPort(1));
  // Authorised with a volume preset of 10.00.
  pos.SendBody(Bytes({0x01, 0x24, 0x01, 0x01, 0x01, 0x01, 0x00, 0x10, 0x00}));
  ASSERT_TRUE(PumpUntil([&] { return info->lines().first == "Preset vol 10.00 · 1 POS"; }))
      << info->lines().first.toStdString();
  ASSERT_TRUE(emulator->Lift(1, 1).ok());
  ASSERT_TRUE(emulator->Dispense(1, simulator::FlowLimits{5 * 10000, 0}).outcome.ok());
  // Lifting and dispensing through the emulator is the fast way to a finished sale: nothing here
  // waits for the flow timer. The panel then hears of the sale while events are pumped.
  ASSERT_TRUE(PumpUntil([&] { return info->lines().second.startsWith("Sale 1 buffered"); }))
      << info->lines().second.toStdString();
  // Locked and read by POS 3; the POS asked before any logon, a finding about point 1.
  pos.SendBody(Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00}));
  ASSERT_TRUE(PumpUntil([&] { return info->lines().second == "Sale 1 locked by POS 3 · 1 finding"; }))
      << info->lines().second.toStdString();
  // Point 2 was neither sold at nor asked about, so its panel must be untouched by what happened
  // at point 1.
  EXPECT_EQ(W<TPanelInfo>("info2")->lines().second, "No sale waiting");
}

TEST_F(GuiWindow, FaultsDialogAddsAndRemovesFaultsAndTheMarkerShowsThem) {
  Open();
  EXPECT_TRUE(window->faultMarker()->isHidden());
  window->faultsAction()->trigger();
  auto* dlg = W<TdlgFaults>("dlgFaults");
  ASSERT_TRUE(dlg->isVisible());

  // The kind chooser fills in an example of the kind; a bad line adds nothing.
  dlg->kindBox()->setCurrentText("offline");
  // Choosing a kind overwrites the line, so the test sets its own text after the choice and not
  // before it.
  EXPECT_EQ(dlg->line()->text(), ExampleFault("offline"));
  dlg->line()->setText(R"({"kind": "offline", "fp": 42})");
  EXPECT_FALSE(dlg->AddFromLine());
  // The message begins with the name of the wrong field, here the point number 42, which the
  // forecourt does not have.
  EXPECT_EQ(dlg->errorLabel()->text().left(3), "fp:");
  EXPECT_TRUE(emulator->faults().empty());
  EXPECT_TRUE(window->faultMarker()->isHidden());

  dlg->line()->setText(R"({"kind": "offline", "fp": 2})");
  ASSERT_TRUE(dlg->AddFromLine());
  // offLine is a bit's position in the sub state and not a mask, hence the shift. The check shows
  // that the fault reaches the point and is not merely listed.
  EXPECT_TRUE(emulator->server()->forecourt().GetFpSubState(2) & (1 << forecourt::offLine));
  EXPECT_FALSE(window->faultMarker()->isHidden());
  EXPECT_EQ(window->faultMarker()->text(), "FAULTS ACTIVE: 1");
  // Every kind has an example the dialog takes, and the fields it takes are named.
  for (int i = 0; i < dlg->kindBox()->count(); ++i) {
    const QString kind = dlg->kindBox()->itemText(i);
    SCOPED_TRACE(kind.toStdString());
    dlg->kindBox()->setCurrentIndex(i);
    EXPECT_TRUE(faults::ParseFaultJson(dlg->line()->text().toUtf8()).fault) << dlg->line()->text().toStdString();
    EXPECT_TRUE(dlg->fieldsLabel()->text().startsWith("Needs: ")) << dlg->fieldsLabel()->text().toStdString();
  }
  // Compares the number of entries with the number of kinds, so a new kind that is left out of the
  // chooser is noticed; the loop above can judge only the kinds that are listed.
  EXPECT_EQ(dlg->kindBox()->count(), faults::kFaultKindCount);
  dlg->kindBox()->setCurrentText("cut");
  EXPECT_EQ(dlg->fieldsLabel()->text(),
            "Needs: channel, bytes. May have: client, times, probability, seed, afterS, forS.");
  // A fault added elsewhere (the API, say) is listed too.
  emulator->faults().Add(*faults::ParseFaultJson(R"({"kind": "silent", "channel": 5})").fault);
  ASSERT_EQ(dlg->list()->count(), 2);
  EXPECT_EQ(dlg->list()->item(0)->text(), "1: offline fp 2");

  dlg->list()->item(0)->setSelected(true);
  dlg->RemoveSelected();
  // Taking away the fault must also clear the point's off line bit, while the silent fault on
  // channel 5 stays in the list.
  EXPECT_FALSE(emulator->server()->forecourt().GetFpSubState(2) & (1 << forecourt::offLine));
  EXPECT_EQ(dlg->list()->count(), 1);
  dlg->RemoveAll();
  EXPECT_TRUE(emulator->faults().empty());
  EXPECT_TRUE(window->faultMarker()->isHidden());
}

TEST_F(GuiWindow, ViewLogIsEnabledOnlyWhileTheLogExists) {
  Open();
  QString opened;
  window->openFile = [&](const QString& path) {
    opened = path;
    return true;
  };
  auto* menu = W<QMenu>("mnuEmulator");
  fs::remove(LogPath());
  // The action is enabled or disabled when the menu is about to open, so the signal is sent by
  // hand here; deleting the file alone changes nothing on the action.
  Q_EMIT menu->aboutToShow();
  EXPECT_FALSE(window->viewLogAction()->isEnabled());

  // The log is held open; a log deleted from outside comes back under its name within
  // a second of lines.
  ASSERT_TRUE(PumpUntil([&] {
    emulator->WriteLog("caption", "line");
    return fs::exists(LogPath());
  }));
  Q_EMIT menu->aboutToShow();
  ASSERT_TRUE(window->viewLogAction()->isEnabled());
  window->viewLogAction()->trigger();
  // Compared as paths and not as strings, so a doubled separator makes no difference.
  EXPECT_EQ(fs::path(opened.toStdString()), fs::path(LogPath()));
}

TEST_F(GuiWindow, ViewLogWithoutADesktopOpenerShowsTheLogInABuiltInViewer) {
  Open();
  // False means that the desktop could not open the file, which is the case the built-in viewer is
  // there for.
  window->openFile = [](const QString&) { return false; };
  emulator->WriteLog("caption one", "first line");
  window->viewLogAction()->trigger();
  auto* viewer = window->findChild<QDialog*>("logViewer");
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  auto* text = viewer->findChild<QPlainTextEdit*>("logText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->toPlainText().contains("first line"));

  // It follows the end of the file.
  emulator->WriteLog("caption two", "second line");
  ASSERT_TRUE(PumpUntil([&] { return text->toPlainText().contains("second line"); }));
  // A second "ViewLog" reuses the open viewer.
  window->viewLogAction()->trigger();
  // The first viewer is still open, so a second one with the same name would be counted here.
  EXPECT_EQ(window->findChildren<QDialog*>("logViewer").size(), 1);
  viewer->close();
}

TEST_F(GuiWindow, AFailedRecreationIsReportedInTheStatusBar) {
  Open();
  ASSERT_TRUE(window->statusBar()->isHidden());
  // While the dialog is open the data folder becomes a file: the configuration cannot
  // be read back for the new server.
  window->execConfig = [this](gui::TdlgConfig&) {
    // The folder must be removed before a file can take its name. The dialog then reports
    // acceptance, so the window goes on to rebuild the server from a configuration that is no
    // longer there.
    fs::remove_all(DataDir());
    std::ofstream(dir.dir() + "data") << "not a folder";
    return int(QDialog::Accepted);
  };
  window->configAction()->trigger();
  EXPECT_FALSE(window->statusBar()->isHidden());
  const QString message = window->statusBar()->currentMessage();
  // Either wording will do: the message depends on how far the rebuild came before it failed.
  EXPECT_TRUE(message.contains("not running") || message.contains("not applied")) << message.toStdString();
  EXPECT_FALSE(uncaught.empty());  // and logged
}

TEST_F(GuiWindow, AStartUpErrorIsShownInAMessageAndLogged) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  // Both cases put the wrong kind of thing in a place the start needs: a file where the data
  // folder should be, and a folder where prices.tmp should be a file.
  const Case cases[] = {
      {"a data folder that is a file", [&] { std::ofstream(dir.dir() + "data") << "not a folder"; }},
      {"a prices.tmp that cannot be read", [&] { fs::create_directories(DataDir() + "prices.tmp"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without data and without a log. Otherwise the error of the first case,
    // still in the log, could satisfy the checks of the second.
    fs::remove_all(dir.dir() + "data");
    fs::remove(LogPath());
    c.spoil();
    EmulatorOptions o;
    o.dataDir = DataDir();
    o.logDir = dir.dir();
    o.basePort = 0;
    o.registerExePath = false;
    emulator = std::make_unique<Emulator>(o);
    QString shown;
    app::DesktopStart start;
    // Takes the text that a message box would show. The same text must then be found in the log,
    // so the user and the log tell of the same error.
    start.showError = [&](const QString& text) { shown = text; };
    EXPECT_EQ(RunDesktop(*emulator, start), 1);
    EXPECT_FALSE(shown.isEmpty());
    std::ifstream log(LogPath());
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of building a string from the file.
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("start-up error"), std::string::npos) << logged;
    EXPECT_NE(logged.find(shown.toStdString()), std::string::npos) << logged;
  }
}

// SIGTERM while a modal dialog runs its own event loop: the window still closes as the
// user closes it, and the program's loop ends with 0.
TEST_F(GuiWindow, ASignalClosesTheWindowEvenFromAModalDialog) {
  emulator = std::make_unique<Emulator>(TestEmulatorOptions(DataDir(), dir.dir()));
  bool dialogOpen = false;
  // RunDesktop creates the window and does not return until its loop ends, so the test's steps are
  // queued beforehand and run inside that loop. The window is then found among the top-level
  // widgets.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* shown = qobject_cast<TfrmSimulator*>(w);
      if (!shown) continue;
      // This timer must be set before the dialog is opened, because the trigger below returns only
      // when the dialog ends. It therefore fires in the dialog's own loop, which is the situation
      // under test.
      QTimer::singleShot(50, [&, shown] {
        dialogOpen = shown->findChild<TdlgConfig*>() != nullptr;
        // The file is deleted just before the signal, so finding it afterwards proves that closing
        // wrote it and that it is not left from the start.
        fs::remove(fs::path(DataDir()) / "fp.states");
        ::raise(SIGTERM);
      });
      shown->configAction()->trigger();  // runs the dialog until the signal ends it
    }
  });
  EXPECT_EQ(RunDesktop(*emulator), 0);
  EXPECT_TRUE(dialogOpen);
  EXPECT_EQ(emulator->server(), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(DataDir()) / "fp.states"));
}

TEST_F(GuiWindow, TheDesktopStartHandsTheApiAddressToTheWindow) {
  emulator = std::make_unique<Emulator>(TestEmulatorOptions(DataDir(), dir.dir()));
  QString about;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* shown = qobject_cast<TfrmSimulator*>(w)) {
        // The text is read before the window is closed, since the window does not outlive
        // RunDesktop.
        about = shown->AboutText();
        shown->close();
      }
    }
  });
  app::DesktopStart start;
  start.apiUrl = "http://127.0.0.1:5999/";
  EXPECT_EQ(RunDesktop(*emulator, start), 0);
  EXPECT_TRUE(about.contains("Control API: http://127.0.0.1:5999/api/v1/")) << about.toStdString();
}

TEST_F(GuiWindow, ConfigureRebuildsTheServerOnOkOnly) {
  Open();
  // Adds line 6 with nozzle 1 on grade 2, then closes with the given result.
  auto addLine6 = [](int result) {
    return [result](gui::TdlgConfig& dlg) {
      dlg.pages->setCurrentIndex(gui::TdlgConfig::kPointsPage);
      dlg.Line1Execute(6);
      dlg.cbnozzle[0]->setCurrentIndex(2);
      dlg.LineSaveExecute();
      if (result == QDialog::Accepted) dlg.RzButton4Click();
      return result;
    };
  };
  window->execConfig = addLine6(QDialog::Rejected);
  window->configAction()->trigger();
  // Cancel: the applied line is saved, but the window and server keep the old layout.
  EXPECT_FALSE(Shown("fp6"));
  EXPECT_EQ(Grid(), (PanelGrid{5, 1}));
  EXPECT_EQ(emulator->server()->fnlines(), 5);
  // A fresh model reads init.dat from the folder, so it shows what was written to disk. The box
  // cbnozzle[0] belongs to nozzle 1, and its entry 2 comes back as grade 2 in nozzle[1].
  config::ConfigModel saved;
  saved.DataDir = DataDir();
  saved.LoadConfig();
  EXPECT_EQ(saved.MuxLines[6].nozzle[1], 2);

  window->execConfig = addLine6(QDialog::Accepted);
  window->configAction()->trigger();
  EXPECT_TRUE(Shown("fp6"));
  EXPECT_EQ(W<TGradeLabel>("g61")->text(), "PULP");
  EXPECT_EQ(Grid(), (PanelGrid{5, 2}));
  EXPECT_EQ(emulator->server()->fnlines(), 6);
}

TEST_F(GuiWindow, StatusBarAppearsOnlyWithSomethingToReport) {
  Open();
  EXPECT_TRUE(window->statusBar()->isHidden());
  const QSize outer = Outer();
  const QSize panel = W("fp1")->size();
  const QString text = "APC1 (port 5001) not listening: Address already in use";
  // The signal is sent by hand, since a port that is really taken cannot be arranged reliably.
  Q_EMIT emulator->statusChanged(text);
  EXPECT_FALSE(window->statusBar()->isHidden());
  EXPECT_EQ(window->statusBar()->currentMessage(), text);
  // The window grows so that the status bar covers no panel.
  EXPECT_EQ(Outer().height(), outer.height() + window->statusBar()->sizeHint().height());
  // The panels are laid out while events run, so their size is checked after that. Had the window
  // not grown, they would have given up the height of the status bar.
  QCoreApplication::processEvents();
  EXPECT_EQ(W("fp1")->size(), panel);
  Q_EMIT emulator->statusChanged(QString());
  EXPECT_TRUE(window->statusBar()->isHidden());
  EXPECT_EQ(Outer(), outer);
}

TEST_F(GuiWindow, ConfigErrorsAreShownWithoutBlocking) {
  Open();
  // The emit returns while the box is still open; a box with a loop of its own would hold the test
  // here until someone closed it.
  Q_EMIT emulator->configError("cannot read init.dat: Input/output error");
  auto* box = window->findChild<QMessageBox*>("configErrorBox");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "cannot read init.dat: Input/output error");
  EXPECT_TRUE(box->isVisible());
  box->close();
}

TEST_F(GuiWindow, ErrorsInHandlersAreReportedAndTheWindowLivesOn) {
  Open();
  // Each hook fails in the middle of a different handler: the drag, the reset question, the
  // configuration dialog and the log opener. An exception must not pass through Qt's event
  // handling, so each has to end in the uncaught handler.
  window->execDrag = [](QDrag*) -> Qt::DropAction { throw std::runtime_error("drag failed"); };
  window->confirm = [](const QString&) -> bool { throw std::runtime_error("confirm failed"); };
  window->execConfig = [](gui::TdlgConfig&) -> int { throw std::runtime_error("dialog failed"); };
  window->openFile = [](const QString&) -> bool { throw std::runtime_error("open failed"); };
  // Gives the log a line, so that there is a log for ViewLog to open and its hook is reached.
  emulator->WriteLog("caption", "line");

  Press(W("Img11"));
  window->resetAction()->trigger();
  window->configAction()->trigger();
  window->viewLogAction()->trigger();
  // The texts are compared in the order of the gestures. The later ones also show that the window
  // still answers after the earlier failures.
  EXPECT_EQ(uncaught, (std::vector<std::string>{"drag failed", "confirm failed", "dialog failed", "open failed"}));
  // The lift before the failed drag stands.
  EXPECT_EQ(State(1), fpsCalling);
}

TEST_F(GuiWindow, ClosingOrQuittingStopsTheFlowTimerAndClosesTheServer) {
  struct Case {
    const char* how;
    std::function<void(TfrmSimulator&)> close;
  };
  const Case cases[] = {{"closing the window", [](TfrmSimulator& w) { w.close(); }},
                        {"Quit", [](TfrmSimulator& w) { w.quitAction()->trigger(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Open();
    ASSERT_TRUE(emulator->sim().TimerActive());
    // Closing must write the file again. Without the deletion, one written earlier would pass the
    // check at the end.
    fs::remove(fs::path(DataDir()) / "fp.states");
    c.close(*window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(emulator->sim().TimerActive());
    EXPECT_EQ(emulator->server(), nullptr);
    EXPECT_TRUE(fs::exists(fs::path(DataDir()) / "fp.states"));
    // Must come before the next round: Open replaces the emulator first, and a window left from
    // this round would still refer to the old one.
    window.reset();
  }
}

}  // namespace
}  // namespace vantor::test

namespace vantor::test {
namespace {

// Emulator -> Run scenario: a file run from the window ticks off step by step, its prompt
// is confirmed there, and the failing step is red with its reason.
TEST_F(GuiWindow, AScenarioRunFromTheWindowTicksOffItsStepsAndShowsTheFailureInRed) {
  Open();
  scenario::Scenarios scenarios(*emulator, {}, {});
  window->SetScenarios(&scenarios);
  auto* menu = W<QMenu>("mnuEmulator");
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  // The entry appears once the window has been given scenarios, directly before the findings.
  EXPECT_EQ(texts.indexOf("Run scenario ..."), texts.indexOf("Findings ...") - 1);
  window->scenarioAction()->trigger();
  auto* dialog = qobject_cast<TdlgScenario*>(window->scenarioDialog());
  ASSERT_NE(dialog, nullptr);

  const std::string file = dir.dir() + "guided.yaml";
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before RunFile reads it.
  std::ofstream(file) << "version: 1\nname: Guided\nsteps:\n"
                         "  - lift: {fp: 2, nozzle: 1}\n"
                         "  - expect: {point: {fp: 2, state: Calling}, withinMs: 2000}\n"
                         "  - prompt: {text: \"Press Confirm\", confirm: true}\n"
                         "  - expect: {point: {fp: 2, state: Fuelling}, withinMs: 100}\n"
                         "  - hangup: {fp: 2}\n";
  dialog->RunFile(QString::fromStdString(file));
  ASSERT_TRUE(PumpUntil([&] { return dialog->confirmButton()->isVisible(); }));
  EXPECT_EQ(dialog->prompt()->text(), "Press Confirm");
  EXPECT_TRUE(dialog->steps()->item(1)->text().startsWith(QString::fromUtf8("\u2713 5:")));
  dialog->confirmButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return dialog->status()->text().contains("failed"); }));
  // Item 3 expects point 2 to be fuelling, but nobody authorised it, so it stays calling and the
  // 100 ms run out. The hangup after it is not run and is marked with a dash instead of a tick.
  QListWidgetItem* failed = dialog->steps()->item(3);
  EXPECT_TRUE(failed->text().contains("fuelling point 2 was not Fuelling within 100 ms"))
      << failed->text().toStdString();
  EXPECT_EQ(failed->foreground().color(), QColor(0xc0, 0, 0));
  EXPECT_TRUE(dialog->steps()->item(4)->text().startsWith(QString::fromUtf8("\u2013")));
  EXPECT_FALSE(dialog->stopButton()->isEnabled());
  // A bad file runs nothing and says where it is wrong.
  std::ofstream(file) << "version: 1\nname: Bad\nsteps:\n  - lift: {fp: 2, nozle: 1}\n";
  dialog->RunFile(QString::fromStdString(file));
  EXPECT_EQ(dialog->status()->text(),
            QString::fromStdString(file + ":4:19: unknown key 'nozle' in 'lift' (known: fp, nozzle)"));
}

// The pending prompt stays shown with its action until the next one; an ask is answered
// with the value typed in and judged; a confirm is failed with the reason typed in.
TEST_F(GuiWindow, APromptIsAnsweredOrFailedFromTheWindow) {
  Open();
  scenario::Scenarios scenarios(*emulator, {}, {});
  window->SetScenarios(&scenarios);
  window->scenarioAction()->trigger();
  auto* dialog = qobject_cast<TdlgScenario*>(window->scenarioDialog());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(scenarios.PromptListeners(), 1);  // the open dialog hears the prompts
  const std::string file = dir.dir() + "asked.yaml";
  // The first prompt asks for an action and waits for no answer, so the run goes straight on to
  // the wait. Those 300 ms keep it on show long enough to be looked at before the second prompt
  // replaces it.
  std::ofstream(file)
      << "version: 1\nname: Asked\nsteps:\n"
         "  - prompt: {text: \"Sell a prepay\", action: {do: prepay, fp: 2, amount: \"20.00\", grade: 1}}\n"
         "  - wait: 300\n"
         "  - prompt: {text: \"The price of grade 1\", ask: {what: price, grade: 1}}\n"
         "  - prompt: {text: \"Is the receipt right?\", confirm: true}\n";
  dialog->RunFile(QString::fromStdString(file));
  ASSERT_TRUE(PumpUntil([&] { return dialog->prompt()->text().startsWith("Sell a prepay"); }));
  EXPECT_TRUE(dialog->prompt()->text().contains("Action: prepay: amount 20.00, fp 2, grade 1"))
      << dialog->prompt()->text().toStdString();
  EXPECT_FALSE(dialog->confirmButton()->isVisible());  // it waits for nothing
  // The confirm button appears with the second prompt, so waiting for it also waits for the 300 ms
  // to pass.
  ASSERT_TRUE(PumpUntil([&] { return dialog->confirmButton()->isVisible(); }));
  EXPECT_TRUE(dialog->prompt()->text().contains("Asks for: price: grade 1")) << dialog->prompt()->text().toStdString();
  EXPECT_EQ(dialog->confirmButton()->text(), "Answer");
  // Grade 1 costs 1.010 in the default prices, so 1.01 is judged right and the step gets its tick.
  dialog->answerField()->setText("1.01");
  dialog->confirmButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return dialog->prompt()->text() == "Is the receipt right?"; }));
  EXPECT_TRUE(dialog->steps()->item(2)->text().startsWith(QString::fromUtf8("\u2713")));
  // The same button serves both kinds of prompt: it reads "Answer" where a value is asked for and
  // "Confirm" where a yes is enough.
  EXPECT_EQ(dialog->confirmButton()->text(), "Confirm");
  EXPECT_TRUE(dialog->failButton()->isVisible());
  // The same field now takes the reason. It is read when the fail button is pressed, so it has to
  // be filled in first.
  dialog->answerField()->setText("the receipt is blank");
  dialog->failButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return dialog->status()->text().contains("failed"); }));
  EXPECT_TRUE(dialog->status()->text().endsWith("answered no: the receipt is blank"))
      << dialog->status()->text().toStdString();
  EXPECT_FALSE(dialog->prompt()->isVisible());
  // Hiding is enough to end the listening; the dialog itself still exists.
  dialog->hide();
  EXPECT_EQ(scenarios.PromptListeners(), 0);
}

}  // namespace
}  // namespace vantor::test
