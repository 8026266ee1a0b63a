#pragma once
// The panel of one fuelling point: the panel itself, the point's number, the grade labels
// of its nozzles, and the set of controls the window keeps for each point.
#include <QSlider>
#include <QString>
#include <QWidget>
#include <array>

#include "gui/led_display.h"
#include "gui/pictures.h"

namespace vantor::gui {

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

}  // namespace vantor::gui
