#pragma once
// The forecourt as the user sees it: one panel per fuelling point with its three
// displays, five hoses with nozzles and grade labels, the flow-rate slider, the drop
// target and the stop control, and the "Emulator" menu. The window only draws the view
// state of the simulator model and turns mouse gestures into model calls.
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

class QAction;
class QDrag;
class QMimeData;
class QSlider;

namespace vantor::emulator {
class Emulator;
}

namespace vantor::gui {

class TdlgConfig;
class TrafficWindow;

// Seven-segment display: navy lit segments over white unlit ones, on a background that
// follows the point's main state; the text is right-aligned.
class TLedDisplay : public QWidget {
  Q_OBJECT

 public:
  explicit TLedDisplay(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setBackground(const QColor& colour);
  QColor background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QColor background_;
};

// The fuelling-point number: bold, with a cream shadow.
class TPointNumber : public QWidget {
  Q_OBJECT

 public:
  TPointNumber(int fp, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int fp_;
};

// A grade name written bottom to top on a small coloured tag.
class TGradeLabel : public QWidget {
  Q_OBJECT

 public:
  explicit TGradeLabel(QWidget* parent = nullptr);
  void setText(const QString& text, int gradeId);
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  int gradeId_ = 0;
};

// A picture that carries the fuelling point (and nozzle) it belongs to and reports
// the mouse gestures made on it.
class TPicture : public QLabel {
  Q_OBJECT

 public:
  TPicture(int fp, int nozzle, QWidget* parent);
  int fp() const { return fp_; }
  int nozzle() const { return nozzle_; }

 Q_SIGNALS:
  void pressed(TPicture* self, Qt::MouseButton button);
  void released(TPicture* self);   // released over the picture after a press on it
  void clicked(TPicture* self);    // same as released, for click-style controls
  void hovered(TPicture* self, Qt::KeyboardModifiers modifiers);  // the mouse entered or moved over it

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;

 private:
  int fp_;
  int nozzle_;
};

// The drop target of a point: accepts only a nozzle of its own point.
class TDropTarget : public TPicture {
  Q_OBJECT

 public:
  TDropTarget(int fp, QWidget* parent);

 Q_SIGNALS:
  // Asks whether a nozzle of nozzleFp may land here.
  void dragOver(TDropTarget* self, int nozzleFp, bool& accept);
  void dropped(TDropTarget* self, int nozzleFp, int nozzle);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  bool Accepts(const QMimeData* mime, int* nozzleFp, int* nozzle);
};

// The hint of a drop target: what lifts a nozzle in this window.
inline constexpr const char* kDropTargetHint = "Press a nozzle with the left button to lift it and prepare for fuelling";
// The question asked before the reset to the default configuration.
inline constexpr const char* kResetQuestion =
    "Revert to default configuration?\n\n"
    "This deletes the stored sales and disconnects every POS.";

// Mime type of a dragged nozzle: the text "fp,n".
inline constexpr const char* kNozzleMime = "application/x-vantor-nozzle";

// The panel of one fuelling point, blue fading to navy.
class TFpPanel : public QWidget {
  Q_OBJECT

 public:
  TFpPanel(int fp, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The controls of one fuelling point.
struct TFpControls {
  TFpPanel* panel = nullptr;
  TLedDisplay* money = nullptr;   // fkM
  TLedDisplay* litres = nullptr;  // fkL
  TLedDisplay* price = nullptr;   // fkP
  TPointNumber* number = nullptr;
  TDropTarget* drop = nullptr;
  TPicture* stop = nullptr;
  QSlider* speed = nullptr;
  std::array<TPicture*, 5> hose{};
  std::array<TGradeLabel*, 5> label{};
  std::array<TPicture*, 5> nozzle{};
};

inline constexpr int kPanelWidth = 200;
inline constexpr int kPanelHeight = 140;
inline constexpr int kSliderShownY = 54;
inline constexpr int kSliderHiddenY = -60;

// The window's outer size for a number of lines: one row of panels up to 5 lines, then
// a row more for every further 5. No active line gives the size of one panel, so the
// window keeps its menu.
QSize OuterSizeFor(int nlines);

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
  // Shown in the menu bar while any fault is on.
  QLabel* faultMarker() const { return faultMarker_; }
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

  // Shows the view state of a point: visibility, colours, slider, displays.
  void ShowFpState(int fp);
  void ShowFuelling(int fp);
  // Window size from the number of lines; the panels follow the model.
  void ApplyLayout();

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

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormCloseQuery();
  void BuildPoint(int fp, QWidget* parent);
  void BuildMenu();
  void ApplyWindowSize();
  void ShowStatus(const QString& text);
  void ShowConfigError(const QString& text);
  void ShowLogViewer(const QString& path);

  emulator::Emulator& emulator_;
  std::array<TFpControls, 20> points_{};
  QWidget* client_ = nullptr;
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
  bool closed_ = false;
};

}  // namespace vantor::gui
