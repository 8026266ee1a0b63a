/*
 * Runs the main window: it builds a panel for each fuelling point, turns mouse gestures and menu
 * choices into calls on the emulator, and draws what the simulator model holds. A gesture does not
 * paint its own result: the model reports pointChanged, and ShowFpState and ShowFuelling copy that
 * point's view into the widgets. The constructor builds the widgets, connects the signals and then
 * starts the emulator, and that order matters. The emulator is only referred to and outlives the
 * window, but closing the window stops its flow timer and closes it, once. The window's size
 * follows the grid of configured points.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "common/limits.h"
#include "common/uncaught.h"
#include "emulator/emulator.h"
#include "emulator/traffic_feed.h"
#include "config/grade_slots.h"
#include "forecourt/fp_record.h"
#include "gui/config_dialog.h"
#include "gui/faults_dialog.h"
#include "gui/findings_dialog.h"
#include "gui/scenario_dialog.h"
#include "gui/forecourt_area.h"
#include "gui/log_viewer.h"
#include "gui/panel_grid.h"
#include "gui/style.h"
#include "gui/traffic_window.h"
#include "inspector/decode_command.h"
#include "protocol/protocol_server.h"
#include "recording/recorder.h"

// The artwork lives in a static library, so its resources are registered by hand.
static void InitArtwork() { Q_INIT_RESOURCE(vantor_gui); }

namespace vantor::gui {
namespace {

QPixmap Picture(const char* name) { return QPixmap(QStringLiteral(":/vantor/") + QLatin1String(name)); }

}  // namespace

// --- window ----------------------------------------------------------------------------

TfrmSimulator::TfrmSimulator(emulator::Emulator& emulator, QWidget* parent) : QMainWindow(parent), emulator_(emulator) {
  // Must run before the first Picture(): until the resources are registered, the paths under
  // :/vantor/ find nothing and the pixmaps stay empty. The function stands outside the namespace
  // because Q_INIT_RESOURCE cannot be used inside one.
  InitArtwork();
  setObjectName(QStringLiteral("frmSimulator"));
  setWindowTitle(QStringLiteral("Forecourt Controller Emulator (TCP/IP protocol)"));
  setFont(UiFont(QStringLiteral("Verdana"), 8, QFont::Normal));

  // The steps that wait for the user or leave the program are held in members, and the handlers
  // below go through them instead of calling Qt directly. A drag offers both move and copy, with
  // move as the default.
  execDrag = [](QDrag* drag) { return drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction); };
  confirm = [this](const QString& question) {
    // Cancel is the default button, so a stray Enter confirms nothing.
    return QMessageBox::question(this, QApplication::applicationDisplayName(), question,
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
  };
  execConfig = [](gui::TdlgConfig& dlg) { return dlg.exec(); };
  openFile = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  infoBeep = [] { QApplication::beep(); };
  saveScenarioAs = [this](const QString& suggested) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save the recorded scenario"), suggested,
                                        QStringLiteral("Scenarios (*.yaml *.yml)"));
  };
  // The window's own recording: the gestures made by hand anywhere while it runs.
  recorder_ = std::make_unique<recording::Recorder>(emulator_);

  // Cursor 1 over a nozzle, cursor 2 while one is dragged.
  cursor1_ = QCursor(Picture("cursor1.png"));
  cursor2_ = QCursor(Picture("cursor2.png"));
  nozzlePicture_ = Picture("nozzle.png");

  // The area must exist before BuildPoint runs, which makes each panel its child.
  client_ = new TForecourtArea(this);
  client_->setObjectName(QStringLiteral("client"));
  setCentralWidget(client_);
  // Panels are built for all points, whatever the configuration says; ShowFpState later hides
  // those the model does not show. A new configuration therefore creates and destroys no widgets.
  for (int fp = 1; fp <= simulator::kPoints; ++fp) BuildPoint(fp);
  BuildMenu();
  statusBar()->setSizeGripEnabled(false);
  statusBar()->hide();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());

  // These connections come before Start(), so that whatever it reports already finds a handler,
  // and after the widgets are built, because the handlers write into them.
  connect(&emulator_.sim(), &simulator::SimulatorModel::pointChanged, this, [this](int fp) {
    // The number becomes an index into points_ (fp - 1), so one outside the range must not get
    // through.
    if (fp < 1 || fp > simulator::kPoints) return;
    ShowFpState(fp);
    ShowFuelling(fp);
  });
  connect(&emulator_, &emulator::Emulator::serverChanged, this, [this] { ApplyLayout(); });
  connect(&emulator_, &emulator::Emulator::statusChanged, this, [this](const QString& text) { ShowStatus(text); });
  connect(&emulator_, &emulator::Emulator::beep, this, [](int, int) { QApplication::beep(); });
  connect(&emulator_, &emulator::Emulator::configError, this, [this](const QString& text) { ShowConfigError(text); });

  emulator_.Start();
  // Draws every point once by hand, as a point that did not change during Start() sent no signal.
  for (int fp = 1; fp <= simulator::kPoints; ++fp) {
    ShowFpState(fp);
    ShowFuelling(fp);
  }
  // The status comes before the layout, because OpeningSize adds the status bar's height only when
  // the bar is not hidden.
  ShowStatus(emulator_.serverStatus());
  ApplyLayout();
  ViewLogUpdate();
  // What the POS made of each point (its preset, its sale's lock, the POS connected, the
  // findings) changes with frames that move no display: it is looked at twice a second.
  infoTimer_.setInterval(500);
  connect(&infoTimer_, &QTimer::timeout, this, [this] { ShowPanelInfo(); });
  infoTimer_.start();
  // A new or forgotten finding shows at once instead of at the next tick of the timer.
  connect(&emulator_.bench(), &emulator::TestBench::findingsChanged, this, [this] { ShowPanelInfo(); });
  ShowPanelInfo();
}

TfrmSimulator::~TfrmSimulator() {
  // The model outlives the window: no more view updates into destroyed widgets.
  disconnect(&emulator_.sim(), nullptr, this, nullptr);
  // QObject would cut the connections as well, but only in its own destructor, when the members of
  // this class are already gone.
  disconnect(&emulator_, nullptr, this, nullptr);
}

// Creates the widgets of one point and connects their gestures. Points and nozzles count from 1
// and the arrays from 0, so point 3 is points_[2]. The widgets are children of the panel and are
// deleted with it. Place receives each position as one of the places constants, never as pixels
// worked out here.
void TfrmSimulator::BuildPoint(int fp) {
  TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
  c.panel = new TFpPanel(fp, client_);
  client_->AddPanel(fp, c.panel);
  TFpPanel* panel = c.panel;

  // The displays carry the names the web console gives them.
  auto display = [&](const char* kind, const char* caption, const QRectF& place) {
    auto* d = new TLedDisplay(panel);
    // The amount of point 3 is named f3M, its volume f3L and its price f3P.
    d->setObjectName(QStringLiteral("f%1%2").arg(fp).arg(QLatin1String(kind)));
    d->setCaption(QLatin1String(caption));
    panel->Place(d, place);
    return d;
  };
  c.money = display("M", "Amount", places::kMoney);
  c.litres = display("L", "Volume", places::kLitres);
  c.price = display("P", "Price", places::kPrice);

  c.number = new TPointNumber(fp, panel);
  c.number->setObjectName(QStringLiteral("lblFp%1").arg(fp));
  panel->Place(c.number, places::kNumber);
  c.state = new TStateLabel(panel);
  c.state->setObjectName(QStringLiteral("lblState%1").arg(fp));
  panel->Place(c.state, places::kState);

  for (int n = 1; n <= 5; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    auto* hose = new TPicture(fp, n, panel);
    hose->setObjectName(QStringLiteral("Hose%1%2").arg(fp).arg(n));
    hose->setPixmap(Picture("hose.png"));
    panel->Place(hose, places::Hose(n));
    // Only the point is passed on: which of its hoses the mouse was released over makes no
    // difference.
    connect(hose, &TPicture::released, this, [this](TPicture* h) { hoseMouse(h->fp()); });
    c.hose[i] = hose;

    auto* label = new TGradeLabel(panel);
    label->setObjectName(QStringLiteral("g%1%2").arg(fp).arg(n));
    panel->Place(label, places::Label(n));
    c.label[i] = label;

    auto* nozzle = new TPicture(fp, n, panel);
    // Here the nozzle comes first, unlike in the names of the hose and the label: nozzle 3 of
    // point 12 is Img312, but its hose is Hose123. The nozzle is a single digit, so both can be
    // read without doubt.
    nozzle->setObjectName(QStringLiteral("Img%1%2").arg(n).arg(fp));
    nozzle->setPixmap(nozzlePicture_);
    panel->Place(nozzle, places::Nozzle(n));
    // Without tracking, Qt reports mouse moves only while a button is down, and nzlMove has to
    // change the cursor on plain hovering.
    nozzle->setMouseTracking(true);
    nozzle->setCursor(cursor1_);
    nozzle->setFocusPolicy(Qt::NoFocus);
    // Only the left button lifts a nozzle.
    connect(nozzle, &TPicture::pressed, this, [this](TPicture* z, Qt::MouseButton button) {
      if (button == Qt::LeftButton) nzlmouse(z->fp(), z->nozzle());
    });
    connect(nozzle, &TPicture::hovered, this,
            [this](TPicture* z, Qt::KeyboardModifiers m) { nzlMove(z->fp(), z->nozzle(), m); });
    c.nozzle[i] = nozzle;
  }

  c.drop = new TDropTarget(fp, panel);
  c.drop->setObjectName(QStringLiteral("dropimg%1").arg(fp));
  c.drop->setPixmap(Picture("drop.png"));
  panel->Place(c.drop, places::kDrop);
  c.drop->setToolTip(QString::fromLatin1(kDropTargetHint));
  // The answer goes back through the reference `accept`. That works because the slot runs directly
  // inside the emission; a queued connection would answer too late.
  connect(c.drop, &TDropTarget::dragOver, this,
          [this](TDropTarget* t, int nozzleFp, bool& accept) { accept = dropimg1DragOver(t->fp(), nozzleFp); });
  connect(c.drop, &TDropTarget::dropped, this,
          [this](TDropTarget* t, int nozzleFp, int n) { dropimg1DragDrop(t->fp(), nozzleFp, n); });

  // Nozzle 0, as the stop picture belongs to the point and not to one of its nozzles 1 to 5.
  c.stop = new TPicture(fp, 0, panel);
  c.stop->setObjectName(QStringLiteral("stopimg%1").arg(fp));
  c.stop->setPixmap(Picture("stop.png"));
  panel->Place(c.stop, places::kStop);
  c.stop->setCursor(Qt::CrossCursor);
  c.stop->setToolTip(QStringLiteral("Click to stop fuelling and replace the nozzle"));
  c.stop->hide();
  connect(c.stop, &TPicture::clicked, this, [this](TPicture* s) { stopimg1Click(s->fp()); });

  c.speed = new QSlider(Qt::Horizontal, panel);
  c.speed->setObjectName(QStringLiteral("speed%1").arg(fp));
  c.speed->setRange(limits::kFlowRate.Min(), limits::kFlowRate.Max());
  c.speed->setPageStep(1);
  c.speed->setSingleStep(1);
  c.speed->setValue(0);
  panel->Place(c.speed, places::kSliderHidden);
  c.speed->setToolTip(QStringLiteral("Increase or decrease fuel flow rate"));
  c.speed->setAccessibleName(QStringLiteral("Flow rate of fuelling point %1").arg(fp));
  c.speed->setStyleSheet(
      QStringLiteral("QSlider::groove:horizontal { height: 6px; margin: 0 9px 0 2px; border-radius: 3px;"
                     "  border: 1px solid #04082a;"
                     "  background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0b1f5e, stop:1 #ffcf3a); }"
                     "QSlider::handle:horizontal { width: 14px; margin: -5px 0; border-radius: 7px;"
                     "  border: 1px solid #5a3c00;"
                     "  background: qradialgradient(cx:0.4, cy:0.35, radius:0.8, fx:0.4, fy:0.35,"
                     "  stop:0 #fff6c8, stop:1 #f0a000); }"));
  c.speed->hide();
  // Connected only after the range and the first value are set: setRange may itself move the
  // value, and speedChange would send that to the emulator as if the user had moved the slider.
  connect(c.speed, &QSlider::valueChanged, this, [this, fp](int v) { speedChange(fp, v); });

  c.info = new TPanelInfo(panel);
  c.info->setObjectName(QStringLiteral("info%1").arg(fp));
  panel->Place(c.info, places::kInfo);
}

void TfrmSimulator::BuildMenu() {
  QMenu* menu = menuBar()->addMenu(QStringLiteral("Emulator"));
  // SetScenarios finds the menu again by this name, so the two must stay the same.
  menu->setObjectName(QStringLiteral("mnuEmulator"));
  // No shortcut: Ctrl+C is everybody's copy.
  aConfig_ = menu->addAction(QStringLiteral("Configure Forecourt ..."));
  aConfig_->setObjectName(QStringLiteral("aConfig"));
  menu->addSeparator();
  aResetDefault_ = menu->addAction(QStringLiteral("Reset to default configuraton"));
  aResetDefault_->setObjectName(QStringLiteral("ResetDefault"));
  aViewLog_ = menu->addAction(QStringLiteral("ViewLog"));
  aViewLog_->setObjectName(QStringLiteral("ViewLog"));
  aTraffic_ = menu->addAction(QStringLiteral("Traffic"));
  aTraffic_->setObjectName(QStringLiteral("aTraffic"));
  aTraffic_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  connect(aConfig_, &QAction::triggered, this, [this] { aConfigExecute(); });
  connect(aResetDefault_, &QAction::triggered, this, [this] { ResetDefaultExecute(); });
  aFaults_ = menu->addAction(QStringLiteral("Faults ..."));
  aFaults_->setObjectName(QStringLiteral("aFaults"));
  connect(aViewLog_, &QAction::triggered, this, [this] { ViewLogExecute(); });
  connect(aTraffic_, &QAction::triggered, this, [this] { TrafficExecute(); });
  connect(aFaults_, &QAction::triggered, this, [this] { FaultsExecute(); });
  aFindings_ = menu->addAction(QStringLiteral("Findings ..."));
  aFindings_->setObjectName(QStringLiteral("aFindings"));
  connect(aFindings_, &QAction::triggered, this, [this] { FindingsExecute(); });
  aRecord_ = menu->addAction(QStringLiteral("Record scenario"));
  aRecord_->setObjectName(QStringLiteral("aRecord"));
  aRecord_->setCheckable(true);
  // A click has already flipped the check mark when this runs, so `checked` is what the user asks
  // for: true to start, false to stop. RecordExecute may set the mark back; setChecked does not
  // emit triggered, so that does not call it again.
  connect(aRecord_, &QAction::triggered, this, [this](bool checked) { RecordExecute(checked); });
  menu->addSeparator();
  aAbout_ = menu->addAction(QStringLiteral("About"));
  aAbout_->setObjectName(QStringLiteral("aAbout"));
  // On macOS the role moves the entry to the application menu, where users look for it; the Quit
  // entry has its own role for the same reason.
  aAbout_->setMenuRole(QAction::AboutRole);
  connect(aAbout_, &QAction::triggered, this, [this] { AboutExecute(); });
  // Quitting is closing the window: the channels close and the states are saved.
  aQuit_ = menu->addAction(QStringLiteral("Quit"));
  aQuit_->setObjectName(QStringLiteral("aQuit"));
  aQuit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  aQuit_->setMenuRole(QAction::QuitRole);
  connect(aQuit_, &QAction::triggered, this, [this] { close(); });
  // The log file may appear or vanish while the program runs, so the entry is enabled or greyed
  // anew each time the menu opens.
  connect(menu, &QMenu::aboutToShow, this, [this] { ViewLogUpdate(); });

  // The marker of injected faults, so that nobody takes the forecourt for healthy.
  faultMarker_ = new QLabel(menuBar());
  faultMarker_->setObjectName(QStringLiteral("lblFaults"));
  faultMarker_->setStyleSheet(QStringLiteral("QLabel { color: white; background: #c00000; padding: 0 6px; }"));
  menuBar()->setCornerWidget(faultMarker_, Qt::TopRightCorner);
  auto update = [this] {
    const auto n = emulator_.faults().faults().size();
    faultMarker_->setText(QString("FAULTS ACTIVE: %1").arg(n));
    faultMarker_->setVisible(n > 0);
  };
  connect(&emulator_.faults(), &faults::FaultRegistry::changed, this, update);
  // Run once by hand, for faults registered before the window was built; later changes come
  // through the signal.
  update();

  // What the POS did wrong: counted in the menu bar, listed in a dialog.
  findingsMarker_ = menuBar()->addAction(QString());
  findingsMarker_->setObjectName(QStringLiteral("aFindingsMarker"));
  connect(findingsMarker_, &QAction::triggered, this, [this] { FindingsExecute(); });
  connect(&emulator_.bench(), &emulator::TestBench::findingsChanged, this, [this] { UpdateFindingsMarker(); });
  UpdateFindingsMarker();
}

void TfrmSimulator::SetScenarios(scenario::Scenarios* scenarios) {
  scenarios_ = scenarios;
  // The menu entry is made once, at the first call with scenarios. Its handler reads scenarios_
  // when it is clicked, so scenarios set by a later call reach the next dialog without a second
  // entry.
  if (!scenarios_ || aScenario_) return;
  aScenario_ = new QAction(QStringLiteral("Run scenario ..."), this);
  aScenario_->setObjectName(QStringLiteral("aScenario"));
  QMenu* menu = menuBar()->findChild<QMenu*>(QStringLiteral("mnuEmulator"));
  // Inserted before "Findings ...", whose action BuildMenu has already made.
  menu->insertAction(aFindings_, aScenario_);
  connect(aScenario_, &QAction::triggered, this, [this] {
    if (!scenarioDialog_) {
      auto* dialog = new TdlgScenario(*scenarios_, this);
      // The dialog deletes itself when closed. The test above counts on scenarioDialog_ going null
      // then, so that the next click makes a new dialog; the findings and faults dialogs are
      // handled the same way.
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      scenarioDialog_ = dialog;
    }
    scenarioDialog_->show();
    scenarioDialog_->raise();
  });
}

void TfrmSimulator::UpdateFindingsMarker() {
  const auto n = emulator_.checks().findings().size();
  findingsMarker_->setText(QString("FINDINGS: %1").arg(n));
  // The marker shows only while there is something to count; at zero it leaves the menu bar.
  findingsMarker_->setVisible(n > 0);
}

void TfrmSimulator::FindingsExecute() {
  if (!findingsDialog_) {
    auto* dialog = new TdlgFindings(
        emulator_,
        [this](const QString& client, int fp) {
          // Must come first: it creates the traffic window when there is none, and the filters
          // below belong to that window.
          TrafficExecute();
          // Both filters are set each time, so nothing of an earlier finding stays behind: a
          // finding without a client empties the client filter.
          traffic_->clientFilter()->setText(client);
          traffic_->fpFilter()->setValue(fp);
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    findingsDialog_ = dialog;
  }
  findingsDialog_->show();
  findingsDialog_->raise();
}

void TfrmSimulator::FaultsExecute() {
  if (!faultsDialog_) {
    faultsDialog_ = new TdlgFaults(emulator_, this);
    faultsDialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  faultsDialog_->show();
  faultsDialog_->raise();
}

void TfrmSimulator::AboutExecute() {
  GuardEvent([&] {
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("About vantor"), AboutText(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);  // paths and addresses can be copied
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the emulator keeps running while the box shows. This is why the
    // box lives on the heap and deletes itself on closing.
    box->open();
  });
}

QString TfrmSimulator::AboutText() const {
  QString channels = QStringLiteral("not open");
  // Without a server there are no ports to ask for, and the text stays "not open".
  if (const protocol::TProtocolServer* srv = emulator_.server()) {
    const std::string& address = emulator_.options().listenAddress;
    channels = QStringLiteral("ports %1, %2 and %3 on %4")
                   .arg(srv->ChannelPort(1))
                   .arg(srv->ChannelPort(2))
                   .arg(srv->ChannelPort(5))
                   .arg(address.empty() ? QStringLiteral("all local addresses") : QString::fromStdString(address));
  }
  // The path follows the address directly, so apiUrl_ has to end in a slash. The single argument
  // fills both places marked %1.
  const QString api =
      apiUrl_.isEmpty() ? QStringLiteral("not running") : QStringLiteral("%1api/v1/ (web console: %1)").arg(apiUrl_);
  // All five values go into one arg() call: a folder name that happens to contain %4 is then left
  // as it is, whereas a chain of calls would replace it.
  return QStringLiteral(
             "vantor %1\nForecourt Controller Emulator (TCP/IP protocol)\n\n"
             "Data folder: %2\nTraffic log: %3\nPOS channels: %4\nControl API: %5")
      .arg(QLatin1String(VANTOR_VERSION), QString::fromStdString(emulator_.options().dataDir),
           QString::fromStdString(emulator_.LogFilePath()), channels, api);
}

// --- gestures ----------------------------------------------------------------------------

void TfrmSimulator::nzlmouse(int fp, int n) {
  GuardEvent([&] {
    TPicture* source = Controls(fp).nozzle.at(static_cast<std::size_t>(n - 1));
    // The model decides first: when it refuses the lift, no drag begins and the picture stays
    // where it is.
    if (!emulator_.Lift(fp, n).ok()) return;
    // The lift hid the nozzle; it now travels with the mouse.
    auto* drag = new QDrag(source);
    auto* mime = new QMimeData;
    // Nozzle 3 of point 12 travels as "12,3". The private format keeps the nozzle apart from other
    // things dragged over the window.
    mime->setData(QLatin1String(kNozzleMime), QByteArray::number(fp) + ',' + QByteArray::number(n));
    drag->setMimeData(mime);
    drag->setPixmap(nozzlePicture_);
    drag->setHotSpot(QPoint(nozzlePicture_.width() / 2, nozzlePicture_.height() / 2));
    const QPixmap grip = cursor2_.pixmap();
    // The grip is set for every action, IgnoreAction included, so it also shows over places that
    // take no drop.
    for (Qt::DropAction action : {Qt::MoveAction, Qt::CopyAction, Qt::LinkAction, Qt::IgnoreAction})
      drag->setDragCursor(grip, action);
    // Waits until the mouse button is released, while other events go on being handled. The result
    // is not read: a drop on a target arrives through dropimg1DragDrop, and after any other end
    // this handler leaves the nozzle as Lift left it.
    execDrag(drag);
  });
}

void TfrmSimulator::nzlMove(int fp, int n, Qt::KeyboardModifiers modifiers) {
  GuardEvent([&] {
    TPicture* nozzle = Controls(fp).nozzle.at(static_cast<std::size_t>(n - 1));
    // The modifiers come with the mouse move, so pressing Ctrl over a resting mouse changes the
    // cursor only at the next move.
    nozzle->setCursor(modifiers.testFlag(Qt::ControlModifier) ? QCursor(Qt::BusyCursor) : cursor1_);
  });
}

// Asked repeatedly while a nozzle hovers over the target, so it only compares the two points and
// changes nothing; the drop itself goes through dropimg1DragDrop.
bool TfrmSimulator::dropimg1DragOver(int fp, int nozzleFp) const {
  return simulator::SimulatorModel::CanDrop(fp, nozzleFp);
}

void TfrmSimulator::dropimg1DragDrop(int fp, int nozzleFp, int n) {
  GuardEvent([&] { emulator_.Drop(fp, nozzleFp, n); });
}

void TfrmSimulator::stopimg1Click(int fp) {
  GuardEvent([&] { emulator_.HangUp(fp); });
}

void TfrmSimulator::hoseMouse(int fp) {
  GuardEvent([&] {
    // A refused release is answered only by the beep; an accepted one is drawn through
    // pointChanged.
    if (!emulator_.ReleaseOnHose(fp).ok()) infoBeep();
  });
}

void TfrmSimulator::speedChange(int fp, int position) {
  GuardEvent([&] {
    // With the model at 3 and the slider moved to 5, the rate goes to Flow. If that is refused,
    // ShowFpState puts the slider back to 3 with its signals blocked, so this is not called again.
    // A slider already at the model's rate has nothing to send.
    if (emulator_.sim().View(fp).flowRate == position) return;
    // A rate the point does not take now (paused, say) leaves the slider where it was.
    if (!emulator_.Flow(fp, position).ok()) ShowFpState(fp);
  });
}

// --- menu --------------------------------------------------------------------------------

void TfrmSimulator::aConfigExecute() {
  GuardEvent([&] {
    gui::TdlgConfig dlg(emulator_.config(), this);
    // Only an accepted dialog recreates the server; after Cancel the running one goes on with its
    // connections. A failure is shown in a box by ShowFailure.
    if (execConfig(dlg) == QDialog::Accepted) ShowFailure(emulator_.RecreateServer());
  });
}

void TfrmSimulator::ResetDefaultExecute() {
  GuardEvent([&] {
    if (confirm(QString::fromLatin1(kResetQuestion))) ShowFailure(emulator_.ResetDefaults());
  });
}

void TfrmSimulator::ViewLogExecute() {
  GuardEvent([&] {
    const QString path = QString::fromStdString(emulator_.LogFilePath());
    // The existence is checked again because the file may have gone since the menu opened. The
    // built-in viewer is the second choice, used only when the desktop reports that it could not
    // open the file.
    if (QFileInfo::exists(path) && !openFile(path)) ShowLogViewer(path);
  });
}

void TfrmSimulator::ViewLogUpdate() {
  aViewLog_->setEnabled(QFileInfo::exists(QString::fromStdString(emulator_.LogFilePath())));
}

void TfrmSimulator::RecordExecute(bool start) {
  GuardEvent([&] {
    if (start) {
      // The click has already set the mark; it is taken back when the recorder does not start.
      aRecord_->setChecked(recorder_->Start().ok());
      return;
    }
    // Stopped before the file name is asked for, so nothing done while the file dialog is open
    // gets into the scenario. If the user cancels there, the recording is dropped.
    const std::string yaml = recorder_->Stop();
    aRecord_->setChecked(false);
    const QString path = saveScenarioAs(QStringLiteral("recorded.yaml"));
    if (path.isEmpty()) return;
    QFile file(path);
    // A short write counts as a failure too. QFile buffers what it writes, so a full disk may show
    // only at flush(), which is therefore tested before the scenario counts as saved.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(yaml.data(), static_cast<qint64>(yaml.size())) != static_cast<qint64>(yaml.size()) ||
        !file.flush()) {
      auto* box =
          new QMessageBox(QMessageBox::Warning, QStringLiteral("Record scenario"),
                          QStringLiteral("The scenario could not be saved to %1: %2").arg(path, file.errorString()),
                          QMessageBox::Ok, this);
      box->setObjectName(QStringLiteral("recordSaveError"));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->show();
    }
  });
}

// --- view --------------------------------------------------------------------------------

void TfrmSimulator::ShowFpState(int fp) {
  // Copies the model's view into the widgets and never writes to the model, so it may be called at
  // any time to put the panel right.
  const simulator::PointView& v = emulator_.sim().View(fp);
  TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
  c.panel->setVisible(v.panelVisible);
  const QColor colour = Rgb(simulator::StateColour(v.shownState));
  for (TLedDisplay* d : {c.money, c.litres, c.price}) d->setBackground(colour);
  c.state->setState(QString::fromLatin1(forecourt::StateName(v.shownState)), colour);
  // MuxLines and nozzle are read from index 1, the widgets from 0: for point 3 and i = 0 the
  // configuration is MuxLines[3].nozzle[1] and the label points_[2].label[0].
  const auto& line = emulator_.config().MuxLines[static_cast<std::size_t>(fp)];
  for (std::size_t i = 0; i < 5; ++i) {
    c.label[i]->setText(QString::fromLatin1(v.gradeLabels[i]), line.nozzle[i + 1]);
    c.hose[i]->setVisible(v.hoseVisible[i]);
    // A nozzle shows only when its hose does and it hangs in its holster; this is what hides the
    // picture after a lift.
    c.nozzle[i]->setVisible(v.hoseVisible[i] && v.nozzleInHolster[i]);
  }
  c.drop->setVisible(v.dropTargetVisible);
  c.stop->setVisible(v.stopVisible);
  if (c.speed->value() != v.flowRate) {
    // Without the block, showing the model's rate would run speedChange as if the user had moved
    // the slider.
    const QSignalBlocker block(c.speed);
    c.speed->setValue(v.flowRate);
  }
  c.panel->Place(c.speed, v.flowRateVisible ? places::kSliderShown : places::kSliderHidden);
  c.speed->setVisible(v.flowRateVisible);
}

void TfrmSimulator::ShowPanelInfo() {
  // Counted once, as the connections belong to the whole server: each panel shows the same sum
  // over all channels, and 0 while there is no server.
  int connections = 0;
  if (const protocol::TProtocolServer* srv = emulator_.server())
    for (int channel : protocol::kChannels)
      if (const net::TSimpleTCPServer* s = srv->APCSRV(channel)) connections += s->Connections().Count();
  // One element more than there are points, so the point number is the index and element 0 stays
  // unused. A finding that names no point (fp below 1) counts on no panel, only in the menu bar.
  std::array<int, simulator::kPoints + 1> findings{};
  for (const checks::Finding& f : emulator_.checks().findings())
    if (f.fp >= 1 && f.fp <= simulator::kPoints) ++findings[static_cast<std::size_t>(f.fp)];
  const config::ConfigModel& cfg = emulator_.config();
  const simulator::SimulatorModel& sim = emulator_.sim();
  // The value is passed on in whole ten-thousandths: 12.5 becomes 125000, rounded to the nearest.
  // Zero or less gives an empty text, which stands for no preset.
  const auto figure = [](const std::string& format, double v) {
    return v > 0 ? config::FormatWith(format, std::llround(v * 10000)) : std::string();
  };
  const auto gradeIds = config::ProtocolGradeIds(cfg);
  for (int fp = 1; fp <= simulator::kPoints; ++fp) {
    TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
    // isHidden() and not !isVisible(): a panel is also invisible while the window itself is not
    // shown yet, and the constructor's call would then fill in nothing.
    if (c.panel->isHidden()) continue;
    const auto i = static_cast<std::size_t>(fp);
    // Null without a server or without a record for the point; transaction and lock are then shown
    // as 0.
    const forecourt::TFpRecord* r = emulator_.server() ? emulator_.tables().fpTable.Find(fp) : nullptr;
    const int slot = sim.PresetGrade[i];
    PanelFacts facts;
    facts.presetVolume = figure(cfg.LittresFormat, sim.PresetVolume[i]);
    facts.presetAmount = figure(cfg.MoneyFormat, sim.PresetMoney[i]);
    // The model keeps the preset grade as a slot, while the panel shows the grade's protocol id.
    // The range is tested before the slot is used as an index, and a slot outside it gives 0.
    facts.presetGrade = slot >= 1 && slot <= config::kGradeCount ? gradeIds[static_cast<std::size_t>(slot)] : 0;
    facts.trans = r ? r->transSeqNo : 0;
    facts.lockId = r ? r->lockId : 0;
    facts.connections = connections;
    facts.findings = findings[i];
    c.info->setLines(PanelInfoLines(facts), facts.findings > 0);
  }
}

void TfrmSimulator::ShowFuelling(int fp) {
  const simulator::PointView& v = emulator_.sim().View(fp);
  TFpControls& c = points_[static_cast<std::size_t>(fp - 1)];
  c.money->setText(QString::fromStdString(v.amountText));
  c.litres->setText(QString::fromStdString(v.volumeText));
  c.price->setText(QString::fromStdString(v.priceText));
}

void TfrmSimulator::ApplyLayout() {
  // The panels are brought up to date first, then the window is sized for the grid they stand in.
  for (int fp = 1; fp <= simulator::kPoints; ++fp) {
    ShowFpState(fp);
    ShowFuelling(fp);
  }
  ApplyWindowSize();
}

void TfrmSimulator::ApplyWindowSize(bool reopen) {
  const PanelGrid grid = GridFor(emulator_.config().NLines);
  client_->SetGrid(grid);
  // The smallest size is set on the area, not the window, so the layout adds the menu bar and
  // status bar by itself.
  client_->setMinimumSize(AreaFor(grid, kMinScale));
  // The window's minimum follows at once, so that a smaller grid may shrink the window.
  if (layout()) layout()->activate();
  // A size the user gave the window stays while the grid keeps its shape.
  if (!reopen && grid == sizedFor_) return;
  // Remembers the grid the window was last sized for. A new number of points that gives the same
  // grid returns above and leaves the size alone; `reopen` passes that test on purpose.
  sizedFor_ = grid;
  resize(OpeningSize());
}

QSize TfrmSimulator::OpeningSize() const {
  const PanelGrid grid = client_->grid();
  // The bars take height but no width. The status bar counts only when it is not hidden, which has
  // to agree with what ShowStatus adds and takes away.
  const int bars = menuBar()->sizeHint().height() + (statusBar()->isHidden() ? 0 : statusBar()->sizeHint().height());
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // The window manager's frame (if any) takes its part of the screen too.
  const QSize frame = frameGeometry().size() - geometry().size();
  // With 1920 x 1040 available, a frame of 2 x 30 and bars of 24, the panels have 1918 x 986. The
  // bars are taken off here to find the scale and added again below. Without a screen,
  // OpeningScale gets an invalid size.
  const QSize room = screen ? screen->availableGeometry().size() - frame - QSize(0, bars) : QSize();
  return AreaFor(grid, OpeningScale(room, grid)) + QSize(0, bars);
}

void TfrmSimulator::ShowStatus(const QString& text) {
  // isHidden() tells the bar's own state even before the window is shown, so this also works when
  // the constructor calls it.
  const bool wasHidden = statusBar()->isHidden();
  // Showing the bar may already grow the window to its new minimum; the height it grows
  // by is counted from the height before.
  const int heightBefore = height();
  if (text.isEmpty()) {
    statusBar()->clearMessage();
    statusBar()->hide();
  } else {
    statusBar()->showMessage(text);
    statusBar()->show();
  }
  // The window grows by the status bar's height while it shows, so that it covers no panel.
  if (wasHidden != statusBar()->isHidden()) {
    const int bar = statusBar()->sizeHint().height();
    if (layout()) layout()->activate();  // the minimum without the bar, when it hides
    // A window 700 high with a bar of 22 becomes 722 when the bar appears and 700 again when it
    // goes. A new text in a bar that already shows changes no size.
    resize(width(), heightBefore + (wasHidden ? bar : -bar));
  }
}

void TfrmSimulator::ShowFailure(const emulator::Outcome& outcome) {
  if (!outcome.ok()) ShowConfigError(QString::fromStdString(outcome.reason()));
}

void TfrmSimulator::ShowConfigError(const QString& text) {
  auto* box =
      new QMessageBox(QMessageBox::Warning, QApplication::applicationDisplayName(), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("configErrorBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Does not wait for the answer, so the signal that brought the error returns at once.
  box->open();
}

void TfrmSimulator::ShowLogViewer(const QString& path) {
  // One viewer at a time: a second "ViewLog" brings the open one to the front.
  if (auto* open = findChild<TLogViewer*>(QString(), Qt::FindDirectChildrenOnly)) {
    open->raise();
    open->activateWindow();
    return;
  }
  // No member keeps the viewer: as a child of the window it is found by its type above, and once
  // it is closed and deleted the search finds nothing.
  auto* viewer = new TLogViewer(path, this);
  viewer->setAttribute(Qt::WA_DeleteOnClose);
  viewer->show();
}

void TfrmSimulator::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The frame is known once the window manager has decorated the window: the first time
  // the window shows, it opens anew at the size that suits the screen.
  if (shownOnce_) return;
  shownOnce_ = true;
  // Put off until control is back in the event loop: during the show event the frame may still
  // measure zero. The argument is true because the constructor already sized the window for this
  // grid, and the call would otherwise return early.
  QTimer::singleShot(0, this, [this] { ApplyWindowSize(true); });
}

void TfrmSimulator::TrafficExecute() {
  if (!traffic_) {
    // The decimal places are given as a function, so the traffic window can ask for those of the
    // current configuration instead of keeping the ones from its creation.
    traffic_ = new TrafficWindow(
        emulator::TrafficFeedOf(emulator_.events()), [this] { return inspector::DecimalPlacesOf(emulator_.config()); },
        this);
  }
  traffic_->show();
  traffic_->raise();
  traffic_->activateWindow();
}

void TfrmSimulator::FormCloseQuery() {
  if (closed_) return;
  // Set before the work begins, so a second close event, even one that arrives during the
  // shutdown, does nothing.
  closed_ = true;
  if (traffic_) traffic_->close();
  // The flow timer stops first, so no flow step runs against a closed server.
  emulator_.sim().StopTimer();
  emulator_.Close();
}

void TfrmSimulator::closeEvent(QCloseEvent* e) {
  GuardEvent([&] { FormCloseQuery(); });
  // Accepted without condition: there is no question to the user and no way to refuse the closing
  // here.
  e->accept();
}

}  // namespace vantor::gui
