#pragma once
// The forecourt as the user sees it: one panel per fuelling point with its three
// displays, five hoses with nozzles and grade labels, the flow-rate slider, the drop
// target and the stop control, and the "Emulator" menu. The window only draws the view
// state of the simulator model and turns mouse gestures into model calls.
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>

#include "emulator/outcome.h"
#include "gui/panel_grid.h"
#include "gui/point_panel.h"

class QAction;
class QDrag;

namespace vantor::emulator {
class Emulator;
}
namespace vantor::scenario {
class Scenarios;
}
namespace vantor::recording {
class Recorder;
}

namespace vantor::gui {

class TdlgConfig;
class TForecourtArea;
class TrafficWindow;

// The question asked before the reset to the default configuration.
inline constexpr const char* kResetQuestion =
    "Revert to default configuration?\n\n"
    "This deletes the stored sales and disconnects every POS.";

class TfrmSimulator : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the window and starts the emulator (configuration, data folder, protocol
  // server, flow timer).
  explicit TfrmSimulator(emulator::Emulator& emulator, QWidget* parent = nullptr);
  ~TfrmSimulator() override;

  const TFpControls& Controls(int fp) const { return points_.at(static_cast<std::size_t>(fp - 1)); }
  QAction* configAction() const { return aConfig_; }
  QAction* resetAction() const { return aResetDefault_; }
  QAction* viewLogAction() const { return aViewLog_; }
  QAction* trafficAction() const { return aTraffic_; }
  // The traffic window, once it has been opened.
  TrafficWindow* trafficWindow() const { return traffic_; }
  QAction* faultsAction() const { return aFaults_; }
  QAction* aboutAction() const { return aAbout_; }
  // "Record scenario": checked while a recording runs; unchecked, it asks where to save.
  QAction* recordAction() const { return aRecord_; }
  QAction* quitAction() const { return aQuit_; }
  // Shown in the menu bar while any fault is on.
  QLabel* faultMarker() const { return faultMarker_; }
  // The count of findings in the menu bar (hidden while there is none); it opens them.
  QAction* findingsMarker() const { return findingsMarker_; }
  QDialog* findingsDialog() const { return findingsDialog_; }
  // The site's scenarios: "Run scenario ..." appears in the menu once they are given.
  void SetScenarios(scenario::Scenarios* scenarios);
  QAction* scenarioAction() const { return aScenario_; }
  QDialog* scenarioDialog() const { return scenarioDialog_; }
  const QCursor& nozzleCursor() const { return cursor1_; }
  const QCursor& dragCursor() const { return cursor2_; }

  // Gestures and commands.
  void nzlmouse(int fp, int n);
  void nzlMove(int fp, int n, Qt::KeyboardModifiers modifiers);
  bool dropimg1DragOver(int fp, int nozzleFp) const;
  void dropimg1DragDrop(int fp, int nozzleFp, int n);
  void stopimg1Click(int fp);
  void hoseMouse(int fp);
  void speedChange(int fp, int position);
  void aConfigExecute();
  void ResetDefaultExecute();
  void ViewLogExecute();
  void ViewLogUpdate();
  void TrafficExecute();
  // Opens the faults dialog (one, not modal).
  void FaultsExecute();
  // Shows what this program is and where it keeps its things (not modal).
  void AboutExecute();
  // The About box's text: version, data folder, traffic log, POS channels, control API.
  QString AboutText() const;
  // The address of the control API (and its web console), for the About box; empty while
  // no API runs. The program's start knows it; the window only shows it.
  void SetApiUrl(const QString& url) { apiUrl_ = url; }
  // Starts recording by doing, or stops it and saves the scenario where the user says.
  void RecordExecute(bool start);
  // Opens the findings dialog (one, not modal).
  void FindingsExecute();
  void UpdateFindingsMarker();

  // Shows the view state of a point: visibility, colours, slider, displays.
  void ShowFpState(int fp);
  void ShowFuelling(int fp);
  // The two lines of what the POS made of every shown point (see gui/panel_info.h).
  void ShowPanelInfo();
  // The panels follow the model; the window takes the size of the new grid of panels when
  // the highest configured point asks for another grid.
  void ApplyLayout();
  // The size the window opens at for its grid of panels on its screen (frame excluded).
  QSize OpeningSize() const;

  // What runs a nozzle drag; tests replace it, since a real drag waits for the mouse.
  std::function<Qt::DropAction(QDrag*)> execDrag;
  // Asks before the reset to defaults.
  std::function<bool(const QString& question)> confirm;
  // Runs the configuration dialog; returns its result code.
  std::function<int(TdlgConfig&)> execConfig;
  // Opens the traffic log in the user's editor; false when the desktop has no program
  // for it, and the built-in viewer shows the log instead.
  std::function<bool(const QString& path)> openFile;
  // The system's information beep.
  std::function<void()> infoBeep;
  // Asks where to save a recorded scenario (empty: not saved); tests replace it.
  std::function<QString(const QString& suggested)> saveScenarioAs;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormCloseQuery();
  void BuildPoint(int fp);
  void BuildMenu();
  // Places the panels in the grid of the configuration; the window takes its opening size
  // when the grid changed shape, or always with reopen.
  void ApplyWindowSize(bool reopen = false);
  void ShowStatus(const QString& text);
  void ShowConfigError(const QString& text);
  // A warning box with the reason of an operation that could not be done.
  void ShowFailure(const emulator::Outcome& outcome);
  void ShowLogViewer(const QString& path);

  emulator::Emulator& emulator_;
  std::array<TFpControls, 20> points_{};
  TForecourtArea* client_ = nullptr;
  QCursor cursor1_;
  QCursor cursor2_;
  QPixmap nozzlePicture_;
  QAction* aConfig_ = nullptr;
  QAction* aResetDefault_ = nullptr;
  QAction* aViewLog_ = nullptr;
  QAction* aTraffic_ = nullptr;
  TrafficWindow* traffic_ = nullptr;
  QAction* aFaults_ = nullptr;
  QLabel* faultMarker_ = nullptr;
  QPointer<QDialog> faultsDialog_;
  QAction* aAbout_ = nullptr;
  QAction* aQuit_ = nullptr;
  QString apiUrl_;
  PanelGrid sizedFor_{0, 0};  // the grid the window last took its size from
  bool shownOnce_ = false;
  QAction* aFindings_ = nullptr;
  QAction* aScenario_ = nullptr;
  scenario::Scenarios* scenarios_ = nullptr;
  QPointer<QDialog> scenarioDialog_;
  QAction* findingsMarker_ = nullptr;
  QAction* aRecord_ = nullptr;
  std::unique_ptr<recording::Recorder> recorder_;
  QPointer<QDialog> findingsDialog_;
  bool closed_ = false;
  QTimer infoTimer_;
};

}  // namespace vantor::gui
